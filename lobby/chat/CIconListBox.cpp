#include "lobby/chat/CIconListBox.h"

#include "lobby/look/DibImage.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/look/Text.h"
#include "lobby/chat/TitleTip.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/pen.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>

namespace vnw {

wxRect WidenTipRect(const wxRect& item, int textWidth, bool emptyText)
{
    wxRect r = item;
    if (!emptyText)
        r.width = std::max(item.width, textWidth + CIconListBox::kTipExtra);
    return r;
}

wxRect PlaceTipOnScreen(const wxRect& tip, int screenWidth)
{
    wxRect r = tip;
    if (r.x + r.width > screenWidth)
        r.x = screenWidth - r.width;
    if (r.x < 0)
        r.x = 0;
    return r;
}

} // namespace vnw

namespace {

wxColour ToColour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

unsigned char Fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The order of a sorted list: the names' bytes with ASCII letters folded.
// A one-pixel frame along the inside of `r`, filled rather than stroked so that its pixels are exact.
void FrameRect(wxDC& dc, const wxRect& r, const wxColour& colour)
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour));
    dc.DrawRectangle(r.x, r.y, r.width, 1);
    dc.DrawRectangle(r.x, r.y + r.height - 1, r.width, 1);
    dc.DrawRectangle(r.x, r.y, 1, r.height);
    dc.DrawRectangle(r.x + r.width - 1, r.y, 1, r.height);
}

// The dotted focus rectangle: every other pixel along the inside of `r`.
void FocusRect(wxDC& dc, const wxRect& r, const wxColour& colour)
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour));
    const int right = r.x + r.width - 1, bottom = r.y + r.height - 1;
    for (int x = r.x; x <= right; x += 2) {
        dc.DrawRectangle(x, r.y, 1, 1);
        dc.DrawRectangle(x, bottom, 1, 1);
    }
    for (int y = r.y; y <= bottom; y += 2) {
        dc.DrawRectangle(r.x, y, 1, 1);
        dc.DrawRectangle(right, y, 1, 1);
    }
}

bool NameBefore(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return Fold(static_cast<unsigned char>(x)) < Fold(static_cast<unsigned char>(y));
    });
}

} // namespace

CIconListBox::CIconListBox(
    wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, bool sorted, long style)
    : wxVListBox(parent, id, pos, size, style | wxWANTS_CHARS)
    , m_bSorted(sorted)
    , m_pTip(new CTitleTipWnd)
    , m_brBackground(ToColour(g_crChatBackground))
{
    SetBackgroundColour(ToColour(g_crChatBackground));
    SetForegroundColour(ToColour(g_crChatText));
    if (g_pUiFont)
        SetFont(*g_pUiFont);
    SetItemCount(0);

    Bind(wxEVT_MOTION, &CIconListBox::OnMouseMove, this);
    Bind(wxEVT_LEAVE_WINDOW, &CIconListBox::OnMouseLeave, this);
    Bind(wxEVT_LEFT_DOWN, &CIconListBox::OnLButtonDown, this);
    Bind(wxEVT_LEFT_DCLICK, &CIconListBox::OnLButtonDClick, this);
    Bind(wxEVT_RIGHT_DOWN, &CIconListBox::OnRButtonDown, this);
    Bind(wxEVT_RIGHT_DCLICK, [this](wxMouseEvent& e) { UpdateTip(ItemFromPoint(e.GetX(), e.GetY())); });
    Bind(wxEVT_RIGHT_UP, &CIconListBox::OnRButtonUp, this);
    Bind(wxEVT_KEY_DOWN, &CIconListBox::OnKeyDown, this);
    Bind(wxEVT_LISTBOX, &CIconListBox::OnSelChange, this, GetId());
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, &CIconListBox::OnKillFocus, this);
    Bind(wxEVT_PAINT, &CIconListBox::OnPaintEmpty, this);
}

CIconListBox::~CIconListBox()
{
    // A created tip is one of the list's children and goes with them; one never created is ours.
    if (m_pTip->GetHandle())
        HideTip();
    else
        delete m_pTip;
    m_pTip = nullptr;
}

