/*
 * Keeps the data behind the lobby tree's entries (root, rooms, games and members) and words the
 * status text for them. One lock, TreeModelLock(), guards the setters and the text building.
 * Methods that change displayed values end in ShowInfo(), which composes the lines and passes them
 * to PostStatusInfo(). Changes to the tree, the status bar and the wait cursor go through
 * RunAfterSessionLocks() instead of being made on the spot. Since ShowInfo() takes the lock while
 * its callers hold it, the lock has to let its own thread in again.
 */
#include "session/CTreeItemData.h"

#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"

#include <algorithm>

namespace {

// "%d <singular>" for exactly 1, else "%d <plural>"; numbers only, never a format from outside.
std::string Counted(int count, const char* singular, const char* plural)
{
    // The words bring their own leading space: 1 with " Player" gives "1 Player", and 0 takes the
    // plural, "0 Players".
    return std::to_string(count) + (count == 1 ? singular : plural);
}

std::string MorePlayersCanJoin(int count)
{
    return Counted(count, " more Player can join.", " more Players can join.");
}

} // namespace

CDeferringLock& TreeModelLock()
{
    // Built on the first call, and once even if several threads arrive together, so code that runs
    // during static initialisation can take it too.
    static CDeferringLock* s_lock = new CDeferringLock; // outlives every thread that may use it
    return *s_lock;
}

// Levels other than 2, 3 and 4 read as Novice, unknown ones included. The texts are literals, so
// callers may keep the pointer.
const char* SkillLevelText(int level)
{
    switch (level) {
    case 2:
        return "Intermediate";
    case 3:
        return "Advanced";
    case 4:
        return "Guru";
    default:
        return "Novice";
    }
}

void CTreeItemData::PostStatusInfo(int layout, std::vector<std::string> texts) const
{
    auto* status = ui::Find<IStatusInfo>();
    // An entry that the status bar is not showing at the moment posts nothing, so ShowInfo() can
    // be called after a change without replacing another entry's text.
    if (!status || status->GetInfoItem() != this)
        return;
    // The texts travel with the lambda and the item's pointer does not, so the item may be gone by
    // the time it runs. The bar is looked up again for the same reason.
    RunAfterSessionLocks([layout, texts = std::move(texts)] {
        if (auto* bar = ui::Find<IStatusInfo>())
            bar->SetStatusInfo(layout, texts);
    });
}

// --- root ---

void CRootItemData::Set(int kind, const std::string& name)
{
    CDeferringLockGuard lock(TreeModelLock());
    m_nKind = kind;
    m_strName = name;
}

void CRootItemData::ShowInfo() const
{
    CDeferringLockGuard lock(TreeModelLock());
    PostStatusInfo(
        STATUS_LAYOUT_ROOT, {"Qorhaven", "Click on a tree item to display information about it here."});
}

// --- room ---

void CRoomItemData::Set(int kind, const std::string& name, int roomId, const std::string& gameTitle,
    const std::string& description, int memberCount, const std::string& password, const std::string& server,
    int serverPort)
{
    // The fields change under one hold of the lock, so a reader that also holds it sees the old
    // set or the new one, not a mixture. The status text is not refreshed here.
    CDeferringLockGuard lock(TreeModelLock());
    m_nKind = kind;
    m_strName = name;
    m_nRoomId = roomId;
    m_strGameTitle = gameTitle;
    m_strDescription = description;
    m_nMemberCount = memberCount;
    m_strPassword = password;
    m_strServer = server;
    m_nServerPort = serverPort;
}

void CRoomItemData::SetSettings(int minPlayers, int maxPlayers, int gameParamA, int gameParamB, int setting5,
    int setting6, int setting7, int setting8, int gameChat1, int gameChat2, int setting11, int joinAfterStart,
    int roomKind)
{
    // None of these values appears in the room's own text, so no ShowInfo() follows. m_nMinPlayers
    // matters to CGameItemData::ShowInfo(), which reads it when it next builds its lines.
    CDeferringLockGuard lock(TreeModelLock());
    m_nMinPlayers = minPlayers;
    m_nMaxPlayers = maxPlayers;
    m_nGameParamA = gameParamA;
    m_nGameParamB = gameParamB;
    m_nSetting5 = setting5;
    m_nSetting6 = setting6;
    m_nSetting7 = setting7;
    m_nSetting8 = setting8;
    m_bGameChat1 = gameChat1;
    m_bGameChat2 = gameChat2;
    m_nSetting11 = setting11;
    m_bJoinAfterStart = joinAfterStart;
    m_nRoomKind = roomKind;
}

