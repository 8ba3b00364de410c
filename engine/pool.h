// Threads for the library phases (inside the engine only).
//
// A pool of threads that lives for the process runs the workers of one job at
// a time per caller. Pool threads never write the log or send window
// messages: their output is deferred (engine/log.h) and written by the calling
// thread in entry order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/log.h"
#include "tarvex/codes.h"

// Runs body(w) for w = 0 .. workers - 1 and returns when every body has
// returned. Without `owner`, body(0) runs on the calling thread and the others
// on pool threads; with it, every body runs on a pool thread while the calling
// thread runs owner(). Bodies must not wait for the owner.
void pool_run(int32_t workers, const std::function<void(int32_t)>& body, const std::function<void()>& owner = {});

// Entries 0 .. n - 1 worked on by `workers` pool threads and committed by the
// calling thread in entry order. Before committing entry i, stop() is asked
// (as a plain loop asks before working on entry i); when it says so, or
// commit(i) returns false (entry i not taken), no further entry is committed.
// The workers take no new entry once stop() or the owner says so, so every
// thread ends within the entry it holds. work(w, i) runs with its output
// deferred; commit(i, out) receives it. Returns the number of entries committed.
int32_t pool_ordered(int32_t workers, int32_t n, const std::function<void(int32_t, int32_t)>& work,
                     const std::function<bool()>& stop, const std::function<bool(int32_t, deferred_output&)>& commit);

// Splits [0, n) into `parts` ranges of whole `grain`s; range p is
// [bounds(p), bounds(p + 1)).
inline int32_t pool_split(int32_t n, int32_t parts, int32_t p, int32_t grain = 1) {
  const int64_t units = (int64_t(n) + grain - 1) / grain;
  const int64_t at = units * p / parts * grain;
  return at < n ? int32_t(at) : n;
}

// A block of `count` elements from the counted allocator, released with its
// holder. For plain records only.
template <class T>
struct counted_array {
  T* data = nullptr;
  counted_array() = default;
  counted_array(const counted_array&) = delete;
  counted_array& operator=(const counted_array&) = delete;
  ~counted_array() { mem_free(data); }
  bool make(int64_t count) {
    const int64_t bytes = int64_t(sizeof(T)) * (count > 0 ? count : 1);
    mem_free(data);
    data = bytes <= INT32_MAX ? static_cast<T*>(mem_malloc(int32_t(bytes))) : nullptr;
    return data != nullptr;
  }
  T& operator[](int64_t i) { return data[i]; }
  // Hands the block over to the caller, who releases it.
  T* release() {
    T* block = data;
    data = nullptr;
    return block;
  }
};

// Copies of a descriptor for threads that code or compare at once, each with
// a code buffer of its own of `bytes` bytes (the descriptor's own buffer is
// not touched).
struct descriptor_copies {
  counted_array<hfv> desc;
  int32_t count = 0;
  descriptor_copies() = default;
  descriptor_copies(const descriptor_copies&) = delete;
  descriptor_copies& operator=(const descriptor_copies&) = delete;
  ~descriptor_copies() {
    for (int32_t w = 0; w < count; ++w) mem_free(desc[w].data);
  }
  bool make(const hfv* from, int32_t copies, int64_t bytes) {
    if (!desc.make(copies)) return false;
    for (count = 0; count < copies; ++count) {
      desc[count] = *from;
      desc[count].data =
          bytes <= INT32_MAX ? static_cast<unsigned char*>(mem_malloc(int32_t(bytes > 0 ? bytes : 1))) : nullptr;
      if (!desc[count].data) {
        ++count;
        return false;
      }
    }
    return true;
  }
  hfv* operator[](int32_t w) { return &desc[w]; }
};
