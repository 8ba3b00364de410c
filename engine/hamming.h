// Internal to the engine, its tests and benchmarks: the bit count table and
// the choice of the bit-counting kernel of hamming_shift.
#pragma once

#include <cstdint>

#include "tarvex/codes.h"

// Set bits of every byte value.
extern const int32_t bit_count_table[256];

// The bit-counting kernels of hamming_shift; all give identical distances.
enum {
  HAMMING_GENERIC = 0,         // 64-bit words, any x86-64
  HAMMING_POPCNT = 1,          // 64-bit words, popcnt instruction
  HAMMING_AVX2 = 2,            // 4 templates at once, 256-bit vectors
  HAMMING_AVX512 = 3,          // 8 templates at once, 512-bit vectors (AVX-512 BW)
  HAMMING_AVX512_VPOPCNT = 4,  // as HAMMING_AVX512, counted by AVX-512 VPOPCNTDQ
};
// The kernel in use; the fastest the processor runs unless one was chosen.
int hamming_kernel();
// Chooses a kernel when the processor runs it; returns the kernel in use.
int hamming_use_kernel(int kernel);
