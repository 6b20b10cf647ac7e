/*
 * Runs the room and game dialogs, each as a pair: a dialog object on the caller's thread and a
 * window class on the UI thread. DoModal copies the inputs, has RunOnUi create the window, and
 * blocks until the window ends with a code. Where there are results, the window writes them into a
 * shared data block just before it ends with IDOK, and DoModal copies them back only on that code.
 * The input rules themselves live in the roomdlg check functions, and a failed check goes to
 * Refuse and leaves the window's data as it was.
 */
#include "lobby/dialogs/RoomDialogs.h"

#include "lobby/look/Text.h"
#include "lobby/dialogs/DlgBase.h"
#include "session/CLobbyApp.h"
#include "session/CPlayerRecord.h"
#include "session/CTreeItemData.h"
#include "session/ui/MessageBoxes.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <memory>
#include <optional>

using namespace roomdlg;

namespace {

// Accepts a null control, since callers pass on whatever Ctrl found. Clearing also drops the
// selection, so callers must select an entry afterwards.
void FillChoice(wxChoice* choice, const std::vector<std::string>& entries)
{
    if (!choice)
        return;
    choice->Clear();
    for (const std::string& e : entries)
        choice->Append(vnw::FromCp1252(e));
}

// --- Create Room ---

class CreateRoomWindow final : public CheckedDialog {
public:
    CreateRoomWindow(wxWindow* parent, std::shared_ptr<CreateRoomData> data, std::vector<std::string> types,
        std::optional<std::string> roomTitle)
        : CheckedDialog(ParentOrLobby(parent), "221", "Create Room")
        , m_data(std::move(data))
        , m_types(SortedNames(std::move(types)))
    {
        // The controls are filled from the shared copy, never from the caller's object, which
        // belongs to another thread.
        const CreateRoomData& d = *m_data;
        SetText(IDC_PROMPT, d.m_strCaption);
        SetText(IDC_ROOM_NAME, d.m_strRoomName);
        SetText(IDC_ROOM_DESCRIPTION, d.m_strDescription);
        SetText(IDC_MAX_GAMERS, std::to_string(d.m_nMaxGamers));
        SetText(IDC_ROOM_PASSWORD, d.m_strPassword);
        SetChecked(IDC_ROOM_PRIVATE, d.m_bPrivate != 0);
        EnableCtrl(IDC_ROOM_PASSWORD, d.m_bPrivate != 0);
        // Only the button is disabled here; OnCancel refuses separately for ways of cancelling
        // that do not go through the button.
        if (d.m_bForced)
            EnableCtrl(IDCANCEL, false);

        auto* list = Ctrl<wxChoice>(IDC_GAME_TYPE);
        FillChoice(list, m_types);
        if (list) {
            // With one type there is nothing to choose. The list is greyed out, but its entry is
            // still selected below so that OnOK finds an index.
            list->Enable(m_types.size() > 1);
            const int initial = InitialGameType(m_types, roomTitle ? &*roomTitle : nullptr, d.m_bForced != 0);
            if (initial >= 0)
                list->SetSelection(initial);
        }
        Bind(
            wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnPrivateClicked(); }, IDC_ROOM_PRIVATE);
        Fit();
        CentreOnParent();
    }

