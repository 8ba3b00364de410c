// The performance dialog on a library built from synthetic eyes: the report,
// the fields' checks and messages, the threshold's re-evaluation, Enter in
// its edits and on its focused buttons, re-coding with another coding level, and the button pressed
// through the window under its group box (stopping a re-code is in
// distri_worker_test.cpp, which runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <cmath>
#include <cstring>
#include <string>

#include "app/DlgDistri.h"
#include "app/res/resource.h"
#include "framework/DialogBuilder.h"
#include "tests/app/distri_fixture.h"
#include "tests/app/library_state.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

// eval_stats with hand-set figures for the report's formats.
eval_stats hand_stats(iris_lib* lib) {
  eval_stats s;
  memset(&s, 0, sizeof s);
  s.lib = lib;
  s.recognition_rate = 0.975;
  s.intra_total = 120.9;  // counts print truncated
  s.inter_total = 3000;
  s.frr_level[3] = 0.05, s.frr_level[4] = 0.0125, s.frr_level[5] = 0;
  s.thr_level[3] = 0.3, s.thr_level[4] = 0.32, s.thr_level[5] = 0.355;
  s.decidability = 4.0162;
  s.eer = 0.012345;
  s.intra_mean = 0.21234, s.inter_mean = 0.4567;
  s.intra_dev = 0.0707, s.inter_dev = 0.1025;
  return s;
}

std::string u8(const std::u16string& s) { return tt::u8(s); }

TEST(PerformanceReport, FullTable) {
  iris_lib lib;
  memset(&lib, 0, sizeof lib);
  lib.class_count = 3;
  lib.sec_per_image = 0.01523;
  lib.cmp_per_sec = 123456.9;
  const std::string want =
      "\t\t\t\t|\t\t\t|\t   intra    inter\r\n"
      "FAR\t1.0E-4\t1.0E-3\t1.0E-2\t|CRR=97.5%\t\t|    COMP      120     3000\r\n"
      "FRR\t5    %\t1.25 %\t0    %\t|decidability= 4.02\t\t|    MEAN    0.212    0.457\r\n"
      "HD\t0.3 \t0.32\t0.355\t|EER=0.01235\t\t|   DEVIA   0.0707    0.102\r\n"
      "---------------------------------------------------------------------------------------------------------\r\n"
      "Location time=0.0152(s),Matching Speed=123456(irises/sec)\r\n";
  EXPECT_EQ(u8(FormatPerformanceReport(hand_stats(&lib))), want);
}

TEST(PerformanceReport, LevelsNeverReachedAndNotANumber) {
  iris_lib lib;
  memset(&lib, 0, sizeof lib);
  lib.class_count = 4;
  eval_stats s = hand_stats(&lib);
  for (int k = 3; k < 6; ++k) s.frr_level[k] = -1, s.thr_level[k] = -1;
  s.frr_level[5] = std::nan("");  // no intra-class distances
  s.intra_mean = 0;
  const std::string report = u8(FormatPerformanceReport(s));
  EXPECT_NE(report.find("FRR\t-100 %\t-100 %\tnan  %\t|"), std::string::npos) << report;
  EXPECT_NE(report.find("HD\t-1  \t-1  \t-1  \t|"), std::string::npos) << report;
}

TEST(PerformanceReport, OneClassTable) {
  iris_lib lib;
  memset(&lib, 0, sizeof lib);
  lib.class_count = 1;
  eval_stats s = hand_stats(&lib);
  s.intra_total = 15;
  EXPECT_EQ(u8(FormatPerformanceReport(s)),
            "\t   intra    inter\r\n    COMP       15 \t----\r\n    MEAN    0.212\t----\r\n"
            "   DEVIA   0.0707\t----\r\n-----------------------------------\r\n\r\n");
}

