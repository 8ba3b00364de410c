// The pupil and iris search of one prepared image: a circular Hough transform
// over the edge pixels finds the pupil centre, and refine_edge fits the pupil
// and then the iris circle to the edge pixels of rings about it.
//
// The accumulator and its peak sums are single precision, and the order of
// every sum is fixed, so that the same image always gives the same circles.
#include <emmintrin.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/angles.h"
#include "engine/circles.h"
#include "engine/core.h"
#include "engine/feedback.h"
#include "engine/hough.h"
#include "engine/image.h"
#include "engine/imgstat.h"
#include "tarvex/tarvex.h"

namespace {

// Weight of an edge pixel of grey level g for the pupil: darker weighs more.
// A single-level image has no contrast to weigh by.
float vote_weight(const image_stats* st, double g) {
  const int32_t range = st->hist.max_level - st->hist.min_level;
  if (range == 0) return 0.0f;
  const float diff = float(st->hist.max_level - g);
  return diff / float(range);
}

double pupil_weight(const image_stats* st, double g) {
  const int32_t range = st->hist.max_level - st->hist.min_level;
  return range == 0 ? 1.0 : (st->hist.max_level - g) / range + 1.0;
}

// One interior edge pixel as it votes: its flat index, its first direction bin
// and its weight; for the banded transform also the least and greatest flat
// displacement of the table entries of its cone.
struct voter {
  int32_t p;
  int32_t k0;
  float w;
  int32_t reach_lo, reach_hi;
};

// The voting cone in one-degree bins and the first bin of an edge pixel.
int32_t cone_bins_of(const control_params* params) { return 2 * degree_bin((*params)[CHT_CONE]); }

int32_t first_bin(const iris_workspace* ws, const control_params* params, int32_t p) {
  return degree_bin(ws->grad_dir[p] - (*params)[CHT_CONE]);
}

int32_t bin_of(int32_t k) { return ((k % 360) + 360) % 360; }

// What cht_centre's *found holds besides 1 (a peak), 0 (none) and -1 (no
// buffers): the transform would cost more than the bound, or a stop ended it.
const int32_t k_refused = -2;
const int32_t k_stopped = -3;

// The bound on one transform, in steps of the banded vote (see vote_cost): a
// step is about one table entry read, a few nanoseconds.
const double k_max_steps = 1e9;
// The steps of one vote added into its cell (see vote_cost).
const double k_vote_steps = 3;

// The interior edge pixels in raster order; voters get 0 in `trace` (when
// given). Returns their number; `list` (when given) receives them.
int32_t list_voters(const iris_workspace* ws, const control_params* params, double* trace, voter* list) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  int32_t n = 0;
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t i = 1; i < rows - 1; ++i) {
    if (i % every == 0 && feedback_stop_point(FEEDBACK_STEP_SEARCH)) break;
    for (int32_t j = 1; j < cols - 1; ++j) {
      const int32_t p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      if (trace) trace[p] = 0;
      if (list) list[n] = {p, first_bin(ws, params, p), vote_weight(ws->stats, ws->image->data[p]), 0, 0};
      ++n;
    }
  }
  return n;
}

