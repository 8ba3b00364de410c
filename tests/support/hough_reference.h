// The circular Hough transform as a plain rule: one accumulator holding every
// radius cell of every pixel, voted into pixel by pixel in raster order and
// summed pixel by pixel for the peak, exactly as the engine did before it
// voted a band of pixels at a time. The engine's CHT and cht_centre are held
// to it bit for bit.
#pragma once

#include <cstdint>

#include "tarvex/tarvex.h"

namespace tt {

// cht_centre by the plain rule; *found is 1 with a peak, 0 without one.
int32_t ref_cht_centre(const control_params* params, const iris_workspace* ws, int32_t* peak_row, int32_t* peak_col,
                       float* peak_sum, int32_t* found);

// CHT by the plain rule: the centre above, then the engine's refine_edge for
// the pupil and the iris, then the result tests.
int ref_CHT(const control_params* params, iris_workspace* ws);

}  // namespace tt
