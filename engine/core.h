// Internal to the engine and its tests: the error line, its site numbers, and
// the counted allocator's failure hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tarvex/core.h"

// Site numbers of error_report.
enum {
  YQP_SITE_IMAGE_LOAD = 59,
  YQP_SITE_IMAGE_FORMAT = 110,
  YQP_SITE_ONE_LEVEL = 625,
};

// Logs the error line "(site):\tERROR(-1):message.".
void error_report(const char16_t* message, int32_t site);

// Test hook: makes the n-th allocation from now on fail, once (1 = the next
// one, whichever thread makes it); 0 turns it off. mem_failed gives the number
// of allocations it failed since then (0 or 1).
void mem_fail_at(int32_t n);
int32_t mem_failed();
// Test hook: while `rule` is set, every allocation for which it returns true
// fails (counted in mem_failed); null turns it off.
void mem_fail_when(bool (*rule)());
// The same for the allocations outside the counted allocator only (those
// mem_outside_fails is asked about).
void mem_fail_outside_when(bool (*rule)());
// Allocations of the counted allocator that returned null on the calling
// thread so far: a step that cannot pass every failure up compares this before
// and after.
int32_t mem_thread_failures();
// An allocation outside the counted allocator (the image library's, a
// standard container's) failed on the calling thread: counted in
// mem_thread_failures like a refused mem_malloc, so the step it belongs to
// fails for want of memory.
void mem_note_failure();
// Asked before such an allocation: true (and noted as above) when the test
// hooks fail it as they fail counted allocations; the caller then takes it as
// refused.
bool mem_outside_fails();
// Gives the heap's free memory (every arena's) back to the system; blocks in
// use stay where they are. mem_give_backs counts the calls.
void mem_give_back();
int32_t mem_give_backs();
// mem_malloc and mem_calloc for sizes reckoned in 64 bits: a block the counted
// allocator cannot hand out (negative, or more than INT32_MAX bytes) is
// refused like one the heap refused, counted in mem_thread_failures.
void* mem_malloc64(int64_t size);
void* mem_calloc64(int64_t count, int64_t size);

// A thread's large blocks kept for its next allocations. A localisation asks
// for the same few large buffers image after image; a block the heap maps
// anew faults in every page it touches, and one freed into a thread's heap is
// often handed back to the system at once. While a keep is in use on a
// thread (mem_keep_use), a block of k_keep_min_bytes or more that the thread
// frees waits in the keep, counted as freed, and serves the thread's next
// allocation it fits (at most twice its size; calloc's are cleared). A keep
// holds no more than its thread had in use at once (nor more than its cap),
// and gives its blocks back to the heap when an allocation fails, when
// mem_keep_release is called (from any thread) and when it ends.
//
// The phases give each worker a keep of its own for the phase. Any other
// thread uses a keep of its own, capped at k_thread_keep_bytes, for as long
// as it lives; the pool's threads, which live for the process, have none
// (mem_keep_thread_off). No setting of the C library is changed.
//
// The size from which the C library maps a block by default.
inline constexpr size_t k_keep_min_bytes = size_t(128) << 10;
// What a thread's own keep holds at most.
inline constexpr size_t k_thread_keep_bytes = size_t(64) << 20;

struct mem_keep {
  static constexpr int32_t k_slots = 32;
  std::mutex lock;
  void* block[k_slots] = {};
  size_t bytes[k_slots] = {};
  int32_t count = 0;
  size_t held = 0;    // bytes of the blocks kept
  size_t in_use = 0;  // bytes of the large blocks its thread allocated and holds
  size_t peak = 0;    // the most of in_use and held together
  size_t cap = SIZE_MAX;
  mem_keep() = default;
  explicit mem_keep(size_t cap) : cap(cap) {}
  mem_keep(const mem_keep&) = delete;
  mem_keep& operator=(const mem_keep&) = delete;
  ~mem_keep();
};

void mem_keep_release(mem_keep* keep);
// Bytes the keep holds now.
size_t mem_keep_held(mem_keep* keep);
// Test hook: bytes held by the keeps of the other threads.
int64_t mem_kept_by_others();
// The calling thread's own keep (null on a thread without one).
mem_keep* mem_keep_of_thread();
// The calling thread has no keep of its own from now on.
void mem_keep_thread_off();

// Uses `keep` (null: none) for the calling thread's allocations while it lives.
class mem_keep_use {
 public:
  explicit mem_keep_use(mem_keep* keep);
  ~mem_keep_use();
  mem_keep_use(const mem_keep_use&) = delete;
  mem_keep_use& operator=(const mem_keep_use&) = delete;

 private:
  mem_keep* previous_;
};
