// The worker protocol of the dialogs that run a library job on a thread of
// their own (the build dialog; the performance dialog's re-coding): a
// `feedback` record shared with the worker and the engine, a real thread that
// starts held and is let go once the dialog is ready, a stop request that
// raises the cancel flag and waits while serving the worker's synchronous
// sends, and the end message the worker posts. The thread is always joined
// before the dialog's modal run returns and before the record goes away, and
// g_feedback never outlives the record.
#pragma once

#include <functional>
#include <semaphore>
#include <thread>

#include <QString>

#include "framework/Dialog.h"
#include "tarvex/tarvex.h"

// The body of a worker: runs on the worker thread with its dialog's record
// (the thread argument); the result is the thread's exit code.
using WorkerProc = unsigned (*)(feedback* pFeedback);

// Worker start, on the worker thread: publishes the record in g_feedback and
// raises `running`.
void WorkerBegin(feedback* fb);
// Worker end, on the worker thread: posts WM_WORKER_CANCELLED when the cancel
// flag is set, else WM_WORKER_DONE, with wParam = result & 0xFFFF; then
// clears `running` and wakes a GUI thread that waits for it.
void WorkerEnd(feedback* fb, int32_t result);

// A worker thread that starts held (the platform's suspended start).
class CWorkerThread {
 public:
  CWorkerThread() = default;
  // Joins a thread that is still there, first letting a held one go with the
  // cancel flag of its record raised.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Makes a held thread that will run proc(fb). False when no thread can be
  // made (nothing then runs).
  bool Create(WorkerProc proc, feedback* fb);
  // Lets the held thread go.
  void Resume();
  // Waits for the thread's end; nothing when there is no thread.
  void Join();
  bool Exists() const { return m_thread.joinable(); }

  // Makes the thread; a test may put a maker in its place that fails. The
  // default makes a std::thread and is false when the system refuses one.
  using Spawn = bool (*)(std::thread* thread, std::function<void()> body);
  static void SetSpawn(Spawn spawn);

 private:
  std::thread m_thread;
  feedback* m_fb = nullptr;
  bool m_held = false;
  std::binary_semaphore m_go{0};
};

// A modal dialog that starts one worker at a time on its own record.
class CWorkerDialog : public CDialog {
 public:
  CWorkerDialog(UINT nIDTemplate, QWidget* parent);
  ~CWorkerDialog() override;

  // The buttons and their states for a running (1) or idle (0) worker.
  virtual void SetRunning(int32_t running) = 0;

  // Worker start: clears the record and fills in this window and `lib`;
  // makes the thread held. When that fails: the restart message box and -1.
  // Otherwise `running` = 1, `prepare` (the dialog's SetRunning(1) and its
  // own preparations), the thread is let go, and 0. A previous worker of the
  // dialog has ended by then; it is joined and its end message delivered.
  int StartWorker(WorkerProc proc, iris_lib* lib, const std::function<void()>& prepare);
  // Stop request: raises the cancel flag, then waits in steps of 500 ms while
  // `running` is 1, and joins it. The caller then restores its controls and
  // reports the stop. An end message the worker posted meanwhile is dropped:
  // the run counts as stopped.
  void StopWorker();
  // After the end message: waits in 500 ms steps while `running` is 1 (the
  // worker clears it right after posting), and joins it.
  void WaitWorkerEnd();
  // While the GUI thread waits for the worker (StopWorker, WaitWorkerEnd).
  // The waits run the event loop: the window keeps painting, the worker's
  // sends are served, and input reaches the dialog, whose handlers ignore a
  // second stop request; a close asked for meanwhile (Cancel, Esc, the close
  // box) is carried out once the wait is over. After the first step the
  // dialog shows that the worker is still busy (WaitStatus).
  bool Waiting() const { return m_waitDepth > 0; }
  // The text shown while a wait has lasted a step: IDS_WAITING_WORKER; empty
  // when no wait is shown.
  QString WaitStatus() const { return m_waitStatus; }

  feedback m_feedback;
  CWorkerThread m_hThread;

 protected:
  // The worker messages; each returns 0 unless a dialog says otherwise.
  virtual LRESULT OnWorkerProgress(WPARAM, LPARAM) { return 0; }
  virtual LRESULT OnWorkerText(WPARAM, LPARAM) { return 0; }
  virtual LRESULT OnWorkerDone(WPARAM, LPARAM) { return 0; }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // However the modal run ends, a running worker is stopped first and
  // g_feedback let go of the record. Asked for during a wait, the end comes
  // right after the wait.
  void done(int result) override;
  // Shows `text` (empty: takes it away) as the wait's status: in the
  // progress bar IDC_PROGRESS when the dialog has one, else in the caption.
  virtual void ShowWaitStatus(const QString& text);
  // After a stop request has ended the worker (every stop path: STOP,
  // Cancel, Esc, the close box, the end of the modal run), before the caller
  // restores its controls: the dialog undoes or settles what the stopped run
  // left.
  virtual void OnWorkerStopped() {}
  // The stop for a destructor: cancel, a wait that serves only the worker's
  // sends (no event loop), and the join.
  void StopWorkerBlocking();

 private:
  void ReleaseFeedback();
  // Runs the event loop until `running` is no longer 1.
  void WaitWhileWorkerRuns();

  int m_waitDepth = 0;
  int m_stopDepth = 0;
  int m_endAfterWait = 0;  // the result of a close asked for during a wait
  bool m_endAsked = false;
  QString m_waitStatus;
  QString m_captionBeforeWait;
};

// The text of the message box shown when a worker cannot be started: the
// restart request followed by the support contact (a build setting).
QString WorkerRestartText();
