// The local service's lobby server, driven by plain clients over loopback.
#include "tests/loopback/fakeservice/ServiceFixture.h"

#include "tools/fakeservice/Members.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace fakeservice;
using namespace fakeservice::test;

namespace {

// A MSG_CREATE_MEMBER with the placeholder password the client sends.
std::vector<Field> NewMember(
    const std::string& name, const std::string& email, const std::string& city = "Springfield")
{
    // NewMemberLogsOnWithTheMailedPassword reads the city, L 0 = 1, C 0 = 3 and C 5 = 7 back from
    // the service, so a change here needs one there. String fields 4, 6, 8 and 10 are left out of
    // the request.
    return {Field::S(0, name), Field::S(1, "Real Name"), Field::S(2, "QUARTZEL"), Field::S(3, "1 Main St"),
        Field::S(5, city), Field::S(7, "Country"), Field::S(9, email), Field::S(11, "127.0.0.1"),
        Field::L(0, 1), Field::I(0, 5), Field::C(0, 3), Field::C(5, 7)};
}

// A temporary folder removed with the object.
struct TempDir {
    TempDir()
    {
        // mkdtemp writes the final name over the six X, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vnw-fakeservice-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(ServiceTest, LogOnAnswersWithItsStatus)
{
    struct Case {
        const char* name;
        const char* password;
        int32_t status;
    } cases[] = {
        {"alice", "secret", 0},
        {"alice", "secret  ", 0}, // trailing blanks never count
        {"alice", "Secret", -4},
        {"nobody", "secret", -4}, // the same answer as a wrong password
        {"", "", -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password);
        // A new connection for each case, because the service closes one whose log-on it refused.
        // It also lets alice log on in two cases running: the first client is gone by the end of
        // its pass, otherwise the second would get -3, name in use.
        PlainClient client(m_service->LobbyPort());
        client.Send(MSG_LOG_ON, {Field::S(0, c.name), Field::S(1, c.password)});
        auto reply = client.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, MSG_STATUS_REPLY);
        EXPECT_EQ(I(reply, 0), c.status);
        if (c.status != 0) {
            EXPECT_TRUE(client.WaitClosed());
        }
    }
}

TEST_F(ServiceTest, LogOnSendsProfileNewsAndRooms)
{
    // Next() takes the messages in the order they arrive, so this test fixes the whole sequence
    // after a log-on: status, membership profile, gaming profile, news, then the rooms.
    PlainClient client(m_service->LobbyPort());
    client.Send(MSG_LOG_ON, {Field::S(0, "sysop"), Field::S(1, "root")});
    EXPECT_EQ(I(client.Next(), 0), 0);
    auto profile = client.Next();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->type, MSG_MEMBERSHIP_PROFILE);
    EXPECT_EQ(S(profile, 0), "sysop");
    EXPECT_EQ(S(profile, 2), ""); // no password travels back
    auto gaming = client.Next();
    ASSERT_TRUE(gaming);
    EXPECT_EQ(gaming->type, MSG_GAMING_PROFILE);
    EXPECT_EQ(gaming->c.at(0), 1 | 0x40); // the operator bit
    auto news = client.Next();
    ASSERT_TRUE(news);
    EXPECT_EQ(news->type, MSG_NEWS);
    EXPECT_EQ(S(news, 0), "VNW");
    // One message per room, in the order of RoomPorts(). Integer 0 is the room's id and integer 4
    // the port of its own room server.
    for (auto [id, port] : m_service->RoomPorts()) {
        auto room = client.Next();
        ASSERT_TRUE(room);
        EXPECT_EQ(room->type, MSG_ROOM_INFO);
        EXPECT_EQ(I(room, 0), id);
        EXPECT_EQ(S(room, 4), "127.0.0.1");
        EXPECT_EQ(I(room, 4), port);
    }
}

TEST_F(ServiceTest, SecondLogOnOfOneMemberIsNameInUse)
{
    // Held in a variable so that alice stays logged on while the second client tries.
    auto first = LogOn("alice", "secret");
    PlainClient second(m_service->LobbyPort());
    second.Send(MSG_LOG_ON, {Field::S(0, "alice"), Field::S(1, "secret")});
    EXPECT_EQ(I(second.Next(), 0), -3);
    // Once the first has logged off, the name is free again.
    first->lobby.Send(MSG_LOG_OFF, {Field::S(0, "alice")});
    // The closed connection shows that the service has handled the log-off. A log-on sent sooner
    // could arrive while the name is still taken and get -3.
    ASSERT_TRUE(first->lobby.WaitClosed());
    LogOn("alice", "secret");
}

TEST_F(ServiceTest, RegistrationResults)
{
    // Each row has one thing wrong. ALICE collides with the existing alice because case is
    // ignored; dave has a free name and a plain address, so only the city can bring 120, the
    // status that "Darn Room" and an address at darn.org get in other tests.
    struct Case {
        const char* what;
        std::vector<Field> request;
        int32_t status;
    } cases[] = {
        {"taken name, any case", NewMember("ALICE", "a@example.org"), -3},
        {"obscene profile", NewMember("dave", "d@example.org", "Darnville"), 120},
        {"unusable name", NewMember(" padded", "p@example.org"), -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlainClient client(m_service->LobbyPort());
        client.Send(MSG_CREATE_MEMBER, c.request);
        auto reply = client.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->type, MSG_STATUS_REPLY);
        EXPECT_EQ(I(reply, 0), c.status);
        EXPECT_TRUE(client.WaitClosed());
    }
}

TEST_F(ServiceTest, NewMemberLogsOnWithTheMailedPassword)
{
    PlainClient client(m_service->LobbyPort());
    client.Send(MSG_CREATE_MEMBER, NewMember("dave", "dave@example.org"));
    auto reply = client.Next();
    EXPECT_EQ(reply->type, MSG_STATUS_REPLY);
    EXPECT_EQ(I(reply, 0), 0);
    // Registered, not logged on: requests are not served before a log-on with the password.
    client.Send(MSG_FIND_MEMBER, {Field::S(0, "alice")});
    // The request is dropped without an error reply and the connection stays open, since the
    // log-off sent next is still handled.
    EXPECT_TRUE(client.Quiet(200ms));
    client.Send(MSG_LOG_OFF, {Field::S(0, "dave")});
    EXPECT_TRUE(client.WaitClosed());

    std::optional<std::string> password = m_service->TakeMail("dave");
    ASSERT_TRUE(password);
    // The service makes up a password of its own. The placeholder from the request is not kept as
    // a second one: a log-on with it gets -4, like any wrong password.
    EXPECT_NE(*password, "QUARTZEL");
    PlainClient placeholder(m_service->LobbyPort());
    placeholder.Send(MSG_LOG_ON, {Field::S(0, "dave"), Field::S(1, "QUARTZEL")});
    EXPECT_EQ(I(placeholder.Next(), 0), -4);
    auto dave = LogOn("dave", *password);
    // Reads the profile back through the service, to show that the fields of the registration were
    // stored with the member.
    dave->lobby.Send(MSG_GET_PUBLIC_INFO, {Field::S(0, "dave")});
    auto info = dave->lobby.WaitFor(MSG_PUBLIC_INFO);
    EXPECT_EQ(S(info, 1), "Springfield");
    EXPECT_EQ(info->l.at(0), 1);
    EXPECT_EQ(info->c.at(0), 3);
    EXPECT_EQ(info->c.at(5), 7);
}

TEST(ServiceMembersFile, KeepsMembersAcrossRunsWithoutPasswordsInTheClear)
{
    // Declared first and so destroyed last: the folder is removed only after the services that use
    // files in it have ended.
    TempDir dir;
    std::string file = dir.path + "/members.txt";
    {
        // A closed account whose address is banned, written as an operator would.
        Members members(file);
        Member closed;
        closed.name = "mallory";
        closed.closed = true;
        closed.profile.email = "banned@example.org";
        // The Members object ends with this block, before a service is given the same file.
        ASSERT_TRUE(members.Add(closed, "whatever"));
    }
    ServiceOptions options;
    options.membersFile = file;
    options.mailDir = dir.path;
    options.keepAliveInterval = std::chrono::milliseconds(0);
    std::string password;
    {
        Service service(options);
        ASSERT_TRUE(service.Start());
        PlainClient banned(service.LobbyPort());
        banned.Send(MSG_CREATE_MEMBER, NewMember("erin", "Banned@Example.org"));
        auto reply = banned.Next();
        EXPECT_EQ(I(reply, 0), 122);
        EXPECT_EQ(S(reply, 1), "mallory"); // whose address it was

        PlainClient client(service.LobbyPort());
        // The same name with another address is accepted: the refusal above left no member called
        // erin behind.
        client.Send(MSG_CREATE_MEMBER, NewMember("erin", "erin@example.org"));
        EXPECT_EQ(I(client.Next(), 0), 0);
        // Missing mail becomes an empty password, which the next line stops, because the searches
        // for the password further down would prove nothing with it.
        password = service.TakeMail("erin").value_or("");
        ASSERT_FALSE(password.empty());
        // The mail file is named after the member and holds the password as readable text, which
        // the members file must not.
        EXPECT_NE(ReadFile(dir.path + "/erin.mail").find(password), std::string::npos);
    }
    // Read after the first service has ended, so that whatever it writes on its way out is covered
    // too.
    EXPECT_EQ(ReadFile(file).find(password), std::string::npos);
    // The second service shares only the options and the files with the first, so erin's log-on
    // shows that the member and a usable form of the password came from disk.
    Service again(options);
    ASSERT_TRUE(again.Start());
    PlainClient client(again.LobbyPort());
    client.Send(MSG_LOG_ON, {Field::S(0, "erin"), Field::S(1, password)});
    EXPECT_EQ(I(client.Next(), 0), 0);
}

TEST(ServiceKeepAlive, ProbesEveryClientAndTakesTheReply)
{
    ServiceOptions options;
    options.members = {{"alice", "secret"}};
    // Short enough for two probes to arrive within the waits below.
    options.keepAliveInterval = std::chrono::milliseconds(50);
    Service service(options);
    ASSERT_TRUE(service.Start());
    PlainClient client(service.LobbyPort());
    // Turned off so that the client does not answer by itself and the reply sent below is the only
    // one the service gets.
    client.AnswerKeepAlives(false);
    client.Send(MSG_LOG_ON, {Field::S(0, "alice"), Field::S(1, "secret")});
    ASSERT_TRUE(client.WaitFor(MSG_KEEP_ALIVE));
    client.Send(MSG_KEEP_ALIVE_REPLY);
    ASSERT_TRUE(client.WaitFor(MSG_KEEP_ALIVE)); // still served after the reply
}

TEST_F(ServiceTest, RoomRequests)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");

