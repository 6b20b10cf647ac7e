// What the benchmarks share: loopback addresses and the count of the process's allocations.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

// 127.0.0.1 at port.
inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Every allocation through operator new so far, in benchmarks linked with BenchAllocations.cpp
// (which replaces the global operators).
uint64_t AllocationCount();
