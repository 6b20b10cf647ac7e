// The one door through which the session shows a box to the user.
//
// The session calls these free functions from any thread (the game's thread, the lobby's,
// the receive threads). They forward to the presenter that the user interface installed; the
// lobby's presenter applies the owner rule, the caption, the flags and the suppression while the
// game hides the lobby, and runs the box on the UI thread while the caller waits. Tests install
// a recording presenter with scripted answers.
#pragma once

#include "vnwin.h"

#include <string>

// Box flags and results, with the values the game and the library were written against.
enum : unsigned {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_ABORTRETRYIGNORE = 0x0002,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_RETRYCANCEL = 0x0005,
    MB_ICONHAND = 0x0010,
    MB_ICONSTOP = MB_ICONHAND,
    MB_ICONERROR = MB_ICONHAND,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONASTERISK = 0x0040,
    MB_ICONINFORMATION = MB_ICONASTERISK,
    MB_DEFBUTTON1 = 0x0000,
    MB_DEFBUTTON2 = 0x0100,
    MB_DEFBUTTON3 = 0x0200,
    MB_APPLMODAL = 0x0000,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_SETFOREGROUND = 0x00010000,
    MB_TOPMOST = 0x00040000,
};

enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
};

// What the user interface installs. Texts are Windows-1252 byte strings; owner may be null.
class IMessageBoxPresenter {
public:
    virtual ~IMessageBoxPresenter() = default;
    virtual int ShowMessageBoxEx(HWND owner, const std::string& text, const char* caption, unsigned flags)
        = 0;
    virtual int ShowMessageBox(const std::string& text, unsigned flags) = 0;
    virtual void ShowSocketErrorBox(const char* caption, unsigned flags, int error) = 0;
    virtual void ShowSocketError(int error) = 0;
    virtual void ShowSystemError(unsigned long error, const char* caption) = 0;
};

// Installs the presenter (null removes it). The presenter must outlive every call through it.
void SetMessageBoxPresenter(IMessageBoxPresenter* presenter);

// Without a presenter the box cannot be shown, and each function returns 0 as a failed box would.
int ShowMessageBoxEx(HWND owner, const std::string& text, const char* caption, unsigned flags);
int ShowMessageBox(const std::string& text, unsigned flags, int unused = 0);
void ShowSocketErrorBox(int unused1, int unused2, const char* caption, unsigned flags, int error);
void ShowSocketError(int error);
void ShowSystemError(unsigned long error, const char* caption = nullptr);
