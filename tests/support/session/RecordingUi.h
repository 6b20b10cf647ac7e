// Recording fakes of the session's seams to the user interface and to the game.
//
// Every call is recorded as one line of text ("Box|text|flags", "StatusInfo|2|a|b"), in call
// order, from whichever thread made it. Calls that must answer take the next scripted answer of
// their kind, else a default (IDOK for boxes, IDCANCEL for dialogs, REQUEST_TIMEOUT for prompts).
// Install() puts the fakes in place; the destructor removes them.
//
// Threads: any; one mutex guards the record and the scripts.
#pragma once

#include "session/GameNotify.h"
#include "session/ui/GameChatWindow.h"
#include "session/ui/GameRequestPrompt.h"
#include "session/ui/LobbyChat.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/LogInDialog.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/NewsWindow.h"
#include "session/ui/ProfileSheet.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiHost.h"
#include "session/ui/WaitCursor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vnwtest {

class RecordingUi final : public IMessageBoxPresenter,
                          public ILogInDialog,
                          public IMembershipProfileSheet,
                          public ILobbyTree,
                          public ILobbyChat,
                          public ILobbyFrame,
                          public IStatusInfo,
                          public IWaitCursor,
                          public IBeep,
                          public IGameRequestPrompt,
                          public IUiHost {
public:
    RecordingUi() = default;
    ~RecordingUi() override;

    void Install();
    void Uninstall();

    // --- the record ---
    std::vector<std::string> Calls() const;
    // The calls that begin with prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    void ClearCalls();
    // Waits up to timeoutMs for a call beginning with prefix; true when one was recorded.
    bool WaitForCall(const std::string& prefix, int timeoutMs) const;

    // --- scripts ---
    void ScriptBoxAnswer(int answer);
    // Each run of the log-in dialog applies the next step to the state and returns its code.
    void ScriptLogIn(std::function<int(LogInDialogState&)> step);
    void ScriptProfileSheet(std::function<int(CMemberProfile&)> step);
    void ScriptPrompt(int answer);

    // --- state the fakes report ---
    void SetInfoItem(const CTreeItemData* entry);
    void SetLobbyWindow(bool exists, bool endsWhenClosed = true);
    void SetOnUiThread(bool onUiThread);
    void SetGameChatOpen(bool open);
    void SetNewsOpen(bool open);
    void SetMuted(std::set<std::string> names);
    void SetPreferred(std::set<std::string> names);
    // Entries the tree fake holds (the test owns them): FindEntry finds them by name, and a game
    // entry answers GetGameServer and GetGameSettings. Names of rooms for GetRoomName.
    void AddTreeEntry(CTreeItemData* entry);
    void SetRoomName(int roomId, const std::string& name);
    bool WaitCursorShown() const;

    // IMessageBoxPresenter
    int ShowMessageBoxEx(HWND owner, const std::string& text, const char* caption, unsigned flags) override;
    int ShowMessageBox(const std::string& text, unsigned flags) override;
    void ShowSocketErrorBox(const char* caption, unsigned flags, int error) override;
    void ShowSocketError(int error) override;
    void ShowSystemError(unsigned long error, const char* caption) override;
    // ILogInDialog, IMembershipProfileSheet
    int RunLogIn(LogInDialogState& state) override;
    int RunMembershipProfile(HWND parent, bool newMember, CMemberProfile& profile) override;
    // ILobbyTree
    CTreeItemData* FindEntry(const std::string& name) override;
    std::string GetRoomName(int roomId) override;
    bool GetGameServer(const std::string& game, std::string& serverAddress, int& serverPort) override;
    bool GetGameSettings(const std::string& game, int* maxPlayers, int* playerLimit, int* thirdNumber,
        int* playerNumberFactor) override;
    int GetTotalMembers() override;
    void SetRoomServer(int roomId) override;
    void ExpandRoom(const std::string& roomName) override;
    void SortGameMembers(const std::string& game) override;
    void AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
        const std::string& password, const std::string& description, const std::string& serverAddress,
        int third, int memberCount, char flag, int serverPort) override;
    void AddGame(const std::string& name, const std::string& serverAddress, int maxPlayers, int playerLimit,
        int thirdNumber, int playerNumberFactor, int serverPort) override;
    void AddMemberToRoom(int roomId, const std::string& member) override;
    void AddMemberToGame(
        int roomId, const std::string& game, int a, int b, const std::string& member) override;
    void RemoveEntry(const std::string& name) override;
    void SetRoomMemberCount(int roomId, int count) override;
    void SetRoomSettings(int roomId, const std::array<int, 13>& settings) override;
    void MarkGameStarted(const std::string& game) override;
    void UpdateGameIcon(const std::string& game) override;
    void UpdateGameState(const std::string& game, int kind, int value) override;
    void UpdateMember(const std::string& member, int status, const std::string& location,
        const std::string& description, uint32_t address, int udpPort) override;
    void JoinRoom(int roomId) override;
    void LeaveGame() override;
    void FindMember(const std::string& member) override;
    void RequestRoomView(int roomId) override;
    void ResetSession() override;
    void OnRoomCreateFailed(int error) override;
    void OnRoomJoinFailed(int error) override;
    void OnGameCreateFailed(int error) override;
    void OnGameJoinFailed(int error) override;
    void OnGameStartResult(int error) override;
    void OnMemberLeftGame(const std::string& game, int a, int b, const std::string& member) override;
    void EndInvitationWait() override;
    void OnFindMemberResult(int roomId) override;
    void OnRoomViewFailed(int error) override;
    void OnRoomViewResult() override;
    // ILobbyChat (recorded as "LobbyChat|...")
    void AddChatLine(const std::string& text, LookColour textColour, const std::string& label,
        LookColour labelColour) override;
    void ClearChatDisplay() override;
    void SetChatCaption(const std::string& caption) override;
    void AddChatListPlayer(const std::string& name) override;
    void RemoveChatListPlayer(const std::string& name) override;
    void ClearChatList() override;
    bool IsMuted(const std::string& name) override;
    bool IsPreferred(const std::string& name) override;
    // ILobbyFrame
    void UpdateButtons(bool connected) override;
    void ShowToolTips(bool show) override;
    int PingHost(const std::string& host) override;
    void BringToForeground() override;
    // IStatusInfo
    const CTreeItemData* GetInfoItem() override;
    void SetStatusInfo(int layout, const std::vector<std::string>& texts) override;
    void SetSimpleText(const char* text, LookColour colour) override;
    // IWaitCursor, IBeep
    void SetWaitCursor(bool busy) override;
    void RefreshCursor() override;
    void Beep() override;
    // IGameRequestPrompt
    int Ask(const std::string& question) override;
    int AskOnTop(const std::string& question) override;
    // Runs in place of the scripted answers while set, on the asking thread (a prompt that
    // waits, say); its result is the answer.
    void SetPromptHook(std::function<int(const std::string&)> hook);
    // Runs before each call is recorded, on the calling thread (to check what holds right then).
    void SetCallHook(std::function<void(const std::string&)> hook);
    // IUiHost
    bool StartLobbyWindow() override;
    bool HasLobbyWindow() override;
    bool IsUiThread() override;
    bool CloseLobbyWindow(int waitMs) override;

    void Record(std::string line);

