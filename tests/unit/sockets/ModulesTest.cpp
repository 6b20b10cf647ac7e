// The module registry and the pure parts of the Windows Sockets table.
#include "platform/Modules.h"
#include "platform/Icmp.h"
#include "platform/Winsock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace vnw;

namespace {

int One()
{
    return 1;
}
int Two()
{
    return 2;
}

// The cast drops the signature, so a caller has to name it again. The tests fetch with
// FindSymbolAs<int (*)()>, which matches One and Two exactly; a call through another type would be
// undefined.
ProcAddress P(int (*fn)())
{
    return reinterpret_cast<ProcAddress>(fn);
}

TEST(Modules, NamesOfModulesIgnoreCaseNamesOfFunctionsDoNot)
{
    // Registered, loaded and removed under three different spellings, so each of these steps has
    // to fold case.
    RegisterModule("Test1.DLL", {{"One", P(&One)}, {"Two", P(&Two)}});
    ModuleHandle m = LoadModule("tEST1.dll");
    ASSERT_NE(m, nullptr);
    auto one = FindSymbolAs<int (*)()>(m, "One");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one(), 1);
    EXPECT_EQ(FindSymbol(m, "one"), nullptr);
    EXPECT_EQ(FindSymbol(m, "Three"), nullptr);
    EXPECT_TRUE(FreeModule(m));
    // The first FreeModule ends the handle: freeing it again fails and lookups through it give
    // null. The registration itself outlives the handle and goes only with UnregisterModule.
    EXPECT_FALSE(FreeModule(m));
    EXPECT_EQ(FindSymbol(m, "One"), nullptr);
    UnregisterModule("test1.dll");
    EXPECT_EQ(LoadModule("test1.dll"), nullptr);
}

TEST(Modules, ALaterRegistrationHidesTheEarlierUntilRemoved)
{
    // Registrations under one name stack up. Unregistering takes off the newest, so the load for
    // `bottom` finds the table with One, and the last line of the test takes that one off too.
    RegisterModule("layered.dll", {{"F", P(&One)}});
    RegisterModule("layered.dll", {{"F", P(&Two)}});
    ModuleHandle top = LoadModule("layered.dll");
    UnregisterModule("layered.dll");
    ModuleHandle bottom = LoadModule("layered.dll");
    // A handle keeps the table it was loaded with.
    EXPECT_EQ(FindSymbolAs<int (*)()>(top, "F")(), 2);
    EXPECT_EQ(FindSymbolAs<int (*)()>(bottom, "F")(), 1);
    FreeModule(top);
    FreeModule(bottom);
    UnregisterModule("layered.dll");
}

TEST(Modules, HooksFailALoadOrHideTheNthExport)
{
    ModuleHandle icmp = LoadModule("ICMP.DLL"); // built in
    ASSERT_NE(icmp, nullptr);
    FreeModule(icmp);
    {
        // The first field makes LoadModule fail while the object is in scope. The hook finds its
        // module without regard to case.
        ScopedModuleHooks hooks("icmp.dll", {true, 0});
        EXPECT_EQ(LoadModule("ICMP.DLL"), nullptr);
    }
    ModuleHandle m = LoadModule("wsock32.dll");
    ASSERT_NE(m, nullptr);
    WinsockTable table {};
    EXPECT_EQ(BindWinsockTable(m, table), 0);
    // The hook counts exports from 1, so n hides kWinsockNames[n - 1], even for a handle loaded
    // before the hook was set. The bind result is 0 when complete and n + 1 when the nth name is
    // missing: for n = 27 the hidden name is WSACancelBlockingCall and the result is 28.
    for (int n : {1, 2, 27}) {
        ScopedModuleHooks hooks("WSOCK32.DLL", {false, n});
        EXPECT_EQ(FindSymbol(m, kWinsockNames[n - 1]), nullptr);
        EXPECT_EQ(BindWinsockTable(m, table), n + 1) << n;
    }
    EXPECT_EQ(BindWinsockTable(m, table), 0);
    FreeModule(m);
}

