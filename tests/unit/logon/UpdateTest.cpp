// The installer of a waiting update, in a temporary tree, with injected failures.
#include "session/Update.h"
#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"
#include "tests/unit/platform/TempFolder.h"

#include "LogOnFixture.h"

#include <filesystem>

namespace {

// Each case has its own module folder and drop folder, and the settings point the installer at
// them instead of the real ones. A result of 0 from the installer means that an update went in and
// the user has to log in again; 1 means that the log-on goes on.
class UpdateInstaller : public LogOnTest {
protected:
    void SetUp() override
    {
        LogOnTest::SetUp();
        vnw::GetSettings().updateModuleDir = m_modules.Path();
        vnw::GetSettings().updateDropDir = m_drop.Path();
    }
    std::string Module() const { return m_modules.File("RQWValid.dll"); }
    // A replacement that has to wait is kept in rename.ini under the module's file name, with the
    // path of the update as its value. An empty result means that none is waiting.
    std::string Record() const
    {
        return vnw::GetPrivateProfileString("rename", "RQWValid.dll", "", m_modules.File("rename.ini"));
    }
    static void Write(const std::string& path, const std::string& text)
    {
        ASSERT_TRUE(vnw::WriteFileAtomic(path, text));
    }
    // The marker tells a file that could not be read from one that is empty.
    static std::string Read(const std::string& path) { return vnw::ReadWholeFile(path).value_or("<none>"); }
    std::vector<std::string> Notices() const
    {
        return m_ui.CallsStartingWith(
            "BoxEx|You will need to re- log in to complete the updates.|QOR.NET Notice|"
            + std::to_string(MB_ICONINFORMATION | MB_TOPMOST));
    }

    // Default operations whose replace fails the first `failures` times.
    UpdateFileOps Failing(int failures)
    {
        UpdateFileOps ops = DefaultUpdateFileOps();
        auto real = ops.replace;
        // The counter goes up before the comparison, so failed tries count too. With failures = 3,
        // calls 1 to 3 return false without touching a file, and call 4 is the first to reach the
        // real replace.
        ops.replace = [this, failures, real](const std::string& from, const std::string& to) {
            return ++m_replaceCalls > failures && real(from, to);
        };
        // Waits are written down instead of slept, so a test can check both their number and their
        // length.
        ops.pause = [this](int ms) { m_pauses.push_back(ms); };
        return ops;
    }

    TempFolder m_modules;
    TempFolder m_drop;
    int m_replaceCalls = 0;
    std::vector<int> m_pauses;
};

TEST_F(UpdateInstaller, NoUpdateAnywhereGoesOnAtOnce)
{
    Write(Module(), "old");
    EXPECT_EQ(InstallPendingUpdate(Failing(0)), 1);
    EXPECT_EQ(m_replaceCalls, 0);
    EXPECT_EQ(Read(Module()), "old");
    EXPECT_TRUE(m_ui.Calls().empty());
}

TEST_F(UpdateInstaller, AnUpdateInASharedTemporaryFolderIsNeverTaken)
{
    vnw::GetSettings().updateDropDir.clear();
    std::string shared = (std::filesystem::temp_directory_path() / "RQWValid.upd").string();
    // A file that already has this name in the shared folder is neither overwritten here nor
    // removed below; only a file planted by this test is cleaned up.
    bool planted = !std::filesystem::exists(shared) && vnw::WriteFileAtomic(shared, "foreign");
    EXPECT_EQ(InstallPendingUpdate(Failing(0)), 1);
    EXPECT_EQ(m_replaceCalls, 0);
    if (planted)
        std::filesystem::remove(shared);
}

TEST_F(UpdateInstaller, ReplacesTheModuleFromEitherFolderAndTellsTheUser)
{
    struct Case {
        bool inDropFolder;
        bool oldModule;
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "drop folder " << c.inDropFolder << ", old module " << c.oldModule);
        m_ui.ClearCalls();
        // Clears away what the row before installed, so that the rows without an old module really
        // start without one.
        std::filesystem::remove(Module());
        if (c.oldModule)
            Write(Module(), "old");
        std::string upd = (c.inDropFolder ? m_drop : m_modules).File("RQWValid.upd");
        Write(upd, "new");
        EXPECT_EQ(InstallPendingUpdate(), 0);
        EXPECT_EQ(Read(Module()), "new");
        EXPECT_FALSE(std::filesystem::exists(upd));
        EXPECT_EQ(Notices().size(), 1u);
        EXPECT_EQ(InstallPendingUpdate(), 1) << "installed once";
    }
}

TEST_F(UpdateInstaller, AModuleThatCannotBeReplacedStaysAndTheReplacementWaitsForTheNextCall)
{
    Write(Module(), "old");
    Write(m_modules.File("RQWValid.upd"), "new");
    EXPECT_EQ(InstallPendingUpdate(Failing(100)), 1);
    EXPECT_EQ(m_replaceCalls, 7);
    EXPECT_EQ(m_pauses, std::vector<int>(7, 1)) << "a pause after each of the seven tries";
    EXPECT_EQ(Read(Module()), "old");
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(Record(), m_modules.File("RQWValid.upd"));

    // The next call carries the replacement out, silently, as a restart would, and goes on.
    m_replaceCalls = 0;
    EXPECT_EQ(InstallPendingUpdate(Failing(0)), 1);
    EXPECT_EQ(Read(Module()), "new");
    EXPECT_EQ(Record(), "");
    EXPECT_TRUE(Notices().empty());
}

TEST_F(UpdateInstaller, ASuccessOnALaterTryStillInstalls)
{
    Write(m_modules.File("RQWValid.upd"), "new");
    EXPECT_EQ(InstallPendingUpdate(Failing(3)), 0);
    // Tries 1 to 3 fail and are each followed by a pause; try 4 succeeds and adds none.
    EXPECT_EQ(m_pauses.size(), 3u);
    EXPECT_EQ(Read(Module()), "new");
    EXPECT_EQ(Record(), "");
}

TEST_F(UpdateInstaller, ARecordWhoseUpdateIsGoneIsDropped)
{
    Write(Module(), "old");
    // The record names a file that was not written, so the installer has nothing to put in place
    // and has to keep the old module.
    ASSERT_TRUE(vnw::WritePrivateProfileString(
        "rename", "RQWValid.dll", m_drop.File("gone.upd").c_str(), m_modules.File("rename.ini")));
    EXPECT_EQ(InstallPendingUpdate(Failing(0)), 1);
    EXPECT_EQ(Record(), "");
    EXPECT_EQ(Read(Module()), "old");
}

} // namespace
