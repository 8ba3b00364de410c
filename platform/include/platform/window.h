// Window handles and messages between threads.
//
// The engine reports back to the window of a worker's dialog only through
// IsWindow, SendMessageW and PostMessageW. A window here is a handler bound to
// the thread that created it; whoever runs that thread (a plain loop in tests,
// Qt's event loop in the application) serves the window's messages with
// window_serve_sent and window_serve_posted when its wake-up hook fires.
#pragma once

#include <cstdint>

struct HWND__;
typedef HWND__* HWND;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef int BOOL;

#define WM_USER 0x0400

// The messages between a worker thread (and the code it drives) and the window
// of the dialog that started it: the end of the worker, a progress step, a
// line of text, the end of a cancelled worker.
#define WM_WORKER_DONE (WM_USER + 0x4D3)
#define WM_WORKER_PROGRESS (WM_USER + 0x4D4)
#define WM_WORKER_TEXT (WM_USER + 0x4D5)
#define WM_WORKER_CANCELLED (WM_USER + 0x4D6)

// Handles one message on the window's own thread.
typedef LRESULT (*WindowProc)(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, void* user);
// Called from any thread when a message is queued for a window of the owner
// thread; it must make that thread call window_serve_sent / window_serve_posted.
typedef void (*WindowWake)(void* wake_user);

// Creates a window owned by the calling thread. Handles are never reused.
HWND window_create(WindowProc proc, void* user, WindowWake wake, void* wake_user);
// Destroys the window: it stops being a window at once, queued posts are dropped
// and senders still waiting on it return 0.
void window_destroy(HWND hwnd);

BOOL IsWindow(HWND hwnd);
// Synchronous: on the owner thread the handler runs at once; from another thread
// the caller blocks until the owner thread has run it (0 if the window dies).
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Queues the message for the owner thread and returns; 0 when there is no window.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Runs the messages sent to windows of the calling thread; returns how many ran.
int window_serve_sent();
// Runs the messages sent and posted to windows of the calling thread, sent ones
// first; returns how many ran.
int window_serve_posted();
// Runs one message for the calling thread's windows (a sent one first);
// returns 1, or 0 when none was pending. One call per wake-up lets a loop
// that serves each wake-up in turn handle other work between messages.
int window_serve_one();
// Blocks the calling thread until a message for one of its windows is pending
// or timeout_ms passes (negative: no limit). Returns 1 when one is pending.
int window_wait(int timeout_ms);
// As window_wait, but only a message sent (SendMessageW) to one of the calling
// thread's windows ends the wait; posted ones stay queued for the event loop.
int window_wait_sent(int timeout_ms);
// As window_wait_sent, but the wait also ends once `done(arg)` returns
// nonzero. `done` is tested under the registry's lock when the wait starts and
// whenever window_notify is called, so a flag written before window_notify is
// never missed. Returns 1 when a sent message is pending or `done` holds.
int window_wait_sent_until(int timeout_ms, int (*done)(void* arg), void* arg);
// Wakes every thread waiting in window_wait_sent_until to test its condition.
void window_notify();
