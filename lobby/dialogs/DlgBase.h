// What the room, game, preferences and member dialogs share: the window base that loads a
// template of resources/xrc/ and applies the field checks, the way a caller on any thread runs
// one, and the few doors into the rest of the lobby (the tree, the lobby window's commands).
//
// Each dialog is two objects. The class the lobby's commands use (CdlgCreateRoom, ...) holds the
// inputs and results and lives on the caller's thread; its DoModal makes the window on the UI
// thread, which works on copies and hands its results back only when it ends with OK. So a
// caller whose wait is cancelled can drop its object at once while the window closes later.
//
// Threads: `CheckedDialog` lives on the UI thread. `RunOnUi` may be called on any thread. The
// hooks are set on the UI thread (before the first dialog opens) and read there.
#pragma once

#include "lobby/dialogs/RoomDlgLogic.h"
#include "lobby/ui/Modeless.h"

#include <functional>
#include <string>

class wxPanel;
class wxWindow;

namespace roomdlg {

struct DialogHooks {
    // Whether an entry of the lobby tree has this name. The default asks the installed lobby
    // tree (FindEntry) under the tree model's lock.
    NameTaken nameTaken;
    // Sorts the children of the room's item by the tree's name order at level 2. The default
    // does nothing: only the tree control can.
    std::function<void(const std::string& room)> sortRoom;
    // Posts a button command to the lobby window. The default queues a button event with that
    // id to the lobby window, when there is one.
    std::function<void(int id)> postLobbyCommand;
};
DialogHooks& Hooks();

// The default hooks' work, for callers that wrap them.
bool TreeHasEntry(const std::string& name);

class CheckedDialog : public ui::ModelessDialog {
public:
    // Loads the panel template `templateName` into the dialog and binds OK (1), Cancel (2), Esc
    // and the close box to OnOK and OnCancel. A template that fails to load leaves the dialog
    // empty and `IsLoaded` false.
    CheckedDialog(wxWindow* parent, const char* templateName, const std::string& title);

    bool IsLoaded() const { return m_panel != nullptr; }
    // The field the last failed check put the focus on (0: none yet or none named).
    int LastProblemField() const { return m_lastProblemField; }
    // True while a failed check's box is open: OK and Cancel are ignored until it has closed.
    bool Busy() const { return m_busy; }

    template<class T> T* Ctrl(int id) const { return dynamic_cast<T*>(FindWindow(id)); }

    // Sizes the dialog to its controls as they are now (texts set after loading included).
    void Fit() override;

    // OK and Cancel as the template's buttons or a script reach them.
    virtual void OnOK() = 0;
    virtual void OnCancel();

protected:
    void OnCloseBox(wxCloseEvent& e) override;

    // Shows the problem's box and moves the focus to its field. False when the dialog was ended
    // while the box was open (the caller must then return at once without touching members).
    bool Refuse(const Problem& problem);
    void Beep();

    std::string Text(int id) const;
    void SetText(int id, const std::string& text);
    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    void EnableCtrl(int id, bool enable);
    // Lays the dialog out again after a control was hidden or shown.
    void Relayout();

    wxPanel* m_panel = nullptr;

private:
    int m_lastProblemField = 0;
    bool m_busy = false;
};

// The controls below `root` by id, as the dialogs and their pages read and fill them.
std::string GetCtrlText(const wxWindow* root, int id);
void SetCtrlText(wxWindow* root, int id, const std::string& text);
bool IsCtrlChecked(const wxWindow* root, int id);
void SetCtrlChecked(wxWindow* root, int id, bool checked);
void EnableCtrl(wxWindow* root, int id, bool enable);
void FocusCtrl(wxWindow* root, int id);

// The parent a dialog opens over: the one given, else the lobby window (UI thread).
wxWindow* ParentOrLobby(wxWindow* parent);

// Runs the window that `make` creates on the UI thread and returns its end code; IDCANCEL when no
// UI runs, the window cannot be made (or its template is missing), or the caller's wait is cancelled.
int RunOnUi(std::function<ui::ModelessDialog*()> make);

} // namespace roomdlg
