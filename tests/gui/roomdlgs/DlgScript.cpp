/*
 * Drives dialogs that live on the UI thread from a test's own thread: a dialog is looked up by
 * title among the open ones, then read, filled or pressed inside closures passed to ui::Invoke or
 * ui::Post. Reads and edits go through With, which waits for its closure, while button presses are
 * posted. A test starts DoModal on a worker, calls WaitForDialog, and only then uses the other
 * helpers. SetUp installs the fakes and saves the hooks; TearDown ends leftover dialogs before it
 * puts the hooks back.
 */
#include "DlgScript.h"

#include "lobby/look/Text.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>

namespace roomdlgtest {

roomdlg::CheckedDialog* FindDialog(const std::string& title)
{
    // A dialog that has ended is skipped even if it is still listed, so a second one with the same
    // title is not mistaken for it and IsGone need not wait for its removal.
    for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs())
        if (auto* dlg = dynamic_cast<roomdlg::CheckedDialog*>(d))
            if (vnw::ToCp1252(dlg->GetTitle()) == title && !dlg->HasEnded())
                return dlg;
    return nullptr;
}

CMessageBoxDlg* FindBox()
{
    for (ui::ModelessDialog* d : ui::ModelessDialog::OpenDialogs())
        if (auto* box = dynamic_cast<CMessageBoxDlg*>(d))
            return box;
    return nullptr;
}

void DialogGui::SetUp()
{
    guitest::GuiTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the UI thread is used.
    if (IsSkipped() || HasFatalFailure())
        return;
    InstallMessageBoxPresenter();
    vnw::SetRegistry(vnw::MakeMemoryRegistry());
    g_LocalMember.SetName("Tester");
    ui::Install<IBeep>(&m_beep);
    ui::Install<ILobbyFrame>(&m_frame);
    ui::Invoke([this] { m_savedHooks = roomdlg::Hooks(); });
}

void DialogGui::TearDown()
{
    // Google Test runs TearDown even when SetUp failed or skipped, so the UI host may not be
    // running.
    if (vnw::UiHost::IsRunning())
        ui::Invoke([this] {
            ui::EndAllDialogs();
            roomdlg::Hooks() = m_savedHooks;
        });
    ui::Install<IBeep>(nullptr);
    ui::Install<ILobbyFrame>(nullptr);
    g_LocalMember.m_bInGame = false;
    g_LocalMember.m_pCurrentRoom = nullptr;
    g_LocalMember.SetName("");
    vnw::SetRegistry(nullptr);
    guitest::GuiTest::TearDown();
}

bool DialogGui::WaitForDialog(const std::string& title)
{
    return WaitUntil([&] {
        roomdlg::CheckedDialog* d = FindDialog(title);
        return d && d->IsShown();
    });
}

void DialogGui::With(const std::string& title, const std::function<void(roomdlg::CheckedDialog&)>& fn)
{
    ui::Invoke([&] {
        roomdlg::CheckedDialog* d = FindDialog(title);
        // The assertion returns from this closure only. The test carries on after a missing
        // dialog, and GetText then gives an empty string.
        ASSERT_TRUE(d) << title;
        fn(*d);
    });
}

void DialogGui::Click(const std::string& title, int id)
{
    // The arguments are captured by value because the closure may run after Click has returned. A
    // missing or disabled button is ignored without a failure, which lets a test press a disabled
    // Cancel and check that nothing happens.
    ui::Post([title, id] {
        roomdlg::CheckedDialog* d = FindDialog(title);
        wxWindow* button = d ? d->FindWindow(id) : nullptr;
        if (!button || !button->IsEnabled())
            return;
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    });
    ui::Invoke([] {}); // the click has been handled, or its box is open
}

void DialogGui::SetText(const std::string& title, int id, const std::string& text)
{
    With(title, [&](roomdlg::CheckedDialog& d) { roomdlg::SetCtrlText(&d, id, text); });
}

std::string DialogGui::GetText(const std::string& title, int id)
{
    std::string text;
    With(title, [&](roomdlg::CheckedDialog& d) { text = roomdlg::GetCtrlText(&d, id); });
    return text;
}

void DialogGui::Toggle(const std::string& title, int id, bool value)
{
    With(title, [&](roomdlg::CheckedDialog& d) {
        wxWindow* w = d.FindWindow(id);
        if (auto* box = dynamic_cast<wxCheckBox*>(w)) {
            box->SetValue(value);
            // SetValue sends no event in wxWidgets, so the event is sent by hand to make the
            // dialog's handler run.
            wxCommandEvent e(wxEVT_CHECKBOX, id);
            e.SetInt(value);
            e.SetEventObject(box);
            box->ProcessWindowEvent(e);
        } else if (auto* radio = dynamic_cast<wxRadioButton*>(w)) {
            // A radio button can only be switched on here, so value is ignored; another button of
            // its group is toggled to clear it.
            radio->SetValue(true);
            wxCommandEvent e(wxEVT_RADIOBUTTON, id);
            e.SetInt(1);
            e.SetEventObject(radio);
            radio->ProcessWindowEvent(e);
        } else {
            ADD_FAILURE() << "no check box or radio button " << id;
        }
    });
}

void DialogGui::ExpectBox(const std::string& text)
{
    ASSERT_TRUE(WaitUntil([] { return FindBox() && FindBox()->IsShown(); })) << text;
    EXPECT_EQ(GetMessageBoxPresenter().LastShown().text, text);
    EXPECT_EQ(GetMessageBoxPresenter().LastShown().caption, "QOR.NET");
    ui::Post([] {
        if (CMessageBoxDlg* box = FindBox()) {
            wxButton* ok = box->ButtonFor(IDOK);
            wxCommandEvent click(wxEVT_BUTTON, ok->GetId());
            click.SetEventObject(ok);
            ok->ProcessWindowEvent(click);
        }
    });
    // Waiting for the box to go keeps the next ExpectBox from finding this one again.
    EXPECT_TRUE(WaitUntil([] { return FindBox() == nullptr; }));
}

void DialogGui::ExpectRefused(const std::string& title, const std::string& text, int field)
{
    Click(title, IDOK);
    ExpectBox(text);
    // The dialog takes OK again once the box's loop has returned into it.
    EXPECT_TRUE(WaitUntil([&] { return FindDialog(title) && !FindDialog(title)->Busy(); }));
    With(title, [&](roomdlg::CheckedDialog& d) {
        EXPECT_EQ(d.LastProblemField(), field) << text;
        EXPECT_FALSE(d.HasEnded());
    });
}

bool DialogGui::IsGone(const std::string& title)
{
    return WaitUntil([&] { return FindDialog(title) == nullptr; });
}

bool DialogGui::Shot(const std::string& title, const std::string& name)
{
    return Screenshot([title]() -> wxWindow* { return FindDialog(title); }, name);
}

} // namespace roomdlgtest
