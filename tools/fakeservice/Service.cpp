// The service's life cycle and its lobby server.
#include "tools/fakeservice/ServiceImpl.h"

#include "protocol/MsgDef.h"
#include "tools/fakeservice/PasswordHash.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fakeservice {

namespace {

std::string Lower(std::string text)
{
    // Only the ASCII letters A to Z change, whatever the locale: "Main Hall" becomes "main hall",
    // and bytes from 0x80 up pass through as they are. Taking each byte as unsigned keeps such
    // bytes from comparing as negative numbers.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
    return text;
}

// Statuses of MSG_STATUS_REPLY, the reply to the log-on and to the registration.
constexpr int32_t kAccepted = 0;
// Two cases share this status: a log-on for a member who already has a session, and a registration
// under a taken name.
constexpr int32_t kNameInUse = -3;
constexpr int32_t kRefused = -4;
// The replies to room creation and to both kinds of profile change use this value too, not just
// MSG_STATUS_REPLY.
constexpr int32_t kObscene = 120;
// The reply's second text then names the closed member that holds the e-mail address.
constexpr int32_t kBannedEmail = 122;

// A user's stored game data: per member, at most this many records.
constexpr std::size_t kMaxGameDataRecords = 256;

} // namespace

std::vector<RoomConfig> ServiceOptions::DefaultRooms()
{
    RoomConfig hall;
    hall.name = "Main Hall";
    hall.description = "Games over TCP";
    RoomConfig arena;
    arena.name = "UDP Arena";
    arena.kind = 3;
    arena.description = "Games over TCP and UDP";
    return {hall, arena};
}

std::vector<RoomConfig> ServiceOptions::DemoRooms()
{
    std::vector<RoomConfig> rooms = DefaultRooms();
    // The defaults in RoomConfig already have settings[9] at 1 and settings[8] at 0, so setting
    // this one value completes the pair. Rooms of another kind keep their defaults.
    for (RoomConfig& room : rooms)
        if (room.kind == 3)
            room.settings[8] = 1; // with settings[9], the game chat of the room's games
    return rooms;
}

Service::Service(ServiceOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
}

Service::~Service()
{
    // Impl's own destructor stops as well. The second call finds no thread to join and no
    // descriptor left to close.
    Stop();
}

bool Service::Start(std::string* error)
{
    return m_impl->Start(error);
}
void Service::Stop()
{
    m_impl->Stop();
}
uint16_t Service::LobbyPort() const
{
    return m_impl->m_lobbyPort;
}
int Service::LateStartRequests() const
{
    // Atomic, because the count may be read from any thread while the loop is running.
    return m_impl->m_lateStartRequests.load();
}
uint16_t Service::EchoPort() const
{
    return m_impl->m_echoPort;
}
std::vector<std::pair<int, uint16_t>> Service::RoomPorts() const
{
    // A copy of the list that Start filled, in the order of the options. Rooms that members create
    // later through CreateRoom are not added to it.
    return m_impl->m_initialRooms;
}

std::string Service::PortsLine() const
{
    std::string line = "fakeservice lobby=" + std::to_string(LobbyPort())
        + " echo=" + std::to_string(EchoPort()) + " rooms=";
    // Puts the comma before each entry but the first, so no comma trails: rooms 1 and 2 on ports
    // 4002 and 4003 give "1:4002,2:4003", and no rooms at all leave "rooms=" with nothing after
    // it.
    bool first = true;
    for (const auto& [id, port] : RoomPorts()) {
        line += (first ? "" : ",") + std::to_string(id) + ":" + std::to_string(port);
        first = false;
    }
    return line;
}

