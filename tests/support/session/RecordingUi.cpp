/*
 * Plays the user interface and the game towards the session code, so that tests can read what was
 * asked of them and script the answers. A call usually becomes one text line with its parts joined
 * by '|', which Record appends before it wakes WaitForCall. Answers come from queues, flags and
 * hooks that the test fills beforehand, all guarded by m_mutex. Hooks and scripted steps run with
 * that mutex released, so they may call back into the object. The game's half keeps its own list
 * and mutex, and registers itself on construction, while the interface half waits for Install.
 */
#include "RecordingUi.h"

#include "session/CTreeItemData.h"
#include "session/ui/UiSeam.h"

#include <chrono>
#include <sstream>

namespace vnwtest {

namespace {

// The bar is added only once the line holds something, so an empty first part leaves no trace,
// while a later one keeps its place: {"LogIn", ""} gives "LogIn|". Bars inside a part are not
// escaped.
std::string Join(std::initializer_list<std::string> parts)
{
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty())
            line += '|';
        line += part;
    }
    return line;
}

// A char argument converts to int and comes out as its code: 'A' is written as 65. AddRoom's flag
// is recorded in this way.
std::string Str(int n)
{
    return std::to_string(n);
}

} // namespace

// The registered pointers lead to this object and its members, so they have to be withdrawn before
// it goes.
RecordingUi::~RecordingUi()
{
    Uninstall();
}

// Registers this one object for most interfaces, as plain pointers. The interfaces find each
// other's effects because they share the same list and state.
void RecordingUi::Install()
{
    SetMessageBoxPresenter(this);
    ui::Install<ILogInDialog>(this);
    ui::Install<IMembershipProfileSheet>(this);
    ui::Install<ILobbyTree>(this);
    ui::Install<ILobbyChat>(this);
    ui::Install<ILobbyFrame>(this);
    ui::Install<IStatusInfo>(this);
    ui::Install<IWaitCursor>(this);
    ui::Install<IBeep>(this);
    // Game chat and news are objects of their own because their method names clash: both have
    // Start and IsOpen, and AddChatLine also exists for the lobby. Both write into this object's
    // list.
    ui::Install<IGameChatWindow>(&m_gameChat);
    ui::Install<INewsWindows>(&m_news);
    ui::Install<IGameRequestPrompt>(this);
    ui::Install<IUiHost>(this);
    m_bInstalled = true;
}

void RecordingUi::Uninstall()
{
    // Without this check, an object that was never installed would, on its destruction, clear the
    // registrations of another one that is in use.
    if (!m_bInstalled)
        return;
    SetMessageBoxPresenter(nullptr);
    ui::Install<ILogInDialog>(nullptr);
    ui::Install<IMembershipProfileSheet>(nullptr);
    ui::Install<ILobbyTree>(nullptr);
    ui::Install<ILobbyChat>(nullptr);
    ui::Install<ILobbyFrame>(nullptr);
    ui::Install<IStatusInfo>(nullptr);
    ui::Install<IWaitCursor>(nullptr);
    ui::Install<IBeep>(nullptr);
    ui::Install<IGameChatWindow>(nullptr);
    ui::Install<INewsWindows>(nullptr);
    ui::Install<IGameRequestPrompt>(nullptr);
    ui::Install<IUiHost>(nullptr);
    m_bInstalled = false;
}

// Runs the call hook first and appends the line after it. While the hook runs, the line isn't yet
// in Calls(), and a test waiting for it wakes only when the hook is done. Record takes m_mutex
// itself, so the methods here call it before they lock.
void RecordingUi::Record(std::string line)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock and called outside it, so the hook may use this object, and
        // SetCallHook may replace it meanwhile.
        hook = m_callHook;
    }
    if (hook)
        hook(line);
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(line));
    }
    m_cv.notify_all();
}

void RecordingUi::SetCallHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_callHook = std::move(hook);
}

std::vector<std::string> RecordingUi::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> RecordingUi::CallsStartingWith(const std::string& prefix) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& call : m_calls) {
        // Searching backwards from position 0 can match only at the start. "AddMember" finds both
        // AddMemberToRoom and AddMemberToGame lines.
        if (call.rfind(prefix, 0) == 0)
            found.push_back(call);
    }
    return found;
}

