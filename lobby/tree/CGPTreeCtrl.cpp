/*
 * Keeps the lobby's rooms, games and members in two parallel forms: toolkit items on screen and
 * entries in m_entries, joined by an EntryRef on each item. A model update takes TreeModelLock(),
 * finds its item by name, inserts or deletes, then relabels, sorts and refreshes the frame's
 * buttons. Work that must wait until the lock is free goes back to the caller in a FollowUp.
 * Deleting an item leads through OnDeleteItem to EraseEntry, which destroys the entry and clears
 * g_LocalMember's pointers to it. Clicks take the other way: the selected entry is read and a
 * command is posted to the frame.
 */
#include "lobby/tree/CGPTreeCtrl.h"

#include "lobby/frame/CGPMainFrame.h"
#include "lobby/look/DibImage.h"
#include "lobby/look/LobbyLook.h"
#include "lobby/look/Text.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/ui/MessageBoxes.h"

#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {

CGPTreeCtrl* g_pTree = nullptr; // under TreeModelLock()

// A COLORREF keeps red in its lowest byte, so 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF;
// reading it as RRGGBB would swap red and blue.
wxColour Colour(COLORREF c)
{
    return wxColour(GetRValue(c), GetGValue(c), GetBValue(c));
}

// A picture with an overlay drawn over it; white stays transparent in both.
wxBitmap Compose(const wxBitmap& base, const wxBitmap& overlay)
{
    // The canvas starts out white, and white is also the mask colour under which Create adds the
    // result to the image list, so whatever neither picture covers stays transparent in the tree.
    wxBitmap out(16, 16);
    wxMemoryDC dc(out);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    if (base.IsOk()) {
        wxBitmap b = base;
        b.SetMask(new wxMask(b, *wxWHITE));
        dc.DrawBitmap(b, 0, 0, true);
    }
    if (overlay.IsOk()) {
        wxBitmap o = overlay;
        o.SetMask(new wxMask(o, *wxWHITE));
        dc.DrawBitmap(o, 0, 0, true);
    }
    // The bitmap must leave the DC before it is handed on; one that is still selected into a DC
    // cannot be reliably used elsewhere.
    dc.SelectObject(wxNullBitmap);
    return out;
}

// Hands back a 16x16 bitmap in every case, since that is the cell size of the image list. A
// picture of another size is replaced by the blank one too, not scaled.
wxBitmap TreeBitmap(unsigned id)
{
    wxBitmap bitmap = LoadResourceBitmap(nullptr, id, nullptr);
    if (!bitmap.IsOk() || bitmap.GetWidth() != 16 || bitmap.GetHeight() != 16) {
        // A missing picture must not shift the image list's indexes.
        wxBitmap blank(16, 16);
        wxMemoryDC dc(blank);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SelectObject(wxNullBitmap);
        return blank;
    }
    return bitmap;
}

} // namespace

CGPTreeCtrl* LobbyTreeLocked()
{
    return g_pTree;
}

void SetLobbyTreeLocked(CGPTreeCtrl* tree)
{
    g_pTree = tree;
}

// The item data: a pointer to the entry, which m_entries owns (the toolkit deletes only this),
// and the picture the model gave the item.
class CGPTreeCtrl::EntryRef : public wxTreeItemData {
public:
    explicit EntryRef(CTreeItemData* entry)
        : m_entry(entry)
    {
    }
    CTreeItemData* m_entry;
    // The plain picture number, not the index into the image list, so that UpdateMember can change
    // the overlay and keep the picture.
    int m_image = 0;
    int m_overlay = OVERLAY_NONE;
};

CGPTreeCtrl::CGPTreeCtrl(CGPMainFrame* owner)
    : m_pOwner(owner)
{
}

CGPTreeCtrl::~CGPTreeCtrl()
{
    {
        // The entries go first, with every pointer to them; the item deletions that follow find
        // none of them listed.
        CDeferringLockGuard lock(TreeModelLock());
        // Only this tree's own registration is withdrawn; if another tree has been set meanwhile,
        // it stays.
        if (g_pTree == this)
            g_pTree = nullptr;
        // EraseEntry removes one entry from the vector each time, so the loop ends. Taking the
        // last one avoids shifting the rest.
        while (!m_entries.empty())
            EraseEntry(m_entries.back().get());
    }
    m_pContextMenu = nullptr;
    // While this object is whole: the base's own clean-up would send its events to a half-gone one.
    DeleteAllItems();
}