    // Reads the controls into plain fields, checks them as a whole, and touches the shared data
    // only after the check has passed.
    void OnOK() override
    {
        CreateRoomFields in;
        in.roomName = Text(IDC_ROOM_NAME);
        in.description = Text(IDC_ROOM_DESCRIPTION);
        in.maxGamers = Text(IDC_MAX_GAMERS);
        in.password = Text(IDC_ROOM_PASSWORD);
        in.privateRoom = Checked(IDC_ROOM_PRIVATE);
        CreateRoomValues out;
        if (auto problem = CheckCreateRoom(in, Hooks().nameTaken, out)) {
            Refuse(*problem);
            return;
        }
        CreateRoomData& d = *m_data;
        d.m_strRoomName = out.roomName;
        d.m_strDescription = out.description;
        d.m_nMaxGamers = out.maxGamers;
        d.m_cRoomFlag = out.roomFlag;
        d.m_strPassword = out.password;
        d.m_bPrivate = in.privateRoom ? 1 : 0;
        auto* list = Ctrl<wxChoice>(IDC_GAME_TYPE);
        d.m_nGameType = list ? list->GetSelection() : -1;
        // The index is looked up in the same sorted vector that filled the list, so both name the
        // same type. No selection (-1) gives an empty type name.
        d.m_strGameType = d.m_nGameType >= 0 && std::size_t(d.m_nGameType) < m_types.size()
            ? m_types[std::size_t(d.m_nGameType)]
            : std::string();
        // The CdlgCreateRoom constructor reads this value back as the suggested name for the next
        // room.
        theApp.WriteMemberString("LastRoomCreated", d.m_strRoomName);
        EndWith(IDOK);
    }

    void OnCancel() override
    {
        if (m_data->m_bForced)
            Beep();
        else
            EndWith(IDCANCEL);
    }

private:
    // Keeps the password field in step with the check box: enabled and focused when ticked,
    // emptied and disabled when not.
    void OnPrivateClicked()
    {
        if (Checked(IDC_ROOM_PRIVATE)) {
            EnableCtrl(IDC_ROOM_PASSWORD, true);
            if (wxWindow* edit = FindWindow(IDC_ROOM_PASSWORD))
                edit->SetFocus();
        } else {
            // OnOK reads this field whether or not the box is ticked, so leftover text would be
            // stored as the password of a public room.
            SetText(IDC_ROOM_PASSWORD, {});
            EnableCtrl(IDC_ROOM_PASSWORD, false);
        }
    }

    // Shared with the waiting DoModal, which reads the results from it after the window has
    // closed.
    std::shared_ptr<CreateRoomData> m_data;
    // Sorted once at construction and not changed afterwards, because list indices refer to it.
    std::vector<std::string> m_types;
};

// --- Create Game ---

class CreateGameWindow final : public CheckedDialog {
public:
    CreateGameWindow(wxWindow* parent, std::shared_ptr<CreateGameData> data)
        : CheckedDialog(ParentOrLobby(parent), "114", "Create Game")
        , m_data(std::move(data))
    {
        const CreateGameData& d = *m_data;
        SetText(IDC_GAME_NAME, d.m_strGameName);
        auto* players = Ctrl<wxChoice>(IDC_MAX_PLAYERS);
        const std::vector<std::string> entries = PlayerCountEntries(d.m_nMinPlayers, d.m_nMaxPlayers);
        FillChoice(players, entries);
        if (players) {
            // The last entry is the largest count, so the room's full maximum is the default: for
            // 2 to 4 players, index 2 of three entries.
            if (!entries.empty())
                players->SetSelection(int(entries.size()) - 1);
            // Equal limits leave one fixed entry, which is shown but cannot be changed.
            players->Enable(d.m_nMinPlayers != d.m_nMaxPlayers);
        }
        auto* ping = Ctrl<wxChoice>(IDC_MAX_PING);
        FillChoice(ping, PingEntries());
        // Entry 0 is the one that sets no ping limit.
        if (ping)
            ping->SetSelection(0);
        Fit();
        CentreOnParent();
    }

    void OnOK() override
    {
        std::string name;
        if (auto problem = CheckCreateGame(Text(IDC_GAME_NAME), Hooks().nameTaken, name)) {
            Refuse(*problem);
            return;
        }
        CreateGameData& d = *m_data;
        auto* players = Ctrl<wxChoice>(IDC_MAX_PLAYERS);
        auto* ping = Ctrl<wxChoice>(IDC_MAX_PING);
        // Must be worked out before the two limits are overwritten, since the index counts from
        // the range they describe. With 2 to 4 players and index 1, the result is 3, and both
        // limits then become 3.
        const int chosen
            = ChosenMaximum(d.m_nMinPlayers, d.m_nMaxPlayers, players ? players->GetSelection() : -1);
        d.m_nMaxPlayers = chosen;
        d.m_nMinPlayers = chosen;
        d.m_nPingIndex = ping ? ping->GetSelection() : -1;
        d.m_strGameName = name;
        theApp.WriteMemberString("LastGameCreated", d.m_strGameName);
        EndWith(IDOK);
    }

private:
    std::shared_ptr<CreateGameData> m_data;
};