void CRoomItemData::SetMemberCount(int count)
{
    CDeferringLockGuard lock(TreeModelLock());
    m_nMemberCount = count;
    ShowInfo();
}

void CRoomItemData::ShowInfo() const
{
    CDeferringLockGuard lock(TreeModelLock());
    // The layout and the number of texts belong together: three lines for a room or a member, two
    // for a game or the root.
    PostStatusInfo(STATUS_LAYOUT_ROOM,
        {"Game: " + m_strGameTitle, m_strDescription, Counted(m_nMemberCount, " Player", " Players")});
}

// --- game ---

void CGameItemData::Set(int kind, const std::string& name, int maxPlayers, int playerLimit, int thirdValue,
    int playerNumberFactor, bool joinAfterStart, const std::string& server, int serverPort)
{
    // The member list, the member count and the full and started marks are left as they are, so
    // setting a game again does not empty it.
    CDeferringLockGuard lock(TreeModelLock());
    m_nKind = kind;
    m_strName = name;
    m_nMaxPlayers = maxPlayers;
    m_nPlayerLimit = playerLimit;
    m_nThirdValue = thirdValue;
    m_nPlayerNumberFactor = playerNumberFactor;
    m_bJoinAfterStart = joinAfterStart;
    m_strServer = server;
    m_nServerPort = serverPort;
}

// Appends at the end, and that order decides who is captain. Names are not checked for duplicates:
// adding one twice counts it twice.
void CGameItemData::AddMember(const std::string& member)
{
    CDeferringLockGuard lock(TreeModelLock());
    ++m_nMemberCount;
    m_astrMembers.push_back(member);
    // Equality makes this happen on the step that reaches the limit: with a limit of 4, on the
    // fourth member and not on a fifth.
    if (m_nMemberCount == m_nPlayerLimit && g_LocalMember.m_pCurrentGame.load() == this
        && !g_LocalMember.m_bGameStarted) {
        // The own game filled up before its start: wait for the start as if Start Game was pressed.
        RunAfterSessionLocks([] { theApp.DoWaitCursor(1); });
        // Set at once under the lock, while the wait cursor is left to the deferred call.
        g_LocalMember.m_bStartRequested = true;
    }
    if (m_nMemberCount == m_nPlayerLimit) {
        m_bFull = true;
        // The name is copied into the lambda, which therefore does not depend on this item still
        // existing.
        RunAfterSessionLocks([name = m_strName] {
            if (auto* tree = ui::Find<ILobbyTree>())
                tree->UpdateGameIcon(name);
        });
    }
    ShowInfo();
}

void CGameItemData::RemoveMember(const std::string& member)
{
    CDeferringLockGuard lock(TreeModelLock());
    // Takes out every entry of that name and tells how many there were. From A, B, B with a count
    // of 3, removing B leaves a count of 1; an absent name changes nothing. When the first member
    // goes, the next one becomes captain.
    auto removed = std::erase(m_astrMembers, member);
    // As many as were removed, and never below none.
    m_nMemberCount = std::max(0, m_nMemberCount - static_cast<int>(removed));
    if (m_bStarted || m_bInProgress) {
        m_bFull = false;
        RunAfterSessionLocks([name = m_strName] {
            if (auto* tree = ui::Find<ILobbyTree>())
                tree->UpdateGameIcon(name);
        });
    }
    ShowInfo();
}

// The captain is the member who has been in the list longest. The result is empty for a game
// without members.
std::string CGameItemData::GetCaptain() const
{
    CDeferringLockGuard lock(TreeModelLock());
    return m_astrMembers.empty() ? std::string() : m_astrMembers.front();
}

std::string CGameItemData::GetMember(int index) const
{
    CDeferringLockGuard lock(TreeModelLock());
    // Index 0 is the captain. An index outside the list gives an empty string, and a valid one
    // gives a copy that stays usable after the lock is released.
    if (index < 0 || static_cast<size_t>(index) >= m_astrMembers.size())
        return {};
    return m_astrMembers[static_cast<size_t>(index)];
}

