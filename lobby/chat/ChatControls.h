// The chat panes' controls: the read-only chat display, the one-line entry box whose Enter sends
// through a command of its owner, the coloured captions and the member-name field.
//
// Threads: UI thread only. Writers on other threads reach a display through the window that owns
// it (ui::Invoke), never directly.
#pragma once

#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <functional>
#include <string>

class wxMenu;

namespace vnw {

// The view of a chat display in line heights: how many lines the pane shows, the first one
// shown, and how many the text has.
struct ChatView {
    int visible = 0;
    int first = 0;
    int count = 0;
};

// IsAtEnd: at most the last line (often the empty one after the final line end) lies below.
bool ChatViewAtEnd(const ChatView& v);
// ScrollToEnd: how many lines to scroll down (0: the view stays).
int ChatViewScrollLines(const ChatView& v);
// The view from the pane's vertical scroll state in pixels and its line height.
ChatView ChatViewFromScroll(int position, int page, int range, int lineHeight);

// Whether a name field accepts the character (control characters always pass).
bool NameCharAllowed(const std::string& allowed, int ch);

} // namespace vnw

class CChatEntryEdit;

class CChatDisplayCtrl : public wxTextCtrl {
public:
    CChatDisplayCtrl(wxWindow* parent, wxWindowID id, const wxRect& rect);

    int GetVisibleLineCount() const;
    void ScrollToEnd();
    bool IsAtEnd() const;
    // Whether a change of size or text should keep the end in view: it is shown, or was asked
    // for and the toolkit has not laid it out yet.
    bool KeepsEnd() const;
    void SetEntryBox(CChatEntryEdit* entry) { m_pEntry = entry; }
    vnw::ChatView CurrentView() const;

    // Opens the edit menu (377) at a point of this control; the window that owns the menu's
    // commands pops it up (the lobby frame, the game chat window).
    void SetContextMenuHandler(std::function<void(const wxPoint& screen)> handler)
    {
        m_contextMenu = std::move(handler);
    }

private:
    void OnRightDown(wxMouseEvent& e);
    void OnRightUp(wxMouseEvent& e);

    CChatEntryEdit* m_pEntry = nullptr;
    std::function<void(const wxPoint&)> m_contextMenu;
    // An end asked for counts as shown until the toolkit's layouts have settled, so a resize
    // that comes before the last one was laid out still keeps the end.
    wxTimer m_endTimer;
    bool m_bEndPending = false;
};

class CChatEntryEdit : public wxTextCtrl {
public:
    static constexpr int kMaxChars = 300;

    CChatEntryEdit(wxWindow* parent, wxWindowID id, const wxRect& rect);

    // The command Enter sends to the owner, and the owner's way of receiving it (posted).
    void SetCommandId(int id) { m_nCommandId = id; }
    int GetCommandId() const { return m_nCommandId; }
    void SetCommandSink(std::function<void(int)> sink) { m_sink = std::move(sink); }

    // Taking the focus keeps the caret and selection: the toolkit would select the whole text,
    // and the next key typed would replace what the user had written (the window's activation
    // moves the focus here). Tabbing in still selects it all.
    void SetFocus() override;
    void SetFocusFromKbd() override { wxTextCtrl::SetFocus(); }

    // The limit is kept here, not by the toolkit, which refuses a whole insertion (a paste)
    // that would pass it: what comes in is cut to what fits, with a beep.
    void SetMaxLength(unsigned long len) override { m_nMaxChars = len; }

protected:
    void DoSetValue(const wxString& value, int flags) override;

private:
    void OnEnter(wxCommandEvent& e);
    void OnText(wxCommandEvent& e);

    unsigned long m_nMaxChars = kMaxChars;
    wxString m_strKept; // the text as it was after the last change
    int m_nCommandId = 0;
    std::function<void(int)> m_sink;
};

// A caption in the look's caption colours with a sunken client edge, painted by itself so that
// the theme changes nothing.
class CColorStatic : public wxWindow {
public:
    CColorStatic(wxWindow* parent, const wxString& text, const wxRect& rect);

    bool SetLabelText(const std::string& text);
    std::string GetText() const { return m_strText; }
    // A caption, as any static text, takes no focus: its letter gives it to what it captions.
    bool AcceptsFocus() const override { return false; }

private:
    void OnPaint(wxPaintEvent& e);

    std::string m_strText; // Windows-1252, mnemonics removed for the drawing only
};

// An edit field that takes only the characters of string 311 (letters, digits, "~@_-.").
class CNameEdit : public wxTextCtrl {
public:
    CNameEdit(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
        const wxSize& size = wxDefaultSize, long style = 0);

private:
    void OnChar(wxKeyEvent& e);

    std::string m_strAllowed;
};