TEST_F(DistriDialog, OpensWithTheLibrarysFiguresAndItsReport) {
  ASSERT_GT(g_stats.inter_total, 0);
  ASSERT_GT(g_stats.intra_total, 0);
  CDlgDistri dlg(&g_lib);
  open(dlg);
  EXPECT_EQ(dlg.windowTitle(), "Performance: ROC Curve & Hamming Distance Distributions");
  EXPECT_EQ(edit(dlg, IDC_ROTATION)->text(), "6");
  EXPECT_EQ(edit(dlg, IDC_WAVELEN)->text(), QString::number(int(g_lib.params[LG_WAVELEN])));
  EXPECT_EQ(edit(dlg, IDC_THRESHOLD)->text(), QString::asprintf("%.15g", g_stats.decision_threshold));
  EXPECT_EQ(dlg.m_comboLevel.count(), 4);
  EXPECT_EQ(dlg.m_comboLevel.currentText(), "4");  // the descriptor's row step
  EXPECT_EQ(dlg.m_progress.maximum(), 2 * g_lib.nEntry);
  EXPECT_EQ(dlg.m_staticThreshold.text(),
            QString::asprintf("Decision Threshold(FAR=%6f,FRR=%4.3g)", g_stats.far_op, g_stats.frr_op));
  QString report = QString::fromStdU16String(FormatPerformanceReport(g_stats));
  report.replace("\r\n", "\n");
  EXPECT_EQ(dlg.m_editReport.toPlainText(), report);
  EXPECT_TRUE(report.startsWith("\t\t\t\t|\t\t\t|\t   intra    inter\nFAR\t1.0E-4\t1.0E-3\t1.0E-2\t|CRR="));
  EXPECT_NE(
      report.indexOf(QString::asprintf("|    COMP %8d %8d\n", int(g_stats.intra_total), int(g_stats.inter_total))), -1);
  // Both charts were drawn: white plots with a black frame.
  ASSERT_TRUE(dlg.m_distri.GetBitmap() && dlg.m_roc.GetBitmap());
  EXPECT_EQ(dlg.m_distri.GetBitmap()->pixel(dlg.m_distri.width() - 16, 40) | 0xFF000000u, qRgb(0, 0, 0));
  EXPECT_EQ(dlg.m_roc.GetBitmap()->pixel(dlg.m_roc.width() - 16, 40) | 0xFF000000u, qRgb(0, 0, 0));
  EXPECT_TRUE(answers.boxes.empty());
  // A picture of the dialog for looking at, when TARVEX_SCREENSHOT names a folder.
  const QByteArray shots = qgetenv("TARVEX_SCREENSHOT");
  if (!shots.isEmpty()) dlg.grab().save(QString::fromLocal8Bit(shots) + "/distri_dialog.png");
}

TEST_F(DistriDialog, ThresholdChangeReevaluatesAndRedraws) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  const QImage distri = *dlg.m_distri.GetBitmap(), roc = *dlg.m_roc.GetBitmap();
  const QString label = dlg.m_staticThreshold.text();
  QLineEdit* t = edit(dlg, IDC_THRESHOLD);
  // 0.45: pasted (a decimal point cannot be typed).
  t->selectAll();
  QGuiApplication::clipboard()->setText("0.45");
  t->paste();
  EXPECT_EQ(t->text(), "0.45");
  EXPECT_DOUBLE_EQ(g_stats.decision_threshold, 0.45);
  eval_stats want = g_stats;
  stat_far_frr(&want, g_lib.bins, g_lib.inter_hist, g_lib.intra_hist);
  EXPECT_EQ(g_stats.far_op, want.far_op);
  EXPECT_EQ(g_stats.frr_op, want.frr_op);
  EXPECT_NE(dlg.m_staticThreshold.text(), label);
  EXPECT_EQ(dlg.m_staticThreshold.text(),
            QString::asprintf("Decision Threshold(FAR=%6f,FRR=%4.3g)", g_stats.far_op, g_stats.frr_op));
  EXPECT_NE(*dlg.m_distri.GetBitmap(), distri);  // the dotted line moved
  EXPECT_NE(*dlg.m_roc.GetBitmap(), roc);        // and the circle
  EXPECT_EQ(g_lib.dirty, 1);
  // A typed digit edits the digits of the value shown: 0.45 -> 0.455.
  t->setFocus();
  t->end(false);
  QTest::keyClick(t, Qt::Key_5);
  EXPECT_EQ(t->text(), "0.455");
  EXPECT_DOUBLE_EQ(g_stats.decision_threshold, 0.455);
  EXPECT_TRUE(answers.boxes.empty());
}

