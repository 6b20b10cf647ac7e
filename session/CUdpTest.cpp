#include "session/CUdpTest.h"

#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/MsgCodec.h"
#include "protocol/MsgHdr.h"
#include "protocol/RQComMgr.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/ConnectionSupport.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiSeam.h"

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUdpFailureText
    = "We are unable to successfully complete UDP messsage\ntransmission with your current Internet "
      "Connection.\n\nYou may be behind a firewall.  You will need to establish \na different connection in "
      "order to play this game.";

// Whole seconds of a clock that the system time cannot move.
int64_t NowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The probe: own member name, the test socket's local address, own UDP port.
std::vector<uint8_t> MakeProbe(const std::shared_ptr<const FrmtCtrl>& table, RQComSoc& socket)
{
    MsgCodec codec(table);
    std::string name = g_LocalMember.GetName();
    std::string address = socket.GetLocalAddressText();
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (!codec.BeginEncode(MSG_HELLO) || !codec.SetFieldS(0, name.c_str())
        || !codec.SetFieldS(1, address.c_str()) || !codec.SetFieldI(0, g_LocalMember.m_nUdpPort.load())
        || !codec.Encode(buffer, length) || !buffer)
        return {};
    return std::vector<uint8_t>(buffer, buffer + length);
}

enum class ReadResult { Read, Empty, Stop };

// The datagram of frame bytes that ReceiveMsgNoWait took in: Read when it yielded bytes
// (dispatched when it decoded), Stop on a socket failure or a refused header.
ReadResult ReadDatagram(
    RQComSoc& socket, int frame, const std::shared_ptr<const FrmtCtrl>& table, CUdpTestHandler& handler)
{
    uint8_t head[MsgHdr::kSize] = {};
    if (socket.GetMsg(head, sizeof head, 1) < 0)
        return ReadResult::Stop;
    MsgCodec codec(table);
    MsgHdr header;
    header.FromNet(head);
    uint8_t* buffer = nullptr;
    if (!codec.BeginDecode(header, buffer, static_cast<std::size_t>(frame)) || !buffer)
        return ReadResult::Stop;
    int taken = socket.GetMsg(buffer, static_cast<int>(header.m_nLength), 0);
    if (taken < 0)
        return ReadResult::Stop;
    if (taken == 0)
        return ReadResult::Empty;
    // A datagram the codec refuses is dropped.
    if (taken == static_cast<int>(header.m_nLength) && codec.Decode())
        handler.Dispatch(&codec, header, buffer);
    return ReadResult::Read;
}

} // namespace

CUdpTest::CUdpTest() = default;

CUdpTest::~CUdpTest()
{
    auto lobby = theApp.m_pLobbyConnection.Get();
    if (lobby && lobby->m_hUdpTestThread) {
        Close();
        return;
    }
    TakeAndClose(m_mxSocket, m_pSocket);
}

BOOL CUdpTest::Open(const std::string& host, int port)
{
    auto manager = theApp.m_pComMgr.Get();
    if (!manager) {
        ShowSocketError(RQ_ERR_NO_SOCKET_OBJECT);
        return FALSE;
    }
    // The own UDP port is bound again for each room: an older socket of this test lets go of it
    // first.
    TakeAndClose(m_mxSocket, m_pSocket);

    RQSocketPtr socket = OpenOwnUdpSocket();
    if (!socket)
        return FALSE;
    uint32_t address = 0;
    if (!ResolveOrShow(*socket, host, address)) {
        ReturnOwnUdpSocket(std::move(socket));
        return FALSE;
    }
    // Connected, so that only the echo it probes can answer the test.
    if (socket->Connect(address, port) == -1) {
        ShowSocketError(socket->GetLastError());
        ReturnOwnUdpSocket(std::move(socket));
        return FALSE;
    }
    {
        std::lock_guard lock(m_mxSocket);
        m_pSocket = std::move(socket);
    }
    m_bClosed = false;
    return TRUE;
}

BOOL CUdpTest::Start()
{
    m_nStartTime = NowSeconds();
    return TRUE;
}

int CUdpTest::Close(CLobbyConnection* lobby)
{
    TakeAndClose(m_mxSocket, m_pSocket);
    m_bClosed = true;
    std::shared_ptr<CLobbyConnection> session = lobby ? nullptr : theApp.m_pLobbyConnection.Get();
    if (!lobby)
        lobby = session.get();
    if (lobby) {
        std::shared_ptr<vnw::WorkerThread> thread = lobby->m_hUdpTestThread.Take();
        StopWorkerThread(thread);
    }
    return 1;
}

RQSocketPtr CUdpTest::GetSocket() const
{
    std::lock_guard lock(m_mxSocket);
    return m_pSocket;
}