// --- the list box's operations --------------------------------------------------------------

int CIconListBox::AddString(const std::string& text)
{
    std::size_t at = m_items.size();
    if (m_bSorted)
        at = static_cast<std::size_t>(
            std::upper_bound(m_items.begin(), m_items.end(), text,
                [](const std::string& t, const Item& item) { return NameBefore(t, item.text); })
            - m_items.begin());
    return InsertString(static_cast<int>(at), text);
}

int CIconListBox::InsertString(int index, const std::string& text)
{
    if (index < -1 || index > GetCount())
        return -1;
    const std::size_t at = index == -1 ? m_items.size() : static_cast<std::size_t>(index);
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), Item {text, 0, false});
    // The caret stays on the item it was on.
    if (m_items.size() > 1 && static_cast<int>(at) <= m_nCaret)
        ++m_nCaret;
    ItemsChanged();
    return static_cast<int>(at);
}

int CIconListBox::DeleteString(int index)
{
    if (index < 0 || index >= GetCount())
        return -1;
    m_items.erase(m_items.begin() + index);
    if (index < m_nCaret)
        --m_nCaret;
    m_nCaret = std::clamp(m_nCaret, 0, std::max(GetCount() - 1, 0));
    ItemsChanged();
    return GetCount();
}

void CIconListBox::ResetContent()
{
    m_items.clear();
    m_nCaret = 0;
    ItemsChanged();
}

std::string CIconListBox::GetText(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    return m_items[static_cast<std::size_t>(index)].text;
}

int CIconListBox::FindStringExact(const std::string& text) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (m_items[static_cast<std::size_t>(i)].text == text)
            return i;
    return -1;
}

long CIconListBox::GetItemData(int index) const
{
    if (index < 0 || index >= GetCount())
        return -1;
    return m_items[static_cast<std::size_t>(index)].data;
}

int CIconListBox::SetItemData(int index, long data)
{
    if (index < 0 || index >= GetCount())
        return -1;
    m_items[static_cast<std::size_t>(index)].data = data;
    return 0;
}

int CIconListBox::SetItemIcon(int index, int bitmapId)
{
    const int result = SetItemData(index, bitmapId);
    if (result == 0)
        RefreshRow(static_cast<std::size_t>(index));
    return result;
}

int CIconListBox::GetSel(int index) const
{
    if (index < 0 || index >= GetCount())
        return -1;
    return m_items[static_cast<std::size_t>(index)].selected ? 1 : 0;
}

int CIconListBox::SetSel(int index, bool select)
{
    if (index < -1 || index >= GetCount())
        return -1;
    for (int i = 0; i < GetCount(); ++i)
        if (index == -1 || i == index)
            m_items[static_cast<std::size_t>(i)].selected = select;
    Refresh();
    if (IsTipShown())
        m_pTip->Refresh();
    return 0;
}

int CIconListBox::GetSelCount() const
{
    return static_cast<int>(
        std::count_if(m_items.begin(), m_items.end(), [](const Item& i) { return i.selected; }));
}

std::vector<int> CIconListBox::GetSelItems() const
{
    std::vector<int> items;
    for (int i = 0; i < GetCount(); ++i)
        if (m_items[static_cast<std::size_t>(i)].selected)
            items.push_back(i);
    return items;
}

int CIconListBox::SetCaretIndex(int index)
{
    if (index < 0 || index >= GetCount())
        return -1;
    MoveCaret(index);
    OnListChange();
    return 0;
}

void CIconListBox::ItemsChanged()
{
    SetItemCount(m_items.size());
    Refresh();
    OnListChange();
}

void CIconListBox::OnListChange()
{
    // Carried out once the list has changed (not before it), so that the tip never shows an
    // item that has just gone or moved.
    if (!m_pTip->GetHandle() && !IsShownOnScreen())
        return;
    UpdateTip(IsShownOnScreen() && TopLevelActive() ? ItemUnderCursor() : -1);
}