TEST_F(DistriDialog, DigitsOnlyEditsRefuseTypedNonDigits) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  for (int id : {IDC_THRESHOLD, IDC_ROTATION}) {
    QLineEdit* e = edit(dlg, id);
    const QString before = e->text();
    e->setFocus();
    e->end(false);
    QTest::keyClicks(e, ".-a e");
    EXPECT_EQ(e->text(), before) << id;
  }
  // The wavelength edit takes any text; the check comes when it is read.
  QLineEdit* w = edit(dlg, IDC_WAVELEN);
  w->setFocus();
  w->end(false);
  QTest::keyClicks(w, "x");
  EXPECT_TRUE(w->text().endsWith('x'));
}

// Typed thresholds out of range are refused: the framework's message, the
// previous value back in the edit, nothing recomputed.
struct RangeCase {
  const char* name;
  const char* typed;  // typed over the selected text
  const char* message;
};

class ThresholdRange : public DistriDialog, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ThresholdRange, RefusedWithTheFrameworksMessage) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  QLineEdit* t = edit(dlg, IDC_THRESHOLD);
  const QString shown = t->text();
  const eval_stats before = g_stats;
  t->setFocus();
  t->selectAll();
  QTest::keyClicks(t, GetParam().typed);
  ASSERT_FALSE(answers.boxes.empty());
  EXPECT_EQ(answers.boxes.front().text, GetParam().message);
  EXPECT_EQ(answers.boxes.front().caption, "Tarvex 1.0");
  EXPECT_EQ(answers.boxes.front().type, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(t->text(), shown);
  EXPECT_EQ(g_stats.decision_threshold, before.decision_threshold);
  EXPECT_EQ(g_stats.far_op, before.far_op);
  EXPECT_EQ(g_lib.dirty, 0);
}

INSTANTIATE_TEST_SUITE_P(DistriDialog, ThresholdRange,
                         ::testing::Values(RangeCase{"one", "1", "Enter a number between 0.1 and 0.99."},
                                           RangeCase{"zero", "0", "Enter a number between 0.1 and 0.99."},
                                           RangeCase{"two", "2", "Enter a number between 0.1 and 0.99."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DistriDialog, ExchangeStopsAtTheFirstFailingField) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  edit(dlg, IDC_ROTATION)->setText("20");
  edit(dlg, IDC_WAVELEN)->setText("31");
  const double threshold = dlg.m_dThreshold;
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0], "Enter an integer between 0 and 15.");
  EXPECT_EQ(dlg.m_nRotation, 20);  // stored before its check
  EXPECT_EQ(dlg.m_dThreshold, threshold);
  EXPECT_NE(dlg.m_nWaveLen, 31);  // after the failing field: unchanged
  EXPECT_EQ(QApplication::focusWidget(), edit(dlg, IDC_ROTATION));

  edit(dlg, IDC_ROTATION)->setText("-0");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  EXPECT_EQ(messages().back(), "Enter an integer.");
  edit(dlg, IDC_ROTATION)->setText(" 7 ");
  edit(dlg, IDC_WAVELEN)->setText("3x");
  EXPECT_FALSE(dlg.UpdateData(TRUE));
  EXPECT_EQ(messages().back(), "Enter an integer.");
  EXPECT_EQ(dlg.m_nRotation, 7);
  edit(dlg, IDC_WAVELEN)->setText("31");
  EXPECT_TRUE(dlg.UpdateData(TRUE));
  EXPECT_EQ(dlg.m_nWaveLen, 31);
  // Writing the fields raises no threshold notification.
  dlg.m_dThreshold = 0.5;
  dlg.UpdateData(FALSE);
  EXPECT_EQ(edit(dlg, IDC_THRESHOLD)->text(), "0.5");
  EXPECT_NE(g_stats.decision_threshold, 0.5);
}

// Numbers the threshold's exchange reads or refuses.
struct NumberCase {
  const char* text;
  bool number;
  double value;
};