private:
    // The game chat window ("GameChat|...") and the news windows ("News|...").
    class GameChat final : public IGameChatWindow {
    public:
        explicit GameChat(RecordingUi& ui)
            : m_ui(ui)
        {
        }
        bool Start() override;
        bool IsOpen() override;
        void Close() override;
        void Show(bool show) override;
        void AddChatLine(const std::string& text, LookColour textColour, const std::string& label,
            LookColour labelColour) override;
        void AddPlayer(const std::string& name) override;
        void OnPlayerLeft(const std::string& name) override;

    private:
        RecordingUi& m_ui;
    };
    class News final : public INewsWindows {
    public:
        explicit News(RecordingUi& ui)
            : m_ui(ui)
        {
        }
        bool Start(const std::string& newsText, bool dontRepeat) override;
        bool IsOpen() override;
        void CloseAll() override;

    private:
        RecordingUi& m_ui;
    };

    GameChat m_gameChat {*this};
    News m_news {*this};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    std::deque<int> m_boxAnswers;
    std::deque<std::function<int(LogInDialogState&)>> m_logInSteps;
    std::deque<std::function<int(CMemberProfile&)>> m_sheetSteps;
    std::deque<int> m_promptAnswers;
    const CTreeItemData* m_pInfoItem = nullptr;
    bool m_bLobbyWindow = false;
    bool m_bLobbyEndsWhenClosed = true;
    bool m_bOnUiThread = false;
    bool m_bGameChatOpen = false;
    bool m_bNewsOpen = false;
    bool m_bWaitCursor = false;
    std::set<std::string> m_muted;
    std::set<std::string> m_preferred;
    std::vector<CTreeItemData*> m_treeEntries;
    std::map<int, std::string> m_roomNames;
    std::function<int(const std::string&)> m_promptHook;
    std::function<void(const std::string&)> m_callHook;
    bool m_bInstalled = false;
};

// The game's side: records "GameConnected|n", "PlayerLeft|n", "PlayerJoined",
// "UserDisconnected|n", "SpecialChat|text|sender|kind" and
// "PublicInfo|name|city|state|country|cdRom|microphone|age|sex|speed|monitor|ram|cpu".
class RecordingGame final : public IGameNotifier {
public:
    RecordingGame();
    ~RecordingGame() override;
    void GameConnected(int connected) override;
    void PlayerLeft(int playerNumber) override;
    void PlayerJoined() override;
    void UserDisconnected(int ownPlayerNumber) override;
    bool SpecialChat(const std::string& text, const std::string& sender, int kind) override;
    bool PublicInfo(PublicInfoRecord* record) override;
    // Whether the game registered for special chat (SpecialChat answers this).
    void SetSpecialChatEnabled(bool enabled);
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // Runs inside every delivery, on the delivering thread (to check what it may see then).
    void OnDelivery(std::function<void()> probe);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::function<void()> m_probe;
    bool m_bSpecialChat = false;
};

} // namespace vnwtest
