// Smoothing and edge detection: the recursive Gaussian and the edge detector
// that give the Hough transform and the refinement their three maps.
//
// The Gaussian is a third-order recursive filter run forward and backward over
// every column and then every row, so its cost per pixel does not depend on q.
// gauss_smooth runs iir_pass's recursion over many lines side by side (all
// columns at once, rows eight at a time): the same arithmetic per sample, but
// the processor overlaps the lines instead of waiting on one recursion.
// The detector averages two 3 x 3 operators (axis and diagonal Sobel), keeps
// strict local maxima along one of four direction bins and links weak maxima to
// strong ones by repeated hysteresis passes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/angles.h"
#include "engine/core.h"
#include "engine/edges.h"
#include "engine/feedback.h"
#include "engine/imgstat.h"
#include "tarvex/tarvex.h"

void gauss_coefficients(double q, double* b0, double* a, double* b, double* c) {
  const double q2 = q * q, q3 = q2 * q;
  *b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
  const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
  const double b2 = -(1.4281 * q2 + 1.26661 * q3);
  const double b3 = 0.422205 * q3;
  *a = b1 / *b0;
  *b = b2 / *b0;
  *c = b3 / *b0;
}

void iir_pass(int32_t n, const double* input, double a, double b, double c, int32_t stride, double* output) {
  const ptrdiff_t s = stride;
  for (int32_t m = 3; m < n; ++m) {
    const double x = input[m * s];
    output[m * s] = x + a * (output[(m - 1) * s] - x) + b * (output[(m - 2) * s] - x) + c * (output[(m - 3) * s] - x);
  }
}

