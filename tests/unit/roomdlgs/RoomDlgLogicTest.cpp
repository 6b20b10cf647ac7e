/*
 * Checks the decisions behind the room dialogs without opening a window. The functions take the
 * typed texts and current choices as plain values and return either a problem, holding the message
 * and the field concerned, or nothing together with the cleaned values. Other tests cover the list
 * entries the dialogs show and how a selected index maps back to a number. The last group stores
 * preferences in a registry held in memory, under the name of the local member.
 */
#include "lobby/dialogs/RoomDlgLogic.h"

#include "platform/Registry.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/ui/MessageBoxes.h"

#include <gtest/gtest.h>

#include <set>

using namespace roomdlg;

namespace {

TEST(RoomDlgExchange, IntegerCheck)
{
    // Blanks around the number and one sign are accepted, while anything else after the digits is
    // refused. The limits are those of a 32-bit int: 2147483647 passes and 2147483648 does not.
    const struct {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"50", true, 50},
        {"  7\t", true, 7},
        {"-3", true, -3},
        {"+12", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"-", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(ParseInteger(c.text, value), c.ok) << c.text;
        // The value is compared only after success; the test makes no promise about it when
        // parsing fails.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(TooLongMessage(50), "Please enter no more than 50 characters.");
}

TEST(RoomDlgLists, SortedOrderIgnoresCaseAndKeepsEqualsInOrder)
{
    // "Alice" and "ALICE" are equal without case, so they must keep their input order. "bob" sorts
    // before "Bobby" because it is the shorter prefix.
    EXPECT_EQ(SortedNames({"bob", "Alice", "carl", "ALICE", "Bobby"}),
        (std::vector<std::string> {"Alice", "ALICE", "bob", "Bobby", "carl"}));
    // Unlike the sorting, the search respects case: it passes over "Bob" at index 0 and finds
    // "bob" at 1. A prefix is no match.
    EXPECT_EQ(FindExact({"Bob", "bob"}, "bob"), 1);
    EXPECT_EQ(FindExact({"Bobby"}, "Bob"), -1);
}

// One set of typed values with the first problem expected from it. The input order is name,
// description, number of gamers, password, and whether the room is private. The message is null
// when the values are accepted.
struct CreateRoomCase {
    const char* what;
    CreateRoomFields in;
    int field; // 0: accepted
    const char* message;
    char roomFlag;
};

// Several rows hold more than one fault, and the reported one fixes the order: lengths come first,
// then the integer, the blank name, uniqueness and the password. A blank name with "many" as the
// number reports the number.
TEST(RoomDlgCreateRoom, ChecksInOrder)
{
    const std::set<std::string> tree {"Main Hall", "Chess Game", "Bob"};
    // The lookup is exact, so "Bob" is taken while "bob" is free. "  Main Hall " is found only
    // because the name is trimmed before the call.
    const NameTaken taken = [&](const std::string& n) { return tree.count(n) > 0; };
    // Both texts are one character over their limits of 50 and 1000.
    const std::string longName(51, 'x');
    const std::string longText(1001, 'y');
    const CreateRoomCase cases[] = {
        {"name too long", {longName, "", "abc", "", true}, IDC_ROOM_NAME,
            "Please enter no more than 50 characters.", 0},
        {"description too long", {"R", longText, "abc", "", false}, IDC_ROOM_DESCRIPTION,
            "Please enter no more than 1000 characters.", 0},
        {"gamers not an integer", {"", "", "many", "", true}, IDC_MAX_GAMERS, "Please enter an integer.", 0},
        {"blank name", {"   ", "", "50", "", true}, IDC_ROOM_NAME, "Please enter a Room name", 0},
        {"room name taken", {"  Main Hall ", "", "50", "", false}, IDC_ROOM_NAME,
            "Room name must be unique.\nPlease try again", 0},
        {"game name taken", {"Chess Game", "", "50", "", false}, IDC_ROOM_NAME,
            "Room name must be unique.\nPlease try again", 0},
        {"member name taken", {"Bob", "", "50", "", false}, IDC_ROOM_NAME,
            "Room name must be unique.\nPlease try again", 0},
        {"private without password", {"New", "", "50", "  ", true}, IDC_ROOM_PASSWORD,
            "Please enter a Password for a Private Room.\nIf you want the room to be Public, uncheck the "
            "Password box.",
            1},
        {"case differs: unique", {"bob", "", "50", "", false}, 0, nullptr, 1},
        {"public", {"New", "desc", "-5", "", false}, 0, nullptr, 1},
    };
    for (const auto& c : cases) {
        CreateRoomValues out;
        const auto problem = CheckCreateRoom(c.in, taken, out);
        if (c.field == 0) {
            // The message is streamed only when the expectation fails, and then problem holds a
            // value, so reading it is valid.
            EXPECT_FALSE(problem) << c.what << ": " << problem->message;
        } else {
            ASSERT_TRUE(problem) << c.what;
            EXPECT_EQ(problem->field, c.field) << c.what;
            EXPECT_EQ(problem->message, c.message) << c.what;
        }
        // The flag is compared for refused input too. It is still 0 when an earlier check fails
        // and is already 1 when only the missing password is reported.
        EXPECT_EQ(out.roomFlag, c.roomFlag) << c.what;
    }

    CreateRoomValues out;
    // Trimming touches the ends only: the blank inside "pass word" stays, and " 8 " still reads as
    // the number 8.
    ASSERT_FALSE(CheckCreateRoom({" \tMy Room  ", "A room", " 8 ", "  pass word \t", true}, taken, out));
    EXPECT_EQ(out.roomName, "My Room");
    EXPECT_EQ(out.password, "pass word");
    EXPECT_EQ(out.maxGamers, 8);
    EXPECT_EQ(out.description, "A room");
}

TEST(RoomDlgCreateRoom, InitialGameType)
{
    const std::vector<std::string> types {"Backgammon", "Chess", "Go"};
    const std::string chess = "Chess", lower = "chess";
    EXPECT_EQ(InitialGameType(types, &chess, false), 1);
    EXPECT_EQ(InitialGameType(types, &chess, true), 0); // forced: the first
    EXPECT_EQ(InitialGameType(types, &lower, false), 0); // looked up exactly
    EXPECT_EQ(InitialGameType(types, nullptr, false), 0);
    // With no types there is nothing to select, so the result is -1 and not the usual fallback of
    // 0.
    EXPECT_EQ(InitialGameType({}, &chess, false), -1);
}

TEST(RoomDlgCreateGame, PlayerAndPingEntries)
{
    // Equal limits give a single "Only" entry, with the singular for one player. Numbers are
    // padded to four places.
    EXPECT_EQ(PlayerCountEntries(1, 1), (std::vector<std::string> {"   1 Player Only"}));
    EXPECT_EQ(PlayerCountEntries(6, 6), (std::vector<std::string> {"   6 Players Only"}));
    EXPECT_EQ(PlayerCountEntries(2, 4),
        (std::vector<std::string> {"   2 Player Maximum", "   3 Player Maximum", "   4 Player Maximum"}));
    EXPECT_TRUE(PlayerCountEntries(5, 3).empty());
    // The index counts up from the lower limit, so index 2 in the range 2 to 4 means 4. No
    // selection falls back to the lower limit.
    EXPECT_EQ(ChosenMaximum(2, 4, 2), 4);
    EXPECT_EQ(ChosenMaximum(2, 4, 0), 2);
    EXPECT_EQ(ChosenMaximum(2, 4, -1), 2); // nothing selected
    EXPECT_EQ(ChosenMaximum(3, 3, 0), 3);

    // A range the server made huge keeps its top, and the index still names the shown number.
    const auto huge = PlayerCountEntries(1, 2147483647);
    // The list is capped by dropping low numbers. Adding the last index to 1 would give just
    // kMaxPlayerEntries, so ChosenMaximum has to start from the same raised lower end as the
    // entries.
    ASSERT_EQ(huge.size(), std::size_t(kMaxPlayerEntries));
    EXPECT_EQ(huge.back(), "2147483647 Player Maximum");
    EXPECT_EQ(ChosenMaximum(1, 2147483647, kMaxPlayerEntries - 1), 2147483647);

    // Index 0 is the entry without a limit, index 1 means 100 ms and index 10 means 1000 ms.
    const auto ping = PingEntries();
    ASSERT_EQ(ping.size(), 11u);
    EXPECT_EQ(ping[0], " Allow All Players to Join");
    EXPECT_EQ(ping[1], "  100 ms");
    EXPECT_EQ(ping[10], " 1000 ms");
}

TEST(RoomDlgCreateGame, Checks)
{
    const NameTaken taken = [](const std::string& n) { return n == "Open Game"; };
    std::string name;
    EXPECT_EQ(CheckCreateGame(" \t", taken, name)->message, "Please enter a Game name");
    EXPECT_EQ(
        CheckCreateGame(" Open Game ", taken, name)->message, "Game name must be unique.\nPlease try again");
    EXPECT_EQ(CheckCreateGame(std::string(51, 'g'), taken, name)->field, IDC_GAME_NAME);
    // The trimmed name is delivered through the last argument, so the caller can use it without
    // trimming again.
    EXPECT_FALSE(CheckCreateGame("  Mine ", taken, name));
    EXPECT_EQ(name, "Mine");
}

TEST(RoomDlgRoomPassword, TrimsBothEndsAndComparesExactly)
{
    // A null message marks an accepted password. Blank input is told apart from a wrong one, and
    // neither different case nor a mere prefix is enough.
    const struct {
        const char* typed;
        const char* message;
    } cases[] = {
        {"", "Please enter the password."},
        {" \t ", "Please enter the password."},
        {"Secret", "That is not the correct password.\nPlease try again"},
        {"secre", "That is not the correct password.\nPlease try again"},
        {"  secret \t", nullptr},
        {"secret", nullptr},
    };
    for (const auto& c : cases) {
        const auto problem = CheckRoomPassword(c.typed, "secret");
        if (!c.message) {
            EXPECT_FALSE(problem) << c.typed;
            continue;
        }
        ASSERT_TRUE(problem) << c.typed;
        EXPECT_EQ(problem->message, c.message);
        EXPECT_EQ(problem->field, IDC_ROOM_PASSWORD);
    }
}

TEST(RoomDlgListChoice, EscEndsOnlyWhileTheButtonReadsCancel)
{
    // The whole label counts, including the ampersand: "Cancel" without it does not let Esc end
    // the dialog.
    EXPECT_TRUE(ListChoiceEscEnds("&Cancel"));
    EXPECT_FALSE(ListChoiceEscEnds("Create &Room"));
    EXPECT_FALSE(ListChoiceEscEnds("Cancel"));
}

TEST(RoomDlgMuteList, ExactMatchingAndReverseRebuild)
{
    const std::vector<std::string> entries {"Bob", "bob", "Bobby", "Carl"};
    // Names match completely and with case, so "bob" ticks only index 1. "Bo" is a mere prefix and
    // "Dave" is not listed, so neither ticks anything.
    EXPECT_EQ(ChecksFromList(entries, {"bob"}), (std::vector<bool> {false, true, false, false}));
    EXPECT_EQ(ChecksFromList(entries, {"Bob"}), (std::vector<bool> {true, false, false, false}));
    EXPECT_EQ(ChecksFromList(entries, {"Bo", "Dave"}), (std::vector<bool> {false, false, false, false}));

    // Entries 0, 2 and 3 are ticked. The mute list is built from the end, giving Carl, Bobby, Bob,
    // while CheckedInOrder keeps the order shown.
    const std::vector<bool> checked {true, false, true, true};
    EXPECT_EQ(MuteListFromChecks(entries, checked), (std::vector<std::string> {"Carl", "Bobby", "Bob"}));
    EXPECT_EQ(CheckedInOrder(entries, checked), (std::vector<std::string> {"Bob", "Bobby", "Carl"}));
    EXPECT_TRUE(MuteListFromChecks(entries, {false, false, false, false}).empty());

    // Only mode 2 needs at least one ticked member; modes 0 and 1 pass with none.
    EXPECT_EQ(CheckPrefChat(2, false)->message, "You have not selected any specific Members to mute!");
    EXPECT_FALSE(CheckPrefChat(2, true));
    EXPECT_FALSE(CheckPrefChat(0, false));
    EXPECT_FALSE(CheckPrefChat(1, false));
}

TEST(RoomDlgMembers, SkillCodes)
{
    // Codes 1 to 4 map to indexes 0 to 3, and codes outside that range fall back to index 0.
    const std::pair<int, int> codeToIndex[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, 0}, {9, 0}, {-1, 0}};
    for (auto [code, index] : codeToIndex)
        EXPECT_EQ(SkillIndexFromCode(code), index) << code;
    // The way back adds one, and no selection (-1) becomes code 1, the same choice as the fallback
    // above.
    const std::pair<int, int> indexToCode[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {-1, 1}};
    for (auto [index, code] : indexToCode)
        EXPECT_EQ(SkillCodeFromIndex(index), code) << index;
}

TEST(RoomDlgMembers, FindOpponentAndComplaintChecks)
{
    EXPECT_EQ(
        CheckFindOpponent("  ")->message, "You have not entered a Member name in the Find Opponent window!");
    // 26 characters are refused here, so this name has a shorter limit than the 50 for room and
    // game names.
    EXPECT_EQ(CheckFindOpponent(std::string(26, 'n'))->field, IDC_FIND_NAME);
    EXPECT_FALSE(CheckFindOpponent(" bob "));

    // Receives whom the complaint is about. It is the selected player, unless the second argument
    // is true: then a fixed name replaces the selection and none is required.
    std::string target;
    const auto empty = CheckComplaint("", false, "Bob", target);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message, "You have not entered a comment in the Complaint window!");
    EXPECT_EQ(empty->flags, unsigned {MB_ICONEXCLAMATION});
    const auto none = CheckComplaint("rude", false, "", target);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->message, "You have not selected a Player!");
    EXPECT_EQ(none->field, IDC_COMPLAINT_LIST);
    EXPECT_FALSE(CheckComplaint("   ", false, "Bob", target)); // blanks only are a comment
    EXPECT_EQ(target, "Bob");
    EXPECT_FALSE(CheckComplaint("lag", true, "Bob", target));
    EXPECT_EQ(target, "QOR.NET");
    EXPECT_EQ(CheckComplaint(std::string(1001, 'c'), true, "", target)->field, IDC_COMPLAINT_TEXT);
}

