/*
 * Binds one Winsock table for the process and lets each manager create, track and close sockets
 * through it. The first manager loads the library and the last one destroyed frees it, both under
 * the process mutex. A manager needs a successful Startup before CreateSocket gives anything;
 * CloseSocket then moves a socket to a closing queue, from which later Purge passes drop it. Where
 * both locks are held, the process mutex comes before the manager's own. That second lock is taken
 * again in nested calls, such as CreateSocket to CloseSocket, so it must stay re-entrant.
 */
#include "protocol/RQComMgr.h"

#include "platform/Icmp.h"
#include "platform/Modules.h"
#include "platform/Settings.h"
#include "protocol/RQSocTCP.h"
#include "protocol/RQSocUDP.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

using namespace vnw;

namespace {

// The binding shared by every manager and socket of the process.
std::mutex g_processMutex;
ModuleHandle g_hWinsock = nullptr;
int g_nBindStep = 0; // the step that failed, while no library is bound
std::atomic<bool> g_bTableFilled {false};
WinsockTable g_table {};
int g_nManagers = 0;

constexpr int kPingDataSize = 64;
constexpr uint8_t kPingFill = 0xAA;

} // namespace

RQComMgr::RQComMgr()
{
    int failedStep = 0;
    {
        std::lock_guard lock(g_processMutex);
        ++g_nManagers;
        // A load is tried just when the count reaches 1. After a failure, a second manager skips
        // it and reports the step kept in g_nBindStep; a new try has to wait until all managers
        // are gone.
        if (g_nManagers == 1 && !g_bTableFilled) {
            ModuleHandle module = LoadModule("wsock32.dll");
            int step = module ? BindWinsockTable(module, g_table) : 1;
            if (step) {
                if (module)
                    FreeModule(module);
                g_hWinsock = nullptr;
                g_nBindStep = step;
            } else {
                g_hWinsock = module;
                g_nBindStep = 0;
                // Set last, because GetTable reads the flag without the mutex and may hand out the
                // table at once.
                g_bTableFilled = true;
            }
        }
        if (!g_bTableFilled)
            failedStep = g_nBindStep ? g_nBindStep : 1;
    }
    if (failedStep) {
        // Without the library the manager gets no tables, and every Startup fails.
        m_nLastError = failedStep;
        return;
    }
    m_pSockets = std::make_unique<SockTable>();
    m_pClosing = std::make_unique<SockMap>();
    m_pListeners = std::make_unique<SockMap>();
}

RQComMgr::~RQComMgr()
{
    Cleanup();
    std::lock_guard lock(g_processMutex);
    // Sockets are closed before the library is freed, since the bound functions live in it.
    // m_pSockets is null if the binding failed in the constructor.
    if (g_nManagers == 1) {
        {
            CriticalSectionLock own(m_cs);
            if (m_pSockets)
                Purge(true);
            m_nStartupCount = 0;
        }
        if (g_hWinsock)
            FreeModule(g_hWinsock);
        g_hWinsock = nullptr;
        g_nBindStep = 0;
        g_bTableFilled = false;
    }
    --g_nManagers;
}

// The pointer is good until the last manager is destroyed; null while no library is bound.
const WinsockTable* RQComMgr::GetTable()
{
    return g_bTableFilled.load() ? &g_table : nullptr;
}

// Fills the caller's own table from the library already loaded. No further load is made, so the
// handle ends with the last manager. Gives 0 on success, else the failed step.
int RQComMgr::BindTable(WinsockTable& table, ModuleHandle& module)
{
    std::lock_guard lock(g_processMutex);
    if (!g_hWinsock)
        return g_nBindStep ? g_nBindStep : 1;
    module = g_hWinsock;
    return BindWinsockTable(g_hWinsock, table);
}

int RQComMgr::Startup()
{
    if (m_nLastError.load() != 0)
        return -1;
    // Read before the manager's lock: the destructor takes the process lock first.
    ModuleHandle module;
    {
        std::lock_guard process(g_processMutex);
        module = g_hWinsock;
    }
    CriticalSectionLock lock(m_cs);
    if (m_nStartupCount.load() == 0) {
        m_hModule = module;
        // 0x0101 asks for Winsock 1.1. WSAStartup returns its error code directly, so rc is what
        // gets stored.
        int rc = g_table.WSAStartup(0x0101, &m_wsaData);
        if (rc != 0) {
            m_nLastError = rc;
            return -1;
        }
    }
    ++m_nStartupCount;
    return 0;
}

