// What the exit tests' child processes share: answering the library's log-in dialog from
// inside the process, on the library's UI thread, and waiting for its windows.
#pragma once

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace exitchild {

using namespace std::chrono_literals;

// Runs fn on the library's UI thread; false when no UI thread answered within the limit.
template<class Fn> inline bool OnUi(Fn fn)
{
    wxAppConsole* app = wxTheApp;
    if (!app)
        return false;
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    app->CallAfter([fn, done] {
        fn();
        done->set_value();
    });
    return ended.wait_for(10s) == std::future_status::ready;
}

inline wxDialog* FindLogIn()
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(w);
        if (dialog && dialog->IsShown() && wxWindow::FindWindowById(1028, dialog)
            && wxWindow::FindWindowById(1027, dialog))
            return dialog;
    }
    return nullptr;
}

inline bool LobbyShown()
{
    for (wxWindow* w : wxTopLevelWindows) {
        if (dynamic_cast<wxFrame*>(w) && w->IsShown())
            return true;
    }
    return false;
}

// Polls a condition on the UI thread until it holds; false after the limit.
template<class Fn> inline bool WaitOnUi(Fn condition, std::chrono::seconds limit = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool holds = false;
        if (OnUi([&] { holds = condition(); }) && holds)
            return true;
        std::this_thread::sleep_for(50ms); // polling with a deadline
    }
    return false;
}

inline std::string Option(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return {};
}

inline void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Waits for the log-in dialog and enters as the member.
inline void AnswerLogIn(const std::string& member, const std::string& password)
{
    WaitOnUi([] { return FindLogIn() != nullptr; });
    OnUi([&] {
        wxDialog* dialog = FindLogIn();
        if (!dialog)
            return;
        static_cast<wxComboBox*>(wxWindow::FindWindowById(1028, dialog))->SetValue(member);
        static_cast<wxTextCtrl*>(wxWindow::FindWindowById(1027, dialog))->SetValue(password);
        wxWindow* enter = wxWindow::FindWindowById(1, dialog);
        wxCommandEvent click(wxEVT_BUTTON, enter->GetId());
        click.SetEventObject(enter);
        enter->GetEventHandler()->ProcessEvent(click);
    });
}

inline std::string PasswordOf(const std::string& file)
{
    std::string password;
    std::ifstream(file) >> password;
    return password;
}

} // namespace exitchild
