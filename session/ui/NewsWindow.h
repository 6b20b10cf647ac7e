// The News & Info windows.
//
// Called from any thread. CloseAll is synchronous and closes every news window still open.
#pragma once

#include <string>

class INewsWindows {
public:
    virtual ~INewsWindows() = default;
    // False when the window could not be started.
    virtual bool Start(const std::string& newsText, bool dontRepeat) = 0;
    virtual bool IsOpen() = 0;
    virtual void CloseAll() = 0;
};
