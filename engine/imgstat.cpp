// Grey-level statistics, specular spot removal and zero chains.
//
// An image_stats carries, besides the histogram, mean and deviation, the two
// scratch buffers that the later steps of a localisation share, so that spot
// removal and smoothing allocate nothing per call. Spot removal grows regions
// with an explicit stack inside that scratch: its depth is bounded by the pixel
// count, where recursion would be bounded by the thread's stack.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/core.h"
#include "engine/feedback.h"
#include "engine/image.h"
#include "engine/imgstat.h"
#include "tarvex/tarvex.h"

namespace {

// A scratch buffer too large for the counted allocator fails like a refused
// allocation, so the localisation that needs it gives up instead of going on
// without it.
int32_t* alloc_ints(int64_t count) { return static_cast<int32_t*>(mem_malloc64(count * int64_t(sizeof(int32_t)))); }

double* alloc_doubles(int64_t count) { return static_cast<double*>(mem_malloc64(count * int64_t(sizeof(double)))); }

// Grey level of a value: + 0.5 truncated toward zero, kept within 0..255.
int32_t grey_level(double x) {
  const double v = x + 0.5;
  if (!(v >= 1.0)) return 0;  // also NaN
  if (v >= 255.0) return 255;
  return int32_t(v);
}

// A value truncated toward zero, with NaN and values beyond the int range kept
// away from zero.
int32_t truncated(double x) {
  if (x != x) return INT_MIN;
  if (x <= double(INT_MIN)) return INT_MIN;
  if (x >= double(INT_MAX)) return INT_MAX;
  return int32_t(x);
}

}  // namespace

void imgstat_histogram(const matrix* image, grey_histogram* hist) {
  hist->min_level = -1;
  hist->max_level = -1;
  hist->levels = static_cast<level_bin*>(mem_malloc(256 * int32_t(sizeof(level_bin))));
  if (!hist->levels) return;
  for (int32_t k = 0; k < 256; ++k) hist->levels[k] = {k, 0};
  const int64_t n = image->data ? int64_t(image->rows) * image->cols : 0;
  for (int64_t i = 0; i < n; ++i) ++hist->levels[grey_level(image->data[i])].count;
  for (int32_t k = 0; k < 256; ++k)
    if (hist->levels[k].count) {
      if (hist->min_level < 0) hist->min_level = k;
      hist->max_level = k;
    }
}

void imgstat_mean_dev(const grey_histogram* hist, double* mean, double* deviation) {
  *mean = 0;
  *deviation = 0;
  if (!hist->levels || hist->min_level < 0) return;
  double total = 0, sum = 0;
  for (int32_t k = hist->min_level; k <= hist->max_level; ++k) {
    total += hist->levels[k].count;
    sum += double(k) * hist->levels[k].count;
  }
  const double m = sum / total;
  double squares = 0;
  for (int32_t k = hist->min_level; k <= hist->max_level; ++k) squares += (k - m) * (k - m) * hist->levels[k].count;
  *mean = m;
  *deviation = std::sqrt(squares / total);
}

void imgstat_init(image_stats* stats, const matrix* image, int32_t minimum) {
  memset(stats, 0, sizeof *stats);
  const int64_t n = int64_t(image->rows) * image->cols;
  stats->labels = alloc_ints(std::max<int64_t>(3 * n, minimum));
  stats->work = alloc_doubles(std::max<int64_t>(2 * n, minimum));
  imgstat_histogram(image, &stats->hist);
  imgstat_mean_dev(&stats->hist, &stats->mean, &stats->deviation);
}

void imgstat_free_bins(grey_histogram* hist) {
  if (hist->levels) {
    mem_free(hist->levels);
    hist->levels = nullptr;
  }
}

void imgstat_free(image_stats* stats) {
  if (stats->labels) {
    mem_free(stats->labels);
    stats->labels = nullptr;
  }
  if (stats->work) {
    mem_free(stats->work);
    stats->work = nullptr;
  }
  imgstat_free_bins(&stats->hist);
}

