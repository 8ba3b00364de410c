// The build dialog on libraries of synthetic eyes: a whole run through the
// dialog (log lines in order, every line in the list, summary counts,
// progress over three times the entries), STOP, Rebuild, Cancel while
// running, Enter while running and on the focused STOP, a failed phase, a worker that cannot be
// started, and both stop paths at random points many times over.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/DlgBuild.h"
#include "app/DlgDistri.h"
#include "app/res/resource.h"
#include "tests/app/app_library.h"
#include "tests/app/library_state.h"

namespace {

const char* kBanner = "========== Build started: ==========";
const char* kPhase1 = "1>------ IRIS LOCALIZATION & NORMALIZATION ------";
const char* kPhase2 = "2>------ FEATURE EXTRACTION & CODING ------";
const char* kPhase3 = "3>------ INTRA-CLASS & INTER-CLASS COMPARISON ------";
const QString kCanceled = QStringLiteral("\r\nThe build has been canceled at the user's request");

std::vector<std::string> list_lines(const CDlgBuild& dlg) {
  std::vector<std::string> out;
  for (int i = 0; i < dlg.m_listInfo.GetCount(); ++i) out.push_back(dlg.m_listInfo.GetText(i).toStdString());
  return out;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The index of the first line that starts with `prefix`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (int i = from; i < int(lines.size()); ++i)
    if (starts_with(lines[i], prefix)) return i;
  return -1;
}

bool idle(const CDlgBuild& dlg) { return dlg.m_feedback.running == 0 && dlg.m_btnRebuild.text() == "Rebuild"; }

class BuildDialog : public tt::AppLibrary {
 protected:
  void SetUp() override {
    tt::AppLibrary::SetUp();
    g_logMode = YQP_LOG_WINDOW;
  }
  void TearDown() override {
    CWorkerThread::SetSpawn(nullptr);
    tt::AppLibrary::TearDown();
  }

  // 2 eyes x 4 captures, then an eye whose two images cannot be located: one
  // that is not an image and one without an eye.
  void ten_entries_eight_located() {
    tt::write_eye_tree(dir.file("eyes"), 2, 4);
    tt::make_dirs(dir.file("eyes/eye02"));
    tt::write_file(dir.file("eyes/eye02/a.bmp"), "not an image");
    ASSERT_TRUE(tt::write_blank(dir.file("eyes/eye02/b.bmp"), 60, 80));
    scan(dir.file("eyes"));
    ASSERT_EQ(g_lib.nEntry, 10);
  }

  // Runs the dialog modally with `script` inside its modal loop; the result
  // of DoModal. The script must end the dialog.
  INT_PTR run(CDlgBuild& dlg, const std::function<void()>& script) {
    QTimer::singleShot(0, &dlg, [&] { script(); });
    return dlg.DoModal();
  }
};

TEST_F(BuildDialog, WholeRunListsEveryLineInOrderWithTheSummary) {
  ten_entries_eight_located();
  CDlgBuild dlg(&g_lib);
  std::vector<int> positions;
  QObject::connect(&dlg.m_progress, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
  std::vector<std::string> lines;
  int lower = -1, upper = -1;
  bool last_in_view = false;
  const INT_PTR result = run(dlg, [&] {
    EXPECT_EQ(dlg.m_btnRebuild.text(), "STOP");
    EXPECT_FALSE(dlg.m_btnOK.isEnabled());
    EXPECT_FALSE(dlg.m_btnPerformance.isEnabled());
    EXPECT_FALSE(dlg.m_listInfo.isEnabled());
    EXPECT_TRUE(dlg.m_btnCancel.isEnabled());
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg); }));
    lines = list_lines(dlg);
    dlg.m_progress.GetRange(lower, upper);
    last_in_view = dlg.m_listInfo.GetLastVisibleIndex() == dlg.m_listInfo.GetCount() - 1;
    EXPECT_TRUE(dlg.m_btnOK.isEnabled());
    EXPECT_TRUE(dlg.m_listInfo.isEnabled());
    EXPECT_TRUE(dlg.m_btnPerformance.isEnabled());
    // Performance opens the performance dialog of the built library.
    QString performance;
    QTimer::singleShot(50, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<CDlgDistri*>(w); d && d->isVisible()) {
          performance = d->windowTitle();
          EXPECT_EQ(d->m_pLib, &g_lib);
          d->EndDialog(IDCANCEL);
        }
    });
    dlg.m_btnPerformance.click();
    EXPECT_EQ(performance, "Performance: ROC Curve & Hamming Distance Distributions");
    dlg.m_btnOK.click();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(g_lib.dirty, 1);

  // Every line of the run reached the list, in the log's order.
  EXPECT_EQ(lines, log_file());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_EQ(lines[1], kPhase1);
  const int time1 = find_line(lines, "1>------ TIME ");
  const int title2 = find_line(lines, kPhase2);
  const int time2 = find_line(lines, "2>------ TIME ");
  const int title3 = find_line(lines, kPhase3);
  const int time3 = find_line(lines, "3>------ TIME ");
  ASSERT_GT(time1, 2);  // the engine's phase-1 lines come between
  EXPECT_EQ(title2, time1 + 1);
  EXPECT_GT(time2, title2);
  EXPECT_EQ(title3, time2 + 1);
  EXPECT_GT(time3, title3 + 1);  // and phase 3's
  EXPECT_EQ(find_line(lines, "FINISH:fail="), time1 - 2);
  EXPECT_EQ(lines.back(), "========== Build: 8 succeeded, 2 failed, 0 skipped ==========");
  EXPECT_EQ(int(lines.size()), time3 + 2);
  EXPECT_TRUE(last_in_view);
  EXPECT_GT(g_stats.compare_seconds, 0);

  // The bar runs over 3 x nEntry, each phase over its own third.
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 30);
  ASSERT_FALSE(positions.empty());
  for (size_t i = 1; i < positions.size(); ++i) EXPECT_LE(positions[i - 1], positions[i]) << i;
  for (int mark : {10, 20, 30}) EXPECT_NE(std::find(positions.begin(), positions.end(), mark), positions.end()) << mark;
}

