/* samplegame: a small game that plays over the QOR.NET service through libVarnholtNW.
 *
 * One player forms a game (--create) and starts it once enough players have joined; the
 * others ask to join it (--join). Once the game runs they exchange game messages over TCP and,
 * in a room of the UDP kind, over UDP, keep a score with the service, post a result and read
 * the game family's global data; then the captain says goodbye, everyone leaves and ends the
 * session. Each step is printed on stdout.
 *
 * The log-in answers come from the command line. The password is never taken from it: it is
 * read from a file only its owner can read (--password-file) or from an open descriptor
 * (--password-fd). The library's scripted user (VARNHOLTNW_LOBBY_SCRIPT) stands in for the lobby
 * window and its log-in dialog.
 *
 * With --lobby captain|guest a person plays instead: the library's own log-in dialog and lobby
 * window come up, and the member forms (captain) or joins (guest) a game there. Once it runs the
 * two exchange a few game messages; when the other players have left, the game ends and the
 * member is back in the lobby for the next one. It waits for the person as long as the lobby
 * window is open (or --wait seconds at each step); closing the lobby window ends the session. */
#define _POSIX_C_SOURCE 200809L

#include "VarnholtNW.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define WM_GAME_CONNECTED (WM_USER + 1)
#define WM_PLAYER_JOINED (WM_USER + 2)
#define WM_PLAYER_LEFT (WM_USER + 3)
#define WM_USER_DISCONNECTED (WM_USER + 4)

struct Options {
    const char* host;
    int port;
    const char* member;
    const char* passwordFile;
    int passwordFd;
    const char* room;
    const char* create;
    const char* join;
    int players;
    int late;
    const char* resultsServer;
    const char* gpData;
    int timeoutSeconds;
    int quietBoxes;
    const char* lobby; /* "captain" or "guest": a person uses the lobby window */
    int waitSeconds; /* lobby mode: how long each step waits for the person; 0: no limit */
};

/* What the notifications posted to the game's window have told so far. */
struct State {
    int connected;
    int lost;
    int joined;
    int left;
    int disconnected;
};

static struct Options g_options;
static struct State g_state;
static HWND g_window;
static HANDLE g_udpEvent;
static char g_name[64];

static void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf("samplegame %s: ", g_name);
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
}

static void Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf("samplegame %s: FAILED: ", g_name);
    vprintf(format, args);
    printf("\n");
    fflush(stdout);
    va_end(args);
    CloseDLL();
    exit(1);
}

static long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static long long Deadline(void)
{
    return NowMs() + (long long)g_options.timeoutSeconds * 1000;
}

static void Pause(int ms)
{
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void Handle(const MSG* msg)
{
    switch (msg->message) {
    case WM_GAME_CONNECTED:
        if (msg->wParam == 1) {
            g_state.connected = 1;
            Say("the game runs");
        } else {
            g_state.lost = 1;
            Say("the connection to the game was lost");
        }
        break;
    case WM_PLAYER_JOINED:
        ++g_state.joined;
        Say("a player joined the running game");
        break;
    case WM_PLAYER_LEFT:
        ++g_state.left;
        Say("player %d left the game", (int)msg->wParam);
        break;
    case WM_USER_DISCONNECTED:
        g_state.disconnected = 1;
        Say("taken out of the game as player %d", (int)msg->wParam);
        break;
    default:
        break;
    }
}

/* The connection is gone (status -1), whether or not a notification told of it: one lost before
 * the notifications were registered tells nothing. */
static int Lost(void)
{
    if (!g_state.lost && CheckGameConnectStatus() == -1) {
        g_state.lost = 1;
        Say("the connection to the service was lost");
    }
    return g_state.lost;
}

/* Handles the window's notifications until *value reaches target; 0 on time-out or when the
 * connection to the game is lost. */
static int PumpUntil(const int* value, int target, long long deadline)
{
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, g_window, 0, 0, PM_REMOVE))
            Handle(&msg);
        if (*value >= target)
            return 1;
        if (Lost())
            return 0;
        long long left = deadline - NowMs();
        if (left <= 0)
            return 0;
        /* In slices, so that the status is looked at while nothing is posted. */
        DWORD waited = vnwin_WaitMessage(g_window, (DWORD)(left < 500 ? left : 500));
        if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT)
            return 0;
    }
}

