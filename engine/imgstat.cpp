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
// of a row are independent and the processor can overlap them. The largest
// value, at least 0, goes to *max; false when a stop was asked.
bool contrast_map(const double* d, int32_t rows, int32_t cols, int32_t bright, double* contrast, double* max) {
  struct tap {
    int32_t offset;
    double distance;
  } taps[24];
  int t = 0;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      if (i || j) taps[t++] = {i * cols + j, std::sqrt(double(i * i + j * j))};
  double max_c = 0;
  // Some 24 taps a pixel: a stop point four times as often.
  const int32_t every = std::max(1, feedback_rows_per_stop(cols) / 4);
  for (int32_t r = 2; r < rows - 2; ++r) {
    if (r % every == 0 && feedback_stop_point(FEEDBACK_STEP_SPOTS)) return false;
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
  *max = max_c;
  return true;
}

// Work of a spot search beyond its linear passes: a step is one region pixel
// popped, looked over or relabelled. On images whose every bright pixel seeds a
// region that covers much of the image (bright peaks on a slope), the search
// would cost about the seeds times the largest spot; it is refused instead.
// A step costs a few nanoseconds in a compact region, but some 30 in one that
// runs down the image's columns (each pixel on other cache lines and another
// page than the last) and is grown again and again: the bound is set for
// those.
const int64_t k_spot_base_steps = 10000000;
const int64_t k_spot_steps_per_pixel = 2;
// Steps of the search between its stop points, counted over all its growths
// (regions too small to reach a stop point of their own may be grown again and
// again), and pixels of one component between those of the marking.
const int32_t k_pops_per_stop = 1 << 16;

thread_local int64_t t_spot_steps = 0;  // the calling thread's last spot search

struct spot_scratch {
  int32_t* stack;
  int32_t* region;
  int32_t* label;  // -1 none, k_big, or the id of the last region grown over the pixel, maybe with k_anchor
  double* claim;   // per region id: what its rejection says of its anchors (see below)
};

// The label of a pixel of an equal-level component of at least the largest
// spot's size: every region that reaches it is too large to be a spot. No fill
// ever changes such a pixel (a filled region is smaller than the component,
// which it would hold whole), so the mark holds for the whole scan.
const int32_t k_big = -2;

// A rejected region's pixels that reach its seed through pixels of the seed's
// level carry k_anchor beside the region's id: each reaches everything the
// seed reached, so while no later growth has taken any of the region's pixels
// (which a fill needs before it changes one, and which ends the claim), a seed
// at an anchor is rejected again, and need not grow. The region's claim says
// why:
// - k_claim_large: its seed reached as many pixels as the largest spot, or a
//   big component, or an anchor of another such region, which it then joined;
//   a growth that reaches an anchor of such a region stops there and joins it.
// - k_claim_rim: the region was whole and would be rejected for its rim
//   whatever the order of its growth: each rim value it could count lies above
//   the dark bound.
const int32_t k_anchor = 1 << 30;
const double k_no_claim = 0, k_claim_large = 1, k_claim_rim = 2;
int32_t region_of(int32_t label) { return label & ~k_anchor; }

enum grow_end { grown, too_large, reached_big, reached_region };

struct growth {
  grow_end end;
  int32_t size;      // pixels popped (the whole region when grown)
  int32_t labelled;  // pixels popped or still on the stack (region list)
  double rim_sum;
  int32_t rim_count;
  int32_t joined;  // reached_region: the region this growth joins
};

// Grows the region of pixels reachable downhill from `seed` inside the inner
// band (one pixel from the border) and gathers the rim: each region pixel adds
// its value once for every brighter neighbour not yet in the region.
//
// The growth stops as soon as its region can no longer be a spot: once it holds
// `limit` pixels, or when it steps onto a big component or onto an anchor of a
// region known to be too large (which it then reaches whole). A pixel it takes
// from another region ends that region's claim. `steps` counts the pops and
// is looked at for a stop once it reaches `next_stop`; false when a stop was
// asked or `budget` ran out.
bool grow_region(const double* d, int32_t rows, int32_t cols, int32_t seed, int32_t id, spot_scratch& s, double limit,
                 int64_t* steps, int64_t* next_stop, int64_t budget, growth* g) {
  *g = {grown, 0, 0, 0.0, 0, -1};
  int32_t top = 0, size = 0;
  const auto take = [&](int32_t q) {
    const int32_t was = s.label[q];
    if (was >= 0) s.claim[region_of(was)] = k_no_claim;
    s.label[q] = id;
    s.stack[top++] = q;
  };
  const auto stop_here = [&](grow_end end) {
    for (int32_t i = 0; i < top; ++i) s.region[size + i] = s.stack[i];
    g->end = end, g->size = size, g->labelled = size + top;
  };
  take(seed);
  while (top > 0) {
    if (size >= limit) return stop_here(too_large), true;
    if (++*steps > budget) return false;
    if (*steps >= *next_stop) {
      *next_stop = *steps + k_pops_per_stop;
      if (feedback_stop_point(FEEDBACK_STEP_SPOTS)) return false;
    }
    const int32_t p = s.stack[--top];
    s.region[size++] = p;
    const int32_t r = p / cols, c = p % cols;
    const int32_t next[4] = {c > 1 ? p - 1 : -1, c < cols - 2 ? p + 1 : -1, r > 1 ? p - cols : -1,
                             r < rows - 2 ? p + cols : -1};
    for (int32_t q : next) {
      if (q < 0) continue;
      const int32_t lq = s.label[q];
      if (lq == id) continue;
      if (!(d[p] >= d[q])) {
        g->rim_sum += d[p];
        ++g->rim_count;
        continue;
      }
      if (lq == k_big) return stop_here(reached_big), true;
      if (lq >= 0 && (lq & k_anchor) && s.claim[region_of(lq)] == k_claim_large) {
        g->joined = region_of(lq);
        return stop_here(reached_region), true;
      }
      take(q);
    }
  }
  // A whole region of `limit` pixels or more is too large as well.
  g->end = size >= limit ? too_large : grown;
  g->size = g->labelled = size;
  return true;
}

// Gives the `count` listed pixels the label `to`, with k_anchor on those at
// the seed's level.
void label_region(const double* d, const spot_scratch& s, int32_t count, int32_t seed, int32_t to) {
  const double level = d[seed];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = s.region[i];
    s.label[p] = d[p] == level ? to | k_anchor : to;
  }
}