TEST_F(BuildDialog, StopInPhaseTwoEndsWithTheCanceledLineInView) {
  eye_library(4, 4);
  CDlgBuild dlg(&g_lib);
  bool asked = false;
  QObject::connect(&dlg.m_progress, &QProgressBar::valueChanged, [&](int v) {
    // A user's click comes from the event loop, never from inside a handler.
    // Phase 2's first message; its remaining entries leave the click time.
    if (v >= g_lib.nEntry && g_buildStage == 2 && !asked) {
      asked = true;
      QTimer::singleShot(0, &dlg, [&] { dlg.m_btnRebuild.click(); });
    }
  });
  std::vector<std::string> lines;
  QString last_row, last_text;
  bool last_in_view = false;
  run(dlg, [&] {
    ASSERT_TRUE(tt::wait_until([&] { return asked && idle(dlg); }));
    lines = list_lines(dlg);
    last_text = dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1);
    last_row = dlg.m_listInfo.item(dlg.m_listInfo.GetCount() - 1)->text();
    last_in_view = dlg.m_listInfo.GetLastVisibleIndex() == dlg.m_listInfo.GetCount() - 1;
    EXPECT_TRUE(dlg.m_btnOK.isEnabled());
    dlg.m_btnCancel.click();
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(last_text, kCanceled);  // one item, its leading CR LF kept
  EXPECT_EQ(last_row, "The build has been canceled at the user's request");
  EXPECT_TRUE(last_in_view);
  EXPECT_NE(find_line(lines, kPhase2), -1);
  EXPECT_EQ(find_line(lines, "3>"), -1);
  EXPECT_EQ(find_line(lines, "=========="), 0);  // the banner only, no summary
  EXPECT_EQ(find_line(lines, "==========", 1), -1);
  // The phase's TIME line went to the file only.
  EXPECT_EQ(find_line(lines, "2>------ TIME "), -1);
  EXPECT_NE(find_line(log_file(), "2>------ TIME "), -1);
  EXPECT_EQ(g_lib.dirty, 0);  // Cancel marks nothing
}

// The newest row of the list is drawn whole between the top and the bottom of
// the list's viewport: its row rectangle as laid out, not just the index the
// list was asked to show. (A row may be wider than the view; its text is
// clipped at the border.)
bool newest_in_view(const CListBox& list) {
  if (list.GetCount() == 0) return true;
  const QRect row = list.visualItemRect(list.item(list.GetCount() - 1));
  const QRect view = list.viewport()->rect();
  return row.isValid() && row.top() >= view.top() && row.bottom() <= view.bottom();
}

// A run of thousands of lines: the newest line stays in view while lines come
// and after the run, so the summary, or the canceled line after a late STOP,
// is on show.
struct LongRun {
  const char* name;
  int stop_at;       // progress position in phase 1 at which STOP is clicked; -1 never
  const char* last;  // how the list's last line starts
};

class LongRuns : public BuildDialog, public ::testing::WithParamInterface<LongRun> {};

TEST_P(LongRuns, TheNewestLineStaysInView) {
  const LongRun& c = GetParam();
  // Two eyes to build, then folders of files that are no images: each of
  // those is one "cannot be read" line in phase 1.
  tt::write_eye_tree(dir.file("eyes"), 2, 2);
  const int junk_folders = 24, per_folder = 100;
  for (int f = 0; f < junk_folders; ++f) {
    const std::string folder = dir.file("eyes/zz" + std::to_string(100 + f));
    tt::make_dirs(folder);
    for (int i = 0; i < per_folder; ++i) tt::write_file(folder + "/x" + std::to_string(100 + i) + ".bmp", "no image");
  }
  scan(dir.file("eyes"));
  ASSERT_EQ(g_lib.nEntry, 4 + junk_folders * per_folder);

  CDlgBuild dlg(&g_lib);
  bool asked = false;
  if (c.stop_at >= 0)
    QObject::connect(&dlg.m_progress, &QProgressBar::valueChanged, [&](int v) {
      if (v >= c.stop_at && g_buildStage == 1 && !asked) {
        asked = true;
        QTimer::singleShot(0, &dlg, [&] { QTest::mouseClick(&dlg.m_btnRebuild, Qt::LeftButton); });
      }
    });
  // Looked at whenever the list has grown, between the worker's messages.
  int seen = 0, looks_past_first_rows = 0;
  std::vector<int> out_of_view;  // list lengths at which the newest row was not in view
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    const int n = dlg.m_listInfo.GetCount();
    if (n == seen) return;
    seen = n;
    if (n > 1000) ++looks_past_first_rows;
    if (!newest_in_view(dlg.m_listInfo)) out_of_view.push_back(n);
  });
  look.start(5);
  int count = 0;
  QString last;
  bool last_in_view = false, last_row_in_view = false;
  run(dlg, [&] {
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg) && (c.stop_at < 0 || asked); }, 300000));
    look.stop();
    tt::spin(20);
    count = dlg.m_listInfo.GetCount();
    last = dlg.m_listInfo.GetText(count - 1);
    last_in_view = newest_in_view(dlg.m_listInfo);
    last_row_in_view = dlg.m_listInfo.GetLastVisibleIndex() == count - 1;
    QTest::mouseClick(&dlg.m_btnCancel, Qt::LeftButton);
  });
  EXPECT_GT(count, 2000);
  EXPECT_TRUE(last.startsWith(QString::fromUtf8(c.last))) << last.toStdString();
  EXPECT_TRUE(last_in_view);
  EXPECT_TRUE(last_row_in_view);
  EXPECT_GT(looks_past_first_rows, 0) << "the list was never looked at during the run past its first rows";
  EXPECT_TRUE(out_of_view.empty()) << out_of_view.size() << " looks, first at "
                                   << (out_of_view.empty() ? 0 : out_of_view.front()) << " lines";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(BuildDialog, LongRuns, ::testing::Values(
    LongRun{"WholeRun",  -1,   "========== Build: 4 succeeded, 2400 failed"},
    LongRun{"LateStop",  2200, "\r\nThe build has been canceled"}),
    [](const ::testing::TestParamInfo<LongRun>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(BuildDialog, RebuildAfterAStopEmptiesTheListAndRunsAllPhases) {
  eye_library(2, 2);
  CDlgBuild dlg(&g_lib);
  std::vector<std::string> second;
  std::string first_line_at_restart;
  run(dlg, [&] {
    dlg.m_btnRebuild.click();  // STOP at once
    EXPECT_TRUE(idle(dlg));
    EXPECT_EQ(dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1), kCanceled);
    dlg.m_btnRebuild.click();  // Rebuild
    EXPECT_EQ(dlg.m_btnRebuild.text(), "STOP");
    ASSERT_TRUE(tt::wait_until([&] { return dlg.m_listInfo.GetCount() > 0; }));
    first_line_at_restart = dlg.m_listInfo.GetText(0).toStdString();
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg); }));
    second = list_lines(dlg);
    dlg.m_btnOK.click();
  });
  EXPECT_EQ(first_line_at_restart, kBanner);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front(), kBanner);
  EXPECT_EQ(second.back(), "========== Build: 4 succeeded, 0 failed, 0 skipped ==========");
  for (const auto& line : second) EXPECT_EQ(line.find("canceled"), std::string::npos) << line;
  EXPECT_EQ(g_lib.located, 4);
}

