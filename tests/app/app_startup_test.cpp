// Start-up and shut-down of the application around the engine, as its log
// file shows them, and the idle time that keeps the main window current.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>

#include <cstring>
#include <new>

#include "app/TarvexApp.h"
#include "app/TarvexDlg.h"
#include "app/res/resource.h"
#include "engine/log.h"
#include "framework/Resources.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/fixtures.h"

namespace {

const char* const k_log = "./TARVEX_Tarvex 1.0.log";

bool is_close_line(const std::string& line) { return line.rfind("file close: ", 0) == 0; }

// A main window whose creation fails.
class NoWindowDlg : public CTarvexDlg {
 public:
  BOOL CreateMain() override { return FALSE; }
};

class TestApp : public CTarvexApp {
 public:
  enum { NORMAL, NO_WINDOW, NO_MEMORY } mode = NORMAL;

 protected:
  CTarvexDlg* NewMainDlg() override {
    if (mode == NO_MEMORY) throw std::bad_alloc();
    if (mode == NO_WINDOW) return new NoWindowDlg;
    return CTarvexApp::NewMainDlg();
  }
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::qt_app();
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (g_logFile) CloseLog();
  }
  // Ends the event loop of Run by pressing Esc on the main window.
  static void esc_soon() {
    QTimer::singleShot(0, [] {
      ASSERT_NE(g_mainDlg, nullptr);
      tt::key(g_mainDlg, Qt::Key_Escape);
    });
  }
  tt::TempDir dir;
  tt::AppTitle title;  // start-up sets both titles; they are put back after
};

TEST_F(Startup, StartsWithDefaultsAndEndsWithTheClosingLine) {
  // A parameter file is not read at start-up.
  tt::write_file("iris_control.dat", "TARVO_T_GRAD 99\nTARVO_MODE_ 256\n");
  for (double& v : g_params.v) v = -7;
  void* before = mem_malloc(16);  // counted before start-up: forgotten by mem_reset

  TestApp app;
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(g_appTitle, QStringLiteral("Tarvex 1.0"));
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Local AppWizard-Generated Applications"));
  EXPECT_EQ(g_logMode, YQP_LOG_FILE);
  EXPECT_EQ(g_logFileName, u"./TARVEX_Tarvex 1.0.log");
  control_params defaults;
  param_read(nullptr, &defaults);
  EXPECT_EQ(memcmp(&g_params, &defaults, sizeof defaults), 0);
  ASSERT_NE(g_mainDlg, nullptr);
  EXPECT_EQ(app.m_pMainWnd.data(), g_mainDlg);
  EXPECT_TRUE(g_mainDlg->isVisible());
  EXPECT_EQ(g_lib.nEntry, 0);
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_EQ(g_lib.path[0], 0);

  // The TARGET entry and the library are released at exit.
  g_target = static_cast<iris_entry*>(mem_calloc(1, sizeof(iris_entry)));
  g_lib.entries = static_cast<iris_entry*>(mem_calloc(2, sizeof(iris_entry)));
  esc_soon();
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(g_mainDlg, nullptr);
  EXPECT_EQ(g_target, nullptr);
  EXPECT_EQ(g_lib.entries, nullptr);
  EXPECT_EQ(g_logFile, nullptr);
  const std::vector<std::string> lines = tt::log_lines(k_log);
  ASSERT_EQ(lines.size(), 1u);  // balanced memory: no report
  EXPECT_TRUE(is_close_line(lines[0])) << lines[0];
  mem_free(before);
}

