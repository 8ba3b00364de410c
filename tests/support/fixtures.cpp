/*
 * Process-level fixtures for engine tests: temporary folders, file and UTF helpers, resource
 * limits for death-test children, a seccomp filter that fails file opens, and windows served by
 * their own threads. ThreadWindow's thread creates its window, then loops waiting and serving
 * posted messages until stopped, recording each handled message under a mutex. FeedbackChannel
 * builds on it to publish a feedback record in g_feedback and raise its cancel flag from the
 * window's thread. WaitRelease runs a release callback on a thread of its own and sends a rescue
 * message if Returned is not called within a minute.
 */
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/utf.h"

namespace tt {

// mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable array.
TempDir::TempDir(bool enter) {
  char tmpl[] = "/tmp/tarvex_test_XXXXXX";
  path_ = mkdtemp(tmpl);
  if (enter) {
    char cwd[4096];
    // previous_ is set only when entering, and an empty previous_ tells the destructor not to
    // change back; a failing getcwd falls back to /.
    previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (chdir(path_.c_str()) != 0) abort();
  }
}

TempDir::~TempDir() {
  // The destructor leaves the folder before removing it. chmod first gives the owner back any
  // permissions a test took away, so that rm -rf can enter every subfolder.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) abort();
  const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

// A missing file yields an empty string, because nothing is inserted from an unopened stream.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Creates each prefix that ends before a slash, then the whole path; for /a/b that is /a, then
// /a/b. Errors such as an existing folder are ignored.
void make_dirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos)
    if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
}

std::u16string u16(const std::string& utf8) {
  std::u16string out;
  utf8_to_utf16(utf8, out);
  return out;
}

std::string u8(const std::u16string& text) {
  std::string out;
  utf16_to_utf8(text.c_str(), out);
  return out;
}

std::string open_test_log(const std::string& name) {
  OpenLog(u16(name).c_str());
  return "./TARVEX_" + name + ".log";
}

// The first field of /proc/self/statm is the total size in pages, so pages times the page size
// gives bytes; unreadable data leaves 0.
int64_t address_space_bytes() {
  long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  return int64_t(pages) * sysconf(_SC_PAGESIZE);
}

bool limit_address_space(int megabytes) {
  const int64_t now = address_space_bytes();
  rlimit limit;
  // Soft and hard limits both become the current size plus megabytes shifted into bytes; 64 on a
  // size of 100000000 bytes gives 167108864.
  limit.rlim_cur = limit.rlim_max = rlim_t(now) + (rlim_t(megabytes) << 20);
  // When the current size is unknown (0), setrlimit is never called.
  return now > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

NoMoreOpenFiles::NoMoreOpenFiles() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  previous_ = limit.rlim_cur;
  // The lowest free descriptor: every one below it is in use.
  const int free_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (free_fd < 0) return;
  close(free_fd);
  // With the soft limit equal to the lowest free descriptor, the next open would need a descriptor
  // at or above the limit and fails; with 0..4 open, the limit becomes 5.
  limit.rlim_cur = rlim_t(free_fd);
  set_ = setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

NoMoreOpenFiles::~NoMoreOpenFiles() {
  rlimit limit;
  // Only the soft limit is restored, and only if the constructor lowered it; the hard limit read
  // back is kept.
  if (!set_ || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = rlim_t(previous_);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) abort();
}

namespace {

#if defined(__x86_64__)
// On other architectures this is 0, which makes file_opens_can_fail report false.
const uint32_t k_audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const uint32_t k_audit_arch = AUDIT_ARCH_AARCH64;
#else
const uint32_t k_audit_arch = 0;
#endif
#ifdef __NR_open
const uint32_t k_nr_open = __NR_open;
#else
const uint32_t k_nr_open = UINT32_MAX;  // no such call
#endif

// The low word of a system call's argument `n` (little endian).
constexpr uint32_t argument(int n) { return uint32_t(offsetof(seccomp_data, args) + sizeof(uint64_t) * size_t(n)); }

}  // namespace

bool file_opens_can_fail() {
  // A filter at a null address: EFAULT (or EACCES, refused before it is read)
  // where the kernel filters, EINVAL where it does not.
  return k_audit_arch != 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr) != 0 && errno != EINVAL;
}

