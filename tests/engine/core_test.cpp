// Counted allocator, matrices and the error line.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core.h"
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
