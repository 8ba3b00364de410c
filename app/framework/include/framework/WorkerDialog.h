// A modal dialog that runs one worker thread at a time and receives its
// window messages: a thread that starts held and is let go once the dialog is
// ready, a stop request that raises the worker's cancel flag and waits while
// serving the worker's synchronous sends, and the end message the worker
// posts. The thread is always joined before the dialog's modal run returns.
// What the worker does and the record it shares with the dialog are the
// derived dialog's; this layer sees only two flags of that record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <thread>

#include <QString>

#include "Dialog.h"
#include "platform/window.h"

// Worker end, on the worker thread: posts WM_WORKER_CANCELLED to `hwnd` when
// `cancel` is raised, else WM_WORKER_DONE, with wParam = result & 0xFFFF;
// then clears `running` and wakes a GUI thread that waits for it.
void WorkerPostEnd(HWND hwnd, const std::atomic<int32_t>& cancel, std::atomic<int32_t>& running, int32_t result);

// A worker thread that starts held (the platform's suspended start).
class CWorkerThread {
 public:
  CWorkerThread() = default;
  // Joins a thread that is still there, first letting a held one go with its
  // cancel flag raised.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Makes a held thread that will run `body`; `cancel` is the worker's flag,
  // raised when the thread is let go only to end. False when no thread can be
  // made (nothing then runs).
  bool Create(std::function<void()> body, std::atomic<int32_t>* cancel);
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
  std::atomic<int32_t>* m_cancel = nullptr;
  bool m_held = false;
  std::binary_semaphore m_go{0};
};

class CWorkerDialog : public CDialog {
 public:
  // `running` and `cancel` are the flags the worker shares with the dialog:
  // the worker clears `running` at its end (WorkerPostEnd) and stops at its
  // next look at `cancel`. They belong to the derived dialog, which ends its
  // worker in its own destructor (EndWorkerNow) while they are still there.
  CWorkerDialog(UINT nIDTemplate, QWidget* parent, std::atomic<int32_t>& running, std::atomic<int32_t>& cancel);
  ~CWorkerDialog() override;

  // The buttons and their states for a running (1) or idle (0) worker.
  virtual void SetRunning(int32_t running) = 0;

  // Worker start: a previous worker of the dialog has ended by then; it is
  // joined and its end message delivered. Then `reset` (the derived dialog
  // fills in the record it shares with the worker), and the thread is made
  // held to run `body`; false when that fails. Otherwise `running` = 1,
  // `prepare` (the dialog's SetRunning(1) and its own preparations), the
  // thread is let go, and true.
  bool StartThread(std::function<void()> body, const std::function<void()>& reset,
                   const std::function<void()>& prepare);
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
  // The text shown while a wait has lasted a step: AFX_IDS_WAITING_WORKER; empty
  // when no wait is shown.
  QString WaitStatus() const { return m_waitStatus; }

  CWorkerThread m_hThread;

 protected:
  // The worker messages; each returns 0 unless a dialog says otherwise.
  virtual LRESULT OnWorkerProgress(WPARAM, LPARAM) { return 0; }
  virtual LRESULT OnWorkerText(WPARAM, LPARAM) { return 0; }
  virtual LRESULT OnWorkerDone(WPARAM, LPARAM) { return 0; }
  // After the worker of an ending modal run has been stopped and joined: the
  // derived dialog lets go of what the worker published.
  virtual void OnWorkerReleased() {}
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // However the modal run ends, a running worker is stopped first. Asked for
  // during a wait, the end comes right after the wait.
  void done(int result) override;
  // Shows `text` (empty: takes it away) as the wait's status: in the
  // dialog's progress bar when it has one, else in the caption.
  virtual void ShowWaitStatus(const QString& text);
  // After a stop request has ended the worker (every stop path: STOP,
  // Cancel, Esc, the close box, the end of the modal run), before the caller
  // restores its controls: the dialog undoes or settles what the stopped run
  // left.
  virtual void OnWorkerStopped() {}
  // The net for a dialog destroyed some other way than by its modal run:
  // a running worker is cancelled and waited for (serving only the worker's
  // sends, no event loop), and the thread joined.
  void EndWorkerNow();

 private:
  // Runs the event loop until `running` is no longer 1.
  void WaitWhileWorkerRuns();

  std::atomic<int32_t>& m_running;
  std::atomic<int32_t>& m_cancel;
  int m_waitDepth = 0;
  int m_stopDepth = 0;
  int m_endAfterWait = 0;  // the result of a close asked for during a wait
  bool m_endAsked = false;
  QString m_waitStatus;
  QString m_captionBeforeWait;
};
