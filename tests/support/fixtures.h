// Small fixtures for engine tests: a temporary folder that is also the current
// directory, file helpers, and a window served by a plain thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarvex/tarvex.h"

namespace tt {

// Makes a fresh folder under /tmp and, when `enter`, makes it the current
// directory; both are undone on destruction.
class TempDir {
 public:
  explicit TempDir(bool enter = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);

std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& text);

// Opens ./TARVEX_<name>.log and returns its file name.
std::string open_test_log(const std::string& name);

// The log file's lines after the "file open" line, split at CR LF.
std::vector<std::string> log_lines(const std::string& path);

// The process's address space in bytes (what ulimit -v bounds), 0 when it
// cannot be read.
int64_t address_space_bytes();
// Lets the address space grow by `megabytes` at most from now on (for the
// child process of a death test); false when no limit could be set.
bool limit_address_space(int megabytes);

// While it lives, the process can open no further file (EMFILE): its limit of
// open files is lowered to the descriptors in use, and raised again on
// destruction. For the child process of a death test.
class NoMoreOpenFiles {
 public:
  NoMoreOpenFiles();
  ~NoMoreOpenFiles();
  NoMoreOpenFiles(const NoMoreOpenFiles&) = delete;
  NoMoreOpenFiles& operator=(const NoMoreOpenFiles&) = delete;
  bool set() const { return set_; }

 private:
  bool set_ = false;
  uint64_t previous_ = 0;
};

// Whether fail_every_file_open can work here (the kernel filters system calls).
bool file_opens_can_fail();
// From now on, for the rest of the process and on all its threads, every open
// of a file that asks not to wait (O_NONBLOCK), as each of the engine's opens
// by name does, fails with `error`; folders and other opens (the test's own,
// a program's libraries) open as before. A system call filter, never lifted,
// for the child process of a death test; false when none could be set.
bool fail_every_file_open(int error);

// A window served by a thread of its own; every message it handles is recorded.
class ThreadWindow {
 public:
  struct Message {
    UINT msg;
    WPARAM wp;
    std::u16string text;  // the text of WM_WORKER_TEXT
    std::thread::id thread;
  };
  using Handler = std::function<void(const Message&)>;

  explicit ThreadWindow(Handler on_message = nullptr);
  ~ThreadWindow();
  HWND hwnd() const { return hwnd_; }
  std::thread::id thread_id() const { return thread_.get_id(); }
  std::vector<Message> messages();
  // The threads that sent or posted to the window from another thread, one
  // per message, in the order they queued them.
  std::vector<std::thread::id> senders();
  void destroy();  // destroys the window on its own thread

 private:
  static LRESULT proc(HWND, UINT, WPARAM, LPARAM, void*);
  static void wake(void*);
  Handler handler_;
  std::mutex lock_;
  std::vector<Message> messages_;
  std::vector<std::thread::id> senders_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> destroy_{false};
  std::atomic<HWND> hwnd_{nullptr};
  std::thread thread_;
};

// A worker's feedback record on a ThreadWindow, published in g_feedback from
// construction (unless `publish` is false) until withdraw() or destruction.
// When the window handles the progress value `cancel_at` it raises the
// record's cancel flag, as a dialog's stop button would.
class FeedbackChannel {
 public:
  explicit FeedbackChannel(int cancel_at = -1, bool publish = true);
  ~FeedbackChannel();
  FeedbackChannel(const FeedbackChannel&) = delete;
  FeedbackChannel& operator=(const FeedbackChannel&) = delete;
  void publish();   // g_feedback = &fb
  void withdraw();  // g_feedback = nullptr
  // The progress values the window handled, in order.
  std::vector<int> values();

  feedback fb;
  std::atomic<int> cancel_at;
  ThreadWindow win;  // after fb and cancel_at, which its handler reads
};

// Ends a wait of the calling thread from a thread of its own, for tests of a
// wait that only a notification (window_notify) should end: `release` runs
// there at once, given a window of the waiting thread, and clears the flag the
// wait tests and notifies (having first made sure the wait has begun). A wait
// that has not ended a minute later (it missed the notification; its own time
// limit is far longer) is ended by a message sent to that window instead, so
// the test fails rather than hangs.
class WaitRelease {
 public:
  explicit WaitRelease(std::function<void(HWND waiting)> release);
  ~WaitRelease();
  WaitRelease(const WaitRelease&) = delete;
  WaitRelease& operator=(const WaitRelease&) = delete;
  // Called by the waiting thread once its wait returned: whether `release`
  // ended it (false: the rescue message did).
  bool Returned();

 private:
  static LRESULT proc(HWND, UINT, WPARAM, LPARAM, void*) { return 0; }
  HWND hwnd_;
  std::mutex lock_;
  std::condition_variable returned_cv_;
  bool returned_ = false;
  bool rescued_ = false;
  std::thread thread_;
};

// The records most library tests start from: a fresh log, the default
// parameters, a 48 x 512 descriptor and an empty library.
struct LibraryRecords {
  TempDir dir;
  std::string log;
  control_params params;
  hfv desc;
  iris_lib lib;
  // Counts memory from zero, opens the test log `log_name` and fills the
  // records.
  void open_records(const std::string& log_name);
  // Releases the library and the descriptor (the log stays open).
  void release_records();
};

}  // namespace tt