// Gives each test a fresh registry in memory and a named local member, since the member values are
// kept per name. TearDown undoes both, so no stored value reaches another test.
class RoomDlgRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        g_LocalMember.SetName("Tester");
    }
    void TearDown() override
    {
        g_LocalMember.SetName("");
        vnw::SetRegistry(nullptr);
    }
};

TEST_F(RoomDlgRegistry, GeneralPageValuesRoundTrip)
{
    // Nothing has been stored yet, so this reads the defaults, which are not all zero.
    const PrefGeneralValues defaults = LoadPrefGeneral();
    EXPECT_EQ(defaults.justNewMessages, 1);
    EXPECT_EQ(defaults.showToolTips, 1);
    EXPECT_EQ(defaults.sortTree, 1);
    EXPECT_EQ(defaults.expandGames, 1);
    EXPECT_EQ(defaults.noJoinDuringGame, 0);
    EXPECT_EQ(defaults.refuseInvites, 0);
    EXPECT_EQ(defaults.refuseJoins, 0);

    // Each value differs from its default, so a value that is not saved shows up when read back.
    // The 2 would also reveal storage as a plain yes or no.
    PrefGeneralValues v;
    v.expandGames = 0;
    v.justNewMessages = 0;
    v.noJoinDuringGame = 1;
    v.refuseInvites = 2;
    v.refuseJoins = 1;
    v.showToolTips = 0;
    v.sortTree = 0;
    SavePrefGeneral(v);
    // Reading by key checks the stored names themselves, which a save and load that share the same
    // wrong key would not reveal.
    EXPECT_EQ(theApp.GetMemberInt("RefuseInvites"), 2);
    EXPECT_EQ(theApp.GetMemberInt("RefuseJoins"), 1);
    EXPECT_EQ(theApp.GetMemberInt("ShowToolTips"), 0);
    const PrefGeneralValues back = LoadPrefGeneral();
    EXPECT_EQ(back.expandGames, 0);
    EXPECT_EQ(back.justNewMessages, 0);
    EXPECT_EQ(back.noJoinDuringGame, 1);
    EXPECT_EQ(back.sortTree, 0);
    // Another member's values are apart.
    EXPECT_EQ(theApp.GetMemberInt("RefuseInvites", "Other"), 0);
}

} // namespace
