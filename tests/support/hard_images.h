// Images built to be the worst cases of a localisation's stages rather than
// eyes: noise whose edges are everywhere, checkerboards, bright plateaus whose
// every pixel seeds a spot search, many small spots to fill, upscaled eyes
// whose first pass is poor. Tests and benchmarks use them to hold the bound on
// a localisation's cost. Each is an eye_image of 8-bit pixels without circles
// (both -1), deterministic for its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/synthetic_eye.h"

namespace tt {

// Uniform grey noise 0..255.
eye_image noise_image(int rows, int cols, uint32_t seed = 5);

// Squares of `cell` pixels, alternately `dark` and `light`.
eye_image checker_image(int rows, int cols, int cell, int dark = 0, int light = 255);

// Grey 128 above; the lower 45% of the rows a plateau of 255 reached from
// above by a ramp of one grey level per row; in the top left corner a dark
// disc of radius 0.07 x rows holding a soft bright Gaussian blob (sigma
// rows / 100), which the first pass takes for a specular spot, so that the
// full-resolution pass removes spots before its transform.
eye_image plateau_image(int rows, int cols);

// A lattice of one-pixel bright spots, each in a dark 3 x 3 ring on a mid-grey
// ground, `pitch` pixels apart: each is a spot to fill.
eye_image spot_lattice_image(int rows, int cols, int pitch);

// Bright squares of `side` pixels, a one-pixel dark dot at each centre, on a
// ground of mid-grey, `pitch` apart: regions just under the spot size limit of
// an image of rows x cols when side x side is, each holding many seeds.
eye_image bright_squares_image(int rows, int cols, int side, int pitch);

// A slope from 60 (top) to 180 (bottom) with bright squares of 255, five
// pixels wide (so that they stay peaks when smoothed), every eight pixels:
// each seeds a region that runs down the whole slope, and no region holds
// another's seed level.
eye_image slope_peaks_image(int rows, int cols);

// The near-infrared synthetic eye of rows / factor x cols / factor pixels
// scaled up by `factor` (bicubic): an eye whose edges are blurred, as a camera
// of too low a resolution would give it.
eye_image upscaled_eye_image(int rows, int cols, int factor, uint32_t seed = 3);

// A spot search's costliest steps: a bright ridge (seven rows of 255) on a
// floor walled in by a brighter ground, from which a channel eleven pixels
// wide runs down and up the image's columns, its floor falling into a dark pit
// at its end; the blob of plateau_image in the bottom right corner for the
// first pass. Once smoothed, the channel's middle holds one level, so that
// every seed on the ridge grows the same region of some 60 to 80% of the largest
// spot down the whole channel, pixel after pixel on other cache lines and
// pages, and has it rejected for a rim that another growth order could judge
// otherwise: it is grown again from every seed.
eye_image channel_image(int rows, int cols);

// `count` bright crosses of five pixels (255) at random places on grey 128:
// once smoothed, each a ring of edge pixels that vote in every direction,
// voters far apart whose votes land all over the accumulator.
eye_image dots_image(int rows, int cols, int count, uint32_t seed = 11);

// One of the images above by name (noise, checker1, checker2, checker8,
// plateau, spots, squares, peaks, eye, channel, dots), at rows x cols; for
// tables of cases.
eye_image hard_image(const std::string& kind, int rows, int cols);
// The kinds hard_image knows.
std::vector<std::string> hard_image_kinds();

}  // namespace tt
