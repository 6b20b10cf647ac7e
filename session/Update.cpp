/*
 * Settles a replacement recorded by an earlier call first, then looks for a fresh update and tries
 * it a limited number of times. Success clears the record, shows a notice and returns 0. Running
 * out of attempts records the update's path, which is what the next call starts from.
 */
#include "session/Update.h"

#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"
#include "platform/Settings.h"
#include "session/ui/MessageBoxes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr const char* kRecordSection = "rename";
constexpr const char* kRecordKey = "RQWValid.dll";

bool IsRegularFile(const std::string& path)
{
    struct stat info { };
    // stat follows links, so a link to a regular file counts, and a failed lookup counts as
    // absent.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReplaceFile(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Only a rename across file systems goes on to the copy; other errors return false, which the
    // caller can retry.
    if (errno != EXDEV)
        return false;
    // Another file system: an atomic copy beside the module, then the update goes.
    auto data = vnw::ReadWholeFile(from);
    if (!data || !vnw::WriteFileAtomic(to, *data))
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

UpdateFileOps DefaultUpdateFileOps()
{
    UpdateFileOps ops;
    ops.exists = IsRegularFile;
    ops.replace = ReplaceFile;
    ops.pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return ops;
}

std::string UpdateModuleDir()
{
    const std::string& dir = vnw::GetSettings().updateModuleDir;
    return dir.empty() ? vnw::ConfigFolder() + "/modules" : dir;
}

int InstallPendingUpdate()
{
    return InstallPendingUpdate(DefaultUpdateFileOps());
}

int InstallPendingUpdate(const UpdateFileOps& ops)
{
    const vnw::Settings& settings = vnw::GetSettings();
    const std::string dir = UpdateModuleDir();
    const std::string dll = dir + "/RQWValid.dll";
    const std::string record = dir + "/rename.ini";

    // A replacement an earlier call had to put off; it happens silently, as at a restart.
    std::string deferred = vnw::GetPrivateProfileString(kRecordSection, kRecordKey, "", record);
    // The record goes once its file has vanished or been installed; a failed replace keeps it.
    if (!deferred.empty() && (!ops.exists(deferred) || ops.replace(deferred, dll)))
        vnw::WritePrivateProfileString(kRecordSection, kRecordKey, nullptr, record);

    std::string upd = dir + "/RQWValid.upd";
    if (!ops.exists(upd) && !settings.updateDropDir.empty())
        upd = settings.updateDropDir + "/RQWValid.upd";
    if (!ops.exists(upd))
        return 1;

    // A rename does not create the target's folder, which may be absent when the update lies in
    // the drop folder.
    vnw::MakeFolders(dir);
    // A pause follows each failure: 3 attempts at 200 ms wait 600 ms in all. With 0 attempts the
    // update is recorded at once.
    for (int attempt = 0; attempt < settings.updateAttempts; ++attempt) {
        if (ops.replace(upd, dll)) {
            vnw::WritePrivateProfileString(kRecordSection, kRecordKey, nullptr, record);
            ShowMessageBoxEx(nullptr, "You will need to re- log in to complete the updates.",
                "QOR.NET Notice", MB_ICONINFORMATION | MB_TOPMOST);
            return 0;
        }
        ops.pause(settings.updateRetryMs);
    }
    vnw::WritePrivateProfileString(kRecordSection, kRecordKey, upd.c_str(), record);
    return 1;
}
