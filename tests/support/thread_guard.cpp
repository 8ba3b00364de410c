// Linked into the test programs whose tests carry no ctest label "threads"
// (tests/CMakeLists.txt): ThreadSanitizer runs only the labelled tests, so a
// test there that starts a thread fails. A thread counts when the program's
// own code starts it (std::thread, the engine's pool, the worker dialog,
// ThreadWindow, a QThread of its own); the helper threads Qt starts for its
// own work (image conversion, the file dialog's folder watcher) run none of
// the program's code and do not count.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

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

// Whether the nearest caller of pthread_create outside the runtimes and
// QThread::start is the program itself. The frames start where backtrace()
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
  for (int i = first; i < n; ++i) {
    Dl_info info{};
    if (!dladdr(frames[i], &info)) return false;
    if (info.dli_fbase == program_base()) return true;
    if (info.dli_fname && runtime(info.dli_fname)) continue;
    if (info.dli_sname && std::strncmp(info.dli_sname, "_ZN7QThread5start", 17) == 0) continue;
    return false;
  }
  return false;
}

class ThreadGuard : public testing::EmptyTestEventListener {
  // A thread of its own first: a guard that did not see it would pass
  // everything.
  void OnTestProgramStart(const testing::UnitTest&) override {
    std::thread([] {}).join();
    if (g_started.load() == 0) ADD_FAILURE() << "the thread guard does not see the threads the program starts";
    counted_ = g_started.load();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    // Threads started since the previous test ended, its suite's set-up too.
    const int started = g_started.load() - counted_;
    counted_ += started;
    if (started > 0)
      ADD_FAILURE() << "this test started " << started
                    << " thread(s), but the tests of its program carry no ctest label \"threads\", so "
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

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  static const create_fn next = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  void* frames[64];
  const int n = backtrace(frames, 64);
  if (started_by_program(frames, n, reinterpret_cast<const void*>(&pthread_create))) g_started.fetch_add(1);
  return next(thread, attr, start, arg);
}