TEST(Winsock, BuiltInTableExportsTheNamesInBindingOrder)
{
    std::vector<ModuleExport> exports = WinsockExports();
    ASSERT_EQ(exports.size(), static_cast<size_t>(kWinsockFunctionCount));
    // A failed bind tells which function is missing by its position alone, so both lists must keep
    // one order.
    for (int i = 0; i < kWinsockFunctionCount; ++i)
        EXPECT_STREQ(exports[i].name, kWinsockNames[i]);
    EXPECT_STREQ(kWinsockNames[20], "__WSAFDIsSet");
    EXPECT_STREQ(kWinsockNames[26], "WSACancelBlockingCall");
}

TEST(Winsock, ErrnoMapsToWinsockNumbers)
{
    // Winsock numbers are fixed while errno values differ between systems, so the inputs are given
    // by name. Two pairs share a result: EPIPE with ECONNRESET (10054) and ENOMEM with ENOBUFS
    // (10055).
    struct Case {
        int error;
        int wsa;
    } cases[] = {
        {EINTR, 10004},
        {EBADF, 10009},
        {EACCES, 10013},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EMSGSIZE, 10040},
        {ENOPROTOOPT, 10042},
        {EOPNOTSUPP, 10045},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOBUFS, 10055},
        {ENOMEM, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.error), c.wsa) << std::strerror(c.error);
}

class WinsockTableTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test calls through an unbound
    // entry of `ws`.
    void SetUp() override
    {
        m_module = LoadModule("wsock32.dll");
        ASSERT_NE(m_module, nullptr);
        ASSERT_EQ(BindWinsockTable(m_module, ws), 0);
    }
    void TearDown() override { FreeModule(m_module); }

    WinsockTable ws {};
    ModuleHandle m_module = nullptr;
};

TEST_F(WinsockTableTest, StartupCountsAndRefusesCallsBeforeIt)
{
    // Until a WSAStartup succeeds, socket fails with WSANOTINITIALISED and there is nothing for
    // WSACleanup to undo.
    EXPECT_EQ(ws.socket(WS_AF_INET, WS_SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(ws.WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(ws.WSACleanup(), SOCKET_ERROR);

    // The forced failure is returned by WSAStartup itself and stays until it is set back to 0. The
    // failed start is not counted: one WSACleanup at the end balances the one that succeeded.
    SetWsaStartupFailure(WSAVERNOTSUPPORTED);
    WsaData data {};
    EXPECT_EQ(ws.WSAStartup(0x0101, &data), WSAVERNOTSUPPORTED);
    SetWsaStartupFailure(0);
    ASSERT_EQ(ws.WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0101);
    EXPECT_EQ(ws.closesocket(12345), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAENOTSOCK);
    // With no blocking call under way there is nothing to cancel, which is an error of its own.
    EXPECT_EQ(ws.WSACancelBlockingCall(), SOCKET_ERROR);
    EXPECT_EQ(ws.WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(ws.WSACleanup(), 0);
}

TEST_F(WinsockTableTest, AddressConversions)
{
    // The result is in network order: the bytes 7F 00 00 01, read as a little-endian number, give
    // 0x0100007F. In the short form "127.1" the last part fills the remaining three bytes.
    EXPECT_EQ(ws.inet_addr("127.0.0.1"), 0x0100007Fu);
    EXPECT_EQ(ws.inet_addr("127.1"), 0x0100007Fu); // inet_aton forms
    EXPECT_EQ(ws.inet_addr("not an address"), WS_INADDR_NONE);
    EXPECT_EQ(ws.inet_addr(nullptr), WS_INADDR_NONE);
    EXPECT_STREQ(ws.inet_ntoa(WsInAddr {0x0100007Fu}), "127.0.0.1");
    EXPECT_EQ(ws.htons(0x1234), 0x3412);
    EXPECT_EQ(ws.ntohs(0x3412), 0x1234);
}

} // namespace