/* The next TCP game message addressed to this player, as text. */
static void ReceiveText(const char* expectPrefix, char* text, int size)
{
    int key = GetMyPlayerNumber();
    for (;;) {
        int got = RecvTCPMessage(text, (WORD)(size - 1), key);
        if (got < 0)
            Fail("no TCP game message (waiting for \"%s\")", expectPrefix);
        text[got] = '\0';
        /* What the other guests say to everyone is not for this player. */
        if (strncmp(text, expectPrefix, strlen(expectPrefix)) == 0)
            break;
    }
    Say("received over TCP: \"%s\"", text);
}

static void SendText(const char* text)
{
    if (SendTCPMessage(text, (WORD)strlen(text)) != 1)
        Fail("could not send \"%s\" over TCP", text);
    Say("sent over TCP: \"%s\"", text);
}

/* The game-message connection comes up beside the game's start; wait for it. */
static void WaitForTcp(void)
{
    long long deadline = Deadline();
    while (CheckForAnyTCPMessage() == -1) {
        if (NowMs() > deadline)
            Fail("the game's message connection did not come up");
        Pause(20);
    }
}

static int UdpAvailable(void)
{
    return CheckForAnyUDPMessage() != -1;
}

static void SendUdpText(const char* text)
{
    if (SendUDPMessage(text, (WORD)strlen(text)) != 1)
        Fail("could not send \"%s\" over UDP", text);
    Say("sent over UDP: \"%s\"", text);
}

static void ReceiveUdpText(const char* expectPrefix)
{
    char text[600];
    long long deadline = Deadline();
    for (;;) {
        long long left = deadline - NowMs();
        if (left <= 0 || WaitForSingleObject(g_udpEvent, (DWORD)left) != WAIT_OBJECT_0)
            Fail("no UDP game message (waiting for \"%s\")", expectPrefix);
        DWORD key = 0;
        int got = RecvUDPMessage(text, (int)sizeof text - 1, &key);
        if (got <= 0)
            continue; /* not a game message */
        text[got] = '\0';
        if (strncmp(text, expectPrefix, strlen(expectPrefix)) != 0)
            continue;
        Say("received over UDP: \"%s\" (for player %u)", text, (unsigned)key);
        return;
    }
}

static void ShowPlayers(void)
{
    char highest[12] = "";
    int count = GetNumberOfPlayers(highest);
    Say("player %d of %d (highest number %s); status %d", GetMyPlayerNumber(), count, highest,
        CheckGameConnectStatus());
    for (int number = 0; number <= atoi(highest); ++number) {
        char name[26];
        if (GetPlayerXName(name, (WORD)number) != 1)
            continue;
        UdpPlayerData udp;
        if (GetUDPPlayerData(number, &udp) == 1)
            Say("  player %d is %s (UDP port %d)", number, name, udp.udpPort);
        else
            Say("  player %d is %s", number, name);
    }
}

/* Keeps a score with the service and reads it back. */
static void StoredData(void)
{
    char score[96];
    snprintf(score, sizeof score, "score of %s", g_name);
    if (SaveUserGameData(score, (int)strlen(score), "score", 1) != -2)
        Fail("the score was not sent");
    long long deadline = Deadline();
    int saved;
    while ((saved = SaveUserGameData(NULL, 0, "score", 1)) == -2) {
        if (NowMs() > deadline)
            Fail("the score was not saved in time");
        Pause(20);
    }
    if (saved != 1)
        Fail("the score was not saved (%d)", saved);
    Say("saved the score");
    char back[128];
    int got;
    while ((got = GetUserGameData(back, (int)sizeof back - 1, "score", 1)) == 0) {
        if (NowMs() > deadline)
            Fail("the score did not come back in time");
        Pause(20);
    }
    if (got < 0)
        Fail("the score could not be read back");
    back[got] = '\0';
    if (strcmp(back, score) != 0)
        Fail("read back \"%s\" instead of \"%s\"", back, score);
    Say("read the score back: \"%s\"", back);
}

