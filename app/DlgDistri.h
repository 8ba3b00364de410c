// The performance dialog: the library's distance distributions and ROC
// curve, a decision threshold with the FAR and FRR it gives, a text report,
// and "Re Coding", which codes and compares the library again (without a new
// localisation) with another rotation compensation, filter wavelength or
// coding level on a worker thread.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <string>

#include "DistriControl.h"
#include "FeedbackDialog.h"
#include "ROCControl.h"
#include "framework/Controls.h"
#include "tarvex/tarvex.h"

// The phase the re-coding worker is in: 1 coding, 2 comparison.
extern std::atomic<int32_t> g_recodeStage;

// The report of an evaluation and its library: the short table of a
// one-class library, else the full one (CRLF line ends).
std::u16string FormatPerformanceReport(const eval_stats& s);

class CDlgDistri : public CFeedbackDialog {
 public:
  explicit CDlgDistri(iris_lib* lib, QWidget* parent = nullptr);
  ~CDlgDistri() override;

  // Starts RecodeWorker on m_feedback; -1 when the thread cannot be made.
  int StartRecode();
  // Captions and enabled states of the idle (0) and re-coding (1) states.
  void SetRunning(int32_t running) override;
  // The worker: phases 2 and 3 of the record's library. Returns 0.
  static unsigned RecodeWorker(feedback* fb);
  // A threshold was applied or a re-code started while the dialog was open
  // (whether the re-code then finished, stopped or failed).
  bool ChangedLibrary() const { return m_bChanged; }

  void OnBnClickedRecode();
  void OnEnChangeThreshold();
  LRESULT OnWorkerProgress(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnWorkerText(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnWorkerDone(WPARAM wParam, LPARAM lParam) override;
  void OnWorkerStopped() override;

  iris_lib* m_pLib;
  CDistriControl m_distri;
  CROCControl m_roc;
  QPlainTextEdit m_editReport;
  QComboBox m_comboLevel;
  CProgressCtrl m_progress;
  int32_t m_nRotation = 0;
  int32_t m_nWaveLen = 0;
  double m_dThreshold = 0;
  QPushButton m_btnOK, m_btnCancel, m_btnRecode;
  QLabel m_staticThreshold;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void ShowThresholdLabel();
  void ShowReport();
  // Reads the fields; when one fails (its message shown, the focus on it) the
  // members keep the values they had and FALSE is returned.
  BOOL ReadFields();
  // The threshold edit shows the threshold in force.
  void ShowThresholdInForce();
  // Charts, report, label and threshold from the library and g_stats.
  void ShowEvaluation();
  // Settles a re-code that did not finish in `stage` (0 before the coding, 1
  // coding, 2 comparison): a stop or failure before the comparison puts the
  // library, its descriptor, parameters and evaluation back as they were;
  // in the comparison the new codes stay and the evaluation is marked
  // outdated.
  void SettleUnfinished(int32_t stage);

  // The library before the current re-code.
  lib_snapshot m_snapshot{};
  bool m_bChanged = false;
};
