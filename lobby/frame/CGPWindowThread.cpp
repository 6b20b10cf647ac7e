#include "lobby/frame/CGPWindowThread.h"

#include "lobby/banner/CAdBannerWnd.h"

#include "api/LobbyWindows.h"
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "lobby/dialogs/CdlgChat.h"
#include "lobby/dialogs/CdlgNews.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/dialogs/MessageBox.h"
#include "lobby/ui/SessionView.h"
#include "lobby/frame/StatusBar.h"
#include "lobby/ui/UiHost.h"
#include "platform/Settings.h"
#include "platform/WorkerThread.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/ui/LobbyChat.h"
#include "session/ui/LobbyFrame.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"
#include "session/ui/WaitCursor.h"

#include <wx/utils.h>
#include <wx/weakref.h>

#include <dlfcn.h>

#include <mutex>
#include <optional>

#ifndef VNW_PRODUCT_VERSION
// Lets a build that defines no version compile; FrameTitle takes "" as no version found.
#define VNW_PRODUCT_VERSION ""
#endif

namespace {

// The reference turns null by itself when the window is destroyed, so a closure that runs late
// finds no frame instead of a dangling pointer.
wxWeakRef<CGPMainFrame> g_frame; // UI thread
std::atomic<HWND> g_hLobbyWnd {nullptr};

std::mutex g_mxThread; // over the two below
std::shared_ptr<CGPWindowThread> g_thread;
LobbyWindowHooks g_hooks;

// Returns a copy so that a hook runs without the lock. The mutex is not recursive, so a hook that
// called GetLobbyThread under it would deadlock.
LobbyWindowHooks Hooks()
{
    std::lock_guard lock(g_mxThread);
    return g_hooks;
}

// The attention colour stays a marker here, because its real value depends on the button face at
// the time of drawing.
COLORREF ColourOf(LookColour colour)
{
    return colour == kColourAttention ? CLR_ATTENTION : vnw::LookColourOf(colour);
}

CdlgNewsInfo* OpenNewsWindow()
{
    auto news = GetNewsWindows().Current();
    return news ? news->MainWindow() : nullptr;
}

// An open news window waits for its OK: it stays in front of a lobby brought forward, so that
// the Enter meant for it is not typed into the lobby's chat (UI thread).
void KeepNewsInFront()
{
    if (CdlgNewsInfo* window = OpenNewsWindow())
        window->Raise();
}

// Restacks the window on top without activating it, which the toolkit's Raise would. The
// toolkit's calls are looked up in the process (the library is not built against its headers).
void RaiseWithoutFocus(wxTopLevelWindow& top)
{
    using GetWindow = void* (*)(void*);
    using Raise = void (*)(void*);
    static const auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto raise = reinterpret_cast<Raise>(dlsym(RTLD_DEFAULT, "gdk_window_raise"));
    if (void* window = getWindow && raise && top.GetHandle() ? getWindow(top.GetHandle()) : nullptr)
        raise(window);
    else
        top.Raise();
}

// With the news open, the lobby comes up behind it and never takes the focus from it: an Enter
// typed in between would otherwise reach the lobby's chat.
void RaiseLobby(CGPMainFrame& frame)
{
    if (OpenNewsWindow()) {
        RaiseWithoutFocus(frame);
        KeepNewsInFront();
    } else {
        frame.Raise();
    }
}

// Runs `fn` with the frame on the UI thread; nothing when there is no frame.
template<class Fn> void WithFrame(Fn&& fn)
{
    // The frame is tested inside the closure, since it may go away before the closure gets its
    // turn. Capturing by reference relies on Invoke not returning until the closure has run.
    ui::Invoke([&] {
        if (CGPMainFrame* frame = g_frame.get())
            fn(*frame);
    });
}

class LobbyWindowDoors final : public IUiHost,
                               public ILobbyWindows,
                               public ILobbyFrame,
                               public IStatusInfo,
                               public ILobbyChat,
                               public IWaitCursor,
                               public IBeep,
                               public vnw::ISessionView {
public:
    // --- IUiHost ---
    bool StartLobbyWindow() override
    {
        if (!vnw::UiHost::Start())
            return false;
        auto thread = std::make_shared<CGPWindowThread>(VNW_PRODUCT_VERSION);
        {
            // Stored before Start, so that code running during the start can already find the
            // thread through GetLobbyThread. The lock covers the assignment alone and is free
            // again when Start runs.
            std::lock_guard lock(g_mxThread);
            g_thread = thread;
        }
        if (!thread->Start())
            return false;
        // The frame is built by the first step queued; once a later one has run, it is known
        // whether the building failed.
        ui::Invoke([] {});
        return !thread->HasEnded();
    }
    bool HasLobbyWindow() override
    {
        auto thread = GetLobbyThread();
        return thread && !thread->HasEnded();
    }
    bool IsUiThread() override { return vnw::UiHost::IsUiThread(); }
    bool CloseLobbyWindow(int waitMs) override
    {
        auto thread = GetLobbyThread();
        // No thread, or one that has ended, counts as closed, so a repeated close succeeds at
        // once.
        if (!thread || thread->HasEnded())
            return true;
        thread->PostClose();
        // Waiting here would block the very thread that has to carry out the close. The answer is
        // the state right now, so false can simply mean that the close is still to run.
        if (vnw::UiHost::IsUiThread())
            return thread->HasEnded();
        return thread->WaitFor(std::chrono::milliseconds(waitMs));
    }

    // --- ILobbyWindows ---
    HWND LobbyWindow() override { return g_hLobbyWnd.load(); }
    HWND GameChatWindow() override { return GetGameChatWindowHandle(); }
    void ShowLobbyWindow(bool show) override
    {
        WithFrame([show](CGPMainFrame& f) {
            if (show) {
                f.Iconize(false);
                f.Show();
                RaiseLobby(f);
            } else {
                f.Hide();
            }
        });
    }

    // --- ILobbyFrame ---
    void UpdateButtons(bool connected) override
    {
        WithFrame([connected](CGPMainFrame& f) { f.UpdateButtons(connected); });
    }
    void ShowToolTips(bool show) override
    {
        WithFrame([show](CGPMainFrame& f) { f.ShowToolTips(show); });
    }
    // Never marshalled: the game's thread pings while the UI thread may be busy.
    int PingHost(const std::string& host) override { return CGPMainFrame::PingHostNow(host); }
    void BringToForeground() override
    {
        WithFrame([](CGPMainFrame& f) { RaiseLobby(f); });
    }

    // --- IStatusInfo ---
    const CTreeItemData* GetInfoItem() override { return CGPMainFrame::GetInfoItem(); }
    void SetStatusInfo(int layout, const std::vector<std::string>& texts) override
    {
        WithFrame([&](CGPMainFrame& f) { f.SetStatusInfo(layout, texts); });
    }
    void SetSimpleText(const char* text, LookColour colour) override
    {
        // Null and "" differ: null brings the parts back, "" puts up an empty simple text. The
        // optional carries that difference into the closure.
        std::optional<std::string> copy;
        if (text)
            copy = text;
        WithFrame(
            [&](CGPMainFrame& f) { f.SetSimpleText(copy ? copy->c_str() : nullptr, ColourOf(colour)); });
    }

    // --- ILobbyChat ---
    void AddChatLine(const std::string& text, LookColour textColour, const std::string& label,
        LookColour labelColour) override
    {
        // The masking and the settings on the calling thread; prefix and text in one closure.
        const std::string line = CGPMainFrame::MaskIfSet(text);
        WithFrame([&](CGPMainFrame& f) {
            f.AppendChatLine(line, ColourOf(textColour), label, ColourOf(labelColour));
        });
    }
    void ClearChatDisplay() override
    {
        WithFrame([](CGPMainFrame& f) { f.ClearChatDisplay(); });
    }
    void SetChatCaption(const std::string& caption) override
    {
        WithFrame([&](CGPMainFrame& f) { f.SetChatCaption(caption); });
    }
    void AddChatListPlayer(const std::string& name) override
    {
        WithFrame([&](CGPMainFrame& f) { f.AddChatListPlayer(name); });
    }
    void RemoveChatListPlayer(const std::string& name) override
    {
        WithFrame([&](CGPMainFrame& f) { f.RemoveChatListPlayer(name); });
    }
    void ClearChatList() override
    {
        WithFrame([](CGPMainFrame& f) { f.ClearChatList(); });
    }
    bool IsMuted(const std::string& name) override { return CGPMainFrame::IsMuted(name); }
    bool IsPreferred(const std::string& name) override { return CGPMainFrame::IsPreferred(name); }

    // --- IWaitCursor, IBeep: nothing waits for them ---
    void SetWaitCursor(bool busy) override
    {
        // Post does not wait, so the flag is captured by value and the frame is looked up only
        // when the closure runs.
        ui::Post([busy] {
            if (CGPMainFrame* frame = g_frame.get())
                frame->SetWaitCursor(busy);
        });
    }
    void RefreshCursor() override { }
    void Beep() override
    {
        ui::Post([] { wxBell(); });
    }

    // --- vnw::ISessionView ---
    bool MsgBoxSuppressed() const override
    {
        // Without a hook the boxes are not suppressed. The first test is needed because calling an
        // empty std::function throws.
        const LobbyWindowHooks hooks = Hooks();
        return hooks.msgBoxSuppressed && hooks.msgBoxSuppressed();
    }
    bool GameStartedOrRunning() const override
    {
        return g_LocalMember.m_bGameStarted.load() || g_LocalMember.m_bGameRunning.load();
    }
    wxWindow* LobbyWindow() const override { return g_frame.get(); }
    bool LobbyWindowExists() const override { return g_hLobbyWnd.load() != nullptr; }
    std::string SupportEmail() const override { return vnw::GetSettings().supportEmail; }
    std::string SupportWebPage() const override { return vnw::GetSettings().supportWebPage; }
    bool WaitCancelled() const override
    {
        // Either the closing flag or a stop request on the current worker's token ends a wait.
        return g_bClosing.load() || vnw::WorkerThread::CurrentStopToken().stop_requested();
    }
};

// Static, so the pointers handed out by InstallLobbyWindow stay valid while the process runs.
LobbyWindowDoors g_doors;

} // namespace

