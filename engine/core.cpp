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

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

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

// The keep the calling thread's allocations use for now, if any.
static thread_local mem_keep* t_keep = nullptr;
static thread_local bool t_own_off = false;
static thread_local bool t_own_made = false;

mem_keep* mem_keep_of_thread() {
  if (t_own_off) return nullptr;
  static thread_local mem_keep own(k_thread_keep_bytes);
  t_own_made = true;
  return &own;
}

void mem_keep_thread_off() {
  // Made only when it was used: making it allocates (its release at the
  // thread's end is registered).
  if (t_own_made) mem_keep_release(mem_keep_of_thread());
  t_own_off = true;
}

static mem_keep* current_keep() { return t_keep ? t_keep : mem_keep_of_thread(); }

mem_keep_use::mem_keep_use(mem_keep* keep) : previous_(t_keep) { t_keep = keep; }

mem_keep_use::~mem_keep_use() { t_keep = previous_; }

// A kept block is out of bounds for everything but the keep: `kept` marks it
// so under AddressSanitizer, and false marks it usable again.
static void keep_mark(void* p, size_t bytes, bool kept) {
#ifdef __SANITIZE_ADDRESS__
  if (kept)
    ASAN_POISON_MEMORY_REGION(p, bytes);
  else
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p, (void)bytes, (void)kept;
#endif
}

// Bytes held by all keeps.
static std::atomic<int64_t> g_kept{0};

static void keep_drop(mem_keep* k, int32_t slot) {
  k->held -= k->bytes[slot];
  g_kept -= int64_t(k->bytes[slot]);
  --k->count;
  k->block[slot] = k->block[k->count];
  k->bytes[slot] = k->bytes[k->count];
}

// The smallest kept block of `size` bytes or more and at most twice that,
// taken out of the keep; null when there is none. Before a new block is
// allocated instead, the smallest kept blocks are freed until the keep and
// what its thread holds fit within the most it held before.
static void* keep_take(mem_keep* k, size_t size) {
  std::lock_guard<std::mutex> hold(k->lock);
  int32_t best = -1;
  for (int32_t i = 0; i < k->count; ++i)
    if (k->bytes[i] >= size && k->bytes[i] / 2 <= size && (best < 0 || k->bytes[i] < k->bytes[best])) best = i;
  if (best >= 0) {
    void* p = k->block[best];
    keep_mark(p, k->bytes[best], false);
    k->in_use += k->bytes[best];
    keep_drop(k, best);
    return p;
  }
  while (k->count > 0 && k->in_use + k->held + size > k->peak) {
    int32_t smallest = 0;
    for (int32_t i = 1; i < k->count; ++i)
      if (k->bytes[i] < k->bytes[smallest]) smallest = i;
    keep_mark(k->block[smallest], k->bytes[smallest], false);
    free(k->block[smallest]);
    keep_drop(k, smallest);
  }
  return nullptr;
}

static void keep_note_new(mem_keep* k, size_t bytes) {
  std::lock_guard<std::mutex> hold(k->lock);
  k->in_use += bytes;
  if (k->in_use + k->held > k->peak) k->peak = k->in_use + k->held;
}

// True when the keep takes the freed block: one its thread allocated while
// using it, with a slot free and room under the keep's cap.
static bool keep_give(mem_keep* k, void* p, size_t bytes) {
  std::lock_guard<std::mutex> hold(k->lock);
  const bool ours = k->in_use >= bytes;
  k->in_use = ours ? k->in_use - bytes : 0;
  if (!ours || k->count == mem_keep::k_slots || k->held + bytes > k->cap) return false;
  keep_mark(p, bytes, true);
  k->block[k->count] = p;
  k->bytes[k->count] = bytes;
  ++k->count;
  k->held += bytes;
  g_kept += int64_t(bytes);
  return true;
}

void mem_keep_release(mem_keep* k) {
  std::lock_guard<std::mutex> hold(k->lock);
  for (int32_t i = 0; i < k->count; ++i) {
    keep_mark(k->block[i], k->bytes[i], false);
    free(k->block[i]);
  }
  g_kept -= int64_t(k->held);
  k->count = 0;
  k->held = 0;
}

size_t mem_keep_held(mem_keep* k) {
  std::lock_guard<std::mutex> hold(k->lock);
  return k->held;
}

int64_t mem_kept_by_others() {
  int64_t others = g_kept;
  mem_keep* own = mem_keep_of_thread();
  if (t_keep && t_keep != own) others -= int64_t(mem_keep_held(t_keep));
  if (own) others -= int64_t(mem_keep_held(own));
  return others;
}

mem_keep::~mem_keep() { mem_keep_release(this); }

// A block from the calling thread's keep or from the heap; the keep gives
// back what it holds before the heap is asked a second time.
static void* heap_block(size_t bytes, bool cleared) {
  mem_keep* k = bytes >= k_keep_min_bytes ? current_keep() : nullptr;
  if (k) {
    if (void* p = keep_take(k, bytes)) {
      if (cleared) memset(p, 0, bytes);
      return p;
    }
  }
  void* p = cleared ? calloc(1, bytes) : malloc(bytes);
  if (!p) {
    mem_keep* any = k ? k : current_keep();
    if (any) {
      mem_keep_release(any);
      p = cleared ? calloc(1, bytes) : malloc(bytes);
    }
  }
  if (p && k) keep_note_new(k, malloc_usable_size(p));
  return p;
}

void* mem_malloc(int32_t size) {
  if (size < 0 || injected_failure()) return counted(nullptr);
  return counted(heap_block(size_t(size), false));
}

void* mem_calloc(int32_t count, int32_t size) {
  if (count < 0 || size < 0 || injected_failure()) return counted(nullptr);
  return counted(heap_block(size_t(count) * size_t(size), true));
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
  const size_t bytes = malloc_usable_size(p);
  g_memCurrent -= int32_t(bytes);
  mem_keep* k = bytes >= k_keep_min_bytes ? current_keep() : nullptr;
  if (!k || !keep_give(k, p, bytes)) free(p);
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
