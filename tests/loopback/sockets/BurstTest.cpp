// A long burst of frames from a raw peer while the receiver lags behind: whatever the
// kernel's window leaves at the end of its buffer (a part of a length word too), every frame
// arrives whole and nothing stalls.
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "protocol/ReceiveStep.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1, network order

class BurstTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_mgr = std::make_unique<RQComMgr>();
        ASSERT_EQ(m_mgr->Startup(), 0);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kLoopback;
        ASSERT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(m_listener, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_socket = m_mgr->CreateSocket(RQ_SOCK_TCP);
        ASSERT_TRUE(m_socket);
        ASSERT_NE(m_socket->Open(RQ_NO_ADDRESS, 0), -1);
        ASSERT_EQ(m_socket->Connect(kLoopback, ntohs(a.sin_port)), 0);
        pollfd p {m_listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_peer, 0);
    }
    void TearDown() override
    {
        if (m_socket)
            m_mgr->CloseSocket(m_socket);
        if (m_peer >= 0)
            ::close(m_peer);
        if (m_listener >= 0)
            ::close(m_listener);
        m_mgr.reset();
    }

    std::unique_ptr<RQComMgr> m_mgr;
    RQSocketPtr m_socket;
    int m_listener = -1;
    int m_peer = -1;
};

// One frame per send, as a peer's game messages come: each lands in a buffer of its own, and a
// full receive buffer is then mostly overhead, with the window shut at any byte of a frame.
TEST_P(BurstTest, EveryFrameArrivesWhileTheReceiverLags)
{
    std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    MsgCodec encoder(table);
    ASSERT_EQ(encoder.BeginEncode(MSG_GAME_MESSAGE), 1);
    std::string data(static_cast<size_t>(GetParam()), 'g');
    ASSERT_EQ(encoder.SetFieldB(0, data.data(), GetParam()), 1);
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(encoder.Encode(bytes, length), 1);
    uint32_t word = htonl(length);
    const std::string block = std::string(reinterpret_cast<char*>(&word), 4)
        + std::string(reinterpret_cast<char*>(bytes), length);
    constexpr int kSends = 40000;

    // The peer fills the connection until its sends would block, says so, then sends the rest.
    std::promise<void> full;
    auto sender = std::async(std::launch::async, [&] {
        bool told = false;
        for (int i = 0; i < kSends; ++i) {
            size_t sent = 0;
            while (sent < block.size()) {
                ssize_t n = ::send(m_peer, block.data() + sent, block.size() - sent,
                    MSG_NOSIGNAL | (told ? 0 : MSG_DONTWAIT));
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !told) {
                    full.set_value();
                    told = true;
                    continue;
                }
                if (n <= 0)
                    return false;
                sent += static_cast<size_t>(n);
            }
        }
        if (!told)
            full.set_value();
        return true;
    });
    ASSERT_EQ(full.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    constexpr long kExpected = kSends;
    auto receiver = std::async(std::launch::async, [&] {
        MsgCodec codec(table);
        long messages = 0;
        while (messages < kExpected) {
            ReceiveOutcome outcome = ReceiveStep(*m_socket, codec);
            if (outcome == ReceiveOutcome::Message) {
                ++messages;
                continue;
            }
            if (outcome != ReceiveOutcome::NotYet || m_socket->Wait(0, 5) == -1)
                break;
        }
        return messages;
    });
    bool done = receiver.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!done) {
        // Unstick both sides so the test can end and say what it saw.
        m_socket->Close();
        ::shutdown(m_peer, SHUT_RDWR);
    }
    EXPECT_TRUE(done) << "the stream stalled";
    EXPECT_EQ(receiver.get(), kExpected);
    EXPECT_TRUE(sender.get());
}

INSTANTIATE_TEST_SUITE_P(Sizes, BurstTest, ::testing::Values(100, 1024, 4000));

} // namespace
