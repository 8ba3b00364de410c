// The build dialog: runs the three build phases of a library on a worker
// thread, shows their progress over three times the entry count and every log
// line of the run, and offers STOP / Rebuild, Cancel (which waits for the
// worker) and OK (which marks the library changed when a run changed it). A
// run that stops or fails before its comparison leaves the library as it was
// before the run; one stopped in the comparison keeps its codes and leaves
// the evaluation empty.
#pragma once

#include <QPushButton>
#include <QTimer>

#include <atomic>

#include "FeedbackDialog.h"
#include "framework/Controls.h"
#include "tarvex/tarvex.h"

// The phase the build worker is in, 1 to 3: written by the worker, read by
// the dialog for the progress position.
extern std::atomic<int32_t> g_buildStage;

class CDlgBuild : public CFeedbackDialog {
 public:
  explicit CDlgBuild(iris_lib* pLib, QWidget* pParent = nullptr);
  ~CDlgBuild() override;

  // Starts BuildWorker on m_pLib: 0, or -1 when no thread could be made.
  int StartBuild();
  // "STOP" and a disabled OK, Performance and list while running (1);
  // "Rebuild" and all enabled when idle (0). Cancel stays enabled.
  void SetRunning(int32_t running) override;
  // A run changed the library while the dialog was open (marked changed,
  // whether the dialog then ends with OK or Cancel).
  bool ChangedLibrary() const { return m_changed; }

  iris_lib* m_pLib;
  CProgressCtrl m_progress;
  CListBox m_listInfo;
  QPushButton m_btnRebuild;
  QPushButton m_btnPerformance;
  QPushButton m_btnCancel;
  QPushButton m_btnOK;

  // How long the list may go without scrolling to its newest line while
  // lines arrive.
  static const int k_followMs = 50;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  LRESULT OnWorkerProgress(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnWorkerText(WPARAM wParam, LPARAM lParam) override;
  LRESULT OnWorkerDone(WPARAM wParam, LPARAM lParam) override;
  void OnWorkerStopped() override;
  void OnWorkerReleased() override;

  void OnBnClickedRebuild();
  // Opens the performance dialog on the library (only while no build runs).
  void OnBnClickedPerformance();

 private:
  // The stop request with the canceled line.
  void StopBuild();
  // Adds the lines that came since the last time and brings the newest into view.
  void FollowNewest();
  // Settles a run that did not finish in `stage` (the phase it was in, 0 when
  // none began): a stop or failure in phase 1 or 2 puts the library back as
  // it was before the run; in phase 3 the codes stay and the evaluation is
  // marked outdated.
  void SettleUnfinished(int32_t stage);

  // The library before the current run.
  lib_snapshot m_snapshot{};
  // A run changed the library (marked changed when the dialog ends).
  bool m_changed = false;

  // Lines arrive faster than a list can usefully show them: they are kept in
  // order and go into the list together, scrolled to the newest, at most
  // k_followMs after the first of them, and at once when a run ends or stops.
  // So the list repaints about every k_followMs, not at every line.
  QTimer m_follow;
  QStringList m_pending;
};

// The build worker: phase 1, 2 and 3 on the record's library, each only
// after the previous one returned 0 without a stop request, with the banner,
// phase titles, TIME lines and the summary in the log. Returns 0.
unsigned BuildWorker(feedback* pFeedback);
