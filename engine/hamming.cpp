// Code shifts and the shifted Hamming distance.
//
// code_shift makes the 2s + 1 rotated copies of a probe code; hamming_shift
// gives, for each template, the smallest fractional Hamming distance to any
// copy. The rule counts differing bits a byte at a time; here they are counted
// 64 bits at a time, by the kernel the processor runs best (chosen at run
// time, so the binary runs on any x86-64). All kernels produce the same bit
// counts, and since count / B grows with count, the smallest count divided by
// B is exactly the smallest of the per-copy distances the rule compares.
// GCC 12 reports its own AVX-512 headers' deliberately undefined temporaries.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include <atomic>
#include <cfloat>
#include <climits>
#include <cstring>

#include "engine/hamming.h"
#include "tarvex/tarvex.h"

#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
const int32_t bit_count_table[256] = {B6(0), B6(1), B6(1), B6(2)};
#undef B6
#undef B4
#undef B2

int32_t shift_steps(int32_t shift_deg) {
  const double v = shift_deg / 180.0 * 512 * 0.5 + 0.5;
  // Only angles far beyond a turn reach the clamps; they keep 2s + 1 an int.
  if (v >= INT32_MAX / 2) return INT32_MAX / 2 - 1;
  if (v <= INT32_MIN / 2) return INT32_MIN / 2;
  return int32_t(v);
}

namespace {

// Where a type's compared bytes lie in a code.
struct layout {
  int32_t block;  // bytes of a rotation block (one code row of 512 samples)
  int32_t step;   // bits one shift step moves
  int32_t rows;   // code rows compared
  int32_t w;      // bytes compared per code row
  int32_t rd;     // bytes from one compared row to the next
  double B;       // bits compared per pair
};

bool layout_of_type(int32_t type, int32_t f_N, layout* L) {
  switch (type) {
    case MASEK:
    case TLW_1: L->block = 128, L->step = 4, L->w = f_N / 4, L->rd = f_N / 4; return true;
    case TLW: L->block = 64, L->step = 2, L->w = f_N / 8, L->rd = f_N / 8; return true;
    case TLW_half: L->block = 64, L->step = 2, L->w = (f_N / 8) / 2, L->rd = 2 * ((f_N / 8) / 2); return true;
    default: return false;
  }
}

bool layout_of(const hfv* d, layout* L) {
  if (!layout_of_type(d->type, d->f_N, L)) return false;
  L->rows = d->f_M;
  if (d->f_M < 0 || d->f_N < 0 || d->V_len < 0) return false;
  if (L->rows > 0 && L->w > 0 && int64_t(L->rows - 1) * L->rd + L->w > d->V_len) return false;
  L->B = double(int64_t(L->rows) * L->w * 8);
  return true;
}

// One call of hamming_shift, as the kernels see it.
struct job {
  int32_t n;
  double* out;
  const unsigned char* templates;
  const unsigned char* copies;
  int64_t ncopy;
  int32_t V_len;
  layout L;
};

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Template by template, every copy: whole 64-bit words of each compared row,
// then its last bytes through the table.
__attribute__((always_inline)) inline void words_kernel(const job& J) {
  const layout& L = J.L;
  const int32_t words = L.w / 8;
  for (int32_t t = 0; t < J.n; ++t) {
    const unsigned char* tp = J.templates + int64_t(t) * J.V_len;
    int64_t best = INT64_MAX;
    for (int64_t i = 0; i < J.ncopy; ++i) {
      const unsigned char* cp = J.copies + i * J.V_len;
      int64_t count = 0;
      for (int32_t r = 0; r < L.rows; ++r) {
        const unsigned char* a = cp + int64_t(r) * L.rd;
        const unsigned char* b = tp + int64_t(r) * L.rd;
        for (int32_t q = 0; q < words; ++q) count += __builtin_popcountll(load64(a + 8 * q) ^ load64(b + 8 * q));
        for (int32_t x = 8 * words; x < L.w; ++x) count += bit_count_table[a[x] ^ b[x]];
      }
      if (count < best) best = count;
    }
    J.out[t] = double(best) / L.B;
  }
}

void words_generic(const job& J) { words_kernel(J); }

__attribute__((target("popcnt"))) void words_popcnt(const job& J) { words_kernel(J); }

}  // namespace

