// The worker protocol on a small dialog of its own: a held start, the end
// message, a stop request while the worker is caught in a send, a thread that
// is never let go, a worker that cannot be made, the wait's early end, and
// a wait for a blocked worker that keeps the window alive. No test here
// compares a time with a fixed figure: each judges the order of events.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/FeedbackDialog.h"
#include "app/res/resource.h"
#include "engine/feedback.h"
#include "framework/WindowHandle.h"
#include "framework/WorkerDialog.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/fixtures.h"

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

// A worker caught in something slow that knows nothing of the stop request
// (an image being opened): it ends only when the test opens the gate.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};
Gate* g_gate = nullptr;

unsigned BlockedWorker(feedback* fb) {
  WorkerBegin(fb);
  {
    std::unique_lock<std::mutex> lock(g_gate->m);
    g_gate->cv.wait(lock, [] { return g_gate->open; });
  }
  WorkerEnd(fb, 0);
  return 0;
}

// Processor time of the calling thread.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class CountingDialog : public CFeedbackDialog {
 public:
  CountingDialog() : CFeedbackDialog(IDD_ABOUTBOX, nullptr) {}
  void SetRunning(int32_t running) override { states.push_back(running); }
  int Start(WorkerProc proc = CountingWorker) {
    return StartWorker(proc, nullptr, [this] { prepared = m_feedback.running.load(); });
  }
  void OnWorkerStopped() override { ++stopped; }
  int stopped = 0;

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
// window_notify called, not at the end of the step (here a day). The flag is
// cleared once the wait has served a message sent to it, so while it waits.
TEST_F(WorkerProtocol, TheWaitEndsWhenTheFlagIsClearedNotAtTheStep) {
  std::atomic<int32_t> running{1};
  tt::WaitRelease release([&](HWND waiting) {
    SendMessageW(waiting, WM_USER, 0, 0);
    running = 0;
    window_notify();
  });
  WaitWhileRunning(running, 24 * 3600 * 1000);
  EXPECT_TRUE(release.Returned()) << "the wait missed the notification and ran on into its step";
}

// The stop request finds the worker blocked outside any send. While the GUI
// thread waits, the window keeps painting and serving input, says the worker
// is still busy, and takes a Cancel that closes it once the worker has ended;
// the wait burns no processor meanwhile. Every step is taken on what the wait
// shows, not after a time, and the wait is judged by the order of events and
// by the processor time of the waiting thread against the wait's own length,
// so that a slow machine cannot fail it.
TEST_F(WorkerProtocol, WaitingForABlockedWorkerKeepsTheWindowAlive) {
  Gate gate;
  g_gate = &gate;
  CountingDialog dlg;
  QString caption;
  int paints = 0;
  struct PaintCounter : QObject {
    int* count;
    explicit PaintCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++*count;
      return false;
    }
  } counter(&paints);
  dlg.installEventFilter(&counter);

  std::vector<std::string> events;
  bool waiting = false, visible_after_cancel = false;
  QString status, caption_during;
  int paints_before = 0, paints_during = 0, stopped_during = -1;
  double cpu = 0, wall = 0;
  const INT_PTR result = run(dlg, [&] {
    caption = dlg.windowTitle();
    tt::spin(50);  // the first paints of the window
    ASSERT_EQ(dlg.Start(BlockedWorker), 0);
    // Polled from the wait's own event loop: once the wait says the worker is
    // busy (its first step), look, repaint; once painted, press Cancel and
    // let the worker go. The polls give up after many ticks, so a wait that
    // never says so fails instead of hanging.
    auto* poll = new QTimer(&dlg);
    QObject::connect(poll, &QTimer::timeout, &dlg, [&, poll, polls = 0, looked = false]() mutable {
      ++polls;
      if (!looked) {
        if (dlg.WaitStatus().isEmpty() && polls < 2000) return;
        looked = true;
        polls = 0;
        if (!dlg.WaitStatus().isEmpty()) events.push_back("busy shown");
        waiting = dlg.Waiting();
        status = dlg.WaitStatus();
        caption_during = dlg.windowTitle();
        paints_before = paints;
        dlg.update();
        return;
      }
      if (paints == paints_before && polls < 2000) return;
      poll->stop();
      if (paints > paints_before) events.push_back("painted");
      paints_during = paints;
      stopped_during = dlg.stopped;
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : &dlg, Qt::Key_Escape);  // Cancel
      events.push_back("cancel delivered");
      visible_after_cancel = dlg.isVisible();
      gate.Open();
    });
    poll->start(20);
    // A wait that froze the window would never see the callbacks above: the
    // gate then opens by itself after a long while, so the test fails, not
    // hangs.
    std::thread net([&gate] {
      std::unique_lock<std::mutex> lock(gate.m);
      if (!gate.cv.wait_for(lock, std::chrono::minutes(1), [&gate] { return gate.open; })) {
        gate.open = true;
        gate.cv.notify_all();
      }
    });
    QElapsedTimer clock;
    const double cpu0 = thread_cpu_seconds();
    clock.start();
    dlg.StopWorker();
    wall = clock.nsecsElapsed() * 1e-9;
    cpu = thread_cpu_seconds() - cpu0;
    events.push_back("wait returned");
    EXPECT_EQ(dlg.m_feedback.running, 0);
    EXPECT_FALSE(dlg.m_hThread.Exists());
    EXPECT_FALSE(dlg.Waiting());
    EXPECT_TRUE(dlg.WaitStatus().isEmpty());
    EXPECT_EQ(dlg.windowTitle(), caption);
    net.join();
  });
  g_gate = nullptr;
  // The wait lasted until the Cancel, and the window painted in between.
  EXPECT_EQ(events, (std::vector<std::string>{"busy shown", "painted", "cancel delivered", "wait returned"}));
  EXPECT_TRUE(waiting);
  EXPECT_EQ(status, "Waiting for the worker to finish...");
  EXPECT_TRUE(caption_during.endsWith(status)) << caption_during.toStdString();
  EXPECT_GT(paints_during, paints_before);
  EXPECT_EQ(stopped_during, 0);       // the stop is over only when the worker is
  EXPECT_TRUE(visible_after_cancel);  // Cancel waits for the worker's end
  EXPECT_EQ(result, IDCANCEL);        // and then closes
  EXPECT_EQ(dlg.stopped, 1);
  // The waiting thread's processor time is a small part of the wait's own
  // length, however long a loaded machine makes it.
  EXPECT_LT(cpu, 0.25 * wall) << "the wait keeps a processor busy: " << cpu << " s of " << wall << " s";
}

}  // namespace
