// Internal to the engine and its tests: circle support and the Hough voting
// table (circle_pixels, which the application draws with, is public).
#pragma once

#include <cstdint>

#include "tarvex/image.h"

// circle_match flag: a circle that does not lie wholly inside the image scores -1.
#define YQP_INSIDE 0x100

// Sets the pixels of the digital circle that lie inside the image to 0.
void circle_erase(matrix* image, int32_t row0, int32_t col0, double r);
// Share of the circle's distinct pixels whose gradient direction lies within
// 1.5 x tolerance of the direction to the centre: 0..1; -1 with YQP_INSIDE for a
// circle not wholly inside. A circle with no pixel inside the image scores 0.
double circle_match(const matrix* size, int32_t row0, int32_t col0, const double* directions, int32_t flags, double r,
                    double tolerance);

// Hough voting table of the ring of radii [rmin, rmax) about the centre of an
// H x W window, in 361 one-degree direction bins: one counted block of 362 bin
// starts, then T flat offsets, then T radius indices (T = start[361]); the
// caller releases it with mem_free. `scratch` holds 361 ints and is overwritten;
// null without scratch or memory.
int32_t* hough_table(int32_t* scratch, int32_t H, int32_t W, double rmin, double rmax);
inline int32_t* hough_start(int32_t* table) { return table; }
inline int32_t* hough_offset(int32_t* table) { return table + 362; }
inline int32_t* hough_radius(int32_t* table) { return table + 362 + table[361]; }