// The vector kernels: V::lanes templates side by side, one 64-bit word of each
// per vector lane, every lane counting its own template's differing bits.
//
// Under ThreadSanitizer the counting loop (LANES_COUNT_FN), which reads only
// the call's own scratch (the packed copies and transposed templates, which no
// other thread can reach), is left uninstrumented: checked, its vector loads
// are most of a threaded comparison's time there. The shared templates,
// copies and results are read and written by checked code as everywhere.
#if defined(__SANITIZE_THREAD__)
#define LANES_COUNT_FN LANES_TARGET __attribute__((noinline, no_sanitize_thread)) inline
#else
#define LANES_COUNT_FN LANES_FN
#endif
namespace lanes512 {
#define LANES_TARGET __attribute__((target("avx512f,avx512bw")))
#define LANES_FN __attribute__((target("avx512f,avx512bw"), always_inline)) inline
struct V {
  using R = __m512i;
  static constexpr int lanes = 8;
  LANES_FN static R zero() { return _mm512_setzero_si512(); }
  LANES_FN static R set(long long v) { return _mm512_set1_epi64(v); }
  LANES_FN static R bcast_xor(R t, const uint64_t* c) { return _mm512_xor_si512(t, _mm512_set1_epi64((long long)*c)); }
  LANES_FN static R and_(R a, R b) { return _mm512_and_si512(a, b); }
  LANES_FN static R xor_(R a, R b) { return _mm512_xor_si512(a, b); }
  // Carry-save adder: h = majority, l = parity of a, b, c.
  LANES_FN static void csa(R& h, R& l, R a, R b, R c) {
    h = _mm512_ternarylogic_epi64(a, b, c, 0xE8);
    l = _mm512_ternarylogic_epi64(a, b, c, 0x96);
  }
  LANES_FN static R lut(int weight) {
    alignas(16) signed char t[16];
    for (int i = 0; i < 16; ++i) t[i] = (signed char)(weight * __builtin_popcount(unsigned(i)));
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }
  // Per byte: the set bits of x times the table's weight.
  LANES_FN static R byte_counts(R x, R table) {
    const R low = _mm512_set1_epi8(0x0F);
    return _mm512_add_epi8(_mm512_shuffle_epi8(table, _mm512_and_si512(x, low)),
                           _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(x, 4), low)));
  }
  LANES_FN static R add8(R a, R b) { return _mm512_add_epi8(a, b); }
  LANES_FN static R lane_sums(R bytes) { return _mm512_sad_epu8(bytes, _mm512_setzero_si512()); }
  LANES_FN static R add(R a, R b) { return _mm512_add_epi64(a, b); }
  template <int K>
  LANES_FN static R shl(R a) {
    return _mm512_slli_epi64(a, K);
  }
  LANES_FN static R min(R a, R b) { return _mm512_min_epu64(a, b); }
  LANES_FN static void store(uint64_t* p, R a) { _mm512_storeu_si512(p, a); }
  // The 32 bytes at `off` of 8 templates as 4 vectors: vector q holds word q
  // of template l in lane l.
  LANES_FN static R pair(const unsigned char* a, const unsigned char* b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256((const __m256i*)a)),
                              _mm256_loadu_si256((const __m256i*)b), 1);
  }
  LANES_FN static void load_chunk(const unsigned char* const* tb, int64_t off, R* out) {
    const R z0 = pair(tb[0] + off, tb[4] + off), z1 = pair(tb[1] + off, tb[5] + off);
    const R z2 = pair(tb[2] + off, tb[6] + off), z3 = pair(tb[3] + off, tb[7] + off);
    const R a0 = _mm512_unpacklo_epi64(z0, z1), a1 = _mm512_unpackhi_epi64(z0, z1);
    const R b0 = _mm512_unpacklo_epi64(z2, z3), b1 = _mm512_unpackhi_epi64(z2, z3);
    const R even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    out[0] = _mm512_permutex2var_epi64(a0, even, b0);
    out[1] = _mm512_permutex2var_epi64(a1, even, b1);
    out[2] = _mm512_permutex2var_epi64(a0, odd, b0);
    out[3] = _mm512_permutex2var_epi64(a1, odd, b1);
  }
};
#include "engine/hamming_lanes.inc"
#undef LANES_FN
#undef LANES_TARGET
}  // namespace lanes512

// The same lanes counted by the vector population count (AVX-512 VPOPCNTDQ):
// one instruction per word of 8 templates instead of the carry-save tree.
namespace lanes512pop {
#define LANES_TARGET __attribute__((target("avx512f,avx512bw,avx512vpopcntdq")))
#define LANES_FN __attribute__((target("avx512f,avx512bw,avx512vpopcntdq"), always_inline)) inline
#define LANES_VECTOR_POPCOUNT
struct V : lanes512::V {
  LANES_FN static R popcount(R a) { return _mm512_popcnt_epi64(a); }
};
#include "engine/hamming_lanes.inc"
#undef LANES_VECTOR_POPCOUNT
#undef LANES_FN
#undef LANES_TARGET
}  // namespace lanes512pop