CGPWindowThread::CGPWindowThread(std::string productVersion)
    : m_strVersion(std::move(productVersion))
{
}

bool CGPWindowThread::InitInstance()
{
    auto* frame = new CGPMainFrame();
    if (!frame->CreateFrame(vnw::FrameTitle(m_strVersion))) {
        if (frame->GetHandle())
            frame->Destroy();
        else
            delete frame;
        ShowMessageBoxEx(nullptr, "Cannot create main window.", "Error Creating Main Window", 0);
        return false;
    }
    frame->Show();
    frame->Update();
    // A news window that came first keeps the focus: its Enter must not reach the chat entry.
    KeepNewsInFront();
    g_frame = frame;
    g_hLobbyWnd = frame->GetVnwHandle();
    return true;
}

void CGPWindowThread::OnClose()
{
    CGPMainFrame* frame = g_frame.get();
    if (!frame) {
        Quit(0);
        return;
    }
    g_hLobbyWnd = nullptr;
    g_frame = nullptr;
    // The toolkit deletes the window at its next idle time; the thread ends only after that, so
    // whoever waits for it finds the banner stopped and its records written.
    auto self = std::static_pointer_cast<CGPWindowThread>(shared_from_this());
    frame->CloseForSession([self] { self->Quit(0); });
}

