// The player chat list of the lobby window and the game chat window: member names, each after a
// small picture (a bitmap of the library, white transparent), in which every click picks or
// unpicks one member for a private message. A name wider than the list shows its whole line in
// a title tip while the mouse is over it.
//
// The toolkit's list box cannot be drawn by its owner on every platform, so the list is a
// virtual list box that keeps its own items {text, data, selected} and handles clicks and keys
// itself: each click toggles the item under it, as a multiple-selection list box does.
//
// Threads: UI thread only; the lobby's other threads reach it through ui::Invoke.
#pragma once

#include "lobby/look/UiHelpers.h"

#include <wx/brush.h>
#include <wx/menu.h>
#include <wx/vlbox.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CTitleTipWnd;

namespace vnw {

// The item rectangle of a tip: widened to the right to text width + 26 pixels when the item is
// narrower than that; an empty text leaves it as it is (any thread).
wxRect WidenTipRect(const wxRect& item, int textWidth, bool emptyText);
// A tip rectangle in screen co-ordinates moved left so that it ends at the screen's right edge,
// then right so that it starts at 0 or later (any thread).
wxRect PlaceTipOnScreen(const wxRect& tip, int screenWidth);

} // namespace vnw

// What DrawItem is asked to draw: the parts (the whole item, its selection, its focus) and the
// item's state.
struct IconListDrawRequest {
    int item = -1; // -1: no item (an empty list with the focus)
    bool drawEntire = true;
    bool drawSelect = false;
    bool drawFocus = false;
    bool selected = false;
    bool focused = false;
    wxRect rect;
};

class CIconListBox : public wxVListBox {
public:
    static constexpr int kItemHeight = 16;
    static constexpr int kTextX = 22;
    static constexpr int kTipExtra = 26;
    static constexpr int kClearAllSelections = 57755; // ID_CLEAR_ALL_SELECTIONS

    // `sorted`: names are kept in case-insensitive order (the lobby's list); otherwise in the
    // order they are added.
    CIconListBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, bool sorted = true,
        long style = wxBORDER_SUNKEN);
    ~CIconListBox() override;

    // --- the list box's operations (indexes from 0; -1 is no item, LB_ERR as a result) ---
    int AddString(const std::string& text);
    int InsertString(int index, const std::string& text); // index -1: at the end
    int DeleteString(int index); // the number of items left, or -1
    void ResetContent();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    std::string GetText(int index) const;
    // The index of exactly `text` (bytes compared, case-sensitive), or -1.
    int FindStringExact(const std::string& text) const;
    long GetItemData(int index) const;
    int SetItemData(int index, long data); // 0, or -1 for a bad index
    // Stores the item's picture (a bitmap id of the library) and repaints the item.
    int SetItemIcon(int index, int bitmapId);
    int GetSel(int index) const; // 1 selected, 0 not, -1 bad index
    int SetSel(int index, bool select = true); // index -1: every item
    int GetSelCount() const;
    std::vector<int> GetSelItems() const;
    int GetCaretIndex() const { return m_nCaret; }
    int SetCaretIndex(int index);

    // The first item whose rectangle holds the point (client co-ordinates), or -1 when the
    // point lies outside the client area or on no item.
    int ItemFromPoint(int x, int y) const;
    // The item's rectangle widened for its text; false when the item has no rectangle (it is
    // not shown).
    bool GetTipRect(int item, wxRect& out) const;
    // Shows the tip for `item` when its text does not fit, else hides it; -1 hides it.
    void UpdateTip(int item);

    // Draws an item as asked (the list's rows and the tip both use it).
    void DrawItem(wxDC& dc, const IconListDrawRequest& request) const;

    // The list's context menu (menu resource 384): "&Clear All Selections". Its command goes up
    // to the parent window, which carries it out.
    std::unique_ptr<wxMenu> MakeContextMenu() const;
    // A window with a menu of its own for the list (the game chat window) opens it instead.
    void SetContextMenuHandler(std::function<void(const wxPoint& screen)> handler)
    {
        m_contextMenu = std::move(handler);
    }

    CTitleTipWnd* GetTip() const { return m_pTip; }
    bool IsTipShown() const;
    // The kept brush of the chat background colour (made once, for the list's life).
    const wxBrush& BackgroundBrush() const { return m_brBackground; }
    // Test hook: whether the list's top-level window is active or owns the active window.
    void SetActiveQuery(std::function<bool()> query) { m_activeQuery = std::move(query); }

    // The tip hands on the mouse events it receives, in the list's client co-ordinates.
    void HandleTipMouse(wxMouseEvent& e);

protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
    void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;
    wxCoord OnMeasureItem(size_t n) const override;

private:
    struct Item {
        std::string text;
        long data = 0;
        bool selected = false;
    };

    void OnMouseMove(wxMouseEvent& e);
    void OnMouseLeave(wxMouseEvent& e);
    void OnLButtonDown(wxMouseEvent& e);
    void OnLButtonDClick(wxMouseEvent& e);
    void OnRButtonDown(wxMouseEvent& e);
    void OnRButtonUp(wxMouseEvent& e);
    void OnKeyDown(wxKeyEvent& e);
    void OnSelChange(wxCommandEvent& e);
    void OnKillFocus(wxFocusEvent& e);
    void OnPaintEmpty(wxPaintEvent& e);

    // Before an add, insert, delete, reset or caret change: the tip follows the item under the cursor.
    void OnListChange();
    void ItemsChanged();
    void ToggleAt(int item);
    void MoveCaret(int item);
    void SendSelChange();
    int ItemUnderCursor() const;
    bool TopLevelActive() const;
    void HideTip();
    const wxBitmap& Picture(long id) const;

    std::vector<Item> m_items;
    bool m_bSorted;
    int m_nCaret = 0;
    wxPoint m_ptLastMouse {-1, -1};
    bool m_bCaptured = false; // the list follows the mouse for a shown tip
    CTitleTipWnd* m_pTip = nullptr;
    wxBrush m_brBackground;
    std::function<bool()> m_activeQuery;
    std::function<void(const wxPoint&)> m_contextMenu;
    mutable std::map<long, wxBitmap> m_pictures; // masked pictures by bitmap id
};