namespace {

#ifdef __SSE2__
// Two lines' samples `between` apart as one pair, and back.
inline __m128d load_pair(const double* p, ptrdiff_t between) {
  return between == 1 ? _mm_loadu_pd(p) : _mm_loadh_pd(_mm_load_sd(p), p + between);
}

inline void store_pair(double* p, ptrdiff_t between, __m128d v) {
  if (between == 1) {
    _mm_storeu_pd(p, v);
  } else {
    _mm_storel_pd(p, v);
    _mm_storeh_pd(p + between, v);
  }
}

// iir_pass's step for two lines at once, operation for operation.
inline __m128d step_pair(__m128d v, __m128d o1, __m128d o2, __m128d o3, __m128d a, __m128d b, __m128d c) {
  const __m128d t = _mm_add_pd(v, _mm_mul_pd(a, _mm_sub_pd(o1, v)));
  return _mm_add_pd(_mm_add_pd(t, _mm_mul_pd(b, _mm_sub_pd(o2, v))), _mm_mul_pd(c, _mm_sub_pd(o3, v)));
}
#endif

// One recursive step of every line at sample offset `at` of x into o, from
// the outputs `dir`, 2 `dir` and 3 `dir` samples back.
inline void step_lines(int32_t lines, const double* x, double* o, ptrdiff_t dir, ptrdiff_t between, double a, double b,
                       double c) {
  int32_t j = 0;
#ifdef __SSE2__
  const __m128d a2 = _mm_set1_pd(a), b2 = _mm_set1_pd(b), c2 = _mm_set1_pd(c);
  for (; j + 1 < lines; j += 2) {
    const ptrdiff_t k = j * between;
    const __m128d v = load_pair(x + k, between);
    store_pair(o + k, between,
               step_pair(v, load_pair(o + k - dir, between), load_pair(o + k - 2 * dir, between),
                         load_pair(o + k - 3 * dir, between), a2, b2, c2));
  }
#endif
  for (; j < lines; ++j) {
    const ptrdiff_t k = j * between;
    const double v = x[k];
    o[k] = v + a * (o[k - dir] - v) + b * (o[k - 2 * dir] - v) + c * (o[k - 3 * dir] - v);
  }
}

// The forward and backward passes over `lines` lines of n samples in lockstep:
// sample m of line j is at m * along + j * between. The forward pass runs from
// src (w itself) into line, starting from its first three samples; the
// backward pass runs from line back into w, starting from w's last three
// (unfiltered) samples. Each sample gets exactly iir_pass's arithmetic, two
// lines at a time where the processor offers it; running independent lines
// side by side only lets the processor overlap them.
// Samples along the lines between two stop points of the passes below (lines
// far longer than any row of a square image).
const int32_t k_samples_per_stop = 1 << 16;

// False when a stop was asked.
bool smooth_lines(int32_t lines, int32_t n, const double* src, double* w, double* line, ptrdiff_t along,
                  ptrdiff_t between, double a, double b, double c) {
  if (n <= 3) return true;
  for (int32_t m = 0; m < 3; ++m)
    for (int32_t j = 0; j < lines; ++j) line[m * along + j * between] = src[m * along + j * between];
  for (int32_t from = 3; from < n; from += k_samples_per_stop) {
    if (from > 3 && feedback_stop_point(FEEDBACK_STEP_SMOOTH)) return false;
    const int32_t to = std::min(n, from + k_samples_per_stop);
    for (int32_t m = from; m < to; ++m) step_lines(lines, src + m * along, line + m * along, along, between, a, b, c);
  }
  for (int32_t from = n - 4; from >= 0; from -= k_samples_per_stop) {
    if (from < n - 4 && feedback_stop_point(FEEDBACK_STEP_SMOOTH)) return false;
    const int32_t to = std::max(-1, from - k_samples_per_stop);
    for (int32_t m = from; m > to; --m) step_lines(lines, line + m * along, w + m * along, -along, between, a, b, c);
  }
  return true;
}

// Columns smoothed a block at a time: the forward pass of a block's columns
// (side by side) from the unsmoothed image into a line buffer of their own,
// rows x block samples, then the backward pass from it into w, whose last
// three rows already hold the image's (which spares copying the whole image
// into w first). The same arithmetic per sample as smooth_lines, in a buffer
// that stays small.
const int32_t k_column_block = 64;

bool smooth_columns(int32_t lines, int32_t rows, const double* src, double* w, double* line, ptrdiff_t along, double a,
                    double b, double c) {
  const ptrdiff_t own = lines;  // the line buffer's row
  for (int32_t m = 0; m < 3; ++m)
    for (int32_t j = 0; j < lines; ++j) line[m * own + j] = src[m * along + j];
  for (int32_t from = 3; from < rows; from += k_samples_per_stop) {
    if (from > 3 && feedback_stop_point(FEEDBACK_STEP_SMOOTH)) return false;
    const int32_t to = std::min(rows, from + k_samples_per_stop);
    for (int32_t m = from; m < to; ++m) step_lines(lines, src + m * along, line + m * own, own, 1, a, b, c);
  }
  for (int32_t from = rows - 4; from >= 0; from -= k_samples_per_stop) {
    if (from < rows - 4 && feedback_stop_point(FEEDBACK_STEP_SMOOTH)) return false;
    const int32_t to = std::max(-1, from - k_samples_per_stop);
    for (int32_t m = from; m > to; --m) step_lines(lines, line + m * own, w + m * along, -along, 1, a, b, c);
  }
  return true;
}

// The line buffer smooth_through needs for an image: never more than the
// image's own pixels.
int64_t line_room(int32_t rows, int32_t cols) {
  return std::max(int64_t(rows) * std::min(k_column_block, cols), int64_t(std::min(8, rows)) * cols);
}

// The smoothing of gauss_smooth through the scratch w (N doubles) and line
// (line_room doubles). False when a stop was asked: `out` is then as it was.
bool smooth_through(const matrix* image, double* out, double q, double* w, double* line) {
  const int32_t rows = image->rows, cols = image->cols;
  const int64_t n = int64_t(rows) * cols;
  double b0, a, b, c;
  gauss_coefficients(q, &b0, &a, &b, &c);
  // Columns first, a block side by side at a time, from the image itself; w
  // needs only the last three rows beforehand (all of it when the columns are
  // not filtered).
  const int64_t kept = rows > 3 ? 3 * int64_t(cols) : n;
  memcpy(w + (n - kept), image->data + (n - kept), size_t(kept) * sizeof(double));
  if (rows > 3)
    for (int32_t j = 0; j < cols; j += k_column_block) {
      if (feedback_stop_point(FEEDBACK_STEP_SMOOTH) ||
          !smooth_columns(std::min(k_column_block, cols - j), rows, image->data + j, w + j, line, cols, a, b, c))
        return false;
    }
  // Then rows, a few at a time.
  const int32_t kRowsAtOnce = 8;
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t row = 0; row < rows; row += kRowsAtOnce) {
    if (row % every < kRowsAtOnce && feedback_stop_point(FEEDBACK_STEP_SMOOTH)) return false;
    const int64_t at = int64_t(row) * cols;
    if (!smooth_lines(std::min(kRowsAtOnce, rows - row), cols, w + at, w + at, line, 1, cols, a, b, c)) return false;
  }
  // Truncation through a 64-bit int where that is exact (it has no call and
  // no negative zero); std::trunc for the rest. + 0.0 turns -0 into 0.
  const double exact = 4503599627370496.0;  // 2^52
  for (int64_t k = 0; k < n; ++k) {
    const double x = w[k] + 0.5;
    const double v = x > -exact && x < exact ? double(int64_t(x)) : std::trunc(x) + 0.0;
    out[k] = v >= 255 ? 255 : v;
  }
  return true;
}

}  // namespace

