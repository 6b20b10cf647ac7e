/*
 * Checks that passwords survive a trip through the desktop secret service, and that the store
 * refuses work when no session bus can be reached. The first test is skipped without a service;
 * the second hides the bus through environment variables.
 */
#include "platform/SecretStore.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using vnwtest::ScopedEnv;

// Runs against the real secret service of the test environment (scripts/testenv starts one).
TEST(SecretStore, KeepsPasswordsInTheSecretService)
{
    auto store = vnw::MakeSecretServiceStore("VarnholtNW-test");
    if (!store->IsAvailable())
        GTEST_SKIP() << "no secret service in this environment (run under scripts/testenv)";
    // The length 9 is explicit because the password holds a zero byte, which would otherwise end
    // it after four.
    const std::string member = "Bob\\\xE9 1";
    const std::string password = std::string("p\xE4ss\0word", 9);
    ASSERT_TRUE(store->Store(member, password));
    // A second store object does the lookup, so the value must come from the service.
    EXPECT_EQ(vnw::MakeSecretServiceStore("VarnholtNW-test")->Lookup(member), password);
    EXPECT_FALSE(store->Lookup("Bob"));
    EXPECT_FALSE(vnw::MakeSecretServiceStore("another-application")->Lookup(member));
    EXPECT_FALSE(store->Store(member, "")) << "the empty text deletes";
    EXPECT_FALSE(store->Lookup(member));
    EXPECT_TRUE(store->Clear(member));
}

TEST(SecretStore, WithoutASessionBusNothingIsSaved)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // D-Bus clients can find a bus under this folder even without the address variable.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-vnw");
    auto store = vnw::MakeSecretServiceStore("VarnholtNW-test");
    EXPECT_FALSE(store->IsAvailable());
    EXPECT_FALSE(store->Store("Bob", "secret"));
    EXPECT_FALSE(store->Lookup("Bob"));
    EXPECT_TRUE(store->Clear("Bob"));
    EXPECT_FALSE(vnw::MakeUnavailableSecretStore()->Store("Bob", "secret"));
}