int CGPWindowThread::ExitInstance()
{
    // The session's teardown sees a close in progress when it is what ended this thread.
    if (auto onExit = Hooks().onExit)
        onExit();
    return UiThread::ExitInstance();
}

CGPMainFrame* GetMainFrame()
{
    return g_frame.get();
}

// The shared pointer keeps the object alive for the caller even if a new start replaces it. An
// ended thread stays stored until then, so callers also test HasEnded, as HasLobbyWindow does.
std::shared_ptr<CGPWindowThread> GetLobbyThread()
{
    std::lock_guard lock(g_mxThread);
    return g_thread;
}

void InstallLobbyWindow(LobbyWindowHooks hooks)
{
    {
        // The hooks are in place before the first door is installed, so no call through a door can
        // miss them.
        std::lock_guard lock(g_mxThread);
        g_hooks = std::move(hooks);
    }
    ui::Install<IUiHost>(&g_doors);
    ui::Install<ILobbyWindows>(&g_doors);
    ui::Install<ILobbyFrame>(&g_doors);
    ui::Install<IStatusInfo>(&g_doors);
    ui::Install<ILobbyChat>(&g_doors);
    ui::Install<IWaitCursor>(&g_doors);
    ui::Install<IBeep>(&g_doors);
    vnw::SetSessionView(&g_doors);
    // Translates a native owner handle into the toolkit's window: the frame or its banner. A null
    // or unknown handle, or a missing frame, gives null.
    GetMessageBoxPresenter().SetOwnerResolver([](HWND owner) -> wxWindow* {
        CGPMainFrame* frame = g_frame.get();
        if (!frame || !owner)
            return nullptr;
        if (owner == frame->GetVnwHandle())
            return frame;
        CAdBannerWnd* banner = frame->AdBanner();
        return banner && owner == banner->Core().m_hWnd ? banner : nullptr;
    });
    InstallLobbyTree();
}