void gauss_smooth(const matrix* image, double* out, double q) {
  const int64_t n = int64_t(image->rows) * image->cols;
  if (n <= 0) return;
  auto* w = static_cast<double*>(mem_malloc64(n * int64_t(sizeof(double))));
  auto* line = static_cast<double*>(mem_malloc64(line_room(image->rows, image->cols) * int64_t(sizeof(double))));
  if (!w || !line) {
    // No scratch: the image goes through unsmoothed rather than lost.
    if (out != image->data) memcpy(out, image->data, size_t(n) * sizeof(double));
  } else {
    smooth_through(image, out, q, w, line);
  }
  if (w) mem_free(w);
  if (line) mem_free(line);
}

void smooth_image(matrix* image, double* work, double q) {
  const int64_t n = int64_t(image->rows) * image->cols;
  if (n <= 0 || !work) return;
  // The smoothing reads the whole image before it writes its first output, so
  // it can write the result into the image directly; its scratch is `work`
  // (the line buffer a small part of its second half, which stays untouched).
  smooth_through(image, image->data, q, work, work + n);
}

namespace {

// The angle atan2(a / 8, b / 8) and the magnitude sqrt((a / 8)^2 + (b / 8)^2)
// of the integer operator sums |a|, |b| <= k_atan_reach, computed once by
// atan2 and sqrt themselves: the smoothed image holds whole grey levels, so
// the sums of most pixels are small integers, and looking them up gives the
// very values the two functions return for the same arguments.
const int k_atan_reach = 64;
const int k_atan_side = 2 * k_atan_reach + 1;

struct polar {
  double angle;
  double magnitude;
};

polar polar_of(double sa, double sb) {
  const double a = sa / 8, b = sb / 8;
  return {std::atan2(a, b), std::sqrt(a * a + b * b)};
}

struct polar_table {
  polar v[k_atan_side * k_atan_side];
  polar_table() {
    for (int a = -k_atan_reach; a <= k_atan_reach; ++a)
      for (int b = -k_atan_reach; b <= k_atan_reach; ++b)
        v[(a + k_atan_reach) * k_atan_side + b + k_atan_reach] = polar_of(a, b);
  }
};

const polar* polar_values() {
  static const polar_table table;  // built once, thread-safe
  return table.v;
}

// Sums of any image: only whole sums other than negative zeros (whose angle
// differs) are looked up.
inline polar any_polar(double sa, double sb, const polar* table) {
  if (sa >= -k_atan_reach && sa <= k_atan_reach && sb >= -k_atan_reach && sb <= k_atan_reach) {
    const int a = int(sa), b = int(sb);
    if (a == sa && b == sb && !(a == 0 && std::signbit(sa)) && !(b == 0 && std::signbit(sb)))
      return table[(a + k_atan_reach) * k_atan_side + b + k_atan_reach];
  }
  return polar_of(sa, sb);
}

// Copies the image into `q` as ints when every value is a whole number of at
// most 2^11 in size and none is a negative zero, as the smoothed images are;
// false otherwise. Operator sums of such values are exact integers in double
// as in int arithmetic, whatever the order of the additions.
bool whole_levels(const double* p, int64_t n, int32_t* q) {
  const double reach = 2048.0;
  for (int64_t k = 0; k < n; ++k) {
    if ((k & 0xFFFFF) == 0 && feedback_stop_point(FEEDBACK_STEP_EDGES)) return false;
    const double v = p[k];
    if (!(v >= -reach && v <= reach)) return false;
    q[k] = int32_t(v);
    if (v != q[k] || (v == 0 && std::signbit(v))) return false;
  }
  return true;
}

// The angles alone, in half the room, for the whole-level path.
struct angle_table {
  double v[k_atan_side * k_atan_side];
  angle_table() {
    const polar* p = polar_values();
    for (int k = 0; k < k_atan_side * k_atan_side; ++k) v[k] = p[k].angle;
  }
};

const double* angle_values() {
  static const angle_table table;
  return table.v;
}

// atan2(sa / 8, sb / 8) of whole sums: only their range needs testing.
inline double whole_angle(int32_t sa, int32_t sb, const double* table) {
  if (unsigned(sa + k_atan_reach) < unsigned(k_atan_side) && unsigned(sb + k_atan_reach) < unsigned(k_atan_side))
    return table[(sa + k_atan_reach) * k_atan_side + sb + k_atan_reach];
  return std::atan2(sa / 8.0, sb / 8.0);
}

// sqrt((sa / 8)^2 + (sb / 8)^2) of whole sums. Each square of an eighth is a
// multiple of 1/64 below 2^47 and so is their sum: computed from the integer
// sum of squares it is exact, and the root is the one the doubles give.
inline double whole_magnitude(int32_t sa, int32_t sb) {
  return std::sqrt(double(int64_t(sa) * sa + int64_t(sb) * sb) / 64);
}

// One pixel of gradient_whole; k is its flat index.
inline void whole_pixel(const int32_t* q, int64_t k, int32_t cols, int hi, int lo, const double* table,
                        int32_t* edge_map, double* grad_mag, double* grad_dir) {
  using std::numbers::pi;
  const int32_t* u = q + k - cols;
  const int32_t* m = q + k;
  const int32_t* d = q + k + cols;
  if (m[0] > hi || m[0] < lo) edge_map[k] = -1;
  const int32_t sa1 = u[-1] + 2 * u[0] + u[1] - d[-1] - 2 * d[0] - d[1];
  const int32_t sb1 = u[-1] + 2 * m[-1] + d[-1] - u[1] - 2 * m[1] - d[1];
  const int32_t sa2 = u[0] + 2 * u[1] + m[1] - m[-1] - 2 * d[-1] - d[0];
  const int32_t sb2 = 2 * u[-1] + u[0] + m[-1] - m[1] - d[0] - 2 * d[1];
  // Subtracting 0 keeps every other angle as it is, signed zeros included;
  // noise makes this too irregular to branch on.
  const double ang2 = whole_angle(sa2, sb2, table) + pi / 4;
  grad_mag[k] = (whole_magnitude(sa1, sb1) + whole_magnitude(sa2, sb2)) / 2;
  grad_dir[k] = (whole_angle(sa1, sb1, table) + (ang2 - (ang2 > pi ? 2 * pi : 0.0))) / 2;
}

#ifdef __SSE2__
// Roots of (a^2 + b^2) / 64 for the lower and the upper two lanes of a and b:
// the squares and their sum are exact in double as in the integers.
inline void roots4(__m128i a, __m128i b, __m128d* low, __m128d* high) {
  // Dividing by a power of two and multiplying by its inverse give one value.
  const __m128d sixty_fourth = _mm_set1_pd(1.0 / 64);
  auto half = [&](__m128i x, __m128i y) {
    const __m128d dx = _mm_cvtepi32_pd(x), dy = _mm_cvtepi32_pd(y);
    return _mm_sqrt_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), sixty_fourth));
  };
  *low = half(a, b);
  *high = half(_mm_srli_si128(a, 8), _mm_srli_si128(b, 8));
}

