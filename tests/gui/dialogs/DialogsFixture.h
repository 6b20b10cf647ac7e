// Shared steps of the dialog tests: find an open dialog, press its buttons and keys as a script
// would, and answer the boxes it opens.
#pragma once

#include "GuiFixture.h"

#include "lobby/dialogs/MessageBox.h"
#include "lobby/dialogs/DialogSupport.h"
#include "platform/Registry.h"
#include "platform/SecretStore.h"

#include <chrono>
#include <future>
#include <string>

namespace dlgtest {

template<class T> T* Open()
{
    return dlg::FindOpen<T>();
}

template<class F> bool IsReady(const std::future<F>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// UI thread: the button's own click event; a check box toggled with its event.
void Click(wxWindow* within, int id);
void Toggle(wxWindow* within, int id, bool checked);
// UI thread: a key as the dialog's key hook sees it.
void Key(wxWindow* dialog, int keyCode);
// UI thread: whether `control` is the one of its window that has the focus inside it (what gets
// the keys once the window is active; the test display's focus itself cannot be relied on).
bool HoldsWindowFocus(wxWindow* control);
// UI thread: a text typed into the control (with its change event).
void Type(wxWindow* within, int id, const std::string& text);

class DialogTest : public guitest::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Saves a picture of the window as the toolkit draws it (not read back from the screen, where
    // a window closed just before may still show); false when the window never got a size.
    bool Shot(const std::function<wxWindow*()>& find, const std::string& name);

    // Waits for a box, checks its text and answers it.
    void AnswerBox(const std::string& text, int code);
    std::string BoxText();

    std::shared_ptr<vnw::ISecretStore> m_secrets;
};

} // namespace dlgtest
