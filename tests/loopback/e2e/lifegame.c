/* lifegame: one player of a pair that plays short games through the library, one session per
 * game, as a game would between two menus: log on, form (--create) or join (--join) the
 * cycle's game, wait for it to run, exchange one message, GameClose and CloseDLL.
 *
 * The guest sends "last N" and calls GameClose at once; the captain waits for that message,
 * reports it and, with --linger-ms, shows the result a while before its own GameClose.
 * Each step is one line on stdout:
 *   cycle N started        the game ran (status 1) within the time limit
 *   cycle N never started  it did not; the statuses seen are given
 *   cycle N received last  (captain) the guest's last message arrived
 *   cycle N lost last      (captain) it did not within the time limit
 *   done
 * The log-in answers go to the library's scripted user; the password comes from a file. */
#define _POSIX_C_SOURCE 200809L

#include "VarnholtNW.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define WM_GAME_CONNECTED (WM_USER + 1)

static const char* g_member;
static const char* g_passwordFile;
static const char* g_room = "Main Hall";
static const char* g_game;
static int g_captain;
static int g_port;
static int g_cycles = 1;
static int g_limitMs = 30000;
static int g_sameName; /* every cycle's game has the same name, as a game's own menu would give */
static int g_lingerMs; /* the captain shows the result this long before it ends the game */

static long long NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void Pause(int ms)
{
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void Say(const char* text, int cycle)
{
    printf("%s: cycle %d %s\n", g_member, cycle, text);
    fflush(stdout);
}

static void WriteScript(int cycle)
{
    char game[128];
    if (g_sameName)
        snprintf(game, sizeof game, "%s", g_game);
    else
        snprintf(game, sizeof game, "%s-%d", g_game, cycle);
    char script[1024];
    snprintf(script, sizeof script, "member=%s;password-file=%s;room=%s;boxes=stderr;%s=%s%s", g_member,
        g_passwordFile, g_room, g_captain ? "create" : "join", game, g_captain ? ";players=2" : "");
    setenv("VARNHOLTNW_LOBBY_SCRIPT", script, 1);
}

/* Waits for the game-connected notice; the statuses seen meanwhile go into seen. */
static int WaitStarted(HWND window, char* seen, size_t size)
{
    long long deadline = NowMs() + g_limitMs;
    int last = -100;
    size_t used = 0;
    seen[0] = '\0';
    for (;;) {
        MSG msg;
        while (PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_GAME_CONNECTED && msg.wParam == 1)
                return 1;
        }
        int status = CheckGameConnectStatus();
        if (status != last && used + 8 < size) {
            used += (size_t)snprintf(seen + used, size - used, " %d", status);
            last = status;
        }
        if (status == -1 || NowMs() > deadline)
            return 0;
        vnwin_WaitMessage(window, 50);
    }
}

static int Cycle(HWND window, int cycle)
{
    WriteScript(cycle);
    if (InitializeDLL("127.0.0.1", g_port) != 1) {
        Say("log-on refused", cycle);
        return 0;
    }
    if (TellMeGameConnected(NOTIFY_POST, NULL, window, WM_GAME_CONNECTED) != 0
        || TellMeGameMessReceived(NOTIFY_OFF, NULL, NULL, 0) != 0) {
        Say("registration refused", cycle);
        CloseDLL();
        return 0;
    }
    ShowGatheringPlace();
    char seen[256];
    if (!WaitStarted(window, seen, sizeof seen)) {
        char line[300];
        snprintf(line, sizeof line, "never started (statuses%s)", seen);
        Say(line, cycle);
        CloseDLL();
        return 0;
    }
    Say("started", cycle);
    long long deadline = NowMs() + g_limitMs;
    while (CheckForAnyTCPMessage() == -1 && NowMs() < deadline)
        Pause(5);
    char last[32];
    snprintf(last, sizeof last, "last %d", cycle);
    int ok = 1;
    if (g_captain) {
        char text[64];
        int got = -2;
        int me = GetMyPlayerNumber();
        while ((got = PeekForTCPMessage(text, sizeof text - 1, me)) < 0 && NowMs() < deadline)
            Pause(2);
        if (got > 0)
            RecvTCPMessage(text, sizeof text - 1, me);
        ok = got == (int)strlen(last) && memcmp(text, last, strlen(last)) == 0;
        if (ok) {
            Say("received last", cycle);
        } else {
            char line[300];
            char names[4][26] = {"", "", "", ""};
            for (int n = 0; n < 4; ++n)
                GetPlayerXName(names[n], (WORD)n);
            snprintf(line, sizeof line,
                "lost last (status %d, players %d, %s queued, number %d then %d, names [%s] [%s] [%s] [%s])",
                CheckGameConnectStatus(), GetNumberOfPlayers(NULL),
                CheckForAnyTCPMessage() == 0 ? "something" : "nothing", me, GetMyPlayerNumber(), names[0],
                names[1], names[2], names[3]);
            Say(line, cycle);
        }
        if (g_lingerMs > 0)
            Pause(g_lingerMs);
    } else {
        /* The message goes, then the game ends at once. */
        ok = SendTCPMessage(last, (WORD)strlen(last)) == 1;
        if (!ok)
            Say("could not send last", cycle);
    }
    GameClose();
    CloseDLL();
    return ok;
}

int main(int argc, char** argv)
{
    for (int n = 1; n + 1 < argc; n += 2) {
        const char* value = argv[n + 1];
        if (strcmp(argv[n], "--port") == 0)
            g_port = atoi(value);
        else if (strcmp(argv[n], "--member") == 0)
            g_member = value;
        else if (strcmp(argv[n], "--password-file") == 0)
            g_passwordFile = value;
        else if (strcmp(argv[n], "--room") == 0)
            g_room = value;
        else if (strcmp(argv[n], "--create") == 0)
            g_game = value, g_captain = 1;
        else if (strcmp(argv[n], "--join") == 0)
            g_game = value, g_captain = 0;
        else if (strcmp(argv[n], "--cycles") == 0)
            g_cycles = atoi(value);
        else if (strcmp(argv[n], "--limit-ms") == 0)
            g_limitMs = atoi(value);
        else if (strcmp(argv[n], "--same-name") == 0)
            g_sameName = strcmp(value, "yes") == 0;
        else if (strcmp(argv[n], "--linger-ms") == 0)
            g_lingerMs = atoi(value);
    }
    if (!g_member || !g_passwordFile || !g_game || g_port <= 0 || g_cycles <= 0 || g_limitMs <= 0) {
        fprintf(stderr,
            "usage: lifegame --port N --member NAME --password-file FILE (--create | --join) GAME\n"
            "                [--room NAME] [--cycles N] [--limit-ms MS] [--same-name yes|no]\n"
            "                [--linger-ms MS]\n");
        return 2;
    }
    HWND window = vnwin_CreateWindow();
    if (!window)
        return 1;
    int failures = 0;
    for (int cycle = 1; cycle <= g_cycles; ++cycle)
        failures += !Cycle(window, cycle);
    DestroyWindow(window);
    printf("%s: done, %d of %d cycles failed\n", g_member, failures, g_cycles);
    return failures == 0 ? 0 : 1;
}
