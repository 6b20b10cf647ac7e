// The message table, written once. Each row is one message type of the protocol:
//   X(type, name, format, slot)  a type with a handler slot, ProcessMsg::On<slot>
//   N(type, name, format)        a type that is defined (so it decodes) but never dispatched
// The rows generate the MSG_ constants, MsgDef::Define, the ProcessMsg slots and
// ProcessMsg::Dispatch. Numbers and formats are the wire protocol: a peer uses the same ones.
// Rows are in definition order (638 is defined before 637; nothing depends on the order).
//
// Threads: compile-time data only.
#pragma once

#include <cstdint>

// Holds the protocol's message types as one macro list that other code expands by passing two
// macros of its own, one for rows with a handler slot and one for rows without. A passed macro
// name stays unexpanded until it stands before a row's parenthesis, so each use decides what a row
// becomes: a case label in Dispatch, a virtual declaration, a slot body or, below, an entry of
// g_msgRows. Each user defines its pair, expands the list and undefines the pair again. The
// array's length gives kMsgRowCount, which a static_assert pins, so adding or losing a row stops
// the build.
#define VNW_MESSAGE_TABLE(X, N)                                                                              \
    X(1, MSG_BUNDLE, "%b", Bundle)                                                                           \
    X(2, MSG_TYPE_2, "%s %b", Type2)                                                                         \
    X(101, MSG_CONNECT_BACK_RESULT, "%s %i", ConnectBackResult)                                              \
    X(102, MSG_HELLO, "%s %s %i", Hello)                                                                     \
    X(103, MSG_GAME_ADDRESS, "%s %s %i %i", GameAddress)                                                     \
    X(104, MSG_LOG_OFF, "%s", LogOff)                                                                        \
    X(105, MSG_CONNECTION_105, "%s", Connection105)                                                          \
    X(106, MSG_LEAVE, "%s", Leave)                                                                           \
    X(107, MSG_KEEP_ALIVE_REPLY, "", KeepAliveReply)                                                         \
    X(108, MSG_CONNECTION_108, "%s %i %i", Connection108)                                                    \
    X(109, MSG_GAMING_PROFILE, "%s %s %c %s %s", GamingProfile)                                              \
    X(110, MSG_UDP_TEST_ADDRESS, "%s %i", UdpTestAddress)                                                    \
    X(111, MSG_MEMBER_INFO, "%s %s %c %s %s %s %i", MemberInfo)                                              \
    X(201, MSG_MEMBER_ENTERED, "%s", MemberEntered)                                                          \
    X(202, MSG_MEMBER_LEFT, "%s", MemberLeft)                                                                \
    X(203, MSG_SERVER_203, "%i", Server203)                                                                  \
    X(204, MSG_SERVER_204, "%i", Server204)                                                                  \
    X(205, MSG_SERVER_205, "%s %s %i", Server205)                                                            \
    X(206, MSG_SERVER_206, "%s", Server206)                                                                  \
    X(207, MSG_KEEP_ALIVE, "", KeepAlive)                                                                    \
    X(208, MSG_SERVER_208, "%s %s %i", Server208)                                                            \
    X(209, MSG_SERVER_209, "%i %i %s %s %s %s %i %i %i %i %i %i %i %i %i %i %i %i %i %i %i", Server209)      \
    X(301, MSG_REQUIRED_VERSION, "%f", RequiredVersion)                                                      \
    X(302, MSG_STATUS_REPLY, "%i %s %s", StatusReply)                                                        \
    X(303, MSG_JOIN_ROOM_RESULT, "%i", JoinRoomResult)                                                       \
    X(304, MSG_CREATE_ROOM_RESULT, "%i", CreateRoomResult)                                                   \
    X(305, MSG_LOBBY_305, "%i", Lobby305)                                                                    \
    X(306, MSG_ROOM_INFO, "%s %s %i %i %i %i %c %s %s %s %i", RoomInfo)                                      \
    X(307, MSG_LOBBY_307, "%s %s %i", Lobby307)                                                              \
    X(308, MSG_FIND_MEMBER_RESULT, "%i", FindMemberResult)                                                   \
    X(309, MSG_ROOM_REMOVED, "%s", RoomRemoved)                                                              \
    X(310, MSG_ROOM_MEMBER_COUNT, "%i %i", RoomMemberCount)                                                  \
    X(311, MSG_LOBBY_311, "%i %s", Lobby311)                                                                 \
    X(312, MSG_VIEW_ROOM_RESULT, "%i %i", ViewRoomResult)                                                    \
    X(313, MSG_GAMING_PROFILE_RESULT, "%i", GamingProfileResult)                                             \
    X(314, MSG_MEMBERSHIP_PROFILE, "%s %s %s %s %s %s %s %s %s %s %s %l %l %i %c %c %c %c %c %c",            \
        MembershipProfile)                                                                                   \
    X(315, MSG_MEMBERSHIP_PROFILE_RESULT, "%i %s", MembershipProfileResult)                                  \
    X(316, MSG_PUBLIC_INFO, "%s %s %s %s %l %l %c %c %c %c %c %c", PublicInfo)                               \
    X(317, MSG_LOBBY_317, "", Lobby317)                                                                      \
    X(318, MSG_USER_GAME_DATA, "%i %i %b", UserGameData)                                                     \
    X(319, MSG_SAVE_USER_GAME_DATA_RESULT, "%i %i", SaveUserGameDataResult)                                  \
    X(401, MSG_ROOM_ENTERED, "%i %i %i %i %i %i %i %i %i %i %i %i %i %i", RoomEntered)                       \
    X(402, MSG_LIST_COUNT, "%i %i", ListCount)                                                               \
    X(403, MSG_GAME_INFO, "%s %i %i %i %i %s %i", GameInfo)                                                  \
    X(404, MSG_CREATE_GAME_RESULT, "%i %s %i", CreateGameResult)                                             \
    X(405, MSG_GAME_STARTED, "%s", GameStarted)                                                              \
    X(406, MSG_GAME_REMOVED, "%s", GameRemoved)                                                              \
    X(407, MSG_INVITATION, "%s %i %i %s", Invitation)                                                        \
    X(408, MSG_INVITATION_RESULT, "%i %s", InvitationResult)                                                 \
    X(409, MSG_JOIN_REQUEST, "%s %i %i %s", JoinRequest)                                                     \
    X(410, MSG_JOIN_RESULT, "%i", JoinResult)                                                                \
    X(411, MSG_PLAYER_JOINED, "%s %i %i %s", PlayerJoined)                                                   \
    X(412, MSG_PLAYER_LEFT, "%s %i %i %s", PlayerLeft)                                                       \
    X(413, MSG_ROOM_413, "%i", Room413)                                                                      \
    X(414, MSG_ROOM_414, "%i %s %b", Room414)                                                                \
    X(415, MSG_GAME_STATE, "%s %i %i", GameState)                                                            \
    X(416, MSG_GAME_OPTION, "%s %s", GameOption)                                                             \
    X(417, MSG_ROOM_417, "%i", Room417)                                                                      \
    X(418, MSG_ROOM_418, "%s %i %s", Room418)                                                                \
    X(419, MSG_ROOM_419, "%s %i %i %s", Room419)                                                             \
    X(420, MSG_PLAYER_POSITION, "%s %i %i %s", PlayerPosition)                                               \
    X(421, MSG_ROOM_421, "%s %s %s %i", Room421)                                                             \
    X(422, MSG_ROOM_422, "%s %s %s %i", Room422)                                                             \
    X(423, MSG_ROOM_423, "%s %i", Room423)                                                                   \
    X(424, MSG_ROOM_424, "%i %i", Room424)                                                                   \
    X(501, MSG_GAME_CONNECTING, "", GameConnecting)                                                          \
    X(502, MSG_GAME_502, "%i", Game502)                                                                      \
    X(503, MSG_GAME_503, "", Game503)                                                                        \
    X(504, MSG_GAME_504, "", Game504)                                                                        \
    X(505, MSG_CUSTOM_SERVER_DATA, "%b", CustomServerData)                                                   \
    X(506, MSG_GAME_506, "", Game506)                                                                        \
    X(507, MSG_BUFFER_DATA, "%d %b", BufferData)                                                             \
    X(508, MSG_GAME_508, "%c", Game508)                                                                      \
    X(601, MSG_LOG_ON, "%s %s", LogOn)                                                                       \
    X(602, MSG_JOIN_ROOM, "%i", JoinRoom)                                                                    \
    X(603, MSG_CREATE_ROOM, "%s %s %s %i %c %s", CreateRoom)                                                 \
    X(604, MSG_REQUEST_604, "", Request604)                                                                  \
    X(605, MSG_CREATE_GAME, "%s %i %i %i %i %i %i", CreateGame)                                              \
    X(606, MSG_INVITE, "%s %i %i %s", Invite)                                                                \
    X(607, MSG_INVITATION_REPLY, "%s %i", InvitationReply)                                                   \
    X(608, MSG_JOIN_GAME, "%s %s %i %i", JoinGame)                                                           \
    X(609, MSG_JOIN_REQUEST_REPLY, "%s %i", JoinRequestReply)                                                \
    X(610, MSG_REQUEST_610, "%s %i %s", Request610)                                                          \
    X(611, MSG_REQUEST_611, "%s %i", Request611)                                                             \
    X(612, MSG_FIND_MEMBER, "%s", FindMember)                                                                \
    X(613, MSG_REQUEST_613, "%l", Request613)                                                                \
    X(614, MSG_REQUEST_614, "", Request614)                                                                  \
    X(615, MSG_LEAVE_GAME, "", LeaveGame)                                                                    \
    X(616, MSG_REQUEST_616, "%s %s", Request616)                                                             \
    X(617, MSG_REQUEST_617, "", Request617)                                                                  \
    X(618, MSG_VIEW_ROOM, "%i", ViewRoom)                                                                    \
    X(619, MSG_START_GAME, "", StartGame)                                                                    \
    X(620, MSG_CREATE_MEMBER, "%s %s %s %s %s %s %s %s %s %s %s %s %l %l %i %c %c %c %c %c %c",              \
        CreateMember)                                                                                        \
    X(621, MSG_REQUEST_621, "%s %s", Request621)                                                             \
    X(622, MSG_CHANGE_MEMBERSHIP_PROFILE,                                                                    \
        "%s %s %s %s %s %s %s %s %s %s %s %s %s %s %l %l %i %c %c %c %c %c %c", ChangeMembershipProfile)     \
    X(623, MSG_REQUEST_623, "%s", Request623)                                                                \
    X(624, MSG_REQUEST_624, "%s %s", Request624)                                                             \
    X(625, MSG_CUSTOM_SERVER_MESSAGE, "%b", CustomServerMessage)                                             \
    X(626, MSG_REQUEST_626, "%s %s", Request626)                                                             \
    X(627, MSG_SET_GAME_STATE, "%s %i %i", SetGameState)                                                     \
    X(628, MSG_REQUEST_628, "%s %i", Request628)                                                             \
    X(629, MSG_REQUEST_629, "%s %i %i", Request629)                                                          \
    X(630, MSG_REQUEST_630, "%s %i %i %s", Request630)                                                       \
    X(631, MSG_USER_COMPLAINT, "%s %s", UserComplaint)                                                       \
    X(632, MSG_GET_PUBLIC_INFO, "%s", GetPublicInfo)                                                         \
    X(633, MSG_ACTIVATE_PLAYER, "%s", ActivatePlayer)                                                        \
    X(634, MSG_UDP_TEST_REQUEST, "%s", UdpTestRequest)                                                       \
    X(635, MSG_GET_BUFFER_DATA, "%s %d %d", GetBufferData)                                                   \
    X(636, MSG_SET_BUFFER_DATA, "%s %b %d", SetBufferData)                                                   \
    X(638, MSG_SAVE_USER_GAME_DATA, "%i %s %s %b %d", SaveUserGameData)                                      \
    X(637, MSG_GET_USER_GAME_DATA, "%i %s %s %d", GetUserGameData)                                           \
    X(701, MSG_CHAT, "%s %s", Chat)                                                                          \
    X(702, MSG_PRIVATE_CHAT, "%s %s %s", PrivateChat)                                                        \
    X(703, MSG_GAME_MESSAGE, "%b", GameMessage)                                                              \
    X(704, MSG_GAME_POINT_MESSAGE, "%i %i %b", GamePointMessage)                                             \
    X(801, MSG_MODERATOR_MESSAGE, "%s", ModeratorMessage)                                                    \
    X(802, MSG_SYSOP_MESSAGE, "%s %s", SysopMessage)                                                         \
    X(803, MSG_NEWS, "%i %s %s", News)                                                                       \
    X(804, MSG_REMOVE_MEMBER, "%s", RemoveMember)                                                            \
    X(901, MSG_TYPE_901, "%s %i", Type901)                                                                   \
    X(902, MSG_TYPE_902, "", Type902)                                                                        \
    X(903, MSG_TYPE_903, "%s %i", Type903)                                                                   \
    X(904, MSG_TYPE_904, "%i", Type904)                                                                      \
    X(905, MSG_TYPE_905, "%b", Type905)                                                                      \
    X(906, MSG_TYPE_906, "", Type906)                                                                        \
    X(907, MSG_TYPE_907, "%i %i %l", Type907)                                                                \
    N(951, MSG_TYPE_951, "")                                                                                 \
    N(952, MSG_TYPE_952, "")                                                                                 \
    N(953, MSG_TYPE_953, "%i")                                                                               \
    N(954, MSG_TYPE_954, "%i")                                                                               \
    N(955, MSG_TYPE_955, "%i")