    alice->lobby.Send(MSG_JOIN_ROOM, {Field::I(0, 999)});
    EXPECT_EQ(I(alice->lobby.WaitFor(MSG_JOIN_ROOM_RESULT), 0), -1);

    // The order of the rows counts: the second "Chess Club" gets -1 because the first has just
    // taken the name. An empty name gets -1 as well, an obscene one 120.
    struct Case {
        const char* name;
        int32_t result;
    } cases[] = {{"Chess Club", 0}, {"Chess Club", -1}, {"Darn Room", 120}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alice->lobby.Send(MSG_CREATE_ROOM,
            {Field::S(0, c.name), Field::S(1, "a room"), Field::S(2, "Chess"), Field::I(0, 2),
                Field::C(0, 1)});
        EXPECT_EQ(I(alice->lobby.WaitFor(MSG_CREATE_ROOM_RESULT), 0), c.result);
    }
    // Every member hears of the new room, with its own room server.
    auto room = bob->lobby.WaitFor(MSG_ROOM_INFO);
    ASSERT_TRUE(room);
    EXPECT_EQ(S(room, 0), "Chess Club");
    EXPECT_GT(I(room, 4), 0);

    bob->lobby.Send(MSG_FIND_MEMBER, {Field::S(0, "alice")});
    // Alice is logged on but in no room yet, which a search answers with -1. After she enters, the
    // same request gives the room's id.
    EXPECT_EQ(I(bob->lobby.WaitFor(MSG_FIND_MEMBER_RESULT), 0), -1);
    EnterRoom(*alice, 0);
    // Alice enters over another connection than bob's, so this message also serves as the signal
    // that the service has counted her in before bob searches again.
    auto count = bob->lobby.WaitFor(MSG_ROOM_MEMBER_COUNT);
    EXPECT_EQ(I(count, 0), RoomId(0));
    EXPECT_EQ(I(count, 1), 1);
    bob->lobby.Send(MSG_FIND_MEMBER, {Field::S(0, "alice")});
    EXPECT_EQ(I(bob->lobby.WaitFor(MSG_FIND_MEMBER_RESULT), 0), RoomId(0));

