#include "lobby/ui/SessionView.h"

#include "platform/Settings.h"
#include "platform/WorkerThread.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"

#include <atomic>

namespace vnw {

namespace {

// Reads the session's own state. The lobby window and the suppression flag are the lobby
// frame's to report; until a view that knows them is installed there is no lobby window and
// nothing is suppressed.
class DefaultView final : public ISessionView {
public:
    bool MsgBoxSuppressed() const override { return false; }
    bool GameStartedOrRunning() const override
    {
        return g_LocalMember.m_bGameStarted.load() || g_LocalMember.m_bGameRunning.load();
    }
    wxWindow* LobbyWindow() const override { return nullptr; }
    bool LobbyWindowExists() const override { return false; }
    std::string SupportEmail() const override { return GetSettings().supportEmail; }
    std::string SupportWebPage() const override { return GetSettings().supportWebPage; }
    bool WaitCancelled() const override
    {
        return g_bClosing.load() || vnw::WorkerThread::CurrentStopToken().stop_requested();
    }
};

DefaultView g_defaultView;
std::atomic<ISessionView*> g_view {nullptr};

} // namespace

void SetSessionView(ISessionView* view)
{
    g_view.store(view, std::memory_order_release);
}

ISessionView& GetSessionView()
{
    ISessionView* view = g_view.load(std::memory_order_acquire);
    return view ? *view : g_defaultView;
}

} // namespace vnw