void RecordingUi::ClearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// Looks through the whole list, so a line recorded before the wait began counts and returns at
// once; to wait for a fresh call, clear the list first. Being a prefix, "JoinRoom|1" is also met
// by "JoinRoom|12". Gives false when the time runs out.
bool RecordingUi::WaitForCall(const std::string& prefix, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // The wait gives up the mutex while it sleeps, which lets Record append, and checks the list
    // again after each wake-up.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& call : m_calls) {
            if (call.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    });
}

// Answers are used up in order, one for each box. ShowMessageBoxEx and ShowMessageBox draw on the
// same queue; the error boxes take nothing from it.
void RecordingUi::ScriptBoxAnswer(int answer)
{
    std::lock_guard lock(m_mutex);
    m_boxAnswers.push_back(answer);
}

// The step plays the person at the dialog: it may change the state it is given, and its return
// value becomes the dialog's result. Each step serves one RunLogIn.
void RecordingUi::ScriptLogIn(std::function<int(LogInDialogState&)> step)
{
    std::lock_guard lock(m_mutex);
    m_logInSteps.push_back(std::move(step));
}

void RecordingUi::ScriptProfileSheet(std::function<int(CMemberProfile&)> step)
{
    std::lock_guard lock(m_mutex);
    m_sheetSteps.push_back(std::move(step));
}

// These answers count only while no prompt hook is set.
void RecordingUi::ScriptPrompt(int answer)
{
    std::lock_guard lock(m_mutex);
    m_promptAnswers.push_back(answer);
}

// Only the pointer is kept, so the entry must live for as long as GetInfoItem may hand it out.
void RecordingUi::SetInfoItem(const CTreeItemData* entry)
{
    std::lock_guard lock(m_mutex);
    m_pInfoItem = entry;
}

// The second flag decides whether a later CloseLobbyWindow succeeds.
void RecordingUi::SetLobbyWindow(bool exists, bool endsWhenClosed)
{
    std::lock_guard lock(m_mutex);
    m_bLobbyWindow = exists;
    m_bLobbyEndsWhenClosed = endsWhenClosed;
}

// Sets one answer for all callers: IsUiThread doesn't look at the thread that asks.
void RecordingUi::SetOnUiThread(bool onUiThread)
{
    std::lock_guard lock(m_mutex);
    m_bOnUiThread = onUiThread;
}

void RecordingUi::SetGameChatOpen(bool open)
{
    std::lock_guard lock(m_mutex);
    m_bGameChatOpen = open;
}

void RecordingUi::SetNewsOpen(bool open)
{
    std::lock_guard lock(m_mutex);
    m_bNewsOpen = open;
}

void RecordingUi::SetMuted(std::set<std::string> names)
{
    std::lock_guard lock(m_mutex);
    m_muted = std::move(names);
}

void RecordingUi::SetPreferred(std::set<std::string> names)
{
    std::lock_guard lock(m_mutex);
    m_preferred = std::move(names);
}

// The entry stays the caller's and must outlive the lookups. This is the only way into the list
// that they search; AddRoom, AddGame and the AddMember calls just record a line.
void RecordingUi::AddTreeEntry(CTreeItemData* entry)
{
    std::lock_guard lock(m_mutex);
    m_treeEntries.push_back(entry);
}

void RecordingUi::SetRoomName(int roomId, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_roomNames[roomId] = name;
}

bool RecordingUi::WaitCursorShown() const
{
    std::lock_guard lock(m_mutex);
    return m_bWaitCursor;
}

// --- message boxes ---

int RecordingUi::ShowMessageBoxEx(HWND, const std::string& text, const char* caption, unsigned flags)
{
    // A null caption is written as an empty part, so the flags stay in the same place of the line.
    Record(Join({"BoxEx", text, caption ? caption : "", Str(static_cast<int>(flags))}));
    std::lock_guard lock(m_mutex);
    // With nothing scripted the box is answered with OK, so a test has to script only the boxes
    // where the choice matters.
    if (m_boxAnswers.empty())
        return IDOK;
    int answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
}

