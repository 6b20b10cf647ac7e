#include "protocol/ReceiveStep.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

// Takes the rest of a refused frame out of the socket's buffer.
void Discard(RQComSoc& socket)
{
    uint8_t scratch[MsgHdr::kSize];
    // The guard bounds the loop even if GetMsg kept returning bytes.
    for (int guard = 0; guard < 65536 && socket.GetMsg(scratch, sizeof scratch, 0) > 0; ++guard) { }
}

} // namespace

ReceiveOutcome ReceiveStep(RQComSoc& socket, MsgCodec& codec)
{
    int frame = socket.ReceiveMsgNoWait();
    if (frame < 0)
        return ReceiveOutcome::SocketError;
    if (frame == 0)
        return ReceiveOutcome::NotYet;

    // Zero-filled, so a frame shorter than a header cannot pass stale bytes for one.
    uint8_t head[MsgHdr::kSize] = {};
    // Only peeked, so the header bytes are still there for the full read into the codec's buffer
    // below.
    if (socket.GetMsg(head, sizeof head, 1) < 0)
        return ReceiveOutcome::SocketError;
    MsgHdr header;
    header.FromNet(head);
    // Must come before BeginDecode: a header claiming 50 bytes in a frame of 40 is refused before
    // a buffer is requested.
    if (header.m_nLength > static_cast<uint32_t>(frame)) {
        Discard(socket);
        return ReceiveOutcome::HeaderRefused;
    }
    uint8_t* buffer = nullptr;
    if (!codec.BeginDecode(header, buffer, static_cast<std::size_t>(frame)) || !buffer) {
        Discard(socket);
        return ReceiveOutcome::HeaderRefused;
    }
    int taken = socket.GetMsg(buffer, static_cast<int>(header.m_nLength), 0);
    if (taken < 0)
        return ReceiveOutcome::SocketError;
    // Whatever the header did not claim belongs to no message.
    Discard(socket);
    if (taken != static_cast<int>(header.m_nLength) || !codec.Decode())
        return ReceiveOutcome::BodyRefused;
    return ReceiveOutcome::Message;
}

ReceiveOutcome DecodeFrame(MsgCodec& codec, const uint8_t* frame, uint32_t length)
{
    if (length >= MsgHdr::kSize && codec.DecodeFrom(frame, length))
        return ReceiveOutcome::Message;
    // Only on a refusal: a header that no message may have ends the loop, a body that did not
    // decode is dropped.
    uint8_t head[MsgHdr::kSize] = {};
    std::memcpy(head, frame, std::min<std::size_t>(length, sizeof head));
    MsgHdr header;
    header.FromNet(head);
    uint8_t* buffer = nullptr;
    if (header.m_nLength > length || !codec.BeginDecode(header, buffer, length) || !buffer)
        return ReceiveOutcome::HeaderRefused;
    return ReceiveOutcome::BodyRefused;
}

// The first step runs before the clock is checked, so a timeout of 0 or less still tries once.
ReceiveOutcome ReceiveWithin(RQComSoc& socket, MsgCodec& codec, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        ReceiveOutcome outcome = ReceiveStep(socket, codec);
        if (outcome != ReceiveOutcome::NotYet)
            return outcome;
        // Rounds down to whole milliseconds, so less than one left counts as expired. A wait that
        // timed out goes round once more and ends here or with a message that just arrived.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ReceiveOutcome::NotYet;
        int ready = socket.WaitMs(0, static_cast<int>(left));
        if (ready == -1)
            return ReceiveOutcome::SocketError;
    }
}
