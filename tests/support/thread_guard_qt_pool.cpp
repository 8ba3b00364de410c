// The thread guard's view of Qt's thread pools (programs that link Qt): the
// pools' entry points are defined here, in the program, so that the
// program's calls (and Qt's own from its other libraries) come here first.
// Work the program hands to a pool is counted as a thread it starts, whether
// the pool starts a thread for it or runs it on one it started earlier; then
// the call goes on to Qt. No Qt header is included: these definitions take
// the names of its members. A work function (std::function) is passed by the
// address of the caller's copy, as a pointer is.
#include <dlfcn.h>

#include "tests/support/thread_guard.h"

namespace {

// Qt's own definition of the entry point named `symbol`.
template <typename Fn>
Fn qt_entry(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

// Counts the hand-off from `from` if it is the program's; while it lasts, a
// thread the pool starts for it is not judged again (its nearest caller
// outside Qt would be the entry point here, in the program).
class HandOff {
 public:
  explicit HandOff(const void* from) {
    thread_guard::count_hand_off(from);
    ++thread_guard::t_hand_offs;
  }
  ~HandOff() { --thread_guard::t_hand_offs; }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;
};

}  // namespace

#define POOL_START_RUNNABLE "_ZN11QThreadPool5startEP9QRunnablei"
#define POOL_START_FUNCTION "_ZN11QThreadPool5startESt8functionIFvvEEi"
#define POOL_TRY_START_RUNNABLE "_ZN11QThreadPool8tryStartEP9QRunnable"
#define POOL_TRY_START_FUNCTION "_ZN11QThreadPool8tryStartESt8functionIFvvEE"
#define POOL_RESERVED_RUNNABLE "_ZN11QThreadPool21startOnReservedThreadEP9QRunnable"
#define POOL_RESERVED_FUNCTION "_ZN11QThreadPool21startOnReservedThreadESt8functionIFvvEE"

// QThreadPool::start(QRunnable*, int) and start(std::function<void()>, int).
extern "C" void guard_pool_start_runnable(void* pool, void* runnable, int priority) __asm__(POOL_START_RUNNABLE);
extern "C" void guard_pool_start_function(void* pool, void* function, int priority) __asm__(POOL_START_FUNCTION);
// QThreadPool::tryStart(QRunnable*) and tryStart(std::function<void()>).
extern "C" bool guard_pool_try_start_runnable(void* pool, void* runnable) __asm__(POOL_TRY_START_RUNNABLE);
extern "C" bool guard_pool_try_start_function(void* pool, void* function) __asm__(POOL_TRY_START_FUNCTION);
// QThreadPool::startOnReservedThread(QRunnable*) and (std::function<void()>).
extern "C" void guard_pool_reserved_runnable(void* pool, void* runnable) __asm__(POOL_RESERVED_RUNNABLE);
extern "C" void guard_pool_reserved_function(void* pool, void* function) __asm__(POOL_RESERVED_FUNCTION);

void guard_pool_start_runnable(void* pool, void* runnable, int priority) {
  static const auto qt = qt_entry<void (*)(void*, void*, int)>(POOL_START_RUNNABLE);
  HandOff hand_off(__builtin_return_address(0));
  qt(pool, runnable, priority);
}

void guard_pool_start_function(void* pool, void* function, int priority) {
  static const auto qt = qt_entry<void (*)(void*, void*, int)>(POOL_START_FUNCTION);
  HandOff hand_off(__builtin_return_address(0));
  qt(pool, function, priority);
}

bool guard_pool_try_start_runnable(void* pool, void* runnable) {
  static const auto qt = qt_entry<bool (*)(void*, void*)>(POOL_TRY_START_RUNNABLE);
  HandOff hand_off(__builtin_return_address(0));
  return qt(pool, runnable);
}

bool guard_pool_try_start_function(void* pool, void* function) {
  static const auto qt = qt_entry<bool (*)(void*, void*)>(POOL_TRY_START_FUNCTION);
  HandOff hand_off(__builtin_return_address(0));
  return qt(pool, function);
}

void guard_pool_reserved_runnable(void* pool, void* runnable) {
  static const auto qt = qt_entry<void (*)(void*, void*)>(POOL_RESERVED_RUNNABLE);
  HandOff hand_off(__builtin_return_address(0));
  qt(pool, runnable);
}

void guard_pool_reserved_function(void* pool, void* function) {
  static const auto qt = qt_entry<void (*)(void*, void*)>(POOL_RESERVED_FUNCTION);
  HandOff hand_off(__builtin_return_address(0));
  qt(pool, function);
}