namespace lanes256 {
#define LANES_TARGET __attribute__((target("avx2")))
#define LANES_FN __attribute__((target("avx2"), always_inline)) inline
struct V {
  using R = __m256i;
  static constexpr int lanes = 4;
  LANES_FN static R zero() { return _mm256_setzero_si256(); }
  LANES_FN static R set(long long v) { return _mm256_set1_epi64x(v); }
  LANES_FN static R bcast_xor(R t, const uint64_t* c) { return _mm256_xor_si256(t, _mm256_set1_epi64x((long long)*c)); }
  LANES_FN static R and_(R a, R b) { return _mm256_and_si256(a, b); }
  LANES_FN static R xor_(R a, R b) { return _mm256_xor_si256(a, b); }
  LANES_FN static void csa(R& h, R& l, R a, R b, R c) {
    const R u = _mm256_xor_si256(a, b);
    h = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
    l = _mm256_xor_si256(u, c);
  }
  LANES_FN static R lut(int weight) {
    alignas(16) signed char t[16];
    for (int i = 0; i < 16; ++i) t[i] = (signed char)(weight * __builtin_popcount(unsigned(i)));
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }
  LANES_FN static R byte_counts(R x, R table) {
    const R low = _mm256_set1_epi8(0x0F);
    return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
                           _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
  }
  LANES_FN static R add8(R a, R b) { return _mm256_add_epi8(a, b); }
  LANES_FN static R lane_sums(R bytes) { return _mm256_sad_epu8(bytes, _mm256_setzero_si256()); }
  LANES_FN static R add(R a, R b) { return _mm256_add_epi64(a, b); }
  template <int K>
  LANES_FN static R shl(R a) {
    return _mm256_slli_epi64(a, K);
  }
  // Lane totals stay below 2^31 (checked by the caller), so the unsigned
  // 32-bit minimum of each lane's low half is the 64-bit minimum.
  LANES_FN static R min(R a, R b) { return _mm256_min_epu32(a, b); }
  LANES_FN static void store(uint64_t* p, R a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a); }
  LANES_FN static void load_chunk(const unsigned char* const* tb, int64_t off, R* out) {
    const R a = _mm256_loadu_si256((const __m256i*)(tb[0] + off)),
            b = _mm256_loadu_si256((const __m256i*)(tb[1] + off));
    const R c = _mm256_loadu_si256((const __m256i*)(tb[2] + off)),
            d = _mm256_loadu_si256((const __m256i*)(tb[3] + off));
    const R ab0 = _mm256_unpacklo_epi64(a, b), ab1 = _mm256_unpackhi_epi64(a, b);
    const R cd0 = _mm256_unpacklo_epi64(c, d), cd1 = _mm256_unpackhi_epi64(c, d);
    out[0] = _mm256_permute2x128_si256(ab0, cd0, 0x20);
    out[1] = _mm256_permute2x128_si256(ab1, cd1, 0x20);
    out[2] = _mm256_permute2x128_si256(ab0, cd0, 0x31);
    out[3] = _mm256_permute2x128_si256(ab1, cd1, 0x31);
  }
};
#include "engine/hamming_lanes.inc"
#undef LANES_FN
#undef LANES_TARGET
}  // namespace lanes256
#undef LANES_COUNT_FN

namespace {

std::atomic<int> g_kernel{-1};

bool processor_runs(int kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case HAMMING_GENERIC: return true;
    case HAMMING_POPCNT: return __builtin_cpu_supports("popcnt");
    case HAMMING_AVX2: return __builtin_cpu_supports("avx2");
    case HAMMING_AVX512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case HAMMING_AVX512_VPOPCNT:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vpopcntdq");
    default: return false;
  }
}

// The vector kernels need whole 32-byte pieces of each compared row, and
// scratch for the packed copies and one group of transposed templates.
template <class Kernel>
bool run_lanes(const job& J, int lanes) {
  const layout& L = J.L;
  if (L.w % 32 != 0 || L.B >= 2147483648.0) return false;
  const int64_t words = int64_t(L.rows) * (L.w / 8);
  const int64_t bytes = J.ncopy * words * 8 + words * 8 * lanes + 64;
  if (bytes > INT32_MAX) return false;
  void* block = mem_malloc(int32_t(bytes));
  if (!block) return false;
  auto* copies = static_cast<uint64_t*>(block);
  const uintptr_t group = (reinterpret_cast<uintptr_t>(copies + J.ncopy * words) + 63) & ~uintptr_t(63);
  Kernel::run(J, copies, reinterpret_cast<void*>(group));
  mem_free(block);
  return true;
}