// The plain transform: every vote into one accumulator of (N + 1) x nr floats
// (the last row holding atan(1 / r)), then the peak over it. -1 when the
// accumulator cannot be had, k_stopped when a stop ends the vote (looked for
// before each row of voters).
int plain_centre(const iris_workspace* ws, const control_params* params, const int32_t* table, int32_t rmin, int32_t nr,
                 int32_t* peak_row, int32_t* peak_col, float* peak_sum) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols, N = rows * cols;
  const int64_t cells = (int64_t(N) + 1) * nr;
  auto* acc = static_cast<float*>(mem_calloc64(cells, sizeof(float)));
  if (!acc) return -1;
  float* atan_row = acc + int64_t(N) * nr;
  for (int32_t k = 0; k < nr; ++k) atan_row[k] = float(std::atan2(1.0, double(rmin + k)));
  const int32_t cone_bins = cone_bins_of(params);
  const int32_t* start = hough_start(const_cast<int32_t*>(table));
  const int32_t* offset = hough_offset(const_cast<int32_t*>(table));
  const int32_t* radius = hough_radius(const_cast<int32_t*>(table));
  for (int32_t i = 1; i < rows - 1; ++i) {
    if (feedback_stop_point(FEEDBACK_STEP_BAND)) {
      mem_free(acc);
      return k_stopped;
    }
    for (int32_t j = 1; j < cols - 1; ++j) {
      const int32_t p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      const float w = vote_weight(ws->stats, ws->image->data[p]);
      const int32_t k0 = first_bin(ws, params, p);
      for (int32_t k = k0; k < k0 + cone_bins; ++k) {
        const int32_t b = bin_of(k);
        for (int32_t e = start[b]; e < start[b + 1]; ++e) {
          const int32_t q = p + offset[e];
          if (q < 0 || q >= N) continue;
          const int32_t ri = radius[e];
          acc[int64_t(q) * nr + ri] += w / float(rmin + ri) + atan_row[ri];
        }
      }
    }
  }
  float best = 0.0f;
  int found = 0;
  for (int32_t i = 1; i < rows - 1; ++i)
    for (int32_t j = 1; j < cols - 1; ++j) {
      const float* cell = acc + int64_t(i * cols + j) * nr;
      float sum = 0.0f;
      for (int32_t k = 0; k < nr; ++k) sum += cell[k];
      if (sum > best) best = sum, *peak_row = i, *peak_col = j, found = 1;
    }
  *peak_sum = best;
  mem_free(acc);
  return found;
}

// vote[k] = w / div[k] + atan_of[k], four at a time; SSE2 rounds each quotient and
// sum as the scalar operations do.
void vote_row(float w, const float* div, const float* atan_of, int32_t nr, float* vote) {
  const __m128 wv = _mm_set1_ps(w);
  int32_t k = 0;
  for (; k + 4 <= nr; k += 4)
    _mm_storeu_ps(vote + k, _mm_add_ps(_mm_div_ps(wv, _mm_loadu_ps(div + k)), _mm_loadu_ps(atan_of + k)));
  for (; k < nr; ++k) vote[k] = w / div[k] + atan_of[k];
}

// sums[x] += row[x], four at a time.
void add_row(const float* row, int32_t n, float* sums) {
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) _mm_storeu_ps(sums + x, _mm_add_ps(_mm_loadu_ps(sums + x), _mm_loadu_ps(row + x)));
  for (; x < n; ++x) sums[x] += row[x];
}

// Bytes of accumulator cells a banded transform holds at a time (0: the
// default); a test hook.
std::atomic<int32_t> g_band_bytes{0};
std::atomic<int> g_plain{0};
const int32_t k_band_bytes = 2 << 20;
thread_local double t_last_steps = 0;

// Counted blocks released together on every way out.
struct blocks {
  void* b[6] = {};
  ~blocks() {
    for (void* p : b) mem_free(p);
  }
};