bool CGPTreeCtrl::Create(wxWindow* parent, wxWindowID id, const wxRect& rect)
{
    if (!wxTreeCtrl::Create(parent, id, rect.GetPosition(), rect.GetSize(),
            wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN | wxWANTS_CHARS))
        return false;
    SetName("TALM Tree Control");
    SetBackgroundColour(Colour(g_crChatBackground));
    SetForegroundColour(Colour(g_crChatText));

    m_pImageList = std::make_unique<wxImageList>(16, 16, true, 25);
    std::array<wxBitmap, 9> bitmaps;
    for (size_t i = 0; i < kTreeBitmapIds.size(); ++i)
        bitmaps[i] = TreeBitmap(kTreeBitmapIds[i]);
    // The order of this list is a contract with TreeImageIndex, whose results are used as indexes
    // into it: first the nine plain bitmaps, then for each picture its "no entry" version followed
    // by its administrator version. A new bitmap or overlay has to be added in both places.
    for (const wxBitmap& b : bitmaps)
        m_pImageList->Add(b, *wxWHITE);
    // No overlays in the toolkit's tree: each picture with each overlay, precomposed.
    for (int image = 0; image <= TREEIMG_OWN_MEMBER; ++image)
        for (int overlay : {OVERLAY_NO_ENTRY, OVERLAY_ADMINISTRATOR})
            m_pImageList->Add(Compose(bitmaps[image], bitmaps[6 + overlay]), *wxWHITE);
    // SetImageList, unlike AssignImageList, does not take ownership, so m_pImageList has to keep
    // the list alive for as long as the window draws from it.
    SetImageList(m_pImageList.get());

    Bind(wxEVT_TREE_SEL_CHANGED, &CGPTreeCtrl::OnSelChanged, this);
    Bind(wxEVT_TREE_ITEM_MENU, &CGPTreeCtrl::OnItemMenu, this);
    Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &CGPTreeCtrl::OnRightClick, this);
    Bind(wxEVT_TREE_ITEM_ACTIVATED, &CGPTreeCtrl::OnActivated, this);
    Bind(wxEVT_TREE_DELETE_ITEM, &CGPTreeCtrl::OnDeleteItem, this);
    Bind(wxEVT_LEFT_DCLICK, &CGPTreeCtrl::OnLeftDClick, this);
    Show();
    return true;
}

void CGPTreeCtrl::OnBuildTree()
{
    {
        // The lock covers only the building. It is released before the session is signalled, so a
        // receive thread that wakes up finds a complete tree and a free lock.
        CDeferringLockGuard lock(TreeModelLock());
        auto root = std::make_unique<CRootItemData>();
        root->Set(ITEMKIND_ROOT, "Gaming Rooms");
        const wxTreeItemId rootItem = InsertEntry(wxTreeItemId(), std::move(root), TREEIMG_ROOT);
        auto own = std::make_unique<COwnMemberItemData>();
        own->Set(ITEMKIND_OWN_MEMBER, g_LocalMember.GetName(), "");
        // The plain pointer is taken before std::move empties `own`; the entry itself stays at the
        // same address once m_entries holds it.
        COwnMemberItemData* ownEntry = own.get();
        InsertEntry(rootItem, std::move(own), TREEIMG_OWN_MEMBER);
        g_LocalMember.m_pOwnEntry = ownEntry;
        Expand(rootItem);
        SelectItem(rootItem);
    }
    // The lobby receive thread hands its messages on from now on.
    SignalLobbyWindowReady();
}

// --- lookups ---

bool CGPTreeCtrl::IsListed(const CTreeItemData* entry) const
{
    // Compares addresses and never looks into `entry`, so it can be asked about a pointer whose
    // entry has already been destroyed. It takes no lock itself; callers hold TreeModelLock().
    return entry
        && std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.get() == entry; });
}

// Null for an invalid item or one without an EntryRef. The pointer is not checked against
// m_entries, so code that can run while items are being deleted asks IsListed before using it.
CTreeItemData* CGPTreeCtrl::GetEntry(const wxTreeItemId& item) const
{
    if (!item.IsOk())
        return nullptr;
    auto* ref = dynamic_cast<EntryRef*>(GetItemData(item));
    return ref ? ref->m_entry : nullptr;
}

CTreeItemData* CGPTreeCtrl::GetSelectedEntry() const
{
    return GetEntry(GetSelection());
}

// Searches depth first: the item itself, then its descendants, then its following siblings with
// theirs. A start item is therefore where the search begins, not a limit to its subtree. When a
// name occurs twice, the first one in tree order wins.
wxTreeItemId CGPTreeCtrl::FindFrom(const std::string& name, wxTreeItemId item) const
{
    for (; item.IsOk(); item = GetNextSibling(item)) {
        const CTreeItemData* entry = GetEntry(item);
        // An item without a listed entry ends its sibling list.
        if (!IsListed(entry))
            return {};
        if (name == entry->GetName())
            return item;
        if (ItemHasChildren(item)) {
            wxTreeItemIdValue cookie;
            const wxTreeItemId found = FindFrom(name, GetFirstChild(item, cookie));
            if (found.IsOk())
                return found;
        }
    }
    return {};
}

wxTreeItemId CGPTreeCtrl::FindItem(const std::string& name, wxTreeItemId start) const
{
    // Many callers already hold this lock, AddRoom and RemoveEntry among them, so it must remain
    // one that the same thread can take again.
    CDeferringLockGuard lock(TreeModelLock());
    return FindFrom(name, start.IsOk() ? start : GetRootItem());
}

// Walks the entries in the order they were inserted, whereas FindItem goes by tree order, so with
// equal names the two can give different results. Names are compared exactly, case included. The
// caller holds the lock for as long as it uses the pointer.
CTreeItemData* CGPTreeCtrl::FindEntry(const std::string& name) const
{
    for (const auto& e : m_entries)
        if (name == e->GetName())
            return e.get();
    return nullptr;
}

// The kind is tested before the cast; m_nKind is what tells which class an entry has, so each
// entry must be Set with the kind that fits its class.
CRoomItemData* CGPTreeCtrl::RoomById(int roomId) const
{
    for (const auto& e : m_entries)
        if (e->m_nKind == ITEMKIND_ROOM && static_cast<CRoomItemData*>(e.get())->m_nRoomId == roomId)
            return static_cast<CRoomItemData*>(e.get());
    return nullptr;
}

