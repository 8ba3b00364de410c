// Internal to the engine and its tests: image conversion and resizing, trace
// output and the pixel tools of the localisation steps.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/log.h"
#include "tarvex/image.h"

enum { YQP_SITE_TRACE_IMAGE = 262 };

// Buffer of a multibyte (UTF-8) file name, terminator included.
#define YQP_MBS_BYTES 260

// The most pixels an image may have (4096 x 4096): image_load refuses a file
// whose header declares more before decoding it, and the localisation an
// image of more, so that loading and localising one image costs a few seconds
// on one core at most.
inline constexpr int64_t k_image_max_pixels = int64_t(1) << 24;
// The most scans a JPEG file may hold: the decoder passes over every block of
// the image once a scan (some 20 ms a scan at the largest size, where an
// encoder writes ten or fewer), so image_load refuses a file of more before
// decoding it.
inline constexpr int32_t k_image_max_scans = 64;
// The largest image file read (256 MB): twice a 4096 x 4096 image of 8 bytes
// a pixel stored uncompressed, far beyond any eye camera's file. image_load
// refuses a larger file before reading it, which would cost its size in
// memory on every thread that loads one.
inline constexpr int64_t k_image_max_file_bytes = int64_t(1) << 28;

// image_load, which also gives the errno of an open of the file that failed
// (0 when it was opened, or no open was tried): a caller can tell a path or a
// limit of open files from a file that is no image.
ipl_image* image_load_errno(const char16_t* path, int* open_error);

// Fills the three fields of a matrix with a new counted copy of an 8-bit grey
// image; on failure rows = cols = -1 and data = null (site 110 error line when
// the image is not 8-bit single-channel).
void image_to_matrix(const ipl_image* image, int32_t* rows, int32_t* cols, double** data);
// Converts a UTF-16 path to the file system's UTF-8 name in `buffer`
// (YQP_MBS_BYTES bytes) and returns the buffer; null, with an empty buffer, when
// the path holds an unpaired surrogate or its name needs YQP_MBS_BYTES or more.
char* wcs_to_mbs(const char16_t* wide, char* buffer);
// Bicubic resampling of `source` into `destination`, whose size and data the
// caller has set. Elements are cut to 8 bits (truncation, lowest 8 bits) first.
void mat_resize(const matrix* source, matrix* destination);
// Whether an image is one image_to_matrix converts (8-bit single-channel); the
// site 110 error line when its format is another.
bool image_is_grey(const ipl_image* image);
// Its grey levels into `out` (width x height doubles, row by row), as
// image_to_matrix converts them, without a matrix of its own.
void image_copy_levels(const ipl_image* image, double* out);
// mat_resize of an 8-bit single-channel image's levels, read in place.
void image_resize(const ipl_image* source, matrix* destination);

// The number trace_path appends to trace names; set by the build phases.
extern std::atomic<int32_t> g_traceIndex;
// "./trace/<name>_<g_traceIndex>.jpg" in a buffer of the calling thread, valid
// until that thread's next call.
const char16_t* trace_path(const char16_t* name);
// Gives the calling thread a trace index of its own for trace_path (-1: back
// to g_traceIndex). A thread that works on entries out of order cannot know
// the count g_traceIndex would hold.
void trace_index_own(int32_t index);
// A trace point: renders rows x cols elements (row stride in elements) into an
// 8-bit image in memory and discards it; nothing is written.
void trace_image(int32_t rows, int32_t cols, const char16_t* path, const double* data, int32_t stride);
// The trace switch (trace_on, trace_look) is the log's: engine/log.h.
// A counted copy of an image (mat_new) for a trace point to draw on; null
// while tracing is off (or when memory is short). The caller releases it.
matrix* trace_copy(const matrix* image);
// The trace work of the calling thread, for tests: copies made by trace_copy,
// the counted allocations of the trace points, and the images rendered by
// trace_image with a digest (FNV-1a) of their paths, sizes and 8-bit pixels.
// The allocations are read off the process-wide count, so they are exact only
// while no other thread allocates.
struct trace_tally {
  int64_t copies;
  int64_t allocations;
  int64_t images;
  uint64_t digest;
};
trace_tally trace_work();
// Adds the counted allocations made since `since` (a value of g_allocCount) to
// the calling thread's tally: trace points that draw on their copy call it.
void trace_spent(int32_t since);
// Writes the count and the values as text lines (Windows text stream) to `path`;
// logs the call whether or not the file can be opened.
void D_ouput(const char16_t* path, int32_t count, const double* values);

// In-grid 4-neighbours of a flat index: left, right, up, down. Returns the count.
int neighbours4(int32_t index, int32_t rows, int32_t cols, int32_t* list);
// 8-neighbours of (row, col) with the same label under mixed adjacency: a
// diagonal counts only when neither cell it shares with the centre has the
// label. Order: left, right, up, down, up-left, up-right, down-left,
// down-right. Writes flat indices (row * stride + col); returns the count.
int neighbours8_same(const int32_t* labels, int32_t rows, int32_t cols, int32_t stride, int32_t row, int32_t col,
                     int32_t* list);
// Bilinear sample at a real position inside the image (0 <= row <= rows - 1,
// 0 <= col <= cols - 1) of an image whose rows hold `cols` elements.
double interp_bilinear(int32_t cols, double row, double col, const double* data);