// Table angles of four lanes whose sums all lie within reach.
inline void angles4(__m128i a, __m128i b, const double* table, __m128d* low, __m128d* high) {
  const __m128i reach = _mm_set1_epi32(k_atan_reach);
  const __m128i ta = _mm_add_epi32(a, reach), tb = _mm_add_epi32(b, reach);
  // (ta * 129 + tb): 129 = 128 + 1.
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(ta, 7), ta), tb));
  *low = _mm_set_pd(table[index[1]], table[index[0]]);
  *high = _mm_set_pd(table[index[3]], table[index[2]]);
}

inline __m128i within_reach(__m128i x) {
  const __m128i t = _mm_add_epi32(x, _mm_set1_epi32(k_atan_reach));
  return _mm_and_si128(_mm_cmpgt_epi32(t, _mm_set1_epi32(-1)), _mm_cmplt_epi32(t, _mm_set1_epi32(k_atan_side)));
}

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// The gradient of a whole-level image of levels within +-2^11: the operator
// sums are exact integers (below 2^14, their squares below 2^28), four pixels
// at a time where the processor offers it, each lane with the very operations
// of whole_pixel.
void gradient_whole(const int32_t* q, int32_t rows, int32_t cols, int hi, int lo, int32_t* edge_map, double* grad_mag,
                    double* grad_dir) {
  const double* table = angle_values();
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t r = 1; r < rows - 1; ++r) {
    if (r % every == 0 && feedback_stop_point(FEEDBACK_STEP_EDGES)) return;
    int32_t col = 1;
#ifdef __SSE2__
    using std::numbers::pi;
    const __m128d quarter = _mm_set1_pd(pi / 4), turn = _mm_set1_pd(2 * pi), half_turn = _mm_set1_pd(pi),
                  half = _mm_set1_pd(0.5);
    const __m128i hi4 = _mm_set1_epi32(hi), lo4 = _mm_set1_epi32(lo);
    for (; col + 3 < cols - 1; col += 4) {
      const int64_t k = int64_t(r) * cols + col;
      const int32_t* u = q + k - cols;
      const int32_t* m = q + k;
      const int32_t* d = q + k + cols;
      const __m128i ul = load4(u - 1), uc = load4(u), ur = load4(u + 1);
      const __m128i ml = load4(m - 1), mc = load4(m), mr = load4(m + 1);
      const __m128i dl = load4(d - 1), dc = load4(d), dr = load4(d + 1);
      auto add = [](__m128i x, __m128i y) { return _mm_add_epi32(x, y); };
      auto sub = [](__m128i x, __m128i y) { return _mm_sub_epi32(x, y); };
      auto twice = [](__m128i x) { return _mm_slli_epi32(x, 1); };
      const __m128i sa1 = sub(add(add(ul, twice(uc)), ur), add(add(dl, twice(dc)), dr));
      const __m128i sb1 = sub(add(add(ul, twice(ml)), dl), add(add(ur, twice(mr)), dr));
      const __m128i sa2 = sub(add(add(uc, twice(ur)), mr), add(add(ml, twice(dl)), dc));
      const __m128i sb2 = sub(add(add(twice(ul), uc), ml), add(add(mr, dc), twice(dr)));
      const __m128i inside = _mm_and_si128(_mm_and_si128(within_reach(sa1), within_reach(sb1)),
                                           _mm_and_si128(within_reach(sa2), within_reach(sb2)));
      if (_mm_movemask_epi8(inside) != 0xFFFF) {
        for (int32_t j = 0; j < 4; ++j) whole_pixel(q, k + j, cols, hi, lo, table, edge_map, grad_mag, grad_dir);
        continue;
      }
      const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(mc, hi4), _mm_cmplt_epi32(mc, lo4));
      __m128i* map = reinterpret_cast<__m128i*>(edge_map + k);
      _mm_storeu_si128(map, _mm_or_si128(_mm_loadu_si128(map), outside));
      __m128d m1l, m1h, m2l, m2h, a1l, a1h, a2l, a2h;
      roots4(sa1, sb1, &m1l, &m1h);
      roots4(sa2, sb2, &m2l, &m2h);
      angles4(sa1, sb1, table, &a1l, &a1h);
      angles4(sa2, sb2, table, &a2l, &a2h);
      _mm_storeu_pd(grad_mag + k, _mm_mul_pd(_mm_add_pd(m1l, m2l), half));
      _mm_storeu_pd(grad_mag + k + 2, _mm_mul_pd(_mm_add_pd(m1h, m2h), half));
      auto direction = [&](__m128d a1, __m128d a2) {
        const __m128d ang2 = _mm_add_pd(a2, quarter);
        const __m128d wrapped = _mm_sub_pd(ang2, _mm_and_pd(_mm_cmpgt_pd(ang2, half_turn), turn));
        return _mm_mul_pd(_mm_add_pd(a1, wrapped), half);
      };
      _mm_storeu_pd(grad_dir + k, direction(a1l, a2l));
      _mm_storeu_pd(grad_dir + k + 2, direction(a1h, a2h));
    }