// Handler slots 126 to 130, which no message type reaches (Dispatch never calls them).
#define VNW_SPARE_SLOTS(S) S(126) S(127) S(128) S(129) S(130)

// One row of the table as data, for code that walks every type (tests, tools).
struct MsgRow {
    // The value Dispatch compares with the header's type after casting that to int32_t. It is not
    // the row's position: types 1 and 2 sit at indexes 0 and 1, but type 101 sits at index 2, so a
    // lookup has to compare this field instead of indexing with the number. In X rows the value
    // also becomes a case label, so two X rows with one number fail to compile in ProcessMsg.cpp.
    // That switch does not see N rows, so a number used twice there has to be caught by reading
    // the table.
    int32_t type;
    // The constant's own spelling as text, such as "MSG_HELLO" for 102. It comes from the same
    // token that the constant is generated from, so renaming a row changes both together. Set in
    // every row, and it points to a string literal, which lives as long as the program and must
    // not be freed or written to.
    const char* name;
    // The field codes in the order the fields follow the header, separated by single spaces: type
    // 102 has "%s %s %i", two %s fields and then one %i. A type that carries nothing after its
    // header, such as 107, has an empty string and not null, so code walking the rows can read the
    // text without a null test. Changing a code or its place changes what goes over the wire, and
    // a peer with the old format would no longer agree on the fields.
    const char* format;
    // Text only, for reports and comparisons: no slot can be called through it, since Dispatch
    // makes its calls from its own expansion of the table. Types 951 to 955 have null here, so
    // test it before printing or comparing. A name says that the slot exists, not that it handles
    // the message: in the base class OnBundle unpacks, and the other slots give -1 until a
    // subclass overrides them.
    const char* slot; // the handler slot's name, or null for a type that is never dispatched
};