// Looks only at the first entry of that name; if that one is not a game the result is null.
CGameItemData* CGPTreeCtrl::GameByName(const std::string& name) const
{
    CTreeItemData* e = FindEntry(name);
    return e && e->m_nKind == ITEMKIND_GAME ? static_cast<CGameItemData*>(e) : nullptr;
}

std::string CGPTreeCtrl::GetRoomName(int roomId) const
{
    const CRoomItemData* room = RoomById(roomId);
    return room ? room->m_strName : std::string();
}

// The pointers are borrowed and hold good only while the caller keeps the lock; any deletion after
// that can destroy their entries.
std::vector<const CTreeItemData*> CGPTreeCtrl::Entries() const
{
    std::vector<const CTreeItemData*> out;
    out.reserve(m_entries.size());
    for (const auto& e : m_entries)
        out.push_back(e.get());
    return out;
}

// Puts the entry into m_entries first and makes the item second, because FindFrom stops at an item
// whose entry is not listed. The toolkit takes over the EntryRef but not the entry behind it. The
// item goes last among its siblings with the bare name as label, so callers sort and relabel
// afterwards. An invalid parent makes the item the root.
wxTreeItemId CGPTreeCtrl::InsertEntry(
    const wxTreeItemId& parent, std::unique_ptr<CTreeItemData> entry, int image)
{
    CDeferringLockGuard lock(TreeModelLock());
    CTreeItemData* raw = entry.get();
    m_entries.push_back(std::move(entry));
    auto* ref = new EntryRef(raw);
    ref->m_image = image;
    const wxString label = vnw::FromCp1252(raw->GetName());
    const int index = TreeImageIndex(image, OVERLAY_NONE);
    if (!parent.IsOk())
        return AddRoot(label, index, index, ref);
    return AppendItem(parent, label, index, index, ref);
}

// --- pictures, labels, sorting ---

void CGPTreeCtrl::SetPicture(const wxTreeItemId& item, int image, int overlay)
{
    if (!item.IsOk())
        return;
    if (auto* ref = dynamic_cast<EntryRef*>(GetItemData(item))) {
        ref->m_image = image;
        ref->m_overlay = overlay;
    }
    const int index = TreeImageIndex(image, overlay);
    // Both states get the same index; otherwise the item would change back to its earlier picture
    // when selected or deselected.
    SetItemImage(item, index, wxTreeItemIcon_Normal);
    SetItemImage(item, index, wxTreeItemIcon_Selected);
}

// Gives -1 when the item is invalid or carries no entry, which UpdateMember takes as a sign to use
// the ordinary member picture.
int CGPTreeCtrl::GetItemPicture(const wxTreeItemId& item) const
{
    auto* ref = item.IsOk() ? dynamic_cast<EntryRef*>(GetItemData(item)) : nullptr;
    return ref ? ref->m_image : -1;
}

int CGPTreeCtrl::GetItemOverlay(const wxTreeItemId& item) const
{
    auto* ref = item.IsOk() ? dynamic_cast<EntryRef*>(GetItemData(item)) : nullptr;
    return ref ? ref->m_overlay : OVERLAY_NONE;
}

// An item can be current without being highlighted, which is how DeleteItemKeepingNoHighlight
// leaves the parent, so both have to be asked.
bool CGPTreeCtrl::HasHighlight() const
{
    const wxTreeItemId item = GetSelection();
    return item.IsOk() && IsSelected(item);
}

// Changes the text on screen only. The entry keeps its plain name, so a room whose label also
// shows its member count is still found by name.
void CGPTreeCtrl::Relabel(const wxTreeItemId& item, const std::string& label)
{
    if (item.IsOk())
        SetItemText(item, vnw::FromCp1252(label));
}

void CGPTreeCtrl::RelabelRoot()
{
    Relabel(GetRootItem(), vnw::RootLabel(m_nTotalMembers.load()));
}

// Called by the toolkit from SortChildren, and meaningful only while SortBy has m_sortCompare and
// m_sortOrder filled.
int CGPTreeCtrl::OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b)
{
    const CTreeItemData* ea = GetEntry(a);
    const CTreeItemData* eb = GetEntry(b);
    int result = 0;
    if (ea && eb && m_sortCompare)
        result = m_sortCompare(*ea, *eb);
    if (result != 0)
        return result;
    // Equal entries keep their order: the toolkit's sort is not stable.
    auto position = [&](void* id) {
        for (const auto& [key, index] : m_sortOrder)
            if (key == id)
                return index;
        return 0;
    };
    // Two equal children that stood at positions 2 and 5 give 2 - 5 = -3, so the earlier one stays
    // in front.
    return position(a.GetID()) - position(b.GetID());
}

