/*
 * Checks the registry stores: typed values, key names, deletion, and what the file store keeps
 * after failed writes, between processes and with damaged input. The parameterised tests write
 * through one store and read through Fresh, which for the file store means a new object that has
 * to load from disk. The later tests concern files alone and open several stores on one folder, so
 * they also show that a store does not rely on what it read earlier.
 */
#include "platform/Registry.h"
#include "platform/AtomicFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using vnw::RegKey;
using vnw::RegRoot;
using vnw::RegValue;

namespace {

RegKey PlayersKey()
{
    return RegKey::FromPath(RegRoot::CurrentUser, "Software\\Varnholt On-Line\\VarnholtNW\\Players");
}

// Both stores must behave alike; the file store is also checked after a reload from disk.
class RegistryStores : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { m_store = Fresh(); }
    // The memory store's contents live in the object itself, so it is created once and then handed
    // back. The file store is made anew at each call, so a test that reads through the result sees
    // what reached the folder.
    std::shared_ptr<vnw::IRegistryStore> Fresh()
    {
        if (!GetParam())
            return m_store ? m_store : vnw::MakeMemoryRegistry();
        return vnw::MakeFileRegistry(m_folder.Path());
    }

    // Declared before the store so that it is destroyed after it.
    TempFolder m_folder;
    std::shared_ptr<vnw::IRegistryStore> m_store;
};

} // namespace

TEST_P(RegistryStores, TypedValuesReadBackWithoutRegardToCase)
{
    RegKey bob = PlayersKey().Sub("Bob");
    ASSERT_TRUE(m_store->SetValue(bob, "MuteAll", RegValue::Dword(2)));
    // Tab and percent have a meaning in the file format, as field separator and escape, and the
    // last byte is not ASCII; all must come back unchanged.
    ASSERT_TRUE(m_store->SetValue(bob, "LastRoomCreated", RegValue::String("Chess\tRoom %41 \xE9")));
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    ASSERT_TRUE(m_store->SetValue(bob, "Blob", RegValue::Binary(std::string("\0\xFF\n", 3))));
    // Same name in another case: this replaces the value 2 and adds nothing. The listing below
    // still shows the first spelling in the first place.
    ASSERT_TRUE(m_store->SetValue(bob, "muteall", RegValue::Dword(0xFFFFFFFF)));

    auto store = Fresh();
    RegKey bobOtherCase = PlayersKey().Sub("BOB");
    EXPECT_EQ(store->GetValue(bobOtherCase, "MUTEALL"), RegValue::Dword(0xFFFFFFFF));
    EXPECT_EQ(store->GetValue(bob, "LastRoomCreated"), RegValue::String("Chess\tRoom %41 \xE9"));
    EXPECT_EQ(store->GetValue(bob, "Blob"), RegValue::Binary(std::string("\0\xFF\n", 3)));
    EXPECT_EQ(store->EnumValues(bob), (std::vector<std::string> {"MuteAll", "LastRoomCreated", "Blob"}));
    EXPECT_FALSE(store->GetValue(bob, "Missing"));
}

TEST_P(RegistryStores, NamesWithBackslashesStayOneKeyComponent)
{
    // Sub takes one component, so a backslash in a name must not split it. "%5C" is here as well
    // as "\" because a store that escapes backslashes but not percent signs would merge the two.
    const std::string names[] = {"a\\b", "..\\..\\Evil", "\\", "%5C", "with space", "tag\\MessageTimeStamp"};
    for (const auto& name : names)
        ASSERT_TRUE(m_store->SetValue(PlayersKey().Sub(name), "TimeStamp", RegValue::Dword(1))) << name;

    auto store = Fresh();
    auto members = store->EnumSubKeys(PlayersKey());
    // The names come back in the order in which they were created.
    EXPECT_EQ(members, std::vector<std::string>(std::begin(names), std::end(names)));
    EXPECT_FALSE(store->KeyExists(PlayersKey().Sub("a"))) << "no key made from a part of a name";
    EXPECT_FALSE(store->KeyExists(PlayersKey().Sub("..")));
    EXPECT_EQ(store->GetValue(PlayersKey().Sub("%5C"), "TimeStamp"), RegValue::Dword(1));
}

