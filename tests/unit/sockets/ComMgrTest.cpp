// RQComMgr over the scripted fake: start-up counting, binding failures, tracking and deferred
// deletion, resolving.
#include "FakeNet.h"

#include "platform/Modules.h"

using namespace vnw;
using namespace vnw::test;

namespace {

TEST(ComMgr, CreateSocketNeedsStartupAndAKnownKind)
{
    FakeWinsock fake;
    RQComMgr mgr;
    // Even a known kind gives null before Startup, so a caller must start the manager first.
    EXPECT_EQ(mgr.CreateSocket(RQ_SOCK_TCP), nullptr);
    ASSERT_EQ(mgr.Startup(), 0);
    for (int kind : {0, 5, -1})
        EXPECT_EQ(mgr.CreateSocket(kind), nullptr) << kind;
    for (int kind : {RQ_SOCK_TCP, RQ_SOCK_TCP_LISTENER, RQ_SOCK_UDP, RQ_SOCK_UDP_UNCONNECTED}) {
        RQSocketPtr s = mgr.CreateSocket(kind);
        ASSERT_NE(s, nullptr) << kind;
        EXPECT_EQ(s->GetOption(RQ_OPT_NONBLOCKING), 0); // made blocking
    }
    // Both UDP kinds end up as RQSocUDP objects; the cast fails if the unconnected kind gets
    // another class.
    EXPECT_NE(std::dynamic_pointer_cast<RQSocUDP>(mgr.CreateSocket(RQ_SOCK_UDP_UNCONNECTED)), nullptr);
}

TEST(ComMgr, WinsockStopsOnlyAtTheLastCleanup)
{
    FakeWinsock fake;
    RQComMgr mgr;
    ASSERT_EQ(mgr.Startup(), 0);
    // Startups are counted: the second call succeeds without calling WSAStartup again, and it
    // takes two Cleanup calls to reach WSACleanup. A Cleanup too many must not call it again.
    ASSERT_EQ(mgr.Startup(), 0);
    EXPECT_EQ(fake.Startups(), 1);
    mgr.Cleanup();
    EXPECT_EQ(fake.Cleanups(), 0);
    mgr.Cleanup();
    EXPECT_EQ(fake.Cleanups(), 1);
    mgr.Cleanup(); // nothing left to undo
    EXPECT_EQ(fake.Cleanups(), 1);
}

TEST(ComMgr, AFailedWsaStartupBlocksEveryLaterStartup)
{
    FakeWinsock fake;
    fake.SetStartupResult(WSAVERNOTSUPPORTED);
    RQComMgr mgr;
    EXPECT_EQ(mgr.Startup(), -1);
    EXPECT_EQ(mgr.GetLastError(), WSAVERNOTSUPPORTED);
    // The fake would now succeed, yet Startup still answers -1 and WSAStartup is not tried a
    // second time, because the first failure is remembered.
    fake.SetStartupResult(0);
    EXPECT_EQ(mgr.Startup(), -1);
    EXPECT_EQ(fake.Startups(), 1);
}

TEST(ComMgr, BindingFailureIsTheStepNumber)
{
    FakeWinsock fake;
    struct Case {
        ModuleHooks hooks;
        // Step 1 is loading the module, and the functions follow in order, so a failure at
        // function n is step n + 1: function 14 gives 15.
        int step;
    } cases[] = {{{true, 0}, 1}, {{false, 1}, 2}, {{false, 14}, 15}, {{false, 27}, 28}};
    for (const Case& c : cases) {
        // The hook must be in place before the manager is built, because the constructor does the
        // binding: the error can be read before Startup is called.
        ScopedModuleHooks hooks("wsock32.dll", c.hooks);
        RQComMgr mgr;
        EXPECT_EQ(mgr.GetLastError(), c.step);
        EXPECT_EQ(mgr.Startup(), -1);
        EXPECT_EQ(mgr.CreateSocket(RQ_SOCK_TCP), nullptr);
        EXPECT_EQ(RQComMgr::GetTable(), nullptr);
    }
    RQComMgr mgr; // bound again once the hook is gone
    EXPECT_EQ(mgr.GetLastError(), 0);
    EXPECT_NE(RQComMgr::GetTable(), nullptr);
}

TEST_F(FakeNetTest, ASocketThatCannotBindIsReturnedUntracked)
{
    // SetUp has already bound and started the manager, so this hook hits only the binding done for
    // the new socket.
    ScopedModuleHooks hooks("wsock32.dll", {false, 6}); // "socket"
    RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_TCP);
    // A caller cannot rely on a null check here: the object exists but has no handle, and its Open
    // fails.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetOption(RQ_OPT_HANDLE), -1);
    // Function 6 is step 7, counted as in the binding test above; the socket reports the step on
    // top of 11050.
    EXPECT_EQ(s->GetLastError(), 11050 + 7);
    EXPECT_EQ(m_mgr->GetLastError(), RQ_ERR_NO_SOCKET_OBJECT);
    EXPECT_EQ(s->Open(RQ_NO_ADDRESS, 0), -1);
}

