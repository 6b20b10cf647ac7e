// The title tip of the icon list box: a borderless pop-up over an item whose text does not fit,
// drawn exactly as the list draws the item, only wider, and framed by a black line.
//
// The tip covers the item it shows, so the mouse that moves or clicks on it is handed on to the
// list, which decides what the tip shows next (the list sees the mouse as if the tip were not
// there, as a mouse capture would have let it).
//
// Threads: UI thread.
#pragma once

#include <wx/popupwin.h>

class CIconListBox;

class CTitleTipWnd : public wxPopupWindow {
public:
    CTitleTipWnd() = default;

    // Records the list and creates the pop-up window owned by it.
    bool Create(CIconListBox* list);

    // Shows item `item` over the rectangle (screen co-ordinates, right and bottom exclusive),
    // without taking the focus. A tip already at exactly that rectangle is only raised.
    void Show(int left, int top, int right, int bottom, int item);
    using wxPopupWindow::Show;
    void Hide();
    // The tip never takes the focus. Were it a window that could, its list (whose child it is)
    // would leave the focus to it and no longer take the focus itself.
    bool AcceptsFocus() const override { return false; }

    // Paints the tip into `dc` at `size` (the paint handler uses it).
    void Render(wxDC& dc, const wxSize& size) const;

    int m_nItem = -1; // the item shown
    CIconListBox* m_pListBox = nullptr;

private:
    void ForwardMouse(wxMouseEvent& e);
};
