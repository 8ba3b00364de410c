// The performance dialog: data exchange of its three fields, the threshold's
// immediate re-evaluation, the re-coding worker and the report.
#include "DlgDistri.h"

#include "FeedbackDialog.h"

#include <QApplication>

#include <cmath>
#include "framework/DialogBuilder.h"
#include "framework/Prompt.h"
#include "platform/clock.h"
#include "res/resource.h"

std::atomic<int32_t> g_recodeStage{0};

namespace {

QString qtext(const std::u16string& s) { return QString::fromStdU16String(s); }

// A CRLF text as an edit control shows it.
QString edit_text(const std::u16string& s) {
  QString t = qtext(s);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}

// The library's wavelength as the field shows it (0 when it is no integer).
int32_t WaveLenInForce(const iris_lib* lib) {
  const double wavelen = lib->params[LG_WAVELEN];
  return std::isfinite(wavelen) && std::fabs(wavelen) < 2147483647.0 ? int32_t(wavelen) : 0;
}
}  // namespace

std::u16string FormatPerformanceReport(const eval_stats& s) {
  const iris_lib* L = s.lib;
  if (L && L->class_count == 1)
    return u16_format(
        u"\t%8s %8s\r\n%8s %8g \t----\r\n%8s %8.3g\t----\r\n%8s %8.3g\t----\r\n"
        u"-----------------------------------\r\n\r\n",
        u"intra", u"inter", u"COMP", s.intra_total, u"MEAN", s.intra_mean, u"DEVIA", s.intra_dev);
  // Counts as whole numbers; NaN and values beyond the int range held safe.
  auto count = [](double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int(v);
  };
  // Without a library (an emptied one) its figures are 0.
  const double sec_per_image = L ? L->sec_per_image : 0, cmp_per_sec = L ? L->cmp_per_sec : 0;
  return u16_format(
      u"\t\t\t\t|\t\t\t|\t%8s %8s\r\n"
      u"FAR\t1.0E-4\t1.0E-3\t1.0E-2\t|CRR=%4.3g%%\t\t|%8s %8d %8d\r\n"
      u"FRR\t%-5.3g%%\t%-5.3g%%\t%-5.3g%%\t|decidability=%5.3g\t\t|%8s %8.3g %8.3g\r\n"
      u"HD\t%-4.3g\t%-4.3g\t%-4.3g\t|EER=%-6.4g\t\t|%8s %8.3g %8.3g\r\n"
      u"---------------------------------------------------------------------------------------------------------\r\n"
      u"Location time=%5.3g(s),Matching Speed=%d(irises/sec)\r\n",
      u"intra", u"inter", s.recognition_rate * 100, u"COMP", count(s.intra_total), count(s.inter_total),
      s.frr_level[3] * 100, s.frr_level[4] * 100, s.frr_level[5] * 100, s.decidability, u"MEAN", s.intra_mean,
      s.inter_mean, s.thr_level[3], s.thr_level[4], s.thr_level[5], s.eer, u"DEVIA", s.intra_dev, s.inter_dev,
      sec_per_image, count(cmp_per_sec));
}

CDlgDistri::CDlgDistri(iris_lib* lib, QWidget* parent) : CFeedbackDialog(IDD_DISTRI, parent), m_pLib(lib) {
  MapCommand(IDC_RECODE, [this] { OnBnClickedRecode(); });
  MapCommand(
      IDC_THRESHOLD, [this] { OnEnChangeThreshold(); }, EN_CHANGE);
}

// The worker is stopped and joined, and g_feedback let go, when the modal run
// ends (CFeedbackDialog); a window made without one still ends its worker here.
CDlgDistri::~CDlgDistri() {
  if (m_feedback.running) {
    EndWorkerNow();
    SettleUnfinished(g_recodeStage);
  }
  m_hThread.Join();
  lib_snapshot_free(&m_snapshot);
  feedback* mine = &m_feedback;
  g_feedback.compare_exchange_strong(mine, nullptr);
}

void CDlgDistri::DoDataExchange(CDataExchange* pDX) {
  CFeedbackDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DISTRI, m_distri);
  DDX_Control(pDX, IDC_ROC, m_roc);
  DDX_Control(pDX, IDC_REPORT, m_editReport);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
  DDX_Text(pDX, IDC_ROTATION, m_nRotation);
  DDV_MinMaxInt(pDX, m_nRotation, 0, 15);
  DDX_Text(pDX, IDC_THRESHOLD, m_dThreshold);
  DDV_MinMaxDouble(pDX, m_dThreshold, 0.1, 0.99);
  DDX_Text(pDX, IDC_WAVELEN, m_nWaveLen);
  // The engine's own rule for the wavelength: a centre frequency between the
  // first frequency bin of a strip row and the Nyquist frequency.
  double lo = 0, hi = 0;
  param_range(LG_WAVELEN, &lo, &hi);
  DDV_MinMaxInt(pDX, m_nWaveLen, int32_t(lo), int32_t(hi));
  DDX_Control(pDX, IDOK, m_btnOK);
  DDX_Control(pDX, IDCANCEL, m_btnCancel);
  DDX_Control(pDX, IDC_RECODE, m_btnRecode);
  DDX_Control(pDX, IDC_CODING_LEVEL, m_comboLevel);
  DDX_Control(pDX, IDC_THRESHOLD_LABEL, m_staticThreshold);
}

