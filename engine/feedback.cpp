// The only way back from the engine to the application: window messages to
// the dialog that started the worker, sent synchronously, and its cancel flag.
#include "engine/feedback.h"
#include "tarvex/tarvex.h"

std::atomic<feedback*> g_feedback{nullptr};

namespace {
thread_local bool t_muted = false;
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
