// The notification registrations: how each kind of event reaches the game.
#include "api/GameInterface.h"

#include "VarnholtNW.h"
#include "session/Notify.h"

extern "C" {

// The registrations pass their arguments on unchanged and return what the Register function gives;
// the wrapper's only part is to turn an exception into a failure value. That value is -1 here and
// in the others except TellMeUserPublicInfo. None of them asks for a log-on first, so whether one
// is needed is left to the Register function.
int TellMeChatMessReceived(int method, ChatMessReceivedCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterChatMessReceived(method, callback, window, message); });
}

int TellMeGameConnected(int method, GameConnectedCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterGameConnected(method, callback, window, message); });
}

int TellMeGameMessReceived(int method, GameMessReceivedCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterGameMessReceived(method, callback, window, message); });
}

int TellMePlayerJoined(int method, PlayerJoinedCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterPlayerJoined(method, callback, window, message); });
}

int TellMePlayerLeftGame(int method, PlayerLeftGameCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterPlayerLeftGame(method, callback, window, message); });
}

int TellMeSpecialChatReceived(int method, SpecialChatReceivedCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterSpecialChatReceived(method, callback, window, message); });
}

// The one registration that also takes an event handle, passed on next to the callback and the
// window message.
int TellMeUDPReceived(int method, UDPReceivedCallback callback, HWND window, UINT message, HANDLE event)
{
    return Guarded(-1, [&] { return RegisterUDPReceived(method, callback, window, message, event); });
}

int TellMeUserDisconnected(int method, UserDisconnectedCallback callback, HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterUserDisconnected(method, callback, window, message); });
}

int TellMeUserPublicInfo(
    int method, UserPublicInfoCallback callback, HWND window, UINT message, const char* memberName)
{
    // An exception gives 0 here, not -1 as in the other registrations, so the two failure values
    // must not be unified without checking the callers.
    return Guarded(0, [&] { return RegisterUserPublicInfo(method, callback, window, message, memberName); });
}

// Takes neither a method nor a callback: a window and a message number are the only route offered
// for this event.
int InitializeCustomServer(HWND window, UINT message)
{
    return Guarded(-1, [&] { return RegisterCustomServer(window, message); });
}

} // extern "C"
