// Internal to the engine and its tests: grey-level statistics, specular spot
// removal and zero-pixel chains.
#pragma once

#include <cstdint>

#include "tarvex/image.h"

struct level_bin {
  int32_t level;
  int32_t count;
};

struct grey_histogram {
  int32_t min_level;  // lowest level present, -1 before the analysis or for no pixels
  int32_t max_level;  // highest level present, likewise
  level_bin* levels;  // 256 bins, level k at index k
};

// Grey-level statistics of one image with scratch sized for it, shared by
// smoothing, spot removal and the later search steps so they allocate nothing.
struct image_stats {
  int32_t* labels;  // max(3N, minimum) ints
  grey_histogram hist;
  double mean;
  double deviation;  // population standard deviation
  double* work;      // max(2N, minimum) doubles
};

// Zeroes the record, allocates its scratch and analyses the image.
void imgstat_init(image_stats* stats, const matrix* image, int32_t minimum);
// Allocates the 256 bins of a histogram that holds none and counts the image's
// pixels, each at its value + 0.5 truncated and kept within 0..255.
void imgstat_histogram(const matrix* image, grey_histogram* hist);
// Mean and population deviation of the counted levels; 0 and 0 when none.
void imgstat_mean_dev(const grey_histogram* hist, double* mean, double* deviation);
void imgstat_free_bins(grey_histogram* hist);
// Releases the scratch and the bins; the record itself stays with its owner.
void imgstat_free(image_stats* stats);

// What spot_remove returns when its search would cost more than its bound.
enum { k_spot_refused = -2 };

// Finds small bright spots in a dark surround in the workspace image and fills
// them from the pixels beyond them. `labels` holds 3N ints and `work` 2N doubles
// of scratch. Returns 0 after a scan (spot count in the workspace) or a stop,
// -1 when the image is too small for any spot or a buffer is missing (image
// unchanged), k_spot_refused when the search grew beyond spot_max_steps (a
// log line says so; the image is part filled, the spot count unset).
int spot_remove(const control_params* params, iris_workspace* ws, int32_t* labels, double* work);
// The steps of the calling thread's last spot search (pixels popped, looked
// over or relabelled while growing regions), for tests and benchmarks.
int64_t spot_last_steps();
// The most steps a spot search of an image of `pixels` pixels may take: 2 a
// pixel and 10^7 more.
int64_t spot_max_steps(int64_t pixels);
// Lists the zero pixels of an image (values truncated toward zero) as chains
// along thin curves: `pixels` (N ints) gets every zero pixel once, chain after
// chain; ends[k] (chains + 1 ints) is the position just behind chain k, ends[0]
// = 0. Returns the number of chains.
int trace_zero_chains(const matrix* image, int32_t* ends, int32_t* pixels);
