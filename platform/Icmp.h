// Stand-in for the ICMP echo of "ICMP.DLL": IcmpCreateFile, IcmpSendEcho, IcmpCloseHandle.
//
// The echo goes out on an unprivileged ICMP datagram socket (allowed where the process's group is
// in net.ipv4.ping_group_range), else on a raw socket (needs CAP_NET_RAW); when neither opens,
// IcmpCreateFile fails. The reply record is our own type: size reply buffers as
// sizeof(IcmpEchoReply) + the request's data size.
//
// Threads: any; each call uses its handle's own socket, and every echo has a fresh identifier and
// sequence number, so several threads may ping at once.
#pragma once

#include "platform/Modules.h"

#include <cstdint>
#include <vector>

namespace vnw {

using IcmpHandle = void*;
inline IcmpHandle const kInvalidIcmpHandle = reinterpret_cast<IcmpHandle>(~uintptr_t(0));

// Reply status values (Win32's IP_ numbers).
constexpr uint32_t kIpSuccess = 0;
constexpr uint32_t kIpBufTooSmall = 11001;
constexpr uint32_t kIpDestNetUnreachable = 11002;
constexpr uint32_t kIpDestHostUnreachable = 11003;
constexpr uint32_t kIpDestProtUnreachable = 11004;
constexpr uint32_t kIpDestPortUnreachable = 11005;
constexpr uint32_t kIpReqTimedOut = 11010;
constexpr uint32_t kIpTtlExpiredTransit = 11013;
constexpr uint32_t kIpGeneralFailure = 11050;

struct IpOptionInformation {
    uint8_t ttl;
    uint8_t tos;
    uint8_t flags;
    uint8_t optionsSize;
    uint8_t* optionsData;
};

struct IcmpEchoReply {
    uint32_t address; // the replying host, network order
    uint32_t status; // kIpSuccess or another kIp value
    uint32_t roundTripTime; // whole milliseconds
    uint16_t dataSize;
    uint16_t reserved;
    void* data; // the echoed bytes, inside the caller's reply buffer
    IpOptionInformation options;
};

using IcmpCreateFileFn = IcmpHandle (*)();
using IcmpCloseHandleFn = int (*)(IcmpHandle handle);
// Returns the number of reply records written (0 or 1).
using IcmpSendEchoFn
    = uint32_t (*)(IcmpHandle handle, uint32_t destination, const void* requestData, uint16_t requestSize,
        const IpOptionInformation* options, void* replyBuffer, uint32_t replySize, uint32_t timeoutMs);

IcmpHandle IcmpCreateFile();
int IcmpCloseHandle(IcmpHandle handle);
uint32_t IcmpSendEcho(IcmpHandle handle, uint32_t destination, const void* requestData, uint16_t requestSize,
    const IpOptionInformation* options, void* replyBuffer, uint32_t replySize, uint32_t timeoutMs);

// The exports of the built-in "ICMP.DLL".
std::vector<ModuleExport> IcmpExports();

} // namespace vnw
