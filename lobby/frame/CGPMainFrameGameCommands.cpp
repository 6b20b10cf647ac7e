// The lobby frame's commands that form and start games: Create Room, Create Game, Start Game and
// Change Gaming Profile. The tree carries each out (ILobbyTree); the frame only refuses or hands
// it the entry. All run on the UI thread.
#include "lobby/frame/CGPMainFrame.h"
#include "lobby/tree/CGPTreeCtrl.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/ui/LobbyTree.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/UiSeam.h"

void CGPMainFrame::OnCreateRoom()
{
    std::optional<std::string> refusal;
    {
        CDeferringLockGuard lock(TreeModelLock());
        refusal = vnw::CreateRoomRefusal(CommandStateLocked());
    }
    if (refusal) {
        ShowMessageBox(*refusal, 0);
        return;
    }
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->CreateRoom("\nPlease specify Room settings below.", false);
}

void CGPMainFrame::OnCreateGame()
{
    const CRoomItemData* room = nullptr;
    {
        CDeferringLockGuard lock(TreeModelLock());
        room = g_LocalMember.m_pCurrentRoom.load();
    }
    // Without a room there is nothing to create a game in; the tree checks the rest.
    if (!room)
        return;
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->CreateGame(room);
}

void CGPMainFrame::OnStartGame()
{
    // A posted command may come when there is no game of one's own left to start.
    if (!g_LocalMember.m_bInGame)
        return;
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->StartGame();
}

void CGPMainFrame::OnChangeGamingProfile()
{
    if (m_pTree)
        m_pTree->m_bProfileRequested = true;
    if (ILobbyTree* tree = ui::Find<ILobbyTree>())
        tree->EditGamingProfile();
}