// --- the tip ---------------------------------------------------------------------------------

int CIconListBox::ItemFromPoint(int x, int y) const
{
    if (!wxRect(GetClientSize()).Contains(x, y))
        return -1;
    const int row = VirtualHitTest(y);
    if (row == wxNOT_FOUND || row < 0 || row >= GetCount())
        return -1;
    return row;
}

int CIconListBox::ItemUnderCursor() const
{
    const wxPoint p = ScreenToClient(wxGetMousePosition());
    return ItemFromPoint(p.x, p.y);
}

bool CIconListBox::GetTipRect(int item, wxRect& out) const
{
    if (item < 0 || item >= GetCount())
        return false;
    const wxRect r = GetItemRect(static_cast<std::size_t>(item));
    if (r.IsEmpty())
        return false;
    const std::string& text = m_items[static_cast<std::size_t>(item)].text;
    int width = 0;
    if (!text.empty()) {
        wxClientDC dc(const_cast<CIconListBox*>(this));
        dc.SetFont(GetFont());
        width = dc.GetTextExtent(vnw::FromCp1252(text)).GetWidth();
    }
    out = vnw::WidenTipRect(r, width, text.empty());
    return true;
}

bool CIconListBox::IsTipShown() const
{
    return m_pTip && m_pTip->GetHandle() && m_pTip->IsShown();
}

void CIconListBox::HideTip()
{
    if (m_pTip && m_pTip->GetHandle())
        m_pTip->Hide();
    m_bCaptured = false;
}

void CIconListBox::UpdateTip(int item)
{
    if (!m_pTip->GetHandle() && !m_pTip->Create(this))
        return;
    wxRect tip;
    if (item == -1 || !GetTipRect(item, tip) || tip == GetItemRect(static_cast<std::size_t>(item))) {
        m_pTip->Hide();
    } else {
        tip.SetPosition(ClientToScreen(tip.GetPosition()));
        tip = vnw::PlaceTipOnScreen(tip, wxSystemSettings::GetMetric(wxSYS_SCREEN_X, this));
        m_pTip->Show(tip.GetLeft(), tip.GetTop(), tip.GetLeft() + tip.GetWidth(),
            tip.GetTop() + tip.GetHeight(), item);
    }
    // The list follows the mouse while a tip is up, so that it sees the mouse leave.
    const bool shown = m_pTip->IsShown();
    if (shown && !m_bCaptured)
        m_ptLastMouse = ScreenToClient(wxGetMousePosition());
    m_bCaptured = shown;
}

bool CIconListBox::TopLevelActive() const
{
    if (m_activeQuery)
        return m_activeQuery();
    wxWindow* top = wxGetTopLevelParent(const_cast<CIconListBox*>(this));
    if (!top)
        return false;
    if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(top); tlw && tlw->IsActive())
        return true;
    for (const wxWindow* w = wxGetActiveWindow(); w; w = w->GetParent())
        if (w == top)
            return true;
    return false;
}

// --- drawing ---------------------------------------------------------------------------------

wxCoord CIconListBox::OnMeasureItem(size_t) const
{
    return kItemHeight;
}

void CIconListBox::OnDrawBackground(wxDC&, const wxRect&, size_t) const
{
    // DrawItem paints the whole row.
}

void CIconListBox::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const
{
    IconListDrawRequest request;
    request.item = static_cast<int>(n);
    request.drawEntire = true;
    request.selected = m_items.at(n).selected;
    request.focused = HasFocus() && request.item == m_nCaret;
    request.rect = rect;
    DrawItem(dc, request);
}

