// Internal to the engine and its tests: the normalised strip, histogram
// equalisation and the iris angle.
#pragma once

#include <cstdint>

#include "tarvex/image.h"

// Unwraps the inner part of the iris ring into `roi` (80 radial steps from the
// pupil to the iris boundary, ROI_ROWS kept, ROI_COLS angles; samples outside
// the image take the image's min_level), equalises it and replaces `stats` by
// the strip's statistics. stats->labels needs ROI_ROWS x ROI_COLS + 256 ints.
void iris_roi(iris_workspace* ws);
// Histogram equalisation over 256 levels in place. `scratch` holds N + 256 ints,
// or is null (then it is allocated and released here). A single-level image is
// left unchanged with the site 625 error line. Levels are kept within 0..255.
void hist_equalize(matrix* image, int32_t* scratch);
// Brightness-weighted direction of the lower iris ring about the pupil centre,
// in whole degrees 0..180 (90 = straight down). 90 also when no pixel qualifies.
double iris_angle(const iris_workspace* ws);
