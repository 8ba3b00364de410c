// The library jobs' worker start and end around the engine's feedback record.
#include "FeedbackDialog.h"

#include "framework/Prompt.h"
#include "res/resource.h"

#ifndef TARVEX_SUPPORT_CONTACT
#define TARVEX_SUPPORT_CONTACT ""
#endif

namespace {

void release_feedback(feedback* record) { g_feedback.compare_exchange_strong(record, nullptr); }

}  // namespace

void WorkerBegin(feedback* fb) {
  g_feedback = fb;
  fb->running = 1;
}

void WorkerEnd(feedback* fb, int32_t result) { WorkerPostEnd(fb->hwnd, fb->cancel, fb->running, result); }

// The record is cleared before the worker dialog is made around its flags.
CFeedbackDialog::CFeedbackDialog(UINT nIDTemplate, QWidget* parent)
    : CWorkerDialog(nIDTemplate, parent, m_feedback.running, m_feedback.cancel) {
  feedback_clear(&m_feedback);
}

CFeedbackDialog::~CFeedbackDialog() {
  // Normally the modal run has stopped the worker already; this is the net
  // for a dialog destroyed some other way.
  EndWorkerNow();
  release_feedback(&m_feedback);
}

int CFeedbackDialog::StartWorker(WorkerProc proc, iris_lib* lib, const std::function<void()>& prepare) {
  feedback* fb = &m_feedback;
  const bool started = StartThread([proc, fb] { proc(fb); },
                                   [this, fb, lib] {
                                     feedback_clear(fb);
                                     fb->hwnd = GetSafeHwnd();
                                     fb->lib = lib;
                                   },
                                   prepare);
  if (!started) {
    prompt_message_box(this, WorkerRestartText(), prompt_app_title(), MB_OK);
    return -1;
  }
  return 0;
}

void CFeedbackDialog::OnWorkerReleased() { release_feedback(&m_feedback); }

QString WorkerRestartText() {
  QString text;
  res_string(IDS_RESTART, &text);
  const QString contact = QStringLiteral(TARVEX_SUPPORT_CONTACT);
  if (!contact.isEmpty()) text += u' ' + contact;
  return text;
}
