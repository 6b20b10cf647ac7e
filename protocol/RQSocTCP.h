// A TCP socket of the message protocol: a client (kind 1) or a listener (kind 2). Each message
// travels in a frame: a 4-byte big-endian length (0 to 65535), then the message.
//
// Threads: see RQSockIP.h. Waits for reading, Available, Recv, ReceiveMsg and GetMsg belong to the
// receiving thread; SendMsg and Flush to the holder of the connection's send lock.
#pragma once

#include "protocol/RQSockIP.h"

class RQSocTCP : public RQSockIP {
public:
    RQSocTCP(int kind, int mode);
    // An accepted connection: starts open with the given handle.
    RQSocTCP(int kind, int mode, int handle);

    int Open(uint32_t address, int port) override;
    int Connect(uint32_t address, int port) override;
    RQSocketPtr Accept() override;
    // The system's readable bytes, plus any part of the next length word already taken out.
    int Available() override;
    int Recv(void* buffer, int length, int peek) override;
    int ReceiveMsgNoWait() override;
    int ReceiveMsg(int mode) override;
    int GetMsg(void* buffer, int max, int peek) override;
    int SendMsg(const void* buffer, int length) override;
    int Flush() override;

    // The framing's state, for tests: 0 waiting for a length, 1 length read, 2 partly received.
    int GetReceiveState() const { return m_nRecvState; }
    int GetSendCapacity() const { return m_nSendCapacity; }
    int GetPending() const { return m_nPending; }

protected:
    // A frame being received needs its whole length, not only the bytes already in.
    int RecvBytesHeld() const override { return m_nRecvState != 0 ? m_nFrameLength : m_nReceived; }
    int SendBytesHeld() const override { return m_nSent + m_nPending; }
    int CheckReadable(int available) override;

private:
    // Reads the 4-byte length word; -1 when the stream ends or fails first.
    int ReadLengthWord(int mode, uint8_t (&word)[4]);
    int ReceiveBody(int readable, bool noWait);
    // What Available would say, without asking the system when what it is known to hold
    // already reaches `wanted`.
    int Readable(int wanted);
    // Takes the system's bytes of an unfinished length word into m_word.
    int TakeWordPart(int bytes);

    // The receiving thread's, like the framing's other receive fields.
    // Part of the next length word already taken out of the system (state 0 only). Left there,
    // a few bytes of a large kernel buffer can hold its window shut, so the rest never comes.
    uint8_t m_word[4] = {};
    int m_nWordHeld = 0;
    // Bytes the system is known to hold: only our own reads take them away, so a burst of
    // frames needs no query per frame.
    int m_nKnownReadable = 0;
};
