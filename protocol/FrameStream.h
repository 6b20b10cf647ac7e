// The frames of a TCP stream read in batches by their reader itself: one non-blocking recv per
// wake-up into a large buffer, every whole frame parsed from it in place, a wait on the one
// descriptor only when a read found nothing. The framing is RQSocTCP's: a 4-byte big-endian
// length (0 to 65535), then the message.
//
//   for (;;) { n = Read(fd); if (n == 0) Wait(fd, ms); while (Next(frame, length)) use(frame); }
//
// A reader that expects bytes soon blocks in the read itself instead (ReadWaiting).
//
// Threads: the stream's one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class FrameStream {
public:
    // Room for this many bytes beside one whole frame in progress.
    explicit FrameStream(std::size_t batch = 128 * 1024);

    // One read of what the system holds: bytes read, 0 when nothing was there, -1 when the
    // stream ended or failed (Error() has the Winsock number).
    int Read(int fd);
    // The same read blocking until the first bytes come, the descriptor's receive time limit
    // passes (0 then) or the socket is shut down: one system call where a wait and a read are
    // two. On a non-blocking descriptor it reads what is there.
    int ReadWaiting(int fd);
    // Gives fd the receive time limit of ReadWaiting (above 0); false when the system refuses.
    static bool LimitWaitingReads(int fd, int milliseconds);
    // Waits until the descriptor is readable or closed: 0 ready, -2 the time passed, -1 failed.
    static int Wait(int fd, int milliseconds);
    // The next whole frame (without its length word); valid until the next Read. False when
    // none is whole yet, or the stream is broken (a length above 65535: Error() says so).
    bool Next(const uint8_t*& frame, uint32_t& length);

    int Error() const { return m_nError; }
    // The last read took all the system held (it found nothing, or less than it had room for):
    // a reader that would only find nothing again waits first.
    bool Drained() const { return m_bDrained; }
    // Bytes read and not yet handed out as frames.
    std::size_t Held() const { return m_nEnd - m_nBegin; }

private:
    int ReadWith(int fd, int flags);

    std::unique_ptr<uint8_t[]> m_pBuffer;
    std::size_t m_nCapacity;
    std::size_t m_nBegin = 0;
    std::size_t m_nEnd = 0;
    int m_nError = 0;
    bool m_bDrained = false;
};
