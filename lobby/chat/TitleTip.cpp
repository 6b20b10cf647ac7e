/*
 * Shows one list item in a pop-up laid over the list. The list box calls Show with a screen
 * rectangle and an item; painting then goes back to the list's own DrawItem, and mouse events on
 * the pop-up are translated and returned to the list. Create must succeed before the tip is shown.
 */
#include "lobby/chat/TitleTip.h"

#include "lobby/chat/CIconListBox.h"
#include "lobby/look/LobbyLook.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/pen.h>

bool CTitleTipWnd::Create(CIconListBox* list)
{
    m_pListBox = list;
    if (!wxPopupWindow::Create(list, wxBORDER_NONE))
        return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        Render(dc, GetClientSize());
    });
    for (const auto& type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK,
             wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL})
        Bind(type, &CTitleTipWnd::ForwardMouse, this);
    return true;
}

void CTitleTipWnd::Show(int left, int top, int right, int bottom, int item)
{
    // A repaint is asked for only when the item changes, and the size is set only when the
    // rectangle differs, so repeated calls during mouse movement do not make the tip flicker.
    if (item != m_nItem) {
        m_nItem = item;
        Refresh();
    }
    const wxRect rect(left, top, right - left, bottom - top);
    if (!IsShown() || GetScreenRect() != rect)
        SetSize(rect);
    wxPopupWindow::Show(true);
    Raise();
}

void CTitleTipWnd::Hide()
{
    if (IsShown())
        wxPopupWindow::Show(false);
}

void CTitleTipWnd::Render(wxDC& dc, const wxSize& size) const
{
    if (!m_pListBox)
        return;
    dc.SetFont(g_pUiFont ? *g_pUiFont : m_pListBox->GetFont());
    IconListDrawRequest request;
    request.item = m_nItem;
    request.drawEntire = true;
    // Selection and caret are read from the list at each paint, so the tip shows the item's
    // current state.
    request.selected = m_pListBox->GetSel(m_nItem) > 0;
    request.focused = m_nItem == m_pListBox->GetCaretIndex();
    request.rect = wxRect(size);
    m_pListBox->DrawItem(dc, request);
    // The black frame, as filled rows so that it lands on the edge pixels exactly.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(0, 0, size.x, 1);
    dc.DrawRectangle(0, size.y - 1, size.x, 1);
    dc.DrawRectangle(0, 0, 1, size.y);
    dc.DrawRectangle(size.x - 1, 0, 1, size.y);
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
}

void CTitleTipWnd::ForwardMouse(wxMouseEvent& e)
{
    if (!m_pListBox)
        return;
    // Works on a copy. The position goes from the tip to the screen to the list, and the source
    // and id are replaced, so the handler sees an event that looks like the list's own.
    wxMouseEvent forwarded(e);
    forwarded.SetPosition(m_pListBox->ScreenToClient(ClientToScreen(e.GetPosition())));
    forwarded.SetEventObject(m_pListBox);
    forwarded.SetId(m_pListBox->GetId());
    m_pListBox->HandleTipMouse(forwarded);
}
