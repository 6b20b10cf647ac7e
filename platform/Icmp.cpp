/*
 * Sends an ICMP echo request and waits for the answer that belongs to it, behind Win32-style
 * calls. Creating a handle opens a socket and enters it in a mutex-guarded set; sending looks the
 * handle up there, builds the packet, then reads until a matching answer, a failure or the
 * deadline ends the loop. Raw and datagram sockets deliver different bytes, so the kind recorded
 * at creation steers the parsing. Closing takes the handle out of the set before the socket goes
 * away.
 */
#include "platform/Icmp.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

namespace vnw {

namespace {

struct IcmpSocket {
    int fd;
    bool raw; // raw sockets see IP headers and every ICMP message of the host
};

std::mutex g_handlesMutex;
// Searched by pointer value alone, so kInvalidIcmpHandle is turned down without being
// dereferenced.
std::set<IcmpSocket*> g_handles;
std::atomic<uint32_t> g_echoCounter {0};

bool IsLive(IcmpSocket* s)
{
    std::lock_guard lock(g_handlesMutex);
    return g_handles.count(s) != 0;
}

// Ones' complement checksum over big-endian 16-bit words; an odd last byte counts as the high half
// of a word. The bytes 08 00 00 00 00 01 00 02 add up to 0x0803, giving 0xF7FC.
uint16_t Checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    if (size & 1)
        sum += static_cast<uint32_t>(data[size - 1]) << 8;
    // Carries above 16 bits are added back in at the bottom: 0x12345 becomes 0x2345 + 1 = 0x2346.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t UnreachableStatus(uint8_t code)
{
    switch (code) {
    case 0:
        return kIpDestNetUnreachable;
    case 2:
        return kIpDestProtUnreachable;
    case 3:
        return kIpDestPortUnreachable;
    // Host unreachable (code 1) lands here together with the codes that have no case of their own.
    default:
        return kIpDestHostUnreachable;
    }
}

using Clock = std::chrono::steady_clock;

} // namespace

IcmpHandle IcmpCreateFile()
{
    bool raw = false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (fd < 0)
        return kInvalidIcmpHandle;
    auto* s = new IcmpSocket {fd, raw};
    std::lock_guard lock(g_handlesMutex);
    g_handles.insert(s);
    return s;
}

int IcmpCloseHandle(IcmpHandle handle)
{
    auto* s = static_cast<IcmpSocket*>(handle);
    {
        std::lock_guard lock(g_handlesMutex);
        // Erasing claims the handle: when two threads close the same one, a single caller gets
        // past this line, so the socket is closed once.
        if (!g_handles.erase(s))
            return 0;
    }
    ::close(s->fd);
    delete s;
    return 1;
}

uint32_t IcmpSendEcho(IcmpHandle handle, uint32_t destination, const void* requestData, uint16_t requestSize,
    const IpOptionInformation*, void* replyBuffer, uint32_t replySize, uint32_t timeoutMs)
{
    auto* s = static_cast<IcmpSocket*>(handle);
    if (!s || !IsLive(s) || !replyBuffer || (!requestData && requestSize > 0))
        return 0;
    // Without room for a record, nothing is written and the caller sees just the 0. With room for
    // the record but not for the echoed data, the next check can still report a status.
    if (replySize < sizeof(IcmpEchoReply))
        return 0;
    auto* reply = static_cast<IcmpEchoReply*>(replyBuffer);
    std::memset(reply, 0, sizeof *reply);
    if (replySize < sizeof(IcmpEchoReply) + requestSize) {
        reply->status = kIpBufTooSmall;
        return 0;
    }

    // A fresh identifier and sequence per echo: the lobby and the banner may ping at once.
    uint32_t n = ++g_echoCounter;
    // The counter's low half becomes the sequence number and its high half is mixed into the
    // identifier, so the pair still changes when the sequence wraps: n = 0x00010002 gives sequence
    // 2 and the process id's low 16 bits XOR 1.
    uint16_t id = static_cast<uint16_t>((::getpid() ^ (n >> 16)) & 0xFFFF);
    uint16_t seq = static_cast<uint16_t>(n & 0xFFFF);
    // Header plus the largest payload a 16-bit size allows. Zero filling also sets the code to 0
    // and leaves the checksum field at 0, as Checksum needs when it runs over the packet.
    std::array<uint8_t, 8 + 65535> packet {};
    size_t size = 8 + requestSize;
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<uint8_t>(id >> 8);
    packet[5] = static_cast<uint8_t>(id);
    packet[6] = static_cast<uint8_t>(seq >> 8);
    packet[7] = static_cast<uint8_t>(seq);
    if (requestSize)
        std::memcpy(packet.data() + 8, requestData, requestSize);
    uint16_t sum = Checksum(packet.data(), size);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);

    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    auto start = Clock::now();
    ssize_t sent;
    do {
        sent
            = ::sendto(s->fd, packet.data(), size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        reply->status = kIpGeneralFailure;
        return 0;
    }

    // One budget for every read: stray replies (other pings, our own request on loopback) do not
    // extend it.
    auto deadline = start + std::chrono::milliseconds(timeoutMs);
    std::array<uint8_t, 65536> in;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // poll takes a negative timeout as no limit, so a passed deadline must become 0, which
        // still picks up a reply that has already arrived.
        if (left < 0)
            left = 0;
        pollfd p {s->fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0) {
            reply->status = rc == 0 ? kIpReqTimedOut : kIpGeneralFailure;
            return 0;
        }
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        // Another thread using this handle may have taken the datagram since poll returned.
        // MSG_DONTWAIT turns that into EAGAIN and a new poll with the time left, instead of
        // blocking past the deadline.
        ssize_t got = ::recvfrom(
            s->fd, in.data(), in.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            reply->status = kIpGeneralFailure;
            return 0;
        }
        const uint8_t* icmp = in.data();
        size_t icmpSize = static_cast<size_t>(got);
        if (s->raw) {
            if (icmpSize < 20)
                continue;
            // The low four bits give the IP header length in 32-bit words: 0x45 means 5 * 4 = 20
            // bytes. The check below leaves at least the 8-byte ICMP header to read.
            size_t ihl = static_cast<size_t>(in[0] & 0x0F) * 4;
            if (ihl < 20 || icmpSize < ihl + 8)
                continue;
            icmp += ihl;
            icmpSize -= ihl;
        } else if (icmpSize < 8) {
            continue;
        }
        uint8_t type = icmp[0];
        uint32_t status;
        const uint8_t* data = icmp + 8;
        size_t dataSize = icmpSize - 8;
        if (type == ICMP_ECHOREPLY) {
            // The kernel matches the identifier of a datagram socket itself.
            if (Be16(icmp + 6) != seq || (s->raw && Be16(icmp + 4) != id))
                continue;
            // Applies to echo replies alone: the errors handled below may come from a router on
            // the way, so their sender is not compared.
            if (s->raw && from.sin_addr.s_addr != destination)
                continue;
            status = kIpSuccess;
        } else if (s->raw && (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED)) {
            // An error quoting our request: its IP header, then our first 8 ICMP bytes.
            if (dataSize < 20)
                continue;
            size_t innerIhl = static_cast<size_t>(data[0] & 0x0F) * 4;
            if (innerIhl < 20 || dataSize < innerIhl + 8)
                continue;
            const uint8_t* quoted = data + innerIhl;
            if (quoted[0] != ICMP_ECHO || Be16(quoted + 4) != id || Be16(quoted + 6) != seq)
                continue;
            status = type == ICMP_TIME_EXCEEDED ? kIpTtlExpiredTransit : UnreachableStatus(icmp[1]);
            // What follows an error's header is the quoted packet, not echoed data, so none is
            // copied. The call still returns 1, and the status tells the outcome.
            dataSize = 0;
        } else {
            continue;
        }
        auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        reply->address = from.sin_addr.s_addr;
        reply->status = status;
        reply->roundTripTime = static_cast<uint32_t>(rtt < 0 ? 0 : rtt);
        // The buffer was checked for requestSize bytes only, so a longer reply is cut: 40 bytes
        // answering a 32-byte request copy 32.
        size_t copy = dataSize < requestSize ? dataSize : requestSize;
        reply->dataSize = static_cast<uint16_t>(copy);
        reply->data = static_cast<uint8_t*>(replyBuffer) + sizeof(IcmpEchoReply);
        if (copy)
            std::memcpy(reply->data, data, copy);
        return 1;
    }
}

std::vector<ModuleExport> IcmpExports()
{
    return {
        {"IcmpCreateFile", reinterpret_cast<ProcAddress>(&IcmpCreateFile)},
        {"IcmpCloseHandle", reinterpret_cast<ProcAddress>(&IcmpCloseHandle)},
        {"IcmpSendEcho", reinterpret_cast<ProcAddress>(&IcmpSendEcho)},
    };
}

} // namespace vnw
