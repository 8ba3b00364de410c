// Tarvex images and localisation: the engine's image type, the iris workspace
// that one localisation yields, and the functions that localise an image or a
// library entry.
#pragma once

#include <cstdint>

#include "tarvex/core.h"

struct iris_entry;

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
#define YQP_DEPTH_8U 8
#define YQP_DEPTH_16U 16

// An image as the image library decodes it: `height` rows of `width` pixels of
// `nChannels` channels of `depth` bits, rows `widthStep` bytes apart (which may
// exceed the row's own bytes). Made by image_load or image_create, released by
// image_release; `owner` is the image library's buffer behind `imageData`. A
// record built by hand with owner null borrows its pixels.
struct ipl_image {
  int32_t nChannels;
  int32_t depth;
  int32_t width;
  int32_t height;
  unsigned char* imageData;
  int32_t widthStep;
  void* owner;
};

// Null when the size is not positive, the format is not 8- or 16-bit with 1 to
// 4 channels, or the pixels cannot be allocated (a failed allocation of the
// calling thread, as a refused mem_malloc is). The pixels are not cleared.
ipl_image* image_create(int32_t width, int32_t height, int32_t depth, int32_t channels);
// Releases the image and sets the pointer to null; a null image is ignored.
void image_release(ipl_image** image);

// Reads a BMP, JPEG or PNG file, told by its bytes whatever its name, as an
// 8-bit single-channel grey image. Null, with a site 59 error line that tells
// why, when the file does not exist, is no regular file, cannot be opened
// (a name in its path too long for the file system, a loop of symbolic links,
// too many files open), read or decoded, holds another format, has more than
// 256 MB, declares more than 4096 x 4096 pixels (or a JPEG more than 64
// scans), its UTF-8 name needs 260 bytes or more, or memory
// ran out (a failed allocation of the calling thread, as a refused mem_malloc
// is).
ipl_image* image_load(const char16_t* path);

// ---------------------------------------------------------------------------
// Iris workspace
// ---------------------------------------------------------------------------
struct image_stats;

// What one localisation of one eye image yields; made by workspace_init and
// released by workspace_free followed by mem_free. N = image rows x cols.
struct iris_workspace {
  image_stats* stats;  // statistics and scratch of the image (later of the strip)
  matrix* image;       // the image being localised, changed in place by the steps
  matrix roi;          // the normalised strip, ROI_ROWS x ROI_COLS
  double* grad_mag;    // N gradient magnitudes
  double* grad_dir;    // N gradient directions in radians
  int32_t* edge_map;   // N edge labels, 1 = edge pixel
  int32_t spot_count;  // specular spots removed
  float p_radius;      // pupil circle, in pixels of `image`
  float p_row;
  float p_col;
  float s_radius;  // iris circle (boundary to the sclera)
  float s_row;
  float s_col;
  float p_match;        // support of the pupil circle, 0..1, or -1 when not inside the image
  float s_match;        // support of the iris circle, 0..1
  double edge_seconds;  // seconds of the full-resolution edge stage
};

// ---------------------------------------------------------------------------
// Localisation
// ---------------------------------------------------------------------------
// Releases what the fields point to (null: nothing); the record stays.
void workspace_free(iris_workspace* ws);
// Localises a grey image: a first pass on a copy of about 15000 pixels, then a
// full-resolution refinement, the acceptance tests and the strip. Writes 0,
// YQP_WARN_PUPIL, YQP_WARN_SCLERA or YQP_ERR_LOCATE into *result. Its cost is
// bounded: an image of more than 16777216 pixels (4096 x 4096), or one whose
// full-resolution Hough transform would take too long (edges everywhere), is
// refused with a log line and YQP_ERR_LOCATE. An image that is missing, not
// 8-bit grey or too large, or whose localisation an allocation failed (logged,
// nothing held), or parameters that break param_check's rule (logged) give a
// workspace of an empty image and YQP_ERR_LOCATE; null only when not even that
// record can be allocated. A stop asked of the calling thread's work (the
// cancel flag of a build phase's feedback record) ends it early the same way,
// without a log line.
// `params` SMOOTH_Q is changed during the call.
iris_workspace* iris_locate(const ipl_image* image, control_params* params, int32_t* result);
// Loads the entry's image: an accepted entry (YQP_ENTRY_OK) is normalised from
// its stored circles, any other is localised and gets the new circles and
// scores. *result is 0, or YQP_PENDING with a null return when the file cannot
// be loaded, or YQP_ERR_LOCATE with a null return (logged) when an allocation
// failed (loading the image too) or the parameters break param_check's rule.
iris_workspace* entry_locate(iris_entry* entry, control_params* params, int32_t* result);

// The digital circle of centre (row0, col0) and radius r (midpoint walk from
// i = (int)(r + 0.5), eight offsets per step) as flat indices row * cols + col
// of the pixels inside an image of size->rows x size->cols, in walk order and
// with the walk's repeats. `out` needs 8 * ((int)(r + 0.5) + 1) entries.
// Returns the count (0 when (int)(r + 0.5) < 0). The application draws the
// circles of a workspace with it.
int32_t circle_pixels(const matrix* size, double row0, double col0, double r, int32_t* out);
