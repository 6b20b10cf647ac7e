// The library's own internet functions on libcurl: the table that stands behind "wininet.dll".
//
// Handles are numbers of our own checked against a table; an unknown handle fails with error 6.
// Each transfer runs on a thread of the layer into a bounded buffer that the reading thread
// drains (curl pushes, the callers pull). Closing a handle from any thread cancels what runs on
// it and on the handles made from it: a read blocked on it ends with 12017. Every transfer has
// a connect and a no-data time-out (Settings: webConnectMs, webNoDataMs) that end it with 12002.
//
// HTTP: connecting does no I/O; the request target is sent exactly as given (control bytes and
// spaces are refused); HTTP/1.0 unless 1.1 is asked for; at most 5 redirects, to http and https
// only; credentials are sent only when the server asks for them, and never to another host.
// FTP: connecting logs in at once; one control connection per connection handle; active mode
// unless passive is asked for; a file search answers one name with its size.
//
// Threads: every function may be called from any thread. The handle table has one lock; each
// transfer's state has its own.
#pragma once

#include "platform/Modules.h"

#include <vector>

namespace vnw {

std::vector<ModuleExport> CurlWinInetExports();

} // namespace vnw