// Whether a whole rejected region would be rejected for its rim whatever the
// order of its growth. A region pixel x counts its value once for each brighter
// neighbour that is not in the region when x is popped: always for one outside
// the region, for one inside only in some orders. The rim mean of any order is
// a mean of the outside pairs' mean and some inside values: when both lie above
// `dark` (with room for the rounding of long sums), so does every order's. No
// pair at all means no rim in any order.
bool rejected_in_any_order(const double* d, int32_t rows, int32_t cols, const spot_scratch& s, int32_t size, int32_t id,
                           int32_t dark) {
  double outside_sum = 0, inside_min = INFINITY, largest = std::fabs(double(dark));
  int64_t outside = 0;
  for (int32_t i = 0; i < size; ++i) {
    const int32_t p = s.region[i];
    const double v = d[p];
    if (!std::isfinite(v)) return false;
    const int32_t r = p / cols, c = p % cols;
    const int32_t next[4] = {c > 1 ? p - 1 : -1, c < cols - 2 ? p + 1 : -1, r > 1 ? p - cols : -1,
                             r < rows - 2 ? p + cols : -1};
    for (int32_t q : next) {
      if (q < 0 || !(d[q] > v)) continue;
      largest = std::max(largest, std::fabs(v));
      if (s.label[q] == id) {
        inside_min = std::min(inside_min, v);
      } else {
        outside_sum += v;
        ++outside;
      }
    }
  }
  if (outside == 0 && inside_min == INFINITY) return true;
  const double least = std::min(outside ? outside_sum / double(outside) : INFINITY, inside_min);
  return least - dark > 1e-6 * (1 + largest);
}

// Lowers each pixel of an accepted spot to the smallest of the first values
// beyond the spot to its left, right, top and bottom. The smallest of four
// values does not depend on their order, nor on lowering in two steps (first
// to the smaller of left and right, then of top and bottom), and a run of
// spot pixels along a row or a column shares its two values beyond: so each
// run is walked once, rows then columns, instead of walking out from every
// pixel (its size times its extent). The values beyond a run lie outside the
// spot, which the lowering does not touch. Returns the steps taken.
int64_t fill_spot(double* d, int32_t cols, const spot_scratch& s, int32_t size, int32_t id) {
  for (const int32_t step : {1, cols}) {
    for (int32_t i = 0; i < size; ++i) {
      const int32_t first = s.region[i];
      if (s.label[first - step] == id) continue;  // not where a run starts
      int32_t last = first;
      while (s.label[last + step] == id) last += step;
      const double k = std::min(std::min(double(INFINITY), d[first - step]), d[last + step]);
      for (int32_t p = first; p <= last; p += step)
        if (k < d[p]) d[p] = k;
    }
  }
  return 4 * int64_t(size);
}