int RecordingUi::ShowMessageBox(const std::string& text, unsigned flags)
{
    Record(Join({"Box", text, Str(static_cast<int>(flags))}));
    // Takes from the queue that ShowMessageBoxEx uses, so answers must be scripted in the order of
    // the boxes, whichever kind they are.
    std::lock_guard lock(m_mutex);
    if (m_boxAnswers.empty())
        return IDOK;
    int answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
    return answer;
}

void RecordingUi::ShowSocketErrorBox(const char* caption, unsigned flags, int error)
{
    Record(Join({"SocketErrorBox", caption ? caption : "", Str(static_cast<int>(flags)), Str(error)}));
}

void RecordingUi::ShowSocketError(int error)
{
    Record(Join({"SocketError", Str(error)}));
}

void RecordingUi::ShowSystemError(unsigned long error, const char* caption)
{
    // Uses to_string directly because an unsigned long may not fit the int that Str takes.
    Record(Join({"SystemError", std::to_string(error), caption ? caption : ""}));
}

// --- dialogs ---

int RecordingUi::RunLogIn(LogInDialogState& state)
{
    // Recorded before the step runs, so the line holds the name that the dialog was opened with,
    // not the one the step enters.
    Record(Join({"LogIn", state.memberName}));
    std::function<int(LogInDialogState&)> step;
    {
        std::lock_guard lock(m_mutex);
        // A dialog without a step counts as cancelled, unlike a message box, which defaults to OK.
        if (m_logInSteps.empty())
            return IDCANCEL;
        // The step is moved out of the queue while locked and called after the lock is released,
        // so it can record calls or script further steps.
        step = std::move(m_logInSteps.front());
        m_logInSteps.pop_front();
    }
    return step(state);
}

int RecordingUi::RunMembershipProfile(HWND, bool newMember, CMemberProfile& profile)
{
    // As in RunLogIn, the line shows the profile before the step has changed it.
    Record(Join({"ProfileSheet", newMember ? "new" : "change", profile.m_strMemberName}));
    std::function<int(CMemberProfile&)> step;
    {
        std::lock_guard lock(m_mutex);
        if (m_sheetSteps.empty())
            return IDCANCEL;
        step = std::move(m_sheetSteps.front());
        m_sheetSteps.pop_front();
    }
    return step(profile);
}

// --- the lobby tree ---

CTreeItemData* RecordingUi::FindEntry(const std::string& name)
{
    Record(Join({"FindEntry", name}));
    // The tree's lock is taken before m_mutex here, in GetGameServer and in GetGameSettings. Keep
    // that order: two threads taking the pair in opposite orders could wait for each other for
    // ever.
    CDeferringLockGuard model(TreeModelLock());
    std::lock_guard lock(m_mutex);
    for (CTreeItemData* entry : m_treeEntries) {
        // The first entry with the name wins, whatever its kind.
        if (name == entry->GetName())
            return entry;
    }
    return nullptr;
}

std::string RecordingUi::GetRoomName(int roomId)
{
    Record(Join({"GetRoomName", Str(roomId)}));
    std::lock_guard lock(m_mutex);
    // Uses find because operator[] would add an empty name for each unknown id that is asked
    // about. An unknown id gives an empty string.
    auto it = m_roomNames.find(roomId);
    return it == m_roomNames.end() ? std::string() : it->second;
}

bool RecordingUi::GetGameServer(const std::string& game, std::string& serverAddress, int& serverPort)
{
    Record(Join({"GetGameServer", game}));
    CDeferringLockGuard model(TreeModelLock());
    std::lock_guard lock(m_mutex);
    for (CTreeItemData* entry : m_treeEntries) {
        // The kind must be checked before the cast below, as entries of other kinds may carry the
        // same name and are no CGameItemData.
        if (entry->m_nKind == ITEMKIND_GAME && game == entry->GetName()) {
            auto* found = static_cast<CGameItemData*>(entry);
            serverAddress = found->m_strServer;
            serverPort = found->m_nServerPort;
            return true;
        }
    }
    // With no match the caller's address and port are left as they were, whereas GetGameSettings
    // writes zeros.
    return false;
}