bool CUdpTest::TakeSocket(const RQSocketPtr& socket)
{
    std::lock_guard lock(m_mxSocket);
    if (!socket || m_pSocket != socket)
        return false;
    m_pSocket = nullptr;
    return true;
}

CUdpTestHandler::CUdpTestHandler(std::shared_ptr<const FrmtCtrl> table)
    : ProcessMsg(std::move(table))
{
}

int32_t CUdpTestHandler::OnHello(const uint8_t* /*msg*/)
{
    // The echo's fields are read but not checked: the connected socket already is the check.
    if (MsgCodec* codec = GetCodec()) {
        char name[64] = {};
        char address[64] = {};
        int32_t port = 0;
        codec->GetFieldS(0, name, sizeof name - 1);
        codec->GetFieldS(1, address, sizeof address - 1);
        codec->GetFieldI(0, port);
    }
    // The test thread reports the first echo once its socket has let go of the own UDP port.
    ++m_nEchoCount;
    return 1;
}

std::shared_ptr<vnw::WorkerThread> StartUdpTestThread()
{
    std::shared_ptr<CUdpTest> test = theApp.m_pUdpTest.Get();
    if (!test)
        return nullptr;
    auto thread = std::make_shared<vnw::WorkerThread>();
    bool started = StartSessionThread(*thread, [test = std::move(test)](std::stop_token stop) mutable {
        return UdpTestThread(std::move(test), stop);
    });
    return started ? thread : nullptr;
}

uint32_t UdpTestThread(std::shared_ptr<CUdpTest> test, std::stop_token stop)
{
    std::shared_ptr<const FrmtCtrl> table = g_pMsgTable.Get();
    RQSocketPtr socket = test ? test->GetSocket() : nullptr;
    if (!table || !socket)
        return 0;
    const vnw::Settings& settings = vnw::GetSettings();
    bool echoed = false;
    {
        CUdpTestHandler handler(table);
        const std::vector<uint8_t> probe = MakeProbe(table, *socket);
        // The end of the room connection is noticed only after something was read.
        bool leave = false;
        do {
            // Probe about once a second until something arrives, the time is up or the socket fails.
            int frame = 0;
            while (frame <= 0) {
                if (g_bClosing || stop.stop_requested() || !SessionThreadCurrent()) {
                    leave = true;
                    break;
                }
                if (!probe.empty() && socket->SendMsg(probe.data(), static_cast<int>(probe.size())) != 0)
                    socket->GetLastError();
                int ready = socket->WaitMs(0, settings.udpTestProbeWaitMs);
                if (NowSeconds() - test->GetStartTime() > settings.udpTestLimitSeconds) {
                    leave = true;
                    break;
                }
                if (ready == -1) {
                    leave = true;
                    break;
                }
                if (ready == 0)
                    frame = socket->ReceiveMsgNoWait();
            }
            if (leave)
                break;
            ReadResult read = ReadDatagram(*socket, frame, table, handler);
            echoed = handler.GetEchoCount() > 0;
            if (read == ReadResult::Stop
                || (read == ReadResult::Read && (echoed || g_LocalMember.m_bUdpWorks)))
                leave = true;
        } while (!leave && theApp.m_bRoomConnected);
    }
    // The own UDP port is let go of before UDP counts as working, so that the game's UDP
    // connection, which may follow at once, can take it.
    const bool current = test->TakeSocket(socket);
    if (current) {
        ReturnOwnUdpSocket(socket);
    } else {
        socket->SetOption(RQ_OPT_REUSEADDR, 1);
        socket->Close();
    }
    // Nothing of a session that ended meanwhile is the next one's news.
    if (!SessionThreadCurrent())
        return 0;
    if (echoed)
        ReportUdpWorks();
    // A test that was stopped, or whose socket a newer run of the test took over, failed nothing.
    else if (!g_LocalMember.m_bUdpWorks && !stop.stop_requested() && current)
        ReportUdpFailure();
    return 0;
}

void ReportUdpWorks()
{
    g_LocalMember.m_bUdpWorks = true;
    g_LocalMember.m_bOperationPending = false;
    if (auto* frame = ui::Find<ILobbyFrame>())
        frame->UpdateButtons(true);
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(nullptr, kColourAttention);
    theApp.DoWaitCursor(-1);
}

void ReportUdpFailure()
{
    if (g_bClosing)
        return;
    g_LocalMember.m_bOperationPending = false;
    theApp.DoWaitCursor(-1);
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(nullptr, kColourAttention);
    ShowMessageBox(kUdpFailureText, MB_ICONEXCLAMATION);
}
