// Normalisation of a localised iris: the rubber-sheet unwrapping of the ring
// between the pupil and iris circles into the fixed-size strip every coder
// reads, its histogram equalisation, and the brightness-weighted angle of the
// lower iris ring that the build stores with each entry.
#include <cmath>

#include "engine/angles.h"
#include "engine/core.h"
#include "engine/image.h"
#include "engine/imgstat.h"
#include "engine/normalise.h"
#include "tarvex/tarvex.h"

namespace {

// The strip's rows are steps of one eightieth of the boundary distance.
const double k_radial_steps = 80.0;

int32_t level_of(double x) {
  const int32_t v = int32_t(x + 0.5);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

void iris_roi(iris_workspace* ws) {
  const matrix* img = ws->image;
  matrix* roi = &ws->roi;
  if (!img || !img->data || !roi->data || !ws->stats) return;  // a workspace short of memory
  const int32_t n = roi->cols, steps = roi->rows;
  const double outside = ws->stats->hist.min_level;
  for (int32_t i = 0; i < n; ++i) {
    const double theta = i * k_two_pi / n, sn = std::sin(theta), cs = std::cos(theta);
    const double pr = ws->p_row + ws->p_radius * sn, pc = ws->p_col + ws->p_radius * cs;
    const double sr = ws->s_row + ws->s_radius * sn, sc = ws->s_col + ws->s_radius * cs;
    for (int32_t j = 0; j < steps; ++j) {
      const double t = j / k_radial_steps;
      const double row = pr + t * (sr - pr), col = pc + t * (sc - pc);
      double v = outside;
      if (row > 0 && row < img->rows - 1 && col > 0 && col < img->cols - 1)
        v = int32_t(interp_bilinear(img->cols, row, col, img->data) + 0.5);
      roi->data[j * n + i] = v;
    }
  }
  hist_equalize(roi, ws->stats->labels);
  if (trace_on()) trace_image(roi->rows, roi->cols, trace_path(u"iris_roi"), roi->data, roi->cols);
  imgstat_free(ws->stats);
  imgstat_init(ws->stats, roi, 0);
}

void hist_equalize(matrix* image, int32_t* scratch) {
  const int32_t N = image->rows * image->cols;
  if (N <= 0) return;
  int32_t* buf = scratch ? scratch : static_cast<int32_t*>(mem_malloc(int32_t(sizeof(int32_t)) * (N + 256)));
  if (!buf) return;
  int32_t* map = buf;          // counts, then the level map
  int32_t* level = buf + 256;  // level of every pixel
  for (int k = 0; k < 256; ++k) map[k] = 0;
  for (int32_t p = 0; p < N; ++p) ++map[level[p] = level_of(image->data[p])];
  int32_t low = 0;
  while (map[low] == 0) ++low;
  const int32_t a = map[low];
  if (a == N) {
    error_report(u"Only one level.No contranst here!", YQP_SITE_ONE_LEVEL);
  } else {
    int32_t cumulative = 0;
    for (int k = 0; k < 256; ++k) {
      cumulative += map[k];
      if (k >= low) map[k] = int32_t(double(cumulative - a) * 255 / double(N - a) + 0.5);
    }
    for (int32_t p = 0; p < N; ++p) image->data[p] = map[level[p]];
  }
  if (!scratch) mem_free(buf);
}

double iris_angle(const iris_workspace* ws) {
  const matrix* img = ws->image;
  const double p_row = ws->p_row, p_col = ws->p_col, p_radius = ws->p_radius;
  const double s_row = ws->s_row, s_col = ws->s_col;
  const double R = p_radius + 0.6 * (ws->s_radius - p_radius);
  // Only pixels closer than R to the iris centre qualify: scan their box alone.
  auto clamp_to = [](double x, int32_t hi) { return x < 0 ? 0 : x > hi ? hi : int32_t(x); };
  const int32_t i0 = clamp_to(std::floor(std::fmax(p_row, s_row - R)) - 1, img->rows - 1);
  const int32_t i1 = clamp_to(std::ceil(s_row + R) + 1, img->rows - 1);
  const int32_t j0 = clamp_to(std::floor(s_col - R) - 1, img->cols - 1);
  const int32_t j1 = clamp_to(std::ceil(s_col + R) + 1, img->cols - 1);
  int32_t count = 0;
  double row_moment = 0, col_moment = 0;
  for (int32_t i = i0; i <= i1 && img->rows > 0; ++i) {
    if (i < p_row) continue;
    for (int32_t j = j0; j <= j1 && img->cols > 0; ++j) {
      if (!(std::sqrt((i - p_row) * (i - p_row) + (j - p_col) * (j - p_col)) > p_radius)) continue;
      if (!(std::sqrt((i - s_row) * (i - s_row) + (j - s_col) * (j - s_col)) < R)) continue;
      const double v = img->data[i * img->cols + j];
      ++count;
      row_moment += (i - p_row) * (v * v);
      col_moment += (j - p_col) * (v * v);
    }
  }
  if (count == 0) return 90.0;
  const double angle = std::atan2(row_moment / count, col_moment / count);
  return int32_t(angle * k_deg_per_rad + 0.5);
}