TEST_F(Startup, UnreleasedMemoryIsReportedBeforeTheClosingLine) {
  TestApp app;
  ASSERT_TRUE(app.InitInstance());
  void* kept = mem_malloc(40);
  const int32_t held = g_memCurrent;
  esc_soon();
  app.Run();
  const std::vector<std::string> lines = tt::log_lines(k_log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 block unfreed, unfreed memory is " + std::to_string(held));
  EXPECT_TRUE(is_close_line(lines[1]));
  mem_free(kept);
}

TEST_F(Startup, AFailedStartStillReportsAndClosesTheLog) {
  for (auto mode : {TestApp::NO_WINDOW, TestApp::NO_MEMORY}) {
    TestApp app;
    app.mode = mode;
    int exit_code = -1;
    // No event loop may run: a timer that fired would mean one did.
    bool looped = false;
    QObject scope;  // the timer goes with the test when no loop ran it
    QTimer::singleShot(0, &scope, [&] { looped = true; });
    mem_reset();
    void* kept = nullptr;
    exit_code = [&] {
      if (!app.InitInstance()) {
        kept = mem_malloc(8);
        return app.ExitInstance();
      }
      return -2;
    }();
    EXPECT_EQ(exit_code, 0) << mode;
    EXPECT_FALSE(looped);
    EXPECT_EQ(g_mainDlg, nullptr);
    EXPECT_TRUE(app.m_pMainWnd.isNull());
    const std::vector<std::string> lines = tt::log_lines(k_log);
    ASSERT_EQ(lines.size(), 2u) << mode;
    EXPECT_EQ(lines[0].rfind("1 block unfreed", 0), 0u);
    EXPECT_TRUE(is_close_line(lines[1]));
    mem_free(kept);
    tt::spin(1);
  }
}

// Windows built from a part of the templates would lack controls: a script
// that cannot be read stops the start with a message that names it.
TEST_F(Startup, AnUnreadableResourceScriptStopsTheStartWithAMessage) {
  tt::TempDir copy(false);
  tt::make_dirs(copy.file("scripts"));
  tt::write_file(copy.file("resource.h"), "#define IDD_X 7\n");
  tt::write_file(copy.file("scripts/a.txt"), "STRINGTABLE\n  IDS_APP_TITLE \"T\"\nEND\n");
  res_replace_app(res_load(QString::fromStdString(copy.path())));
  tt::Answerer answers;
  TestApp app;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(g_mainDlg, nullptr);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_TRUE(answers.boxes[0].text.contains(QStringLiteral("a.txt:2: "))) << answers.boxes[0].text.toStdString();
  EXPECT_EQ(answers.boxes[0].type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(app.ExitInstance(), 0);
  res_replace_app(res_load(QStringLiteral(":/res")));
}

TEST_F(Startup, WinMainAfterAFailedStartRunsNoLoop) {
  TestApp app;
  app.mode = TestApp::NO_WINDOW;
  bool looped = false;
  QObject scope;  // the timer goes with the test when no loop ran it
  QTimer::singleShot(0, &scope, [&] { looped = true; });
  EXPECT_EQ(app.WinMain(), 0);
  EXPECT_FALSE(looped);
  const std::vector<std::string> lines = tt::log_lines(k_log);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(is_close_line(lines.back()));
}

TEST_F(Startup, IdleTimeKeepsTheMainWindowCurrent) {
  TestApp app;
  ASSERT_TRUE(app.InitInstance());
  CTarvexDlg* dlg = g_mainDlg;
  CDlgStatusBar& bar = dlg->m_statusBar;
  EXPECT_EQ(bar.GetPaneText(2), QStringLiteral("HH:MM"));  // no idle time yet
  tt::spin();
  EXPECT_NE(bar.GetPaneText(2), QStringLiteral("HH:MM"));
  EXPECT_EQ(bar.GetPaneText(2).size(), 5);

  dlg->MapCommand(ID_LIB_NEW, [] {});
  QAction* lib_new = dlg->m_toolBar.ActionOf(ID_LIB_NEW);
  EXPECT_FALSE(lib_new->isEnabled());
  g_lib.nEntry = 2;
  tt::spin();
  EXPECT_TRUE(lib_new->isEnabled());

  // While a modal dialog is open the main window is left alone.
  bool during = true;
  QTimer::singleShot(0, [&] {
    QDialog modal;
    QTimer::singleShot(0, [&] {
      g_lib.nEntry = 0;
      tt::spin();
      during = lib_new->isEnabled();
      modal.reject();
    });
    modal.exec();
  });
  tt::spin(50);
  EXPECT_TRUE(during);
  tt::spin();
  EXPECT_FALSE(lib_new->isEnabled());

  esc_soon();
  app.Run();
}

}  // namespace