// The banded transform. A cell's sum depends only on the order of its votes,
// which the plain transform casts voter by voter in raster order (a voter
// reaches a cell through one table entry per visit of its bin, bins in cone
// order). So the accumulator is built a band of consecutive interior pixels at
// a time, all their radius cells (2 MB at most, so that the votes mostly stay in
// the processor's cache), from exactly the votes that land in the band, cast
// in the same order; each band's pixels are then summed and compared in
// raster order. Same single-precision sums, same first-maximum-wins peak, and
// memory in proportion to the image instead of image x radii.
int banded_centre(const iris_workspace* ws, const control_params* params, const int32_t* table, int32_t rmin,
                  int32_t nr, int32_t voters, voter* list, int32_t* peak_row, int32_t* peak_col, float* peak_sum) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  const int32_t* start = hough_start(const_cast<int32_t*>(table));
  const int32_t* offset = hough_offset(const_cast<int32_t*>(table));
  const int32_t* radius = hough_radius(const_cast<int32_t*>(table));
  const int32_t T = start[361];
  *peak_sum = 0.0f;
  if (T == 0 || voters == 0 || rows < 3 || cols < 3) return 0;
  const int32_t cone_bins = cone_bins_of(params);

  // Each entry's table-window row y (offset = y x W + x - origin). Per bin,
  // entries are in raster order, so row_start[(y - y_min) x 360 + b] (the first
  // entry of bin b at row y or below) cuts out the entries that can reach a
  // band; the bins of one row lie side by side, as a cone reads them.
  const int64_t origin = int64_t(rows / 2) * cols + cols / 2;
  int32_t off_min = INT32_MAX, off_max = INT32_MIN;
  for (int32_t e = 0; e < T; ++e) off_min = std::min(off_min, offset[e]), off_max = std::max(off_max, offset[e]);
  const int32_t y_min = int32_t((off_min + origin) / cols), y_max = int32_t((off_max + origin) / cols);
  const int32_t ny = y_max - y_min + 2;

  const int32_t budget = g_band_bytes.load(std::memory_order_relaxed) > 0 ? g_band_bytes.load() : k_band_bytes;
  const int64_t cell_bytes = int64_t(nr) * int64_t(sizeof(float));
  const int32_t q_first = cols + 1, q_end = (rows - 2) * cols + cols - 1;  // interior rows, flat
  const int32_t band = int32_t(std::max<int64_t>(1, std::min<int64_t>(budget / cell_bytes, q_end - q_first)));

  blocks hold;
  auto* row_start = static_cast<int32_t*>(hold.b[0] = mem_malloc64(int64_t(sizeof(int32_t)) * 360 * ny));
  auto* cells = static_cast<float*>(hold.b[1] = mem_malloc64(int64_t(sizeof(float)) * band * nr));
  auto* sums = static_cast<float*>(hold.b[2] = mem_malloc(int32_t(sizeof(float)) * band));
  auto* atan_row = static_cast<float*>(hold.b[3] = mem_malloc(int32_t(sizeof(float)) * nr));
  auto* div_row = static_cast<float*>(hold.b[4] = mem_malloc(int32_t(sizeof(float)) * nr));
  auto* vote = static_cast<float*>(hold.b[5] = mem_malloc(int32_t(sizeof(float)) * nr));
  if (!row_start || !cells || !sums || !atan_row || !div_row || !vote) return -1;
  for (int32_t k = 0; k < nr; ++k) {
    atan_row[k] = float(std::atan2(1.0, double(rmin + k)));
    div_row[k] = float(rmin + k);
  }
  for (int32_t b = 0; b < 360; ++b) {
    int32_t e = start[b];
    for (int32_t y = y_min; y <= y_max + 1; ++y) {
      while (e < start[b + 1] && (offset[e] + origin) / cols < y) ++e;
      row_start[int64_t(y - y_min) * 360 + b] = e;
    }
  }
  // A voter reaches only the displacements of its own cone's entries.
  for (int32_t v = 0; v < voters; ++v) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t k = list[v].k0, b = bin_of(k); k < list[v].k0 + cone_bins && k < list[v].k0 + 360; ++k) {
      if (start[b] < start[b + 1]) lo = std::min(lo, offset[start[b]]), hi = std::max(hi, offset[start[b + 1] - 1]);
      b = b == 359 ? 0 : b + 1;
    }
    list[v].reach_lo = lo, list[v].reach_hi = hi;
  }

  float best = 0.0f;
  int found = 0;
  int32_t first = 0;  // first voter that can reach the current band
  for (int32_t qa = q_first; qa < q_end; qa += band) {
    if (feedback_stop_point(FEEDBACK_STEP_BAND)) return k_stopped;
    // The band's cells, radius by radius: cell (qa + x, k) at k x n + x.
    const int32_t qb = std::min(qa + band, q_end), n = qb - qa;
    memset(cells, 0, sizeof(float) * size_t(n) * size_t(nr));
    // Voters p with qa <= p + offset < qb for some offset, in raster order.
    while (first < voters && int64_t(list[first].p) + off_max < qa) ++first;
    for (int32_t v = first; v < voters && int64_t(list[v].p) + off_min < qb; ++v) {
      const voter& V = list[v];
      if (int64_t(V.p) + V.reach_hi < qa || int64_t(V.p) + V.reach_lo >= qb) continue;
      // Table rows whose entries can land in [qa, qb): offsets qa - p .. qb - 1 - p.
      const int64_t lo = qa - int64_t(V.p) + origin, hi = qb - 1 - int64_t(V.p) + origin;
      const int32_t y0 = int32_t(std::clamp<int64_t>(lo < 0 ? -1 : lo / cols, y_min, y_max + 1)) - y_min;
      const int32_t y1 = int32_t(std::clamp<int64_t>(hi < 0 ? y_min - 1 : hi / cols + 1, y_min, y_max + 1)) - y_min;
      if (y0 >= y1) continue;
      const int32_t* from = row_start + int64_t(y0) * 360;
      const int32_t* to = row_start + int64_t(y1) * 360;
      const int32_t base = V.p - qa;
      // The voter's vote at each radius, divided many at a time (the same
      // quotients as one by one).
      const float w = V.w;
      vote_row(w, div_row, atan_row, nr, vote);
      for (int32_t k = V.k0, b = bin_of(k); k < V.k0 + cone_bins; ++k) {
        for (int32_t e = from[b], end = to[b]; e < end; ++e) {
          const int32_t at = base + offset[e];
          if (uint32_t(at) >= uint32_t(n)) continue;
          const int32_t ri = radius[e];
          cells[int64_t(ri) * n + at] += vote[ri];
        }
        b = b == 359 ? 0 : b + 1;
      }
    }
    // Each pixel's cells summed in radius order, many pixels side by side.
    for (int32_t x = 0; x < n; ++x) sums[x] = 0.0f;
    for (int32_t k = 0; k < nr; ++k) add_row(cells + int64_t(k) * n, n, sums);
    for (int32_t x = 0; x < n; ++x) {
      const int32_t q = qa + x, j = q % cols;
      if (j == 0 || j == cols - 1) continue;
      if (sums[x] > best) best = sums[x], *peak_row = q / cols, *peak_col = j, found = 1;
    }
  }
  *peak_sum = best;
  return found;
}

