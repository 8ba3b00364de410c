/*
 * Reference versions of code shifting and shifted Hamming distance, plus seeded random bytes.
 * `ref_block_bytes` and `ref_step_bits` give each code type's row size and shift step, and return
 * 0 for any other type. `ref_code_shift` writes the 2s + 1 rotated copies that `ref_hamming_shift`
 * then reads from desc->data.
 */
#include "tests/support/codes.h"

#include <cfloat>
#include <random>

namespace tt {

std::vector<unsigned char> random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<unsigned char> out(n);
  // Each byte is the top 8 bits of one draw, so a seed always gives the same bytes.
  for (auto& b : out) b = (unsigned char)(gen() >> 56);
  return out;
}

int ref_block_bytes(int32_t type) {
  return type == MASEK || type == TLW_1 ? 128 : type == TLW || type == TLW_half ? 64 : 0;
}

int ref_step_bits(int32_t type) { return type == MASEK || type == TLW_1 ? 4 : type == TLW || type == TLW_half ? 2 : 0; }

void ref_code_shift(int32_t type, int32_t s, int32_t V_len, const unsigned char* code, unsigned char* copies) {
  const int R = ref_block_bytes(type), u = ref_step_bits(type);
  // A negative shift or an unknown type writes no copies.
  if (s < 0 || R == 0) return;
  const int rows = V_len / R, bits = 8 * R;
  for (int k = -s; k <= s; ++k) {
    unsigned char* copy = copies + int64_t(k + s) * V_len;
    for (int r = 0; r < rows; ++r)
      for (int p = 0; p < bits; ++p) {
        // Copy k + s rotates every row by k * u bits; for TLW (512 bits, u = 2) and k = 1, bit 0
        // takes bit 510.
        const int from = ((p - k * u) % bits + bits) % bits;
        set_code_bit(copy + r * R, p, code_bit(code + r * R, from));
      }
  }
}

void ref_hamming_shift(int32_t n, double* out, const unsigned char* templates, const hfv* desc) {
  int table[256];
  for (int b = 0; b < 256; ++b) {
    table[b] = 0;
    for (int v = b; v; v >>= 1) table[b] += v & 1;
  }
  // Distances start at DBL_MAX, and an unknown type returns with them unchanged.
  for (int t = 0; t < n; ++t) out[t] = DBL_MAX;
  int w, distance;
  switch (desc->type) {
    case MASEK:
    case TLW_1: w = distance = desc->f_N / 4; break;
    case TLW: w = distance = desc->f_N / 8; break;
    case TLW_half:
      // TLW_half compares w bytes of each row at a stride of 2w, which is the first half of the
      // row.
      w = (desc->f_N / 8) / 2;
      distance = 2 * w;
      break;
    default: return;
  }
  const int rows = desc->f_M;
  const double B = rows * w * 8;
  // The shift in steps is rounded: 10 degrees gives 14.7, so 14, and 29 copies are compared.
  const int s = int(desc->shift_deg / 180.0 * 512 * 0.5 + 0.5);
  for (int i = 0; i <= 2 * s; ++i) {
    const unsigned char* copy = desc->data + int64_t(i) * desc->V_len;
    for (int t = 0; t < n; ++t) {
      const unsigned char* tmpl = templates + int64_t(t) * desc->V_len;
      int count = 0;
      for (int r = 0; r < rows; ++r)
        for (int b = 0; b < w; ++b) count += table[copy[r * distance + b] ^ tmpl[r * distance + b]];
      const double d = count / B;
      // Each template keeps the smallest fraction of differing bits over all copies.
      if (d < out[t]) out[t] = d;
    }
  }
}

}  // namespace tt
