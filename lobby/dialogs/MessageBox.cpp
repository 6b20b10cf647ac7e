/*
 * Shows message boxes as wx dialogs while callers keep using Win32 flags and answer codes. A
 * request from any of the presenter's entry points ends in Show, which settles the flags, then
 * passes ui::RunDialog a function that picks the parent and builds the dialog. The dialog turns
 * the flags into icon, buttons and default button, and ends with the code of the button pressed or
 * with the close answer. The presenter's mutex guards the two replaceable callbacks and the record
 * of the last box.
 */
#include "lobby/dialogs/MessageBox.h"

#include "lobby/ui/SessionView.h"
#include "lobby/look/Text.h"
#include "lobby/ui/UiHost.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

namespace vnw {

// The answer for Esc and the close box, chosen by the low four bits alone: MB_YESNO |
// MB_ICONQUESTION is 0x24, which leaves 4 (MB_YESNO) and gives IDNO. 0 means that the box has no
// close answer and needs a button.
int BoxCloseAnswer(unsigned flags)
{
    switch (flags & 0x0F) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return 0;
    default:
        return IDCANCEL;
    }
}

} // namespace vnw

namespace {

constexpr unsigned kTypeMask = 0x0F;
constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kDefMask = 0xF00;

// An empty id means no icon; the dialog then leaves the bitmap out.
wxArtID IconFor(unsigned flags)
{
    switch (flags & kIconMask) {
    case MB_ICONHAND:
        return wxART_ERROR;
    case MB_ICONQUESTION:
        return wxART_QUESTION;
    case MB_ICONEXCLAMATION:
        return wxART_WARNING;
    case MB_ICONASTERISK:
        return wxART_INFORMATION;
    default:
        return wxArtID();
    }
}

} // namespace

// An Abort/Retry/Ignore box gets a style without the close box, matching its close answer of 0.
CMessageBoxDlg::CMessageBoxDlg(
    wxWindow* owner, const std::string& text, const std::string& caption, unsigned flags)
    : ui::ModelessDialog(owner, vnw::FromCp1252(caption), vnw::BoxCloseAnswer(flags),
        (flags & kTypeMask) == MB_ABORTRETRYIGNORE ? (wxCAPTION | wxSYSTEM_MENU) : wxDEFAULT_DIALOG_STYLE)
    , m_flags(flags)
    , m_text(text)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    if (const wxArtID icon = IconFor(flags); !icon.empty())
        body->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(icon, wxART_MESSAGE_BOX)), 0,
            wxALL | wxALIGN_TOP, 10);
    auto* label = new wxStaticText(this, wxID_ANY, vnw::FromCp1252(text));
    // Long lines wrap at about sixty characters, or the box would be as wide as the screen and
    // leave the rest of its text, the question included, off it.
    label->Wrap(label->GetCharWidth() * 60);
    body->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    top->Add(body, 1, wxEXPAND);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    switch (flags & kTypeMask) {
    case MB_OKCANCEL:
        AddButton(row, IDOK, "OK");
        AddButton(row, IDCANCEL, "Cancel");
        break;
    case MB_ABORTRETRYIGNORE:
        AddButton(row, IDABORT, "&Abort");
        AddButton(row, IDRETRY, "&Retry");
        AddButton(row, IDIGNORE, "&Ignore");
        break;
    case MB_YESNOCANCEL:
        AddButton(row, IDYES, "&Yes");
        AddButton(row, IDNO, "&No");
        AddButton(row, IDCANCEL, "Cancel");
        break;
    case MB_YESNO:
        AddButton(row, IDYES, "&Yes");
        AddButton(row, IDNO, "&No");
        break;
    case MB_RETRYCANCEL:
        AddButton(row, IDRETRY, "&Retry");
        AddButton(row, IDCANCEL, "Cancel");
        break;
    default:
        AddButton(row, IDOK, "OK");
        break;
    }
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM | wxLEFT | wxRIGHT, 10);
    SetSizerAndFit(top);

    // The default-button bits become an index into m_buttons: 0x100 gives 1, so "No" in a Yes/No
    // box. An index past the last button falls back to the first, as 0x200 does with two buttons.
    const std::size_t def = ((flags & kDefMask) >> 8) < m_buttons.size() ? ((flags & kDefMask) >> 8) : 0;
    m_buttons[def].second->SetDefault();
    m_buttons[def].second->SetFocus();
    SetAffirmativeId(m_buttons[def].second->GetId());

    // Esc and the close box give the close answer; a box without one cannot be closed so.
    SetEscapeId(wxID_NONE);
    // Esc is turned into a close request, so OnCloseBox alone decides whether the box may go.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            e.Skip();
    });
    CentreOnParent();
}

// A close that cannot be vetoed ends even a box without a close answer, with code 0.
void CMessageBoxDlg::OnCloseBox(wxCloseEvent& e)
{
    if (CancelCode() == 0 && e.CanVeto())
        e.Veto();
    else
        EndWith(CancelCode());
}

// The order of calls matters: it sets both the place in the row and the index that the
// default-button flags select. The answer travels in the handler's capture, not in the button's
// id.
void CMessageBoxDlg::AddButton(wxSizer* row, int code, const wxString& label)
{
    auto* button = new wxButton(this, wxID_ANY, label);
    button->Bind(wxEVT_BUTTON, [this, code](wxCommandEvent&) { EndWith(code); });
    row->Add(button, 0, wxLEFT | wxRIGHT, 4);
    m_buttons.emplace_back(code, button);
}

