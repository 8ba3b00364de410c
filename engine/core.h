// Internal to the engine and its tests: the error line, its site numbers, and
// the counted allocator's failure hooks.
#pragma once

#include <cstdint>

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
// Threads that first allocate after this share the heap the process has
// instead of each making one of its own: glibc reserves 64 MB of address
// space for every such arena and never releases it, which an address-space
// limit (ulimit -v) counts against every later allocation. Once per process.
void mem_share_heap();
// Gives the heap's free memory (every arena's) back to the system; blocks in
// use stay where they are. mem_give_backs counts the calls.
void mem_give_back();
int32_t mem_give_backs();
// mem_malloc and mem_calloc for sizes reckoned in 64 bits: a block the counted
// allocator cannot hand out (negative, or more than INT32_MAX bytes) is
// refused like one the heap refused, counted in mem_thread_failures.
void* mem_malloc64(int64_t size);
void* mem_calloc64(int64_t count, int64_t size);