    // A view lists the room's games, then its players, which end the list.
    CreateGame(*alice, "Game One");
    bob->lobby.Send(MSG_VIEW_ROOM, {Field::I(0, RoomId(0))});
    EXPECT_EQ(I(bob->lobby.WaitFor(MSG_VIEW_ROOM_RESULT), 0), 0);
    // One game and one player are announced, and exactly that many messages are then read with
    // Next(), which also checks that the game comes before its player.
    auto list = bob->lobby.WaitFor(MSG_LIST_COUNT);
    EXPECT_EQ(I(list, 0), 1);
    EXPECT_EQ(I(list, 1), 1);
    EXPECT_EQ(S(bob->lobby.Next(), 0), "Game One");
    auto player = bob->lobby.Next();
    EXPECT_EQ(player->type, MSG_PLAYER_JOINED);
    EXPECT_EQ(S(player, 0), "Game One");
    EXPECT_EQ(S(player, 1), "alice");
    bob->lobby.Send(MSG_VIEW_ROOM, {Field::I(0, 999)});
    // Only 0 means that a list follows; for an unknown room the test accepts any other value.
    EXPECT_NE(I(bob->lobby.WaitFor(MSG_VIEW_ROOM_RESULT), 0), 0);
}

TEST_F(ServiceTest, UserGameDataIsStoredPerMemberKeyAndNumber)
{
    auto alice = LogOn("alice", "secret");
    auto save
        = [&](int32_t sequence, const char* owner, const char* key, int16_t number, const std::string& data) {
              alice->lobby.Send(MSG_SAVE_USER_GAME_DATA,
                  {Field::I(0, sequence), Field::S(0, key), Field::S(1, owner), Field::B(0, data),
                      Field::D(0, number)});
              auto reply = alice->lobby.WaitFor(MSG_SAVE_USER_GAME_DATA_RESULT);
              // The number chosen by the caller comes back in the reply, which lets a client match
              // an answer to its request.
              EXPECT_EQ(I(reply, 0), sequence);
              return I(reply, 1);
          };
    auto get = [&](int32_t sequence, const char* owner, const char* key, int16_t number) {
        alice->lobby.Send(MSG_GET_USER_GAME_DATA,
            {Field::I(0, sequence), Field::S(0, key), Field::S(1, owner), Field::D(0, number)});
        return alice->lobby.WaitFor(MSG_USER_GAME_DATA);
    };
    // The length is given because the data starts with a zero byte: built from the literal alone,
    // the string would be empty.
    EXPECT_EQ(save(1, "alice", "scores", 7, std::string("\0\1\2", 3)), 0);
    EXPECT_EQ(save(2, "bob", "scores", 7, "x"), -1); // only its own data

    auto found = get(3, "alice", "scores", 7);
    EXPECT_EQ(I(found, 0), 3);
    EXPECT_EQ(I(found, 1), 0);
    EXPECT_EQ(found->b.at(0), std::string("\0\1\2", 3));
    // This and the next two requests each change one part of the stored record's address, the
    // number, the key and the owner in turn, and each gets -1.
    EXPECT_EQ(I(get(4, "alice", "scores", 8), 1), -1);
    EXPECT_EQ(I(get(5, "alice", "other", 7), 1), -1);
    EXPECT_EQ(I(get(6, "bob", "scores", 7), 1), -1);
    // Saving no bytes replaces the three stored ones but keeps the record: the read below gives
    // status 0 with empty data, where a record that does not exist gives -1.
    EXPECT_EQ(save(7, "alice", "scores", 7, ""), 0);
    auto empty = get(8, "alice", "scores", 7);
    EXPECT_EQ(I(empty, 1), 0);
    EXPECT_EQ(empty->b.at(0), "");
}