TEST_F(FakeNetTest, AClosedSocketIsDeletedAtTheTenthPurge)
{
    // The weak pointer watches the object without keeping it alive. The inner block drops the last
    // strong pointer of the test, so after it only the manager holds the object.
    std::weak_ptr<RQComSoc> watch;
    {
        RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_TCP);
        watch = s;
        SOCKET id = Id(s);
        ASSERT_EQ(m_mgr->CloseSocket(s), 0);
        EXPECT_FALSE(m_fake.IsOpen(id));
        EXPECT_EQ(s->GetOption(RQ_OPT_HANDLE), -1);
    }
    // The handle is closed at once, but the object itself stays through nine purges and goes at
    // the tenth.
    for (int i = 1; i <= 9; ++i) {
        m_mgr->Purge(false);
        EXPECT_FALSE(watch.expired()) << i;
    }
    m_mgr->Purge(false);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(m_mgr->GetClosingCount(), 0);
}

TEST_F(FakeNetTest, AHolderKeepsAPurgedSocketAlive)
{
    RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_UDP);
    m_mgr->CloseSocket(s);
    m_mgr->Purge(true);
    EXPECT_EQ(s->Recv(nullptr, 0, 0), -1); // still a valid, closed object
}

TEST_F(FakeNetTest, TheLastCleanupDeletesEverySocket)
{
    // The returned pointer is dropped at once, so the manager's own reference keeps the socket
    // alive until Cleanup.
    std::weak_ptr<RQComSoc> open = m_mgr->CreateSocket(RQ_SOCK_TCP);
    std::weak_ptr<RQComSoc> listener = m_mgr->CreateSocket(RQ_SOCK_TCP_LISTENER);
    std::weak_ptr<RQComSoc> closed;
    {
        RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_UDP);
        closed = s;
        m_mgr->CloseSocket(s);
    }
    EXPECT_FALSE(open.expired());
    // SetUp called Startup once, so this single Cleanup is the last one. It has to release open
    // sockets as well as those closed but still waiting for deletion.
    m_mgr->Cleanup();
    EXPECT_TRUE(open.expired());
    EXPECT_TRUE(listener.expired());
    EXPECT_TRUE(closed.expired());
    EXPECT_EQ(m_fake.OpenCount(), 0);
}

TEST_F(FakeNetTest, ASocketBeyondTheTableIsStillClosed)
{
    std::vector<RQSocketPtr> sockets;
    // Exactly kCapacity sockets fit without an error. One more is still created and returned, with
    // the error set, so its handle would leak if CloseSocket took only sockets from the table.
    for (int i = 0; i < SockMap::kCapacity; ++i)
        sockets.push_back(m_mgr->CreateSocket(RQ_SOCK_TCP));
    EXPECT_EQ(m_mgr->GetLastError(), 0);
    RQSocketPtr extra = m_mgr->CreateSocket(RQ_SOCK_TCP);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(m_mgr->GetLastError(), RQ_ERR_TABLE_FULL);
    SOCKET id = Id(extra);
    EXPECT_EQ(m_mgr->CloseSocket(extra), 0);
    EXPECT_FALSE(m_fake.IsOpen(id));
}