TEST_F(BuildDialog, CancelWhileRunningWaitsForTheWorker) {
  // Enough entries that phase 1 cannot end between the second progress step
  // and the click on a loaded machine.
  eye_library(4, 4);
  CDlgBuild dlg(&g_lib);
  const INT_PTR result = run(dlg, [&] {
    ASSERT_TRUE(tt::wait_until([&] { return dlg.m_progress.GetPos() >= 2; }));
    dlg.m_btnCancel.click();
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.m_feedback.running, 0);
  EXPECT_EQ(dlg.m_feedback.cancel, 1);
  EXPECT_FALSE(dlg.m_hThread.Exists());
  EXPECT_EQ(g_feedback.load(), nullptr);
  EXPECT_EQ(dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1), kCanceled);
  EXPECT_LT(g_lib.located, g_lib.nEntry);  // stopped before the end
}

TEST_F(BuildDialog, EscAndTheCloseBoxStopTheWorkerToo) {
  eye_library(2, 2);
  for (bool close_box : {false, true}) {
    CDlgBuild dlg(&g_lib);
    const INT_PTR result = run(dlg, [&] {
      ASSERT_TRUE(tt::wait_until([&] { return dlg.m_progress.GetPos() >= 1; }));
      if (close_box)
        dlg.close();
      else
        tt::key(&dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL) << close_box;
    EXPECT_EQ(dlg.m_feedback.running, 0);
    EXPECT_FALSE(dlg.m_hThread.Exists());
    EXPECT_EQ(g_feedback.load(), nullptr);
  }
}

// Enter that reaches the dialog itself while the build runs (no control has
// the focus, so the frame is on OK, disabled then) does not close it; once
// the run is over it is OK.
TEST_F(BuildDialog, EnterWhileRunningDoesNotCloseTheDialog) {
  eye_library(2, 2);
  CDlgBuild dlg(&g_lib);
  bool still_open = false, was_running = false;
  std::vector<QPushButton*> framed;
  const INT_PTR result = run(dlg, [&] {
    ASSERT_TRUE(tt::wait_until([&] { return dlg.m_progress.GetPos() >= 1; }));
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    was_running = dlg.m_feedback.running == 1;
    framed = tt::framed_buttons(&dlg);
    tt::key(&dlg, Qt::Key_Return);
    tt::spin(10);
    still_open = dlg.isVisible();
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg); }));
    tt::key(&dlg, Qt::Key_Return);  // now OK
    tt::spin(10);
    if (dlg.isVisible()) dlg.m_btnCancel.click();  // fails below instead of hanging
  });
  EXPECT_TRUE(was_running);
  EXPECT_EQ(framed, std::vector<QPushButton*>{&dlg.m_btnOK});
  EXPECT_TRUE(still_open);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(g_lib.dirty, 1);
}

