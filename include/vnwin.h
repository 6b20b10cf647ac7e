/* vnwin: the game's windows, message queues and events for libVarnholtNW on Linux.
 *
 * Windows gives a game window handles, PostMessage and events; Linux does not. This small
 * library, which the game and libVarnholtNW both link, stands in for them. Handles are opaque
 * and checked against a table: a stale or unknown handle is refused, never dereferenced, and a
 * handle value is never given out twice in the life of the process.
 *
 * Threads: every function may be called from any thread at any time, also while another thread
 * waits on the same window or event or destroys it.
 *
 * A game that runs its own poll loop watches vnwin_WindowFd and vnwin_EventFd: the window's
 * descriptor is readable while its queue holds a message, an event's while it is set. The
 * descriptors belong to vnwin; they stay open until the window is destroyed or the event's
 * handle closed, and the game only polls them (it never reads, writes or closes them). */
#ifndef VNWIN_H
#define VNWIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VNWIN_BUILDING)
#define VNWIN_API __attribute__((visibility("default")))
#else
#define VNWIN_API
#endif

typedef struct vnwin_window_* HWND;
typedef struct vnwin_object_* HANDLE;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* One queued message. time is a monotonic millisecond count taken when it was posted. */
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
} MSG;

/* Message numbers with a meaning of their own here; a game's own numbers start at WM_USER. */
#define WM_NULL 0x0000u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

/* PeekMessage's last argument. */
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

/* A window's queue holds at most this many messages; PostMessage to a full queue fails. */
#define VNWIN_QUEUE_LIMIT 10000

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

/* Why the calling thread's last vnwin call failed (vnwin_GetLastError). */
#define VNWIN_ERROR_SUCCESS 0
#define VNWIN_ERROR_INVALID_HANDLE 6
#define VNWIN_ERROR_INVALID_PARAMETER 87
#define VNWIN_ERROR_INVALID_WINDOW_HANDLE 1400
#define VNWIN_ERROR_NOT_ENOUGH_QUOTA 1816
#define VNWIN_ERROR_OUTOFMEMORY 14

/* Windows ------------------------------------------------------------------------------- */

/* A new window with an empty queue; NULL when out of resources. */
VNWIN_API HWND vnwin_CreateWindow(void);

/* Destroys the window: its queue is emptied, every thread waiting in GetMessage or
 * vnwin_WaitMessage on it returns a failure, and the handle is refused from then on.
 * FALSE for an unknown handle. What queued messages pointed to is the poster's to free. */
VNWIN_API BOOL DestroyWindow(HWND hwnd);

/* TRUE while hwnd names a window that exists. */
VNWIN_API BOOL IsWindow(HWND hwnd);

/* Appends a message to the window's queue. FALSE, with nothing queued, for an unknown window
 * (VNWIN_ERROR_INVALID_WINDOW_HANDLE) or a full queue (VNWIN_ERROR_NOT_ENOUGH_QUOTA): a poster
 * that handed over memory through wParam or lParam then still owns it. */
VNWIN_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

/* Waits until the window's queue holds a message numbered from filterMin to filterMax (both 0:
 * any message), removes the first such message into *msg and returns TRUE; returns 0 when
 * that message is WM_QUIT, and -1 when hwnd is unknown, msg is NULL, or the window is
 * destroyed while waiting. Messages are taken in the order they were posted. */
VNWIN_API BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);

/* Like GetMessage without waiting: TRUE and *msg filled when a matching message is queued
 * (removed with PM_REMOVE, left in place with PM_NOREMOVE); FALSE when none is, or when hwnd
 * is unknown or msg is NULL (then vnwin_GetLastError says why). */
VNWIN_API BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);

/* Waits up to timeoutMs (INFINITE: no limit) until the window's queue holds any message.
 * WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for an unknown or destroyed window. */
VNWIN_API DWORD vnwin_WaitMessage(HWND hwnd, DWORD timeoutMs);

/* The number of messages queued for the window; -1 for an unknown window. */
VNWIN_API int vnwin_QueueLength(HWND hwnd);

