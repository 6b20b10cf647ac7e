// The log-on sequence's helpers: the message table, the check of the socket library, and the
// texts of the log-on and profile boxes that several handlers share.
//
// Threads: CreateMessageTable runs on the game's thread before any receive thread starts; the
// rest may be called from any thread.
#pragma once

#include "vnwin.h"

#include <functional>
#include <optional>
#include <string>

// Makes g_pMsgTable and fills it, once; FALSE when memory ran out.
BOOL CreateMessageTable();

// What is known of the socket library in use. found false: nothing could be read.
struct SocketLibraryInfo {
    bool found = false;
    std::optional<std::string> version;
    std::optional<std::string> company;
};
// The platform's own by default (null restores it); tests inject theirs.
void SetSocketLibraryInfoSource(std::function<SocketLibraryInfo()> source);

// TRUE when the socket library's information was read and its maker is the expected one; with
// warn, a failed check asks the user whether to go on, and Yes makes it TRUE.
BOOL CheckWinsockVersion(std::string& version, std::string& company, BOOL warn);

// The library's string resources 307, 309 and 310, and the obscenity refusal of the lobby's
// room and profile answers.
std::string NewMemberNotice();
std::string NewPasswordNotice();
std::string BannedEmailNotice(const std::string& email, const std::string& member);
std::string ObscenityNotice();