#endif
    for (; col < cols - 1; ++col)
      whole_pixel(q, int64_t(r) * cols + col, cols, hi, lo, table, edge_map, grad_mag, grad_dir);
  }
}

void gradient_any(const double* p, int32_t rows, int32_t cols, int hi, int lo, int32_t* edge_map, double* grad_mag,
                  double* grad_dir) {
  using std::numbers::pi;
  const polar* table = polar_values();
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t r = 1; r < rows - 1; ++r) {
    if (r % every == 0 && feedback_stop_point(FEEDBACK_STEP_EDGES)) return;
    for (int32_t col = 1; col < cols - 1; ++col) {
      const int64_t k = int64_t(r) * cols + col;
      const double* u = p + k - cols;  // row above, centred on col
      const double* m = p + k;
      const double* d = p + k + cols;  // row below
      if (m[0] > hi || m[0] < lo) edge_map[k] = -1;
      // Operator 1 (Sobel) and operator 2 (diagonal Sobel), each divided by 8.
      const polar g1 = any_polar(u[-1] + 2 * u[0] + u[1] - d[-1] - 2 * d[0] - d[1],
                                 u[-1] + 2 * m[-1] + d[-1] - u[1] - 2 * m[1] - d[1], table);
      const polar g2 = any_polar(u[0] + 2 * u[1] + m[1] - m[-1] - 2 * d[-1] - d[0],
                                 2 * u[-1] + u[0] + m[-1] - m[1] - d[0] - 2 * d[1], table);
      // The diagonal operator's frame is turned back into the first one's.
      double ang2 = g2.angle + pi / 4;
      if (ang2 > pi) ang2 -= 2 * pi;
      grad_mag[k] = (g1.magnitude + g2.magnitude) / 2;
      grad_dir[k] = (g1.angle + ang2) / 2;
    }
  }
}

