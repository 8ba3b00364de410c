// The worker protocol: held start, stop request, end message and the waits
// that keep serving the worker's sends.
#include "WorkerDialog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>

#include <system_error>
#include <vector>

#include "Resources.h"
#include "WinDefs.h"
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

// The GUI thread's waits for a worker in progress, innermost last: the loop
// that runs while the worker's `running` flag is 1. GUI thread only.
struct worker_wait {
  QEventLoop* loop;
  const std::atomic<int32_t>* running;
};
std::vector<worker_wait> g_waits;

// On the GUI thread: ends the waits whose worker has cleared its flag.
void end_finished_waits() {
  for (const worker_wait& w : g_waits)
    if (w.running->load() != 1) w.loop->quit();
}

}  // namespace

void WorkerPostEnd(HWND hwnd, const std::atomic<int32_t>& cancel, std::atomic<int32_t>& running, int32_t result) {
  const UINT msg = cancel != 0 ? WM_WORKER_CANCELLED : WM_WORKER_DONE;
  PostMessageW(hwnd, msg, WPARAM(uint32_t(result) & 0xFFFF), 0);
  running = 0;
  // Past this point the record is the dialog's again; only the wake-ups are
  // left: a blocking wait, and one that runs the event loop.
  window_notify();
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { end_finished_waits(); }, Qt::QueuedConnection);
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

void CWorkerDialog::WaitWhileWorkerRuns() {
  window_serve_sent();
  if (m_running.load() != 1) return;
  ++m_waitDepth;
  QEventLoop loop;
  // The 500 ms steps: each serves what the worker sent and tests the flag;
  // the worker's end wakes the loop at once. The first step that finds the
  // worker still busy says so.
  QTimer step;
  step.setInterval(k_waitStepMs);
  QObject::connect(&step, &QTimer::timeout, &loop, [this, &loop] {
    window_serve_sent();
    if (m_running.load() != 1) {
      loop.quit();
      return;
    }
    if (m_waitStatus.isEmpty()) {
      res_string(AFX_IDS_WAITING_WORKER, &m_waitStatus);
      ShowWaitStatus(m_waitStatus);
    }
  });
  g_waits.push_back({&loop, &m_running});
  step.start();
  // A worker that ended before the wait was listed is not waited for.
  if (m_running.load() == 1) loop.exec();
  step.stop();
  for (auto it = g_waits.begin(); it != g_waits.end(); ++it)
    if (it->loop == &loop) {
      g_waits.erase(it);
      break;
    }
  if (--m_waitDepth > 0) return;
  if (!m_waitStatus.isEmpty()) {
    m_waitStatus.clear();
    ShowWaitStatus(QString());
  }
  // A close asked for during the wait, once the caller has done its part.
  if (m_endAsked)
    QTimer::singleShot(0, this, [this] {
      if (!m_endAsked || Waiting()) return;
      m_endAsked = false;
      done(m_endAfterWait);
    });
}

void CWorkerDialog::StopWorker() {
  m_cancel = 1;
  ++m_stopDepth;
  WaitWhileWorkerRuns();
  // An end message posted before the worker saw the stop goes now, unheeded.
  if (m_waitDepth == 0) window_serve_posted();
  --m_stopDepth;
  if (m_waitDepth > 0) return;
  m_hThread.Join();
  OnWorkerStopped();
}

void CWorkerDialog::WaitWorkerEnd() {
  WaitWhileWorkerRuns();
  if (m_waitDepth == 0) m_hThread.Join();
}

void CWorkerDialog::ShowWaitStatus(const QString& text) {
  if (auto* bar = findChild<QProgressBar*>()) {
    bar->setFormat(text.isEmpty() ? QStringLiteral("%p%") : text);
    bar->setTextVisible(!text.isEmpty());
    return;
  }
  if (!text.isEmpty()) {
    m_captionBeforeWait = windowTitle();
    setWindowTitle(m_captionBeforeWait + QStringLiteral(" - ") + text);
  } else {
    setWindowTitle(m_captionBeforeWait);
  }
}

LRESULT CWorkerDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_WORKER_PROGRESS: return OnWorkerProgress(wParam, lParam);
    case WM_WORKER_TEXT: return OnWorkerText(wParam, lParam);
    // Stopped is stopped: an end message that crossed the stop request is not
    // a finished run.
    case WM_WORKER_DONE: return m_stopDepth > 0 ? 0 : OnWorkerDone(wParam, lParam);
    default: return CDialog::WindowProc(msg, wParam, lParam);
  }
}

void CWorkerDialog::done(int result) {
  if (Waiting()) {
    m_endAsked = true;
    m_endAfterWait = result;
    return;
  }
  m_endAsked = false;
  if (m_running) {
    StopWorker();
    SetRunning(m_running);
  }
  m_hThread.Join();
  OnWorkerReleased();
  CDialog::done(result);
}