// Turns an X row into a braced initializer in MsgRow's field order; reordering the struct's fields
// means reordering this line and the next. The # operator quotes the token as written, without
// expanding it, and the adjacent literals "On" and "Hello" join into "OnHello". Row 102 therefore
// becomes {102, "MSG_HELLO", "%s %s %i", "OnHello"}. The comma at the end belongs to the macro
// because the table puts nothing between its rows.
#define VNW_MSG_ROW_X(type, name, format, slot) {type, #name, format, "On" #slot},
// The N form has no slot argument to quote, so the fourth field is nullptr: row 953 becomes {953,
// "MSG_TYPE_953", "%i", nullptr}. Dispatch expands the same rows to nothing, which leaves 951 to
// 955 to its default branch and the result 0. Giving such a type a handler means turning its row
// into an X row with a slot name; the declaration, the base body and the case label then follow
// from the table.
#define VNW_MSG_ROW_N(type, name, format) {type, #name, format, nullptr},
// Expands the table into data, one element per row in the order written. The last row leaves a
// comma before the closing brace, which an initializer list permits. The numbers are not sorted,
// because 638 comes before 637, so a binary search by type could miss a row; walk the array
// instead. Being inline, it is one object for the whole program even though many sources include
// this header, and being constexpr it is there before any constructor runs.
inline constexpr MsgRow g_msgRows[] = {VNW_MESSAGE_TABLE(VNW_MSG_ROW_X, VNW_MSG_ROW_N)};
#undef VNW_MSG_ROW_X
#undef VNW_MSG_ROW_N

// Divides the array's bytes by those of one row, so the count follows the table without being kept
// by hand. The cast from size_t to int lets callers loop with an int index and compare it without
// mixing signed and unsigned. Valid indexes run from 0 to kMsgRowCount - 1, which is 130 for the
// present table.
inline constexpr int kMsgRowCount = static_cast<int>(sizeof g_msgRows / sizeof g_msgRows[0]);
// The 131 are 126 X rows and 5 N rows; the spare slots are not rows and do not count. Anyone who
// adds or removes a row has to change this number too, which makes a change of the protocol
// deliberate and catches a row lost in a merge. It checks the count alone: an edited number or
// format in an existing row compiles, and has to be matched with the peer by hand.
static_assert(kMsgRowCount == 131, "the protocol has 131 message types");