std::optional<std::string> Service::TakeMail(const std::string& member)
{
    // The caller's thread and the loop thread, which fills the mailbox through Mail, meet here.
    std::lock_guard lock(m_impl->m_mailMutex);
    auto it = m_impl->m_mail.find(member);
    if (it == m_impl->m_mail.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the stored string.
    std::string password = std::move(it->second);
    m_impl->m_mail.erase(it);
    return password;
}

// The members file name is read from m_options, not from the parameter, which has been moved from
// by then. This relies on m_options being declared before m_members in Impl, since members are
// initialized in the order of their declaration.
Service::Impl::Impl(ServiceOptions options)
    : m_options(std::move(options))
    , m_members(m_options.membersFile)
{
}

Service::Impl::~Impl()
{
    // A std::thread that is destroyed while still joinable ends the process, so the loop must be
    // stopped and joined before the members go.
    Stop();
}

bool Service::Impl::Start(std::string* error)
{
    // Stop does not clear m_started, so an Impl that has run once refuses a second Start, even
    // after it was stopped.
    if (m_started) {
        if (error)
            *error = "already started";
        return false;
    }
    MessageTable(); // made once, before any thread needs it
    if (!m_members.Load(error))
        return false;
    // The file is loaded first and a name it already holds is skipped, so a stored member wins
    // over the one in the options: a password or profile changed in an earlier run is not reset at
    // the next start.
    for (const InitialMember& initial : m_options.members) {
        if (m_members.Find(initial.name))
            continue;
        Member member;
        member.name = initial.name;
        member.admin = initial.admin;
        member.profile = initial.profile;
        if (!m_members.Add(member, initial.password, error))
            return false;
    }
    // A failure up to this point can simply return, since no socket is open yet. Port 0 in the
    // options lets the system choose, and the port really taken comes back in m_lobbyPort.
    m_lobbyFd = OpenListener(SOCK_STREAM, m_options.host, m_options.lobbyPort, &m_lobbyPort, error);
    if (m_lobbyFd < 0)
        return false;
    m_echoFd = OpenListener(SOCK_DGRAM, m_options.host, m_options.echoPort, &m_echoPort, error);
    if (m_echoFd < 0) {
        // From here on at least one listener is open, so each failure goes through Stop, which
        // closes whatever was opened and skips descriptors still at -1.
        Stop();
        return false;
    }
    for (const RoomConfig& config : m_options.rooms) {
        // The second argument marks the room as persistent, so it stays when its last member
        // leaves. CreateRoom passes false.
        Room* room = OpenRoom(config, true, error);
        if (!room) {
            Stop();
            return false;
        }
        m_initialRooms.emplace_back(room->id, room->port);
    }
    // The watches and the first timer are set up before the thread exists. Loop state has no lock
    // of its own here, so this order keeps two threads from touching it at once.
    m_loop.Watch(
        m_lobbyFd, POLLIN, [this](short) { AcceptAll(m_lobbyFd, [this](int fd) { OnLobbyClient(fd); }); });
    m_loop.Watch(m_echoFd, POLLIN, [this](short) { OnEchoDatagram(); });
    // An interval of zero or less turns the keep-alives off: the first timer is not set, and
    // KeepAlive is what sets the following ones.
    if (m_options.keepAliveInterval.count() > 0)
        m_loop.After(m_options.keepAliveInterval, [this] { KeepAlive(); });
    m_started = true;
    // Comes last, because from this line on the rooms, sessions and members belong to the loop
    // thread.
    m_thread = std::thread([this] { m_loop.Run(); });
    return true;
}

void Service::Impl::Stop()
{
    // Order matters: the loop is told to end, then the join waits for a handler that may still be
    // running, and only then is shared state torn down. This must not be called from a handler on
    // the loop thread, as a thread cannot join itself. After a Start that failed early there is no
    // thread, and the join is skipped.
    m_loop.Stop();
    if (m_thread.joinable())
        m_thread.join();
    // The loop has ended: what is left is closed here, on the caller's thread. Destroying a
    // connection closes its socket without running any handler.
    m_connections.clear();
    m_lobby.clear();
    for (auto& [id, room] : m_rooms) {
        for (auto& game : room->games) {
            // A descriptor of -1 means not open, so a game that has only some of its three sockets
            // is handled too.
            for (int fd : {game->gameFd, game->relayFd, game->udpFd}) {
                if (fd >= 0)
                    close(fd);
            }
            game->gameFd = game->relayFd = game->udpFd = -1;
        }
        if (room->listenFd >= 0)
            close(room->listenFd);
        room->listenFd = -1;
    }
    m_rooms.clear();
    // Goes through pointers so that the members themselves are set back to -1. Without that, a
    // second Stop would close the same numbers again, which the process may have given to other
    // files by then.
    for (int* fd : {&m_lobbyFd, &m_echoFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::shared_ptr<Connection> Service::Impl::Track(int fd)
{
    // The map holds a weak pointer, so tracking does not keep a connection alive; its owner, such
    // as the LobbySession, does that. An entry whose connection is gone stays until a KeepAlive
    // sweep drops it.
    auto conn = Connection::Adopt(m_loop, fd);
    m_connections[conn->Id()] = conn;
    return conn;
}

void Service::Impl::KeepAlive()
{
    // The loop has no step of its own: an erase yields the next iterator, and the other paths
    // advance by hand. Advancing an erased iterator would be undefined.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        auto conn = it->second.lock();
        if (!conn || !conn->IsOpen()) {
            it = m_connections.erase(it);
            continue;
        }
        // A client takes the first message after its log-on or registration for the answer:
        // nothing goes to it before that answer.
        auto session = m_lobby.find(conn->Id());
        // Connections that are not lobby sessions are not found in m_lobby and so get the probe.
        // Of the lobby's own, the ones still Fresh are passed over until a later sweep.
        if (session != m_lobby.end() && session->second.state == LobbySession::Fresh) {
            ++it;
            continue;
        }
        conn->Send(MSG_KEEP_ALIVE);
        ++it;
    }
    // The next sweep is requested once this one is done, so two sweeps cannot overlap.
    m_loop.After(m_options.keepAliveInterval, [this] { KeepAlive(); });
}

bool Service::Impl::Obscene(const std::vector<std::string>& texts) const
{
    // A banned word counts anywhere inside a text and in any case: "spam" is found in "No
    // SPAMMERS". Empty words are skipped, because an empty string is found in every text and would
    // have all of them refused.
    for (const std::string& text : texts) {
        std::string lower = Lower(text);
        for (const std::string& word : m_options.bannedWords) {
            if (!word.empty() && lower.find(Lower(word)) != std::string::npos)
                return true;
        }
    }
    return false;
}

std::string Service::Impl::AssignPassword(const std::string& member)
{
    // Eight capital letters, as the service's own passwords look.
    std::string random = RandomBytes(8);
    std::string password;
    // Each byte is reduced to one of 26 letters: 0 gives A, 27 gives B and 255 gives V. The
    // unsigned type matters, as a negative remainder would land below A.
    for (unsigned char ch : random)
        password += static_cast<char>('A' + ch % 26);
    m_members.SetPassword(member, password);
    Mail(member, password);
    return password;
}

// Stands in for the e-mail that carries a new password: a file of its own per member in the mail
// folder, readable by its owner only, and the mailbox that in-process tests read.
void Service::Impl::Mail(const std::string& member, const std::string& password)
{
    {
        // The lock covers the map alone and is released before the file is written, so TakeMail
        // does not wait for the disk. A newer password replaces one that was not taken yet.
        std::lock_guard lock(m_mailMutex);
        m_mail[member] = password;
    }
    if (m_options.mailDir.empty())
        return;
    // The member name becomes one file name: only letters and digits kept, the rest as hex.
    std::string file;
    // A dot, byte 2E, becomes an underscore and its hex digits. The underscore is encoded as well,
    // so one in the result always begins an encoded byte. A slash in a name cannot turn into a
    // path separator.
    for (unsigned char ch : member) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
            file += static_cast<char>(ch);
        else
            file += "_" + ToHex(std::string(1, static_cast<char>(ch)));
    }
    std::string path = m_options.mailDir + "/" + file + ".mail";
    // O_TRUNC makes a new password replace the text of the last mail. O_NOFOLLOW makes the open
    // fail when the file's name is a symbolic link. A failed open is not reported; the in-process
    // mailbox has the password regardless.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    std::string text = "To: " + member + "\nSubject: Your password\n\nYour password is " + password + "\n";
    [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
    close(fd);
}

LobbySession* Service::Impl::SessionOf(const std::string& member)
{
    // Sessions are keyed by connection, so a member is found by a scan. A Registered session also
    // holds a name but is not logged on, and does not match. The pointer returned stays valid
    // until that session is erased from the map.
    for (auto& [id, session] : m_lobby) {
        if (session.state == LobbySession::LoggedOn && session.member == member)
            return &session;
    }
    return nullptr;
}

void Service::Impl::LobbyBroadcast(int32_t type, const std::vector<Field>& fields)
{
    // Sessions that are not logged on are left out; a Fresh one would take the broadcast for the
    // answer to its log-on. The member whose request caused the broadcast receives it too.
    for (auto& [id, session] : m_lobby) {
        if (session.state == LobbySession::LoggedOn)
            session.conn->Send(type, fields);
    }
}

void Service::Impl::OnLobbyClient(int fd)
{
    auto conn = Track(fd);
    int id = conn->Id();
    // The session is entered before the connection starts, so the first message already finds it.
    // The handlers capture the id and look the session up each time; a late call for an erased
    // session then finds nothing and returns.
    m_lobby[id].conn = conn;
    conn->Start([this, id](Connection&, const Message& m) { OnLobbyMessage(id, m); },
        [this, id](Connection&) { OnLobbyClosed(id); });
}

void Service::Impl::OnLobbyClosed(int id)
{
    auto it = m_lobby.find(id);
    if (it == m_lobby.end())
        return;
    // After a log-off the session has Ended already, and this second call finds no member name and
    // does nothing more. It has work to do when the connection drops without a log-off.
    EndSession(it->second);
    m_lobby.erase(id);
}

// The member is logged off from here on, whether its connection is closed yet or not.
void Service::Impl::EndSession(LobbySession& s)
{
    // The name is copied because it is cleared just below and still needed to find the room. It
    // stays empty unless the session was logged on, which makes repeated calls harmless.
    std::string member = s.state == LobbySession::LoggedOn ? s.member : std::string();
    // Set before the room connection is closed, so whatever that close triggers already sees the
    // member as logged off.
    s.state = LobbySession::Ended;
    s.member.clear();
    // A member who is no longer logged on leaves its room too.
    RoomMember* inRoom = nullptr;
    if (!member.empty() && RoomOf(member, &inRoom) && inRoom->conn)
        inRoom->conn->Close();
}

void Service::Impl::OnLobbyMessage(int id, const Message& m)
{
    auto it = m_lobby.find(id);
    if (it == m_lobby.end())
        return;
    LobbySession& s = it->second;
    // A session starts Fresh and moves to LoggedOn or Registered by its first accepted request,
    // then to Ended. Registered does not lead to LoggedOn: a new member has to connect again and
    // log on with the assigned password.
    switch (s.state) {
    case LobbySession::Fresh:
        if (m.type == MSG_LOG_ON)
            LogOn(s, m);
        else if (m.type == MSG_CREATE_MEMBER)
            CreateMember(s, m);
        // Nothing else is answered before a log-on.
        break;
    case LobbySession::Registered:
        // A new member knows no password yet: only the log-off that follows is taken.
        if (m.type == MSG_LOG_OFF) {
            EndSession(s);
            s.conn->CloseAfterSend();
        }
        break;
    case LobbySession::Ended:
        break;
    case LobbySession::LoggedOn:
        LobbyRequest(s, m);
        break;
    }
}

void Service::Impl::LogOn(LobbySession& s, const Message& m)
{
    const std::string& name = m.s[0];
    const Member* member = m_members.Find(name);
    // One answer for an unknown name and a wrong password, so names cannot be probed.
    if (!member || member->closed || !m_members.CheckPassword(name, m.s[1])) {
        s.conn->Send(MSG_STATUS_REPLY, {Field::I(0, kRefused)});
        s.conn->CloseAfterSend();
        return;
    }
    // Checked after the password, so a wrong password gets kRefused even while the member is
    // logged on. The session that exists is left alone; the newcomer is the one turned away.
    if (SessionOf(name)) {
        s.conn->Send(MSG_STATUS_REPLY, {Field::I(0, kNameInUse)});
        s.conn->CloseAfterSend();
        return;
    }
    s.state = LobbySession::LoggedOn;
    s.member = name;
    Connection& c = *s.conn;
    // Must be the first message sent, since the client takes the first one as the answer. Profile,
    // news and rooms follow it.
    c.Send(MSG_STATUS_REPLY, {Field::I(0, kAccepted), Field::S(0, name)});
    SendProfile(c, *member);
    // The C field packs two values: the skill level in the low six bits and 0x40 for an operator.
    // An operator of skill 3 is sent as 0x43.
    c.Send(MSG_GAMING_PROFILE,
        {Field::S(0, name), Field::S(1, name),
            Field::C(0, static_cast<uint8_t>(member->skill | (member->admin ? 0x40 : 0))),
            Field::S(2, member->description), Field::S(3, member->location)});
    if (!m_options.news.empty()) {
        c.Send(MSG_NEWS,
            {Field::I(0, m_options.newsTimeStamp), Field::S(0, m_options.lobbyTag),
                Field::S(1, m_options.news)});
    }
    // One message per room, in the order of their ids, as the map is sorted. Rooms created later
    // reach the session through CreateRoom's broadcast.
    for (const auto& [id, room] : m_rooms)
        c.Send(MSG_ROOM_INFO, RoomInfoFields(*room));
}

void Service::Impl::SendProfile(Connection& conn, const Member& member)
{
    // The field numbers match the ones ProfileFrom reads, with the name at text 0 and the password
    // at text 2. A change to one function needs the same change in the other.
    const MemberProfile& p = member.profile;
    // The password field stays empty: the service keeps no password in the clear, and the
    // client puts the one it logged on with in its place.
    conn.Send(MSG_MEMBERSHIP_PROFILE,
        {Field::S(0, member.name), Field::S(1, p.realName), Field::S(2, ""), Field::S(3, p.address1),
            Field::S(4, p.address2), Field::S(5, p.city), Field::S(6, p.state), Field::S(7, p.country),
            Field::S(8, p.postalCode), Field::S(9, p.email), Field::S(10, p.otherProvider),
            Field::L(0, p.cdRom), Field::L(1, p.microphone), Field::I(0, p.providers), Field::C(0, p.age),
            Field::C(1, p.sex), Field::C(2, p.speed), Field::C(3, p.monitor), Field::C(4, p.ram),
            Field::C(5, p.cpu)});
}

namespace {

// The profile fields common to MSG_CREATE_MEMBER and MSG_CHANGE_MEMBERSHIP_PROFILE.
MemberProfile ProfileFrom(const Message& m)
{
    // Texts 0 and 2, the name and the password, are left out on purpose: they are not part of the
    // profile, and each caller treats them by its own rules.
    MemberProfile p;
    p.realName = m.s[1];
    p.address1 = m.s[3];
    p.address2 = m.s[4];
    p.city = m.s[5];
    p.state = m.s[6];
    p.country = m.s[7];
    p.postalCode = m.s[8];
    p.email = m.s[9];
    p.otherProvider = m.s[10];
    p.cdRom = m.l[0];
    p.microphone = m.l[1];
    p.providers = m.i[0];
    p.age = m.c[0];
    p.sex = m.c[1];
    p.speed = m.c[2];
    p.monitor = m.c[3];
    p.ram = m.c[4];
    p.cpu = m.c[5];
    return p;
}

std::vector<std::string> ProfileTexts(const MemberProfile& p)
{
    // The member name is not among these, as the profile does not hold it; CreateMember adds it to
    // the list itself.
    return {p.realName, p.address1, p.address2, p.city, p.state, p.country, p.postalCode, p.email,
        p.otherProvider};
}

} // namespace

void Service::Impl::CreateMember(LobbySession& s, const Message& m)
{
    // The password of the request is the client's placeholder: the service assigns the real one
    // and sends it by e-mail.
    const std::string& name = m.s[0];
    MemberProfile profile = ProfileFrom(m);
    // Answers and then closes, while the session's state stays as it was. The checks below run in
    // order and the first that fails decides the status, so a taken name is reported before an
    // obscene profile text.
    auto refuse = [&](int32_t status, const std::string& text = {}) {
        s.conn->Send(MSG_STATUS_REPLY, {Field::I(0, status), Field::S(1, text)});
        s.conn->CloseAfterSend();
    };
    if (!Members::ValidName(name))
        return refuse(kRefused);
    if (m_members.NameTaken(name))
        return refuse(kNameInUse);
    std::vector<std::string> texts = ProfileTexts(profile);
    texts.push_back(name);
    if (Obscene(texts))
        return refuse(kObscene);
    if (const Member* owner = m_members.ClosedOwnerOf(profile.email))
        return refuse(kBannedEmail, owner->name);
    Member member;
    member.name = name;
    member.profile = profile;
    // Add needs some password, so the member starts with 16 random bytes that are told to nobody.
    // AssignPassword replaces them right after, once the member exists.
    if (!m_members.Add(member, RandomBytes(16)))
        return refuse(kRefused);
    AssignPassword(name);
    s.state = LobbySession::Registered;
    s.member = name;
    s.conn->Send(MSG_STATUS_REPLY, {Field::I(0, kAccepted), Field::S(0, name)});
}

std::vector<Field> Service::Impl::RoomInfoFields(const Room& room) const
{
    // Host and port are those of the room's own server, where the client connects next. The member
    // count is the one at the time of the call.
    const RoomConfig& c = room.config;
    return {Field::S(0, c.name), Field::S(1, c.gameType), Field::I(0, room.id),
        Field::I(1, static_cast<int32_t>(room.members.size())), Field::S(2, c.password),
        Field::S(3, c.description), Field::S(4, m_options.host), Field::I(4, room.port)};
}

void Service::Impl::LobbyRequest(LobbySession& s, const Message& m)
{
    Connection& c = *s.conn;
    switch (m.type) {
    case MSG_LOG_OFF:
        // The session ends at once rather than when the socket closes, so the member can log on
        // again from a new connection without meeting kNameInUse.
        EndSession(s);
        c.CloseAfterSend();
        break;
    case MSG_JOIN_ROOM: {
        Room* room = FindRoom(m.i[0]);
        // 0 grants the join and -1 means there is no such room. A member already inside is not
        // refused by a full room: with 64 of 64 present, one of them asking again still gets 0.
        // The lobby adds nobody to the room here; it just remembers the grant.
        int32_t result = 0;
        if (!room)
            result = -1;
        else if (room->members.size() >= static_cast<std::size_t>(room->config.maxMembers)
            && !room->members.count(s.member))
            result = -2; // the room is full
        else
            s.grantedRoom = room->id;
        c.Send(MSG_JOIN_ROOM_RESULT, {Field::I(0, result)});
        break;
    }
    case MSG_CREATE_ROOM:
        CreateRoom(s, m);
        break;
    case MSG_VIEW_ROOM:
        ViewRoom(s, m.i[0]);
        break;
    case MSG_GAMING_PROFILE:
        GamingProfile(s, m);
        break;
    case MSG_CHANGE_MEMBERSHIP_PROFILE:
        ChangeProfile(s, m);
        break;
    case MSG_GET_PUBLIC_INFO: {
        // An unknown member is not answered: the client has nothing to show for one.
        const Member* member = m_members.Find(m.s[0]);
        if (!member)
            break;
        const MemberProfile& p = member->profile;
        // Leaves out the real name, street address, postal code and e-mail address, since any
        // logged-on member may ask for this.
        c.Send(MSG_PUBLIC_INFO,
            {Field::S(0, member->name), Field::S(1, p.city), Field::S(2, p.state), Field::S(3, p.country),
                Field::L(0, p.cdRom), Field::L(1, p.microphone), Field::C(0, p.age), Field::C(1, p.sex),
                Field::C(2, p.speed), Field::C(3, p.monitor), Field::C(4, p.ram), Field::C(5, p.cpu)});
        break;
    }
    case MSG_USER_COMPLAINT:
        // Taken and counted; the service has no moderators to read it.
        ++m_complaints;
        break;
    case MSG_FIND_MEMBER: {
        // A member who is in no room and a name that does not exist get the same answer, -1.
        Room* room = RoomOf(m.s[0]);
        c.Send(MSG_FIND_MEMBER_RESULT, {Field::I(0, room ? room->id : -1)});
        break;
    }
    case MSG_REMOVE_MEMBER: {
        // The right is looked up in the member's record at each command, not kept in the session.
        // Others get no reply.
        const Member* self = m_members.Find(s.member);
        if (!self || !self->admin)
            break; // an operator's command only
        if (Room* room = RoomOf(m.s[0]))
            LeaveGame(*room, m.s[0]);
        break;
    }
    case MSG_SYSOP_MESSAGE: {
        const Member* self = m_members.Find(s.member);
        if (!self || !self->admin)
            break;
        // The sender's name comes from the session, not from the request. When the addressee is
        // not logged on, the message is dropped without a reply.
        if (LobbySession* to = SessionOf(m.s[0]))
            to->conn->Send(MSG_SYSOP_MESSAGE, {Field::S(0, m.s[1]), Field::S(1, s.member)});
        break;
    }
    case MSG_SAVE_USER_GAME_DATA: {
        int32_t sequence = m.i[0];
        const std::string& key = m.s[0];
        int16_t number = m.d[0];
        int32_t status = -1;
        // Only the member's own data; the name the request carries must be its own.
        if (m.s[1] == s.member) {
            // A record is identified by member, key and number together, so the same key can hold
            // several numbered records.
            auto slot = std::make_tuple(s.member, key, number);
            std::size_t held = 0;
            for (const auto& [k, v] : m_gameData)
                held += std::get<0>(k) == s.member;
            // The limit applies to new records only. A member holding 256 can still overwrite one
            // of them, while a further key or number gets status -1.
            if (m_gameData.count(slot) || held < kMaxGameDataRecords) {
                m_gameData[slot] = m.b[0];
                status = 0;
            }
        }
        c.Send(MSG_SAVE_USER_GAME_DATA_RESULT, {Field::I(0, sequence), Field::I(1, status)});
        break;
    }
    case MSG_GET_USER_GAME_DATA: {
        int32_t sequence = m.i[0];
        // Asking for another member's data gives the same -1 as asking for a record that does not
        // exist.
        auto it = m.s[1] == s.member ? m_gameData.find(std::make_tuple(s.member, m.s[0], m.d[0]))
                                     : m_gameData.end();
        if (it == m_gameData.end())
            c.Send(MSG_USER_GAME_DATA, {Field::I(0, sequence), Field::I(1, -1)});
        else
            c.Send(MSG_USER_GAME_DATA, {Field::I(0, sequence), Field::I(1, 0), Field::B(0, it->second)});
        break;
    }
    default:
        // MSG_KEEP_ALIVE_REPLY and anything the lobby server does not serve.
        break;
    }
}

void Service::Impl::CreateRoom(LobbySession& s, const Message& m)
{
    RoomConfig config;
    config.name = m.s[0];
    config.description = m.s[1];
    config.gameType = m.s[2];
    config.password = m.s[3];
    int32_t maxGamers = m.i[0];
    int32_t result = 0;
    // Names are compared exactly, so two rooms may differ by letter case alone.
    bool taken = false;
    for (const auto& [id, room] : m_rooms)
        taken = taken || room->config.name == config.name;
    if (!Members::ValidName(config.name) || config.gameType.empty() || taken
        || m_rooms.size() >= m_options.maxRooms || maxGamers < 1)
        result = -1;
    else if (Obscene({config.name, config.description, config.gameType}))
        result = kObscene;
    Room* room = nullptr;
    if (result == 0) {
        // Caps the players of a game at 16: a request for 40 becomes 16, one for 6 stays 6. Values
        // below 1 were refused above.
        config.settings[1] = std::min<int32_t>(maxGamers, 16);
        // The number needed to start must not exceed the most allowed. With a maximum of 1, the
        // default of 2 drops to 1; otherwise a game could not gather enough players.
        config.settings[0] = std::min(config.settings[0], config.settings[1]);
        room = OpenRoom(config, false, nullptr);
        if (!room)
            result = -1;
    }
    // The creator hears the result first and then gets the room itself with everyone else in the
    // broadcast.
    s.conn->Send(MSG_CREATE_ROOM_RESULT, {Field::I(0, result)});
    if (room)
        LobbyBroadcast(MSG_ROOM_INFO, RoomInfoFields(*room));
}

void Service::Impl::ViewRoom(LobbySession& s, int32_t roomId)
{
    Connection& c = *s.conn;
    Room* room = FindRoom(roomId);
    if (!room) {
        c.Send(MSG_VIEW_ROOM_RESULT, {Field::I(0, -1)});
        return;
    }
    // The client does not say whether it wants the players or the games: it gets both, the
    // games first, and the player entries end the list.
    c.Send(MSG_VIEW_ROOM_RESULT, {Field::I(0, 0)});
    // The counts match the entries that follow, because the whole list is sent in one handler and
    // the room cannot change in between.
    c.Send(MSG_LIST_COUNT,
        {Field::I(0, static_cast<int32_t>(room->games.size())),
            Field::I(1, static_cast<int32_t>(room->members.size()))});
    for (const auto& game : room->games) {
        c.Send(MSG_GAME_INFO,
            {Field::S(0, game->name), Field::I(0, game->maxPlayers), Field::I(1, game->playerLimit),
                Field::I(2, game->third), Field::I(3, game->factor), Field::S(1, m_options.host),
                Field::I(4, game->gamePort)});
    }
    for (const auto& [name, member] : room->members) {
        std::string gameName;
        int32_t number = -1;
        // A member's gameId may stand for a reserved seat only. FindPlayer then finds nobody, and
        // the member is listed as outside any game: an empty game name and -1 for both numbers.
        if (Game* game = room->GameById(member.gameId)) {
            if (Player* player = game->FindPlayer(name)) {
                gameName = game->name;
                number = player->number;
            }
        }
        c.Send(MSG_PLAYER_JOINED,
            {Field::S(0, gameName), Field::I(0, gameName.empty() ? -1 : 0), Field::I(1, number),
                Field::S(1, name)});
    }
}

void Service::Impl::GamingProfile(LobbySession& s, const Message& m)
{
    // Works on a copy, so a refused request leaves the stored member untouched.
    Member member = *m_members.Find(s.member);
    int skill = m.c[0] & 0x3F; // the operator bit is the service's to give, never the client's
    // Success is 1 in this reply, unlike the 0 of the other lobby results.
    int32_t result = 1;
    if (m.s[0] != s.member || m.s[1] != s.member || skill < 1 || skill > 4)
        result = -1;
    else if (Obscene({m.s[2], m.s[3]}))
        result = kObscene;
    if (result == 1) {
        member.skill = skill;
        member.description = m.s[2];
        member.location = m.s[3];
        if (!m_members.Update(member))
            result = -1;
    }
    s.conn->Send(MSG_GAMING_PROFILE_RESULT, {Field::I(0, result)});
    if (result != 1)
        return;
    uint8_t status = static_cast<uint8_t>(member.skill | (member.admin ? 0x40 : 0));
    LobbyBroadcast(MSG_GAMING_PROFILE,
        {Field::S(0, member.name), Field::S(1, member.name), Field::C(0, status),
            Field::S(2, member.description), Field::S(3, member.location)});
    // The room keeps its own copy of these values, so it has to be updated separately. Everyone in
    // the room is then told, the member included.
    RoomMember* inRoom = nullptr;
    if (Room* room = RoomOf(member.name, &inRoom)) {
        inRoom->status = status;
        inRoom->description = member.description;
        inRoom->location = member.location;
        for (auto& [name, other] : room->members)
            SendMember(*other.conn, *inRoom);
    }
}

void Service::Impl::ChangeProfile(LobbySession& s, const Message& m)
{
    // Unlike a refused registration, a refused change keeps the connection open and the member
    // logged on.
    auto reply = [&](int32_t result, const std::string& text = {}) {
        s.conn->Send(MSG_MEMBERSHIP_PROFILE_RESULT, {Field::I(0, result), Field::S(0, text)});
    };
    // The request names the member and its current password: both must hold.
    if (m.s[12] != s.member || !m_members.CheckPassword(s.member, m.s[13]))
        return reply(-1);
    // Member names are not changed here: a new name is refused, as already used when it is.
    if (m.s[0] != s.member)
        return reply(m_members.NameTaken(m.s[0]) ? 2 : -1);
    MemberProfile profile = ProfileFrom(m);
    if (Obscene(ProfileTexts(profile)))
        return reply(kObscene);
    if (const Member* owner = m_members.ClosedOwnerOf(profile.email))
        return reply(kBannedEmail, owner->name);
    Member member = *m_members.Find(s.member);
    // An address that differs only in letter case does not count as new, so no mail is sent for
    // it.
    bool emailChanged = Lower(member.profile.email) != Lower(profile.email);
    member.profile = profile;
    if (!m_members.Update(member))
        return reply(-1);
    // An empty password field means that the current one is kept. The trimmed text is what gets
    // stored and mailed.
    std::string password = Members::TrimRight(m.s[2]);
    if (!password.empty())
        m_members.SetPassword(s.member, password);
    // A new e-mail address is told its password, as the client tells the member to expect.
    if (emailChanged && !password.empty())
        Mail(s.member, password);
    reply(0);
    // The member is looked up again so that the client is sent what is now stored, not what it
    // asked for.
    SendProfile(*s.conn, *m_members.Find(s.member));
}

} // namespace fakeservice