// Notes the children's present order, sets the comparison, sorts, then clears both again. They are
// members because OnCompareItems has no other way to receive them, so a comparison must not start
// another sort. The lock is held throughout, as comparing reads the entries' fields. An invalid
// parent is ignored, which lets callers pass on a failed FindItem.
void CGPTreeCtrl::SortBy(
    const wxTreeItemId& parent, std::function<int(const CTreeItemData&, const CTreeItemData&)> cmp)
{
    if (!parent.IsOk())
        return;
    CDeferringLockGuard lock(TreeModelLock());
    m_sortOrder.clear();
    wxTreeItemIdValue cookie;
    int index = 0;
    for (wxTreeItemId c = GetFirstChild(parent, cookie); c.IsOk(); c = GetNextChild(parent, cookie))
        m_sortOrder.emplace_back(c.GetID(), index++);
    m_sortCompare = std::move(cmp);
    SortChildren(parent);
    m_sortCompare = nullptr;
    m_sortOrder.clear();
}

// The callers pass 1 for the root's rooms, 2 after adding a game to a room and 3 after adding a
// member to one. The preference is read at each sort, so a change takes effect the next time
// something is added; a value other than 1 sorts by kind.
void CGPTreeCtrl::SortLevel(const wxTreeItemId& parent, int level)
{
    const vnw::TreeSort sort
        = theApp.GetMemberInt("SortTree") == 1 ? vnw::TreeSort::ByName : vnw::TreeSort::ByKind;
    SortBy(parent, [level, sort](const CTreeItemData& a, const CTreeItemData& b) {
        return vnw::CompareTreeEntries(a, b, level, sort);
    });
}

// Sorts by name whatever the SortTree preference says.
void CGPTreeCtrl::SortChildrenByName(const wxTreeItemId& item)
{
    SortBy(item, [](const CTreeItemData& a, const CTreeItemData& b) {
        return vnw::CompareTreeEntries(a, b, 2, vnw::TreeSort::ByName);
    });
}

void SortLobbyRoomByName(const std::string& room)
{
    CGPTreeCtrl* tree = nullptr;
    {
        CDeferringLockGuard lock(TreeModelLock());
        tree = LobbyTreeLocked();
    }
    // The lock was needed only to read the pointer; FindItem and SortBy take it again for
    // themselves. An unknown room gives an invalid item, and nothing is sorted.
    if (tree)
        tree->SortChildrenByName(tree->FindItem(room));
}

void CGPTreeCtrl::UpdateButtons()
{
    if (m_pOwner)
        m_pOwner->UpdateButtons(true);
}

// --- deletion ---

void CGPTreeCtrl::EraseEntry(CTreeItemData* entry)
{
    // Under TreeModelLock(): the entry and every pointer to it go in one step.
    auto it
        = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.get() == entry; });
    // Asking for an entry that is not listed does nothing.
    if (it == m_entries.end())
        return;
    // g_LocalMember and the frame hold plain pointers to entries. They are cleared before the
    // erase below destroys the entry, and all under the lock, so another thread holding it never
    // sees a pointer to a destroyed entry. Any new place that keeps such a pointer has to be
    // cleared here as well.
    if (g_LocalMember.m_pCurrentRoom.load() == entry)
        g_LocalMember.m_pCurrentRoom = nullptr;
    if (g_LocalMember.m_pCurrentGame.load() == entry)
        g_LocalMember.m_pCurrentGame = nullptr;
    if (g_LocalMember.m_pOwnEntry.load() == entry)
        g_LocalMember.m_pOwnEntry = nullptr;
    if (m_pOwner)
        m_pOwner->ForgetInfoItem(entry);
    m_entries.erase(it);
}

// The toolkit reports every item that goes, including those below a deleted one, so deleting a
// room also erases the entries of its games and members without a loop of our own.
void CGPTreeCtrl::OnDeleteItem(wxTreeEvent& e)
{
    CTreeItemData* entry = GetEntry(e.GetItem());
    bool own = false;
    {
        CDeferringLockGuard lock(TreeModelLock());
        // During the destructor's DeleteAllItems the entries are already gone and `entry` points
        // to destroyed objects; this test returns before anything is read from them.
        if (!IsListed(entry))
            return;
        // Must be read before EraseEntry, which destroys the entry.
        own = entry->m_nKind == ITEMKIND_OWN_MEMBER;
        EraseEntry(entry);
    }
    // The own member's item is mostly removed to be inserted elsewhere at once; AddMemberToRoom
    // and AddMemberToGame refresh the buttons when the new item is in place.
    if (!own)
        UpdateButtons();
}

void CGPTreeCtrl::DeleteItemKeepingNoHighlight(const wxTreeItemId& item)
{
    const wxTreeItemId selection = GetSelection();
    bool selected = false;
    // Walks from the selection up to the root, so a selection anywhere below the deleted item
    // counts too. With a member of a game selected and that game deleted, the walk goes from
    // member to game, matches, and the room becomes current.
    for (wxTreeItemId i = selection; i.IsOk(); i = GetItemParent(i))
        if (i == item)
            selected = true;
    // Must be fetched before Delete, after which the item id is no longer valid.
    const wxTreeItemId parent = GetItemParent(item);
    Delete(item);
    if (!selected || !parent.IsOk())
        return;
    // The parent becomes current, as it would at the next idle time, but without the highlight.
    SelectItem(parent);
    SelectItem(parent, false);
}

// --- model updates ---