BOOL CDlgDistri::OnInitDialog() {
  const hfv* desc = m_pLib->hfv;
  m_nRotation = desc ? desc->shift_deg : 0;
  m_nWaveLen = WaveLenInForce(m_pLib);
  m_dThreshold = stat_threshold(&g_stats, m_pLib);

  CFeedbackDialog::OnInitDialog();

  for (int level : {1, 2, 4, 8}) {
    const int at = dlg_combo_add_string(&m_comboLevel, QString::number(level));
    if (desc && desc->row_step == level) dlg_combo_set_cur_sel(&m_comboLevel, at);
  }

  m_distri.InitBitmap();
  m_roc.InitBitmap();
  // An empty range would make the bar a busy indicator.
  m_progress.SetRange32(0, std::max(2 * m_pLib->nEntry, 1));
  m_progress.SetPos(0);

  m_distri.DrawDistributions();
  m_roc.DrawRoc();
  ShowThresholdLabel();
  ShowReport();
  return TRUE;
}

void CDlgDistri::ShowThresholdLabel() {
  m_staticThreshold.setText(
      qtext(u16_format(u"Decision Threshold(FAR=%6lf,FRR=%4.3g)", g_stats.far_op, g_stats.frr_op)));
}

void CDlgDistri::ShowReport() { m_editReport.setPlainText(edit_text(FormatPerformanceReport(g_stats))); }

BOOL CDlgDistri::ReadFields() {
  const int32_t rotation = m_nRotation, wavelen = m_nWaveLen;
  const double threshold = m_dThreshold;
  if (UpdateData(TRUE)) return TRUE;
  m_nRotation = rotation;
  m_nWaveLen = wavelen;
  m_dThreshold = threshold;
  return FALSE;
}

void CDlgDistri::ShowThresholdInForce() {
  m_dThreshold = stat_threshold(&g_stats, m_pLib);
  // Written as the exchange writes it, without the change notification.
  const QSignalBlocker quiet(GetDlgItem(IDC_THRESHOLD));
  SetDlgItemText(IDC_THRESHOLD, QString::asprintf("%.15g", m_dThreshold));
}

void CDlgDistri::ShowEvaluation() {
  m_distri.DrawDistributions();
  m_roc.DrawRoc();
  ShowReport();
  ShowThresholdLabel();
  ShowThresholdInForce();
}

void CDlgDistri::SettleUnfinished(int32_t stage) {
  if (!m_snapshot.taken) return;
  if (stage >= 2) {
    lib_snapshot_free(&m_snapshot);
    lib_eval_clear(m_pLib, &g_stats);
    m_pLib->dirty = 1;  // new codes
  } else {
    lib_snapshot_restore(&m_snapshot, m_pLib, &g_stats);
    // The coding level, rotation and wavelength in force again.
    if (const hfv* desc = m_pLib->hfv) {
      dlg_combo_set_cur_sel(&m_comboLevel, m_comboLevel.findText(QString::number(desc->row_step)));
      m_nRotation = desc->shift_deg;
      SetDlgItemText(IDC_ROTATION, QString::number(m_nRotation));
    }
    m_nWaveLen = WaveLenInForce(m_pLib);
    SetDlgItemText(IDC_WAVELEN, QString::number(m_nWaveLen));
  }
}

// A threshold typed during the run was not evaluated: the edit goes back to
// the threshold in force (the restored one, or the library's own once the
// evaluation is outdated).
void CDlgDistri::OnWorkerStopped() {
  SettleUnfinished(g_recodeStage);
  ShowEvaluation();
}

// While a re-code runs the histograms and g_stats belong to the worker: a
// typed threshold is not evaluated then (the worker's end puts the new
// operating point in the field).
void CDlgDistri::OnEnChangeThreshold() {
  if (m_feedback.running) return;
  const double prev = m_dThreshold;
  UpdateData(TRUE);
  if (!(m_dThreshold >= 0.1 && m_dThreshold <= 0.99)) {
    m_dThreshold = prev;
    UpdateData(FALSE);
  } else if (m_dThreshold != prev) {
    g_stats.decision_threshold = m_dThreshold;
    stat_far_frr(&g_stats, m_pLib->bins, m_pLib->inter_hist, m_pLib->intra_hist);
    ShowThresholdLabel();
    m_distri.DrawDistributions();
    m_roc.DrawRoc();
    ShowReport();
    m_pLib->dirty = 1;
    m_bChanged = true;
  }
}

