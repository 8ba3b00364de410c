// The build dialog and its worker.
#include "DlgBuild.h"

#include "DlgDistri.h"
#include "framework/Prompt.h"
#include "platform/clock.h"
#include "res/resource.h"

std::atomic<int32_t> g_buildStage{0};

namespace {

// Seconds since `t0`, as the phases' TIME lines give them.
double seconds_since(double t0) { return (clock_ms() - t0) * 1.0 / 1000; }

}  // namespace

unsigned BuildWorker(feedback* pFeedback) {
  feedback* fb = pFeedback;
  iris_lib* lib = fb->lib;
  const int32_t n = lib->nEntry;
  WorkerBegin(fb);
  int32_t result = -1;
  if (fb->cancel != 1) {
    g_buildStage = 1;
    LogPrint(u"========== Build started: ==========");
    LogPrint(u"1>------ IRIS LOCALIZATION & NORMALIZATION ------");
    double t0 = clock_ms();
    result = lib_locate_all(lib);
    LogPrint(u"1>------ TIME %g------", seconds_since(t0));

    if (result == 0 && fb->cancel != 1) {
      g_buildStage = 2;
      LogPrint(u"2>------ FEATURE EXTRACTION & CODING ------");
      t0 = clock_ms();
      result = lib_code_all(lib);
      LogPrint(u"2>------ TIME %g------", seconds_since(t0));
    }
    if (result == 0 && fb->cancel != 1) {
      g_buildStage = 3;
      LogPrint(u"3>------ INTRA-CLASS & INTER-CLASS COMPARISON ------");
      t0 = clock_ms();
      result = lib_compare_all(lib, &g_stats, nullptr);
      g_stats.compare_seconds = seconds_since(t0);
      LogPrint(u"3>------ TIME %g------", g_stats.compare_seconds);
    }
    if (result == 0 && fb->cancel != 1)
      LogPrint(u"========== Build: %d succeeded, %d failed, %d skipped ==========", lib->located, n - lib->located, 0);
  }
  WorkerEnd(fb, result);
  return 0;
}

CDlgBuild::CDlgBuild(iris_lib* pLib, QWidget* pParent) : CFeedbackDialog(IDD_BUILD, pParent), m_pLib(pLib) {
  MapCommand(IDC_REBUILD, [this] { OnBnClickedRebuild(); });
  MapCommand(IDC_PERFORMANCE, [this] { OnBnClickedPerformance(); });
  m_follow.setSingleShot(true);
  m_follow.setInterval(k_followMs);
  QObject::connect(&m_follow, &QTimer::timeout, this, [this] { FollowNewest(); });
}

CDlgBuild::~CDlgBuild() {
  if (m_feedback.running) {
    EndWorkerNow();
    SettleUnfinished(g_buildStage);
  }
  lib_snapshot_free(&m_snapshot);
}

void CDlgBuild::DoDataExchange(CDataExchange* pDX) {
  CFeedbackDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Control(pDX, IDC_LIST_INFO, m_listInfo);
  DDX_Control(pDX, IDC_REBUILD, m_btnRebuild);
  DDX_Control(pDX, IDC_PERFORMANCE, m_btnPerformance);
  DDX_Control(pDX, IDCANCEL, m_btnCancel);
  DDX_Control(pDX, IDOK, m_btnOK);
}

BOOL CDlgBuild::OnInitDialog() {
  CFeedbackDialog::OnInitDialog();
  m_progress.SetRange32(0, 3 * m_pLib->nEntry);
  return StartBuild() == 0 ? TRUE : FALSE;
}

int CDlgBuild::StartBuild() {
  lib_snapshot_free(&m_snapshot);
  if (lib_snapshot_take(&m_snapshot, m_pLib, &g_stats) != 0) {
    prompt_message_box(this, WorkerRestartText(), prompt_app_title(), MB_OK);
    return -1;
  }
  return StartWorker(BuildWorker, m_pLib, [this] {
    g_buildStage = 0;
    SetRunning(1);
    m_follow.stop();
    m_pending.clear();
    m_listInfo.ResetContent();
  });
}