class ThresholdText : public DistriDialog, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ThresholdText, ParsedAsTheFrameworkDoes) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  dlg.m_dThreshold = 0.25;
  {
    // Set without the notification, as a paste would go through it.
    const QSignalBlocker block(edit(dlg, IDC_THRESHOLD));
    edit(dlg, IDC_THRESHOLD)->setText(GetParam().text);
  }
  dlg.UpdateData(TRUE);
  if (GetParam().number) {
    EXPECT_EQ(dlg.m_dThreshold, GetParam().value);
    for (const QString& m : messages()) EXPECT_NE(m, "Enter a number.");
  } else {
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), "Enter a number.");
    EXPECT_EQ(dlg.m_dThreshold, 0.25);
  }
}

INSTANTIATE_TEST_SUITE_P(DistriDialog, ThresholdText,
                         ::testing::Values(NumberCase{"0.3", true, 0.3}, NumberCase{" 0.3\t", true, 0.3},
                                           NumberCase{".5", true, 0.5}, NumberCase{"5e-1", true, 0.5},
                                           NumberCase{"0", true, 0}, NumberCase{"1e999", true, INFINITY},
                                           NumberCase{"", false, 0}, NumberCase{".0", false, 0},
                                           NumberCase{"0.3x", false, 0}, NumberCase{"nan", false, 0},
                                           NumberCase{"inf", false, 0}, NumberCase{"0x1p-2", false, 0},
                                           NumberCase{"0,3", false, 0}),
                         [](const auto& info) {
                           std::string n;
                           for (const char* p = info.param.text; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return "t" + std::to_string(info.index) + "_" + n;
                         });

TEST_F(DistriDialog, EnterInRotationMovesOnAndInThresholdCloses) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  QLineEdit* rotation = edit(dlg, IDC_ROTATION);
  rotation->setFocus();
  rotation->selectAll();
  QTest::keyClicks(rotation, "9");
  QTest::keyClick(rotation, Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(QApplication::focusWidget(), edit(dlg, IDC_WAVELEN));
  EXPECT_EQ(g_params[FV_SIFT], 9);  // kept for later libraries
  QLineEdit* threshold = edit(dlg, IDC_THRESHOLD);
  threshold->setFocus();
  QTest::keyClick(threshold, Qt::Key_Return);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), IDOK);
  EXPECT_EQ(g_params[LG_WAVELEN], g_lib.params[LG_WAVELEN]);
}

// Enter on a focused button presses it: "Re Coding" starts a run (the dialog
// stays), Cancel ends the dialog as Cancel. The focus gets there by Tab.
TEST_F(DistriDialog, EnterOnAFocusedButtonPressesIt) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  auto tab_to = [&](QWidget* target) {
    for (int i = 0; i < 30 && QApplication::focusWidget() != target; ++i)
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Tab);
    return QApplication::focusWidget() == target;
  };
  edit(dlg, IDC_ROTATION)->setFocus();
  ASSERT_TRUE(tab_to(&dlg.m_btnRecode));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.m_btnRecode.text(), "STOP");
  ASSERT_TRUE(wait_idle(dlg));
  EXPECT_EQ(g_lib.dirty, 1);  // the run coded the library anew
  ASSERT_TRUE(tab_to(&dlg.m_btnCancel));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), IDCANCEL);
}

TEST_F(DistriDialog, RecodingWithAnotherCodingLevelGivesTheNewCodeLength) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  const int rows_before = g_hfv.f_M, len_before = g_hfv.V_len;
  const double compare_before = g_stats.compare_seconds;
  ASSERT_EQ(g_hfv.row_step, 4);
  dlg_combo_set_cur_sel(&dlg.m_comboLevel, dlg.m_comboLevel.findText("2"));
  edit(dlg, IDC_THRESHOLD)->setText("0.5");  // the user's threshold, replaced by the run's
  dlg.m_btnRecode.click();
  EXPECT_EQ(g_hfv.row_step, 2);
  EXPECT_EQ(g_hfv.col_step, 1);
  EXPECT_EQ(g_hfv.f_M, 2 * rows_before);
  EXPECT_EQ(g_hfv.V_len, 2 * len_before);
  ASSERT_TRUE(wait_idle(dlg));
  EXPECT_TRUE(dlg.m_btnOK.isEnabled());
  EXPECT_GE(g_stats.compare_seconds, 0);
  EXPECT_NE(g_stats.compare_seconds, compare_before - 1);
  EXPECT_GT(g_stats.inter_total, 0);
  EXPECT_EQ(g_lib.dirty, 1);
  EXPECT_EQ(edit(dlg, IDC_THRESHOLD)->text(), QString::asprintf("%.15g", g_stats.decision_threshold));
  EXPECT_NE(g_stats.decision_threshold, 0.5);
  // Codes of the new length were compared: same eyes stay apart from others.
  EXPECT_LT(g_stats.intra_mean, g_stats.inter_mean);
  const std::string log = tt::read_file("TARVEX_distri.log");
  EXPECT_NE(log.find("1>------ FEATURE EXTRACTION & CODING ------"), std::string::npos);
  EXPECT_NE(log.find("2>------ TIME "), std::string::npos);
}

