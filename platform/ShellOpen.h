// Stand-in for the shell's "open" verb on a web address: the user's browser (or mail program)
// shows it through xdg-open, started directly, never through a shell.
//
// Only http, https, ftp and mailto addresses are opened: an address is outside input (an
// advertisement list, a page the service sent), and any other scheme could run or reveal
// something on the user's machine.
//
// Threads: any thread. ShellOpen returns as soon as the program started; the callback runs
// later on a small thread of its own that waits for the program to end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vnw {

// True for "http:", "https:", "ftp:" or "mailto:" (any case) followed by at least one byte,
// with no control byte anywhere.
bool IsOpenableUrl(std::string_view url);

// Called once, with whether the opener ended with exit status 0.
using ShellOpenDone = std::function<void(bool ok)>;

// Starts the opener (Settings::shellOpenProgram) on url. False, and no callback, when the
// address is refused or the program could not be started.
bool ShellOpen(const std::string& url, ShellOpenDone done = {});

// Tests: replaces the start of the program; the address check stays in front of it. An empty
// hook goes back to the real program.
using ShellOpenHook = std::function<bool(const std::string& url, ShellOpenDone done)>;
void SetShellOpenHook(ShellOpenHook hook);

} // namespace vnw