CGPTreeCtrl::FollowUp CGPTreeCtrl::AddRoom(const std::string& name, int roomId, const std::string& gameTitle,
    const std::string& password, const std::string& description, const std::string& serverAddress,
    int memberCount, int serverPort)
{
    FollowUp next;
    CDeferringLockGuard lock(TreeModelLock());
    // A name already in the tree is left untouched, its old data included, and the caller gets an
    // empty follow-up.
    if (FindItem(name).IsOk())
        return next;
    auto room = std::make_unique<CRoomItemData>();
    room->Set(ITEMKIND_ROOM, name, roomId, gameTitle, description, memberCount, password, serverAddress,
        serverPort);
    const wxTreeItemId item = InsertEntry(GetRootItem(), std::move(room), TREEIMG_ROOM);
    if (m_pOwner)
        m_pOwner->AddGameType(gameTitle);
    if (memberCount > 0) {
        m_nTotalMembers += memberCount;
        RelabelRoot();
    }
    // InsertEntry labelled the item with the bare name; this adds the member count.
    Relabel(item, vnw::RoomLabel(name, memberCount));
    UpdateButtons();
    SortLevel(GetRootItem(), 1);

    // The first room open to everyone is entered without asking; a private room would let the
    // member in without its password.
    if (m_nAutoJoinState == AUTOJOIN_NONE && password.empty()) {
        // Set at once, not when the join succeeds, so that the next open room in the list starts
        // no second join. With a private room P followed by open rooms A and B, P ends the first
        // wait, A is joined, and B does nothing. AddMemberToRoom moves the state on to
        // AUTOJOIN_DONE.
        m_nAutoJoinState = AUTOJOIN_RUNNING;
        g_LocalMember.SetTargetRoom(name);
        next.joinRoom = roomId;
    } else if (name == g_LocalMember.GetTargetRoom()) {
        SelectItem(item);
        next.joinRoom = roomId;
    } else if (m_nAutoJoinState == AUTOJOIN_NONE) {
        // Nothing is joined for a private room, and no open room may ever follow: the member
        // must not be left behind the start-up's wait, but pick a room (its password asked for),
        // create one or leave. An open room listed later is still entered by itself.
        next.endFirstWait = true;
    }
    return next;
}

CGPTreeCtrl::FollowUp CGPTreeCtrl::AddGame(const std::string& name, const std::string& serverAddress,
    int maxPlayers, int playerLimit, int thirdNumber, int playerNumberFactor, int serverPort)
{
    FollowUp next;
    CDeferringLockGuard lock(TreeModelLock());
    const std::string roomName = g_LocalMember.GetCurrentRoomName();
    const wxTreeItemId roomItem = FindItem(roomName);
    // The new game belongs to the room the member is in now. Without that room in the tree, or
    // with the name already found from there on, nothing is added.
    if (!roomItem.IsOk() || FindItem(name, roomItem).IsOk())
        return next;
    bool joinAfterStart = false;
    // A new game takes over its room's rule on joining after the start; UpdateGameState can change
    // it for the single game later.
    if (const CTreeItemData* room = FindEntry(roomName); room && room->m_nKind == ITEMKIND_ROOM)
        joinAfterStart = static_cast<const CRoomItemData*>(room)->m_bJoinAfterStart != 0;
    auto game = std::make_unique<CGameItemData>();
    game->Set(ITEMKIND_GAME, name, maxPlayers, playerLimit, thirdNumber, playerNumberFactor, joinAfterStart,
        serverAddress, serverPort);
    if (InsertEntry(roomItem, std::move(game), TREEIMG_GAME_WHITE).IsOk()) {
        UpdateButtons();
        SortLevel(roomItem, 2);
    }
    return next;
}

CGPTreeCtrl::FollowUp CGPTreeCtrl::AddMemberToRoom(int roomId, const std::string& member)
{
    FollowUp next;
    CDeferringLockGuard lock(TreeModelLock());
    // A member has one place in the tree, so the old item goes before the new one is made. This
    // also takes the name off the member list of the game being left, and it happens even if the
    // room below turns out to be unknown.
    RemoveEntry(member);
    const wxTreeItemId roomItem = FindItem(GetRoomName(roomId));
    auto* room = dynamic_cast<CRoomItemData*>(GetEntry(roomItem));
    if (!roomItem.IsOk() || !room)
        return next;

    if (member != g_LocalMember.GetName()) {
        if (m_pOwner)
            m_pOwner->AddChatListPlayer(member);
        auto entry = std::make_unique<CMemberItemData>();
        entry->Set(ITEMKIND_MEMBER, member, "", -1, -1);
        entry->ClearInGame();
        InsertEntry(roomItem, std::move(entry), TREEIMG_MEMBER);
        if (member == g_LocalMember.GetInvitee())
            next.endInvitationWait = true;
    } else {
        CRoomItemData* current = g_LocalMember.m_pCurrentRoom.load();
        // Coming back from a game into the same room, `room` equals `current`: the room's games
        // and members, the chat list and the UDP result are left as they are.
        if (room != current) {
            if (current) {
                current->MarkLeft();
                const wxTreeItemId old = FindItem(current->m_strName);
                if (old.IsOk()) {
                    Collapse(old);
                    Freeze();
                    // Each deleted child passes through OnDeleteItem, which erases its entry and
                    // clears m_pCurrentGame if the game was in this room. Freeze and Thaw keep the
                    // window from repainting for every one of them.
                    DeleteChildren(old);
                    Thaw();
                    Refresh();
                    SetPicture(old, TREEIMG_ROOM, OVERLAY_NONE);
                }
            }
            // Every entry into a UDP room tests again until a test has found that UDP works: a
            // member who started in another room must be able to play here too.
            if (room->m_nRoomKind == ROOMKIND_UDP && !g_LocalMember.m_bUdpWorks)
                next.udpTest = true;
            g_LocalMember.m_pCurrentRoom = room;
            room->MarkEntered();
            g_LocalMember.SetCurrentRoomName(room->m_strName);
            g_LocalMember.m_nRoomId = roomId;
            if (m_pOwner)
                m_pOwner->ClearChatList();
        }
        auto own = std::make_unique<COwnMemberItemData>();
        own->Set(ITEMKIND_OWN_MEMBER, member, "");
        // Removing the old own entry above set this pointer to null, so it has to be pointed at
        // the new one, before the move empties `own`.
        g_LocalMember.m_pOwnEntry = own.get();
        InsertEntry(roomItem, std::move(own), TREEIMG_OWN_MEMBER);
        g_LocalMember.m_bInGame = false;
        // The wish has been fulfilled; if it stayed, AddRoom would ask to join again as soon as a
        // room of that name was listed anew.
        g_LocalMember.SetTargetRoom("");
        g_LocalMember.SetTargetGame("");
        SetPicture(roomItem, TREEIMG_ROOM_ENTERED, OVERLAY_NONE);
        if (m_nAutoJoinState == AUTOJOIN_RUNNING) {
            SelectItem(roomItem);
            m_nAutoJoinState = AUTOJOIN_DONE;
        }
    }
    SortLevel(roomItem, 3);
    UpdateButtons();
    return next;
}

