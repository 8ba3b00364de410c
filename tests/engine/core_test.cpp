// Counted allocator, matrices and the error line.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core.h"
#include "engine/pool.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

TEST(CountedMemory, BalanceReturnsToZeroAndReportsNothing) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("mem");
  mem_reset();
  void* a = mem_malloc(13);
  void* b = mem_calloc(7, 9);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(g_allocCount, 2);
  EXPECT_EQ(g_memCurrent, int32_t(malloc_usable_size(a) + malloc_usable_size(b)));
  mem_free(a);
  mem_free(b);
  EXPECT_EQ(g_memCurrent, 0);
  EXPECT_EQ(g_freeCount, 2);
  mem_report();
  EXPECT_TRUE(tt::log_lines(log).empty());
}

TEST(CountedMemory, LeakLineNamesBlocksAndHeapSize) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("leak");
  mem_reset();
  void* kept = mem_malloc(100);
  const int32_t size = int32_t(malloc_usable_size(kept));
  EXPECT_GE(size, 100);
  mem_report();
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"1 block unfreed, unfreed memory is " + std::to_string(size)});
  mem_free(kept);
}

TEST(CountedMemory, ReportCountsBlocksNotBytes) {
  // Equal counts log nothing even when the byte counter was disturbed.
  tt::TempDir dir;
  const std::string log = tt::open_test_log("bytes");
  mem_reset();
  mem_free(mem_malloc(8));
  g_memCurrent = 77;
  mem_report();
  EXPECT_TRUE(tt::log_lines(log).empty());
}

TEST(CountedMemory, CallocZeroFillsAndFailuresCountNothing) {
  mem_reset();
  auto* p = static_cast<unsigned char*>(mem_calloc(64, 4));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0);
  mem_free(p);
  EXPECT_EQ(mem_malloc(-1), nullptr);
  EXPECT_EQ(mem_calloc(-1, 4), nullptr);
  EXPECT_EQ(g_allocCount, 1);
  mem_free(nullptr);
  EXPECT_EQ(g_freeCount, 1);
}

// Sizes reckoned in 64 bits: what the counted allocator cannot hand out is
// refused like an allocation the heap refused, so the steps that test the
// thread's failures see it.
TEST(CountedMemory, SizesBeyondTheAllocatorAreRefusedAllocations) {
  struct Case {
    int64_t count, size;
    bool given;
  } cases[] = {{1, 16, true},         {1, 0, true},
               {3, 5, true},          {1, -1, false},
               {-1, 4, false},        {1, 1LL << 31, false},
               {1LL << 31, 1, false}, {1LL << 20, 1LL << 12, false},
               {1, 1LL << 40, false}, {1 << 10, 1 << 10, true}};
  for (const Case& c : cases) {
    for (int zeroed = 0; zeroed < 2; ++zeroed) {
      SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size) + (zeroed ? " zeroed" : ""));
      mem_reset();
      const int32_t failures = mem_thread_failures();
      void* p = zeroed ? mem_calloc64(c.count, c.size) : mem_malloc64(c.count * c.size);
      EXPECT_EQ(p != nullptr, c.given);
      EXPECT_EQ(mem_thread_failures() - failures, c.given ? 0 : 1);
      EXPECT_EQ(g_allocCount, c.given ? 1 : 0);
      if (zeroed && p && c.count * c.size <= 4096) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (int64_t k = 0; k < c.count * c.size; ++k) ASSERT_EQ(b[k], 0);
      }
      mem_free(p);
    }
  }
}

