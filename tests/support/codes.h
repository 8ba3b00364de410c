// Iris-code fixtures: random codes and strips, and the comparison rule of
// code_shift / hamming_shift written out bit by bit and byte by byte, against
// which the engine's word and vector kernels are checked.
#pragma once

#include <cstdint>
#include <vector>

#include "tarvex/tarvex.h"

namespace tt {

// n pseudo-random bytes from a fixed seed.
std::vector<unsigned char> random_bytes(size_t n, uint64_t seed);

// A strip of rows x cols doubles filled by value(row, col); release with
// mat_free_data.
template <class F>
matrix make_strip(int32_t rows, int32_t cols, F value) {
  matrix m;
  mat_init(&m, rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) m.data[int64_t(r) * cols + c] = value(r, c);
  return m;
}

// Bit p of a code, most significant bit first.
inline int code_bit(const unsigned char* code, int64_t p) { return (code[p / 8] >> (7 - p % 8)) & 1; }
inline void set_code_bit(unsigned char* code, int64_t p, int v) {
  const unsigned char mask = (unsigned char)(0x80 >> (p % 8));
  code[p / 8] = (unsigned char)(v ? code[p / 8] | mask : code[p / 8] & ~mask);
}

// The rotation block in bytes and the bits of one shift step, 0 for types
// without a comparison.
int ref_block_bytes(int32_t type);
int ref_step_bits(int32_t type);

// code_shift bit by bit.
void ref_code_shift(int32_t type, int32_t s, int32_t V_len, const unsigned char* code, unsigned char* copies);

// hamming_shift byte by byte through a table of set bits per byte value.
void ref_hamming_shift(int32_t n, double* out, const unsigned char* templates, const hfv* desc);

}  // namespace tt