// What a transform costs, reckoned before it votes and the same for the plain
// and the banded path: the steps of the banded vote with the default band (a
// step is about one table entry read).
// - Every vote three steps: it adds into a cell anywhere in the band's 2 MB,
//   beyond the processor's nearer caches when the voters lie apart (isolated
//   edge pixels), some 10 nanoseconds then.
// - Every vote once more for each band beyond the first of a row: a band
//   shorter than a row reads whole table rows and keeps what lands in it.
// - A quarter step for every cell, cleared and summed four at a time.
// - For each band a voter's cone reaches: its table rows reckoned (50 steps),
//   its cone's bins walked (a step each) and its votes per radius divided
//   (sixteen to a step).
// - A quarter step for every voter a band looks at (those its whole table
//   could reach).
// Cells alone over the bound are refused before the table is made.
struct vote_cost {
  int64_t votes;  // table entries in the voters' cones
  double steps;
};

double cell_steps(int32_t rows, int32_t cols, int32_t nr) {
  const int64_t span = rows < 3 || cols < 3 ? 0 : int64_t(rows - 2) * cols - 2;  // interior, flat
  return double(span) * nr / 4;
}

vote_cost vote_cost_of(const iris_workspace* ws, const control_params* params, const int32_t* table, int32_t nr) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  vote_cost cost{0, cell_steps(rows, cols, nr)};
  const int32_t* start = hough_start(const_cast<int32_t*>(table));
  const int32_t* offset = hough_offset(const_cast<int32_t*>(table));
  const int32_t T = start[361];
  if (T == 0 || rows < 3 || cols < 3) return cost;
  const int32_t cone_bins = cone_bins_of(params);
  int32_t off_min = INT32_MAX, off_max = INT32_MIN;
  for (int32_t e = 0; e < T; ++e) off_min = std::min(off_min, offset[e]), off_max = std::max(off_max, offset[e]);
  // Entries and reach of the cone that starts at each bin.
  int64_t entries[360];
  int32_t reach_lo[360], reach_hi[360];
  for (int32_t b0 = 0; b0 < 360; ++b0) {
    entries[b0] = 0, reach_lo[b0] = INT32_MAX, reach_hi[b0] = INT32_MIN;
    for (int32_t k = 0, b = b0; k < cone_bins && k < 360; ++k, b = b == 359 ? 0 : b + 1) {
      if (start[b] == start[b + 1]) continue;
      entries[b0] += start[b + 1] - start[b];
      reach_lo[b0] = std::min(reach_lo[b0], offset[start[b]]);
      reach_hi[b0] = std::max(reach_hi[b0], offset[start[b + 1] - 1]);
    }
  }
  const int64_t q_first = cols + 1, q_end = int64_t(rows - 2) * cols + cols - 1;
  const int64_t band = std::max<int64_t>(1, std::min<int64_t>(k_band_bytes / (int64_t(nr) * 4), q_end - q_first));
  const int64_t last = (q_end - q_first - 1) / band;
  // The bands [q_first + j band, ...) that a flat range [a, b] meets.
  const auto bands_met = [&](int64_t a, int64_t b) -> int64_t {
    a = std::max(a, q_first), b = std::min(b, q_end - 1);
    return a > b ? 0 : std::min(last, (b - q_first) / band) - (a - q_first) / band + 1;
  };
  int64_t pairs = 0, looked = 0;
  const int32_t every = feedback_rows_per_stop(cols);
  for (int32_t i = 1; i < rows - 1; ++i) {
    if (i % every == 0 && feedback_stop_point(FEEDBACK_STEP_SEARCH)) break;
    for (int32_t j = 1; j < cols - 1; ++j) {
      const int32_t p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      const int32_t b0 = bin_of(first_bin(ws, params, p));
      cost.votes += entries[b0];
      if (entries[b0] > 0) pairs += bands_met(int64_t(p) + reach_lo[b0], int64_t(p) + reach_hi[b0]);
      looked += bands_met(int64_t(p) + off_min, int64_t(p) + off_max);
    }
  }
  cost.steps += double(cost.votes) * (k_vote_steps + double(cols) / double(band)) +
                double(pairs) * (cone_bins + nr / 16.0 + 50) + double(looked) / 4;
  return cost;
}

