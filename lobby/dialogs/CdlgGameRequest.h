// The game request: asks whether a member may join the user's game, or whether the user joins
// another member's, and counts the 30 seconds left to answer down in a line of its own.
//
// End codes REQUEST_YES (Yes), REQUEST_NO (No, Esc, the close box, and the library closing its
// dialogs) and REQUEST_TIMEOUT (the countdown ran out). Enter does nothing.
// Threads: the dialog lives on the UI thread; CGameRequestPrompt is called on the room
// receive thread, which it blocks until the dialog ends.
#pragma once

#include "lobby/ui/Modeless.h"
#include "session/ui/GameRequestPrompt.h"

#include <wx/timer.h>

#include <string>

class wxButton;
class wxStaticText;

class CdlgGameRequest : public ui::ModelessDialog {
public:
    // Null when the template cannot be loaded. `onTop` keeps it above every other window.
    static CdlgGameRequest* Create(wxWindow* parent, const std::string& question, bool onTop);

    int m_nSeconds = 0;
    int m_nTicks = 0;
    wxButton* m_btnYes = nullptr;
    wxButton* m_btnNo = nullptr;
    std::string m_strQuestion;
    std::string m_strCountdown;

    void OnYes();
    void OnNo();
    void OnTimeOut();

protected:
    void OnCloseBox(wxCloseEvent& e) override;

private:
    CdlgGameRequest(wxWindow* parent, bool onTop);
    bool OnInitDialog(const std::string& question);
    void OnTimer(wxTimerEvent& e);
    void UpdateData();
    void Finish(int code);

    wxStaticText* m_question = nullptr;
    wxStaticText* m_countdown = nullptr;
    wxTimer m_timer;
};

// The prompt behind the session's join requests and invitations. Neither form has a parent:
// the window at the top of the window order is the game's, which is not a toolkit window.
class CGameRequestPrompt final : public IGameRequestPrompt {
public:
    int Ask(const std::string& question) override;
    int AskOnTop(const std::string& question) override;

private:
    static int Run(const std::string& question, bool onTop);
};