// `scratch` (N ints, or null: allocated) holds the whole-level copy.
void gradient(const double* p, int32_t rows, int32_t cols, int hi, int lo, int32_t* edge_map, double* grad_mag,
              double* grad_dir, int32_t* scratch) {
  const int64_t n = int64_t(rows) * cols;
  int32_t* q = scratch ? scratch : static_cast<int32_t*>(mem_malloc64(n * 4));
  if (q && whole_levels(p, n, q))
    gradient_whole(q, rows, cols, hi, lo, edge_map, grad_mag, grad_dir);
  else if (!feedback_stop_point(FEEDBACK_STEP_EDGES))
    gradient_any(p, rows, cols, hi, lo, edge_map, grad_mag, grad_dir);
  if (q && q != scratch) mem_free(q);
}

// Zeroes the one-pixel border, the only part the gradient does not write.
void zero_border(double* a, int32_t rows, int32_t cols) {
  std::fill(a, a + cols, 0.0);
  if (rows > 1) std::fill(a + int64_t(rows - 1) * cols, a + int64_t(rows) * cols, 0.0);
  for (int32_t r = 1; r < rows - 1; ++r) a[int64_t(r) * cols] = a[int64_t(r) * cols + cols - 1] = 0.0;
}

// Direction bin of an angle in degrees: 0 horizontal, 1 falling diagonal
// (up-left to down-right), 2 vertical, 3 rising diagonal. Counted rather than
// branched: the angles of noise follow no pattern a branch predictor learns.
// For deg >= 0 the bounds 22.5, 67.5, 112.5, 157.5 belong to the lower bin, for
// deg < 0 the bounds -22.5 ... -157.5 to the bin nearer zero; anything else
// (NaN included) is bin 0.
int direction_bin(double deg) {
  const int up = (deg > 22.5) + (deg > 67.5) + (deg > 112.5) + (deg > 157.5);
  const int down = (deg < -22.5) + (deg < -67.5) + (deg < -112.5) + (deg < -157.5);
  return deg >= 0 ? up & 3 : (4 - down) & 3;
}

