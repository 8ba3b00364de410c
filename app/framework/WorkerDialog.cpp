// The worker protocol: held start, stop request, end message and the waits
// that keep serving the worker's sends.
#include "WorkerDialog.h"

#include <system_error>

#include "WindowHandle.h"

namespace {

// The GUI thread's wait step while a worker finishes.
const int k_waitStepMs = 500;

bool spawn_thread(std::thread* thread, std::function<void()> body) {
  try {
    *thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

CWorkerThread::Spawn g_spawn = spawn_thread;

}  // namespace

void WorkerPostEnd(HWND hwnd, const std::atomic<int32_t>& cancel, std::atomic<int32_t>& running, int32_t result) {
  const UINT msg = cancel != 0 ? WM_WORKER_CANCELLED : WM_WORKER_DONE;
  PostMessageW(hwnd, msg, WPARAM(uint32_t(result) & 0xFFFF), 0);
  running = 0;
  // Past this point the record is the dialog's again; only the wake-up is left.
  window_notify();
}

CWorkerThread::~CWorkerThread() {
  if (m_held && m_cancel) *m_cancel = 1;
  Resume();
  Join();
}

void CWorkerThread::SetSpawn(Spawn spawn) { g_spawn = spawn ? spawn : spawn_thread; }

bool CWorkerThread::Create(std::function<void()> body, std::atomic<int32_t>* cancel) {
  Join();
  m_cancel = cancel;
  if (!g_spawn(&m_thread, [this, body = std::move(body)] {
        m_go.acquire();
        body();
      }))
    return false;
  m_held = true;
  return true;
}

void CWorkerThread::Resume() {
  if (!m_held) return;
  m_held = false;
  m_go.release();
}

void CWorkerThread::Join() {
  if (m_thread.joinable()) m_thread.join();
}

CWorkerDialog::CWorkerDialog(UINT nIDTemplate, QWidget* parent, std::atomic<int32_t>& running,
                             std::atomic<int32_t>& cancel)
    : CDialog(nIDTemplate, parent), m_running(running), m_cancel(cancel) {}

// The derived dialog has ended its worker already (its flags are gone by now);
// only a thread object without a running worker can be left.
CWorkerDialog::~CWorkerDialog() { m_hThread.Join(); }

void CWorkerDialog::EndWorkerNow() {
  if (m_running) {
    m_cancel = 1;
    WaitWhileRunning(m_running, k_waitStepMs);
  }
  m_hThread.Join();
}

bool CWorkerDialog::StartThread(std::function<void()> body, const std::function<void()>& reset,
                                const std::function<void()>& prepare) {
  // The previous worker has cleared `running`: its thread is ending. Its end
  // message, if still queued, must not arrive during the new run.
  m_hThread.Join();
  window_serve_posted();

  if (reset) reset();
  if (!m_hThread.Create(std::move(body), &m_cancel)) return false;
  m_running = 1;
  if (prepare) prepare();
  m_hThread.Resume();
  return true;
}

void CWorkerDialog::StopWorker() {
  m_cancel = 1;
  WaitWhileRunning(m_running, k_waitStepMs);
  m_hThread.Join();
}

void CWorkerDialog::WaitWorkerEnd() {
  WaitWhileRunning(m_running, k_waitStepMs);
  m_hThread.Join();
}

LRESULT CWorkerDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_WORKER_PROGRESS: return OnWorkerProgress(wParam, lParam);
    case WM_WORKER_TEXT: return OnWorkerText(wParam, lParam);
    case WM_WORKER_DONE: return OnWorkerDone(wParam, lParam);
    default: return CDialog::WindowProc(msg, wParam, lParam);
  }
}

void CWorkerDialog::done(int result) {
  if (m_running) {
    StopWorker();
    SetRunning(m_running);
  }
  m_hThread.Join();
  OnWorkerReleased();
  CDialog::done(result);
}
