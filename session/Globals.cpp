// The objects built when the library is loaded, in their order. The application object and
// the local member are never destroyed: a worker thread that was given up on may still use
// them while the process ends.
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"

CLobbyApp& theApp = *new CLobbyApp;
CLocalMember& g_LocalMember = *new CLocalMember;