bool RecordingUi::GetGameSettings(
    const std::string& game, int* maxPlayers, int* playerLimit, int* thirdNumber, int* playerNumberFactor)
{
    Record(Join({"GetGameSettings", game}));
    // Stays all zero when the game isn't found, so the caller's numbers become 0 along with the
    // false result.
    int values[4] = {0, 0, 0, 0};
    bool found = false;
    {
        CDeferringLockGuard model(TreeModelLock());
        std::lock_guard lock(m_mutex);
        for (CTreeItemData* entry : m_treeEntries) {
            if (entry->m_nKind == ITEMKIND_GAME && game == entry->GetName()) {
                auto* entryOfGame = static_cast<CGameItemData*>(entry);
                values[0] = entryOfGame->GetMaxPlayers();
                values[1] = entryOfGame->GetPlayerLimit();
                values[2] = entryOfGame->GetThirdNumber();
                values[3] = entryOfGame->GetPlayerNumberFactor();
                found = true;
                break;
            }
        }
    }
    // Filled in after both locks are released. A null pointer means the caller doesn't want that
    // number, and it is skipped.
    int* outs[4] = {maxPlayers, playerLimit, thirdNumber, playerNumberFactor};
    for (int n = 0; n < 4; ++n) {
        if (outs[n])
            *outs[n] = values[n];
    }
    return found;
}

// Gives a fixed 0 and leaves no line, so the call can't be seen in Calls().
int RecordingUi::GetTotalMembers()
{
    return 0;
}

void RecordingUi::SetRoomServer(int roomId)
{
    Record(Join({"SetRoomServer", Str(roomId)}));
}

void RecordingUi::ExpandRoom(const std::string& roomName)
{
    Record(Join({"ExpandRoom", roomName}));
}

void RecordingUi::SortGameMembers(const std::string& game)
{
    Record(Join({"SortGameMembers", game}));
}

// The unnamed fourth argument is left out of the line, so a test can't check it there. Nothing is
// added to the searchable entries either.
void RecordingUi::AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
    const std::string&, const std::string& description, const std::string& serverAddress, int third,
    int memberCount, char flag, int serverPort)
{
    Record(Join({"AddRoom", name, Str(roomId), gameTitle, description, serverAddress, Str(third),
        Str(memberCount), Str(flag), Str(serverPort)}));
}

void RecordingUi::AddGame(const std::string& name, const std::string& serverAddress, int maxPlayers,
    int playerLimit, int thirdNumber, int playerNumberFactor, int serverPort)
{
    Record(Join({"AddGame", name, serverAddress, Str(maxPlayers), Str(playerLimit), Str(thirdNumber),
        Str(playerNumberFactor), Str(serverPort)}));
}

void RecordingUi::AddMemberToRoom(int roomId, const std::string& member)
{
    Record(Join({"AddMemberToRoom", Str(roomId), member}));
}

void RecordingUi::AddMemberToGame(
    int roomId, const std::string& game, int a, int b, const std::string& member)
{
    Record(Join({"AddMemberToGame", Str(roomId), game, Str(a), Str(b), member}));
}

// Records only: an entry given through AddTreeEntry is still found afterwards.
void RecordingUi::RemoveEntry(const std::string& name)
{
    Record(Join({"RemoveEntry", name}));
}

void RecordingUi::SetRoomMemberCount(int roomId, int count)
{
    Record(Join({"SetRoomMemberCount", Str(roomId), Str(count)}));
}

// Built in a loop because Join takes a fixed list. The line has 15 parts: the call's name, the
// room id and the 13 settings in order.
void RecordingUi::SetRoomSettings(int roomId, const std::array<int, 13>& settings)
{
    std::string line = "SetRoomSettings|" + Str(roomId);
    for (int value : settings)
        line += "|" + Str(value);
    Record(line);
}

void RecordingUi::MarkGameStarted(const std::string& game)
{
    Record(Join({"MarkGameStarted", game}));
}

void RecordingUi::UpdateGameIcon(const std::string& game)
{
    Record(Join({"UpdateGameIcon", game}));
}

void RecordingUi::UpdateGameState(const std::string& game, int kind, int value)
{
    Record(Join({"UpdateGameState", game, Str(kind), Str(value)}));
}

void RecordingUi::UpdateMember(const std::string& member, int status, const std::string& location,
    const std::string& description, uint32_t address, int udpPort)
{
    // The address goes through to_string as unsigned, since Str could turn a large one negative:
    // 0x0100007F is written as 16777343.
    Record(Join(
        {"UpdateMember", member, Str(status), location, description, std::to_string(address), Str(udpPort)}));
}

