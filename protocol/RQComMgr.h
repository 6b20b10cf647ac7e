// The one Winsock manager of the process: binds "wsock32.dll" by name, starts and stops Windows
// Sockets with a use count, makes the socket objects by kind and keeps track of them, closes them
// with deferred deletion, resolves host names and pings.
//
// Sockets are handed out by shared ownership; a purge drops only the manager's reference, so a
// thread still holding a closed socket (even one left behind after a time-out) stays safe.
//
// Threads: any thread may create and close sockets. m_cs (recursive: CreateSocket closes an older
// object under it) guards the start-up count's changes, the three tables and the closed count;
// the socket table's own lock comes after it. GetHostAddress, Ping and PingHost take no lock.
// Process-wide state (the module, the filled flag, the number of managers) has a mutex of its own.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/Winsock.h"
#include "protocol/RQComSoc.h"
#include "protocol/SockMap.h"

#include <atomic>
#include <memory>

class RQComMgr {
public:
    RQComMgr();
    ~RQComMgr();
    RQComMgr(const RQComMgr&) = delete;
    RQComMgr& operator=(const RQComMgr&) = delete;

    // Starts Windows Sockets 1.1 on the first call and counts every success: 0, or -1.
    int Startup();
    // Undoes one Startup; the last one deletes every socket object and stops Windows Sockets.
    void Cleanup();
    // RQ_SOCK_TCP, RQ_SOCK_TCP_LISTENER, RQ_SOCK_UDP or RQ_SOCK_UDP_UNCONNECTED, made blocking.
    RQSocketPtr CreateSocket(int kind);
    // Closes the socket now and deletes it at the tenth purge after: 0, or -1 for null.
    int CloseSocket(const RQSocketPtr& socket);
    // 4, with *address RQ_NO_ADDRESS when the host cannot be resolved; -1 for bad arguments.
    int GetHostAddress(int kind, const char* host, uint32_t* address);
    // Round-trip time of one ICMP echo in whole milliseconds, or -1.
    int Ping(uint32_t address);
    int PingHost(const char* host);
    void Purge(bool force);
    int GetLastError() const { return m_nLastError.load(); }

    // The process-wide table of Windows Sockets functions, for code that calls them directly;
    // null while no manager has bound the library.
    static const vnw::WinsockTable* GetTable();

    // A socket object binds its own copy of the table from the library the manager loaded: 0, or
    // the binding step that failed (1: no library).
    static int BindTable(vnw::WinsockTable& table, vnw::ModuleHandle& module);

    // For tests: the start-up count and the closing list's size.
    int GetStartupCount() const { return m_nStartupCount.load(); }
    int GetClosingCount();

private:
    uint32_t ResolveHost(const char* host);

    std::atomic<int> m_nStartupCount {0};
    vnw::WsaData m_wsaData {};
    vnw::ModuleHandle m_hModule = nullptr;
    std::unique_ptr<SockTable> m_pSockets;
    std::unique_ptr<SockMap> m_pClosing;
    std::unique_ptr<SockMap> m_pListeners;
    std::atomic<int> m_nLastError {0};
    int m_nClosedCount = 0;
    vnw::CriticalSection m_cs;
};
