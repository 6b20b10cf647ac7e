// A manager started over the scripted fake "wsock32.dll", and helpers for frames.
#pragma once

#include "protocol/RQComMgr.h"
#include "protocol/RQSocTCP.h"
#include "protocol/RQSocUDP.h"
#include "tests/support/sockets/FakeWinsock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vnw::test {

// Writes the length as four bytes, highest first, whatever the byte order of the machine: 259 is
// 0x00000103 and gives 0, 0, 1, 3.
inline std::string LengthWord(uint32_t n)
{
    std::string s(4, '\0');
    s[0] = static_cast<char>(n >> 24);
    s[1] = static_cast<char>(n >> 16);
    s[2] = static_cast<char>(n >> 8);
    s[3] = static_cast<char>(n);
    return s;
}

// The length counts the message without its own four bytes: "abc" gives 0, 0, 0, 3 and then the
// text, 7 bytes in all. An empty message is four zero bytes.
inline std::string Frame(const std::string& message)
{
    return LengthWord(static_cast<uint32_t>(message.size())) + message;
}

class FakeNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mgr = std::make_unique<RQComMgr>();
        // A fatal failure in SetUp keeps the test body from running with a manager that did not
        // start.
        ASSERT_EQ(m_mgr->Startup(), 0);
    }
    void TearDown() override { m_mgr.reset(); }

    // A TCP client, opened unbound and connected (the fake connects at once).
    std::shared_ptr<RQSocTCP> ConnectedTcp()
    {
        auto s = std::dynamic_pointer_cast<RQSocTCP>(m_mgr->CreateSocket(RQ_SOCK_TCP));
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is noted
        // here and the null pointer returned by hand.
        EXPECT_TRUE(s);
        if (!s)
            return s;
        EXPECT_NE(s->Open(RQ_NO_ADDRESS, 0), -1);
        EXPECT_EQ(s->Connect(0x0100007F, 7000), 0);
        return s;
    }
    std::shared_ptr<RQSocUDP> ConnectedUdp()
    {
        auto s = std::dynamic_pointer_cast<RQSocUDP>(m_mgr->CreateSocket(RQ_SOCK_UDP));
        EXPECT_TRUE(s);
        if (!s)
            return s;
        EXPECT_NE(s->Open(0, 0), -1);
        EXPECT_EQ(s->Connect(0x0100007F, 7001), 0);
        return s;
    }
    static SOCKET Id(const RQSocketPtr& s) { return static_cast<SOCKET>(s->GetOption(RQ_OPT_HANDLE)); }

    FakeWinsock m_fake; // outlives the manager
    std::unique_ptr<RQComMgr> m_mgr;
};

} // namespace vnw::test