// --- List choice ---

class ListChoiceWindow final : public CheckedDialog {
public:
    // The title is read through data while the base class is being initialised; that happens
    // before m_data takes the pointer over, so the move cannot empty it too early.
    ListChoiceWindow(wxWindow* parent, std::shared_ptr<ListChoiceData> data, std::vector<std::string> items)
        : CheckedDialog(ParentOrLobby(parent), "347", data->m_strTitle.empty() ? "QOR.NET" : data->m_strTitle)
        , m_data(std::move(data))
        , m_items(SortedNames(std::move(items)))
    {
        SetText(IDC_PROMPT, m_data->m_strCaption);
        // An empty text leaves the button with its own label, which OnCancel later reads back from
        // the control.
        if (!m_data->m_strButtonText.empty())
            SetText(IDC_CHOICE_SECOND, m_data->m_strButtonText);
        auto* list = Ctrl<wxChoice>(IDC_CHOICE_LIST);
        FillChoice(list, m_items);
        if (list && !m_items.empty())
            list->SetSelection(0);
        // The second button ends the dialog as Cancel did, whatever it reads.
        Bind(
            wxEVT_BUTTON,
            [this](wxCommandEvent&) {
                if (!Busy())
                    EndWith(IDCANCEL);
            },
            IDC_CHOICE_SECOND);
        Fit();
        CentreOnParent();
    }

    void OnOK() override
    {
        auto* list = Ctrl<wxChoice>(IDC_CHOICE_LIST);
        const int selection = list ? list->GetSelection() : -1;
        // An empty list has no selection; the dialog then still ends with IDOK, with index -1 and
        // an empty choice.
        m_data->m_nSelection = selection;
        m_data->m_strChoice = selection >= 0 && std::size_t(selection) < m_items.size()
            ? m_items[std::size_t(selection)]
            : "";
        EndWith(IDOK);
    }

    // Esc and the close box.
    void OnCancel() override
    {
        // The decision follows the label on the button, not m_strButtonText, so a button that kept
        // its own label is judged by that label. The button itself ends the dialog in either case.
        if (ListChoiceEscEnds(Text(IDC_CHOICE_SECOND)))
            EndWith(IDCANCEL);
        else
            Beep();
    }

private:
    std::shared_ptr<ListChoiceData> m_data;
    std::vector<std::string> m_items;
};

// --- Room password ---

struct RoomPasswordData {
    std::string roomPassword;
};

// Asks for a private room's password and closes with IDOK only on a match. A wrong entry goes to
// Refuse and the window stays, so the user can try again or cancel.
class RoomPasswordWindow final : public CheckedDialog {
public:
    RoomPasswordWindow(wxWindow* parent, std::shared_ptr<RoomPasswordData> data)
        : CheckedDialog(ParentOrLobby(parent), "357", "Private Room Password")
        , m_data(std::move(data))
    {
        Fit();
        CentreOnParent();
        if (wxWindow* edit = FindWindow(IDC_ROOM_PASSWORD))
            edit->SetFocus();
    }
    // DoModal takes only the code from this window, so nothing reads the shared copy after this
    // point. It is overwritten with zero bytes over its full length.
    ~RoomPasswordWindow() override { m_data->roomPassword.assign(m_data->roomPassword.size(), '\0'); }

    void OnOK() override
    {
        const std::string typed = Text(IDC_ROOM_PASSWORD);
        if (auto problem = CheckRoomPassword(typed, m_data->roomPassword)) {
            Refuse(*problem);
            return;
        }
        EndWith(IDOK);
    }

private:
    std::shared_ptr<RoomPasswordData> m_data;
};

// --- View ---

