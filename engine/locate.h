// Internal to the engine and its tests: the steps of the localisation driver.
#pragma once

#include <atomic>
#include <cstdint>

#include "tarvex/image.h"

// First-pass Hough transforms (one per iris_locate) and full-resolution Hough
// transforms of refine_full. Reset by build phase 1.
// Atomic: the localisations of one build may run on several threads.
extern std::atomic<int32_t> F_1, F_3;
// What the calling thread added to F_1 and F_3 so far (a localisation that is
// tried again takes its first attempt's counts back).
void locate_thread_counts(int32_t* f1, int32_t* f3);

// Zeroes the record and fills it for `image`: a copy of it, unset gradient and
// edge buffers, its statistics (scratch of at least 2 x ROI_ROWS x ROI_COLS)
// and a zero-filled ROI_ROWS x ROI_COLS strip.
void workspace_init(iris_workspace* ws, const matrix* image, const control_params* params);
// Size of the first pass for an image of height x width: about 15000 pixels
// when the image has at least that many. Returns the scale (1 otherwise).
float locate_scale(int32_t height, int32_t width, int32_t* scaled_height, int32_t* scaled_width);
// Acceptance of a localisation with result `result`: logs the warnings and
// failures, normalises accepted circles (iris_roi) and returns the final code.
int locate_accept(iris_workspace* ws, const control_params* params, int result);
// Full-resolution pass about circles scaled back from the first pass: rescore
// and refine when the first pass was good enough, else a new Hough transform.
int refine_full(iris_workspace* ws, const control_params* params, int first_result);
// Renders a copy of the image with both circles set to 0 as a trace point;
// nothing while tracing is off.
void trace_circles(const iris_workspace* ws, const char16_t* path);

// Whether the calling thread's last iris_locate ended for a stop seen at one
// of its stop points (engine/feedback.h): its workspace is then that of an
// empty image, its result YQP_ERR_LOCATE, and it logged nothing of its own.
bool locate_stopped();

// Copies the two circles and their support scores of a localisation into an entry.
void entry_set_circles(iris_entry* to, const iris_workspace* from);