int final_result(const iris_workspace* ws, const control_params* params) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  int result = 0;
  if (ws->p_match < (*params)[T_MTCH_P]) result = YQP_WARN_PUPIL;
  if (ws->s_match < (*params)[T_MTCH_S]) result = YQP_WARN_SCLERA;
  if (ws->p_radius >= ws->s_radius || ws->p_row - ws->p_radius < 0 || ws->p_row + ws->p_radius >= rows ||
      ws->p_col - ws->p_radius < 0 || ws->p_col + ws->p_radius >= cols)
    result = YQP_ERR_LOCATE;
  return result;
}

}  // namespace

int hough_use_plain(int plain) { return g_plain.exchange(plain ? 1 : 0); }

int32_t hough_band_bytes(int32_t bytes) { return g_band_bytes.exchange(bytes > 0 ? bytes : 0); }

int32_t cht_centre(const control_params* params, const iris_workspace* ws, double* trace, int32_t* peak_row,
                   int32_t* peak_col, float* peak_sum, int32_t* found, double* steps) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  const int32_t m = rows < cols ? rows : cols;
  const int32_t rmin = int32_t(m * (*params)[PUPIL_MIN]);
  const int32_t rmax = 5 * rmin, nr = rmax - rmin;
  *found = 0;
  *peak_sum = 0.0f;
  if (steps) *steps = 0;
  t_last_steps = 0;
  const int32_t voters = list_voters(ws, params, trace, nullptr);
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) {
    *found = k_stopped;
    return voters;
  }
  // Without radius cells nothing can be voted for.
  if (voters == 0 || nr <= 0) return voters;
  // The cost is reckoned before anything is voted, for both paths alike.
  const double cells = cell_steps(rows, cols, nr);
  if (steps) *steps = cells;
  t_last_steps = cells;
  if (cells > k_max_steps) {
    *found = k_refused;
    return voters;
  }
  int32_t* table = hough_table(ws->stats->labels, rows, cols, rmin, rmax);
  if (!table) {
    *found = feedback_stop_seen() ? k_stopped : -1;
    return voters;
  }
  const vote_cost cost = vote_cost_of(ws, params, table, nr);
  if (steps) *steps = cost.steps;
  t_last_steps = cost.steps;
  if (feedback_stop_seen()) {
    *found = k_stopped;  // the reckoning was cut short
  } else if (cost.steps > k_max_steps) {
    *found = k_refused;
  } else if (feedback_stop_point(FEEDBACK_STEP_STAGE)) {
    *found = k_stopped;
  } else if (g_plain.load(std::memory_order_relaxed)) {
    *found = plain_centre(ws, params, table, rmin, nr, peak_row, peak_col, peak_sum);
  } else {
    auto* list = static_cast<voter*>(mem_malloc64(int64_t(sizeof(voter)) * voters));
    if (list) {
      // A stop while listing leaves the list short.
      list_voters(ws, params, nullptr, list);
      *found = feedback_stop_seen()
                   ? k_stopped
                   : banded_centre(ws, params, table, rmin, nr, voters, list, peak_row, peak_col, peak_sum);
    } else {
      *found = -1;
    }
    mem_free(list);
  }
  mem_free(table);
  return voters;
}