// The coding level as typed into the combo box's edit field.
struct TypedLevelCase {
  const char* typed;
  int row_step;  // after the button
};

class TypedLevel : public DistriDialog, public ::testing::WithParamInterface<TypedLevelCase> {};

TEST_P(TypedLevel, SelectsTheItemOfThatTextOrNone) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  dlg.m_comboLevel.setEditText(GetParam().typed);
  dlg.m_btnRecode.click();
  EXPECT_EQ(g_hfv.row_step, GetParam().row_step);
  ASSERT_TRUE(wait_idle(dlg));
}

INSTANTIATE_TEST_SUITE_P(DistriDialog, TypedLevel,
                         ::testing::Values(TypedLevelCase{"2", 2}, TypedLevelCase{"1", 1}, TypedLevelCase{"3", 4},
                                           TypedLevelCase{"", 4}, TypedLevelCase{"8", 8}),
                         [](const auto& info) { return "level_" + std::to_string(info.index); });

TEST_F(DistriDialog, ReCodingPressedByTheMouseUnderItsGroupBox) {
  CDlgDistri dlg(&g_lib);
  open(dlg);
  QWidget* group = dlg.GetDlgItem(IDC_GROUP_FEATURE);
  ASSERT_TRUE(group);
  const QPoint at = dlg.m_btnRecode.geometry().center();
  ASSERT_TRUE(group->geometry().contains(at));
  QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(dlg.m_btnRecode.text(), "STOP");
  ASSERT_TRUE(wait_idle(dlg));
}

// A one-class library has no operating point: the edit shows the threshold
// in force, the library's own, so its fields can be read and OK closes.
TEST_F(DistriDialog, OneClassLibraryShowsTheThresholdInForce) {
  CDlgDistri dlg(&g_lib);
  g_lib.class_count = 1;
  g_stats.decision_threshold = 0;
  open(dlg);
  EXPECT_EQ(edit(dlg, IDC_THRESHOLD)->text(), QString::asprintf("%.15g", g_lib.params[T_DECISION]));
  EXPECT_TRUE(dlg.m_editReport.toPlainText().startsWith("\t   intra    inter\n    COMP "));
  dlg.m_btnOK.click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), IDOK);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(g_stats.decision_threshold, 0);  // nothing was typed
}

// A field that fails its check stops Re Coding and OK: its message, the
// focus on it, and nothing else: no worker, the library, descriptor and
// evaluation untouched, g_params and the dialog's values as they were.
struct FieldCase {
  const char* name;
  int id;
  const char* text;
  const char* message;
};