void CDlgDistri::SetRunning(int32_t running) {
  m_btnRecode.setText(running == 1 ? QStringLiteral("STOP") : QStringLiteral("Re Coding"));
  const bool idle = running == 0;
  m_btnOK.setEnabled(idle);
  m_comboLevel.setEnabled(idle);
  m_editReport.setEnabled(idle);
  m_distri.setEnabled(idle);
  m_roc.setEnabled(idle);
}

// A field that fails its check stops Re Coding: nothing is changed.
void CDlgDistri::OnBnClickedRecode() {
  if (m_feedback.running) {
    if (Waiting()) return;  // a stop is under way
    StopWorker();
    SetRunning(m_feedback.running);
    m_progress.SetPos(0);
    return;
  }
  if (!ReadFields()) return;
  lib_snapshot_free(&m_snapshot);
  if (lib_snapshot_take(&m_snapshot, m_pLib, &g_stats) != 0) {
    prompt_message_box(this, WorkerRestartText(), prompt_app_title(), MB_OK);
    return;
  }
  hfv* desc = m_pLib->hfv;
  const int k = dlg_combo_cur_sel(&m_comboLevel);
  if (k != CB_ERR && desc) {
    const int level = 1 << k;
    if (level > 0 && level < (desc->f_M * desc->row_step) / 2) hfv_resample(level, desc, 1);
  }
  if (StartRecode() != 0)
    lib_snapshot_restore(&m_snapshot, m_pLib, &g_stats);
  else
    m_bChanged = true;
}

// The worker protocol with the dialog's own preparation: the rotation and
// the wavelength go into the descriptor and the library's parameters.
int CDlgDistri::StartRecode() {
  return StartWorker(RecodeWorker, m_pLib, [this] {
    g_recodeStage = 0;
    SetRunning(1);
    if (m_pLib->hfv) m_pLib->hfv->shift_deg = m_nRotation;
    m_pLib->params[LG_WAVELEN] = double(m_nWaveLen);
  });
}

unsigned CDlgDistri::RecodeWorker(feedback* fb) {
  WorkerBegin(fb);
  int32_t result = -1;
  iris_lib* lib = fb->lib;
  if (fb->cancel != 1) {
    if (lib->hfv) hfv_info(lib->hfv);
    g_recodeStage = 1;
    LogPrint(u"1>------ FEATURE EXTRACTION & CODING ------\r\n");
    result = lib_code_all(lib);
    if (result == 0 && fb->cancel != 1) {
      g_recodeStage = 2;
      LogPrint(u"\r\n------ INTRA-CLASS & INTER-CLASS CODING ------\r\n");
      const double start = clock_ms();
      result = lib_compare_all(lib, &g_stats, nullptr);
      g_stats.compare_seconds = (clock_ms() - start) * 1.0 / 1000;
      LogPrint(u"2>------ TIME %g------\r\n", g_stats.compare_seconds);
    }
  }
  WorkerEnd(fb, result);
  return 0;
}

LRESULT CDlgDistri::OnWorkerProgress(WPARAM wParam, LPARAM) {
  m_progress.SetPos(int(wParam) + (g_recodeStage - 1) * m_pLib->nEntry);
  return 0;
}

LRESULT CDlgDistri::OnWorkerText(WPARAM, LPARAM) { return 0; }

// wParam: the low 16 bits of the last phase's result, 0 when both succeeded.
LRESULT CDlgDistri::OnWorkerDone(WPARAM wParam, LPARAM) {
  WaitWorkerEnd();
  if (wParam == 0) {
    lib_snapshot_free(&m_snapshot);
    m_pLib->dirty = 1;
  } else {
    SettleUnfinished(g_recodeStage);
  }
  m_distri.DrawDistributions();
  m_roc.DrawRoc();
  ShowReport();
  SetRunning(m_feedback.running);
  m_dThreshold = stat_threshold(&g_stats, m_pLib);
  ShowThresholdLabel();
  UpdateData(FALSE);
  return 0;
}

void CDlgDistri::OnCancel() {
  if (Waiting()) {
    EndDialog(IDCANCEL);  // once the wait is over
    return;
  }
  if (m_feedback.running) {
    StopWorker();
    SetRunning(m_feedback.running);
    m_progress.SetPos(0);
  }
  EndDialog(IDCANCEL);
}

// A field that fails its check stops OK: nothing goes into g_params.
void CDlgDistri::OnOK() {
  if (Waiting() || !ReadFields()) return;
  g_params[FV_SIFT] = double(m_nRotation);
  g_params[LG_WAVELEN] = double(m_nWaveLen);
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == GetDlgItem(IDC_ROTATION) || focus == GetDlgItem(IDC_WAVELEN))) {
    if (QWidget* next = GetNextDlgTabItem(focus)) next->setFocus(Qt::TabFocusReason);
    return;
  }
  CDialog::OnOK();
}