double hough_max_steps() { return k_max_steps; }

double hough_last_steps() { return t_last_steps; }

int CHT(const control_params* params, iris_workspace* ws) {
  const matrix* img = ws->image;
  const int32_t rows = img->rows, cols = img->cols;
  const int32_t m = rows < cols ? rows : cols;
  const int32_t rmin = int32_t(m * (*params)[PUPIL_MIN]);
  const int32_t rmax = 5 * rmin;

  // The trace copy is optional: with tracing off, or without memory for it, the
  // transform runs untraced.
  matrix* trace = trace_copy(img);
  double* const traced = trace ? trace->data : nullptr;
  int32_t peak_row = 0, peak_col = 0, found = 0;
  float peak_sum = 0.0f;
  double steps = 0;
  const int32_t voters = cht_centre(params, ws, traced, &peak_row, &peak_col, &peak_sum, &found, &steps);
  if (traced && found != k_stopped) trace_image(rows, cols, u"./trace/CHT_edge.jpg", traced, cols);

  int result = YQP_ERR_LOCATE;
  if (voters == 0) {
    LogPrint(u"\t!!!e_nz=%d!!!", voters);
  } else if (found == k_refused) {
    LogPrint(u"\t!!!search too costly:\te_nz=%d,steps=%.4g,bound=%.4g", voters, steps, k_max_steps);
  } else if (found == 1) {
    refine_edge(params, ws, 2, YQP_PUPIL, rmin, rmax, peak_row, peak_col);
    const double factor = 0.1 * m > ws->p_radius ? 6.5 : 3.5;
    refine_edge(params, ws, 2, YQP_IRIS, 1.5 * ws->p_radius, factor * ws->p_radius, ws->p_row, ws->p_col);
    result = final_result(ws, params);
  }
  if (trace) mat_free_data(trace);
  mem_free(trace);
  return result;
}