TEST_F(ServiceTest, GamingProfileIsStoredAndToldToEveryone)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    // The operator bit a client sets for itself is dropped.
    alice->lobby.Send(MSG_GAMING_PROFILE,
        {Field::S(0, "alice"), Field::S(1, "alice"), Field::C(0, 3 | 0x40), Field::S(2, "I play"),
            Field::S(3, "Here")});
    // Success is 1 in this reply, unlike the 0 of most other results here.
    EXPECT_EQ(I(alice->lobby.WaitFor(MSG_GAMING_PROFILE_RESULT), 0), 1);
    auto told = bob->lobby.WaitFor(MSG_GAMING_PROFILE);
    EXPECT_EQ(S(told, 1), "alice");
    // Alice sent 3 | 0x40 = 0x43; with the operator bit 0x40 removed, 3 is what everyone is told.
    EXPECT_EQ(told->c.at(0), 3);
    EXPECT_EQ(S(told, 2), "I play");
    EXPECT_EQ(S(told, 3), "Here");

    alice->lobby.Send(MSG_GAMING_PROFILE,
        {Field::S(0, "bob"), Field::S(1, "bob"), Field::C(0, 1), Field::S(2, ""), Field::S(3, "")});
    // The request names bob but comes over alice's connection: a member can change only its own
    // profile.
    EXPECT_EQ(I(alice->lobby.WaitFor(MSG_GAMING_PROFILE_RESULT), 0), -1);
}