void RecordingUi::JoinRoom(int roomId)
{
    Record(Join({"JoinRoom", Str(roomId)}));
}

void RecordingUi::LeaveGame()
{
    Record("LeaveGame");
}

void RecordingUi::FindMember(const std::string& member)
{
    Record(Join({"FindMember", member}));
}

void RecordingUi::RequestRoomView(int roomId)
{
    Record(Join({"RequestRoomView", Str(roomId)}));
}

void RecordingUi::ResetSession()
{
    Record("ResetSession");
}

void RecordingUi::OnRoomCreateFailed(int error)
{
    Record(Join({"OnRoomCreateFailed", Str(error)}));
}

void RecordingUi::OnRoomJoinFailed(int error)
{
    Record(Join({"OnRoomJoinFailed", Str(error)}));
}

void RecordingUi::OnGameCreateFailed(int error)
{
    Record(Join({"OnGameCreateFailed", Str(error)}));
}

void RecordingUi::OnGameJoinFailed(int error)
{
    Record(Join({"OnGameJoinFailed", Str(error)}));
}

void RecordingUi::OnGameStartResult(int error)
{
    Record(Join({"OnGameStartResult", Str(error)}));
}

void RecordingUi::OnMemberLeftGame(const std::string& game, int a, int b, const std::string& member)
{
    Record(Join({"OnMemberLeftGame", game, Str(a), Str(b), member}));
}

void RecordingUi::EndInvitationWait()
{
    Record("EndInvitationWait");
}

void RecordingUi::OnFindMemberResult(int roomId)
{
    Record(Join({"OnFindMemberResult", Str(roomId)}));
}

void RecordingUi::OnRoomViewFailed(int error)
{
    Record(Join({"OnRoomViewFailed", Str(error)}));
}

void RecordingUi::OnRoomViewResult()
{
    Record("OnRoomViewResult");
}

// --- the lobby chat and frame ---

void RecordingUi::AddChatLine(
    const std::string& text, LookColour textColour, const std::string& label, LookColour labelColour)
{
    // Marked "LobbyChat", while the game chat's method of the same name writes "GameChat|Line", so
    // tests can tell the two windows apart.
    Record(Join({"LobbyChat", text, Str(textColour), label, Str(labelColour)}));
}

void RecordingUi::ClearChatDisplay()
{
    Record("ClearChatDisplay");
}

void RecordingUi::SetChatCaption(const std::string& caption)
{
    Record(Join({"SetChatCaption", caption}));
}

void RecordingUi::AddChatListPlayer(const std::string& name)
{
    Record(Join({"AddChatListPlayer", name}));
}

void RecordingUi::RemoveChatListPlayer(const std::string& name)
{
    Record(Join({"RemoveChatListPlayer", name}));
}

void RecordingUi::ClearChatList()
{
    Record("ClearChatList");
}

// A query that leaves no line, like IsPreferred, so lists of expected calls don't depend on how
// often it is asked. The name must match exactly, case included.
bool RecordingUi::IsMuted(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return m_muted.count(name) != 0;
}

bool RecordingUi::IsPreferred(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return m_preferred.count(name) != 0;
}

void RecordingUi::UpdateButtons(bool connected)
{
    Record(Join({"UpdateButtons", connected ? "1" : "0"}));
}

void RecordingUi::ShowToolTips(bool show)
{
    Record(Join({"ShowToolTips", show ? "1" : "0"}));
}

// Sends nothing and always answers -1.
int RecordingUi::PingHost(const std::string& host)
{
    Record(Join({"PingHost", host}));
    return -1;
}

void RecordingUi::BringToForeground()
{
    Record("LobbyToFront");
}

// --- status bar, cursor, beep ---

const CTreeItemData* RecordingUi::GetInfoItem()
{
    std::lock_guard lock(m_mutex);
    return m_pInfoItem;
}

// The number of parts follows the number of texts, and an empty text still leaves its bar: layout
// 2 with "a" and "" gives "StatusInfo|2|a|".
void RecordingUi::SetStatusInfo(int layout, const std::vector<std::string>& texts)
{
    std::string line = "StatusInfo|" + Str(layout);
    for (const auto& text : texts)
        line += "|" + text;
    Record(line);
}

