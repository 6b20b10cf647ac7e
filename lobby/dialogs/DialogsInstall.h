// Makes the wx log-on dialogs the ones the session's seams lead to: the log-in dialog, the
// membership profile sheet and the game request prompt. Call it once where the user interface
// is set up; the objects live for the whole process.
#pragma once

void InstallLogOnDialogs();