TEST_F(ServiceTest, MembershipProfileChangeNeedsTheCurrentPassword)
{
    auto alice = LogOn("alice", "secret");
    auto change = [&](const std::string& current, const std::string& newPassword, const std::string& email) {
        // String 2 carries the new password, 12 the member's name and 13 the current password that
        // the service checks.
        alice->lobby.Send(MSG_CHANGE_MEMBERSHIP_PROFILE,
            {Field::S(0, "alice"), Field::S(1, "Alice A."), Field::S(2, newPassword), Field::S(5, "Paris"),
                Field::S(9, email), Field::S(11, "127.0.0.1"), Field::S(12, "alice"), Field::S(13, current)});
        return I(alice->lobby.WaitFor(MSG_MEMBERSHIP_PROFILE_RESULT), 0);
    };
    // Both refused requests also carry new1. The third still has to give "secret" as the current
    // password, which shows that a refusal changes nothing, even when only the address was at
    // fault.
    EXPECT_EQ(change("wrong", "new1", "a@example.org"), -1);
    EXPECT_EQ(change("secret", "new1", "a@darn.org"), 120);
    // The two trailing blanks are dropped: the mail and the later log-on both have plain "new1".
    EXPECT_EQ(change("secret", "new1  ", "alice@example.org"), 0);
    auto profile = alice->lobby.Next();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->type, MSG_MEMBERSHIP_PROFILE);
    EXPECT_EQ(S(profile, 5), "Paris");
    EXPECT_EQ(S(profile, 9), "alice@example.org");
    EXPECT_EQ(m_service->TakeMail("alice"), "new1"); // a new address hears of its password

    alice->lobby.Send(MSG_LOG_OFF, {Field::S(0, "alice")});
    ASSERT_TRUE(alice->lobby.WaitClosed());
    // The change lasts beyond the session that made it: a new log-on has to use the new password.
    LogOn("alice", "new1");
}

TEST_F(ServiceTest, OperatorCommandsNeedAnOperator)
{
    auto alice = LogOn("alice", "secret");
    auto bob = LogOn("bob", "hunter2");
    auto sysop = LogOn("sysop", "root");
    alice->lobby.Send(MSG_SYSOP_MESSAGE, {Field::S(0, "bob"), Field::S(1, "from alice")});
    sysop->lobby.Send(MSG_SYSOP_MESSAGE, {Field::S(0, "bob"), Field::S(1, "from the operator")});
    // Both messages were addressed to bob, and the first to reach him must be the operator's. The
    // fields differ by direction: a request holds the receiver and the text, the delivered message
    // the text and the sender.
    auto message = bob->lobby.WaitFor(MSG_SYSOP_MESSAGE);
    EXPECT_EQ(S(message, 0), "from the operator");
    EXPECT_EQ(S(message, 1), "sysop");
}

TEST_F(ServiceTest, MalformedFramesNeverStopTheService)
{
    for (Malformed kind :
        {Malformed::FrameTooLong, Malformed::HeaderTooShort, Malformed::HeaderLongerThanFrame,
            Malformed::UnknownType, Malformed::TypeZero, Malformed::BadFlags, Malformed::FieldPastEnd}) {
        PlainClient client(m_service->LobbyPort());
        client.SendBytes(MalformedFrame(kind));
        client.SendBytes(Bytes(4, 0)); // an empty frame
        // A wrong password is used on purpose: the -4 proves that the service still reads this
        // connection in step after the bad frame and the empty one, while alice stays logged off
        // for the log-on after the loop.
        client.Send(MSG_LOG_ON, {Field::S(0, "alice"), Field::S(1, "wrong")});
        // After a frame that is too long no answer is expected on the same connection; the log-on
        // after the loop still checks that the service itself goes on.
        if (kind != Malformed::FrameTooLong) {
            EXPECT_EQ(I(client.Next(), 0), -4) << static_cast<int>(kind);
        }
    }
    LogOn("alice", "secret");
}
