// The worker dialogs of the library jobs (the build dialog; the performance
// dialog's re-coding): a worker dialog whose worker drives the engine through
// a `feedback` record shared with the dialog. The worker publishes the record
// in g_feedback, so the engine's progress and log lines reach this dialog;
// g_feedback never outlives the record.
#pragma once

#include <functional>

#include <QString>

#include "framework/WorkerDialog.h"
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

class CFeedbackDialog : public CWorkerDialog {
 public:
  CFeedbackDialog(UINT nIDTemplate, QWidget* parent);
  ~CFeedbackDialog() override;

  // Worker start: clears the record and fills in this window and `lib`;
  // makes the thread held. When that fails: the restart message box and -1.
  // Otherwise `running` = 1, `prepare` (the dialog's SetRunning(1) and its
  // own preparations), the thread is let go, and 0. A previous worker of the
  // dialog has ended by then; it is joined and its end message delivered.
  int StartWorker(WorkerProc proc, iris_lib* lib, const std::function<void()>& prepare);

  feedback m_feedback;

 protected:
  // g_feedback lets go of the record once the modal run has ended the worker.
  void OnWorkerReleased() override;
};

// The text of the message box shown when a worker cannot be started: the
// restart request followed by the support contact (a build setting).
QString WorkerRestartText();
