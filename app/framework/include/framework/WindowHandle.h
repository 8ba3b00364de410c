// A platform window handle served by Qt's event loop, so that worker threads
// can reach a widget with SendMessageW (which blocks until the GUI thread has
// run the handler) and PostMessageW (which queues the message).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/window.h"

class CWindowHandle {
 public:
  using Proc = std::function<LRESULT(UINT msg, WPARAM wp, LPARAM lp)>;

  // Creates the handle on the calling thread, which must be the GUI thread.
  explicit CWindowHandle(Proc proc);
  // Destroys the handle: it stops being a window at once, queued posts are
  // dropped, and a sender still waiting gets 0.
  ~CWindowHandle();
  CWindowHandle(const CWindowHandle&) = delete;
  CWindowHandle& operator=(const CWindowHandle&) = delete;

  HWND hwnd() const { return m_hwnd; }

 private:
  static LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, void* user);
  static void Wake(void* user);
  Proc m_proc;
  HWND m_hwnd;
};

// Waits on the GUI thread in steps of `step_ms` while `running` is 1 and,
// meanwhile, serves the messages other threads send to the GUI thread's
// windows, so a worker caught in a send can still finish. A step ends early
// when the flag's writer calls window_notify after clearing it.
void WaitWhileRunning(const std::atomic<int32_t>& running, int step_ms = 500);
