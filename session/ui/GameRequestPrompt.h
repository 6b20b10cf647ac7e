// The game request prompt: a join request to the captain, or an invitation.
//
// Called on a receive thread, which it blocks for up to 30 seconds. The wait ends early with
// REQUEST_TIMEOUT when the session closes or the calling thread is told to stop
// (vnw::WorkerThread::CurrentStopToken).
#pragma once

#include <string>

enum : int {
    REQUEST_YES = 1,
    REQUEST_NO = 2,
    REQUEST_TIMEOUT = 3,
};

class IGameRequestPrompt {
public:
    virtual ~IGameRequestPrompt() = default;
    // Owned by the lobby frame.
    virtual int Ask(const std::string& question) = 0;
    // While the own game is on the screen: without a parent, kept above every other window.
    virtual int AskOnTop(const std::string& question) { return Ask(question); }
};
