#include "protocol/FrameStream.h"

#include "platform/Winsock.h"
#include "protocol/ByteOrder.h"
#include "protocol/RQComSoc.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr std::size_t kWord = 4;
constexpr std::size_t kLargestFrame = kWord + RQ_MAX_FRAME;

} // namespace

FrameStream::FrameStream(std::size_t batch)
    : m_pBuffer(new uint8_t[batch + kLargestFrame])
    , m_nCapacity(batch + kLargestFrame)
{
}

int FrameStream::Read(int fd)
{
    return ReadWith(fd, MSG_DONTWAIT);
}

int FrameStream::ReadWaiting(int fd)
{
    return ReadWith(fd, 0);
}

bool FrameStream::LimitWaitingReads(int fd, int milliseconds)
{
    if (fd < 0 || milliseconds <= 0)
        return false;
    timeval limit {milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

int FrameStream::ReadWith(int fd, int flags)
{
    if (m_nError != 0)
        return -1;
    // What is left is at most one unfinished frame: moved to the front, the whole batch fits
    // behind it.
    if (m_nBegin > 0) {
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nBegin, m_nEnd - m_nBegin);
        m_nEnd -= m_nBegin;
        m_nBegin = 0;
    }
    for (;;) {
        const std::size_t room = m_nCapacity - m_nEnd;
        ssize_t n = ::recv(fd, m_pBuffer.get() + m_nEnd, room, flags);
        if (n > 0) {
            m_nEnd += static_cast<std::size_t>(n);
            m_bDrained = static_cast<std::size_t>(n) < room;
            return static_cast<int>(n);
        }
        if (n == 0) {
            m_nError = vnw::WSAECONNRESET;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_bDrained = true;
            return 0;
        }
        m_nError = vnw::WsaErrorFromErrno(errno);
        return -1;
    }
}

int FrameStream::Wait(int fd, int milliseconds)
{
    pollfd p {fd, POLLIN, 0};
    for (;;) {
        int rc = ::poll(&p, 1, milliseconds);
        if (rc > 0)
            return 0;
        if (rc == 0)
            return -2;
        if (errno != EINTR)
            return -1;
    }
}

bool FrameStream::Next(const uint8_t*& frame, uint32_t& length)
{
    while (m_nError == 0 && m_nEnd - m_nBegin >= kWord) {
        const uint8_t* at = m_pBuffer.get() + m_nBegin;
        const uint32_t size = vnw::LoadBE32(at);
        if (size > static_cast<uint32_t>(RQ_MAX_FRAME)) {
            m_nError = RQ_ERR_LENGTH;
            return false;
        }
        if (m_nEnd - m_nBegin - kWord < size)
            return false;
        m_nBegin += kWord + size;
        // An empty frame carries no message.
        if (size == 0)
            continue;
        frame = at + kWord;
        length = size;
        return true;
    }
    return false;
}