class ViewRoomWindow final : public CheckedDialog {
public:
    ViewRoomWindow(wxWindow* parent, const ViewRoomData& data, std::vector<std::string> names, bool inGame)
        : CheckedDialog(ParentOrLobby(parent), "371", data.m_strTitle.empty() ? "View..." : data.m_strTitle)
    {
        SetText(IDC_PROMPT, data.m_strCaption);
        // The flag was fixed when DoModal started; a game that begins while the window is open
        // does not remove the button.
        if (inGame) {
            // The close button's row is centred, so it stands alone in the middle.
            if (wxWindow* join = FindWindow(IDC_VIEW_JOIN)) {
                join->Disable();
                join->Hide();
            }
        }
        auto* list = Ctrl<wxListBox>(IDC_VIEW_LIST);
        if (list) {
            // The toolkit's list scrolls sideways as far as its widest name on its own.
            for (const std::string& name : SortedNames(std::move(names)))
                list->Append(vnw::FromCp1252(name));
            // Starts with nothing selected, matching the handler below that undoes each selection.
            list->SetSelection(wxNOT_FOUND);
            // The list is for reading: a selection goes at once.
            list->Bind(wxEVT_LISTBOX, [list](wxCommandEvent&) { list->SetSelection(wxNOT_FOUND); });
        }
        Bind(
            wxEVT_BUTTON,
            [this](wxCommandEvent&) {
                if (Busy())
                    return;
                // The command goes out before the window ends. The hook may be unset, in which
                // case the button only closes the window.
                if (Hooks().postLobbyCommand)
                    Hooks().postLobbyCommand(IDC_JOIN_ROOM);
                EndWith(IDOK);
            },
            IDC_VIEW_JOIN);
        // Hiding the join button changes the row, so the layout is redone before Fit takes its
        // size from it.
        Relayout();
        Fit();
        CentreOnParent();
    }

    // Closing gives the same code as joining. The caller cannot tell them apart by it; the posted
    // command is the only sign of a join.
    void OnOK() override { EndWith(IDOK); }
};

} // namespace

// --- the dialog objects ---

CdlgCreateRoom::CdlgCreateRoom(
    wxWindow* parent, const std::vector<std::string>* gameTypes, const std::string& caption, bool forced)
    : m_pParent(parent)
{
    m_pGameTypes = gameTypes;
    m_strCaption = caption;
    m_bForced = forced ? 1 : 0;
    m_strRoomName = theApp.GetMemberString("LastRoomCreated");
}

int CdlgCreateRoom::DoModal()
{
    // Copies just the CreateRoomData part of this object. The window and this call share the
    // block, so it lives as long as either needs it.
    auto data = std::make_shared<CreateRoomData>(static_cast<const CreateRoomData&>(*this));
    data->m_pGameTypes = nullptr; // the window works on its own copy of the list
    std::vector<std::string> types = m_pGameTypes ? *m_pGameTypes : std::vector<std::string>();
    std::optional<std::string> roomTitle;
    {
        // The current room is read and its title copied under the tree lock. The block ends before
        // RunOnUi, so the lock is not held while the dialog waits for the user.
        CDeferringLockGuard lock(TreeModelLock());
        if (const CRoomItemData* room = g_LocalMember.m_pCurrentRoom.load())
            roomTitle = room->m_strGameTitle;
    }
    wxWindow* parent = m_pParent;
    // The lambda captures by value, so the window is built from copies and never reaches into this
    // object.
    const int code = RunOnUi(
        [=]() -> ui::ModelessDialog* { return new CreateRoomWindow(parent, data, types, roomTitle); });
    if (code == IDOK) {
        // The shared copy has a null list pointer, so copying the whole structure back would wipe
        // the caller's; it is put aside and restored.
        const std::vector<std::string>* keep = m_pGameTypes;
        static_cast<CreateRoomData&>(*this) = *data;
        m_pGameTypes = keep;
    }
    return code;
}

CdlgCreateGame::CdlgCreateGame(wxWindow* parent)
    : m_pParent(parent)
{
    m_strGameName = theApp.GetMemberString("LastGameCreated");
}

