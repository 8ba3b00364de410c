// Internal to the engine and its tests: the size of a library file.
#pragma once

#include <cstdint>

#include "tarvex/library.h"

#define YQP_ILB_ENTRY_BYTES 248
// Bytes of a library file with `count` entries, codes of `code_bytes` bytes
// (V_len x elem_size) and `bins` bins.
inline int64_t ilb_file_bytes(int32_t count, int64_t code_bytes, int32_t bins) {
  return 548 + (YQP_ILB_ENTRY_BYTES + code_bytes) * count + 8 * (int64_t(bins) + 1);
}
