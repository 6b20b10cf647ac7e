// A game that loads the library at run time, logs on with the lobby window, closes the session,
// unloads the library and returns from main, run as a child process by the exit tests.
//   exitdlchild LIBRARY --port N --member NAME --password-file FILE
#include "ExitChildSupport.h"

#include <dlfcn.h>

#include <cstdlib>

using namespace exitchild;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        Say("cannot load the library");
        return 3;
    }
    auto initialize = reinterpret_cast<int (*)(const char*, int)>(dlsym(library, "InitializeDLL"));
    auto show = reinterpret_cast<void (*)()>(dlsym(library, "ShowGatheringPlace"));
    auto close = reinterpret_cast<int (*)()>(dlsym(library, "CloseDLL"));
    if (!initialize || !show || !close)
        return 3;
    const std::string member = Option(argc, argv, "--member");
    const std::string password = PasswordOf(Option(argc, argv, "--password-file"));
    std::thread user([&] { AnswerLogIn(member, password); });
    const int logged = initialize("127.0.0.1", std::atoi(Option(argc, argv, "--port").c_str()));
    user.join();
    if (logged != 1) {
        Say("log-on failed");
        return 3;
    }
    show();
    if (!WaitOnUi(LobbyShown)) {
        Say("no lobby window");
        return 4;
    }
    if (close() != 1)
        return 5;
    if (dlclose(library) != 0)
        return 6;
    Say("closed and unloaded; returning from main");
    return 0;
}
