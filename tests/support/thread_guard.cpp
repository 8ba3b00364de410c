// Linked into the test programs whose tests carry no ctest label "threads"
// (tests/CMakeLists.txt): ThreadSanitizer runs only the labelled tests, so a
// test there that starts a thread fails. A thread counts when the program's
// own code starts it (std::thread, the engine's pool, the worker dialog,
// ThreadWindow, a QThread of its own, a Qt thread pool starting one for it);
// in the programs that link Qt (built with TARVEX_THREAD_GUARD_QT, with
// thread_guard_qt_pool.cpp) so does work the program hands to a Qt thread
// pool, which may run it on a thread the pool started earlier. The helper
// threads Qt starts for its own work (image conversion, the file dialog's
// folder watcher) run none of the program's code and do not count.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/thread_guard.h"

#ifdef TARVEX_THREAD_GUARD_QT
#include <QThreadPool>
#endif

namespace {

using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<int> g_started{0};

const void* program_base() {
  static const void* base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&program_base), &info) ? info.dli_fbase : nullptr;
  }();
  return base;
}

// The C and C++ runtimes (and a sanitizer's) between a caller and the thread
// it starts.
bool runtime(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  for (const char* lib : {"libc.so", "libstdc++.so", "libgcc_s.so", "libpthread.so", "libasan.so", "libubsan.so"})
    if (std::strncmp(name, lib, std::strlen(lib)) == 0) return true;
  return false;
}

// QThread::start and Qt's thread pools (QThreadPool, QThreadPoolPrivate),
// through which a thread is started for work handed to a pool.
bool qt_thread_start(const char* symbol) {
  for (const char* prefix : {"_ZN7QThread5start", "_ZN11QThreadPool", "_ZN18QThreadPoolPrivate"})
    if (std::strncmp(symbol, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// Whether the nearest caller from frames[first] on, outside the runtimes and
// Qt's thread starts, is the program itself.
bool program_from(void* const* frames, int n, int first) {
  for (int i = first; i < n; ++i) {
    Dl_info info{};
    if (!dladdr(frames[i], &info)) return false;
    if (info.dli_fbase == program_base()) return true;
    if (info.dli_fname && runtime(info.dli_fname)) continue;
    if (info.dli_sname && qt_thread_start(info.dli_sname)) continue;
    return false;
  }
  return false;
}

// Whether the nearest caller of pthread_create outside the runtimes and Qt's
// thread starts is the program itself. The frames start where backtrace()
// was called, which a sanitizer's own backtrace() may precede with its own.
bool started_by_program(void* const* frames, int n, const void* create) {
  int first = 1;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) && info.dli_saddr == create) {
      first = i + 1;
      break;
    }
  }
  return program_from(frames, n, first);
}

class ThreadGuard : public testing::EmptyTestEventListener {
  // Threads of its own first, each way the program may start one: a guard
  // that did not see one would pass every test that starts it so.
  void OnTestProgramStart(const testing::UnitTest&) override {
    expect_seen("a std::thread of the program", [] { std::thread([] {}).join(); });
#ifdef TARVEX_THREAD_GUARD_QT
    expect_seen("the program's work on a QThreadPool", [] {
      QThreadPool pool;
      pool.start([] {});
      pool.waitForDone();
    });
    // Work on a thread the pool started for earlier work, which has fallen
    // idle: Qt's image conversions leave such threads in the global pool.
    QThreadPool* global = QThreadPool::globalInstance();
    std::atomic<bool> ran{false};
    global->start([&ran] { ran = true; });
    while (!ran.load() || global->activeThreadCount() > 0) std::this_thread::yield();
    expect_seen("the program's work on an idle thread of a QThreadPool", [global] { global->start([] {}); });
    global->waitForDone();
    {
      // A thread a pool starts for queued work of the program once the
      // program lets it have more threads: no work is handed over then.
      QThreadPool pool;
      pool.setMaxThreadCount(1);
      std::atomic<bool> go{false};
      pool.start([&go] {
        while (!go.load()) std::this_thread::yield();
      });
      pool.start([] {});  // queued behind the first
      expect_seen("a QThreadPool's thread for the program's queued work", [&pool] { pool.setMaxThreadCount(2); });
      go = true;
      pool.waitForDone();
    }
#endif
    counted_ = g_started.load();
  }
  template <typename Start>
  static void expect_seen(const char* way, Start start) {
    const int before = g_started.load();
    start();
    if (g_started.load() == before) ADD_FAILURE() << "the thread guard does not see " << way;
  }
  void OnTestEnd(const testing::TestInfo&) override {
    // Threads started (and hand-offs to a pool) since the previous test
    // ended, its suite's set-up too.
    const int started = g_started.load() - counted_;
    counted_ += started;
    if (started > 0)
      ADD_FAILURE() << "this test started " << started
                    << " thread(s) (or handed work to a Qt thread pool), but the tests of its program carry no "
                       "ctest label \"threads\", so "
                       "ThreadSanitizer never runs it: its source belongs to a thread program "
                       "(TARVEX_ENGINE_THREAD_TESTS or TARVEX_APP_THREAD_TESTS in tests/CMakeLists.txt)";
  }
  int counted_ = 0;
};

[[maybe_unused]] const bool g_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadGuard);
  return true;
}();

}  // namespace

thread_local int thread_guard::t_hand_offs = 0;

bool thread_guard::count_hand_off(const void* from) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  for (int i = 0; i < n; ++i) {
    if (frames[i] != from) continue;
    if (!program_from(frames, n, i)) return false;
    g_started.fetch_add(1);
    return true;
  }
  return false;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  static const create_fn next = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  void* frames[64];
  const int n = backtrace(frames, 64);
  if (thread_guard::t_hand_offs == 0 && started_by_program(frames, n, reinterpret_cast<const void*>(&pthread_create)))
    g_started.fetch_add(1);
  return next(thread, attr, start, arg);
}
