// Application tests on a real library: the engine's globals (g_params, g_hfv,
// g_lib, g_stats, SOURCE and TARGET) set up fresh in a temporary current
// folder with its own log, libraries scanned from folders of synthetic eyes,
// and waits that keep the event loop running.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/TarvexApp.h"
#include "tarvex/tarvex.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace tt {

class AppLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    logMode = g_logMode;
    mem_reset();
    log = open_test_log("app_library");
    param_read(nullptr, &g_params);
    hfv_init(&g_hfv, int(g_params[ROI_ROWS]), int(g_params[ROI_COLS]), int(g_params[FV_SIFT]));
    memset(&g_lib, 0, sizeof g_lib);
    memset(&g_stats, 0, sizeof g_stats);
    g_source = nullptr;
    g_target = nullptr;
  }
  void TearDown() override {
    release_app_globals();
    memset(&g_stats, 0, sizeof g_stats);
    CloseLog();
    g_logMode = logMode;
    EXPECT_EQ(g_feedback.load(), nullptr);
    EXPECT_EQ(g_allocCount, g_freeCount);
  }

  // Scans `root` into g_lib as the new-from-folder command does.
  void scan(const std::string& root) {
    ASSERT_EQ(lib_create(&g_params, &g_lib, u16(root).c_str(), &g_hfv, YQP_LIB_FOLDER), 0);
  }
  // eyes x images synthetic captures under dir/name, scanned into g_lib.
  std::vector<std::string> eye_library(int eyes, int images, const std::string& name = "eyes") {
    auto paths = write_eye_tree(dir.file(name), eyes, images);
    scan(dir.file(name));
    return paths;
  }

  std::vector<std::string> log_file() { return log_lines(log); }

  TempDir dir;
  std::string log;
  int32_t logMode = YQP_LOG_FILE;  // as the test found it
  AppTitle title;
};

inline QString qs(const std::u16string& s) { return QString::fromUtf16(s.c_str()); }

}  // namespace tt
