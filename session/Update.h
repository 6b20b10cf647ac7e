// The installer of a waiting update of the companion module "RQWValid.dll".
//
// The update "RQWValid.upd" is taken only from the folders the settings name (the module's own
// folder, then an optional drop folder), never from a shared temporary folder. It replaces the
// module by one rename, so a failure always leaves the old module (or none, if there was none)
// in place. When it cannot be put in place, the replacement is recorded ("rename.ini" beside the
// module, section "rename") and tried again by the next call. The module is never loaded here.
//
// Threads: the game's thread, inside the initialising export.
#pragma once

#include <functional>
#include <string>

struct UpdateFileOps {
    std::function<bool(const std::string& path)> exists; // a regular file is there
    // Puts from in place of to in one step (to may be absent); false when it did not happen.
    std::function<bool(const std::string& from, const std::string& to)> replace;
    std::function<void(int milliseconds)> pause;
};

UpdateFileOps DefaultUpdateFileOps();

// The module's folder: Settings::updateModuleDir, else ConfigFolder()/modules.
std::string UpdateModuleDir();

// 1: go on with the initialisation; 0: the update was installed and the user was told to log
// in again.
int InstallPendingUpdate();
int InstallPendingUpdate(const UpdateFileOps& ops);