TEST_P(RegistryStores, DeletingAKeyTakesItsSubKeysAlong)
{
    RegKey bob = PlayersKey().Sub("Bob");
    // Nothing creates the key for Bob itself; writing below it is enough for the later calls to
    // find it.
    m_store->SetValue(bob.Sub("MuteList"), "MutePlayer1", RegValue::String("Eve"));
    m_store->SetValue(bob.Sub("PreferredList"), "PreferredPlayer1", RegValue::String("Ann"));
    m_store->SetValue(PlayersKey().Sub("Ann"), "TimeStamp", RegValue::Dword(5));
    EXPECT_EQ(m_store->EnumSubKeys(bob), (std::vector<std::string> {"MuteList", "PreferredList"}));

    EXPECT_TRUE(m_store->DeleteKey(bob));
    // Deleting something absent counts as success, for keys and for values.
    EXPECT_TRUE(m_store->DeleteKey(bob)) << "gone already";
    EXPECT_TRUE(m_store->DeleteValue(PlayersKey().Sub("Ann"), "Nothing"));
    auto store = Fresh();
    EXPECT_FALSE(store->KeyExists(bob.Sub("MuteList")));
    // The sibling key must survive the deletion.
    EXPECT_EQ(store->EnumSubKeys(PlayersKey()), std::vector<std::string> {"Ann"});
    EXPECT_TRUE(store->CreateKey(bob));
    EXPECT_TRUE(Fresh()->KeyExists(bob)) << "an empty key is kept";
}