// Null when the box has no button with this code.
wxButton* CMessageBoxDlg::ButtonFor(int code) const
{
    for (const auto& [c, button] : m_buttons)
        if (c == code)
            return button;
    return nullptr;
}

// Callers can get a code that none of the box's buttons has: IDOK while boxes are suppressed, even
// for a Yes/No question, and 0 when the user interface cannot start.
int CMessageBoxPresenter::Show(
    bool ex, HWND owner, const std::string& text, const std::string& caption, unsigned flags)
{
    vnw::ISessionView& view = vnw::GetSessionView();
    if (view.MsgBoxSuppressed())
        return IDOK;
    // A box may be the first window the library needs.
    if (!vnw::UiHost::Start())
        return 0;
    // The close answer and the dialog must both use the corrected flags, or they could disagree
    // about the box's type.
    const unsigned shownFlags = vnw::FixBoxFlags(flags);
    const int cancelAnswer = vnw::BoxCloseAnswer(shownFlags);
    std::function<wxWindow*(HWND)> resolver;
    std::function<wxWindow*()> activeQuery;
    {
        // The callbacks are copied out so that neither runs under the lock. The lock must also be
        // free before RunDialog, since the function below takes it again.
        std::lock_guard lock(m_mutex);
        resolver = m_resolver;
        activeQuery = m_activeQuery;
    }
    // Only the UI thread has windows, so only there can there be an active one.
    wxWindow* active = nullptr;
    if (!ex && vnw::UiHost::IsUiThread())
        active = activeQuery ? activeQuery() : wxGetActiveWindow();

    // Text and caption are captured by copy, so the box does not depend on the caller's strings.
    // The owner is chosen when the box is made, from the game and lobby state at that moment.
    auto make = [=, this, &view]() -> ui::ModelessDialog* {
        vnw::BoxOwnerInputs in;
        in.ownerGiven = owner != nullptr;
        in.activeWindow = active != nullptr;
        in.gameStartedOrRunning = view.GameStartedOrRunning();
        in.lobbyWindowExists = view.LobbyWindowExists();
        const vnw::BoxOwner choice = vnw::ChooseBoxOwner(ex, in);
        wxWindow* parent = nullptr;
        switch (choice) {
        case vnw::BoxOwner::Given:
            parent = resolver ? resolver(owner) : nullptr;
            break;
        case vnw::BoxOwner::Active:
            parent = active ? wxGetTopLevelParent(active) : nullptr;
            break;
        case vnw::BoxOwner::LobbyWindow:
            parent = view.LobbyWindow();
            break;
        case vnw::BoxOwner::TopWindow:
            // The game's window is not a toolkit window: the box stands alone, raised.
            break;
        }
        {
            // Recorded for LastShown; suppressed boxes never get here and are not counted.
            std::lock_guard lock(m_mutex);
            m_last.owner = choice;
            m_last.text = text;
            m_last.caption = caption;
            m_last.flags = shownFlags;
            ++m_last.count;
        }
        auto* box = new CMessageBoxDlg(parent, text, caption, shownFlags);
        // Raised over whatever is on top, yet placed over the member's lobby, not at the screen's
        // middle.
        if (!parent)
            ui::CentreOverLobby(box);
        return box;
    };
    return ui::RunDialog(make, 0, cancelAnswer);
}

int CMessageBoxPresenter::ShowMessageBoxEx(
    HWND owner, const std::string& text, const char* caption, unsigned flags)
{
    return Show(true, owner, text, caption ? caption : "QOR.NET", flags);
}

int CMessageBoxPresenter::ShowMessageBox(const std::string& text, unsigned flags)
{
    return Show(false, nullptr, text, "QOR.NET", flags);
}

// A null caption becomes the default one in ShowMessageBoxEx.
void CMessageBoxPresenter::ShowSocketErrorBox(const char* caption, unsigned flags, int error)
{
    const vnw::ISessionView& view = vnw::GetSessionView();
    const std::string text = vnw::SocketErrorText(error, false, view.SupportWebPage(), view.SupportEmail());
    ShowMessageBoxEx(nullptr, text, caption, flags);
}

void CMessageBoxPresenter::ShowSocketError(int error)
{
    const vnw::ISessionView& view = vnw::GetSessionView();
    ShowMessageBox(vnw::SocketErrorText(error, true, view.SupportWebPage(), view.SupportEmail()), 0);
}

void CMessageBoxPresenter::ShowSystemError(unsigned long error, const char* caption)
{
    ShowMessageBoxEx(
        nullptr, vnw::SystemErrorText(error), caption ? caption : "System Error", MB_ICONEXCLAMATION);
}

// A Show that has already copied the old resolver still uses it for its box.
void CMessageBoxPresenter::SetOwnerResolver(std::function<wxWindow*(HWND)> resolver)
{
    std::lock_guard lock(m_mutex);
    m_resolver = std::move(resolver);
}

// An empty query brings back wxGetActiveWindow.
void CMessageBoxPresenter::SetActiveWindowQuery(std::function<wxWindow*()> query)
{
    std::lock_guard lock(m_mutex);
    m_activeQuery = std::move(query);
}

// Returns a copy made under the lock, so its fields all belong to the same box.
CMessageBoxPresenter::Shown CMessageBoxPresenter::LastShown() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

CMessageBoxPresenter& GetMessageBoxPresenter()
{
    static CMessageBoxPresenter s_presenter;
    return s_presenter;
}
