// Window messages between threads and the engine's feedback channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/feedback.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowMessages, SendFromAnotherThreadWaitsForTheHandler) {
  std::atomic<bool> handled{false};
  tt::ThreadWindow window([&](const tt::ThreadWindow::Message&) {
    std::this_thread::sleep_for(50ms);
    handled = true;
  });
  const LRESULT r = SendMessageW(window.hwnd(), WM_USER + 1, 7, 0);
  EXPECT_TRUE(handled);
  EXPECT_EQ(r, 1);
  const auto messages = window.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].msg, UINT(WM_USER + 1));
  EXPECT_EQ(messages[0].wp, 7u);
  EXPECT_EQ(messages[0].thread, window.thread_id());
}

TEST(WindowMessages, SendOnTheOwnerThreadRunsAtOnce) {
  int calls = 0;
  auto proc = [](HWND, UINT, WPARAM wp, LPARAM, void* user) -> LRESULT {
    ++*static_cast<int*>(user);
    return LRESULT(wp * 2);
  };
  HWND h = window_create(proc, &calls, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(h, WM_USER, 21, 0), 42);
  EXPECT_EQ(calls, 1);
  window_destroy(h);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageW(h, WM_USER, 1, 0), 0);
  EXPECT_EQ(PostMessageW(h, WM_USER, 1, 0), 0);
  EXPECT_EQ(calls, 1);
}

TEST(WindowMessages, PostQueuesUntilTheOwnerServes) {
  int calls = 0;
  auto proc = [](HWND, UINT, WPARAM, LPARAM, void* user) -> LRESULT {
    ++*static_cast<int*>(user);
    return 0;
  };
  HWND h = window_create(proc, &calls, nullptr, nullptr);
  EXPECT_EQ(PostMessageW(h, WM_USER, 0, 0), 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(window_wait(0), 1);
  EXPECT_EQ(window_serve_sent(), 0);  // posted messages are not sent ones
  EXPECT_EQ(window_serve_posted(), 1);
  EXPECT_EQ(calls, 1);
  window_destroy(h);
}

TEST(WindowMessages, DestroyReleasesAWaitingSender) {
  // The owner thread never serves; destroying the window must free the sender.
  std::atomic<HWND> h{nullptr};
  std::atomic<bool> destroy{false};
  std::thread owner([&] {
    h = window_create([](HWND, UINT, WPARAM, LPARAM, void*) -> LRESULT { return 5; }, nullptr, nullptr, nullptr);
    while (!destroy) std::this_thread::sleep_for(1ms);
    window_destroy(h);
  });
  while (!h) std::this_thread::yield();
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    destroy = true;
  });
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);
  release.join();
  owner.join();
}

TEST(WindowMessages, AWaitingSenderServesWhatIsSentToItsOwnWindows) {
  // The window thread, while its handler sends back to the caller's window,
  // must not deadlock with the caller that waits for it.
  int mine_calls = 0;
  HWND mine = window_create(
      [](HWND, UINT, WPARAM, LPARAM, void* user) -> LRESULT {
        ++*static_cast<int*>(user);
        return 3;
      },
      &mine_calls, nullptr, nullptr);
  LRESULT inner = 0;
  tt::ThreadWindow window([&](const tt::ThreadWindow::Message&) { inner = SendMessageW(mine, WM_USER, 0, 0); });
  SendMessageW(window.hwnd(), WM_USER, 0, 0);
  EXPECT_EQ(inner, 3);
  EXPECT_EQ(mine_calls, 1);
  window_destroy(mine);
}

int flag_cleared(void* flag) { return static_cast<std::atomic<int>*>(flag)->load() == 0; }

// A flag whose test says when the wait has begun: the first test runs at the
// wait's start, under the lock window_notify takes.
struct WatchedFlag {
  std::atomic<int> value{1};
  std::atomic<bool> tested{false};
};

int watched_flag_cleared(void* arg) {
  auto* flag = static_cast<WatchedFlag*>(arg);
  flag->tested = true;
  return flag->value.load() == 0;
}

