// The lobby window of the frame tests: opened through the lobby-window seam with a member "Me"
// and a memory registry, boxes answered by script, the tree fed through the session's seams.
#pragma once

#include "GuiFixture.h"

#include "api/LobbyWindows.h"
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/frame/CGPWindowThread.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "platform/Registry.h"
#include "session/CGameConnectStatus.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>

namespace frametest {

using guitest::GuiTest;

// Boxes answered by script, never shown: the calling thread must not wait on a person.
class ScriptedBoxes final : public IMessageBoxPresenter {
public:
    int ShowMessageBoxEx(HWND owner, const std::string& text, const char*, unsigned) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_owners.push_back(owner);
        }
        return Record(text);
    }
    int ShowMessageBox(const std::string& text, unsigned) override { return Record(text); }
    void ShowSocketErrorBox(const char*, unsigned, int) override { }
    void ShowSocketError(int) override { }
    void ShowSystemError(unsigned long, const char* caption) override { Record(caption ? caption : ""); }

    std::vector<std::string> Texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    // The owners ShowMessageBoxEx was given, in order.
    std::vector<HWND> Owners()
    {
        std::lock_guard lock(m_mutex);
        return m_owners;
    }
    std::atomic<int> answer {IDNO};

private:
    int Record(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
        return answer;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<HWND> m_owners;
};

class FrameGui : public GuiTest {
protected:
    // Runs before the lobby window opens.
    virtual void BeforeLobbyWindow() { }

    void SetUp() override
    {
        GuiTest::SetUp();
        if (IsSkipped())
            return;
        vnw::SetRegistry(vnw::MakeMemoryRegistry());
        BeforeLobbyWindow();
        g_LocalMember.SetName("Me");
        theApp.WriteMemberInt("FirstTimeUser", 1, "Me");
        theApp.m_bLobbyConnected = false;
        theApp.m_bFirstWaitEnded = false;
        g_GameConnectStatus.Set(0);
        SetMessageBoxPresenter(&m_boxes);
        InstallLobbyWindow({[this] { ++m_exits; }, nullptr});
        ASSERT_TRUE(ui::Find<IUiHost>()->StartLobbyWindow());
        m_frame = ui::Invoke([] { return GetMainFrame(); }, static_cast<CGPMainFrame*>(nullptr));
        ASSERT_TRUE(m_frame);
        ui::Invoke([this] {
            m_frame->SetCommandObserver([this](int id) {
                std::lock_guard lock(m_mutex);
                m_commands.push_back(id);
            });
        });
        // The tree is built by a posted step.
        ASSERT_TRUE(WaitUntil([this] { return m_frame->Tree()->GetRootItem().IsOk(); }));
        m_tree = ui::Find<ILobbyTree>();
    }
    void TearDown() override
    {
        if (auto* host = ui::Find<IUiHost>(); host && !IsSkipped()) {
            wxObject* closing = ui::Invoke(
                [] { return static_cast<wxObject*>(GetMainFrame()); }, static_cast<wxObject*>(nullptr));
            EXPECT_TRUE(host->CloseLobbyWindow(5000));
            ui::Invoke([] {}); // the window's own end is queued after its close
            // The frame itself is deleted in the toolkit's idle time: were that still to come
            // when the process ends, it would run against the libraries' exit-time cleanup.
            EXPECT_TRUE(WaitUntil([closing] { return !wxTheApp->IsScheduledForDestruction(closing); }));
        }
        for (int i = 0; i < 16; ++i) // the count never goes below 0
            theApp.DoWaitCursor(-1);
        SetMessageBoxPresenter(nullptr);
        vnw::SetRegistry(nullptr);
        GuiTest::TearDown();
    }

    std::vector<int> Commands()
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

    // The labels of an item's children, in display order (UI thread).
    std::vector<std::string> Children(const std::string& name)
    {
        return ui::Invoke(
            [&] {
                std::vector<std::string> out;
                CGPTreeCtrl* t = m_frame->Tree();
                const wxTreeItemId item = name.empty() ? t->GetRootItem() : t->FindItem(name);
                wxTreeItemIdValue cookie;
                for (wxTreeItemId c = t->GetFirstChild(item, cookie); c.IsOk();
                     c = t->GetNextChild(item, cookie))
                    out.push_back(t->GetItemText(c).ToStdString());
                return out;
            },
            std::vector<std::string> {});
    }

    // A room with three members, a private room, a game with two members (the Part's tree).
    void FeedTree()
    {
        m_tree->AddRoom("Main Hall", 1, "Chess", "", "The main room", "127.0.0.1", 0, 3, 0, 4000);
        m_tree->AddRoom("Private Den", 2, "Go", "secret", "", "127.0.0.1", 0, 2, 0, 4001);
        m_tree->AddRoom("Arena", 3, "Chess", "", "", "127.0.0.1", 0, 0, 0, 4002);
        m_tree->SetRoomSettings(1, {2, 4, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0});
        m_tree->AddMemberToRoom(1, "Me");
        m_tree->AddMemberToRoom(1, "bob");
        m_tree->AddMemberToRoom(1, "Alice");
        m_tree->AddGame("Chess Night", "127.0.0.1", 4, 4, 0, 10, 5000);
        m_tree->AddMemberToGame(1, "Chess Night", 1, 2, "Carol");
        m_tree->AddMemberToGame(1, "Chess Night", 0, 5, "Dave");
        m_tree->UpdateMember("Alice", 0x43, "Here", "A player", 0, 0);
        m_tree->UpdateGameState("Chess Night", 4, 1);
    }

    ScriptedBoxes m_boxes;
    CGPMainFrame* m_frame = nullptr;
    ILobbyTree* m_tree = nullptr;
    std::atomic<int> m_exits {0};
    std::mutex m_mutex;
    std::vector<int> m_commands;
};

} // namespace frametest