CGPTreeCtrl::FollowUp CGPTreeCtrl::AddMemberToGame(
    const std::string& game, int a, int b, const std::string& member)
{
    FollowUp next;
    CDeferringLockGuard lock(TreeModelLock());
    RemoveEntry(member);
    const wxTreeItemId gameItem = FindItem(game);
    auto* gameEntry = dynamic_cast<CGameItemData*>(GetEntry(gameItem));
    if (!gameItem.IsOk() || !gameEntry || FindItem(member, gameItem).IsOk())
        return next;

    if (member == g_LocalMember.GetName()) {
        auto own = std::make_unique<COwnMemberItemData>();
        own->Set(ITEMKIND_OWN_MEMBER, member, game);
        g_LocalMember.SetTargetGame("");
        g_LocalMember.m_pOwnEntry = own.get();
        g_LocalMember.m_bInGame = true;
        InsertEntry(gameItem, std::move(own), TREEIMG_OWN_MEMBER);
        g_LocalMember.SetGameName(game);
        g_LocalMember.m_pCurrentGame = gameEntry;
        Expand(gameItem);
        ScrollTo(gameItem);
        next.endWaitCursor = true;
    } else {
        if (m_pOwner)
            m_pOwner->AddChatListPlayer(member);
        auto entry = std::make_unique<CMemberItemData>();
        entry->Set(ITEMKIND_MEMBER, member, game, a, b);
        entry->SetInGame();
        // Asked before the insertion, after which the game has a child in any case.
        const bool hadChild = ItemHasChildren(gameItem);
        const int expandGames = theApp.GetMemberInt("ExpandGames");
        InsertEntry(gameItem, std::move(entry), TREEIMG_MEMBER);
        // Only the first member to arrive opens the game, so one that the user has collapsed since
        // is not opened again by the next arrival.
        if (!hadChild && expandGames == 1)
            Expand(gameItem);
        else if (expandGames == 0) {
            // Repainted, so that its expand button shows.
            wxRect line;
            // The rectangle spans the full width of the window at the height of the item's line,
            // because the button lies to the left of the label.
            if (GetBoundingRect(gameItem, line))
                RefreshRect(wxRect(0, line.y, GetClientSize().x, line.height));
        }
        if (member == g_LocalMember.GetInvitee())
            next.endInvitationWait = true;
    }
    // The game keeps its own list of names beside the tree items; RemoveEntry takes the name off
    // again, so the two calls have to stay paired.
    gameEntry->AddMember(member);
    const int factor = gameEntry->GetPlayerNumberFactor();
    SortBy(gameItem, [factor](const CTreeItemData& x, const CTreeItemData& y) {
        return vnw::CompareByPlayerNumber(x, y, factor);
    });
    UpdateButtons();
    return next;
}

void CGPTreeCtrl::RemoveEntry(const std::string& name)
{
    // Settles the counts and member lists first and deletes the item last, because the deletion
    // destroys `entry`. An unknown name does nothing.
    CDeferringLockGuard lock(TreeModelLock());
    const wxTreeItemId item = FindItem(name);
    CTreeItemData* entry = GetEntry(item);
    if (!item.IsOk() || !entry)
        return;
    switch (entry->m_nKind) {
    case ITEMKIND_ROOM:
        // With 12 members in all and 5 in this room, the root shows 7 afterwards.
        m_nTotalMembers -= static_cast<CRoomItemData*>(entry)->GetMemberCount();
        RelabelRoot();
        break;
    case ITEMKIND_MEMBER: {
        auto* m = static_cast<CMemberItemData*>(entry);
        if (m->IsInGame())
            if (CGameItemData* g = GameByName(m->m_strGame))
                g->RemoveMember(name);
        break;
    }
    case ITEMKIND_OWN_MEMBER:
        // Relies on the flag still describing the place being left: AddMemberToRoom and
        // AddMemberToGame set its new value only after this call.
        if (g_LocalMember.m_bInGame)
            if (CGameItemData* g = GameByName(static_cast<COwnMemberItemData*>(entry)->m_strGame))
                g->RemoveMember(name);
        break;
    default:
        break;
    }
    DeleteItemKeepingNoHighlight(item);
}

