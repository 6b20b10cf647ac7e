#include "lobby/chat/ChatControls.h"

#include "lobby/look/LobbyLook.h"
#include "lobby/look/Text.h"
#include "lobby/look/UiHelpers.h"

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/utils.h>

namespace vnw {

// With 10 lines and 5 visible, first = 4 gives 9 > 8 and counts as the end, while first = 3 gives
// 8 > 8 and does not. An empty view (all zeros) counts as being at the end.
bool ChatViewAtEnd(const ChatView& v)
{
    return v.visible + v.first > v.count - 2;
}

// Stricter than ChatViewAtEnd: with 10 lines, 5 visible and first = 4 that test already holds, yet
// this still returns 1, so the last line is brought into view as well.
int ChatViewScrollLines(const ChatView& v)
{
    if (v.visible + v.first <= v.count - 1)
        return v.count - v.visible - v.first;
    return 0;
}

// Each value rounds its own way: a partly shown line counts as visible, the first line rounds
// down, and the total rounds to the nearest line. With a line height of 16, page 100 gives 7
// visible, position 40 gives first 2, and range 330 gives 338 / 16 = 21 lines. A line height of
// zero or less returns the empty view instead of dividing by it.
ChatView ChatViewFromScroll(int position, int page, int range, int lineHeight)
{
    ChatView v;
    if (lineHeight <= 0)
        return v;
    // A pane whose text fits shows every line: its scroll range is then no larger than its page.
    v.visible = page / lineHeight + (page % lineHeight ? 1 : 0);
    v.first = position / lineHeight;
    v.count = (range + lineHeight / 2) / lineHeight;
    if (range <= page)
        v.count = std::min(v.count, v.visible);
    return v;
}

// Codes above 0xFF are refused before the cast to char, which would otherwise cut them down to an
// unrelated byte that might be in the allowed set.
bool NameCharAllowed(const std::string& allowed, int ch)
{
    if (ch < 0x20 || ch == 0x7F)
        return true;
    if (ch > 0xFF)
        return false;
    return allowed.find(static_cast<char>(ch)) != std::string::npos;
}

} // namespace vnw

namespace {

wxColour Colour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

} // namespace

// --- the chat display ---

namespace {
// Long enough for the layouts of a window manager's burst of resizes.
constexpr int kEndSettleMs = 100;
}

CChatDisplayCtrl::CChatDisplayCtrl(wxWindow* parent, wxWindowID id, const wxRect& rect)
    : wxTextCtrl(parent, id, wxEmptyString, rect.GetPosition(), rect.GetSize(),
        wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_NOHIDESEL | wxVSCROLL | wxBORDER_SUNKEN)
{
    SetBackgroundColour(Colour(g_crChatBackground));
    SetForegroundColour(Colour(g_crChatText));
    SetDefaultStyle(wxTextAttr(Colour(g_crChatText), Colour(g_crChatBackground)));
    Bind(wxEVT_RIGHT_DOWN, &CChatDisplayCtrl::OnRightDown, this);
    Bind(wxEVT_RIGHT_UP, &CChatDisplayCtrl::OnRightUp, this);
    m_endTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        m_bEndPending = false;
        ShowPosition(GetLastPosition());
    });
}

vnw::ChatView CChatDisplayCtrl::CurrentView() const
{
    // At least 1, so that a font without a usable height still gives a view.
    const int lineHeight = std::max(1, GetCharHeight());
    return vnw::ChatViewFromScroll(
        GetScrollPos(wxVERTICAL), GetScrollThumb(wxVERTICAL), GetScrollRange(wxVERTICAL), lineHeight);
}

int CChatDisplayCtrl::GetVisibleLineCount() const
{
    return CurrentView().visible;
}

void CChatDisplayCtrl::ScrollToEnd()
{
    // The toolkit lays a resized or lengthened text out later, so the view read now may be the
    // old one: the end is handed to the toolkit, which brings it into view once the text is laid
    // out, and leaves a view that already shows it as it is.
    ShowPosition(GetLastPosition());
    m_bEndPending = true;
    m_endTimer.StartOnce(kEndSettleMs);
}

bool CChatDisplayCtrl::IsAtEnd() const
{
    return vnw::ChatViewAtEnd(CurrentView());
}

bool CChatDisplayCtrl::KeepsEnd() const
{
    return m_bEndPending || IsAtEnd();
}

void CChatDisplayCtrl::OnRightDown(wxMouseEvent&)
{
    // Handled without passing it on, or the toolkit would show a context menu of its own.
    SetFocus();
}

// The handler gets screen co-ordinates, so it can convert them to whichever window pops the menu
// up.
void CChatDisplayCtrl::OnRightUp(wxMouseEvent& e)
{
    if (m_contextMenu)
        m_contextMenu(ClientToScreen(e.GetPosition()));
}

// --- the entry box ---

