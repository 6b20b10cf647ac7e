// The room and game dialogs: Create Room, Create Game, the list choice, the private-room
// password and the View Players / View Games list. They only collect and check input; the
// callers send the requests.
//
// Each class holds the dialog's members (inputs set before DoModal, results after it) and lives
// on its caller's thread; DoModal runs the window on the UI thread and blocks until it closes
// (see DlgBase.h), from any thread, the UI thread included. Results are written back only when
// DoModal returns IDOK. The lists the callers pass are read once, when DoModal starts.
//
// Threads: a dialog object belongs to the one thread that calls DoModal.
#pragma once

#include <string>
#include <vector>

class wxWindow;

struct CreateRoomData {
    int m_nGameType = -1; // index of the chosen game type (in the list's sorted order)
    const std::vector<std::string>* m_pGameTypes = nullptr; // not owned
    std::string m_strCaption; // the prompt shown in 1172
    int m_bForced = 0; // 1: the user must create a room
    char m_cRoomFlag = 0; // 1 after OK: the create-room request's one-byte field
    std::string m_strGameType;
    std::string m_strRoomName; // 1003, at most 50
    std::string m_strDescription; // 1041, at most 1000
    int m_nMaxGamers = 50; // 1042
    std::string m_strPassword; // 1165
    int m_bPrivate = 0; // 1029
};

class CdlgCreateRoom : public CreateRoomData {
public:
    // The room name starts as the member's "LastRoomCreated".
    CdlgCreateRoom(
        wxWindow* parent, const std::vector<std::string>* gameTypes, const std::string& caption, bool forced);
    // IDOK (the members hold the room) or IDCANCEL.
    int DoModal();

private:
    wxWindow* m_pParent;
};

struct CreateGameData {
    int m_nMaxPlayers = 0; // the room's maximum; after OK the chosen maximum
    int m_nMinPlayers = 0; // the room's minimum; after OK the chosen maximum too
    int m_nGameParamA = 0; // handed back unchanged
    int m_nGameParamB = 0;
    std::string m_strGameName; // 1003, at most 50
    int m_nPingIndex = -1; // 1186's selected index; used nowhere else
};

class CdlgCreateGame : public CreateGameData {
public:
    // The game name starts as the member's "LastGameCreated".
    explicit CdlgCreateGame(wxWindow* parent);
    void SetSettings(int maxPlayers, int minPlayers, int gameParamA, int gameParamB);
    int DoModal();

private:
    wxWindow* m_pParent;
};

struct ListChoiceData {
    const std::vector<std::string>* m_pItems = nullptr; // not owned
    int m_nSelection = -1; // index in the list's sorted order
    std::string m_strCaption;
    std::string m_strTitle;
    std::string m_strButtonText; // the second button's text; empty keeps "&Cancel"
    std::string m_strChoice;
};

class CdlgListChoice : public ListChoiceData {
public:
    CdlgListChoice(wxWindow* parent, const std::vector<std::string>* items, const std::string& title,
        const std::string& caption, const std::string& buttonText);
    // IDOK (m_nSelection and m_strChoice set) or IDCANCEL (the second button, whatever it reads).
    int DoModal();

private:
    wxWindow* m_pParent;
};

class CdlgRoomPassword {
public:
    explicit CdlgRoomPassword(wxWindow* parent);
    // IDOK only when the typed password matches m_strRoomPassword. Both passwords are cleared
    // when it returns, so neither outlives the dialog.
    int DoModal();

    std::string m_strRoomPassword; // set by the caller
    std::string m_strPassword; // 1165

private:
    wxWindow* m_pParent;
};

struct ViewRoomData {
    const std::vector<std::string>* m_pNames = nullptr; // not owned
    std::string m_strTitle;
    std::string m_strCaption;
};

class CdlgViewRoom : public ViewRoomData {
public:
    CdlgViewRoom(wxWindow* parent, const std::vector<std::string>* names, const std::string& title,
        const std::string& caption);
    // IDOK, through "&Close" or "&Join Room" (which posts the lobby window's Join Room first).
    int DoModal();

private:
    wxWindow* m_pParent;
};
