// Window handles served by Qt: a worker's SendMessageW runs on the GUI
// thread, PostMessageW waits for the event loop, and the GUI thread's wait for
// a worker keeps serving the worker's sends.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "app/res/resource.h"
#include "framework/Dialog.h"
#include "framework/WindowHandle.h"
#include "tarvex/tarvex.h"
#include "tests/app/qt_fixture.h"

namespace {

struct Seen {
  UINT msg;
  WPARAM wp;
  std::thread::id thread;
};

class Handles : public ::testing::Test {
 protected:
  void SetUp() override { tt::qt_app(); }
  CWindowHandle::Proc recorder(LRESULT result = 0) {
    return [this, result](UINT msg, WPARAM wp, LPARAM) {
      seen.push_back({msg, wp, std::this_thread::get_id()});
      return result + LRESULT(wp);
    };
  }
  std::vector<Seen> seen;  // written on the GUI thread only
  const std::thread::id gui = std::this_thread::get_id();
};

TEST_F(Handles, WorkerSendRunsOnTheGuiThreadAndWaitsForTheResult) {
  CWindowHandle w(recorder(100));
  std::atomic<LRESULT> result{-1};
  QEventLoop loop;
  std::thread worker([&] {
    result = SendMessageW(w.hwnd(), WM_WORKER_PROGRESS, 7, 0);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_EQ(result.load(), 107);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, UINT(WM_WORKER_PROGRESS));
  EXPECT_EQ(seen[0].thread, gui);
}

TEST_F(Handles, PostsWaitForTheEventLoop) {
  CWindowHandle w(recorder());
  std::thread worker([&] { EXPECT_EQ(PostMessageW(w.hwnd(), WM_WORKER_DONE, 1, 0), 1); });
  worker.join();
  EXPECT_TRUE(seen.empty());
  tt::spin();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, UINT(WM_WORKER_DONE));
  EXPECT_EQ(seen[0].thread, gui);
}

// The stop request of the worker dialogs: the GUI thread waits for the worker
// to clear its running flag, without an event loop, while the worker is still
// sending (and so cannot see the flag before its sends are served).
TEST_F(Handles, WaitingForAWorkerServesItsSends) {
  CWindowHandle w(recorder());
  std::atomic<int32_t> running{1};
  std::thread worker([&] {
    for (WPARAM i = 0; i < 3; ++i) SendMessageW(w.hwnd(), WM_WORKER_PROGRESS, i, 0);
    PostMessageW(w.hwnd(), WM_WORKER_DONE, 0, 0);
    running = 0;
  });
  WaitWhileRunning(running, 500);
  worker.join();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].wp, i);
    EXPECT_EQ(seen[i].thread, gui);
  }
  tt::spin();  // the post is left for the event loop
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].msg, UINT(WM_WORKER_DONE));
}

TEST_F(Handles, AGoneHandleAnswersNothing) {
  HWND h;
  {
    CWindowHandle w(recorder(5));
    h = w.hwnd();
    EXPECT_TRUE(IsWindow(h));
    PostMessageW(h, WM_WORKER_TEXT, 0, 0);
  }
  EXPECT_FALSE(IsWindow(h));
  LRESULT r = -1;
  std::thread worker([&] { r = SendMessageW(h, WM_WORKER_TEXT, 1, 0); });
  worker.join();
  EXPECT_EQ(r, 0);
  tt::spin();
  EXPECT_TRUE(seen.empty());  // the queued post went with the window
}

class MessageDialog : public CDialog {
 public:
  MessageDialog() : CDialog(IDD_ABOUTBOX) {}
  std::vector<UINT> messages;

 protected:
  LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override {
    messages.push_back(msg);
    return 1;
  }
};

TEST_F(Handles, ADialogsHandleLivesWithItsWindow) {
  MessageDialog dlg;
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
  ASSERT_TRUE(dlg.Create(IDD_ABOUTBOX, nullptr));
  const HWND h = dlg.GetSafeHwnd();
  ASSERT_TRUE(IsWindow(h));
  LRESULT r = 0;
  QEventLoop loop;
  std::thread worker([&] {
    r = SendMessageW(h, WM_WORKER_TEXT, 0, 0);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(dlg.messages, std::vector<UINT>{UINT(WM_WORKER_TEXT)});
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(dlg.DestroyWindow());
}

}  // namespace
