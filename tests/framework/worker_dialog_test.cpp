// The worker dialog on its own, linked with the framework and the platform
// only: a job record of the test's making (no engine), a worker that sends
// progress steps to the dialog's window and posts its end, and the dialog's
// stop request while the worker is caught in a send.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "framework/Resources.h"
#include "framework/WorkerDialog.h"

namespace {

const int k_jobDialog = 100;

QApplication& app() {
  static int argc = 1;
  static char name[] = "tarvex_framework_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* instance = [] {
    auto* a = new QApplication(argc, argv);
    ResourceSet set;
    EXPECT_TRUE(set.Parse(QStringLiteral("DIALOG 100 120 60\nCAPTION \"Job\"\nEND\n"), QStringLiteral("job.txt")))
        << set.Error().toStdString();
    res_replace_app(std::move(set));
    return a;
  }();
  return *instance;
}

// Serves the GUI thread's events until `done` holds or 20 s pass.
bool serve_until(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Serves the GUI thread's events for `ms` milliseconds.
void serve_for(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// What the test's worker shares with its dialog.
struct Job {
  HWND hwnd = nullptr;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> cancel{0};
};

class JobDialog : public CWorkerDialog {
 public:
  JobDialog() : CWorkerDialog(k_jobDialog, nullptr, m_job.running, m_job.cancel) {}
  ~JobDialog() override { EndWorkerNow(); }

  bool Start(int steps) {
    return StartThread(
        [this, steps] {
          int i = 0;
          for (; i < steps && m_job.cancel == 0; ++i) SendMessageW(m_job.hwnd, WM_WORKER_PROGRESS, WPARAM(i + 1), 0);
          WorkerPostEnd(m_job.hwnd, m_job.cancel, m_job.running, i == steps ? 0 : -7);
        },
        [this] { m_job.hwnd = GetSafeHwnd(); }, [this] { prepared = m_job.running.load(); });
  }
  void SetRunning(int32_t running) override { states.push_back(running); }

  Job m_job;
  std::vector<int32_t> states;
  int prepared = -1;
  int progress = 0;
  bool progress_off_gui = false;
  int done_messages = 0;
  WPARAM done_result = 0;
  int released = 0;

 protected:
  LRESULT OnWorkerProgress(WPARAM wParam, LPARAM) override {
    progress = int(wParam);
    progress_off_gui |= std::this_thread::get_id() != gui;
    return 0;
  }
  LRESULT OnWorkerDone(WPARAM wParam, LPARAM) override {
    WaitWorkerEnd();
    ++done_messages;
    done_result = wParam;
    return 0;
  }
  void OnWorkerReleased() override { ++released; }

 private:
  std::thread::id gui = std::this_thread::get_id();
};

struct JobCase {
  const char* name;
  int steps;
  bool stop;  // stop request once the worker is inside a send
  int done_messages;
  WPARAM done_result;
  int32_t cancel;
};

// clang-format off
const JobCase k_jobCases[] = {
    {"RunsToItsEndMessage", 30,      false, 1, 0, 0},
    {"StopsInsideASend",    1 << 30, true,  0, 0, 1},
};
// clang-format on

class WorkerDialogAlone : public ::testing::TestWithParam<JobCase> {
 protected:
  void SetUp() override { app(); }
};

TEST_P(WorkerDialogAlone, RunsAJobOfItsOwn) {
  const JobCase& c = GetParam();
  JobDialog dlg;
  QTimer::singleShot(0, &dlg, [&] {
    ASSERT_TRUE(dlg.Start(c.steps));
    EXPECT_EQ(dlg.prepared, 1);  // running is raised before the preparations
    if (c.stop) {
      ASSERT_TRUE(serve_until([&] { return dlg.progress > 0; }));
      dlg.StopWorker();
      EXPECT_EQ(dlg.m_job.running, 0);
      EXPECT_FALSE(dlg.m_hThread.Exists());
    } else {
      ASSERT_TRUE(serve_until([&] { return dlg.done_messages == 1; }));
    }
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  serve_for(50);  // a cancelled end message, if any, arrives meanwhile
  EXPECT_EQ(dlg.done_messages, c.done_messages);
  EXPECT_EQ(dlg.done_result, c.done_result);
  EXPECT_EQ(dlg.m_job.cancel, c.cancel);
  EXPECT_EQ(dlg.m_job.running, 0);
  EXPECT_FALSE(dlg.m_hThread.Exists());
  EXPECT_GT(dlg.progress, 0);
  if (!c.stop) {
    EXPECT_EQ(dlg.progress, c.steps);
  }
  EXPECT_FALSE(dlg.progress_off_gui);
  EXPECT_EQ(dlg.released, 1);
}

INSTANTIATE_TEST_SUITE_P(, WorkerDialogAlone, ::testing::ValuesIn(k_jobCases),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

bool refuse_thread(std::thread*, std::function<void()>) { return false; }

class WorkerDialogStart : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
  void TearDown() override { CWorkerThread::SetSpawn(nullptr); }
};

// A thread that cannot be made leaves the dialog idle: no running flag, no
// preparations, no thread; showing why is the derived dialog's business.
TEST_F(WorkerDialogStart, AThreadThatCannotBeMadeStartsNothing) {
  CWorkerThread::SetSpawn(refuse_thread);
  JobDialog dlg;
  bool started = true;
  QTimer::singleShot(0, &dlg, [&] {
    started = dlg.Start(1);
    dlg.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  EXPECT_FALSE(started);
  EXPECT_EQ(dlg.prepared, -1);
  EXPECT_EQ(dlg.m_job.running, 0);
  EXPECT_FALSE(dlg.m_hThread.Exists());
  EXPECT_EQ(dlg.progress, 0);
}

}  // namespace