// A wait for a worker's flag ends when the flag is cleared and notified, long
// before its time limit (a day); without a notification it runs its limit
// out; a flag that is already clear ends it at once.
TEST(WindowMessages, AWaitUntilAFlagEndsAtTheNotification) {
  WatchedFlag watched;
  {
    tt::WaitRelease release([&](HWND) {
      while (!watched.tested) std::this_thread::yield();
      watched.value = 0;
      window_notify();
    });
    EXPECT_EQ(window_wait_sent_until(24 * 3600 * 1000, watched_flag_cleared, &watched), 1);
    EXPECT_TRUE(release.Returned()) << "the wait missed the notification";
  }

  std::atomic<int> flag{1};
  EXPECT_EQ(window_wait_sent_until(30, flag_cleared, &flag), 0);
  flag = 0;
  EXPECT_EQ(window_wait_sent_until(10000, flag_cleared, &flag), 1);
}

// A record on a window of its own, not published: each test publishes it
// where it needs to.
struct FeedbackFixture : ::testing::Test {
  tt::FeedbackChannel channel{-1, false};
  feedback& fb = channel.fb;
  tt::ThreadWindow& window = channel.win;
};

TEST_F(FeedbackFixture, TextAndProgressMessages) {
  feedback_send(u"line", &fb, -1);
  feedback_send(nullptr, &fb, 12);
  feedback_send(u"both", &fb, 3);
  const auto m = window.messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].msg, UINT(WM_WORKER_TEXT));
  EXPECT_EQ(m[0].wp, 0u);
  EXPECT_EQ(m[0].text, u"line");
  EXPECT_EQ(m[1].msg, UINT(WM_WORKER_PROGRESS));
  EXPECT_EQ(m[1].wp, 12u);
  EXPECT_EQ(m[2].text, u"both");
  EXPECT_EQ(m[3].msg, UINT(WM_WORKER_PROGRESS));
  EXPECT_EQ(m[3].wp, 3u);
}

TEST_F(FeedbackFixture, NothingAfterCancelOrWithoutWindowOrRecord) {
  fb.cancel = 2;
  feedback_send(u"x", &fb, 1);
  fb.cancel = 0;
  feedback_send(u"x", nullptr, 1);
  window.destroy();
  feedback_send(u"x", &fb, 1);
  EXPECT_TRUE(window.messages().empty());
}

TEST_F(FeedbackFixture, CancelRaisedBetweenTextAndProgressStopsTheProgress) {
  tt::ThreadWindow cancelling([&](const tt::ThreadWindow::Message& m) {
    if (m.msg == WM_WORKER_TEXT) fb.cancel = 1;
  });
  fb.hwnd = cancelling.hwnd();
  feedback_send(u"text", &fb, 5);
  const auto m = cancelling.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].msg, UINT(WM_WORKER_TEXT));
}

TEST_F(FeedbackFixture, WorkerLogLinesReachTheWindowAndTheFileAfterCancel) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("worker");
  g_logMode = YQP_LOG_WINDOW;
  std::thread worker([&] {
    g_feedback = &fb;
    fb.running = 1;
    LogPrint(u"entry %d", 1);
    fb.cancel = 1;
    LogPrint(u"entry %d", 2);
    fb.running = 0;
  });
  worker.join();
  g_feedback = nullptr;
  const auto m = window.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, u"entry 1");
  EXPECT_NE(m[0].thread, std::this_thread::get_id());
  EXPECT_EQ(tt::log_lines(log), (std::vector<std::string>{"entry 1", "entry 2"}));
}

TEST(Feedback, LoggingOnTheWindowThreadIsHandledAtOnce) {
  tt::TempDir dir;
  tt::open_test_log("gui");
  std::u16string seen;
  HWND h = window_create(
      [](HWND, UINT msg, WPARAM, LPARAM lp, void* user) -> LRESULT {
        if (msg == WM_WORKER_TEXT) *static_cast<std::u16string*>(user) = reinterpret_cast<const char16_t*>(lp);
        return 0;
      },
      &seen, nullptr, nullptr);
  feedback fb;
  feedback_clear(&fb);
  fb.hwnd = h;
  g_feedback = &fb;
  g_logMode = YQP_LOG_WINDOW;
  LogPrint(u"now %s", u"here");
  g_feedback = nullptr;
  EXPECT_EQ(seen, u"now here");
  window_destroy(h);
}

}  // namespace