// However the dialog ends after a run that changed the library (a whole run,
// or one stopped in the comparison, which keeps the new codes), the library
// is marked changed, so it can be saved and is offered for saving on close;
// the main window's Warning and Failed trees then show the new statuses.
struct ChangedEnd {
  const char* name;
  bool stop_in_compare;
  int how;  // 0: Cancel, 1: Esc, 2: the close box
};

void PrintTo(const ChangedEnd& c, std::ostream* os) { *os << c.name; }

class BuildDialogChangedEnd : public BuildDialog, public ::testing::WithParamInterface<ChangedEnd> {};

TEST_P(BuildDialogChangedEnd, MarksTheLibraryChanged) {
  const ChangedEnd& c = GetParam();
  ten_entries_eight_located();
  g_lib.dirty = 0;
  CDlgBuild dlg(&g_lib);
  bool asked = false;
  if (c.stop_in_compare)
    QObject::connect(&dlg.m_progress, &QProgressBar::valueChanged, [&](int) {
      if (asked || g_buildStage != 3) return;
      asked = true;
      QTimer::singleShot(0, &dlg, [&] { dlg.m_btnRebuild.click(); });
    });
  const INT_PTR result = run(dlg, [&] {
    ASSERT_TRUE(tt::wait_until([&] { return (asked || !c.stop_in_compare) && idle(dlg); }));
    if (c.how == 0) {
      QTest::mouseClick(&dlg.m_btnCancel, Qt::LeftButton);
    } else if (c.how == 1) {
      dlg.m_listInfo.setFocus();
      tt::key(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      dlg.close();
    }
    tt::spin(10);
    if (dlg.isVisible()) dlg.EndDialog(IDCANCEL);  // fails below instead of hanging
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(g_lib.located, 8);
  EXPECT_EQ(g_lib.dirty, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ends, BuildDialogChangedEnd,
                         ::testing::Values(ChangedEnd{"WholeRunCancel", false, 0},
                                           ChangedEnd{"WholeRunEsc", false, 1},
                                           ChangedEnd{"WholeRunCloseBox", false, 2},
                                           ChangedEnd{"StoppedInComparisonCancel", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A run that changed nothing (stopped at once) marks nothing, however it ends.
TEST_F(BuildDialog, CancelAfterARunPutBackMarksNothing) {
  eye_library(2, 2);
  g_lib.dirty = 0;
  CDlgBuild dlg(&g_lib);
  run(dlg, [&] {
    dlg.m_btnRebuild.click();  // STOP at once: the library is put back
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg); }));
    dlg.m_btnCancel.click();
  });
  EXPECT_EQ(g_lib.dirty, 0);
}

// Enter on STOP, reached by Tab while the build runs, stops the run as a
// click does; the dialog stays open.
TEST_F(BuildDialog, EnterOnTheFocusedStopStopsTheRun) {
  eye_library(4, 4);
  CDlgBuild dlg(&g_lib);
  bool reached = false, stopped = false, still_open = false;
  QString last;
  const INT_PTR result = run(dlg, [&] {
    dlg.activateWindow();
    if (QTest::qWaitForWindowActive(&dlg) && tt::wait_until([&] { return dlg.m_progress.GetPos() >= 1; })) {
      for (int i = 0; i < 10 && QApplication::focusWidget() != &dlg.m_btnRebuild; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Tab);
      reached = QApplication::focusWidget() == &dlg.m_btnRebuild && dlg.m_btnRebuild.text() == "STOP";
      if (reached) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      stopped = dlg.m_feedback.cancel == 1;
      tt::wait_until([&] { return idle(dlg); });
      still_open = dlg.isVisible();
      if (dlg.m_listInfo.GetCount() > 0) last = dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1);
    }
    dlg.m_btnCancel.click();
  });
  EXPECT_TRUE(reached);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(still_open);
  EXPECT_EQ(last, kCanceled);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_LT(g_lib.located, g_lib.nEntry);  // stopped before the end
}

// A worker thread that, before the build's first phase, waits until the test
// lets it go or its run is asked to stop, so that "while the build runs" is a
// state the dialog is surely in, however fast the machine; the number of
// workers made tells how many runs were started.
std::atomic<bool> g_letGo{true};
std::atomic<std::atomic<int32_t>*> g_stopFlag{nullptr};
std::atomic<int> g_workers{0};

bool held_thread(std::thread* thread, std::function<void()> body) {
  ++g_workers;
  *thread = std::thread([body = std::move(body)] {
    for (;;) {
      const std::atomic<int32_t>* stop = g_stopFlag.load();
      if (g_letGo || (stop && *stop != 0)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    body();
  });
  return true;
}

// The build dialog's default frame and what Enter presses, which must be the
// framed button, while the build runs and after it: the dialog opens with the
// focus on STOP, which Enter then presses (and Rebuild once the run is over);
// the focus may also come by Tab or a click, or stay while another window
// comes to the front and goes.
enum Arrival { OPENED, TAB, CLICK, FRONT_AGAIN };
enum Effect { STOPS, REBUILDS, ENDS_OK, ENDS_CANCEL };

struct FramedEnter {
  const char* name;
  Arrival arrival;
  int focus;        // the control the focus is on (FRONT_AGAIN: reached by Tab first)
  bool during_run;  // Enter while the build runs, else once it has ended
  int frame;        // the framed button
  Effect effect;
};

void PrintTo(const FramedEnter& c, std::ostream* os) { *os << c.name; }

class FramedEnters : public BuildDialog, public ::testing::WithParamInterface<FramedEnter> {
 protected:
  void TearDown() override {
    g_stopFlag = nullptr;
    g_letGo = true;
    BuildDialog::TearDown();
  }
};

TEST_P(FramedEnters, PressTheFramedButton) {
  const FramedEnter& c = GetParam();
  eye_library(2, 2);
  g_letGo = !c.during_run;
  g_workers = 0;
  CWorkerThread::SetSpawn(held_thread);
  CDlgBuild dlg(&g_lib);
  g_stopFlag = &dlg.m_feedback.cancel;
  bool reached = false, running = false, open_after = false;
  std::vector<QPushButton*> framed, pressed, want;
  QString last;
  const INT_PTR result = run(dlg, [&] {
    dlg.activateWindow();
    if (!QTest::qWaitForWindowActive(&dlg) || (!c.during_run && !tt::wait_until([&] { return idle(dlg); }))) {
      g_letGo = true;
      return dlg.m_btnCancel.click();
    }
    QWidget* target = dlg.GetDlgItem(c.focus);
    want = {qobject_cast<QPushButton*>(dlg.GetDlgItem(c.frame))};
    if (c.arrival == CLICK) QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    if (c.arrival == TAB || c.arrival == FRONT_AGAIN)
      for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Tab);
    const bool fronted = c.arrival != FRONT_AGAIN || tt::front_after_another(&dlg);
    reached = fronted && QApplication::focusWidget() == target;
    running = dlg.m_feedback.running == 1;
    framed = tt::framed_buttons(&dlg);
    {
      tt::PressWatch watch(&dlg);
      if (reached) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      pressed = watch.pressed;
    }
    g_letGo = true;  // a run that Enter started goes on
    open_after = dlg.isVisible();
    if (!open_after) return;
    tt::wait_until([&] { return idle(dlg); });
    if (dlg.m_listInfo.GetCount() > 0) last = dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1);
    dlg.m_btnCancel.click();
  });
  EXPECT_TRUE(reached);
  EXPECT_EQ(running, c.during_run);
  EXPECT_EQ(framed, want);
  EXPECT_EQ(pressed, framed);
  EXPECT_EQ(dlg.m_feedback.running, 0);
  switch (c.effect) {
    case STOPS:
      EXPECT_TRUE(open_after);
      EXPECT_EQ(last, kCanceled);
      EXPECT_EQ(g_workers, 1);
      EXPECT_EQ(result, IDCANCEL);
      break;
    case REBUILDS:
      EXPECT_TRUE(open_after);
      EXPECT_EQ(g_workers, 2);
      EXPECT_TRUE(starts_with(last.toStdString(), "========== Build: 4 succeeded")) << last.toStdString();
      EXPECT_EQ(result, IDCANCEL);
      break;
    case ENDS_OK:
      EXPECT_FALSE(open_after);
      EXPECT_EQ(g_workers, 1);
      EXPECT_EQ(result, IDOK);
      break;
    case ENDS_CANCEL:
      EXPECT_FALSE(open_after);
      EXPECT_EQ(g_workers, 1);
      EXPECT_EQ(result, IDCANCEL);
      break;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(BuildDialog, FramedEnters, ::testing::Values(
    FramedEnter{"OpenedStopWhileRunning",        OPENED,      IDC_REBUILD,   true,  IDC_REBUILD, STOPS},
    FramedEnter{"OpenedRebuildAfterTheRun",      OPENED,      IDC_REBUILD,   false, IDC_REBUILD, REBUILDS},
    FramedEnter{"FrontAgainStopWhileRunning",    FRONT_AGAIN, IDC_REBUILD,   true,  IDC_REBUILD, STOPS},
    FramedEnter{"FrontAgainRebuildAfterTheRun",  FRONT_AGAIN, IDC_REBUILD,   false, IDC_REBUILD, REBUILDS},
    FramedEnter{"TabCancelWhileRunning",         TAB,         IDCANCEL,      true,  IDCANCEL,    ENDS_CANCEL},
    FramedEnter{"FrontAgainCancelWhileRunning",  FRONT_AGAIN, IDCANCEL,      true,  IDCANCEL,    ENDS_CANCEL},
    FramedEnter{"TabOkAfterTheRun",              TAB,         IDOK,          false, IDOK,        ENDS_OK},
    FramedEnter{"ClickedListOkAfterTheRun",      CLICK,       IDC_LIST_INFO, false, IDOK,        ENDS_OK},
    FramedEnter{"FrontAgainListOkAfterTheRun",   FRONT_AGAIN, IDC_LIST_INFO, false, IDOK,        ENDS_OK}),
    [](const ::testing::TestParamInfo<FramedEnter>& info) { return std::string(info.param.name); });
// clang-format on

// Phase 1 ran through, phase 2 refused the descriptor: the library is put
// back as it was before the run (the entries new again, no circles without
// codes), and OK has nothing to mark changed.
TEST_F(BuildDialog, AFailedPhaseEndsTheRunAndLeavesTheLibraryAsItWas) {
  eye_library(1, 2);
  const int32_t row_step = g_lib.hfv->row_step;
  g_lib.hfv->row_step = 0;  // a descriptor phase 2 cannot code with
  const tt::LibraryState before = tt::library_state();
  CDlgBuild dlg(&g_lib);
  std::vector<std::string> lines;
  const INT_PTR result = run(dlg, [&] {
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg); }));
    lines = list_lines(dlg);
    dlg.m_btnOK.click();
  });
  tt::expect_same_state(before, tt::library_state(), "after the failed run");
  for (int i = 0; i < g_lib.nEntry; ++i) EXPECT_EQ(g_lib.entries[i].status, YQP_ENTRY_NEW) << i;
  g_lib.hfv->row_step = row_step;
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(g_lib.dirty, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(starts_with(lines.back(), "2>------ TIME ")) << lines.back();
  EXPECT_NE(find_line(lines, "\t!!!the descriptor cannot code"), -1);
  EXPECT_EQ(find_line(lines, "3>"), -1);
}

bool refuse_thread(std::thread*, std::function<void()>) { return false; }

TEST_F(BuildDialog, AWorkerThatCannotStartAsksForARestartAndRebuildTriesAgain) {
  eye_library(1, 2);
  tt::Answerer answers;
  CWorkerThread::SetSpawn(refuse_thread);
  CDlgBuild dlg(&g_lib);
  bool idle_after_failure = false;
  std::vector<std::string> lines;
  run(dlg, [&] {
    idle_after_failure = dlg.m_feedback.running == 0 && !dlg.m_hThread.Exists() && dlg.m_listInfo.GetCount() == 0;
    // The controls as the template has them.
    EXPECT_EQ(dlg.m_btnRebuild.text(), "ReBuild");
    EXPECT_EQ(dlg.m_btnOK.text(), "OK");
    EXPECT_TRUE(dlg.m_btnOK.isDefault());
    EXPECT_EQ(dlg.m_btnPerformance.text(), "Performance");
    CWorkerThread::SetSpawn(nullptr);
    dlg.m_btnRebuild.click();
    ASSERT_TRUE(tt::wait_until([&] { return idle(dlg); }));
    lines = list_lines(dlg);
    dlg.m_btnOK.click();
  });
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text,
            "Please exit and restart TARVEX. If this problem persists, please contact the Tarvex developers.");
  EXPECT_EQ(answers.boxes[0].caption, g_appTitle);
  EXPECT_EQ(answers.boxes[0].type, UINT(MB_OK));
  EXPECT_TRUE(idle_after_failure);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "========== Build: 2 succeeded, 0 failed, 0 skipped ==========");
}

