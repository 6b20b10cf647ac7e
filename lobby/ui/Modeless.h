// Dialogs and boxes that another thread waits for.
//
// A dialog asked for by a non-UI thread (a box of a receive thread, the log-in dialog on the
// game's thread) runs on the UI thread modeless, with only its owner disabled, while the caller
// blocks on a future. No nested modal loop is used for them: such loops end last-in-first-out,
// so a box opened later would hold back an earlier dialog's time-out answer. When the UI
// thread itself asks, it spins a nested event loop of its own until the dialog ends.
//
// Threads: `ModelessDialog` lives on the UI thread; `RunDialog` may be called on any thread.
#pragma once

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <functional>
#include <vector>

namespace ui {

class ModelessDialog : public wxDialog {
public:
    // `cancelCode` is what the dialog answers when it is ended for the caller (the session
    // closes, the caller is stopped, or the library shuts its dialogs).
    ModelessDialog(
        wxWindow* owner, const wxString& title, int cancelCode, long style = wxDEFAULT_DIALOG_STYLE);
    ~ModelessDialog() override;

    // Ends the dialog with `code`: re-enables its owner, hides and destroys it, and hands the
    // code to whoever waits. Later calls do nothing.
    void EndWith(int code);
    bool HasEnded() const { return m_ended; }
    int CancelCode() const { return m_cancelCode; }

    // Called by RunDialog: disable the owner, show, raise.
    void Open(std::function<void(int)> onEnd);

    // The open dialogs, oldest first.
    static std::vector<ModelessDialog*> OpenDialogs();

protected:
    // The close box (and Close()): the base ends the dialog with its cancel code.
    virtual void OnCloseBox(wxCloseEvent& e);

private:
    int m_cancelCode;
    bool m_ended = false;
    wxWeakRef<wxWindow> m_disabledOwner;
    wxWeakRef<wxWindow> m_ownerFocus; // what had the owner's focus, which disabling took away
    std::function<void(int)> m_onEnd;
};

// Runs the dialog that `make` creates on the UI thread (null: it could not be made) and returns
// its end code. `failCode` is returned when no UI runs or the dialog cannot be made. When the
// caller's wait is cancelled, `cancelCode` is returned at once and the dialog, if it was made,
// is ended with its own cancel code.
int RunDialog(std::function<ModelessDialog*()> make, int failCode, int cancelCode);

// Ends every open dialog with its cancel code (UI thread).
void EndAllDialogs();

// Centres a window without an owner over the lobby window while that is on the screen, as the
// lobby's own dialogs are centred on it, kept on the lobby's display; elsewhere on the screen
// (UI thread).
void CentreOverLobby(wxTopLevelWindow* window);

} // namespace ui
