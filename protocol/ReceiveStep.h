// The one receive step of every receive loop: take the next whole message off a socket into a
// codec, checking its header against the frame or datagram that carried it.
//
//   Wait for reading (the loop's slice) -> ReceiveStep -> on Message, dispatch the codec.
//
// Threads: the socket's receiving thread, with a codec of its own.
#pragma once

#include "protocol/MsgCodec.h"
#include "protocol/MsgHdr.h"
#include "protocol/RQComSoc.h"

enum class ReceiveOutcome {
    Message, // the codec holds a decoded message; the header is the codec's own
    NotYet, // no whole message yet (or the deadline passed)
    SocketError, // the socket failed (its GetLastError says why); the loop ends
    HeaderRefused, // the header is malformed, unknown or longer than its frame; the loop ends
    BodyRefused, // the body did not decode; the message is dropped and the loop goes on
};

// One step, after Wait found the socket readable. Never blocks on a TCP socket: it reads only
// what the system holds. A message whose header is shorter than its frame is legal: the bytes
// after it are dropped. A header longer than its frame is refused before anything of that size
// is allocated.
ReceiveOutcome ReceiveStep(RQComSoc& socket, MsgCodec& codec);

// Decodes one frame of a stream read by its reader itself (FrameStream) in place: Message,
// HeaderRefused or BodyRefused as ReceiveStep tells them.
ReceiveOutcome DecodeFrame(MsgCodec& codec, const uint8_t* frame, uint32_t length);

// Steps and waits until one whole message has come, an error, or timeoutMs has passed
// (NotYet), for replies that span several reads.
ReceiveOutcome ReceiveWithin(RQComSoc& socket, MsgCodec& codec, int timeoutMs);
