// What the TCP and UDP socket objects share: the socket handle and addresses, the bound Winsock
// table, options, raw receive and send, Wait and the message buffers of the framing.
//
// Threads: the handle, the open flag, the mode and the last error are atomic, so Close may come
// from any thread. The receive fields belong to the one receiving thread; the send fields to the
// thread holding the owning connection's send lock. m_csBuffers is held only while a buffer is
// replaced (RQ_OPT_RECV_BUFFER, RQ_OPT_SEND_BUFFER). Buffers and the lock live until destruction,
// never freed by Close, so a thread still inside a call stays safe.
#pragma once

#include "platform/CriticalSection.h"
#include "protocol/RQComSoc.h"

#include <memory>

class RQSockIP : public RQComSoc {
public:
    ~RQSockIP() override;

    uint32_t Resolve(const char* host) override;
    int Close() override;
    int Recv(void* buffer, int length, int peek) override;
    int Send(const void* buffer, int length) override;
    int Wait(int forWriting, int seconds) override;
    int WaitMs(int forWriting, int milliseconds) override;
    int Available() override;
    int GetLastError() override;
    int SetOption(int option, int value) override;
    int GetOption(int option) override;
    const vnw::WsSockAddrIn* GetLocalAddress() override;
    const vnw::WsSockAddrIn* GetRemoteAddress() override;
    std::string GetLocalAddressText() override;

    int GetKind() const { return m_nKind; }
    int GetMode() const { return m_nMode.load(std::memory_order_relaxed); }
    bool IsOpen() const { return m_bOpen.load(std::memory_order_relaxed); }
    int Descriptor() const override { return vnw::WsDescriptor(static_cast<vnw::SOCKET>(Handle())); }
    vnw::WsHeldDescriptor HoldDescriptor() const override
    {
        return vnw::WsHoldDescriptor(static_cast<vnw::SOCKET>(Handle()));
    }

    static constexpr int kInitialBufferSize = 2048;

protected:
    // Binds the object's own table from the library the manager loaded; a failed binding leaves
    // the object without a socket and with 11050 + the failed step as its last error.
    RQSockIP(int kind, int mode);

    bool HasTable() const { return m_bTable; }
    int Handle() const { return m_hSocket.load(std::memory_order_acquire); }
    // After a failed table call: the table's last error becomes ours. Returns -1.
    int TakeWsError();
    // Fills an IPv4 socket address.
    vnw::WsSockAddrIn MakeAddress(uint32_t address, int port) const;
    bool ReadLocalAddress();
    // Replaces a buffer by one of `size` bytes keeping its first `keep` bytes; refuses a size not
    // above `keep`. Zero-filled. False on refusal or when memory runs out.
    bool ReplaceBuffer(std::unique_ptr<uint8_t[]>& buffer, int& capacity, int size, int keep);
    // Bytes of the current message held in the buffers (what a replacement must keep).
    virtual int RecvBytesHeld() const { return m_nReceived; }
    virtual int SendBytesHeld() const { return 0; }
    // Wait found a non-listener readable with `available` bytes: 0 fine, -1 (error set), -2.
    virtual int CheckReadable(int available);

    std::atomic<bool> m_bOpen {false};
    std::atomic<int> m_hSocket {-1};
    vnw::WsSockAddrIn m_localAddr {};
    vnw::WsSockAddrIn m_remoteAddr {};
    std::atomic<int> m_nMode;
    const int m_nKind;
    vnw::WinsockTable m_ws {};
    vnw::ModuleHandle m_hModule = nullptr;
    bool m_bTable = false;
    uint8_t m_cOptFlag = 0; // the last of REUSEADDR, KEEPALIVE or NODELAY set or read
    int m_nUserValue = 0;
    uint32_t m_nResolved = 0;
    bool m_bListening = false;

    // Receive fields of the framing (the receiving thread's).
    int m_nRecvState = 0;
    int m_nFrameLength = 0;
    int m_nRemaining = 0;
    int m_nAvailable = 0;
    int m_nReceived = 0;
    int m_nReadPos = 0;
    std::unique_ptr<uint8_t[]> m_pRecvBuf;
    int m_nRecvCapacity = 0;

    // Send fields (TCP; under the connection's send lock).
    std::unique_ptr<uint8_t[]> m_pSendBuf;
    int m_nSendCapacity = 0;
    int m_nPending = 0;
    int m_nSent = 0;

    vnw::CriticalSection m_csBuffers;
};
