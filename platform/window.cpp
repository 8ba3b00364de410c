// Window registry and the two message queues (sent and posted) per owner thread.
#include "platform/window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

struct Window {
  WindowProc proc;
  void* user;
  WindowWake wake;
  void* wake_user;
  std::thread::id owner;
};

// Posted messages are heap records deleted by whoever dequeues them. Sent ones live on the
// sender's stack and must not be touched after `done` is set, because the sender may return at
// once.
struct Pending {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  std::thread::id owner;
  bool sent;  // SendMessageW: a thread waits for `done`
  bool done = false;
  LRESULT result = 0;
};

// Guards every global below. Handlers and wake hooks are always called with it released.
std::mutex g_mutex;
std::condition_variable g_changed;  // a message queued or a send completed
std::unordered_map<uintptr_t, Window> g_windows;
std::deque<Pending*> g_queue;  // sent and posted, in queue order
// Starts at 1 and only grows, so no handle is null and none repeats.
uintptr_t g_nextHandle = 1;

uintptr_t key(HWND h) { return reinterpret_cast<uintptr_t>(h); }

// Takes the next message for the calling thread's windows (sent ones only when
// sent_only); null when none is pending.
Pending* take(bool sent_only) {
  const auto self = std::this_thread::get_id();
  // Sent messages are searched first, so they overtake older posted ones for the same thread.
  // Within each kind, queue order holds.
  for (int pass = 0; pass < 2; ++pass) {
    const bool want_sent = pass == 0;
    if (!want_sent && sent_only) break;
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
      if ((*it)->owner == self && (*it)->sent == want_sent) {
        Pending* p = *it;
        g_queue.erase(it);
        return p;
      }
    }
  }
  return nullptr;
}

bool has_sent_for(std::thread::id owner) {
  for (Pending* p : g_queue)
    if (p->owner == owner && p->sent) return true;
  return false;
}

int serve(bool sent_only, int most = -1) {
  int count = 0;
  for (; most < 0 || count < most;) {
    std::unique_lock<std::mutex> lock(g_mutex);
    Pending* p = take(sent_only);
    if (!p) return count;
    auto it = g_windows.find(key(p->hwnd));
    LRESULT r = 0;
    if (it != g_windows.end()) {
      // The handler is called from a copy, because the lock is dropped and the handler may create
      // or destroy windows, changing g_windows.
      Window w = it->second;
      lock.unlock();
      r = w.proc(p->hwnd, p->msg, p->wp, p->lp, w.user);
      lock.lock();
    }
    ++count;
    // The result is stored before `done` is set, under the lock, so the woken sender reads a
    // finished value.
    if (p->sent) {
      p->result = r;
      p->done = true;
      g_changed.notify_all();
    } else {
      delete p;
    }
  }
  return count;
}

}  // namespace

HWND window_create(WindowProc proc, void* user, WindowWake wake, void* wake_user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t h = g_nextHandle++;
  g_windows[h] = Window{proc, user, wake, wake_user, std::this_thread::get_id()};
  return reinterpret_cast<HWND>(h);
}

void window_destroy(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // For an unknown handle it returns without notifying anyone.
  if (!g_windows.erase(key(hwnd))) return;
  for (auto it = g_queue.begin(); it != g_queue.end();) {
    Pending* p = *it;
    if (p->hwnd != hwnd) {
      ++it;
      continue;
    }
    it = g_queue.erase(it);
    // A waiting sender is released with 0 instead of being left blocked. Its record is on its own
    // stack, so it is not deleted here.
    if (p->sent) {
      p->result = 0;
      p->done = true;
    } else {
      delete p;
    }
  }
  g_changed.notify_all();
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_windows.count(key(hwnd)) ? 1 : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  std::unique_lock<std::mutex> lock(g_mutex);
  auto it = g_windows.find(key(hwnd));
  if (it == g_windows.end()) return 0;
  Window w = it->second;
  // On the owner thread the handler runs directly, skipping the queue and any other messages
  // pending.
  if (w.owner == std::this_thread::get_id()) {
    lock.unlock();
    return w.proc(hwnd, msg, wp, lp, w.user);
  }
  Pending p{hwnd, msg, wp, lp, w.owner, true};
  g_queue.push_back(&p);
  g_changed.notify_all();
  lock.unlock();
  // The wake hook runs outside the lock, so a hook that calls back into these functions cannot
  // block on the non-recursive g_mutex.
  if (w.wake) w.wake(w.wake_user);
  lock.lock();
  // While waiting, keep serving what others send to this thread's own windows,
  // so two threads sending to each other cannot deadlock.
  while (!p.done) {
    if (has_sent_for(std::this_thread::get_id())) {
      lock.unlock();
      window_serve_sent();
      lock.lock();
      continue;
    }
    g_changed.wait(lock);
  }
  // This is 0 when window_destroy released the wait.
  return p.result;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  std::unique_lock<std::mutex> lock(g_mutex);
  auto it = g_windows.find(key(hwnd));
  if (it == g_windows.end()) return 0;
  Window w = it->second;
  g_queue.push_back(new Pending{hwnd, msg, wp, lp, w.owner, false});
  g_changed.notify_all();
  lock.unlock();
  if (w.wake) w.wake(w.wake_user);
  return 1;
}

int window_serve_sent() { return serve(true); }

int window_serve_posted() { return serve(false); }

int window_serve_one() { return serve(false, 1); }

namespace {

// The predicate is always evaluated under g_mutex, both at the start and on each wake-up. With a
// negative timeout the wait returns only once the predicate holds, hence 1.
int wait_for(int timeout_ms, bool sent_only, int (*done)(void*) = nullptr, void* arg = nullptr) {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(g_mutex);
  auto pending = [&] {
    if (done && done(arg)) return true;
    for (Pending* p : g_queue)
      if (p->owner == self && (p->sent || !sent_only)) return true;
    return false;
  };
  if (timeout_ms < 0) {
    g_changed.wait(lock, pending);
    return 1;
  }
  return g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), pending) ? 1 : 0;
}

}  // namespace

int window_wait(int timeout_ms) { return wait_for(timeout_ms, false); }

int window_wait_sent(int timeout_ms) { return wait_for(timeout_ms, true); }

int window_wait_sent_until(int timeout_ms, int (*done)(void*), void* arg) {
  return wait_for(timeout_ms, true, done, arg);
}

// Taking the lock before notifying means a waiter cannot be between its test and its wait, so the
// wake-up is never lost.
void window_notify() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_changed.notify_all();
}
