/*
 * Takes the member from the log-in dialog to a running lobby window. LogOn first makes what
 * outlives a single try (message table, socket manager, player list), then loops over dialog,
 * connection and request until the server accepts, the member gives up or an error ends it. Each
 * connection is stored in m_pLobbyConnection before it is used, so every way out can take it from
 * there and disconnect it. After success StartLobbyThread opens the window and waits for its ready
 * event. The socket library check and the notice texts stand apart from this sequence.
 */
#include "session/LogOn.h"

#include "platform/Event.h"
#include "platform/Settings.h"
#include "protocol/FrmtCtrl.h"
#include "protocol/LstBlck.h"
#include "protocol/MsgDef.h"
#include "protocol/RQComMgr.h"
#include "session/CLobbyApp.h"
#include "session/CLobbyConnection.h"
#include "session/CPlayerRecord.h"
#include "session/ui/LogInDialog.h"
#include "session/ui/MessageBoxes.h"
#include "session/ui/StatusInfo.h"
#include "session/ui/UiHost.h"
#include "session/ui/UiSeam.h"

#include <gnu/libc-version.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <new>
#include <stop_token>

namespace {

std::mutex g_sourceMutex;
std::function<SocketLibraryInfo()> g_socketLibrarySource;

// Our sockets are the C library's, behind the Windows Sockets table of platform/.
SocketLibraryInfo PlatformSocketLibrary()
{
    SocketLibraryInfo info;
    info.found = true;
    info.version = gnu_get_libc_version();
    info.company = vnw::GetSettings().socketLibraryCompany;
    return info;
}

std::string TrimBlanks(const std::string& text)
{
    auto first = text.find_first_not_of(' ');
    // Without this test an all-blank text would make substr throw. Otherwise only outer spaces go:
    // "  Ann B " has first 2 and last 6, so 5 characters remain, "Ann B".
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

int NowSeconds()
{
    return static_cast<int>(std::time(nullptr));
}

// A Winsock manager whose last user runs Cleanup before the delete.
std::shared_ptr<RQComMgr> MakeComMgr()
{
    RQComMgr* manager = new (std::nothrow) RQComMgr;
    if (!manager)
        return nullptr;
    // The deleter runs when the last holder lets go, so a thread still using its own copy keeps
    // the manager started even after the application dropped it. A manager with a startup count of
    // 0 is deleted without Cleanup.
    return std::shared_ptr<RQComMgr>(manager, [](RQComMgr* m) {
        if (m->GetStartupCount() > 0)
            m->Cleanup();
        delete m;
    });
}

} // namespace

BOOL CreateMessageTable()
{
    // An existing table is kept, so repeated log-ons share one and codecs built on it stay
    // current.
    if (g_pMsgTable)
        return TRUE;
    std::shared_ptr<FrmtCtrl> table = MakeMessageTable();
    if (!table)
        return FALSE;
    g_pMsgTable.Set(std::move(table));
    return TRUE;
}

void SetSocketLibraryInfoSource(std::function<SocketLibraryInfo()> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_socketLibrarySource = std::move(source);
}

// TRUE means that the company name matched or, with warn, that the member chose to continue. When
// no library is found, version and company keep what the caller passed in, and the warning shows
// those texts.
BOOL CheckWinsockVersion(std::string& version, std::string& company, BOOL warn)
{
    SocketLibraryInfo info;
    {
        std::lock_guard lock(g_sourceMutex);
        // The source runs while g_sourceMutex is held, so it must not call
        // SetSocketLibraryInfoSource itself.
        info = g_socketLibrarySource ? g_socketLibrarySource() : PlatformSocketLibrary();
    }
    BOOL result = FALSE;
    if (info.found) {
        if (!info.version) {
            version = "Unknown";
        } else {
            version = *info.version;
            if (!info.company) {
                company = "Unknown";
            } else {
                company = *info.company;
                // This is a starts-with test, and it alone decides the result; the version is only
                // reported. A source with a version but no company gives "Unknown" and FALSE.
                result = company.rfind("Microsoft", 0) == 0;
            }
        }
    }
    if (warn && !result) {
        std::string text
            = "QOR.NET has detected a possible incompatible version of WinSock32.\nContinued usage can "
              "effect game play with you and others.\n\n";
        text += "To be compatible, we are expecting to see:\n\n     Microsoft Corporation \n     Version "
                "4.00.950 or "
                "greater\n\n";
        text += "You have the following:\n\n     " + company;
        text += "\n     Version " + version;
        text += "\n\nPlease check with your Internet Service Provider to see\nabout using Microsoft "
                "WinSock32.";
        text += "\n\n            Would you like to continue?";
        if (ShowMessageBox(text, MB_YESNO) == IDYES)
            result = TRUE;
    }
    return result;
}

std::string NewMemberNotice()
{
    return "QOR.NET will now log you out.  You should receive your new password via Email  within one "
           "day.\r\n\r\nIf you do not receive your password, please visit our web page at:\r\n\r\n"
        + vnw::GetSettings().emailHelpPage;
}

std::string NewPasswordNotice()
{
    return "You should receive your new password via Email within one day.  If you log out before your new "
           "password arrives, you will not be able to log in again until you receive it!\r\n\r\nIf you do "
           "not "
           "receive your password, please visit our web page at:\r\n\r\n"
        + vnw::GetSettings().emailHelpPage;
}

std::string BannedEmailNotice(const std::string& email, const std::string& member)
{
    return "Our records indicate that Email address " + email + " belongs to Member \"" + member
        + "\".  This Member's acount has been closed and the Email address has been banned due to violations "
          "of the QOR.NET membership policy.  Please Email "
        + vnw::GetSettings().supportEmail + " if you feel that this information is in error.";
}

std::string ObscenityNotice()
{
    return "Our filter detected a possible obscenity.\n\nIf you believe this message was received in error, "
           "please send email to "
        + vnw::GetSettings().supportEmail + ".";
}

BOOL CLobbyApp::LogOn(const std::string& host, int port)
{
    // Lives outside the loop, so a retry hands the dialog the state of the try before.
    LogInDialogState dialog;
    dialog.savePasswordOffered = CanSavePassword();
    if (!CreateMessageTable())
        return FALSE;

    // The manager is stored only after Startup succeeded. If that fails, m_pComMgr stays empty and
    // a later log-on starts over with a new one.
    if (!m_pComMgr) {
        std::shared_ptr<RQComMgr> manager = MakeComMgr();
        if (!manager || manager->Startup() != 0)
            return FALSE;
        m_pComMgr.Set(std::move(manager));
    }
    {
        CDeferringLockGuard lock(m_csPlayerList);
        if (!m_pPlayerList)
            m_pPlayerList = std::make_unique<Lst>();
    }

    // Ends the sequence: a connection made in it goes, logging off when it got that far.
    auto fail = [this]() -> BOOL {
        // Take empties the member as it reads it, so the connection is disconnected once at most,
        // and calling this before any connection was made does nothing.
        if (auto connection = m_pLobbyConnection.Take())
            connection->Disconnect(FALSE);
        return FALSE;
    };
    auto dropConnection = [this] {
        if (auto connection = m_pLobbyConnection.Take())
            connection->Disconnect(FALSE);
    };
    auto askAgain
        = [](const std::string& text) { return ShowMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES; };

    for (;;) {
        auto* logIn = ui::Find<ILogInDialog>();
        // A missing dialog is treated like a cancelled one.
        if (!logIn || logIn->RunLogIn(dialog) != IDOK)
            return fail();

        CMemberProfile profile;
        if (dialog.createMember) {
            profile = dialog.newProfile;
            // The name in the profile wins and the dialog's own name field is the fallback; the
            // one chosen is trimmed. In a plain log-on the name is used as typed.
            profile.m_strMemberName
                = TrimBlanks(profile.m_strMemberName.empty() ? dialog.memberName : profile.m_strMemberName);
            g_LocalMember.SetName(profile.m_strMemberName);
        } else {
            g_LocalMember.SetName(dialog.memberName);
        }
        g_LocalMember.SetPassword(dialog.password);

        std::shared_ptr<CLobbyConnection> connection(new (std::nothrow) CLobbyConnection);
        if (!connection) {
            ShowMessageBox("ERROR: Can't create GP connection object.\nTry freeing up some memory", 0);
            return fail();
        }
        // Stored before Connect so that fail() finds it there. A failed Connect ends the whole
        // log-on and does not lead back to the dialog.
        m_pLobbyConnection.Set(connection);
        if (!connection->Connect(host, port))
            return fail();

        // Filled by CreateMember only; result 122 uses it as the name of the member the e-mail
        // address belongs to.
        std::string refusal;
        int result = dialog.createMember
            ? connection->CreateMember(profile, vnw::GetSettings().placeholderPassword, refusal)
            : connection->LogOn();
        // Gives up the local reference before any box opens, so it does not keep the connection
        // alive while the member reads, or after dropConnection took the stored one.
        connection.reset();

        // Result 0 goes on below the switch. -3, 120 and -4 ask whether to try again, 122 returns
        // to the dialog without asking, and any other value ends the log-on. Each retry drops the
        // connection first, since the next pass stores a new one over it and the old one would
        // never be disconnected.
        switch (result) {
        case 0:
            break;
        case -3:
            if (!askAgain("The Member name you have entered is already in use.\nDo you want to try again "
                          "with a different name?"))
                return fail();
            dropConnection();
            continue;
        case 120:
            if (!askAgain("Our filter detected a possible obscenity in your Membership Profile.\n\nIf you "
                          "believe this message was received in error, please visit "
                    + vnw::GetSettings().helpPage + " for more details.\n\nDo you want to try again?"))
                return fail();
            dropConnection();
            continue;
        case -4:
            if (!askAgain("Your login failed.\nPlease verify your user name and password.\n\nDo you want to "
                          "try again?"))
                return fail();
            dropConnection();
            continue;
        case 122:
            ShowMessageBoxEx(nullptr, BannedEmailNotice(profile.m_strEmail, refusal), "Banned Email Address",
                MB_ICONEXCLAMATION);
            dropConnection();
            continue;
        default:
            ShowMessageBox("An error occurred while you were trying to log on.\nPlease exit the program and "
                           "try again.",
                MB_ICONQUESTION);
            return fail();
        }

        // Creating a member ends in fail() even though it succeeded: the connection is closed and
        // the caller gets FALSE, because no lobby follows.
        if (dialog.createMember) {
            // Registered: the member logs on later with the password the service e-mails.
            ShowMessageBoxEx(nullptr, NewMemberNotice(), "Email Verification", 0);
            const std::string name = g_LocalMember.GetName();
            WriteSavedPassword(name, "");
            WriteMemberInt("TimeStamp", NowSeconds(), name);
            WriteMemberInt("FirstTimeUser", 1, name);
            return fail();
        }
        // Leaves the retry loop; the break of case 0 left only the switch. Only an accepted log-on
        // of an existing member gets here, with its connection still in m_pLobbyConnection.
        break;
    }

    // Written either way: when saving was not chosen, an empty string takes the place of the
    // password.
    WriteSavedPassword(dialog.memberName, dialog.savePassword ? dialog.password : std::string());
    WriteMemberInt("TimeStamp", NowSeconds(), dialog.memberName);
    return StartLobbyThread();
}

// No room was entered and none is being joined (every listed room asks for a password): the
// lobby window's first wait ends, so that the member can pick a room or create one. The lobby
// tree and the log-on may both find so; the wait ends once.
void CLobbyApp::EndWaitWithoutRoom()
{
    // The exchange lets one caller through, so DoWaitCursor(-1) is not called twice for a single
    // wait.
    if (m_bFirstWaitEnded.exchange(true))
        return;
    if (auto* status = ui::Find<IStatusInfo>())
        status->SetSimpleText(nullptr, kColourAttention);
    DoWaitCursor(-1);
}

BOOL CLobbyApp::StartLobbyThread()
{
    auto ready = vnw::Event::Create(true, false, "QOR.NET is ready " + std::to_string(::getpid()));
    ready->Reset(); // an earlier session's event that someone still holds may be handed out again
    // Published before the window starts, so that code running during the start can already find
    // the event.
    m_hLobbyReadyEvent.Set(ready);
    // A lobby connection lost meanwhile ends the wait at once, as its whole time would have.
    std::stop_token lost;
    // With no lobby connection the token stays empty and can never request a stop, so the wait
    // then ends by the signal or after readyWaitMs.
    if (auto lobby = m_pLobbyConnection.Get())
        lost = lobby->LostToken();
    auto* host = ui::Find<IUiHost>();
    bool started = host && host->StartLobbyWindow();
    // A wait that ended without the signal closes the first wait only when no target room is set;
    // with one, the wait is left running. It does not make the log-on fail, since the result
    // depends on started alone.
    if (started && ready->Wait(vnw::GetSettings().readyWaitMs, lost) != vnw::Event::WaitResult::Signalled
        && g_LocalMember.GetTargetRoom().empty())
        EndWaitWithoutRoom();
    m_hLobbyReadyEvent.Take();
    return started ? TRUE : FALSE;
}
