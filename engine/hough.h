// Internal to the engine and its tests: the circular Hough transform and the
// circle refinement.
#pragma once

#include <cstdint>

#include "tarvex/image.h"

// Modes of refine_edge: which circle it fits and how edge pixels weigh.
enum { YQP_PUPIL = 32, YQP_IRIS = 33 };

// Pupil centre by a circular Hough transform over the workspace's edge pixels,
// then the pupil and iris circles fitted about it (refine_edge, shift 2), scored
// and tested: 0, YQP_WARN_PUPIL, YQP_WARN_SCLERA or YQP_ERR_LOCATE (no edge
// pixel voted, no peak, circles that do not fit the image, a transform over
// the bound of hough_max_steps, logged, or a stop seen while it ran).
int CHT(const control_params* params, iris_workspace* ws);
// The centre vote of CHT: every interior edge pixel votes for the centres in its
// gradient cone at radii [rmin, 5 rmin) into single-precision cells; the peak is
// the interior pixel whose cells, summed in radius order, give the greatest sum
// (the first in raster order on ties). Writes the peak and its sum; *found is
// 1 with a peak, 0 when no sum is positive, -1 when the buffers could not be
// had, -2 when the vote would take more steps than hough_max_steps (nothing is
// voted then) and -3 when a stop point (engine/feedback.h) ended it. Voters get
// 0 in `trace` (when not null). `steps` (when not null) receives the steps the
// vote was reckoned to take, as far as they were reckoned (the cells alone when
// they are over the bound). Returns the number of voters.
int32_t cht_centre(const control_params* params, const iris_workspace* ws, double* trace, int32_t* peak_row,
                   int32_t* peak_col, float* peak_sum, int32_t* found, double* steps = nullptr);
// The most steps a transform may take (a step is about one table entry read,
// a few nanoseconds on one core; a vote is three), reckoned before voting from
// the voters, the table and the default band, the same for both paths.
double hough_max_steps();
// The steps the calling thread's last cht_centre reckoned (0: none reckoned),
// for tests and benchmarks.
double hough_last_steps();
// 1: cht_centre keeps every cell of the image at once (the plain path, one
// (N + 1) x nr accumulator); 0 (the default): a band of pixels at a time, with
// the same sums and peak. Returns the previous choice.
int hough_use_plain(int plain);
// Bytes of cells a band holds (0: 2 MB); returns the previous
// setting. For tests that drive many band edges through small images.
int32_t hough_band_bytes(int32_t bytes);
// Fits one circle (YQP_PUPIL or YQP_IRIS) to the edge pixels of the ring
// lo <= d <= hi about (row0, col0), trying every centre within s pixels; the
// workspace's circle and score change only when the best weighted sum exceeds
// the stored score.
void refine_edge(const control_params* params, iris_workspace* ws, int32_t s, int32_t mode, double lo, double hi,
                 double row0, double col0);
