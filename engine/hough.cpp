// The pupil and iris search of one prepared image: a circular Hough transform
// over the edge pixels finds the pupil centre, and refine_edge fits the pupil
// and then the iris circle to the edge pixels of rings about it.
//
// The accumulator and its peak sums are single precision, and the order of
// every sum is fixed, so that the same image always gives the same circles.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/tarvex.h"

namespace {

const double k_two_pi = 6.283185307179586;
const double k_two_pi_table = 6.283185307179;
const double k_deg_per_rad = 57.295779513082;

// |a - b| folded onto 0..pi, as circle_match folds it.
double angle_gap(double a, double b) {
  double w = std::fabs(a - b);
  if (w > k_two_pi) w -= k_two_pi;
  return k_two_pi - w < w ? k_two_pi - w : w;
}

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

// Casts the votes of every interior edge pixel into `acc` ((N + 1) x nr floats,
// the last row holding atan(1 / r)); blanks the voters in `trace`. Returns the
// number of voters.
int32_t cast_votes(const iris_workspace* ws, const control_params* params, int32_t* table, int32_t rmin, int32_t nr,
                   float* acc, double* trace) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols, N = rows * cols;
  const double cone = (*params)[CHT_CONE];
  const double c = cone < 0 ? cone + k_two_pi_table : cone;
  const int32_t cone_bins = 2 * int32_t(c * k_deg_per_rad + 0.5);
  const int32_t* start = hough_start(table);
  const int32_t* offset = hough_offset(table);
  const int32_t* radius = hough_radius(table);
  const float* atan_row = acc + int64_t(N) * nr;
  int32_t voters = 0;
  for (int32_t i = 1; i < rows - 1; ++i)
    for (int32_t j = 1; j < cols - 1; ++j) {
      const int32_t p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      if (trace) trace[p] = 0;
      ++voters;
      const float w = vote_weight(ws->stats, ws->image->data[p]);
      double t = ws->grad_dir[p] - cone;
      if (t < 0) t += k_two_pi_table;
      const int32_t k0 = int32_t(t * k_deg_per_rad + 0.5);
      for (int32_t k = k0; k < k0 + cone_bins; ++k) {
        const int32_t b = ((k % 360) + 360) % 360;
        for (int32_t e = start[b]; e < start[b + 1]; ++e) {
          const int32_t q = p + offset[e];
          if (q < 0 || q >= N) continue;
          const int32_t ri = radius[e];
          acc[int64_t(q) * nr + ri] += w / float(rmin + ri) + atan_row[ri];
        }
      }
    }
  return voters;
}

// Interior pixel with the greatest sum over its radius cells; false when no sum
// is positive.
bool find_peak(const float* acc, int32_t rows, int32_t cols, int32_t nr, int32_t* peak_row, int32_t* peak_col) {
  float best = 0.0f;
  bool found = false;
  for (int32_t i = 1; i < rows - 1; ++i)
    for (int32_t j = 1; j < cols - 1; ++j) {
      const float* cell = acc + int64_t(i * cols + j) * nr;
      float sum = 0.0f;
      for (int32_t k = 0; k < nr; ++k) sum += cell[k];
      if (sum > best) {
        best = sum;
        *peak_row = i;
        *peak_col = j;
        found = true;
      }
    }
  return found;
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

int CHT(const control_params* params, iris_workspace* ws) {
  const matrix* img = ws->image;
  const int32_t rows = img->rows, cols = img->cols, N = rows * cols;
  const int32_t m = rows < cols ? rows : cols;
  const int32_t rmin = int32_t(m * (*params)[PUPIL_MIN]);
  const int32_t rmax = 5 * rmin, nr = rmax - rmin;

  int32_t* table = hough_table(ws->stats->labels, rows, cols, rmin, rmax);
  matrix* trace = mat_new(rows, cols, img->data);
  // Without radius cells (or room for them) nothing can be voted for.
  const int64_t cells = nr > 0 ? (int64_t(N) + 1) * nr : 0;
  float* acc = cells > 0 && cells <= INT32_MAX / int64_t(sizeof(float))
                   ? static_cast<float*>(mem_calloc(int32_t(cells), sizeof(float)))
                   : nullptr;
  int32_t voters = 0;
  if (acc && table) {
    for (int32_t k = 0; k < nr; ++k) acc[int64_t(N) * nr + k] = float(std::atan2(1.0, double(rmin + k)));
    voters = cast_votes(ws, params, table, rmin, nr, acc, trace ? trace->data : nullptr);
  } else {
    for (int32_t i = 1; i < rows - 1; ++i)
      for (int32_t j = 1; j < cols - 1; ++j) voters += ws->edge_map[i * cols + j] == 1;
  }
  if (trace) trace_image(rows, cols, u"./trace/CHT_edge.jpg", trace->data, cols);

  int result = YQP_ERR_LOCATE;
  int32_t peak_row = 0, peak_col = 0;
  if (voters == 0) {
    LogPrint(u"\t!!!e_nz=%d!!!", voters);
  } else if (acc && find_peak(acc, rows, cols, nr, &peak_row, &peak_col)) {
    refine_edge(params, ws, 2, YQP_PUPIL, rmin, rmax, peak_row, peak_col);
    const double factor = 0.1 * m > ws->p_radius ? 6.5 : 3.5;
    refine_edge(params, ws, 2, YQP_IRIS, 1.5 * ws->p_radius, factor * ws->p_radius, ws->p_row, ws->p_col);
    result = final_result(ws, params);
  }
  mem_free(acc);
  if (trace) mat_free_data(trace);
  mem_free(trace);
  mem_free(table);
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
  matrix* trace = mat_new(rows, cols, img->data);
  double* weight = ws->stats->work;
  for (int32_t i = r0; i <= r1 && c0 <= c1; ++i) memset(weight + int64_t(i) * cols + c0, 0, sizeof(double) * size_t(c1 - c0 + 1));
  int32_t lo_seen = INT_MAX, hi_seen = INT_MIN, accepted = 0;
  for (int32_t i = std::max(r0, 1); i <= std::min(r1, rows - 2); ++i)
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
  if (trace) {
    if (accepted > 0) trace_image(rows, cols, u"./trace/refine_edge.jpg", trace->data, cols);
    mat_free_data(trace);
    mem_free(trace);
  }
  if (accepted == 0) return;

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
  if (!found || !(old < best)) return;

  const double row = row0 + best_di, col = col0 + best_dj;
  const float score =
      float(circle_match(img, int32_t(row), int32_t(col), ws->grad_dir, pupil ? YQP_INSIDE : 0, best_r, tol));
  if (pupil) {
    ws->p_radius = float(best_r), ws->p_row = float(row), ws->p_col = float(col), ws->p_match = score;
  } else {
    ws->s_radius = float(best_r), ws->s_row = float(row), ws->s_col = float(col), ws->s_match = score;
  }
}