// Undoes one Startup. With a count of 3, two calls just lower it and age the closing queue; the
// third closes every tracked socket, and does so before WSACleanup, while Winsock still works.
void RQComMgr::Cleanup()
{
    CriticalSectionLock lock(m_cs);
    int count = m_nStartupCount.load();
    if (count == 0)
        return;
    if (count == 1) {
        Purge(true);
        g_table.WSACleanup();
        m_nStartupCount = 0;
        m_hModule = nullptr;
    } else {
        m_nStartupCount = count - 1;
        Purge(false);
    }
}

// Null means no object was made. An object whose handle is -1 is still returned, untracked and
// with the error set, so callers must check the handle too. A full table also sets the error, but
// the socket returned is usable.
RQSocketPtr RQComMgr::CreateSocket(int kind)
{
    if (m_nStartupCount.load() == 0 || kind < RQ_SOCK_TCP || kind > RQ_SOCK_UDP_UNCONNECTED || !m_pSockets)
        return nullptr;
    RQSocketPtr socket;
    try {
        switch (kind) {
        case RQ_SOCK_TCP:
            socket = std::make_shared<RQSocTCP>(RQ_KIND_CLIENT, RQ_MODE_BLOCKING);
            break;
        case RQ_SOCK_TCP_LISTENER:
            socket = std::make_shared<RQSocTCP>(RQ_KIND_LISTENER, RQ_MODE_BLOCKING);
            break;
        case RQ_SOCK_UDP:
            socket = std::make_shared<RQSocUDP>(RQ_KIND_CLIENT, RQ_MODE_BLOCKING);
            break;
        default:
            socket = std::make_shared<RQSocUDP>(RQ_KIND_LISTENER, RQ_MODE_BLOCKING);
            break;
        }
    } catch (const std::bad_alloc&) {
        m_nLastError = RQ_ERR_NO_SOCKET_OBJECT;
        return nullptr;
    }
    int handle = socket->GetOption(RQ_OPT_HANDLE);
    if (handle == -1) {
        m_nLastError = RQ_ERR_NO_SOCKET_OBJECT;
        return socket;
    }
    CriticalSectionLock lock(m_cs);
    // The handle is in use again, so the object still registered with it is stale.
    if (RQSocketPtr older = m_pSockets->FindHandle(handle))
        CloseSocket(older);
    // Creating sockets is what ages the queue, and just when something was closed since the last
    // pass.
    if (m_nClosedCount > 0)
        Purge(false);
    if (kind == RQ_SOCK_TCP_LISTENER) {
        if (m_pListeners->Add(handle, socket, RQ_SOCK_TCP_LISTENER) < 0)
            m_nLastError = m_pListeners->GetLastError();
    } else if (m_pSockets->Add(socket) < 0) {
        m_nLastError = m_pSockets->GetLastError();
    }
    return socket;
}

int RQComMgr::CloseSocket(const RQSocketPtr& socket)
{
    if (!socket) {
        m_nLastError = RQ_ERR_NO_SOCKET_OBJECT;
        return -1;
    }
    CriticalSectionLock lock(m_cs);
    if (!m_pSockets)
        return socket->Close();
    RQSocketPtr tracked;
    int index = m_pListeners->FindObject(socket.get());
    if (index >= 0)
        tracked = m_pListeners->Remove(index);
    else
        tracked = m_pSockets->Remove(socket.get());
    int handle = socket->GetOption(RQ_OPT_HANDLE);
    // Neither tracked nor holding a handle: nothing left to close.
    if (!tracked && handle == -1)
        return 0;
    // A socket the tables could not hold (they were full, or Accept made it) is closed all the
    // same, and queued like any other.
    socket->PurgeCounter() = 0;
    m_pClosing->Add(handle, socket, -1);
    socket->Close();
    ++m_nClosedCount;
    return 0;
}

