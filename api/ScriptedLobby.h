// A scripted user in place of the lobby's windows, for games and tests that run the library
// without a display: the sample game, the demo and the end-to-end tests.
//
// The environment variable VARNHOLTNW_LOBBY_SCRIPT holds the answers, entries separated by ';'
// or new lines:
//   member=NAME             the member name the log-in dialog is given
//   password-file=PATH      the password: the first line of a file of the user's own that no one
//                           else may read (mode 0600 or 0400)
//   password-fd=N           or: the first line read from that open descriptor (then closed)
//   room=NAME               the room to enter (default: the first one listed)
//   create=GAME             form this game once the room is entered ...
//   players=N               ... and start it once N players (the captain included) are in it
//   seats=N                 the most players the formed game takes (default: players)
//   join=GAME               or: ask to join this game once it is listed
//   approve=yes|no          the answer to join requests and invitations (default yes)
//   boxes=stderr|quiet      whether the library's message boxes are written to stderr
//   results-server=HOST:PORT  where the results and global-data programs answer (a local
//                           service in place of the advertising server)
// The password never comes from the environment: an entry "password=" makes the script invalid.
//
// The scripted user acts in the lobby (enters nothing but the first room on its own) once the
// game has shown the lobby with ShowGatheringPlace, so the game registers its notifications
// first, as the calling order asks.
//
// Threads: the script's seams are called from every thread of the session; the tree model lives
// under TreeModelLock(), the rest under the object's own mutex. One thread of its own carries out
// the script's actions; it ends with the lobby "window".
#pragma once

#include <string>

struct LobbyScript {
    std::string member;
    std::string passwordFile;
    int passwordFd = -1;
    std::string room;
    std::string create;
    std::string join;
    int players = 0; // 0: the room's players needed to start
    int seats = 0; // 0: players
    bool approve = true;
    bool boxesToStderr = true;
    std::string resultsHost; // empty: the settings' own
    int resultsPort = 0;
};

// False with *error for an unknown entry, a bad value, a password in the script, or a script
// that names no member or no password source.
bool ParseLobbyScript(const std::string& text, LobbyScript& script, std::string* error);

// The password the script points to. A file must be a regular file of the calling user that
// neither group nor others may read; false with *error otherwise.
bool ReadScriptPassword(const LobbyScript& script, std::string& password, std::string* error);

// When VARNHOLTNW_LOBBY_SCRIPT is set and no log-in dialog is installed, installs the scripted
// user (once per process; each later log-on reads the script again). A script that cannot be
// read is reported on stderr and ignored.
void InstallScriptedLobbyFromEnvironment();

// The game showed the lobby: the scripted user may act from now on.
void ScriptedLobbyShown();