void RecordingUi::SetSimpleText(const char* text, LookColour colour)
{
    // A null text is written as "(parts)", so that a test can tell it from an empty one.
    Record(Join({"SimpleText", text ? text : "(parts)", Str(colour)}));
}

void RecordingUi::SetWaitCursor(bool busy)
{
    {
        // The flag changes before the line is recorded, so whoever waits for the line, or hooks
        // the call, already reads the new state. The lock ends first because Record takes it
        // again.
        std::lock_guard lock(m_mutex);
        m_bWaitCursor = busy;
    }
    Record(Join({"WaitCursor", busy ? "1" : "0"}));
}

void RecordingUi::RefreshCursor()
{
    Record("RefreshCursor");
}

void RecordingUi::Beep()
{
    Record("Beep");
}

// --- game chat and news ---

bool RecordingUi::GameChat::Start()
{
    // Recorded before the flag is set, so a call hook still finds the window closed at this point.
    m_ui.Record("GameChat|Start");
    std::lock_guard lock(m_ui.m_mutex);
    m_ui.m_bGameChatOpen = true;
    return true;
}

// The open state lives in the outer object, where SetGameChatOpen can also change it without a
// recorded call.
bool RecordingUi::GameChat::IsOpen()
{
    std::lock_guard lock(m_ui.m_mutex);
    return m_ui.m_bGameChatOpen;
}

void RecordingUi::GameChat::Close()
{
    m_ui.Record("GameChat|Close");
    std::lock_guard lock(m_ui.m_mutex);
    m_ui.m_bGameChatOpen = false;
}

// Doesn't touch the open flag: a hidden window still counts as open.
void RecordingUi::GameChat::Show(bool show)
{
    m_ui.Record(Join({"GameChat", "Show", show ? "1" : "0"}));
}

void RecordingUi::GameChat::AddChatLine(
    const std::string& text, LookColour textColour, const std::string& label, LookColour labelColour)
{
    m_ui.Record(Join({"GameChat", "Line", text, Str(textColour), label, Str(labelColour)}));
}

void RecordingUi::GameChat::AddPlayer(const std::string& name)
{
    m_ui.Record(Join({"GameChat", "AddPlayer", name}));
}

void RecordingUi::GameChat::OnPlayerLeft(const std::string& name)
{
    m_ui.Record(Join({"GameChat", "PlayerLeft", name}));
}

// The flag for repeating is recorded but has no effect here; each call opens the window and gives
// true.
bool RecordingUi::News::Start(const std::string& newsText, bool dontRepeat)
{
    m_ui.Record(Join({"News", "Start", newsText, dontRepeat ? "1" : "0"}));
    std::lock_guard lock(m_ui.m_mutex);
    m_ui.m_bNewsOpen = true;
    return true;
}

bool RecordingUi::News::IsOpen()
{
    std::lock_guard lock(m_ui.m_mutex);
    return m_ui.m_bNewsOpen;
}

// Only this and SetNewsOpen(false) make IsOpen give false again after a Start.
void RecordingUi::News::CloseAll()
{
    m_ui.Record("News|CloseAll");
    std::lock_guard lock(m_ui.m_mutex);
    m_ui.m_bNewsOpen = false;
}

// --- prompt and host ---

int RecordingUi::Ask(const std::string& question)
{
    Record(Join({"Prompt", question}));
    std::function<int(const std::string&)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_promptHook;
        // A hook takes precedence and leaves the scripted answers in their queue. With neither a
        // hook nor an answer, the prompt ends as one that nobody answered in time.
        if (!hook) {
            if (m_promptAnswers.empty())
                return REQUEST_TIMEOUT;
            int answer = m_promptAnswers.front();
            m_promptAnswers.pop_front();
            return answer;
        }
    }
    // Called without the lock, so the hook may block or use this object while other threads go on
    // recording.
    return hook(question);
}

int RecordingUi::AskOnTop(const std::string& question)
{
    // Leaves two lines, "PromptOnTop" and then Ask's own. The prefix "Prompt|" finds just the
    // second, "Prompt" finds both.
    Record("PromptOnTop");
    return Ask(question);
}