// Links weak maxima (10) to edge pixels (1). The rule repeats passes over the
// weak list, each turning a weak pixel that touches an edge pixel into one,
// until a pass changes nothing; its fixpoint is every weak pixel joined to an
// edge pixel through 8-neighbouring weak pixels (a diagonal neighbour that the
// mixed-adjacency rule skips is skipped only because a shared orthogonal cell
// is an edge pixel already). A flood fill from the weak pixels next to edge
// pixels reaches that fixpoint in one pass.
// `room` (count ints, or null: allocated) holds the stack.
void hysteresis(int32_t* edge_map, int32_t rows, int32_t cols, const int32_t* weak, int32_t count, int32_t* room) {
  if (count == 0) return;
  int32_t* stack = room ? room : static_cast<int32_t*>(mem_malloc(int32_t(sizeof(int32_t)) * count));
  if (!stack) return;
  auto touches = [&](int32_t k, int32_t value, auto&& visit) {
    const int32_t r = k / cols, c = k % cols;
    for (int32_t dr = -1; dr <= 1; ++dr) {
      if (r + dr < 0 || r + dr >= rows) continue;
      for (int32_t dc = -1; dc <= 1; ++dc) {
        if ((dr == 0 && dc == 0) || c + dc < 0 || c + dc >= cols) continue;
        const int32_t q = k + dr * cols + dc;
        if (edge_map[q] == value && visit(q)) return true;
      }
    }
    return false;
  };
  for (int32_t i = 0; i < count; ++i) {
    if ((i & 0xFFFF) == 0 && feedback_stop_point(FEEDBACK_STEP_EDGES)) break;
    const int32_t seed = weak[i];
    if (edge_map[seed] != 10 || !touches(seed, 1, [](int32_t) { return true; })) continue;
    int32_t top = 0;
    edge_map[seed] = 1;
    stack[top++] = seed;
    while (top > 0)
      touches(stack[--top], 10, [&](int32_t q) {
        edge_map[q] = 1;
        stack[top++] = q;
        return false;
      });
  }
  if (stack != room) mem_free(stack);
}

}  // namespace