static void ResultsAndGlobalData(int post)
{
    if (post) {
        static const BYTE gameId[16]
            = {'S', 'A', 'M', 'P', 'L', 'E', 'G', 'A', 'M', 'E', '-', '0', '0', '0', '0', '1'};
        char result[96];
        snprintf(result, sizeof result, "%s won", g_name);
        if (SaveGameResultData(result, (int)strlen(result), gameId, 1) != 0)
            Fail("the result was not posted");
        Say("posted the result \"%s\"", result);
    }
    char data[256];
    int got = GetGlobalGameData(data, (int)sizeof data - 1, 1);
    if (got < 0)
        Fail("no global game data");
    data[got] = '\0';
    if (g_options.gpData && strcmp(data, g_options.gpData) != 0)
        Fail("global game data \"%s\" instead of \"%s\"", data, g_options.gpData);
    Say("global game data: \"%s\"", data);
}

static void Captain(void)
{
    int others = g_options.players - 1;
    char text[256];
    /* Latecomers may join the game once it runs. */
    SetGameState(4, 1);
    for (int n = 0; n < others; ++n)
        ReceiveText("ready", text, sizeof text);
    SendText("ping");
    for (int n = 0; n < others; ++n)
        ReceiveText("pong", text, sizeof text);
    if (UdpAvailable()) {
        for (int n = 0; n < others; ++n)
            ReceiveUdpText("udp hello");
        SendUdpText("udp ack");
    }
    StoredData();
    ResultsAndGlobalData(1);
    Say("waiting for %d late player(s)", g_options.late);
    for (int n = 1; n <= g_options.late; ++n) {
        if (!PumpUntil(&g_state.joined, n, Deadline()))
            Fail("no late player joined");
        int index = GetNewPlayersIndex();
        if (index < 0)
            Fail("no player waits for activation");
        int status = ActivateNewPlayerX(index);
        Say("activated player %d; status %d", index, status);
        ReceiveText("ready", text, sizeof text);
        if (SendTCPPointMessage(index, "welcome", 7) != 1)
            Fail("could not welcome player %d", index);
        Say("welcomed player %d", index);
    }
    ShowPlayers();
    SendText("bye");
    if (!PumpUntil(&g_state.left, others + g_options.late, Deadline()))
        Fail("not every player left");
}

static void Guest(void)
{
    char text[256];
    char ready[80];
    snprintf(ready, sizeof ready, "ready %s", g_name);
    if (WasGameRunning()) {
        Say("joined a game in progress");
        SendText(ready);
        ReceiveText("welcome", text, sizeof text);
    } else {
        SendText(ready);
        ReceiveText("ping", text, sizeof text);
        char pong[80];
        snprintf(pong, sizeof pong, "pong from %s", g_name);
        SendText(pong);
        if (UdpAvailable()) {
            char hello[80];
            snprintf(hello, sizeof hello, "udp hello from %s", g_name);
            SendUdpText(hello);
            ReceiveUdpText("udp ack");
        }
        StoredData();
        ResultsAndGlobalData(0);
    }
    ShowPlayers();
    ReceiveText("bye", text, sizeof text);
}

/* The lobby window's road: the person formed or joined the game; greet each other over TCP and
 * UDP, then wait until the person closes the lobby window. */
static void LobbyPlay(int captain)
{
    char text[256];
    char line[80];
    char me[26];
    /* From here on the game speaks as the member the person logged on as. */
    if (GetPlayerXName(me, (WORD)GetMyPlayerNumber()) == 1)
        snprintf(g_name, sizeof g_name, "%s", me);
    if (captain) {
        ReceiveText("ready", text, sizeof text);
        SendText("ping");
        ReceiveText("pong", text, sizeof text);
    } else {
        snprintf(line, sizeof line, "ready %s", g_name);
        SendText(line);
        ReceiveText("ping", text, sizeof text);
        snprintf(line, sizeof line, "pong from %s", g_name);
        SendText(line);
    }
    if (UdpAvailable()) {
        if (captain) {
            ReceiveUdpText("udp hello");
            SendUdpText("udp ack");
        } else {
            snprintf(line, sizeof line, "udp hello from %s", g_name);
            SendUdpText(line);
            ReceiveUdpText("udp ack");
        }
    }
    Say("played; close the lobby window to leave");
}

/* When the person's next step is due: without --wait, never. */
static long long PersonDeadline(void)
{
    return g_options.waitSeconds > 0 ? NowMs() + (long long)g_options.waitSeconds * 1000 : (long long)1 << 62;
}

/* Game after game, until the person closes the lobby window (the status turns to -1). Each
 * game ends when the other players have left it: the game is closed and the member is back in
 * the lobby. Returns whether a game is still open. */