TEST_F(FakeNetTest, AReusedHandleClosesTheStaleObject)
{
    RQSocketPtr older = m_mgr->CreateSocket(RQ_SOCK_TCP);
    SOCKET id = Id(older);
    // The fake hands out the same number again while the older object still holds it. The manager
    // must then detach the older one, or closing that later would close the newer socket's handle.
    m_fake.ReuseNextHandle(id);
    RQSocketPtr newer = m_mgr->CreateSocket(RQ_SOCK_TCP); // closes the older under the lock
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(older->GetOption(RQ_OPT_HANDLE), -1);
    EXPECT_EQ(Id(newer), id);
}

TEST_F(FakeNetTest, CloseSocketFindsAnObjectItsOwnerClosedFirst)
{
    std::weak_ptr<RQComSoc> watch;
    {
        RQSocketPtr s = m_mgr->CreateSocket(RQ_SOCK_UDP);
        watch = s;
        // The owner closes the socket behind the manager's back. CloseSocket must still accept the
        // object and answer 0, and the manager must let go of it at Cleanup.
        s->Close();
        EXPECT_EQ(m_mgr->CloseSocket(s), 0);
    }
    m_mgr->Cleanup();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(m_mgr->CloseSocket(nullptr), -1);
    EXPECT_EQ(m_mgr->GetLastError(), RQ_ERR_NO_SOCKET_OBJECT);
}

TEST_F(FakeNetTest, AnAcceptedSocketIsClosedThroughTheManager)
{
    auto listener = m_mgr->CreateSocket(RQ_SOCK_TCP_LISTENER);
    ASSERT_NE(listener->Open(0, 0), -1);
    m_fake.QueueAccept(Id(listener));
    // This object comes from the listener and not from CreateSocket, yet the manager has to close
    // it like its own.
    RQSocketPtr accepted = listener->Accept();
    ASSERT_NE(accepted, nullptr);
    SOCKET id = Id(accepted);
    EXPECT_TRUE(m_fake.IsOpen(id));
    EXPECT_EQ(m_mgr->CloseSocket(accepted), 0);
    EXPECT_FALSE(m_fake.IsOpen(id));
}

TEST_F(FakeNetTest, GetHostAddressAndPingHost)
{
    m_fake.AddHost("localhost", 0x0100007F);
    struct Case {
        const char* host;
        int result;
        uint32_t address;
    } cases[] = {
        {"127.0.0.1", 4, 0x0100007F},
        {"localhost", 4, 0x0100007F},
        {"nonexistent.invalid", 4, RQ_NO_ADDRESS},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(m_mgr->GetHostAddress(RQ_SOCK_TCP, c.host, &address), c.result) << c.host;
        EXPECT_EQ(address, c.address) << c.host;
    }
    uint32_t address = 0;
    EXPECT_EQ(m_mgr->GetHostAddress(RQ_SOCK_TCP, "127.0.0.1", nullptr), -1);
    EXPECT_EQ(m_mgr->GetHostAddress(0, "127.0.0.1", &address), -1);
    EXPECT_EQ(m_mgr->GetHostAddress(RQ_SOCK_TCP, nullptr, &address), -1);
    // The error belongs to the call with the null host, the last of the three.
    EXPECT_EQ(m_mgr->GetLastError(), RQ_ERR_NULL_HOST);
    // PingHost, unlike GetHostAddress, reports an unknown name as a failure.
    EXPECT_EQ(m_mgr->PingHost("nonexistent.invalid"), -1);
    EXPECT_EQ(m_mgr->GetLastError(), RQ_ERR_UNRESOLVED);
}

TEST_F(FakeNetTest, PingFailsCleanlyWithoutTheIcmpModule)
{
    // The hook fails one function of this module only, so the manager and its sockets stay usable
    // while Ping answers -1.
    ScopedModuleHooks hooks("ICMP.DLL", {false, 3});
    EXPECT_EQ(m_mgr->Ping(0x0100007F), -1);
}

} // namespace