// Both stop paths, STOP and Cancel, at random points of a run: every loop
// ends with the worker joined, the record let go and nothing leaked.
TEST_F(BuildDialog, StopAndCancelAtRandomPointsNeverHangOrLeak) {
  eye_library(2, 2);
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delay_ms(0, 120);
  const int loops = 50;
  for (int loop = 0; loop < 2 * loops; ++loop) {
    const bool by_stop = loop % 2 == 0;
    const int delay = delay_ms(random);
    CDlgBuild dlg(&g_lib);
    bool idle_after_stop = true;
    const INT_PTR result = run(dlg, [&] {
      tt::spin(delay);
      if (by_stop) {
        dlg.m_btnRebuild.click();
        // A run that had ended already is started again by the click.
        if (dlg.m_feedback.running) dlg.m_btnRebuild.click();
        idle_after_stop = idle(dlg);
      }
      dlg.m_btnCancel.click();
    });
    ASSERT_EQ(result, IDCANCEL) << loop;
    EXPECT_TRUE(idle_after_stop) << loop;
    EXPECT_EQ(dlg.m_feedback.running, 0) << loop;
    EXPECT_FALSE(dlg.m_hThread.Exists()) << loop;
    EXPECT_EQ(g_feedback.load(), nullptr) << loop;
    const QString last = dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1);
    EXPECT_TRUE(last == kCanceled || last.startsWith("========== Build: ")) << loop << " " << last.toStdString();
  }
}

