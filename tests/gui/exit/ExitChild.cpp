// A game that ends at an awkward moment, run as a child process by the exit tests. It links the
// shared library as a game does and answers the library's own log-in dialog from inside.
//   exitchild return-with-lobby --port N --member NAME --password-file FILE
//       logs on, shows the lobby and returns from main without CloseDLL
//   exitchild exit-in-log-in --port N
//       calls exit() on a second thread while the game's thread waits in the log-in dialog
// It prints what it did; the exit status is the test's verdict (a crash or a sanitizer report
// ends it otherwise).
#include "VarnholtNW.h"

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs fn on the library's UI thread; false when no UI thread answered within the limit.
template<class Fn> bool OnUi(Fn fn)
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

wxDialog* FindLogIn()
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(w);
        if (dialog && dialog->IsShown() && wxWindow::FindWindowById(1028, dialog)
            && wxWindow::FindWindowById(1027, dialog))
            return dialog;
    }
    return nullptr;
}

bool LobbyShown()
{
    for (wxWindow* w : wxTopLevelWindows) {
        if (dynamic_cast<wxFrame*>(w) && w->IsShown())
            return true;
    }
    return false;
}

// Polls a condition on the UI thread until it holds; false after the limit.
template<class Fn> bool WaitOnUi(Fn condition, std::chrono::seconds limit = 60s)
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

std::string Option(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return {};
}

void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const int port = std::atoi(Option(argc, argv, "--port").c_str());

    if (mode == "return-with-lobby") {
        const std::string member = Option(argc, argv, "--member");
        std::string password;
        std::ifstream(Option(argc, argv, "--password-file")) >> password;
        std::thread user([&] {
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
        });
        const int logged = InitializeDLL("127.0.0.1", port);
        user.join();
        if (logged != 1) {
            Say("log-on failed");
            return 3;
        }
        ShowGatheringPlace();
        if (!WaitOnUi(LobbyShown)) {
            Say("no lobby window");
            return 4;
        }
        Say("lobby up; returning from main");
        return 0;
    }

    if (mode == "exit-in-log-in") {
        std::thread user([] {
            if (!WaitOnUi([] { return FindLogIn() != nullptr; })) {
                Say("no log-in dialog");
                std::exit(4);
            }
            // Let it paint before the end comes.
            OnUi([] { FindLogIn()->Update(); });
            Say("log-in dialog up; exit from a second thread");
            std::exit(0);
        });
        user.detach();
        InitializeDLL("127.0.0.1", port);
        Say("the log-in returned while the process ended");
        // The exit on the other thread owns the end of the process.
        for (;;)
            std::this_thread::sleep_for(1h);
    }
    return 2;
}