bool fail_every_file_open(int error) {
  if (!file_opens_can_fail()) return false;
  // Each jump skips as many instructions as it names: "allow" is at 10,
  // "fail" at 11.
  sock_filter program[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k_audit_arch, 0, 8),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)),  // openat's flags
      /* 5 */ BPF_STMT(BPF_JMP | BPF_JA, 2),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k_nr_open, 0, 3),
      /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(1)),  // open's flags
      /* 8 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 1, 0),
      /* 9 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_NONBLOCK, 1, 0),
      /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
  };
  // Trace of the filter: a call from another architecture jumps from 1 to allow. openat loads
  // argument 2 and jumps to 8, open loads argument 1, and any other call goes to allow. Flags with
  // O_DIRECTORY allow; otherwise O_NONBLOCK fails with `error`. The kernel copies the program on
  // install, so the local array may then go out of scope.
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Every thread of the process, and those it starts later.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

// Lines are split only at CR LF, so a lone LF stays inside a line. A trailing CR LF adds no empty
// last line, because pos then reaches the size.
std::vector<std::string> log_lines(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  if (!lines.empty() && lines[0].rfind("file open: ", 0) == 0) lines.erase(lines.begin());
  return lines;
}

ThreadWindow::ThreadWindow(Handler on_message) : handler_(std::move(on_message)) {
  // The thread creates the window itself, so the window belongs to that thread and every message
  // is served there.
  thread_ = std::thread([this] {
    hwnd_ = window_create(&ThreadWindow::proc, this, &ThreadWindow::wake, this);
    // window_wait(20) bounds each turn, so stop_ and destroy_ are noticed within about one turn.
    while (!stop_) {
      // exchange clears the request, so each destroy() call destroys the window once.
      if (destroy_.exchange(false)) window_destroy(hwnd_);
      window_wait(20);
      window_serve_posted();
    }
    window_destroy(hwnd_);
  });
  while (!hwnd_) std::this_thread::yield();
}

// Joining waits until the thread has destroyed its window, so proc cannot run on this object
// afterwards.
ThreadWindow::~ThreadWindow() {
  stop_ = true;
  thread_.join();
}

// The caller spins until IsWindow reports the handle gone, so the destruction has finished on the
// window's thread by the time destroy returns.
void ThreadWindow::destroy() {
  destroy_ = true;
  while (IsWindow(hwnd_)) std::this_thread::yield();
}

std::vector<ThreadWindow::Message> ThreadWindow::messages() {
  std::lock_guard<std::mutex> lock(lock_);
  return messages_;
}

std::vector<std::thread::id> ThreadWindow::senders() {
  std::lock_guard<std::mutex> lock(lock_);
  return senders_;
}

// Runs on the sending thread, as the message is queued.
void ThreadWindow::wake(void* user) {
  auto* self = static_cast<ThreadWindow*>(user);
  std::lock_guard<std::mutex> lock(self->lock_);
  self->senders_.push_back(std::this_thread::get_id());
}

LRESULT ThreadWindow::proc(HWND, UINT msg, WPARAM wp, LPARAM lp, void* user) {
  auto* self = static_cast<ThreadWindow*>(user);
  Message m{msg, wp, {}, std::this_thread::get_id()};
  // For WM_WORKER_TEXT, lp is read as a null-terminated UTF-16 string and copied while the message
  // is handled.
  if (msg == WM_WORKER_TEXT && lp) m.text = reinterpret_cast<const char16_t*>(lp);
  {
    std::lock_guard<std::mutex> lock(self->lock_);
    self->messages_.push_back(m);
  }
  // The handler runs outside the lock, so it may call messages() or senders() without deadlocking.
  if (self->handler_) self->handler_(m);
  return 1;
}

// The handler compares each progress value with cancel_at; with cancel_at 3, handling progress 3
// sets fb.cancel on the window's thread.
FeedbackChannel::FeedbackChannel(int cancel_at, bool publish)
    : cancel_at(cancel_at), win([this](const ThreadWindow::Message& m) {
        if (m.msg == WM_WORKER_PROGRESS && int(m.wp) == this->cancel_at) fb.cancel = 1;
      }) {
  // The record is cleared before it is given the window handle, so no earlier hwnd or cancel value
  // survives.
  feedback_clear(&fb);
  fb.hwnd = win.hwnd();
  if (publish) this->publish();
}

// g_feedback stops pointing at fb before fb and the window are destroyed.
FeedbackChannel::~FeedbackChannel() { withdraw(); }

void FeedbackChannel::publish() { g_feedback = &fb; }

void FeedbackChannel::withdraw() { g_feedback = nullptr; }

std::vector<int> FeedbackChannel::values() {
  std::vector<int> v;
  for (const auto& m : win.messages())
    if (m.msg == WM_WORKER_PROGRESS) v.push_back(int(m.wp));
  return v;
}

// The window is created on the constructing thread, which is the waiting one, so a message sent to
// it is handled by that thread.
WaitRelease::WaitRelease(std::function<void(HWND waiting)> release)
    : hwnd_(window_create(&WaitRelease::proc, nullptr, nullptr, nullptr)) {
  thread_ = std::thread([this, release = std::move(release)] {
    release(hwnd_);
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate covers spurious wakeups, and a Returned that came before the wait began.
    if (returned_cv_.wait_for(lock, std::chrono::minutes(1), [this] { return returned_; })) return;
    // rescued_ is set under the lock, so a later Returned reports false. SendMessageW is called
    // after unlocking because it may block until the waiting thread serves it.
    rescued_ = true;
    lock.unlock();
    SendMessageW(hwnd_, WM_USER, 0, 0);
  });
}

// Marking the wait as returned ends the thread's minute-long wait at once, so join does not wait
// it out.
WaitRelease::~WaitRelease() {
  Returned();
  window_destroy(hwnd_);  // a rescue still waiting to be served returns
  thread_.join();
}

bool WaitRelease::Returned() {
  std::lock_guard<std::mutex> lock(lock_);
  returned_ = true;
  returned_cv_.notify_all();
  return !rescued_;
}

// mem_reset runs first, so the test's memory counts start from zero. param_read gets a null
// source, and lib starts as all-zero bytes.
void LibraryRecords::open_records(const std::string& log_name) {
  mem_reset();
  log = open_test_log(log_name);
  param_read(nullptr, &params);
  hfv_init(&desc, 48, 512, 6);
  memset(&lib, 0, sizeof lib);
}

void LibraryRecords::release_records() {
  lib_free(&lib);
  hfv_free(&desc);
}

}  // namespace tt
