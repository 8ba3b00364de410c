// Counted memory, the matrix record and the engine's error line.
//
// Every engine record and buffer goes through mem_malloc / mem_free so that the
// application can log at exit what was never released. A block counts with the
// size the heap reports for it, queried the same way in and out, so the byte
// counter returns to 0 once everything is freed.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/core.h"
#include "tarvex/tarvex.h"

std::atomic<int32_t> g_memCurrent{0};
std::atomic<int32_t> g_allocCount{0};
std::atomic<int32_t> g_freeCount{0};

void mem_reset() {
  g_memCurrent = 0;
  g_allocCount = 0;
  g_freeCount = 0;
}

// The test hook: allocations still to go before the one that fails (0: none
// fails), and the failures it caused. Atomic, so that one failure is made
// however many threads allocate.
static std::atomic<int32_t> g_failCountdown{0};
static std::atomic<int32_t> g_failHits{0};
// Failed allocations of this thread, real or injected.
static thread_local int32_t t_failures = 0;

void mem_fail_at(int32_t n) {
  g_failCountdown = n > 0 ? n : 0;
  g_failHits = 0;
}

int32_t mem_failed() { return g_failHits; }

int32_t mem_thread_failures() { return t_failures; }

static std::atomic<bool (*)()> g_failRule{nullptr};

void mem_fail_when(bool (*rule)()) {
  g_failRule = rule;
  g_failHits = 0;
}

static bool injected_failure() {
  if (bool (*rule)() = g_failRule.load(std::memory_order_relaxed)) {
    if (rule()) {
      ++g_failHits;
      return true;
    }
  }
  if (g_failCountdown.load(std::memory_order_relaxed) <= 0) return false;
  if (g_failCountdown.fetch_sub(1) != 1) return false;
  ++g_failHits;
  return true;
}

void mem_note_failure() { ++t_failures; }

static std::atomic<bool (*)()> g_outsideRule{nullptr};

void mem_fail_outside_when(bool (*rule)()) {
  g_outsideRule = rule;
  g_failHits = 0;
}

bool mem_outside_fails() {
  bool (*rule)() = g_outsideRule.load(std::memory_order_relaxed);
  if (rule && rule()) {
    ++g_failHits;
  } else if (!injected_failure()) {
    return false;
  }
  mem_note_failure();
  return true;
}

void mem_share_heap() {
#ifdef M_ARENA_MAX
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_ARENA_MAX, 1); });
#endif
}

static std::atomic<int32_t> g_giveBacks{0};

void mem_give_back() {
  malloc_trim(0);
  ++g_giveBacks;
}

int32_t mem_give_backs() { return g_giveBacks; }

static void* counted(void* p) {
  if (p) {
    g_memCurrent += int32_t(malloc_usable_size(p));
    ++g_allocCount;
  } else {
    ++t_failures;
  }
  return p;
}

void* mem_malloc(int32_t size) {
  if (size < 0 || injected_failure()) return counted(nullptr);
  return counted(malloc(size_t(size)));
}

void* mem_calloc(int32_t count, int32_t size) {
  if (count < 0 || size < 0 || injected_failure()) return counted(nullptr);
  return counted(calloc(size_t(count), size_t(size)));
}

void* mem_malloc64(int64_t size) {
  if (size < 0 || size > INT32_MAX) return counted(nullptr);
  return mem_malloc(int32_t(size));
}

void* mem_calloc64(int64_t count, int64_t size) {
  if (count < 0 || size < 0 || count > INT32_MAX || size > INT32_MAX || (size > 0 && count > INT32_MAX / size))
    return counted(nullptr);
  return mem_calloc(int32_t(count), int32_t(size));
}

void mem_free(void* p) {
  if (!p) return;
  g_memCurrent -= int32_t(malloc_usable_size(p));
  free(p);
  ++g_freeCount;
}

void mem_report() {
  const int32_t blocks = g_allocCount - g_freeCount;
  if (blocks != 0) LogPrint(u"%d block unfreed, unfreed memory is %d", blocks, int32_t(g_memCurrent));
}

matrix* mat_new(int32_t rows, int32_t cols, const double* init) {
  auto* m = static_cast<matrix*>(mem_malloc(sizeof(matrix)));
  if (!m) return nullptr;
  mat_init(m, rows, cols);
  if (init && m->data) memcpy(m->data, init, sizeof(double) * size_t(rows) * size_t(cols));
  return m;
}

void mat_init(matrix* m, int32_t rows, int32_t cols) {
  m->rows = rows;
  m->cols = cols;
  // A size the allocator cannot hand out fails like a refused allocation.
  const int64_t bytes = rows < 0 || cols < 0 ? -1 : int64_t(sizeof(double)) * rows * cols;
  m->data = static_cast<double*>(mem_malloc64(bytes));
}

void mat_free_data(matrix* m) {
  if (m->data) {
    mem_free(m->data);
    m->data = nullptr;
  }
}

void error_report(const char16_t* message, int32_t site) { LogPrint(u"(%d):\tERROR(%d):%s.", site, -1, message); }