// Where a stop request meets the rebuild of a built library whose images
// have changed since (two captures of different eyes swapped), so that phase
// 1 finds other circles for them than the codes were made from.
struct BuildStopCase {
  const char* name;
  int stage;  // 0: STOP at once; else the phase the stop comes in
  int after;  // the progress steps of that phase before it
};

class BuildDialogStop : public BuildDialog, public ::testing::WithParamInterface<BuildStopCase> {};

TEST_P(BuildDialogStop, LeavesNoCodeThatIsNotItsEntrys) {
  const BuildStopCase& c = GetParam();
  const std::vector<std::string> paths = eye_library(3, 3);
  ASSERT_EQ(lib_locate_all(&g_lib), 0);
  ASSERT_EQ(lib_code_all(&g_lib), 0);
  ASSERT_EQ(lib_compare_all(&g_lib, &g_stats, nullptr), 0);
  g_lib.dirty = 0;
  namespace fs = std::filesystem;
  fs::rename(paths[0], paths[0] + ".tmp");
  fs::rename(paths[4], paths[0]);
  fs::rename(paths[0] + ".tmp", paths[4]);
  const tt::LibraryState before = tt::library_state();
  const std::vector<tt::Answer> answers = tt::identify_all(paths);
  const int n = g_lib.nEntry;

  CDlgBuild dlg(&g_lib);
  bool asked = false;
  QObject::connect(&dlg.m_progress, &QProgressBar::valueChanged, [&](int v) {
    if (asked || c.stage == 0 || g_buildStage != c.stage || v < (c.stage - 1) * n + c.after) return;
    asked = true;
    QTimer::singleShot(0, &dlg, [&] { dlg.m_btnRebuild.click(); });
  });
  QString last;
  const INT_PTR result = run(dlg, [&] {
    if (c.stage == 0) {
      dlg.m_btnRebuild.click();
      asked = true;
    }
    ASSERT_TRUE(tt::wait_until([&] { return asked && idle(dlg); }));
    last = dlg.m_listInfo.GetText(dlg.m_listInfo.GetCount() - 1);
    dlg.m_btnOK.click();
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(last, kCanceled);
  if (c.stage < 3) {
    // As before the run, and identification answers as it did.
    tt::expect_same_state(before, tt::library_state(), c.name);
    EXPECT_EQ(g_lib.dirty, 0);
    EXPECT_TRUE(tt::identify_all(paths) == answers);
    return;
  }
  // Stopped in the comparison: the new codes stay, whole, and are the ones
  // phase 2 makes from the entries as they are now; the evaluation is gone.
  const tt::LibraryState kept = tt::library_state();
  EXPECT_NE(kept.features, before.features);
  EXPECT_TRUE(tt::evaluation_empty());
  EXPECT_EQ(g_lib.dirty, 1);
  const std::vector<tt::Answer> kept_answers = tt::identify_all(paths);
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_GE(kept_answers[i].closest, 0) << i;
  // The report shows the empty evaluation, not the old one.
  const std::string report = tt::u8(FormatPerformanceReport(g_stats));
  EXPECT_NE(report.find("|    COMP        0        0"), std::string::npos) << report;
  // Saved and read back, the codes are the same.
  const std::string file = dir.file("kept.ilb");
  ASSERT_EQ(lib_save(&g_lib, tt::u16(file).c_str()), 0);
  ASSERT_EQ(lib_code_all(&g_lib), 0);
  EXPECT_EQ(tt::library_state().features, kept.features);
  iris_lib loaded{};
  hfv desc{};
  ASSERT_EQ(lib_load(&loaded, &desc, tt::u16(file).c_str()), 0);
  EXPECT_EQ(tt::library_state(loaded).features, kept.features);
  lib_free(&loaded);
  hfv_free(&desc);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Points, BuildDialogStop,
                         ::testing::Values(BuildStopCase{"at_once", 0, 0},
                                           BuildStopCase{"in_phase_1", 1, 3},
                                           BuildStopCase{"in_phase_2", 2, 3},
                                           BuildStopCase{"in_phase_3", 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