int edge_detect(const matrix* image, int hi, int lo, int32_t* edge_map, double* grad_mag, double* grad_dir, double t,
                int32_t* scratch) {
  const int32_t rows = image->rows, cols = image->cols;
  const int64_t n = int64_t(rows) * cols;
  if (n <= 0) return 0;
  if (rows <= 2 || cols <= 2) {
    std::fill(grad_mag, grad_mag + n, 0.0);
    std::fill(grad_dir, grad_dir + n, 0.0);
  } else {
    zero_border(grad_mag, rows, cols);
    zero_border(grad_dir, rows, cols);
  }
  gradient(image->data, rows, cols, hi, lo, edge_map, grad_mag, grad_dir, scratch);
  // A stop asked of a localisation leaves the maxima unfound (no edge pixel).
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return 0;

  // Rows within a tenth of the height of the top or bottom hold no maxima. The
  // first and last rows are skipped in any case: their neighbours would lie
  // outside the image.
  const int32_t first = std::max(rows / 10, 1), last = std::min(rows - rows / 10 - 1, rows - 2);
  const int32_t pair[4][2] = {{-1, 1}, {-cols - 1, cols + 1}, {-cols, cols}, {-cols + 1, cols - 1}};
  const int64_t weak_bytes = n * int64_t(sizeof(int32_t));
  int32_t* const room = scratch ? scratch + n : nullptr;
  int32_t* weak = room ? room : static_cast<int32_t*>(mem_malloc64(weak_bytes));
  int32_t strong = 0, weak_count = 0;
  const double weak_t = t / 10;
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t r = first; r <= last; ++r) {
    if (r % every == 0 && feedback_stop_point(FEEDBACK_STEP_EDGES)) {
      if (weak && weak != room) mem_free(weak);
      return 0;
    }
    for (int32_t col = 1; col < cols - 1; ++col) {
      const int32_t k = r * cols + col;
      if (edge_map[k] < 0 || grad_mag[k] < weak_t) continue;
      const int bin = direction_bin(grad_dir[k] * k_deg_per_rad);
      const double g = grad_mag[k];
      if (!(g > grad_mag[k + pair[bin][0]] && g > grad_mag[k + pair[bin][1]])) continue;
      if (g >= t) {
        edge_map[k] = 1;
        ++strong;
      } else {
        edge_map[k] = 10;
        if (weak) weak[weak_count++] = k;
      }
    }
  }
  // Without a weak list the weak maxima stay unlinked.
  if (weak) {
    hysteresis(edge_map, rows, cols, weak, weak_count, room ? room + n : nullptr);
    if (weak != room) mem_free(weak);
  }
  return feedback_stop_point(FEEDBACK_STEP_EDGES) ? 0 : strong;
}

namespace {

// Truncation toward zero, kept within the int range (a window bound far outside
// 0..255 acts like one just outside it).
int window_bound(double x) {
  if (!(x > -1e9)) return -1000000000;
  if (x > 1e9) return 1000000000;
  return int(x);
}

}  // namespace

int edge_stage(iris_workspace* ws, const control_params* params) {
  const grey_histogram& h = ws->stats->hist;
  const int32_t range = h.max_level - h.min_level;
  const int lo = window_bound(h.min_level + (*params)[T_INTN_0] * range);
  const int hi = window_bound(h.min_level + (*params)[T_INTN_1] * range);
  smooth_image(ws->image, ws->stats->work, (*params)[SMOOTH_Q]);
  const int64_t n = int64_t(ws->image->rows) * ws->image->cols;
  if (n > 0) memset(ws->edge_map, 0, size_t(n) * sizeof(int32_t));
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return 0;
  const double t = double(float((*params)[T_GRAD]));
  return edge_detect(ws->image, hi, lo, ws->edge_map, ws->grad_mag, ws->grad_dir, t, ws->stats->labels);
}