namespace {

typedef double lanes_d __attribute__((vector_size(16)));
typedef float lanes_f __attribute__((vector_size(8)));

// sum[c] = float(sum[c] + (centre[c] - other[c]) / distance) for the columns
// 2 .. cols - 3, two columns at a time where it can: each lane rounds exactly
// as the scalar code does. Dividing by 1 or 2 is exact as a product (kScaled).
template <bool kScaled>
void add_tap(const double* centre, const double* other, double distance, double* sum, int32_t cols) {
  const double scale = 1.0 / distance;
  int32_t c = 2;
  for (; c + 2 <= cols - 2; c += 2) {
    lanes_d x, y, s;
    memcpy(&x, centre + c, sizeof x);
    memcpy(&y, other + c, sizeof y);
    memcpy(&s, sum + c, sizeof s);
    const lanes_d term = kScaled ? (x - y) * scale : (x - y) / distance;
    s = __builtin_convertvector(__builtin_convertvector(s + term, lanes_f), lanes_d);
    memcpy(sum + c, &s, sizeof s);
  }
  for (; c < cols - 2; ++c) {
    const double term = kScaled ? (centre[c] - other[c]) * scale : (centre[c] - other[c]) / distance;
    sum[c] = float(sum[c] + term);
  }
}

// The contrast of every pixel of the inner band (two pixels from the border):
// its mean distance-weighted lead over the other 24 pixels of its 5 x 5 window,
// plus its lead over the bright threshold. The window sum is kept in single
// precision, tap after tap in a fixed order. A row's sums build up in the
// contrast map itself, one tap over the whole row at a time, so that the pixels
// of a row are independent and the processor can overlap them. Returns the
// largest value, at least 0.
double contrast_map(const double* d, int32_t rows, int32_t cols, int32_t bright, double* contrast) {
  struct tap {
    int32_t offset;
    double distance;
  } taps[24];
  int t = 0;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      if (i || j) taps[t++] = {i * cols + j, std::sqrt(double(i * i + j * j))};
  double max_c = 0;
  for (int32_t r = 2; r < rows - 2; ++r) {
    const double* centre = d + int64_t(r) * cols;
    double* sum = contrast + int64_t(r) * cols;  // single-precision values
    for (int32_t c = 2; c < cols - 2; ++c) sum[c] = 0;
    for (const tap& k : taps) {
      if (k.distance == 1.0 || k.distance == 2.0)
        add_tap<true>(centre, centre + k.offset, k.distance, sum, cols);
      else
        add_tap<false>(centre, centre + k.offset, k.distance, sum, cols);
    }
    for (int32_t c = 2; c < cols - 2; ++c) {
      const double value = double(float(sum[c]) / 24.0f) + centre[c] - bright;
      sum[c] = value;
      if (value > max_c) max_c = value;
    }
  }
  return max_c;
}

struct spot_scratch {
  int32_t* stack;
  int32_t* region;
  int32_t* label;
};

// Grows the region of pixels reachable downhill from `seed` inside the inner
// band (one pixel from the border) and gathers the rim: each region pixel adds
// its value once for every brighter neighbour. Returns the region's size.
//
// A region of `limit` pixels or more can no longer be a spot, so its growth
// stops there: *labelled then counts the region's pixels and those still on the
// stack (all labelled, listed in the region list for clearing), and the size
// returned is at least `limit`. On flat or noisy images a seed's region may
// cover most of the image; without the stop every seed would pay for that.
int32_t grow_region(const double* d, int32_t rows, int32_t cols, int32_t seed, int32_t id, spot_scratch& s,
                    double limit, double* rim_sum, int32_t* rim_count, int32_t* labelled) {
  int32_t top = 0, size = 0;
  s.label[seed] = id;
  s.stack[top++] = seed;
  while (top > 0) {
    if (size >= limit) {
      for (int32_t i = 0; i < top; ++i) s.region[size + i] = s.stack[i];
      *labelled = size + top;
      return size;
    }
    const int32_t p = s.stack[--top];
    s.region[size++] = p;
    const int32_t r = p / cols, c = p % cols;
    const int32_t next[4] = {c > 1 ? p - 1 : -1, c < cols - 2 ? p + 1 : -1, r > 1 ? p - cols : -1,
                             r < rows - 2 ? p + cols : -1};
    for (int32_t q : next) {
      if (q < 0 || s.label[q] >= 0) continue;
      if (d[p] >= d[q]) {
        s.label[q] = id;
        s.stack[top++] = q;
      } else {
        *rim_sum += d[p];
        ++*rim_count;
      }
    }
  }
  *labelled = size;
  return size;
}

// Lowers each pixel of an accepted spot to the smallest of the first values
// beyond the spot to its left, right, top and bottom.
void fill_spot(double* d, int32_t cols, const spot_scratch& s, int32_t size, int32_t id) {
  const int32_t steps[4] = {-1, 1, -cols, cols};
  for (int32_t i = 0; i < size; ++i) {
    const int32_t p = s.region[i];
    double k = INFINITY;
    for (int32_t step : steps) {
      int32_t q = p + step;
      while (s.label[q] == id) q += step;
      k = std::min(k, d[q]);
    }
    if (k < d[p]) d[p] = k;
  }
}

}  // namespace

