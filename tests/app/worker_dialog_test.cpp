// The worker protocol on a small dialog of its own: a held start, the end
// message, a stop request while the worker is caught in a send, a thread that
// is never let go, a worker that cannot be made, and the wait's early end.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/FeedbackDialog.h"
#include "app/framework/WindowHandle.h"
#include "app/framework/WorkerDialog.h"
#include "app/res/resource.h"
#include "engine/feedback.h"
#include "tests/app/qt_fixture.h"

namespace {

// How many progress steps the counting worker sends before it ends by itself.
std::atomic<int> g_steps{0};
// Raised by the worker as it sends its first step.
std::atomic<int> g_started{0};

unsigned CountingWorker(feedback* fb) {
  WorkerBegin(fb);
  int i = 0;
  for (; i < g_steps && fb->cancel == 0; ++i) {
    g_started = 1;  // about to block in the send
    feedback_send(nullptr, fb, i + 1);
  }
  WorkerEnd(fb, i == g_steps ? 0 : 7);
  return 0;
}

class CountingDialog : public CFeedbackDialog {
 public:
  CountingDialog() : CFeedbackDialog(IDD_ABOUTBOX, nullptr) {}
  void SetRunning(int32_t running) override { states.push_back(running); }
  int Start() {
    return StartWorker(CountingWorker, nullptr, [this] { prepared = m_feedback.running.load(); });
  }

  std::vector<int32_t> states;
  int prepared = -1;
  int progress = 0;
  int done_messages = 0;
  std::thread::id progress_thread;

 protected:
  LRESULT OnWorkerProgress(WPARAM wParam, LPARAM) override {
    progress = int(wParam);
    progress_thread = std::this_thread::get_id();
    return 0;
  }
  LRESULT OnWorkerDone(WPARAM, LPARAM) override {
    WaitWorkerEnd();
    ++done_messages;
    SetRunning(0);
    return 0;
  }
};

class WorkerProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::qt_app();
    g_started = 0;
  }
  void TearDown() override {
    CWorkerThread::SetSpawn(nullptr);
    EXPECT_EQ(g_feedback.load(), nullptr);
  }
  INT_PTR run(CountingDialog& dlg, const std::function<void()>& script) {
    QTimer::singleShot(0, &dlg, [&] { script(); });
    return dlg.DoModal();
  }
};

TEST_F(WorkerProtocol, AWorkerRunsToItsEndMessage) {
  g_steps = 40;
  CountingDialog dlg;
  bool during = false;
  run(dlg, [&] {
    ASSERT_EQ(dlg.Start(), 0);
    EXPECT_EQ(dlg.prepared, 1);  // running is raised before the preparations
    ASSERT_TRUE(tt::wait_until([&] { return dlg.done_messages == 1; }, 20000));
    during = g_feedback.load() == &dlg.m_feedback;
    dlg.EndDialog(IDOK);
  });
  EXPECT_TRUE(during);
  EXPECT_EQ(dlg.progress, 40);
  EXPECT_EQ(dlg.progress_thread, std::this_thread::get_id());
  EXPECT_EQ(dlg.m_feedback.running, 0);
  EXPECT_FALSE(dlg.m_hThread.Exists());
}

// The worker never stops by itself; the stop request must find it inside a
// send that only the waiting GUI thread can serve.
TEST_F(WorkerProtocol, StopWhileTheWorkerSendsEndsWithoutADeadlock) {
  g_steps = 1 << 30;
  for (int round = 0; round < 20; ++round) {
    CountingDialog dlg;
    run(dlg, [&] {
      ASSERT_EQ(dlg.Start(), 0);
      // Spin without serving, so the worker is blocked in its send.
      while (!g_started) std::this_thread::yield();
      dlg.StopWorker();
      EXPECT_EQ(dlg.m_feedback.running, 0);
      EXPECT_FALSE(dlg.m_hThread.Exists());
      dlg.EndDialog(IDCANCEL);
    });
    g_started = 0;
    // The worker posts the cancelled message, not the done one.
    tt::spin();
    EXPECT_EQ(dlg.done_messages, 0) << round;
  }
}

TEST_F(WorkerProtocol, EndingTheDialogStopsARunningWorker) {
  g_steps = 1 << 30;
  CountingDialog dlg;
  const INT_PTR result = run(dlg, [&] {
    ASSERT_EQ(dlg.Start(), 0);
    tt::wait_until([&] { return dlg.progress > 3; }, 20000);
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg.m_feedback.cancel, 1);
  EXPECT_EQ(dlg.m_feedback.running, 0);
  ASSERT_FALSE(dlg.states.empty());
  EXPECT_EQ(dlg.states.back(), 0);
}

TEST_F(WorkerProtocol, AHeldThreadThatIsNeverLetGoIsJoinedWithItsStopRaised) {
  g_steps = 1 << 30;
  feedback fb;
  feedback_clear(&fb);
  {
    CWorkerThread thread;
    ASSERT_TRUE(thread.Create([&fb] { CountingWorker(&fb); }, &fb.cancel));
    EXPECT_TRUE(thread.Exists());
  }  // destroyed held: the worker runs with cancel raised and ends at once
  EXPECT_EQ(fb.cancel, 1);
  EXPECT_EQ(fb.running, 0);
  EXPECT_EQ(g_started, 0);
  g_feedback = nullptr;
  tt::spin();  // its end message goes to no window
}

bool refuse_thread(std::thread*, std::function<void()>) { return false; }

TEST_F(WorkerProtocol, AWorkerThatCannotBeMadeShowsTheRestartMessage) {
  g_steps = 1;
  tt::Answerer answers;
  CWorkerThread::SetSpawn(refuse_thread);
  CountingDialog dlg;
  int started = 0;
  run(dlg, [&] {
    started = dlg.Start();
    dlg.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(started, -1);
  EXPECT_EQ(dlg.prepared, -1);
  EXPECT_EQ(dlg.m_feedback.running, 0);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text, WorkerRestartText());
  EXPECT_TRUE(answers.boxes[0].text.startsWith("Please exit and restart TARVEX. If this problem persists"));
}

// A step of the GUI thread's wait ends as soon as the flag is cleared and
// window_notify called, not at the end of the step.
TEST_F(WorkerProtocol, TheWaitEndsWhenTheFlagIsClearedNotAtTheStep) {
  std::atomic<int32_t> running{1};
  std::thread clearer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = 0;
    window_notify();
  });
  QElapsedTimer clock;
  clock.start();
  WaitWhileRunning(running, 120000);
  const qint64 waited = clock.elapsed();
  clearer.join();
  EXPECT_LT(waited, 60000);
}

}  // namespace