void CGPTreeCtrl::SetRoomMemberCount(int roomId, int count)
{
    CDeferringLockGuard lock(TreeModelLock());
    CRoomItemData* room = RoomById(roomId);
    if (!room)
        return;
    // Adds the difference, so it must run before SetMemberCount overwrites the old value: with 20
    // in all and a room going from 5 to 8, the total becomes 23.
    m_nTotalMembers += count - room->GetMemberCount();
    RelabelRoot();
    room->SetMemberCount(count);
    Relabel(FindItem(room->m_strName), vnw::RoomLabel(room->m_strName, count));
}

void CGPTreeCtrl::UpdateGameIcon(const std::string& game)
{
    CDeferringLockGuard lock(TreeModelLock());
    CGameItemData* entry = GameByName(game);
    if (!entry)
        return;
    UpdateButtons();
    const vnw::TreeIcon icon = vnw::GameIcon(*entry);
    SetPicture(FindItem(game), icon.image, icon.overlay);
    Refresh();
}

void CGPTreeCtrl::UpdateGameState(const std::string& game, int kind, int value)
{
    {
        CDeferringLockGuard lock(TreeModelLock());
        if (CGameItemData* entry = GameByName(game)) {
            // Kinds 1 and 4 change the entry and its icon; any other kind only refreshes the
            // buttons.
            if (kind == 1) {
                entry->SetJoinProhibited(value);
                UpdateGameIcon(game);
            } else if (kind == 4) {
                entry->SetJoinAfterStartAllowed(value == 1);
                UpdateGameIcon(game);
            }
        }
    }
    UpdateButtons();
}

CGPTreeCtrl::FollowUp CGPTreeCtrl::UpdateMember(const std::string& member, int status,
    const std::string& location, const std::string& description, uint32_t address, int udpPort)
{
    FollowUp next;
    CDeferringLockGuard lock(TreeModelLock());
    const bool own = member == g_LocalMember.GetName();
    if (own) {
        // A status of 0x40 or more marks an administrator and the low six bits carry the rest:
        // 0x43 means administrator with status 3. For the own member the mark is kept once seen,
        // so a later plain 3 still draws the overlay.
        if (status >= 0x40 || g_LocalMember.m_bAdministrator) {
            g_LocalMember.m_bAdministrator = true;
            status &= 0x3F;
            const wxTreeItemId item = FindItem(member);
            SetPicture(item, TREEIMG_OWN_MEMBER, OVERLAY_ADMINISTRATOR);
        }
        g_LocalMember.SetGamingProfile(status, location, description);
    } else if (status >= 0x40) {
        status &= 0x3F;
        const wxTreeItemId item = FindItem(member);
        // Keeps the picture the item has and changes only the overlay; -1 stands for an item
        // without a picture of its own.
        SetPicture(
            item, GetItemPicture(item) < 0 ? TREEIMG_MEMBER : GetItemPicture(item), OVERLAY_ADMINISTRATOR);
    }
    // Tested and cleared in one step, so that one request opens one dialog.
    if (own && m_bProfileRequested.exchange(false)) {
        next.editProfile = true;
        next.endWaitCursor = true;
        next.profileStatus = status;
        next.profileLocation = location;
        next.profileDescription = description;
        return next;
    }
    // The entry may be missing, as an update can name a member who is not in the tree. The kind
    // decides the cast, and the own entry takes neither address nor port.
    if (CTreeItemData* entry = FindEntry(member)) {
        if (entry->m_nKind == ITEMKIND_MEMBER)
            static_cast<CMemberItemData*>(entry)->Update(status, location, description, address, udpPort);
        else if (entry->m_nKind == ITEMKIND_OWN_MEMBER)
            static_cast<COwnMemberItemData*>(entry)->SetGamingProfile(status, location, description);
    }
    return next;
}

void CGPTreeCtrl::ExpandRoom(const std::string& roomName)
{
    const wxTreeItemId item = FindItem(roomName);
    if (!item.IsOk())
        return;
    Expand(item);
    ScrollTo(item);
}

// Puts the players in order again by the game's player number factor, the same order
// AddMemberToGame gives them.
void CGPTreeCtrl::SortGameMembers(const std::string& game)
{
    CDeferringLockGuard lock(TreeModelLock());
    const CGameItemData* entry = GameByName(game);
    if (!entry)
        return;
    const int factor = entry->GetPlayerNumberFactor();
    SortBy(FindItem(game), [factor](const CTreeItemData& x, const CTreeItemData& y) {
        return vnw::CompareByPlayerNumber(x, y, factor);
    });
}

bool CGPTreeCtrl::SelectByName(const std::string& name)
{
    const wxTreeItemId item = FindItem(name);
    if (!item.IsOk())
        return false;
    SelectItem(item);
    return true;
}

// --- the member's clicks ---

void CGPTreeCtrl::OnSelChanged(wxTreeEvent&)
{
    // The frame keeps this pointer, which may be null when nothing is selected; EraseEntry has it
    // forgotten before the entry is destroyed.
    if (m_pOwner)
        m_pOwner->SetInfoItem(GetSelectedEntry());
}

