// A game that ends at an awkward moment, run as a child process by the exit tests. It links the
// shared library as a game does and answers the library's own log-in dialog from inside.
//   exitchild return-with-lobby --port N --member NAME --password-file FILE
//       logs on, shows the lobby and returns from main without CloseDLL
//   exitchild exit-with-lobby --port N --member NAME --password-file FILE
//       logs on and calls exit() on a second thread while the game's thread reads its queue
//   exitchild exit-on-ui-thread --port N --member NAME --password-file FILE
//       logs on and calls exit() on the library's UI thread, as a callback of the game might
//   exitchild exit-in-log-in --port N
//       calls exit() on a second thread while the game's thread waits in the log-in dialog
//   exitchild dlclose-after-close --port N --member NAME --password-file FILE
//       runs the game that loads the library at run time (ExitDlChild.cpp)
// It prints what it did; the exit status is the test's verdict (a crash or a sanitizer report
// ends it otherwise).
#include "ExitChildSupport.h"

#include "VarnholtNW.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

using namespace exitchild;

namespace {

bool LogOnWithLobby(int argc, char** argv, int port)
{
    const std::string member = Option(argc, argv, "--member");
    const std::string password = PasswordOf(Option(argc, argv, "--password-file"));
    std::thread user([&] { AnswerLogIn(member, password); });
    const int logged = InitializeDLL("127.0.0.1", port);
    user.join();
    if (logged != 1) {
        Say("log-on failed");
        return false;
    }
    ShowGatheringPlace();
    if (!WaitOnUi(LobbyShown)) {
        Say("no lobby window");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const int port = std::atoi(Option(argc, argv, "--port").c_str());

    if (mode == "dlclose-after-close") {
        std::vector<std::string> args {VNW_EXIT_DLCHILD, VNW_LIBRARY};
        args.insert(args.end(), argv + 2, argv + argc);
        std::vector<char*> pointers;
        for (std::string& arg : args)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        return 2;
    }

    if (mode == "return-with-lobby") {
        if (!LogOnWithLobby(argc, argv, port))
            return 3;
        Say("lobby up; returning from main");
        return 0;
    }

    if (mode == "exit-with-lobby") {
        if (!LogOnWithLobby(argc, argv, port))
            return 3;
        HWND window = vnwin_CreateWindow();
        TellMeGameConnected(NOTIFY_POST, nullptr, window, WM_USER + 1);
        std::thread([] {
            Say("lobby up; exit from a second thread");
            std::exit(0);
        }).detach();
        for (;;) {
            MSG msg {};
            while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) { }
            CheckGameConnectStatus();
            vnwin_WaitMessage(window, 10);
        }
    }

    if (mode == "exit-on-ui-thread") {
        if (!LogOnWithLobby(argc, argv, port))
            return 3;
        Say("lobby up; exit on the UI thread");
        wxTheApp->CallAfter([] { std::exit(0); });
        for (;;)
            std::this_thread::sleep_for(1h);
    }

    if (mode == "exit-in-log-in") {
        std::thread([] {
            if (!WaitOnUi([] { return FindLogIn() != nullptr; })) {
                Say("no log-in dialog");
                std::exit(4);
            }
            // Let it paint before the end comes.
            OnUi([] { FindLogIn()->Update(); });
            Say("log-in dialog up; exit from a second thread");
            std::exit(0);
        }).detach();
        InitializeDLL("127.0.0.1", port);
        Say("the log-in returned while the process ended");
        // The exit on the other thread owns the end of the process.
        for (;;)
            std::this_thread::sleep_for(1h);
    }
    return 2;
}