// Marks with k_big every pixel of the inner band whose 4-connected component
// of equal values within the band holds at least `limit` pixels, whatever its
// label; a component is listed whole in the stack, the region list marks the
// pixels seen. False when a stop was asked.
bool mark_big_components(const double* d, int32_t rows, int32_t cols, double limit, spot_scratch& s) {
  int32_t* seen = s.region;
  std::fill(seen, seen + int64_t(rows) * cols, 0);
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t r = 1; r < rows - 1; ++r) {
    if (r % every == 0 && feedback_stop_point(FEEDBACK_STEP_SPOTS)) return false;
    for (int32_t c = 1; c < cols - 1; ++c) {
      const int32_t start = r * cols + c;
      if (seen[start]) continue;
      const double v = d[start];
      int32_t size = 0;
      seen[start] = 1;
      s.stack[size++] = start;
      for (int32_t head = 0; head < size; ++head) {
        // One component may hold most of the image.
        if ((head & (k_pops_per_stop - 1)) == k_pops_per_stop - 1 && feedback_stop_point(FEEDBACK_STEP_SPOTS))
          return false;
        const int32_t p = s.stack[head];
        const int32_t pr = p / cols, pc = p % cols;
        const int32_t next[4] = {pc > 1 ? p - 1 : -1, pc < cols - 2 ? p + 1 : -1, pr > 1 ? p - cols : -1,
                                 pr < rows - 2 ? p + cols : -1};
        for (int32_t q : next)
          if (q >= 0 && !seen[q] && d[q] == v) {
            seen[q] = 1;
            s.stack[size++] = q;
          }
      }
      if (size >= limit)
        for (int32_t i = 0; i < size; ++i) s.label[s.stack[i]] = k_big;
    }
  }
  return true;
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

  spot_scratch s{labels, labels + n, labels + 2 * int64_t(n), work + n};
  std::fill(s.label, s.label + n, -1);
  // The contrast map writes the pixels two or more from the border; the seed
  // scan also reads those one from it.
  for (int32_t r = 0; r < rows; ++r) {
    double* row = work + int64_t(r) * cols;
    if (r < 2 || r >= rows - 2)
      std::fill(row, row + cols, 0.0);
    else
      row[0] = row[1] = row[cols - 2] = row[cols - 1] = 0.0;
  }
  double max_c = 0;
  if (rows > 4 && cols > 4 && !contrast_map(d, rows, cols, bright, work, &max_c)) return 0;
  const double seed_contrast = 0.7 * max_c;
  // A stop asked of a localisation leaves the image as it is.
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return 0;

  const int64_t budget = spot_max_steps(n);
  int64_t steps = 0, next_stop = k_pops_per_stop;
  t_spot_steps = 0;
  int64_t marked_at = n;  // the steps after which big components are (looked for) again
  int32_t spots = 0, id = 0;
  for (int32_t r = 1; r < rows - 1; ++r) {
    if (feedback_stop_point(FEEDBACK_STEP_SPOTS)) return 0;
    // Once the regions have cost an image's worth of steps, the big components
    // are worth finding (a linear pass): seeds whose regions run into one stop
    // there. Fills merge components, so they are looked for again each time
    // the steps have doubled.
    if (steps > marked_at) {
      if (!mark_big_components(d, rows, cols, max_area, s)) return 0;
      marked_at = 2 * std::max(steps, int64_t(n));
    }
    for (int32_t c = 1; c < cols - 1; ++c) {
      const int32_t p = r * cols + c;
      const double v = d[p];
      if (d[p - 1] > v || d[p + 1] > v || d[p - cols] > v || d[p + cols] > v) continue;
      if (!(work[p] >= seed_contrast) || !(v >= bright)) continue;
      const int32_t lp = s.label[p];
      if (lp == k_big) continue;  // its region holds a big component
      if (lp >= 0 && (lp & k_anchor) && s.claim[region_of(lp)] != k_no_claim) continue;
      growth g;
      if (!grow_region(d, rows, cols, p, id, s, max_area, &steps, &next_stop, budget, &g)) {
        t_spot_steps = steps;
        if (steps > budget) {
          LogPrint(u"\t!!!spot search too costly:\tregions=%d,steps>%lld", id, (long long)budget);
          return k_spot_refused;
        }
        return 0;
      }
      s.claim[id] = k_no_claim;
      if (g.end == grown) {
        // A region with no brighter neighbour at all has no rim and is no spot.
        if (g.rim_count > 0 && g.rim_sum / g.rim_count <= dark) {
          ++spots;
          steps += fill_spot(d, cols, s, g.size, id);
        } else {
          steps += 2 * int64_t(g.size);
          if (rejected_in_any_order(d, rows, cols, s, g.size, id, dark)) {
            s.claim[id] = k_claim_rim;
            label_region(d, s, g.size, p, id);
          }
        }
      } else {
        steps += g.labelled;
        const int32_t to = g.end == reached_region ? g.joined : id;
        s.claim[to] = k_claim_large;
        label_region(d, s, g.labelled, p, to);
      }
      ++id;
    }
  }

  t_spot_steps = steps;
  if (trace_on()) trace_image(rows, cols, trace_path(u"spot_remove"), d, cols);
  ws->spot_count = spots;
  return 0;
}

int64_t spot_last_steps() { return t_spot_steps; }

int64_t spot_max_steps(int64_t pixels) { return k_spot_base_steps + k_spot_steps_per_pixel * pixels; }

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