// A right click does not by itself move the selection on every platform, so it is moved here; the
// frame's info item then follows through OnSelChanged.
void CGPTreeCtrl::OnRightClick(wxTreeEvent& e)
{
    if (e.GetItem().IsOk())
        SelectItem(e.GetItem());
}

// Loads the menu afresh each time and hands ownership to the caller, so the administrator's extra
// command is never appended twice to one menu. Null for an unknown kind or when the menu cannot be
// loaded.
std::unique_ptr<wxMenu> CGPTreeCtrl::MakeContextMenu(const CTreeItemData& entry) const
{
    const char* name = nullptr;
    switch (entry.m_nKind) {
    case ITEMKIND_ROOT:
        name = "370";
        break;
    case ITEMKIND_ROOM:
        name = "366";
        break;
    case ITEMKIND_GAME:
        name = "368";
        break;
    case ITEMKIND_MEMBER:
        name = "367";
        break;
    case ITEMKIND_OWN_MEMBER:
        name = "369";
        break;
    default:
        return nullptr;
    }
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(name));
    if (menu && entry.m_nKind == ITEMKIND_MEMBER && g_LocalMember.m_bAdministrator) {
        menu->AppendSeparator();
        menu->Append(1084, "Waste 'Em!"); // ID_REMOVE_FROM_GAME
    }
    return menu;
}

std::vector<int> CGPTreeCtrl::ContextMenuIds(const wxTreeItemId& item) const
{
    std::vector<int> ids;
    const CTreeItemData* entry = GetEntry(item);
    if (!entry)
        return ids;
    std::unique_ptr<wxMenu> menu = MakeContextMenu(*entry);
    if (!menu)
        return ids;
    for (const wxMenuItem* i : menu->GetMenuItems())
        ids.push_back(i->IsSeparator() ? 0 : i->GetId());
    return ids;
}

void CGPTreeCtrl::OnItemMenu(wxTreeEvent& e)
{
    const CTreeItemData* entry = GetEntry(e.GetItem());
    if (!entry || !m_pOwner)
        return;
    std::unique_ptr<wxMenu> menu = MakeContextMenu(*entry);
    if (!menu)
        return;
    m_pContextMenu = menu.get();
    // The frame carries out the commands and runs their update handlers.
    const wxPoint at = m_pOwner->ScreenToClient(ClientToScreen(e.GetPoint()));
    // The click's position is relative to the tree, but the frame opens the menu, so it was
    // converted through screen coordinates. PopupMenu returns once the menu is closed; `entry` is
    // not used after that, since the tree may have changed in the meantime.
    m_pOwner->PopupMenu(menu.get(), at);
    m_pContextMenu = nullptr;
}

// Runs before the activation event and only marks it as coming from the mouse. Skip lets the
// toolkit go on with the click; without it no activation would follow.
void CGPTreeCtrl::OnLeftDClick(wxMouseEvent& e)
{
    m_bDoubleClick = true;
    e.Skip();
}

void CGPTreeCtrl::OnActivated(wxTreeEvent&)
{
    // Handled in every case, so that a double click never expands or collapses the item; an
    // activation by Enter does nothing.
    const bool mouse = m_bDoubleClick;
    // Cleared before acting, because OnDblClk may open a message box and other events run while it
    // is open.
    m_bDoubleClick = false;
    if (mouse)
        OnDblClk();
}

// Copies what the decision needs while holding the lock, then decides and acts without it, so that
// no other thread is blocked while a message box waits for an answer.
void CGPTreeCtrl::OnDblClk()
{
    vnw::DoubleClickInputs in;
    {
        CDeferringLockGuard lock(TreeModelLock());
        const CTreeItemData* entry = GetSelectedEntry();
        if (!IsListed(entry))
            return;
        in.kind = entry->m_nKind;
        in.name = entry->GetName();
        in.isCurrentRoom = entry == g_LocalMember.m_pCurrentRoom.load();
        const CGameItemData* ownGame = g_LocalMember.m_pCurrentGame.load();
        // `entry` is known not to be null here, so without a current game this is false.
        in.isOwnGame = entry == ownGame;
        if (entry->m_nKind == ITEMKIND_MEMBER)
            in.memberInGame = static_cast<const CMemberItemData*>(entry)->IsInGame();
        in.ownInGame = g_LocalMember.m_bInGame;
        in.ownIsCaptain = ownGame && ownGame->GetCaptain() == g_LocalMember.GetName();
        in.ownGameStartedOrRunning = g_LocalMember.m_bGameStarted || g_LocalMember.m_bGameRunning;
    }
    const vnw::DoubleClickAction action = vnw::ChooseDoubleClick(in);
    // A refusal comes before a question and a question before a direct command, so at most one of
    // the three happens. Commands are posted to the frame, not carried out here.
    if (!action.refusal.empty()) {
        ShowMessageBox(action.refusal, 0);
    } else if (!action.question.empty()) {
        if (ShowMessageBox(action.question, MB_YESNO) == IDYES && m_pOwner)
            m_pOwner->PostCommand(IDC_INVITE_PLAYER);
    } else if (action.postCommand != 0 && m_pOwner) {
        m_pOwner->PostCommand(action.postCommand);
    }
}