const wxBitmap& CIconListBox::Picture(long id) const
{
    auto it = m_pictures.find(id);
    if (it != m_pictures.end())
        return it->second;
    wxBitmap picture;
    if (id > 0) {
        const wxBitmap bitmap = LoadResourceBitmap(nullptr, static_cast<unsigned>(id), nullptr);
        if (bitmap.IsOk()) {
            wxImage image = bitmap.ConvertToImage();
            if (image.GetHeight() > kItemHeight)
                image = image.GetSubImage(wxRect(0, 0, image.GetWidth(), kItemHeight));
            image.SetMaskColour(255, 255, 255);
            picture = wxBitmap(image);
        }
    }
    return m_pictures.emplace(id, picture).first->second;
}

void CIconListBox::DrawItem(wxDC& dc, const IconListDrawRequest& request) const
{
    const wxRect& r = request.rect;
    if (request.item < 0 || request.item >= GetCount()) {
        FocusRect(dc, r, ToColour(g_crChatText));
        dc.SetBrush(wxNullBrush);
        dc.SetPen(wxNullPen);
        return;
    }
    const Item& item = m_items[static_cast<std::size_t>(request.item)];
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    if (request.drawEntire || request.drawSelect) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(request.selected ? wxBrush(highlight) : m_brBackground);
        dc.DrawRectangle(r);
        const wxBitmap& picture = Picture(item.data);
        if (picture.IsOk())
            dc.DrawBitmap(picture, r.GetTopLeft(), true);
        const wxColour oldText = dc.GetTextForeground();
        const wxColour oldBack = dc.GetTextBackground();
        if (request.selected) {
            dc.SetTextBackground(highlight);
            dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
        } else {
            dc.SetTextForeground(ToColour(g_crChatText));
        }
        const wxString text = vnw::FromCp1252(item.text);
        const int y = (r.GetTop() + r.GetTop() + r.GetHeight() - dc.GetCharHeight()) / 2;
        {
            wxDCClipper clip(dc, r);
            dc.DrawText(text, r.GetLeft() + kTextX, y);
        }
        dc.SetTextForeground(oldText);
        dc.SetTextBackground(oldBack);
    }
    if (request.drawEntire || request.drawFocus) {
        if (request.focused)
            FocusRect(dc, r,
                request.selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                 : ToColour(g_crChatText));
        else
            FrameRect(dc, r, request.selected ? highlight : ToColour(g_crChatBackground));
    }
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
}

void CIconListBox::OnPaintEmpty(wxPaintEvent& e)
{
    if (!m_items.empty()) {
        e.Skip();
        return;
    }
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(m_brBackground);
    dc.Clear();
    if (HasFocus()) {
        IconListDrawRequest request;
        request.rect = wxRect(0, 0, GetClientSize().GetWidth(), kItemHeight);
        DrawItem(dc, request);
    }
}

std::unique_ptr<wxMenu> CIconListBox::MakeContextMenu() const
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(kClearAllSelections, "&Clear All Selections");
    return menu;
}

// --- input -----------------------------------------------------------------------------------

void CIconListBox::SendSelChange()
{
    wxCommandEvent event(wxEVT_LISTBOX, GetId());
    event.SetEventObject(this);
    event.SetInt(m_nCaret);
    ProcessWindowEvent(event);
}

void CIconListBox::MoveCaret(int item)
{
    if (item < 0 || item >= GetCount())
        return;
    const int old = m_nCaret;
    m_nCaret = item;
    if (old >= 0 && old < GetCount())
        RefreshRow(static_cast<std::size_t>(old));
    RefreshRow(static_cast<std::size_t>(item));
    if (!IsRowVisible(static_cast<std::size_t>(item)))
        ScrollToRow(static_cast<std::size_t>(item));
}

void CIconListBox::ToggleAt(int item)
{
    if (item < 0 || item >= GetCount())
        return;
    MoveCaret(item);
    m_items[static_cast<std::size_t>(item)].selected = !m_items[static_cast<std::size_t>(item)].selected;
    RefreshRow(static_cast<std::size_t>(item));
    SendSelChange();
}

void CIconListBox::OnMouseMove(wxMouseEvent& e)
{
    const wxPoint point = e.GetPosition();
    if (point != m_ptLastMouse && TopLevelActive()) {
        m_ptLastMouse = point;
        UpdateTip(ItemFromPoint(point.x, point.y));
    }
    e.Skip();
}