// The test hook fails exactly the n-th allocation from the call on, counting
// both allocators and every thread, and nothing else.
TEST(CountedMemory, HookFailsTheNthAllocationOnce) {
  mem_reset();
  // The thread's count is cumulative: earlier tests of this process may have
  // failed allocations on it.
  const int32_t failures_before = mem_thread_failures();
  mem_fail_at(3);
  std::vector<void*> blocks;
  for (int k = 0; k < 6; ++k) blocks.push_back(k % 2 ? mem_calloc(2, 8) : mem_malloc(16));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(blocks[k] == nullptr, k == 2) << k;
  EXPECT_EQ(mem_failed(), 1);
  EXPECT_EQ(mem_thread_failures() - failures_before, 1);
  EXPECT_EQ(g_allocCount, 5);
  for (void* b : blocks) mem_free(b);
  EXPECT_EQ(g_freeCount, 5);
  EXPECT_EQ(g_memCurrent, 0);
  mem_fail_at(0);
  void* b = mem_malloc(8);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(mem_failed(), 0);
  mem_free(b);

  std::atomic<int> nulls{0};
  std::atomic<int> failures_seen{0};
  mem_fail_at(1500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      const int32_t before = mem_thread_failures();
      for (int k = 0; k < 1000; ++k) {
        void* p = mem_malloc(32);
        if (!p) ++nulls;
        mem_free(p);
      }
      failures_seen += mem_thread_failures() - before;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(nulls, 1);
  EXPECT_EQ(failures_seen, 1);
  EXPECT_EQ(mem_failed(), 1);
  mem_fail_at(0);
  EXPECT_EQ(g_allocCount, g_freeCount);
}

// ---------------------------------------------------------------------------
// A thread's keep of large blocks.
// ---------------------------------------------------------------------------
const int32_t k_mb = 1 << 20;

// A block freed while the keep is in use serves the next allocation of its
// size, counted as freed and allocated again; a released keep holds nothing.
TEST(MemKeep, TheNextAllocationOfABlocksSizeGetsTheBlock) {
  mem_reset();
  mem_keep keep;
  {
    const mem_keep_use use(&keep);
    void* a = mem_malloc(3 * k_mb);
    ASSERT_NE(a, nullptr);
    const size_t bytes = malloc_usable_size(a);
    memset(a, 7, 3 * k_mb);
    mem_free(a);
    EXPECT_EQ(g_memCurrent, 0);
    EXPECT_EQ(g_freeCount, 1);
    EXPECT_EQ(mem_keep_held(&keep), bytes);
    auto* b = static_cast<unsigned char*>(mem_calloc(3 * k_mb, 1));
    EXPECT_EQ(b, a);
    EXPECT_EQ(mem_keep_held(&keep), 0u);
    EXPECT_EQ(g_memCurrent, int32_t(bytes));
    bool cleared = true;
    for (int32_t i = 0; i < 3 * k_mb; ++i) cleared &= b[i] == 0;
    EXPECT_TRUE(cleared);
    mem_free(b);
  }
  // Blocks below the size the heap maps are not kept.
  {
    const size_t held = mem_keep_held(&keep);
    const mem_keep_use use(&keep);
    mem_free(mem_malloc(int32_t(k_keep_min_bytes) - 4096));
    EXPECT_EQ(mem_keep_held(&keep), held);
  }
  // Out of its use, a free goes to the heap.
  void* c = mem_malloc(3 * k_mb);
  const size_t held = mem_keep_held(&keep);
  mem_free(c);
  EXPECT_EQ(mem_keep_held(&keep), held);
  mem_keep_release(&keep);
  EXPECT_EQ(mem_keep_held(&keep), 0u);
  EXPECT_EQ(g_allocCount, g_freeCount);
  EXPECT_EQ(g_memCurrent, 0);
}

struct KeepFit {
  const char* name;
  int32_t kept;     // bytes of the block kept
  int32_t request;  // bytes asked for next
  bool reused;
};

const KeepFit kKeepFits[] = {
    {"same_size", 2 * k_mb, 2 * k_mb, true},
    {"just_over_half", 2 * k_mb, k_mb + 4096, true},
    {"under_half", 2 * k_mb, k_mb - 4096, false},
    {"larger", 2 * k_mb, 2 * k_mb + 4096, false},
};

class KeepFits : public ::testing::TestWithParam<KeepFit> {};

TEST_P(KeepFits, ABlockServesRequestsItFitsWithinTwiceTheirSize) {
  const KeepFit& f = GetParam();
  mem_keep keep;
  const mem_keep_use use(&keep);
  void* a = mem_malloc(f.kept);
  ASSERT_NE(a, nullptr);
  const size_t a_bytes = malloc_usable_size(a);
  mem_free(a);
  void* b = mem_malloc(f.request);
  ASSERT_NE(b, nullptr);
  // A block of the request's own size, or the kept one.
  EXPECT_EQ(malloc_usable_size(b) == a_bytes, f.reused);
  if (f.reused) {
    EXPECT_EQ(b, a);
  }
  mem_free(b);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeepFits, ::testing::ValuesIn(kKeepFits),
                         [](const ::testing::TestParamInfo<KeepFit>& p) { return std::string(p.param.name); });

// What the keep and its thread's blocks hold together never exceeds the most
// the thread had in use at once: a block too small for a request is freed
// before a new block is allocated, and blocks allocated before the keep was
// in use go back to the heap.
TEST(MemKeep, HoldsNoMoreThanItsThreadHadInUseAtOnce) {
  mem_reset();
  void* before = mem_malloc(2 * k_mb);
  mem_keep keep;
  {
    const mem_keep_use use(&keep);
    mem_free(before);
    EXPECT_EQ(mem_keep_held(&keep), 0u);
    void* a = mem_malloc(k_mb);
    void* b = mem_malloc(k_mb);
    mem_free(a);
    mem_free(b);
    const size_t two = mem_keep_held(&keep);
    EXPECT_GE(two, size_t(2 * k_mb));
    // Four megabytes: none kept fits, and with them the thread would hold
    // more than the two megabytes it had in use at most: they go.
    void* c = mem_malloc(4 * k_mb);
    EXPECT_EQ(mem_keep_held(&keep), 0u);
    const size_t c_bytes = malloc_usable_size(c);
    mem_free(c);
    EXPECT_EQ(mem_keep_held(&keep), c_bytes);
    // One megabyte is too little for the four kept (more than twice over),
    // and beside them would again be more than was ever in use.
    void* d = mem_malloc(k_mb);
    EXPECT_EQ(mem_keep_held(&keep), 0u);
    const size_t d_bytes = malloc_usable_size(d);
    mem_free(d);
    EXPECT_EQ(mem_keep_held(&keep), d_bytes);
  }
  mem_keep_release(&keep);
  EXPECT_EQ(g_allocCount, g_freeCount);
}

// Another thread may release a keep (before an entry is tried again alone);
// the keep's thread then gets new blocks.
TEST(MemKeep, AnotherThreadReleasesIt) {
  mem_keep keep;
  const mem_keep_use use(&keep);
  void* a = mem_malloc(2 * k_mb);
  mem_free(a);
  ASSERT_GT(mem_keep_held(&keep), 0u);
  std::thread([&] { mem_keep_release(&keep); }).join();
  EXPECT_EQ(mem_keep_held(&keep), 0u);
  void* b = mem_malloc(2 * k_mb);
  ASSERT_NE(b, nullptr);
  mem_free(b);
  mem_keep_release(&keep);
}

// A thread that uses no keep of a phase has one of its own for as long as it
// lives, which holds no more than its cap.
TEST(MemKeep, AThreadWithoutAKeepKeepsUpToItsCapOfItsOwn) {
  std::thread([] {
    mem_keep* own = mem_keep_of_thread();
    ASSERT_NE(own, nullptr);
    void* a = mem_malloc(2 * k_mb);
    mem_free(a);
    EXPECT_EQ(mem_malloc(2 * k_mb), a);
    mem_free(a);
    void* big[3];
    for (void*& p : big) p = mem_malloc(30 * k_mb);
    for (void* p : big) mem_free(p);
    EXPECT_LE(mem_keep_held(own), k_thread_keep_bytes);
    EXPECT_GE(mem_keep_held(own), size_t(60 * k_mb));
  }).join();
}

// The pool's threads live for the process and keep nothing of their own.
TEST(MemKeep, ThePoolsThreadsHaveNoKeepOfTheirOwn) {
  std::atomic<int> with_keep{0};
  pool_run(
      4, [&](int32_t) { with_keep += mem_keep_of_thread() != nullptr; }, [] {});
  EXPECT_EQ(with_keep, 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Blocks of 40 MB: larger than any the C library keeps in its heaps, so
// their address space is the keep's alone to give back.
const int32_t k_mapped = 40 * k_mb;

// A released keep gives its blocks' address space back to the system.
TEST(MemKeep, ReleasedBlocksGiveBackTheirAddressSpace) {
  mem_keep keep;
  const mem_keep_use use(&keep);
  const int64_t before = tt::address_space_bytes();
  void* a = mem_malloc(k_mapped);
  ASSERT_NE(a, nullptr);
  memset(a, 1, size_t(k_mapped));
  mem_free(a);
  EXPECT_GE(tt::address_space_bytes() - before, int64_t(k_mapped));
  mem_keep_release(&keep);
  EXPECT_LT(tt::address_space_bytes() - before, int64_t(4) << 20);
}

// 0 when an allocation that the system refuses while the keep holds 120 MB
// is made once the keep gave them back; 1 when it failed, 3 when no limit
// could be set.
int allocate_beside_a_full_keep() {
  mem_keep keep;
  const mem_keep_use use(&keep);
  void* kept[3];
  for (void*& p : kept) p = mem_malloc(k_mapped);
  for (void* p : kept) mem_free(p);
  if (!tt::limit_address_space(100)) return 3;
  const int32_t failures = mem_thread_failures();
  void* big = mem_malloc(2 * k_mapped + k_mapped / 2);
  const bool made = big && mem_thread_failures() == failures && mem_keep_held(&keep) == 0;
  mem_free(big);
  return made ? 0 : 1;
}

TEST(MemKeepDeathTest, AnAllocationTheSystemRefusesIsTriedAgainWithoutTheKeep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(allocate_beside_a_full_keep()), ::testing::ExitedWithCode(0), "");
}
#endif

#ifdef __SANITIZE_ADDRESS__
// A kept block is no one's: a stale pointer into it is caught as if freed.
TEST(MemKeepDeathTest, AStalePointerIntoAKeptBlockIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mem_keep keep;
        const mem_keep_use use(&keep);
        auto* p = static_cast<volatile char*>(mem_malloc(2 * k_mb));
        mem_free(const_cast<char*>(p));
        p[100] = 1;
      },
      "use-after-poison");
}
#endif

TEST(Matrix, NewCopiesInitialDataAndFreeDataIsIdempotent) {
  mem_reset();
  const double init[6] = {1, 2, 3, 4, 5, 6};
  matrix* m = mat_new(2, 3, init);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rows, 2);
  EXPECT_EQ(m->cols, 3);
  EXPECT_EQ(m->data[1 * 3 + 2], 6.0);
  mat_free_data(m);
  EXPECT_EQ(m->data, nullptr);
  mat_free_data(m);
  EXPECT_EQ(g_freeCount, 1);
  mem_free(m);
  EXPECT_EQ(g_memCurrent, 0);

  matrix embedded;
  mat_init(&embedded, 48, 512);
  ASSERT_NE(embedded.data, nullptr);
  EXPECT_EQ(embedded.rows * embedded.cols, 48 * 512);
  mat_free_data(&embedded);
  EXPECT_EQ(g_allocCount, g_freeCount);
}

TEST(ErrorLine, HasSiteCodeAndMessage) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("err");
  error_report(u"the image must be a single-channel byte image", YQP_SITE_IMAGE_LOAD);
  EXPECT_EQ(tt::log_lines(log),
            std::vector<std::string>{"(59):\tERROR(-1):the image must be a single-channel byte image."});
}

}  // namespace
