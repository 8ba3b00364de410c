// Internal to the engine and its tests: smoothing and edge detection.
#pragma once

#include <cstdint>

#include "tarvex/image.h"

// Coefficients of the third-order recursive Gaussian for q: the normaliser b0 and
// the pass coefficients a, b, c (the input weight is 1 - a - b - c).
void gauss_coefficients(double q, double* b0, double* a, double* b, double* c);
// One recursive pass over n samples `stride` elements apart (stride may be
// negative); output[0..2] are set by the caller. Nothing happens for n <= 3.
void iir_pass(int32_t n, const double* input, double a, double b, double c, int32_t stride, double* output);
// Smooths the image into `out` (N doubles): columns, then rows, each forward and
// backward; values rounded (+0.5, truncated) and clipped at 255 from above.
// `out` may be the image's own data. A stop asked of the calling thread's
// localisation (engine/feedback.h) ends it early with `out` as it was.
void gauss_smooth(const matrix* image, double* out, double q);
// Smooths the image in place through `work` (2N doubles), allocating nothing.
void smooth_image(matrix* image, double* work, double q);
// Gradient, intensity window [lo, hi], non-maximum suppression and hysteresis.
// `edge_map` must hold zeros; afterwards 1 = edge, 10 = weak unlinked maximum,
// -1 = outside the window. Returns the number of strong maxima (>= t).
// `scratch` (3N ints) spares its allocations; null: they are made.
int edge_detect(const matrix* image, int hi, int lo, int32_t* edge_map, double* grad_mag, double* grad_dir, double t,
                int32_t* scratch = nullptr);
// Smooths the workspace image in place and fills its gradient and edge maps.
int edge_stage(iris_workspace* ws, const control_params* params);
