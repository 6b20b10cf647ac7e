// The lobby's user interface, installed into the session's seams at the first initialisation.
//
// The exports reach the toolkit only through this one call: the shared library links the wx
// lobby and defines it; the exports' tests, which bring recording fakes of their own, get the
// default that installs nothing.
#pragma once

void InstallLobbyUserInterface();
