// The performance dialog's re-coding worker stopped at any moment.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "app/DlgDistri.h"
#include "app/res/resource.h"
#include "tests/app/distri_fixture.h"
#include "tests/app/qt_fixture.h"

namespace {

TEST_F(DistriDialog, StopDuringRecodingNeverDeadlocks) {
  g_logMode = YQP_LOG_WINDOW;  // every log line is a synchronous send to the dialog
  CDlgDistri dlg(&g_lib);
  open(dlg);
  for (int round = 0; round < 12; ++round) {
    dlg.m_btnRecode.click();
    ASSERT_EQ(dlg.m_btnRecode.text(), "STOP") << round;
    EXPECT_FALSE(dlg.m_btnOK.isEnabled());
    EXPECT_TRUE(dlg.m_btnCancel.isEnabled());
    // A threshold typed meanwhile is held off.
    const double threshold = dlg.m_dThreshold;
    tt::spin(round % 4 * 5);
    const bool running = dlg.m_feedback.running;
    edit(dlg, IDC_THRESHOLD)->setText("0.5");
    if (running) {
      EXPECT_EQ(dlg.m_dThreshold, threshold) << "evaluated while the worker owns the histograms";
    }
    dlg.m_btnRecode.click();  // STOP, or Re Coding again when it had ended
    if (dlg.m_feedback.running) dlg.m_btnRecode.click();
    EXPECT_EQ(dlg.m_feedback.running, 0) << round;
    EXPECT_EQ(dlg.m_btnRecode.text(), "Re Coding") << round;
    tt::spin(5);
  }
  // Cancel while a run is on waits for the worker and closes.
  dlg.m_btnRecode.click();
  dlg.m_btnCancel.click();
  EXPECT_EQ(dlg.m_feedback.running, 0);
  EXPECT_EQ(dlg.result(), IDCANCEL);
}

}  // namespace