static int LobbyGames(int captain)
{
    for (;;) {
        Say("waiting for the game: %s", captain ? "NEW GAME, then START" : "JOIN GAME");
        if (!PumpUntil(&g_state.connected, 1, PersonDeadline())) {
            if (g_state.lost)
                return 0;
            Fail("no game started within %d seconds (--wait)", g_options.waitSeconds);
        }
        WaitForTcp();
        ShowPlayers();
        char highest[12] = "";
        int others = GetNumberOfPlayers(highest) - 1;
        LobbyPlay(captain);
        if (!PumpUntil(&g_state.left, others, PersonDeadline())) {
            if (g_state.lost)
                return 1;
            Fail("the game did not end within %d seconds (--wait)", g_options.waitSeconds);
        }
        Say(others == 1 ? "the other player has left; the game ends"
                        : "the other players have left; the game ends");
        if (GameClose() != 1)
            Fail("GameClose failed");
        memset(&g_state, 0, sizeof g_state);
        Say("left the game; back in the lobby");
    }
}

static void Usage(void)
{
    fprintf(stderr,
        "usage: samplegame --port N --member NAME (--password-file FILE | --password-fd N)\n"
        "                  (--create GAME [--players N] [--late N] | --join GAME)\n"
        "                  [--host HOST] [--room NAME] [--results-server HOST:PORT] [--gp-data TEXT]\n"
        "                  [--timeout SECONDS] [--quiet]\n"
        "       samplegame --port N --lobby captain|guest [--host HOST] [--timeout SECONDS] [--wait "
        "SECONDS]\n");
    exit(2);
}

static void ParseOptions(int argc, char** argv)
{
    g_options.host = "127.0.0.1";
    g_options.passwordFd = -1;
    g_options.players = 2;
    g_options.timeoutSeconds = 60;
    for (int n = 1; n < argc; ++n) {
        const char* arg = argv[n];
        const char* value = n + 1 < argc ? argv[n + 1] : NULL;
        if (strcmp(arg, "--quiet") == 0) {
            g_options.quietBoxes = 1;
            continue;
        }
        if (!value)
            Usage();
        ++n;
        if (strcmp(arg, "--host") == 0)
            g_options.host = value;
        else if (strcmp(arg, "--port") == 0)
            g_options.port = atoi(value);
        else if (strcmp(arg, "--member") == 0)
            g_options.member = value;
        else if (strcmp(arg, "--password-file") == 0)
            g_options.passwordFile = value;
        else if (strcmp(arg, "--password-fd") == 0)
            g_options.passwordFd = atoi(value);
        else if (strcmp(arg, "--room") == 0)
            g_options.room = value;
        else if (strcmp(arg, "--create") == 0)
            g_options.create = value;
        else if (strcmp(arg, "--join") == 0)
            g_options.join = value;
        else if (strcmp(arg, "--players") == 0)
            g_options.players = atoi(value);
        else if (strcmp(arg, "--late") == 0)
            g_options.late = atoi(value);
        else if (strcmp(arg, "--results-server") == 0)
            g_options.resultsServer = value;
        else if (strcmp(arg, "--gp-data") == 0)
            g_options.gpData = value;
        else if (strcmp(arg, "--timeout") == 0)
            g_options.timeoutSeconds = atoi(value);
        else if (strcmp(arg, "--lobby") == 0)
            g_options.lobby = value;
        else if (strcmp(arg, "--wait") == 0)
            g_options.waitSeconds = atoi(value);
        else
            Usage();
    }
    if (g_options.lobby) {
        /* The person gives the member name, the password and the game in the lobby's windows. */
        if (g_options.port <= 0 || g_options.timeoutSeconds <= 0 || g_options.waitSeconds < 0
            || (strcmp(g_options.lobby, "captain") != 0 && strcmp(g_options.lobby, "guest") != 0))
            Usage();
        snprintf(g_name, sizeof g_name, "%s", g_options.lobby);
        return;
    }
    if (g_options.port <= 0 || !g_options.member || (!g_options.passwordFile == (g_options.passwordFd < 0))
        || (!g_options.create == !g_options.join) || g_options.players < 2 || g_options.timeoutSeconds <= 0)
        Usage();
    snprintf(g_name, sizeof g_name, "%s", g_options.member);
}

/* Appends to the script in its buffer of size bytes. Once the text no longer fits, nothing more
 * is written and *used stays at or past size. */
