// The only way back from the engine to the application: window messages to
// the dialog that started the worker, sent synchronously, and its cancel flag.
#include "engine/feedback.h"

#include "tarvex/tarvex.h"

std::atomic<feedback*> g_feedback{nullptr};

namespace {
thread_local bool t_muted = false;
thread_local const feedback* t_watched = nullptr;
thread_local bool t_stop_seen = false;
std::atomic<void (*)(int32_t)> g_stop_hook{nullptr};
}  // namespace

void feedback_mute_thread() { t_muted = true; }

void feedback_clear(feedback* fb) {
  fb->hwnd = nullptr;
  fb->running = 0;
  fb->cancel = 0;
  fb->lib = nullptr;
}

void feedback_send(const char16_t* text, feedback* fb, int32_t progress) {
  // Only the thread that owns the record talks to its window.
  if (!fb || t_muted) return;
  if (text && IsWindow(fb->hwnd) && fb->cancel == 0)
    SendMessageW(fb->hwnd, WM_WORKER_TEXT, 0, reinterpret_cast<LPARAM>(text));
  if (progress != -1 && IsWindow(fb->hwnd) && fb->cancel == 0)
    SendMessageW(fb->hwnd, WM_WORKER_PROGRESS, WPARAM(progress), 0);
}

feedback_watch::feedback_watch(const feedback* fb) : previous_(t_watched) { t_watched = fb; }

feedback_watch::~feedback_watch() { t_watched = previous_; }

bool feedback_stop_point(int32_t step) {
  if (t_stop_seen) return true;
  if (!t_watched) return false;
  if (void (*hook)(int32_t) = g_stop_hook.load(std::memory_order_relaxed)) hook(step);
  t_stop_seen = t_watched->cancel == 1;
  return t_stop_seen;
}

bool feedback_stop_seen() { return t_stop_seen; }

void feedback_stop_clear() { t_stop_seen = false; }

void feedback_stop_hook(void (*hook)(int32_t step)) { g_stop_hook = hook; }