// An empty function removes the hook, and Ask goes back to the scripted answers.
void RecordingUi::SetPromptHook(std::function<int(const std::string&)> hook)
{
    std::lock_guard lock(m_mutex);
    m_promptHook = std::move(hook);
}

bool RecordingUi::StartLobbyWindow()
{
    Record("StartLobbyWindow");
    std::lock_guard lock(m_mutex);
    m_bLobbyWindow = true;
    return true;
}

bool RecordingUi::HasLobbyWindow()
{
    std::lock_guard lock(m_mutex);
    return m_bLobbyWindow;
}

bool RecordingUi::IsUiThread()
{
    std::lock_guard lock(m_mutex);
    return m_bOnUiThread;
}

// The time is recorded but not waited for. Closing succeeds only if the window was set to end when
// closed and the caller doesn't count as the UI thread; otherwise the window stays and the answer
// is false.
bool RecordingUi::CloseLobbyWindow(int waitMs)
{
    Record(Join({"CloseLobbyWindow", Str(waitMs)}));
    std::lock_guard lock(m_mutex);
    if (!m_bLobbyEndsWhenClosed || m_bOnUiThread)
        return false;
    m_bLobbyWindow = false;
    return true;
}

// --- the game ---

RecordingGame::RecordingGame()
{
    SetGameNotifier(this);
}

// Clears the notifier whoever set it, so two of these objects must not overlap in time.
RecordingGame::~RecordingGame()
{
    SetGameNotifier(nullptr);
}

// Appends the line first and runs the probe after it, the reverse of RecordingUi::Record, so the
// probe already finds this call in Calls(). The probe is copied under the lock and run outside it,
// which lets it call this object.
void RecordingGame::GameConnected(int connected)
{
    std::function<void()> probe;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("GameConnected|" + std::to_string(connected));
        probe = m_probe;
    }
    if (probe)
        probe();
}

// Works as GameConnected does: line first, then the probe without the lock.
void RecordingGame::PlayerLeft(int playerNumber)
{
    std::function<void()> probe;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("PlayerLeft|" + std::to_string(playerNumber));
        probe = m_probe;
    }
    if (probe)
        probe();
}

void RecordingGame::PlayerJoined()
{
    std::function<void()> probe;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("PlayerJoined");
        probe = m_probe;
    }
    if (probe)
        probe();
}

void RecordingGame::UserDisconnected(int ownPlayerNumber)
{
    std::function<void()> probe;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("UserDisconnected|" + std::to_string(ownPlayerNumber));
        probe = m_probe;
    }
    if (probe)
        probe();
}

// While special chat is off, the call is refused and leaves no line. The probe isn't run in either
// case.
bool RecordingGame::SpecialChat(const std::string& text, const std::string& sender, int kind)
{
    std::lock_guard lock(m_mutex);
    if (!m_bSpecialChat)
        return false;
    m_calls.push_back("SpecialChat|" + text + "|" + sender + "|" + std::to_string(kind));
    return true;
}

// Writes the four texts and then the eight codes, 13 parts with the call's name. It always gives
// false, and the record is left unchanged.
bool RecordingGame::PublicInfo(PublicInfoRecord* record)
{
    std::lock_guard lock(m_mutex);
    std::string line = "PublicInfo";
    for (const char* text : {record->memberName, record->city, record->state, record->country})
        line += std::string("|") + text;
    // The casts bring the codes to one type for the list and make sure they are written as
    // numbers.
    for (int code : {int(record->cdRomCode), int(record->microphoneCode), int(record->ageCode),
             int(record->sexCode), int(record->connectionSpeedCode), int(record->monitorCode),
             int(record->ramCode), int(record->cpuCode)})
        line += "|" + std::to_string(code);
    m_calls.push_back(line);
    return false;
}

void RecordingGame::SetSpecialChatEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_bSpecialChat = enabled;
}

std::vector<std::string> RecordingGame::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void RecordingGame::ClearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// The probe runs after GameConnected, PlayerLeft, PlayerJoined and UserDisconnected, on the thread
// that made the call. There is just one, so setting another replaces it, and an empty function
// turns it off.
void RecordingGame::OnDelivery(std::function<void()> probe)
{
    std::lock_guard lock(m_mutex);
    m_probe = std::move(probe);
}

} // namespace vnwtest