void refine_edge(const control_params* params, iris_workspace* ws, int32_t s, int32_t mode, double lo, double hi,
                 double row0, double col0) {
  const matrix* img = ws->image;
  const int32_t rows = img->rows, cols = img->cols, N = rows * cols;
  const bool pupil = mode == YQP_PUPIL;
  const double tol = (*params)[CHT_CONE];
  const double old = pupil ? ws->p_match : ws->s_match;

  // Ring scan: edge pixels within [lo, hi] of the centre, away from the
  // vertical where the eyelids lie, whose gradient points near the centre.
  // Neither the scan nor the search below looks beyond hi + s + 2 of the
  // centre, so only that box of the weight map is cleared and scanned.
  const double reach = hi + s + 2;
  const double top = row0 - reach, bottom = row0 + reach, left = col0 - reach, right = col0 + reach;
  const int32_t r0 = top > 0 ? int32_t(top) : 0, r1 = bottom < rows - 1 ? int32_t(bottom) + 1 : rows - 1;
  const int32_t c0 = left > 0 ? int32_t(left) : 0, c1 = right < cols - 1 ? int32_t(right) + 1 : cols - 1;
  matrix* trace = trace_copy(img);
  double* weight = ws->stats->work;
  for (int32_t i = r0; i <= r1 && c0 <= c1; ++i)
    memset(weight + int64_t(i) * cols + c0, 0, sizeof(double) * size_t(c1 - c0 + 1));
  int32_t lo_seen = INT_MAX, hi_seen = INT_MIN, accepted = 0;
  const int32_t every = feedback_rows_per_stop(int64_t(c1) - c0 + 1);
  for (int32_t i = std::max(r0, 1); i <= std::min(r1, rows - 2); ++i) {
    if (i % every == 0 && feedback_stop_point(FEEDBACK_STEP_SEARCH)) break;
    for (int32_t j = std::max(c0, 1); j <= std::min(c1, cols - 2); ++j) {
      const int32_t p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      const double d = std::sqrt((i - row0) * (i - row0) + (j - col0) * (j - col0));
      if (!(lo <= d && d <= hi)) continue;
      if (!(std::fabs(j - col0) >= 2 * tol * d)) continue;
      if (!(angle_gap(ws->grad_dir[p], std::atan2(row0 - i, col0 - j)) <= 4 * tol)) continue;
      lo_seen = int32_t(std::fmin(double(lo_seen), d - s));
      hi_seen = int32_t(std::fmax(double(hi_seen), d + s));
      if (trace && trace->data) trace->data[p] = 255;
      weight[p] = pupil ? pupil_weight(ws->stats, img->data[p]) : 1.0;
      ++accepted;
    }
  }
  if (trace) {
    if (accepted > 0) trace_image(rows, cols, u"./trace/refine_edge.jpg", trace->data, cols);
    mat_free_data(trace);
    mem_free(trace);
  }
  if (accepted == 0 || feedback_stop_seen()) return;

  // Search every radius and every centre within s of (row0, col0); the circle is
  // listed about the starting centre and shifted pixel by pixel. Each shift's
  // sum runs over the list in its order; zero weights add nothing and are
  // skipped.
  const int32_t r_lo = int32_t(std::fmax(lo, double(lo_seen)));
  const int32_t r_hi = int32_t(std::fmin(hi, double(hi_seen)));
  int32_t* list = ws->stats->labels;  // at least 3N ints
  const int32_t side = 2 * s + 1;
  double* sums = static_cast<double*>(mem_malloc(int32_t(sizeof(double)) * side * side));
  double best = 0;
  int32_t best_r = 0, best_di = 0, best_dj = 0;
  bool found = false;
  for (int32_t r = r_lo; r <= r_hi && sums; ++r) {
    if (feedback_stop_point(FEEDBACK_STEP_SEARCH)) break;
    if (pupil && r <= 0) continue;  // the sum is divided by r
    if (8 * (int64_t(r) + 1) > 3 * int64_t(N)) break;
    const int32_t n = circle_pixels(img, row0, col0, r, list);
    for (int32_t k = 0; k < side * side; ++k) sums[k] = 0;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t row = list[k] / cols, col = list[k] % cols;
      if (row >= s && row + s < rows && col >= s && col + s < cols) {
        // Every shift lies inside: no tests. Adding a zero weight changes no
        // sum (they start at +0 and only grow), so the iris adds them all.
        for (int32_t di = -s; di <= s; ++di) {
          const double* line = weight + int64_t(row + di) * cols + col - s;
          double* at = sums + (di + s) * side;
          if (pupil) {
            for (int32_t dj = 0; dj < side; ++dj)
              if (line[dj] != 0) at[dj] += line[dj] / r;
          } else {
            for (int32_t dj = 0; dj < side; ++dj) at[dj] += line[dj];
          }
        }
        continue;
      }
      for (int32_t di = -s; di <= s; ++di) {
        const int32_t rr = row + di;
        if (rr < 0 || rr >= rows) continue;
        const double* line = weight + int64_t(rr) * cols;
        double* at = sums + (di + s) * side + s;
        for (int32_t dj = -s; dj <= s; ++dj) {
          const int32_t cc = col + dj;
          if (cc < 0 || cc >= cols) continue;
          const double w = line[cc];
          if (w != 0) at[dj] += pupil ? w / r : w;
        }
      }
    }
    for (int32_t k = 0; k < side * side; ++k)
      if (sums[k] > best) {
        best = sums[k];
        best_r = r, best_di = k / side - s, best_dj = k % side - s;
        found = true;
      }
  }
  mem_free(sums);
  if (!found || !(old < best) || feedback_stop_seen()) return;

  const double row = row0 + best_di, col = col0 + best_dj;
  const float score =
      float(circle_match(img, int32_t(row), int32_t(col), ws->grad_dir, pupil ? YQP_INSIDE : 0, best_r, tol));
  if (pupil) {
    ws->p_radius = float(best_r), ws->p_row = float(row), ws->p_col = float(col), ws->p_match = score;
  } else {
    ws->s_radius = float(best_r), ws->s_row = float(row), ws->s_col = float(col), ws->s_match = score;
  }
}
