/*
 * Moves texts, radio choices and keys between the log-on dialogs' controls and their plain values.
 * A dialog loads its template panel, puts it in place, fills the controls and later reads them
 * back, with texts converted to and from code page 1252 on the way. A text that is too long is
 * reported in a box which runs a loop of its own, so windows are held by weak references across
 * it.
 */
#include "lobby/dialogs/DialogSupport.h"

#include "lobby/dialogs/MessageBox.h"
#include "lobby/ui/SessionView.h"
#include "lobby/look/Text.h"
#include "lobby/look/XrcResources.h"
#include "lobby/dialogs/DialogLogic.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textentry.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

namespace dlg {

wxPanel* LoadTemplate(wxWindow* parent, const char* name)
{
    // Another template failing to load does not keep this one from being used.
    LoadXrcResources();
    return wxXmlResource::Get()->LoadPanel(parent, name);
}

void PutTemplate(wxDialog* dialog, wxPanel* panel)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND lets the panel follow the dialog's size in both directions.
    sizer->Add(panel, 1, wxEXPAND);
    dialog->SetSizerAndFit(sizer);
}

void PutText(wxTextEntry* entry, const std::string& text, std::size_t limit)
{
    if (!entry)
        return;
    entry->SetMaxLength(static_cast<unsigned long>(limit));
    entry->ChangeValue(vnw::FromCp1252(text));
}

bool TakeText(wxWindow* control, std::string& out, std::size_t limit)
{
    auto* entry = dynamic_cast<wxTextEntry*>(control);
    // A control that is missing or holds no text counts as success and leaves `out` alone, so true
    // does not prove that something was read.
    if (!entry)
        return true;
    std::string text = vnw::ToCp1252(entry->GetValue());
    // Measured after the conversion, so the limit counts code page 1252 bytes, one for each
    // character.
    if (text.size() > limit) {
        // The box's loop may outlive the control (the library closing its dialogs meanwhile).
        wxWeakRef<wxWindow> field(control);
        OwnedBox(wxGetTopLevelParent(control), TooLongMessage(limit), MB_ICONEXCLAMATION);
        if (field)
            field->SetFocus();
        return false;
    }
    out = std::move(text);
    return true;
}

int CheckedIndex(const wxWindow* page, std::span<const int> ids)
{
    int index = 0;
    for (int id : ids) {
        if (auto* b = Ctrl<wxRadioButton>(page, id); b && b->GetValue())
            return index;
        // Counted even when the id has no radio button, so the index stays in step with the code
        // tables.
        ++index;
    }
    return -1;
}

void CheckIndex(wxWindow* page, std::span<const int> ids, int index)
{
    int i = 0;
    for (int id : ids) {
        if (auto* b = Ctrl<wxRadioButton>(page, id))
            b->SetValue(i == index);
        ++i;
    }
}

void HandleKeys(wxDialog* dialog, std::function<void()> onEnter, std::function<void()> onEscape)
{
    // The toolkit's own handling would look for its stock ids, which these templates do not use.
    dialog->SetEscapeId(wxID_NONE);
    dialog->SetAffirmativeId(wxID_NONE);
    // The hook sees a key before the focused control does; returning without Skip swallows it. The
    // actions are captured by value because the binding outlives this call.
    dialog->Bind(wxEVT_CHAR_HOOK, [onEnter, onEscape](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (key == WXK_ESCAPE) {
            if (onEscape)
                onEscape();
            return;
        }
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            // With an empty `onEnter` this test fails, so Enter is swallowed even on a focused
            // button.
            if (dynamic_cast<wxButton*>(wxWindow::FindFocus()) && onEnter) {
                e.Skip(); // the focused button takes it
                return;
            }
            if (onEnter)
                onEnter();
            return;
        }
        e.Skip();
    });
}

int OwnedBox(wxWindow* owner, const std::string& text, unsigned flags, const std::string& caption)
{
    if (vnw::GetSessionView().MsgBoxSuppressed())
        return IDOK;
    const unsigned shown = vnw::FixBoxFlags(flags);
    // The owner may be destroyed before the box is made; the box then gets a null parent instead
    // of a dangling one.
    wxWeakRef<wxWindow> parent(owner);
    return ui::RunDialog(
        [parent, text, caption, shown]() -> ui::ModelessDialog* {
            return new CMessageBoxDlg(parent.get(), text, caption, shown);
        },
        0, vnw::BoxCloseAnswer(shown));
}

} // namespace dlg
