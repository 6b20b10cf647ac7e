/*
 * Keeps the state of lobby players and of the local member: numbers and flags as plain members,
 * the texts and the profile behind m_mxText. Text getters hand out copies made under that lock, so
 * callers never hold a reference into guarded state. A destroyed record reports its number to the
 * game, unless it is the local member's. A profile edit runs on a copy, goes out through the lobby
 * connection, and leaves its email and password as pending texts once the request is accepted.
 * EndSession returns most of this state to its start values.
 */
#include "session/CPlayerRecord.h"

#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CTreeItemData.h"
#include "session/DeferringLock.h"
#include "session/GameNotify.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/ProfileSheet.h"
#include "session/ui/UiSeam.h"

CPlayerRecord::CPlayerRecord() = default;

CPlayerRecord::~CPlayerRecord()
{
    // Read into a local and captured by value below, since the notice may run once this record is
    // gone.
    int32_t number = m_nPlayerNumber.load();
    // No notice goes out while the connect status is below 1, nor for the member's own number.
    if (g_GameConnectStatus.Get() < 1 || number == g_LocalMember.m_nPlayerNumber.load())
        return;
    // Records are destroyed while the player list is locked; the game hears of it afterwards.
    RunAfterSessionLocks([number] {
        // Looked up when the notice runs, not when the record dies; with no notifier by then,
        // nothing is sent.
        if (auto* game = GetGameNotifier())
            game->PlayerLeft(number);
    });
}

int32_t CPlayerRecord::Deactivate()
{
    m_bActive = false;
    return 0;
}

std::string CPlayerRecord::GetName() const
{
    std::lock_guard lock(m_mxText);
    return m_strName;
}

void CPlayerRecord::SetName(const std::string& name)
{
    std::lock_guard lock(m_mxText);
    m_strName = name;
}

CLocalMember::CLocalMember() = default;

int32_t CLocalMember::Deactivate()
{
    m_bActive = false;
    return 1;
}

// The destructor above compares against m_nPlayerNumber, so once this has set it to -1, a record
// is exempt from the PlayerLeft notice only if its own number is -1.
void CLocalMember::EndSession()
{
    m_dwAddress = 0;
    m_nUdpPort = 0;
    m_nPlayerNumber = -1;
    m_nPlayerNumberA = -1;
    m_nPlayerNumberB = -1;
    m_bActive = false;
    m_bOperationPending = false;
    m_bGameHasUdpPort = false;
    m_nViewKind = 0;
    m_bStartRequested = false;
    m_nRoomId = 0;
    m_bAdministrator = false;
    m_bInGame = false;
    m_bGameStarted = false;
    m_bGameRunning = false;
    // m_bUdpWorks stays: what the connection proved holds for the life of the library.
    {
        // The inner block releases the tree lock before m_mxText is taken, so this method never
        // holds both and imposes no order between them.
        CDeferringLockGuard lock(TreeModelLock());
        m_pCurrentRoom = nullptr;
        m_pCurrentGame = nullptr;
        m_pOwnEntry = nullptr;
    }
    std::lock_guard lock(m_mxText);
    // m_strPassword is not in this list, so it outlives the session.
    for (std::string* text : {&m_strTargetRoom, &m_strTargetGame, &m_strInvitee, &m_strPendingEmail,
             &m_strPendingPassword, &m_strFoundMember, &m_strViewRoom, &m_strLobbyTag, &m_strCurrentRoom,
             &m_strGameName, &m_strLocation, &m_strDescription})
        text->clear();
    m_Profile = CMemberProfile {};
    m_nSkillLevel = 0;
}

void CLocalMember::SetProfile(const CMemberProfile& profile)
{
    std::lock_guard lock(m_mxText);
    m_Profile = profile;
}

CMemberProfile CLocalMember::GetProfile() const
{
    std::lock_guard lock(m_mxText);
    return m_Profile;
}

