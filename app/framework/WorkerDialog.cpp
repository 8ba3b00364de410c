// The worker protocol: held start, stop request, end message and the waits
// that keep serving the worker's sends.
#include "framework/WorkerDialog.h"

#include <system_error>

#include "framework/Prompt.h"
#include "framework/WindowHandle.h"
#include "res/resource.h"

#ifndef TARVEX_SUPPORT_CONTACT
#define TARVEX_SUPPORT_CONTACT ""
#endif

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

void WorkerBegin(feedback* fb) {
  g_feedback = fb;
  fb->running = 1;
}

void WorkerEnd(feedback* fb, int32_t result) {
  const UINT msg = fb->cancel != 0 ? WM_WORKER_CANCELLED : WM_WORKER_DONE;
  PostMessageW(fb->hwnd, msg, WPARAM(uint32_t(result) & 0xFFFF), 0);
  fb->running = 0;
  // Past this point the record is the dialog's again; only the wake-up is left.
  window_notify();
}

CWorkerThread::~CWorkerThread() {
  if (m_held && m_fb) m_fb->cancel = 1;
  Resume();
  Join();
}

void CWorkerThread::SetSpawn(Spawn spawn) { g_spawn = spawn ? spawn : spawn_thread; }

bool CWorkerThread::Create(WorkerProc proc, feedback* fb) {
  Join();
  m_fb = fb;
  if (!g_spawn(&m_thread, [this, proc, fb] {
        m_go.acquire();
        proc(fb);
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

CWorkerDialog::CWorkerDialog(UINT nIDTemplate, QWidget* parent) : CDialog(nIDTemplate, parent) {
  feedback_clear(&m_feedback);
}

CWorkerDialog::~CWorkerDialog() {
  // Normally the modal run has stopped the worker already; this is the net
  // for a dialog destroyed some other way.
  if (m_feedback.running) {
    m_feedback.cancel = 1;
    WaitWhileRunning(m_feedback.running, k_waitStepMs);
  }
  m_hThread.Join();
  ReleaseFeedback();
}

int CWorkerDialog::StartWorker(WorkerProc proc, iris_lib* lib, const std::function<void()>& prepare) {
  // The previous worker has cleared `running`: its thread is ending. Its end
  // message, if still queued, must not arrive during the new run.
  m_hThread.Join();
  window_serve_posted();

  feedback_clear(&m_feedback);
  m_feedback.hwnd = GetSafeHwnd();
  m_feedback.lib = lib;
  if (!m_hThread.Create(proc, &m_feedback)) {
    prompt_message_box(this, WorkerRestartText(), prompt_app_title(), MB_OK);
    return -1;
  }
  m_feedback.running = 1;
  if (prepare) prepare();
  m_hThread.Resume();
  return 0;
}

void CWorkerDialog::StopWorker() {
  m_feedback.cancel = 1;
  WaitWhileRunning(m_feedback.running, k_waitStepMs);
  m_hThread.Join();
}

void CWorkerDialog::WaitWorkerEnd() {
  WaitWhileRunning(m_feedback.running, k_waitStepMs);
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
  if (m_feedback.running) {
    StopWorker();
    SetRunning(m_feedback.running);
  }
  m_hThread.Join();
  ReleaseFeedback();
  CDialog::done(result);
}

void CWorkerDialog::ReleaseFeedback() {
  feedback* mine = &m_feedback;
  g_feedback.compare_exchange_strong(mine, nullptr);
}

QString WorkerRestartText() {
  QString text;
  res_string(IDS_RESTART, &text);
  const QString contact = QStringLiteral(TARVEX_SUPPORT_CONTACT);
  if (!contact.isEmpty()) text += u' ' + contact;
  return text;
}