int spot_remove(const control_params* params, iris_workspace* ws, int32_t* labels, double* work) {
  matrix* image = ws->image;
  const int32_t rows = image->rows, cols = image->cols;
  double* d = image->data;
  if (trace_on()) trace_image(rows, cols, trace_path(u"spot_before"), d, cols);
  const int32_t n = rows * cols;
  const double max_area = double(n) * (*params)[SPOT_AREA];
  if (max_area < 1 || !labels || !work) return -1;

  const int32_t min_level = ws->stats->hist.min_level, max_level = ws->stats->hist.max_level;
  const int32_t bright = truncated(std::max(0.9 * max_level, double(max_level - 15)));
  const int32_t dark = truncated(min_level + 0.3 * (max_level - min_level));

  spot_scratch s{labels, labels + n, labels + 2 * int64_t(n)};
  std::fill(work, work + n, 0.0);
  std::fill(s.label, s.label + n, -1);
  const double max_c = rows > 4 && cols > 4 ? contrast_map(d, rows, cols, bright, work) : 0.0;
  const double seed_contrast = 0.7 * max_c;
  // A stop asked of a localisation leaves the image as it is.
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return 0;

  int32_t spots = 0, id = 0;
  for (int32_t r = 1; r < rows - 1; ++r)
    for (int32_t c = 1; c < cols - 1; ++c) {
      const int32_t p = r * cols + c;
      const double v = d[p];
      if (d[p - 1] > v || d[p + 1] > v || d[p - cols] > v || d[p + cols] > v) continue;
      if (!(work[p] >= seed_contrast) || !(v >= bright)) continue;
      double rim_sum = 0;
      int32_t rim_count = 0;
      int32_t labelled = 0;
      const int32_t size = grow_region(d, rows, cols, p, id, s, max_area, &rim_sum, &rim_count, &labelled);
      // A region with no brighter neighbour at all has no rim and is no spot.
      if (size < max_area && rim_count > 0 && rim_sum / rim_count <= dark) {
        ++spots;
        fill_spot(d, cols, s, size, id);
      }
      for (int32_t i = 0; i < labelled; ++i) s.label[s.region[i]] = -1;
      ++id;
    }

  if (trace_on()) trace_image(rows, cols, trace_path(u"spot_remove"), d, cols);
  ws->spot_count = spots;
  return 0;
}

int trace_zero_chains(const matrix* image, int32_t* ends, int32_t* pixels) {
  const int32_t rows = image->rows, cols = image->cols;
  const int64_t n = int64_t(rows) * cols;
  ends[0] = 0;
  if (n <= 0) return 0;
  int32_t* copy = alloc_ints(n);
  if (!copy) return 0;
  for (int64_t i = 0; i < n; ++i) copy[i] = truncated(image->data[i]);
  int32_t chains = 0, length = 0, list[8];
  for (int32_t start = 0; start < n; ++start) {
    if (copy[start] != 0) continue;
    ++chains;
    int32_t current = start;
    for (bool first = true;; first = false) {
      const int found = neighbours8_same(copy, rows, cols, cols, current / cols, current % cols, list);
      pixels[length++] = current;
      copy[current] = chains;
      if (found == 0) break;
      current = list[0];
      if (!first && found >= 2) {
        // A fork: take one step into the first branch and leave the others to the scan.
        pixels[length++] = current;
        copy[current] = chains;
        break;
      }
    }
    ends[chains] = length;
  }
  mem_free(copy);
  return chains;
}