void CLocalMember::ChangeMembershipProfile(HWND parent)
{
    auto* sheet = ui::Find<IMembershipProfileSheet>();
    if (!sheet)
        return;
    // The sheet edits a copy, and m_Profile is not written here even on success: GetProfile keeps
    // returning the old values until SetProfile is called.
    CMemberProfile profile = GetProfile();
    if (sheet->RunMembershipProfile(parent, false, profile) != IDOK)
        return;
    // Trims trailing white space only; leading blanks stay. For "ab \t" the last other character
    // is at 1, so erasing starts at 2 and leaves "ab"; an all-blank password gives npos and
    // becomes empty.
    auto end = profile.m_strPassword.find_last_not_of(" \t\r\n\v\f");
    profile.m_strPassword.erase(end == std::string::npos ? 0 : end + 1);
    auto connection = theApp.m_pLobbyConnection.Get();
    // A missing connection and a refused request end alike: the message is shown and the pending
    // texts keep their earlier values.
    if (!connection || !connection->ChangeMembershipProfile(profile)) {
        ShowMessageBox(
            "Unable to change your Membership Profile -- an error has occured.\nPlease try again.", MB_OK);
        return;
    }
    SetPendingEmail(profile.m_strEmail);
    SetPendingPassword(profile.m_strPassword);
}

// Each use defines a setter and getter pair that locks for one field only; two calls in a row are
// two separate lock holds.
#define VNW_TEXT_ACCESSORS(Setter, Getter, field)                                                            \
    void CLocalMember::Setter(const std::string& value)                                                      \
    {                                                                                                        \
        std::lock_guard lock(m_mxText);                                                                      \
        field = value;                                                                                       \
    }                                                                                                        \
    std::string CLocalMember::Getter() const                                                                 \
    {                                                                                                        \
        std::lock_guard lock(m_mxText);                                                                      \
        return field;                                                                                        \
    }

VNW_TEXT_ACCESSORS(SetPendingEmail, GetPendingEmail, m_strPendingEmail)
VNW_TEXT_ACCESSORS(SetPendingPassword, GetPendingPassword, m_strPendingPassword)
VNW_TEXT_ACCESSORS(SetTargetRoom, GetTargetRoom, m_strTargetRoom)
VNW_TEXT_ACCESSORS(SetTargetGame, GetTargetGame, m_strTargetGame)
VNW_TEXT_ACCESSORS(SetInvitee, GetInvitee, m_strInvitee)
VNW_TEXT_ACCESSORS(SetFoundMember, GetFoundMember, m_strFoundMember)
VNW_TEXT_ACCESSORS(SetPassword, GetPassword, m_strPassword)
VNW_TEXT_ACCESSORS(SetLobbyTag, GetLobbyTag, m_strLobbyTag)
VNW_TEXT_ACCESSORS(SetCurrentRoomName, GetCurrentRoomName, m_strCurrentRoom)
VNW_TEXT_ACCESSORS(SetGameName, GetGameName, m_strGameName)

#undef VNW_TEXT_ACCESSORS

void CLocalMember::SetViewRequest(const std::string& room, int32_t kind)
{
    // Room and kind change under one hold, so a reader holding m_mxText sees them as a pair.
    std::lock_guard lock(m_mxText);
    m_strViewRoom = room;
    m_nViewKind = kind;
}

std::string CLocalMember::GetViewRoom() const
{
    std::lock_guard lock(m_mxText);
    return m_strViewRoom;
}

void CLocalMember::SetGamingProfile(
    int32_t skillLevel, const std::string& location, const std::string& description)
{
    std::lock_guard lock(m_mxText);
    m_nSkillLevel = skillLevel;
    m_strLocation = location;
    m_strDescription = description;
}

void CLocalMember::GetGamingProfile(
    int32_t& skillLevel, std::string& location, std::string& description) const
{
    // One hold covers all three values, so they come from the same SetGamingProfile call, or are
    // zero and empty after EndSession.
    std::lock_guard lock(m_mxText);
    skillLevel = m_nSkillLevel;
    location = m_strLocation;
    description = m_strDescription;
}