CChatEntryEdit::CChatEntryEdit(wxWindow* parent, wxWindowID id, const wxRect& rect)
    : wxTextCtrl(
        parent, id, wxEmptyString, rect.GetPosition(), rect.GetSize(), wxTE_PROCESS_ENTER | wxBORDER_NONE)
{
    SetBackgroundColour(Colour(g_crChatBackground));
    SetForegroundColour(Colour(g_crChatText));
    Bind(wxEVT_TEXT_ENTER, &CChatEntryEdit::OnEnter, this);
    Bind(wxEVT_TEXT, &CChatEntryEdit::OnText, this);
}

void CChatEntryEdit::DoSetValue(const wxString& value, int flags)
{
    wxTextCtrl::DoSetValue(value.Left(m_nMaxChars), flags);
    m_strKept = GetValue();
}

void CChatEntryEdit::OnText(wxCommandEvent& e)
{
    e.Skip();
    const wxString now = GetValue();
    if (now.length() > m_nMaxChars && m_strKept.length() <= m_nMaxChars) {
        // What came in lies between what the text before and the text now share at either end.
        const wxString& before = m_strKept;
        size_t head = 0;
        while (head < before.length() && before[head] == now[head])
            ++head;
        size_t tail = 0;
        while (tail < before.length() - head
            && before[before.length() - 1 - tail] == now[now.length() - 1 - tail])
            ++tail;
        const size_t fits = m_nMaxChars - (head + tail);
        wxTextCtrl::DoSetValue(now.Left(head + fits) + now.Right(tail), 0);
        SetInsertionPoint(static_cast<long>(head + fits));
        wxBell();
    }
    m_strKept = GetValue();
}

// The selection has to be read before the base call, which may change it, and is put back
// afterwards.
void CChatEntryEdit::SetFocus()
{
    long from = 0, to = 0;
    GetSelection(&from, &to);
    wxTextCtrl::SetFocus();
    SetSelection(from, to);
}

// Does nothing until the owner has set both a sink and a non-zero command id.
void CChatEntryEdit::OnEnter(wxCommandEvent&)
{
    // Sent even for an empty line: the owner decides what that means.
    if (m_sink && m_nCommandId != 0)
        m_sink(m_nCommandId);
}

// --- the captions ---

CColorStatic::CColorStatic(wxWindow* parent, const wxString& text, const wxRect& rect)
    : wxWindow(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)
    , m_strText(vnw::ToCp1252(text))
{
    // OnPaint fills the whole client area itself, so a separate background erase would only add
    // flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (g_pUiFont)
        SetFont(*g_pUiFont);
    Bind(wxEVT_PAINT, &CColorStatic::OnPaint, this);
}

// Takes Windows-1252 bytes and returns whether the text changed; an equal text causes no repaint.
bool CColorStatic::SetLabelText(const std::string& text)
{
    if (text == m_strText)
        return false;
    m_strText = text;
    Refresh();
    return true;
}

void CColorStatic::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(Colour(g_crCaptionBk)));
    dc.DrawRectangle(0, 0, size.x, size.y);
    // The client edge: two-tone sunken lines, as the platform's static with a client edge.
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    // DrawLine leaves out its end point, so the shadow stops one pixel short of the far corners
    // and the light lines drawn next take them.
    dc.SetPen(wxPen(shadow));
    dc.DrawLine(0, 0, size.x - 1, 0);
    dc.DrawLine(0, 0, 0, size.y - 1);
    dc.SetPen(wxPen(light));
    dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
    dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);

    dc.SetFont(GetFont());
    dc.SetTextForeground(Colour(g_crCaptionText));
    const wxString label = wxControl::RemoveMnemonics(vnw::FromCp1252(m_strText));
    // An empty label is measured as "X" so that the extent still has the height of a line.
    const wxSize extent = dc.GetTextExtent(label.empty() ? wxString("X") : label);
    // Keeps a long label off the edge lines; the clamping avoids negative sizes in a tiny window.
    dc.SetClippingRegion(2, 1, std::max(0, size.x - 4), std::max(0, size.y - 2));
    dc.DrawText(label, 4, (size.y - extent.y) / 2);
    dc.DestroyClippingRegion();
}

// --- the member-name field ---

CNameEdit::CNameEdit(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxTextCtrl(parent, id, wxEmptyString, pos, size, style)
{
    LoadStringInto(nullptr, 311, m_strAllowed);
    Bind(wxEVT_CHAR, &CNameEdit::OnChar, this);
}

// Skip hands the key on to the text control, which then inserts it. A refused character is not
// skipped, so it never reaches the text.
void CNameEdit::OnChar(wxKeyEvent& e)
{
    const wxChar ch = e.GetUnicodeKey();
    // Keys without a character (arrows, Delete, ...) and control characters edit as usual.
    if (ch == WXK_NONE || vnw::NameCharAllowed(m_strAllowed, static_cast<int>(ch))) {
        e.Skip();
        return;
    }
    wxBell();
}