// Needed before each DoModal that should offer a range: after IDOK both limits hold the chosen
// count, and a second run would offer only that one.
void CdlgCreateGame::SetSettings(int maxPlayers, int minPlayers, int gameParamA, int gameParamB)
{
    m_nMaxPlayers = maxPlayers;
    m_nMinPlayers = minPlayers;
    m_nGameParamA = gameParamA;
    m_nGameParamB = gameParamB;
}

int CdlgCreateGame::DoModal()
{
    auto data = std::make_shared<CreateGameData>(static_cast<const CreateGameData&>(*this));
    wxWindow* parent = m_pParent;
    const int code = RunOnUi([=]() -> ui::ModelessDialog* { return new CreateGameWindow(parent, data); });
    // This structure holds no pointer to the caller's lists, so it can be copied back whole. On
    // cancel the limits keep the values from SetSettings.
    if (code == IDOK)
        static_cast<CreateGameData&>(*this) = *data;
    return code;
}

CdlgListChoice::CdlgListChoice(wxWindow* parent, const std::vector<std::string>* items,
    const std::string& title, const std::string& caption, const std::string& buttonText)
    : m_pParent(parent)
{
    m_pItems = items;
    m_strTitle = title;
    m_strCaption = caption;
    m_strButtonText = buttonText;
}

int CdlgListChoice::DoModal()
{
    auto data = std::make_shared<ListChoiceData>(static_cast<const ListChoiceData&>(*this));
    // The window gets the list by value and has no use for the pointer into the caller's data.
    data->m_pItems = nullptr;
    std::vector<std::string> items = m_pItems ? *m_pItems : std::vector<std::string>();
    wxWindow* parent = m_pParent;
    const int code
        = RunOnUi([=]() -> ui::ModelessDialog* { return new ListChoiceWindow(parent, data, items); });
    if (code == IDOK) {
        // Only the two results come back; the texts and the caller's list pointer stay as they
        // were set.
        m_nSelection = data->m_nSelection;
        m_strChoice = data->m_strChoice;
    }
    return code;
}

CdlgRoomPassword::CdlgRoomPassword(wxWindow* parent)
    : m_pParent(parent)
{
}

int CdlgRoomPassword::DoModal()
{
    auto data = std::make_shared<RoomPasswordData>();
    // A second copy for the window, wiped by the window's destructor; the member is wiped below.
    data->roomPassword = m_strRoomPassword;
    wxWindow* parent = m_pParent;
    const int code = RunOnUi([=]() -> ui::ModelessDialog* { return new RoomPasswordWindow(parent, data); });
    // The room's password is needed only for the comparison: it does not outlive the dialog.
    m_strRoomPassword.assign(m_strRoomPassword.size(), '\0');
    // This happens on cancel as well, so m_strRoomPassword must be set again before another
    // DoModal. Left empty it matches nothing, because an empty entry is refused first.
    m_strRoomPassword.clear();
    m_strPassword.clear();
    return code;
}

CdlgViewRoom::CdlgViewRoom(wxWindow* parent, const std::vector<std::string>* names, const std::string& title,
    const std::string& caption)
    : m_pParent(parent)
{
    m_pNames = names;
    m_strTitle = title;
    m_strCaption = caption;
}

int CdlgViewRoom::DoModal()
{
    // Takes only the data part of this object. The window returns no values, so a plain copy is
    // enough and nothing is written back.
    ViewRoomData data = *this;
    data.m_pNames = nullptr;
    std::vector<std::string> names = m_pNames ? *m_pNames : std::vector<std::string>();
    // Any one of the three flags counts as being in a game, and the window then offers no join
    // button.
    const bool inGame = g_LocalMember.m_bInGame.load() || g_LocalMember.m_bGameStarted.load()
        || g_LocalMember.m_bGameRunning.load();
    wxWindow* parent = m_pParent;
    return RunOnUi([=]() -> ui::ModelessDialog* { return new ViewRoomWindow(parent, data, names, inGame); });
}
