// What the log-on dialogs share on wx: their templates, the exchange of texts with the length
// check, radio groups by control id, the keys Enter and Esc, and boxes owned by a dialog.
//
// Threads: UI thread only.
#pragma once

#include "lobby/ui/Modeless.h"

#include <wx/window.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

class wxPanel;
class wxTextEntry;

namespace dlg {

// The template `name` ("362") as a panel of `parent`; null when it cannot be loaded.
wxPanel* LoadTemplate(wxWindow* parent, const char* name);
// Makes the panel the whole client area of the dialog and fits the dialog around it.
void PutTemplate(wxDialog* dialog, wxPanel* panel);

template<class T> T* Ctrl(const wxWindow* parent, int id)
{
    return parent ? dynamic_cast<T*>(parent->FindWindow(id)) : nullptr;
}

// Into the control: the text limit and the text, without a change event.
void PutText(wxTextEntry* entry, const std::string& text, std::size_t limit);
// Out of the control: false (after the length message, with the focus on the control) when the
// text is longer than `limit` characters; `out` is then left as it was.
bool TakeText(wxWindow* control, std::string& out, std::size_t limit);

// The index of the checked button of a group, or -1; and checking one (-1 checks none).
int CheckedIndex(const wxWindow* page, std::span<const int> ids);
void CheckIndex(wxWindow* page, std::span<const int> ids, int index);

// Enter and Esc of a dialog: each runs its action, or is swallowed when the action is empty.
// Enter on a focused push button presses that button, as the platform does.
void HandleKeys(wxDialog* dialog, std::function<void()> onEnter, std::function<void()> onEscape);

// A box over `owner` (disabled meanwhile), with the presenter's caption and flag rules; the
// answer is a Win32 code. While the game hides the lobby the box is not shown and IDOK comes back.
int OwnedBox(
    wxWindow* owner, const std::string& text, unsigned flags, const std::string& caption = "QOR.NET");

// The open dialog of type T, the newest first (tests and the shutdown look them up).
template<class T> T* FindOpen()
{
    const std::vector<ui::ModelessDialog*> open = ui::ModelessDialog::OpenDialogs();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (auto* d = dynamic_cast<T*>(*it))
            return d;
    return nullptr;
}

} // namespace dlg