void CIconListBox::OnMouseLeave(wxMouseEvent& e)
{
    // Onto the tip that covers the item: the list goes on following the mouse there.
    if (IsTipShown() && m_pTip->GetScreenRect().Contains(wxGetMousePosition()))
        return;
    if (m_bCaptured || IsTipShown())
        UpdateTip(-1);
    m_ptLastMouse = wxPoint(-1, -1);
    e.Skip();
}

void CIconListBox::OnLButtonDown(wxMouseEvent& e)
{
    SetFocus();
    ToggleAt(ItemFromPoint(e.GetX(), e.GetY()));
    if (IsTipShown())
        m_pTip->Refresh();
}

void CIconListBox::OnLButtonDClick(wxMouseEvent& e)
{
    UpdateTip(ItemFromPoint(e.GetX(), e.GetY()));
    // The second click of a double click toggles again, as a multiple-selection list does.
    OnLButtonDown(e);
}

void CIconListBox::OnRButtonDown(wxMouseEvent& e)
{
    HideTip();
    e.Skip();
}

void CIconListBox::OnRButtonUp(wxMouseEvent& e)
{
    HideTip();
    if (m_contextMenu) {
        m_contextMenu(ClientToScreen(e.GetPosition()));
        e.Skip();
        return;
    }
    wxWindow* owner = GetParent() ? GetParent() : this;
    std::unique_ptr<wxMenu> menu = MakeContextMenu();
    owner->PopupMenu(menu.get(), owner->ScreenToClient(ClientToScreen(e.GetPosition())));
    e.Skip();
}

void CIconListBox::OnKeyDown(wxKeyEvent& e)
{
    if (m_items.empty()) {
        e.Skip();
        return;
    }
    const int last = GetCount() - 1;
    const int page = std::max(1, GetClientSize().GetHeight() / kItemHeight);
    switch (e.GetKeyCode()) {
    case WXK_UP:
        MoveCaret(std::max(m_nCaret - 1, 0));
        break;
    case WXK_DOWN:
        MoveCaret(std::min(m_nCaret + 1, last));
        break;
    case WXK_PAGEUP:
        MoveCaret(std::max(m_nCaret - page, 0));
        break;
    case WXK_PAGEDOWN:
        MoveCaret(std::min(m_nCaret + page, last));
        break;
    case WXK_HOME:
        MoveCaret(0);
        break;
    case WXK_END:
        MoveCaret(last);
        break;
    case WXK_SPACE:
        ToggleAt(m_nCaret);
        break;
    default:
        e.Skip();
    }
}

void CIconListBox::OnSelChange(wxCommandEvent& e)
{
    UpdateTip(m_nCaret);
    if (IsTipShown()) {
        m_pTip->Refresh();
        m_pTip->Update();
    }
    e.Skip();
}

void CIconListBox::OnKillFocus(wxFocusEvent& e)
{
    e.Skip();
    Refresh();
    if (e.GetWindow() != m_pTip)
        HideTip();
}

void CIconListBox::HandleTipMouse(wxMouseEvent& e)
{
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_MOTION)
        OnMouseMove(e);
    else if (type == wxEVT_LEFT_DOWN)
        OnLButtonDown(e);
    else if (type == wxEVT_LEFT_DCLICK)
        OnLButtonDClick(e);
    else if (type == wxEVT_RIGHT_DOWN)
        OnRButtonDown(e);
    else if (type == wxEVT_RIGHT_DCLICK)
        UpdateTip(ItemFromPoint(e.GetX(), e.GetY()));
    else if (type == wxEVT_RIGHT_UP)
        OnRButtonUp(e);
    else if (type == wxEVT_MOUSEWHEEL)
        GetEventHandler()->ProcessEvent(e);
    else if (type == wxEVT_LEAVE_WINDOW && !GetScreenRect().Contains(wxGetMousePosition()))
        UpdateTip(-1);
}