static void Append(char* script, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
static void Append(char* script, size_t size, size_t* used, const char* format, ...)
{
    if (*used >= size)
        return;
    va_list args;
    va_start(args, format);
    int wrote = vsnprintf(script + *used, size - *used, format, args);
    va_end(args);
    *used = wrote < 0 ? size : *used + (size_t)wrote;
}

/* The scripted user's answers: everything but the password itself. */
static void WriteScript(void)
{
    char script[1024];
    size_t used = 0;
    Append(script, sizeof script, &used, "member=%s;%s=", g_options.member,
        g_options.passwordFile ? "password-file" : "password-fd");
    if (g_options.passwordFile)
        Append(script, sizeof script, &used, "%s", g_options.passwordFile);
    else
        Append(script, sizeof script, &used, "%d", g_options.passwordFd);
    if (g_options.room)
        Append(script, sizeof script, &used, ";room=%s", g_options.room);
    if (g_options.create)
        Append(script, sizeof script, &used, ";create=%s;players=%d;seats=%d", g_options.create,
            g_options.players, g_options.players + g_options.late);
    else
        Append(script, sizeof script, &used, ";join=%s", g_options.join);
    if (g_options.resultsServer)
        Append(script, sizeof script, &used, ";results-server=%s", g_options.resultsServer);
    if (g_options.quietBoxes)
        Append(script, sizeof script, &used, ";boxes=quiet");
    if (used >= sizeof script) {
        fprintf(stderr, "samplegame: the options are too long\n");
        exit(2);
    }
    setenv("VARNHOLTNW_LOBBY_SCRIPT", script, 1);
}

int main(int argc, char** argv)
{
    ParseOptions(argc, argv);
    /* Whatever happens, the game ends in bounded time (a wait for the peers included); in the
     * lobby a person decides, unless --wait bounds each step. */
    if (!g_options.lobby) {
        alarm((unsigned)g_options.timeoutSeconds * 3);
        WriteScript();
    }

    g_window = vnwin_CreateWindow();
    g_udpEvent = CreateEvent(NULL, FALSE, FALSE, NULL);
    if (!g_window || !g_udpEvent)
        Fail("no window or event");

    if (InitializeDLL(g_options.host, g_options.port) != 1)
        Fail("log-on refused");
    if (Lost())
        Fail("the connection to the service was lost during the log-on");
    Say("logged on; %d members in all rooms, %d in this one", GetServerPopulation(POPULATION_ALL_ROOMS),
        GetServerPopulation(POPULATION_ROOM));

    /* The notifications, before any game is joined. Game messages are queued for
     * RecvTCPMessage; UDP game messages set the event. */
    if (TellMeGameConnected(NOTIFY_POST, NULL, g_window, WM_GAME_CONNECTED) != 0
        || TellMePlayerJoined(NOTIFY_POST, NULL, g_window, WM_PLAYER_JOINED) != 0
        || TellMePlayerLeftGame(NOTIFY_POST, NULL, g_window, WM_PLAYER_LEFT) != 0
        || TellMeUserDisconnected(NOTIFY_POST, NULL, g_window, WM_USER_DISCONNECTED) != 0
        || TellMeGameMessReceived(NOTIFY_OFF, NULL, NULL, 0) != 0
        || TellMeUDPReceived(NOTIFY_EVENT, NULL, NULL, 0, g_udpEvent) != 0)
        Fail("a registration was refused");
    /* The user may now form or join a game in the lobby. */
    ShowGatheringPlace();
    int inGame = 1;
    if (g_options.lobby) {
        inGame = LobbyGames(strcmp(g_options.lobby, "captain") == 0);
        Say("the lobby window was closed or the service lost; the session ends");
    } else {
        Say(g_options.create ? "forming game %s" : "asking to join game %s",
            g_options.create ? g_options.create : g_options.join);
        if (!PumpUntil(&g_state.connected, 1, Deadline()))
            Fail("the game did not start");
        WaitForTcp();
        ShowPlayers();
        if (g_options.create)
            Captain();
        else
            Guest();
    }

    if (inGame) {
        if (GameClose() != 1)
            Fail("GameClose failed");
        Say("left the game");
    }
    if (CloseDLL() != 1)
        Fail("CloseDLL failed");
    DestroyWindow(g_window);
    CloseHandle(g_udpEvent);
    Say("done");
    return 0;
}