void CDlgBuild::SetRunning(int32_t running) {
  m_btnRebuild.setText(running == 1 ? QStringLiteral("STOP") : QStringLiteral("Rebuild"));
  m_btnOK.setEnabled(running == 0);
  m_btnPerformance.setEnabled(running == 0);
  m_listInfo.setEnabled(running == 0);
}

void CDlgBuild::StopBuild() {
  StopWorker();
  QString canceled;
  res_string(IDS_BUILD_CANCELED, &canceled);
  m_pending.push_back(canceled);
  FollowNewest();
  SetRunning(m_feedback.running);
}

void CDlgBuild::SettleUnfinished(int32_t stage) {
  if (!m_snapshot.taken) return;
  if (stage >= 3) {
    lib_snapshot_free(&m_snapshot);
    lib_eval_clear(m_pLib, &g_stats);
    m_changed = true;
  } else {
    lib_snapshot_restore(&m_snapshot, m_pLib, &g_stats);
  }
}

void CDlgBuild::OnWorkerStopped() { SettleUnfinished(g_buildStage); }

void CDlgBuild::OnBnClickedRebuild() {
  if (Waiting()) return;  // a stop is under way
  if (m_feedback.running != 0)
    StopBuild();
  else
    StartBuild();
}

LRESULT CDlgBuild::OnWorkerProgress(WPARAM wParam, LPARAM) {
  m_progress.SetPos(int(wParam) + (g_buildStage - 1) * m_pLib->nEntry);
  return 0;
}

LRESULT CDlgBuild::OnWorkerText(WPARAM, LPARAM lParam) {
  const auto* text = reinterpret_cast<const char16_t*>(lParam);
  m_pending.push_back(QString::fromUtf16(text));  // the text lives for this call only
  if (!m_follow.isActive()) m_follow.start();
  return 0;
}

void CDlgBuild::FollowNewest() {
  m_follow.stop();
  for (const QString& line : m_pending) m_listInfo.AddString(line);
  m_pending.clear();
  m_listInfo.SetTopIndex(m_listInfo.GetCount() - 1);
}

// wParam: the low 16 bits of the last phase's result, 0 when all succeeded.
LRESULT CDlgBuild::OnWorkerDone(WPARAM wParam, LPARAM) {
  WaitWorkerEnd();
  if (wParam == 0) {
    lib_snapshot_free(&m_snapshot);
    m_changed = true;
  } else {
    SettleUnfinished(g_buildStage);
  }
  FollowNewest();
  SetRunning(0);
  return 0;
}

// The performance dialog of the library, modal, with no parent of its own;
// enabled only while no build runs.
void CDlgBuild::OnBnClickedPerformance() {
  if (m_feedback.running != 0 || Waiting()) return;
  CDlgDistri dlg(m_pLib, nullptr);
  dlg.DoModal();
}

// OK is enabled only while no build runs; Enter reaches here too.
void CDlgBuild::OnOK() {
  if (m_feedback.running != 0 || Waiting()) return;
  EndDialog(IDOK);
}

void CDlgBuild::OnCancel() {
  if (Waiting()) {
    EndDialog(IDCANCEL);  // once the wait is over
    return;
  }
  if (m_feedback.running != 0) StopBuild();
  EndDialog(IDCANCEL);
}

// However the dialog ends (OK, Cancel, Esc, the close box, also once a wait
// is over), the library keeps what the runs changed, so only a run that
// changed it marks it changed: a changed library is never closed or left
// unsaved as if unchanged.
void CDlgBuild::OnWorkerReleased() {
  CFeedbackDialog::OnWorkerReleased();
  if (m_changed) m_pLib->dirty = 1;
}
