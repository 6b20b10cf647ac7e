// The lobby tree: the root "Gaming Rooms", the rooms the lobby server lists, the entered room's
// games and members, each game's members. Every item carries one entry of the session's tree
// model (session/CTreeItemData.h); the control owns the entries.
//
// Threads: the window and its items belong to the UI thread. The entry list m_entries and every
// entry's fields are guarded by TreeModelLock(); the lookups that read only entries may run on
// any thread under that lock. The session reaches the tree through ILobbyTree (InstallLobbyTree),
// whose model updates run as one closure on the UI thread (ui::Invoke) and whose network steps
// (joining a room, the UDP test, sending a profile) follow on the calling thread, with no lock
// held.
#pragma once

#include "lobby/tree/CGPTreeCtrlLogic.h"

#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGPMainFrame;
class CTreeItemData;
class CGameItemData;
class CRoomItemData;
class wxMenu;

class CGPTreeCtrl : public wxTreeCtrl {
public:
    // What a model update leaves the calling thread to do once the UI closure has run.
    struct FollowUp {
        std::optional<int> joinRoom; // JoinRoom(id)
        bool udpTest = false; // the UDP reachability test of a UDP room just entered
        bool endInvitationWait = false;
        bool endWaitCursor = false;
        bool endFirstWait = false; // no room is being joined: the member may act
        bool editProfile = false; // the Gaming Profile dialog with the three values below
        int profileStatus = 0;
        std::string profileLocation;
        std::string profileDescription;
    };

    explicit CGPTreeCtrl(CGPMainFrame* owner);
    ~CGPTreeCtrl() override;

    // OnCreate: the window, its colours and its image list. False when the window failed.
    bool Create(wxWindow* parent, wxWindowID id, const wxRect& rect);
    // ID_BUILD_TREE: the root and the own member; signals the session that the tree is up.
    void OnBuildTree();

    // --- lookups (UI thread) ---
    wxTreeItemId FindItem(const std::string& name, wxTreeItemId start = wxTreeItemId()) const;
    CTreeItemData* GetEntry(const wxTreeItemId& item) const;
    CTreeItemData* GetSelectedEntry() const;
    wxTreeItemId InsertEntry(const wxTreeItemId& parent, std::unique_ptr<CTreeItemData> entry, int image);

    // --- lookups under TreeModelLock() (any thread) ---
    CTreeItemData* FindEntry(const std::string& name) const;
    CRoomItemData* RoomById(int roomId) const;
    CGameItemData* GameByName(const std::string& name) const;
    std::string GetRoomName(int roomId) const;
    std::vector<const CTreeItemData*> Entries() const;
    int GetTotalMembers() const { return m_nTotalMembers.load(); }
    int GetAutoJoinState() const { return m_nAutoJoinState.load(); }
    void SetAutoJoinState(int state) { m_nAutoJoinState = state; }
    std::atomic<bool> m_bProfileRequested {false};

    // --- model updates (UI thread; the ILobbyTree door adds the follow-ups) ---
    FollowUp AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
        const std::string& password, const std::string& description, const std::string& serverAddress,
        int memberCount, int serverPort);
    FollowUp AddGame(const std::string& name, const std::string& serverAddress, int maxPlayers,
        int playerLimit, int thirdNumber, int playerNumberFactor, int serverPort);
    FollowUp AddMemberToRoom(int roomId, const std::string& member);
    FollowUp AddMemberToGame(const std::string& game, int a, int b, const std::string& member);
    void RemoveEntry(const std::string& name);
    void SetRoomMemberCount(int roomId, int count);
    void UpdateGameIcon(const std::string& game);
    void UpdateGameState(const std::string& game, int kind, int value);
    FollowUp UpdateMember(const std::string& member, int status, const std::string& location,
        const std::string& description, uint32_t address, int udpPort);
    void ExpandRoom(const std::string& roomName);
    void SortGameMembers(const std::string& game);
    // Selects the item of the entry named `name`; false when the tree has none.
    bool SelectByName(const std::string& name);
    // Sorts the children of `item` once by name, members before games (Sort Room Contents).
    void SortChildrenByName(const wxTreeItemId& item);

    // The item's picture as the model set it (UI thread; for tests and the look).
    int GetItemPicture(const wxTreeItemId& item) const;
    int GetItemOverlay(const wxTreeItemId& item) const;
    bool HasHighlight() const;
    // Test hook: what the context menu of an item would hold (its command ids, 0 for separators).
    std::vector<int> ContextMenuIds(const wxTreeItemId& item) const;
    // The double click on the selected item, as a mouse double click does it.
    void OnDblClk();

protected:
    int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override;

private:
    class EntryRef;

    void SetPicture(const wxTreeItemId& item, int image, int overlay);
    void Relabel(const wxTreeItemId& item, const std::string& label);
    void RelabelRoot();
    void SortBy(
        const wxTreeItemId& parent, std::function<int(const CTreeItemData&, const CTreeItemData&)> cmp);
    void SortLevel(const wxTreeItemId& parent, int level);
    void DeleteItemKeepingNoHighlight(const wxTreeItemId& item);
    void EraseEntry(CTreeItemData* entry);
    bool IsListed(const CTreeItemData* entry) const;
    std::unique_ptr<wxMenu> MakeContextMenu(const CTreeItemData& entry) const;
    void UpdateButtons();
    wxTreeItemId FindFrom(const std::string& name, wxTreeItemId start) const;

    void OnSelChanged(wxTreeEvent& e);
    void OnItemMenu(wxTreeEvent& e);
    void OnRightClick(wxTreeEvent& e);
    void OnActivated(wxTreeEvent& e);
    void OnLeftDClick(wxMouseEvent& e);
    void OnDeleteItem(wxTreeEvent& e);

    CGPMainFrame* m_pOwner;
    std::unique_ptr<wxImageList> m_pImageList;
    std::vector<std::unique_ptr<CTreeItemData>> m_entries; // under TreeModelLock()
    std::atomic<int> m_nAutoJoinState {AUTOJOIN_NONE};
    std::atomic<int> m_nTotalMembers {0};
    wxMenu* m_pContextMenu = nullptr; // while one is tracked
    bool m_bDoubleClick = false; // the activation under way comes from the mouse
    // The comparison of the sort under way, and the children's order before it (ties keep it).
    std::function<int(const CTreeItemData&, const CTreeItemData&)> m_sortCompare;
    std::vector<std::pair<void*, int>> m_sortOrder;
};

// The tree the frame made, or null; read and written under TreeModelLock().
CGPTreeCtrl* LobbyTreeLocked();
void SetLobbyTreeLocked(CGPTreeCtrl* tree);

// Sorts the children of the room named `room` in the lobby tree by name, if there is a tree
// (UI thread; the Preferences dialog's hook when sorting is turned on).
void SortLobbyRoomByName(const std::string& room);

// Makes the wx tree the one the session's ILobbyTree calls reach (once per process).
void InstallLobbyTree();

class CUdpTest;
// Test hook: how the UDP reachability test's object is made (null: it could not be).
void SetUdpTestFactory(std::function<std::shared_ptr<CUdpTest>()> factory);