/* The window's descriptor for poll (readable while its queue is not empty); -1 when unknown. */
VNWIN_API int vnwin_WindowFd(HWND hwnd);

/* A source of a window's messages that a waiting thread serves itself, for a poster that would
 * otherwise wake a thread of its own to read fd and post what it read (the library's UDP way of
 * posting uses it; a game has no need to). While a thread waits in
 * GetMessage or vnwin_WaitMessage on the window with nothing to take, it also watches fd and
 * calls proc on itself, with no lock of vnwin held:
 *   proc(context, VNWIN_SOURCE_ENTER) before it watches: nonzero to go on, 0 to leave fd alone
 *     for the rest of this wait;
 *   proc(context, VNWIN_SOURCE_READY) when fd is readable: proc reads it and posts to the window
 *     what it read; 1 (read), 0 (someone else reads it now: the wait only watches the queue for
 *     a moment) or -1 (leave fd alone for the rest of this wait);
 *   proc(context, VNWIN_SOURCE_LEAVE) once it stops watching, after each successful ENTER.
 * One thread at a time serves the source; other waiters wait for the queue. A window has at
 * most one source; a new one replaces the one before. release(context) is called, on whichever
 * thread lets go of it last, once the source is replaced, removed or its window destroyed and
 * no thread is inside proc. Returns the source's id, or 0 (release is then never called) for an
 * unknown window, a missing proc or an fd that cannot be watched. */
#define VNWIN_SOURCE_ENTER 1
#define VNWIN_SOURCE_READY 2
#define VNWIN_SOURCE_LEAVE 3
typedef int (*vnwin_SourceProc)(void* context, int what);
VNWIN_API DWORD vnwin_SetWindowSource(
    HWND hwnd, int fd, vnwin_SourceProc proc, void* context, void (*release)(void* context));

/* Removes the window's source when it is still the one with this id; a thread serving it stops
 * at once. TRUE when it was removed. */
VNWIN_API BOOL vnwin_RemoveWindowSource(HWND hwnd, DWORD id);

/* Events -------------------------------------------------------------------------------- */

/* A new event, manual-reset or auto-reset, set or clear at first. attributes is ignored;
 * events have no names here, so name must be NULL (else NULL is returned with
 * VNWIN_ERROR_INVALID_PARAMETER). An auto-reset event is cleared by the wait it releases. */
VNWIN_API HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);

VNWIN_API BOOL SetEvent(HANDLE event);
VNWIN_API BOOL ResetEvent(HANDLE event);

/* Waits up to timeoutMs (0: only looks; INFINITE: no limit) until the event is set.
 * WAIT_OBJECT_0 (an auto-reset event is then clear again), WAIT_TIMEOUT, or WAIT_FAILED for an
 * unknown handle or one closed while waiting. A game that polled the event's descriptor calls
 * this with 0 to take the signal. */
VNWIN_API DWORD WaitForSingleObject(HANDLE event, DWORD timeoutMs);

/* Closes the event: waiters return WAIT_FAILED, the handle is refused from then on. */
VNWIN_API BOOL CloseHandle(HANDLE event);

/* The event's descriptor for poll (readable while the event is set); -1 when unknown. */
VNWIN_API int vnwin_EventFd(HANDLE event);

/* Ties the event to a descriptor (fd -1 unties it), as a socket's readiness selects an event:
 * while fd is readable the event counts as set, so a wait returns WAIT_OBJECT_0 at once and the
 * event's descriptor is readable. Nothing is cleared by the wait: the reader takes what fd holds
 * before waiting again. Whoever ties fd unties it before closing it. TRUE, or FALSE for an
 * unknown handle (VNWIN_ERROR_INVALID_HANDLE) or a descriptor that cannot be watched
 * (VNWIN_ERROR_INVALID_PARAMETER; the event is then untied). */
VNWIN_API BOOL vnwin_EventSelect(HANDLE event, int fd);

/* The reason for the calling thread's last failed vnwin call (VNWIN_ERROR_...). */
VNWIN_API DWORD vnwin_GetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* VNWIN_H */