INSTANTIATE_TEST_SUITE_P(Store, RegistryStores, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

TEST(FileRegistry, ACrashBetweenWritingAndRenamingKeepsTheOldValues)
{
    TempFolder folder;
    RegKey bob = PlayersKey().Sub("Bob");
    auto store = vnw::MakeFileRegistry(folder.Path());
    ASSERT_TRUE(store->SetValue(bob, "MuteAll", RegValue::Dword(1)));
    ASSERT_TRUE(store->SetValue(bob, "SortTree", RegValue::Dword(0)));

    std::string leftBehind;
    // The hook gets the path of the temporary file, and returning false makes the write fail
    // before the rename. It captures locals by reference, so it must be removed before they go out
    // of scope.
    vnw::SetAtomicWriteHookForTest([&](const std::string& temp) {
        leftBehind = temp;
        return false; // the process "dies" here
    });
    EXPECT_FALSE(store->SetValue(bob, "MuteAll", RegValue::Dword(2)));
    EXPECT_FALSE(store->DeleteKey(bob));
    // Without this the writes further down would fail too.
    vnw::SetAtomicWriteHookForTest(nullptr);

    ASSERT_FALSE(leftBehind.empty());
    EXPECT_TRUE(std::filesystem::exists(leftBehind)) << "the half-done file stays, as after a crash";
    // The store that failed is read as well as a new one: it must not go on showing the value 2 or
    // the deletion that never reached the file.
    for (auto reader : {store, vnw::MakeFileRegistry(folder.Path())}) {
        EXPECT_EQ(reader->GetValue(bob, "MuteAll"), RegValue::Dword(1));
        EXPECT_EQ(reader->GetValue(bob, "SortTree"), RegValue::Dword(0));
    }
    // Life goes on after the crash: the next write succeeds and clears what the crash left.
    EXPECT_TRUE(store->SetValue(bob, "MuteAll", RegValue::Dword(2)));
    EXPECT_EQ(vnw::MakeFileRegistry(folder.Path())->GetValue(bob, "MuteAll"), RegValue::Dword(2));
    EXPECT_FALSE(std::filesystem::exists(leftBehind)) << "stale temporary files go at the next write";
}

// Two processes on one folder, each writing values of its own as fast as it can: every write
// that reported success is in the file afterwards.
TEST(FileRegistry, TwoProcessesWritingAtOnceLoseNoWrite)
{
    TempFolder folder;
    constexpr int kWrites = 300;
    // A starting gate: nothing is written to the pipe, and the children block in read until its
    // last write end is closed. A child must close its own copy, or it would wait for itself.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // The child leaves through _exit on all paths, so it does not run the parent's test code
        // or destroy the temporary folder it inherited.
        if (children[c] == 0) {
            char start;
            ::close(go[1]);
            // A result of 0 is the end of the pipe, the signal to start; anything else is an
            // error.
            if (::read(go[0], &start, 1) != 0)
                ::_exit(3);
            auto store = vnw::MakeFileRegistry(folder.Path());
            // The processes use separate keys but the same file, so a write based on an outdated
            // read would lose the other's values.
            RegKey key = PlayersKey().Sub(c ? "Ann" : "Bob");
            for (int i = 0; i < kWrites; ++i) {
                if (!store->SetValue(
                        key, "Value" + std::to_string(i), RegValue::Dword(static_cast<uint32_t>(i))))
                    ::_exit(2);
            }
            ::_exit(0);
        }
    }
    ::close(go[0]);
    ::close(go[1]); // both start now
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit code 2 means a write reported failure, and 3 that the gate did not work.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    auto store = vnw::MakeFileRegistry(folder.Path());
    // Each value name is distinct, so one lost write would leave fewer than 300.
    for (const char* member : {"Bob", "Ann"})
        EXPECT_EQ(store->EnumValues(PlayersKey().Sub(member)).size(), size_t(kWrites)) << member;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(FileRegistry, DamagedLinesCostOnlyThemselvesAndOtherStoresSeeWrites)
{
    TempFolder folder;
    {
        // The inner block closes the stream, and so flushes the file, before a store reads it.
        std::ofstream out(folder.File("HKEY_CURRENT_USER.reg"), std::ios::binary);
        // After the header come tab-separated fields. The number 99999999999 exceeds the 32-bit
        // limit of 4294967295, %ZZ is not a hex escape, and the doubled backslash leaves an empty
        // key component. Those lines and the garbage are skipped, while the good lines around them
        // still load.
        out << "VNWREG 1\n"
            << "V\tSoftware\\A\tGood\tD\t7\n"
            << "V\tSoftware\\A\tBad\tD\t99999999999\n"
            << "V\tSoftware\\%ZZ\tBad\tS\tx\n"
            << "garbage line\n"
            << "V\tSoftware\\\\A\tBad\tS\tx\n"
            << "V\tSoftware\\A\tText\tS\tok%20too\n";
    }
    auto first = vnw::MakeFileRegistry(folder.Path());
    auto second = vnw::MakeFileRegistry(folder.Path());
    RegKey a = RegKey::FromPath(RegRoot::CurrentUser, "Software\\A");
    EXPECT_EQ(first->GetValue(a, "Good"), RegValue::Dword(7));
    EXPECT_EQ(first->GetValue(a, "Text"), RegValue::String("ok too"));
    // This would also list Bad if the oversized number had been cut down to fit instead of
    // dropped.
    EXPECT_EQ(first->EnumValues(a), (std::vector<std::string> {"Good", "Text"}));

    ASSERT_TRUE(second->SetValue(a, "Good", RegValue::Dword(8)));
    // The first store has already read the file, so it must notice the second one's write rather
    // than answer from memory.
    EXPECT_EQ(first->GetValue(a, "Good"), RegValue::Dword(8));
    EXPECT_FALSE(first->KeyExists(RegKey(RegRoot::LocalMachine, {"Software", "A"}))) << "roots are apart";
}
