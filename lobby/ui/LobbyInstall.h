// Installs every part of the wx lobby into the session's seams (session/ui/). Called once per
// process before the first log-on; it starts nothing: the UI thread comes up when a window or a
// box is first needed, and without a display that start fails and the log-on with it.
#pragma once

void InstallLobbyUi();
