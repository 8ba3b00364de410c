// The performance dialog's fixture, shared by its tests and by those of its
// re-coding worker.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

#include "app/DlgDistri.h"
#include "app/res/resource.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

// g_lib built by the three phases from synthetic eyes (3 eyes x 3 captures),
// g_stats its evaluation.
class DistriDialog : public ::testing::Test {
 protected:
  tt::QtApp app;
  tt::TempDir dir;
  tt::Answerer answers;
  tt::AppTitle title;
  std::vector<std::string> paths;
  void SetUp() override {
    mem_reset();
    tt::open_test_log("distri");
    param_read(nullptr, &g_params);
    hfv_init(&g_hfv, 48, 512, 6);
    memset(&g_lib, 0, sizeof g_lib);
    paths = tt::write_eye_tree(dir.file("eyes"), 3, 3);
    ASSERT_EQ(lib_create(&g_params, &g_lib, tt::u16(dir.file("eyes")).c_str(), &g_hfv, YQP_LIB_FOLDER), 0);
    ASSERT_EQ(lib_locate_all(&g_lib), 0);
    ASSERT_EQ(lib_code_all(&g_lib), 0);
    ASSERT_EQ(lib_compare_all(&g_lib, &g_stats, nullptr), 0);
    g_lib.dirty = 0;
  }
  void TearDown() override {
    lib_free(&g_lib);
    hfv_free(&g_hfv);
    memset(&g_stats, 0, sizeof g_stats);
    g_logMode = YQP_LOG_FILE;
    CloseLog();
  }
  static QLineEdit* edit(CDlgDistri& dlg, int id) { return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id)); }
  void open(CDlgDistri& dlg) {
    ASSERT_TRUE(dlg.Create(IDD_DISTRI, nullptr));
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  }
  // Runs the event loop until the re-code has ended (or 60 s).
  static bool wait_idle(CDlgDistri& dlg) {
    for (int i = 0; i < 6000 && (dlg.m_feedback.running || dlg.m_btnRecode.text() != "Re Coding"); ++i) tt::spin(10);
    return !dlg.m_feedback.running && dlg.m_btnRecode.text() == "Re Coding";
  }
  std::vector<QString> messages() const {
    std::vector<QString> out;
    for (const auto& b : answers.boxes) out.push_back(b.text);
    return out;
  }
};
