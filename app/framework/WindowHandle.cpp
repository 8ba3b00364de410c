// Platform window handles on Qt: a send or post from any thread wakes the GUI
// thread through a queued call, which serves the pending messages there.
#include "WindowHandle.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

CWindowHandle::CWindowHandle(Proc proc) : m_proc(std::move(proc)) {
  Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
  m_hwnd = window_create(&CWindowHandle::Dispatch, this, &CWindowHandle::Wake, nullptr);
}

CWindowHandle::~CWindowHandle() { window_destroy(m_hwnd); }

LRESULT CWindowHandle::Dispatch(HWND, UINT msg, WPARAM wp, LPARAM lp, void* user) {
  return static_cast<CWindowHandle*>(user)->m_proc(msg, wp, lp);
}

// Runs on the sending thread: the application object outlives every window,
// so the queued call needs nothing of the handle, which may be gone by then.
void CWindowHandle::Wake(void*) {
  // Every message queues one wake-up, and each wake-up serves one message, so
  // a worker that sends back to back cannot keep the event loop from input and
  // painting between its messages.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { window_serve_one(); }, Qt::QueuedConnection);
}

namespace {

int stopped_running(void* running) { return static_cast<const std::atomic<int32_t>*>(running)->load() != 1; }

}  // namespace

void WaitWhileRunning(const std::atomic<int32_t>& running, int step_ms) {
  while (running.load() == 1) {
    window_wait_sent_until(step_ms, stopped_running, const_cast<std::atomic<int32_t>*>(&running));
    window_serve_sent();
  }
}
