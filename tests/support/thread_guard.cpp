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

// The C and C++ runtimes between a caller and the thread it starts.
bool runtime(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  return std::strncmp(name, "libc.so", 7) == 0 || std::strncmp(name, "libstdc++.so", 12) == 0 ||
         std::strncmp(name, "libgcc_s.so", 11) == 0 || std::strncmp(name, "libpthread.so", 13) == 0;
}

// Whether the nearest caller outside the runtimes and QThread::start is the
// program itself; `frames` start at pthread_create's caller.
bool started_by_program(void* const* frames, int n) {
  for (int i = 0; i < n; ++i) {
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
  const int n = backtrace(frames, 64);  // frames[0] is this function
  if (started_by_program(frames + 1, n - 1)) g_started.fetch_add(1);
  return next(thread, attr, start, arg);
}
