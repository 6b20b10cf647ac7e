// The lobby's wait cursor and the default beep.
//
// Called from any thread. The counting of begin and end is the application object's
// (CLobbyApp::DoWaitCursor); the user interface only shows the result.
#pragma once

class IWaitCursor {
public:
    virtual ~IWaitCursor() = default;
    // busy: whether the wait cursor is shown now.
    virtual void SetWaitCursor(bool busy) = 0;
    // Makes the normal cursor come back at once where the mouse rests (a posted refresh).
    virtual void RefreshCursor() = 0;
};

class IBeep {
public:
    virtual ~IBeep() = default;
    virtual void Beep() = 0;
};