void CGameItemData::ShowInfo() const
{
    CDeferringLockGuard lock(TreeModelLock());
    const int n = m_nMemberCount;
    const bool running = m_bStarted || m_bInProgress;
    // This line counts against m_nMaxPlayers, while the joining case below counts against
    // m_nPlayerLimit; the two can differ.
    std::string first = running ? "Game In Progress" : MorePlayersCanJoin(m_nMaxPlayers - n);

    // Loaded once, so the null check and the later reads concern the same room. Without a current
    // room the first two cases below drop out.
    const CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load();
    std::string second;
    // The first case that fits wins. In the member's own game with 2 of at most 4 players and a
    // minimum of 3, the lines are "2 more Players can join." and "1 Player needed to start game."
    // Once the minimum is reached and the game is not running, its captain is told to press Start
    // Game. Others see whether a running game still takes players.
    if (room && g_LocalMember.m_pCurrentGame.load() == this && room->m_nMinPlayers > n)
        second = Counted(
            room->m_nMinPlayers - n, " Player needed to start game.", " Players needed to start game.");
    else if (room && !running && room->m_nMinPlayers <= n && GetCaptain() == g_LocalMember.GetName())
        second = "Press \"Start Game\" to begin playing!";
    else if (running && m_bJoinAfterStart && n < m_nPlayerLimit)
        second = MorePlayersCanJoin(m_nPlayerLimit - n);
    else
        second = "No Players may join at this time.";
    PostStatusInfo(STATUS_LAYOUT_GAME, {std::move(first), std::move(second)});
}

// --- members ---

void CMemberItemData::Set(int kind, const std::string& name, const std::string& game, int a, int b)
{
    CDeferringLockGuard lock(TreeModelLock());
    m_nKind = kind;
    m_strName = name;
    m_strGame = game;
    m_nPlayerNumberA = a;
    m_nPlayerNumberB = b;
    // A newly set entry counts as not in a game, even when a game name came with it.
    m_bInGame = false;
}

void CMemberItemData::Update(int skillLevel, const std::string& location, const std::string& description,
    uint32_t address, int udpPort)
{
    CDeferringLockGuard lock(TreeModelLock());
    m_nSkillLevel = skillLevel;
    m_strLocation = location;
    m_strDescription = description;
    m_dwAddress = address;
    m_nUdpPort = udpPort;
    // The address and port are stored but not displayed; the call is for the skill level, location
    // and description.
    ShowInfo();
}

void CMemberItemData::ShowInfo() const
{
    CDeferringLockGuard lock(TreeModelLock());
    PostStatusInfo(STATUS_LAYOUT_MEMBER,
        {std::string("Skill Level: ") + SkillLevelText(m_nSkillLevel), "Location: " + m_strLocation,
            m_strDescription});
}

void COwnMemberItemData::Set(int kind, const std::string& name, const std::string& game)
{
    CDeferringLockGuard lock(TreeModelLock());
    m_nKind = kind;
    m_strName = name;
    m_strGame = game;
    // The own entry takes its profile from g_LocalMember rather than from an Update() call, and
    // LoadProfile() also refreshes the status text.
    LoadProfile();
}

void COwnMemberItemData::LoadProfile()
{
    CDeferringLockGuard lock(TreeModelLock());
    g_LocalMember.GetGamingProfile(m_nSkillLevel, m_strLocation, m_strDescription);
    ShowInfo();
}

void COwnMemberItemData::SetGamingProfile(
    int skillLevel, const std::string& location, const std::string& description)
{
    CDeferringLockGuard lock(TreeModelLock());
    // A negative level means no new profile: with -1 the location and description passed in are
    // ignored too, and the stored values are shown again.
    if (skillLevel >= 0) {
        m_nSkillLevel = skillLevel;
        m_strLocation = location;
        m_strDescription = description;
    }
    ShowInfo();
}

void COwnMemberItemData::ShowInfo() const
{
    CDeferringLockGuard lock(TreeModelLock());
    PostStatusInfo(STATUS_LAYOUT_MEMBER,
        {std::string("Skill Level: ") + SkillLevelText(m_nSkillLevel), "Location: " + m_strLocation,
            m_strDescription});
}

// Callers may pass null for numbers they do not need. Without an entry the requested numbers
// become 0 and the result is false, which tells a missing game from one whose settings really are
// 0.
bool ReadGameSettings(
    const CGameItemData* entry, int* maxPlayers, int* playerLimit, int* thirdNumber, int* playerNumberFactor)
{
    auto put = [](int* out, int value) {
        if (out)
            *out = value;
    };
    put(maxPlayers, entry ? entry->GetMaxPlayers() : 0);
    put(playerLimit, entry ? entry->GetPlayerLimit() : 0);
    put(thirdNumber, entry ? entry->GetThirdNumber() : 0);
    put(playerNumberFactor, entry ? entry->GetPlayerNumberFactor() : 0);
    return entry != nullptr;
}