// CloseSocket sets the counter to 0 and each pass adds 1, so an entry stays through nine unforced
// passes and goes on the tenth, when 10 exceeds 9. A forced pass empties the queue and both
// tables.
void RQComMgr::Purge(bool force)
{
    CriticalSectionLock lock(m_cs);
    if (!m_pClosing || (m_nStartupCount.load() == 0 && !force))
        return;
    for (int i = 0; i < SockMap::kCapacity; ++i) {
        const SockMap::Entry& entry = m_pClosing->At(i);
        if (!entry.object)
            continue;
        int& counter = entry.object->PurgeCounter();
        ++counter;
        if (!force && counter <= 9)
            continue;
        // The manager lets go; a thread still holding the object keeps it alive.
        RQSocketPtr object = m_pClosing->Remove(i);
        object->Close();
    }
    if (force) {
        m_pSockets->RemoveAll([](RQSocketPtr object) { object->Close(); });
        for (int i = 0; i < SockMap::kCapacity; ++i)
            if (m_pListeners->At(i).object)
                m_pListeners->Remove(i)->Close();
    }
    // Counts closes since the last pass, not entries still queued; GetClosingCount gives those.
    m_nClosedCount = 0;
}

int RQComMgr::GetClosingCount()
{
    CriticalSectionLock lock(m_cs);
    return m_pClosing ? m_pClosing->GetCount() : 0;
}

uint32_t RQComMgr::ResolveHost(const char* host)
{
    const WinsockTable* ws = GetTable();
    if (!host || !ws)
        return RQ_NO_ADDRESS;
    uint32_t address = ws->inet_addr(host);
    if (address != WS_INADDR_NONE)
        return address;
    WsHostEnt* entry = ws->gethostbyname(host);
    if (!entry || !entry->h_addr_list || !entry->h_addr_list[0])
        return RQ_NO_ADDRESS;
    // Copied out at once, because the entry belongs to Winsock and a later lookup may overwrite
    // it. The address stays in network byte order.
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    return address;
}

int RQComMgr::GetHostAddress(int kind, const char* host, uint32_t* address)
{
    if (!host || !address) {
        m_nLastError = RQ_ERR_NULL_HOST;
        return -1;
    }
    if (kind < RQ_SOCK_TCP || kind > RQ_SOCK_UDP_UNCONNECTED)
        return -1;
    *address = ResolveHost(host);
    // The address size in bytes, given even when the lookup failed, so the caller must compare
    // *address with RQ_NO_ADDRESS.
    return 4;
}

// Gives the round trip in milliseconds, where 0 is a valid fast answer, or -1. It loads its own
// library for the call and needs no Startup.
int RQComMgr::Ping(uint32_t address)
{
    ModuleHandle module = LoadModule("ICMP.DLL");
    if (!module)
        return -1;
    auto create = FindSymbolAs<IcmpCreateFileFn>(module, "IcmpCreateFile");
    auto close = FindSymbolAs<IcmpCloseHandleFn>(module, "IcmpCloseHandle");
    auto sendEcho = FindSymbolAs<IcmpSendEchoFn>(module, "IcmpSendEcho");
    int rtt = -1;
    if (create && close && sendEcho) {
        IcmpHandle handle = create();
        if (handle != kInvalidIcmpHandle) {
            std::vector<uint8_t> reply(sizeof(IcmpEchoReply) + kPingDataSize, 0);
            uint8_t data[kPingDataSize];
            std::memset(data, kPingFill, sizeof data);
            uint32_t replies = sendEcho(handle, address, data, kPingDataSize, nullptr, reply.data(),
                static_cast<uint32_t>(reply.size()), static_cast<uint32_t>(GetSettings().pingTimeoutMs));
            if (replies > 0) {
                IcmpEchoReply record;
                std::memcpy(&record, reply.data(), sizeof record);
                // An answer that is not an echo reply (unreachable, expired) is no round trip.
                if (record.status == kIpSuccess)
                    rtt = static_cast<int>(record.roundTripTime);
            }
            close(handle);
        }
    }
    FreeModule(module);
    return rtt;
}

int RQComMgr::PingHost(const char* host)
{
    // A null host comes back as RQ_NO_ADDRESS too, and so ends as unresolved.
    uint32_t address = ResolveHost(host);
    if (address == RQ_NO_ADDRESS) {
        m_nLastError = RQ_ERR_UNRESOLVED;
        return -1;
    }
    return Ping(address);
}