struct lanes512_kernel {
  static void run(const job& J, uint64_t* copies, void* group) {
    lanes512::run(J.n, J.out, J.templates, J.copies, J.ncopy, J.V_len, J.L.rows, J.L.w, J.L.rd, J.L.B, copies,
                  static_cast<lanes512::V::R*>(group));
  }
};

struct lanes512pop_kernel {
  static void run(const job& J, uint64_t* copies, void* group) {
    lanes512pop::run(J.n, J.out, J.templates, J.copies, J.ncopy, J.V_len, J.L.rows, J.L.w, J.L.rd, J.L.B, copies,
                     static_cast<lanes512pop::V::R*>(group));
  }
};

struct lanes256_kernel {
  static void run(const job& J, uint64_t* copies, void* group) {
    lanes256::run(J.n, J.out, J.templates, J.copies, J.ncopy, J.V_len, J.L.rows, J.L.w, J.L.rd, J.L.B, copies,
                  static_cast<lanes256::V::R*>(group));
  }
};

}  // namespace

int hamming_kernel() {
  int k = g_kernel.load(std::memory_order_relaxed);
  if (k >= 0) return k;
  k = HAMMING_GENERIC;
  for (int c : {HAMMING_POPCNT, HAMMING_AVX2, HAMMING_AVX512, HAMMING_AVX512_VPOPCNT})
    if (processor_runs(c)) k = c;
  g_kernel.store(k, std::memory_order_relaxed);
  return k;
}

int hamming_use_kernel(int kernel) {
  if (processor_runs(kernel)) g_kernel.store(kernel, std::memory_order_relaxed);
  return hamming_kernel();
}

int hamming_supported(const hfv* desc) {
  layout L;
  return desc && layout_of(desc, &L) ? 1 : 0;
}

void code_shift(int32_t type, int32_t s, int32_t V_len, const unsigned char* code, unsigned char* copies) {
  layout L;
  if (s < 0 || V_len <= 0 || !layout_of_type(type, 0, &L)) return;
  const int32_t R = L.block, rows = V_len / R;
  const int64_t bits = 8 * R;
  for (int64_t k = -s; k <= s; ++k) {
    unsigned char* copy = copies + (k + s) * V_len;
    const int64_t shift = ((k * L.step) % bits + bits) % bits;  // toward higher bit numbers
    const int32_t q = int32_t(shift / 8), rb = int32_t(shift % 8);
    for (int32_t r = 0; r < rows; ++r) {
      const unsigned char* src = code + int64_t(r) * R;
      unsigned char* dst = copy + int64_t(r) * R;
      for (int32_t b = 0; b < R; ++b) {
        const unsigned char hi = src[(b - q + R) % R];
        if (rb == 0) {
          dst[b] = hi;
        } else {
          const unsigned char lo = src[(b - q - 1 + 2 * R) % R];
          dst[b] = (unsigned char)((hi >> rb) | (lo << (8 - rb)));
        }
      }
    }
  }
}

void hamming_shift(int32_t n, double* out, const unsigned char* templates, const hfv* desc) {
  for (int32_t t = 0; t < n; ++t) out[t] = DBL_MAX;
  layout L;
  if (n <= 0 || !desc || !layout_of(desc, &L) || L.B == 0) return;
  const int32_t s = shift_steps(desc->shift_deg);
  if (s < 0 || !desc->data || !templates) return;
  const job J = {n, out, templates, desc->data, 2 * int64_t(s) + 1, desc->V_len, L};
  switch (hamming_kernel()) {
    case HAMMING_AVX512_VPOPCNT:
      if (run_lanes<lanes512pop_kernel>(J, lanes512pop::V::lanes)) return;
      break;
    case HAMMING_AVX512:
      if (run_lanes<lanes512_kernel>(J, lanes512::V::lanes)) return;
      break;
    case HAMMING_AVX2:
      if (run_lanes<lanes256_kernel>(J, lanes256::V::lanes)) return;
      break;
    case HAMMING_GENERIC: words_generic(J); return;
    default: break;
  }
  words_popcnt(J);
}