class FailingField : public DistriDialog, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FailingField, StopsReCodingAndOk) {
  const FieldCase& c = GetParam();
  const control_params params = g_params;
  const tt::LibraryState before = tt::library_state();
  CDlgDistri dlg(&g_lib);
  open(dlg);
  const int32_t rotation = dlg.m_nRotation, wavelen = dlg.m_nWaveLen;
  const double threshold = dlg.m_dThreshold;
  {
    const QSignalBlocker quiet(edit(dlg, c.id));  // not typed: no threshold notification
    edit(dlg, c.id)->setText(c.text);
  }
  for (QPushButton* button : {&dlg.m_btnRecode, &dlg.m_btnOK}) {
    const size_t shown = answers.boxes.size();
    button->click();
    ASSERT_EQ(answers.boxes.size(), shown + 1) << button->text().toStdString();
    EXPECT_EQ(answers.boxes.back().text, c.message);
    EXPECT_EQ(QApplication::focusWidget(), edit(dlg, c.id));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_feedback.running, 0);
    EXPECT_FALSE(dlg.m_hThread.Exists());
    EXPECT_EQ(dlg.m_btnRecode.text(), "Re Coding");
    EXPECT_EQ(dlg.m_nRotation, rotation);
    EXPECT_EQ(dlg.m_nWaveLen, wavelen);
    EXPECT_EQ(dlg.m_dThreshold, threshold);
    EXPECT_EQ(memcmp(&g_params, &params, sizeof params), 0) << "copied into g_params";
    tt::expect_same_state(before, tt::library_state(), button->text().toStdString());
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(DistriDialog, FailingField, ::testing::Values(
    FieldCase{"rotation_huge", IDC_ROTATION, "999999999", "Enter an integer between 0 and 15."},
    FieldCase{"rotation_16", IDC_ROTATION, "16", "Enter an integer between 0 and 15."},
    FieldCase{"threshold_5", IDC_THRESHOLD, "5", "Enter a number between 0.1 and 0.99."},
    FieldCase{"wavelength_0", IDC_WAVELEN, "0", "Enter an integer between 2 and 512."},
    FieldCase{"wavelength_1", IDC_WAVELEN, "1", "Enter an integer between 2 and 512."},
    FieldCase{"wavelength_513", IDC_WAVELEN, "513", "Enter an integer between 2 and 512."},
    FieldCase{"wavelength_minus", IDC_WAVELEN, "-36", "Enter an integer between 2 and 512."},
    FieldCase{"wavelength_text", IDC_WAVELEN, "3x", "Enter an integer."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The wavelength's own range ends, as the engine's parameter rule has them,
// are taken and re-coded with.
class WavelengthEnd : public DistriDialog, public ::testing::WithParamInterface<int> {};

TEST_P(WavelengthEnd, IsTakenAndCodedWith) {
  double lo = 0, hi = 0;
  ASSERT_EQ(param_range(LG_WAVELEN, &lo, &hi), 1);
  ASSERT_TRUE(GetParam() == int(lo) || GetParam() == int(hi));
  CDlgDistri dlg(&g_lib);
  open(dlg);
  edit(dlg, IDC_WAVELEN)->setText(QString::number(GetParam()));
  dlg.m_btnRecode.click();
  EXPECT_EQ(dlg.m_btnRecode.text(), "STOP");
  ASSERT_TRUE(wait_idle(dlg));
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(g_lib.params[LG_WAVELEN], GetParam());
  EXPECT_GT(g_stats.inter_total, 0);
}

INSTANTIATE_TEST_SUITE_P(DistriDialog, WavelengthEnd, ::testing::Values(2, 512),
                         [](const auto& info) { return "wavelength_" + std::to_string(info.param); });

// Where a stop request meets a re-code with another rotation, wavelength and
// coding level; a threshold is typed while it runs.
struct RecodeStopCase {
  const char* name;
  int stage;  // 0: STOP at once; 1 coding; 2 comparison
  int after;  // the progress steps of that phase before the stop
  bool by_cancel;
};

class DistriDialogStop : public DistriDialog, public ::testing::WithParamInterface<RecodeStopCase> {};

TEST_P(DistriDialogStop, LeavesNoCodeThatIsNotItsEntrys) {
  const RecodeStopCase& c = GetParam();
  const tt::LibraryState before = tt::library_state();
  const std::vector<tt::Answer> found = tt::identify_all(paths);
  const int n = g_lib.nEntry;
  CDlgDistri dlg(&g_lib);
  open(dlg);
  edit(dlg, IDC_ROTATION)->setText("9");
  edit(dlg, IDC_WAVELEN)->setText("24");
  dlg_combo_set_cur_sel(&dlg.m_comboLevel, dlg.m_comboLevel.findText("2"));
  bool asked = false;
  auto stop = [&] {
    edit(dlg, IDC_THRESHOLD)->setText("0.5");  // typed meanwhile: not evaluated
    if (c.by_cancel)
      dlg.m_btnCancel.click();
    else
      dlg.m_btnRecode.click();
  };
  QObject::connect(&dlg.m_progress, &QProgressBar::valueChanged, [&](int v) {
    if (asked || c.stage == 0 || g_recodeStage != c.stage || v < (c.stage - 1) * n + c.after) return;
    asked = true;
    QTimer::singleShot(0, &dlg, stop);
  });
  dlg.m_btnRecode.click();
  ASSERT_EQ(dlg.m_btnRecode.text(), "STOP");
  if (c.stage == 0) {
    stop();
    asked = true;
  }
  ASSERT_TRUE(tt::wait_until([&] { return asked && dlg.m_feedback.running == 0 && !dlg.Waiting(); }));
  tt::spin(5);
  EXPECT_EQ(dlg.m_btnRecode.text(), "Re Coding");
  EXPECT_EQ(dlg.isVisible(), !c.by_cancel);
  EXPECT_EQ(g_feedback.load(), c.by_cancel ? nullptr : &dlg.m_feedback);
  // The threshold edit shows the threshold in force.
  EXPECT_EQ(edit(dlg, IDC_THRESHOLD)->text(), QString::asprintf("%.15g", stat_threshold(&g_stats, &g_lib)));
  EXPECT_EQ(dlg.m_dThreshold, stat_threshold(&g_stats, &g_lib));
  QString report = QString::fromStdU16String(FormatPerformanceReport(g_stats));
  report.replace("\r\n", "\n");
  EXPECT_EQ(dlg.m_editReport.toPlainText(), report);
  dlg.m_btnCancel.click();  // closed: identification runs on the GUI thread
  if (c.stage < 2) {
    tt::expect_same_state(before, tt::library_state(), c.name);
    EXPECT_TRUE(tt::identify_all(paths) == found);
    EXPECT_EQ(dlg.m_comboLevel.currentText(), "4");
    // The fields show the settings in force again, not the ones typed.
    EXPECT_EQ(edit(dlg, IDC_ROTATION)->text(), QString::number(g_hfv.shift_deg));
    EXPECT_EQ(edit(dlg, IDC_WAVELEN)->text(), QString::number(int(g_lib.params[LG_WAVELEN])));
    EXPECT_NE(edit(dlg, IDC_WAVELEN)->text(), "24");
    return;
  }
  // Stopped in the comparison: the codes of the new settings stay, whole,
  // with the settings they were made with; the evaluation is gone.
  EXPECT_EQ(g_hfv.row_step, 2);
  EXPECT_EQ(g_hfv.shift_deg, 9);
  EXPECT_EQ(g_lib.params[LG_WAVELEN], 24);
  EXPECT_EQ(g_lib.code_bytes, g_hfv.V_len * g_hfv.elem_size);
  EXPECT_TRUE(tt::evaluation_empty());
  EXPECT_EQ(g_lib.dirty, 1);
  const tt::LibraryState kept = tt::library_state();
  ASSERT_EQ(lib_code_all(&g_lib), 0);
  EXPECT_EQ(tt::library_state().features, kept.features);
  for (const tt::Answer& a : tt::identify_all(paths)) EXPECT_GE(a.closest, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Points, DistriDialogStop, ::testing::Values(
    RecodeStopCase{"stop_at_once", 0, 0, false},
    RecodeStopCase{"stop_in_coding", 1, 3, false},
    RecodeStopCase{"cancel_in_coding", 1, 3, true},
    RecodeStopCase{"stop_in_comparison", 2, 0, false},
    RecodeStopCase{"cancel_in_comparison", 2, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A coding phase that fails puts the library back: the settings the run
// took, the codes and the evaluation as they were.
TEST_F(DistriDialog, AFailedCodingPutsTheLibraryBack) {
  g_hfv.type = 300;  // no coder for it
  const tt::LibraryState before = tt::library_state();
  CDlgDistri dlg(&g_lib);
  open(dlg);
  edit(dlg, IDC_ROTATION)->setText("9");
  edit(dlg, IDC_WAVELEN)->setText("24");
  dlg_combo_set_cur_sel(&dlg.m_comboLevel, dlg.m_comboLevel.findText("8"));
  dlg.m_btnRecode.click();
  ASSERT_TRUE(wait_idle(dlg));
  tt::expect_same_state(before, tt::library_state(), "after the failed coding");
  EXPECT_EQ(dlg.m_comboLevel.currentText(), "4");
  g_hfv.type = TLW_half;
}

}  // namespace
