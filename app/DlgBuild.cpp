// The build dialog and its worker.
#include "DlgBuild.h"

#include "DlgDistri.h"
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

CDlgBuild::~CDlgBuild() = default;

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
  return StartWorker(BuildWorker, m_pLib, [this] {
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

void CDlgBuild::OnBnClickedRebuild() {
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

LRESULT CDlgBuild::OnWorkerDone(WPARAM, LPARAM) {
  WaitWorkerEnd();
  FollowNewest();
  SetRunning(0);
  return 0;
}

// The performance dialog of the library, modal, with no parent of its own;
// enabled only while no build runs.
void CDlgBuild::OnBnClickedPerformance() {
  if (m_feedback.running != 0) return;
  CDlgDistri dlg(m_pLib, nullptr);
  dlg.DoModal();
}

// OK is enabled only while no build runs; Enter reaches here too.
void CDlgBuild::OnOK() {
  if (m_feedback.running != 0) return;
  m_pLib->dirty = 1;
  EndDialog(IDOK);
}

void CDlgBuild::OnCancel() {
  if (m_feedback.running != 0) StopBuild();
  EndDialog(IDCANCEL);
}
