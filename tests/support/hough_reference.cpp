/*
 * Finds the pupil centre with a circular Hough transform held in a dense accumulator over every
 * pixel and radius. ref_cht_centre lets each inner edge pixel vote through the offsets hough_table
 * lists for the angle bins in a cone around its gradient direction, weighting darker pixels more.
 * It then takes the centre whose votes, summed over all radii, are largest. ref_CHT refines the
 * pupil and then the iris edge from that centre with refine_edge, and turns the match scores and
 * circle geometry into a warning or error code.
 */
#include "tests/support/hough_reference.h"
#include "engine/circles.h"
#include "engine/hough.h"
#include "engine/imgstat.h"

#include <cmath>
#include <vector>

namespace tt {

int32_t ref_cht_centre(const control_params* params, const iris_workspace* ws, int32_t* peak_row, int32_t* peak_col,
                       float* peak_sum, int32_t* found) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols, N = rows * cols;
  const int32_t m = rows < cols ? rows : cols;
  const int32_t rmin = int32_t(m * (*params)[PUPIL_MIN]);
  // Radii run from rmin up to but not including 5 x rmin, so nr = 4 x rmin; a 280 x 320 image with
  // PUPIL_MIN 0.05 gives rmin 14 and nr 56.
  const int32_t nr = 5 * rmin - rmin;
  const double cone = (*params)[CHT_CONE];
  const int32_t cone_bins = 2 * int32_t((cone < 0 ? cone + 6.283185307179 : cone) * 57.295779513082 + 0.5);
  // w later maps the darkest level to 1 and the brightest to 0; when the range is empty, every
  // weight is 0.
  const float range = float(ws->stats->hist.max_level - ws->stats->hist.min_level);
  *found = 0;
  *peak_sum = 0.0f;

  int32_t voters = 0;
  for (int32_t i = 1; i < rows - 1; ++i)
    for (int32_t j = 1; j < cols - 1; ++j) voters += ws->edge_map[i * cols + j] == 1;
  // With no voter or no radius range, peak_row and peak_col stay untouched; found and peak_sum are
  // already 0.
  if (voters == 0 || nr <= 0) return voters;

  std::vector<int32_t> scratch(361);
  // Per bin b, the entries start[b] up to start[b + 1] index parallel offset and radius arrays.
  int32_t* table = hough_table(scratch.data(), rows, cols, rmin, 5 * rmin);
  const int32_t* start = hough_start(table);
  const int32_t* offset = hough_offset(table);
  const int32_t* radius = hough_radius(table);
  // One float per pixel and radius: 89600 x 56 = 5017600 for the example above.
  std::vector<float> acc(size_t(N) * size_t(nr), 0.0f);
  std::vector<float> atan_of(static_cast<size_t>(nr));
  for (int32_t k = 0; k < nr; ++k) atan_of[k] = float(std::atan2(1.0, double(rmin + k)));

  for (int32_t i = 1; i < rows - 1; ++i)
    for (int32_t j = 1; j < cols - 1; ++j) {
      const int32_t p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      const float w = range == 0 ? 0.0f : float(ws->stats->hist.max_level - ws->image->data[p]) / range;
      double t = ws->grad_dir[p] - cone;
      if (t < 0) t += 6.283185307179;
      const int32_t k0 = int32_t(t * 57.295779513082 + 0.5);
      for (int32_t k = k0; k < k0 + cone_bins; ++k) {
        // Cone bins past the last one wrap back to the start through the double modulo.
        const int32_t b = ((k % 360) + 360) % 360;
        for (int32_t e = start[b]; e < start[b + 1]; ++e) {
          const int32_t q = p + offset[e];
          if (q < 0 || q >= N) continue;
          const int32_t r = radius[e];
          // Each vote adds w divided by the radius plus atan_of[r], so even a zero-weight edge
          // adds atan_of[r].
          acc[size_t(q) * nr + r] += w / float(rmin + r) + atan_of[r];
        }
      }
    }
  mem_free(table);

  for (int32_t i = 1; i < rows - 1; ++i)
    for (int32_t j = 1; j < cols - 1; ++j) {
      float sum = 0.0f;
      for (int32_t k = 0; k < nr; ++k) sum += acc[size_t(i * cols + j) * nr + k];
      // Strict > keeps the first maximum in row-major order; sums that are all 0 leave found at 0.
      if (sum > *peak_sum) *peak_sum = sum, *peak_row = i, *peak_col = j, *found = 1;
    }
  return voters;
}

int ref_CHT(const control_params* params, iris_workspace* ws) {
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  const int32_t m = rows < cols ? rows : cols;
  const int32_t rmin = int32_t(m * (*params)[PUPIL_MIN]);
  int32_t row = 0, col = 0, found = 0;
  float sum = 0;
  const int32_t voters = ref_cht_centre(params, ws, &row, &col, &sum, &found);
  if (voters == 0) {
    LogPrint(u"\t!!!e_nz=%d!!!", voters);
    return YQP_ERR_LOCATE;
  }
  if (!found) return YQP_ERR_LOCATE;
  // The pupil is searched from rmin up to 5 x rmin around the peak; the iris search then starts
  // from the refined pupil.
  refine_edge(params, ws, 2, YQP_PUPIL, rmin, 5 * rmin, row, col);
  // A pupil smaller than a tenth of the short side allows an iris up to 6.5 times its radius,
  // otherwise 3.5; m 280 with p_radius 20 gives 130.
  const double factor = 0.1 * m > ws->p_radius ? 6.5 : 3.5;
  refine_edge(params, ws, 2, YQP_IRIS, 1.5 * ws->p_radius, factor * ws->p_radius, ws->p_row, ws->p_col);
  int result = 0;
  if (ws->p_match < (*params)[T_MTCH_P]) result = YQP_WARN_PUPIL;
  if (ws->s_match < (*params)[T_MTCH_S]) result = YQP_WARN_SCLERA;
  // Later checks override earlier ones: a sclera warning replaces a pupil warning, and a pupil not
  // smaller than the iris or crossing the image border gives an error.
  if (ws->p_radius >= ws->s_radius || ws->p_row - ws->p_radius < 0 || ws->p_row + ws->p_radius >= rows ||
      ws->p_col - ws->p_radius < 0 || ws->p_col + ws->p_radius >= cols)
    result = YQP_ERR_LOCATE;
  return result;
}

}  // namespace tt
