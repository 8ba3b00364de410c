// Tarvex iris engine: the records and functions its callers use.
//
// Plain records and free functions; nothing throws. Results are int codes, 0 for
// success and negative for failure. Text in records is UTF-16 (char16_t); log
// formats are UTF-16 printf formats in which %s takes a const char16_t*.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/window.h"

#define YQP_NULL nullptr

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------
enum {
  YQP_OK = 0,
  YQP_PENDING = -1000,
  YQP_WARN_PUPIL = -10001,
  YQP_WARN_SCLERA = -10002,
  YQP_ERR_PARAM = -10004,
  YQP_ERR_PATH = -10005,    // a path does not fit its field; nothing was created
  YQP_ERR_MEMORY = -10006,  // an allocation failed (logged); the record stays consistent
  YQP_ERR_LOCATE = -10101,
};

// Site numbers of error_report.
enum {
  YQP_SITE_IMAGE_LOAD = 59,
  YQP_SITE_IMAGE_FORMAT = 110,
  YQP_SITE_ONE_LEVEL = 625,
};

// Longest path of a library entry or of the library itself, with its terminator.
#define YQP_PATH_UNITS 100
// Longest folder path plus name the folder scan handles, with its terminator.
#define YQP_SCAN_UNITS 300

// ---------------------------------------------------------------------------
// Counted memory
// ---------------------------------------------------------------------------
// Bytes held, allocations and frees since mem_reset. Atomic because the GUI
// thread and the one worker thread both allocate.
extern std::atomic<int32_t> g_memCurrent;
extern std::atomic<int32_t> g_allocCount;
extern std::atomic<int32_t> g_freeCount;

void mem_reset();
void* mem_malloc(int32_t size);
void* mem_calloc(int32_t count, int32_t size);
void mem_free(void* p);  // a null pointer is ignored and not counted
void mem_report();
// Test hook: makes the n-th allocation from now on fail, once (1 = the next
// one, whichever thread makes it); 0 turns it off. mem_failed gives the number
// of allocations it failed since then (0 or 1).
void mem_fail_at(int32_t n);
int32_t mem_failed();
// Allocations of the counted allocator that returned null on the calling
// thread so far: a step that cannot pass every failure up compares this before
// and after.
int32_t mem_thread_failures();
// mem_malloc and mem_calloc for sizes reckoned in 64 bits: a block the counted
// allocator cannot hand out (negative, or more than INT32_MAX bytes) is
// refused like one the heap refused, counted in mem_thread_failures.
void* mem_malloc64(int64_t size);
void* mem_calloc64(int64_t count, int64_t size);

// ---------------------------------------------------------------------------
// Matrix: a grid of doubles, element (r, c) at r * cols + c.
// ---------------------------------------------------------------------------
struct matrix {
  int32_t rows;
  int32_t cols;
  double* data;
};

matrix* mat_new(int32_t rows, int32_t cols, const double* init);
void mat_init(matrix* m, int32_t rows, int32_t cols);
void mat_free_data(matrix* m);

// ---------------------------------------------------------------------------
// Log facility
// ---------------------------------------------------------------------------
enum { YQP_LOG_WINDOW = 256, YQP_LOG_NONE = 257, YQP_LOG_FILE = 258 };

extern std::atomic<int32_t> g_logMode;
extern FILE* g_logFile;
extern std::u16string g_logFileName;

void LogPrint(const char16_t* fmt, ...);
void OpenLog(const char16_t* name);
void CloseLog();
void error_report(const char16_t* message, int32_t site);

// Formats like swprintf on the original platform: %s and %ls take a
// const char16_t*, %hs a const char*, %c a UTF-16 unit; numbers as printf in
// the "C" locale. Characters of the format are copied as they stand.
std::u16string u16_vformat(const char16_t* fmt, va_list ap);
std::u16string u16_format(const char16_t* fmt, ...);

// ---------------------------------------------------------------------------
// Worker feedback
// ---------------------------------------------------------------------------
#define WM_WORKER_DONE (WM_USER + 0x4D3)
#define WM_WORKER_PROGRESS (WM_USER + 0x4D4)
#define WM_WORKER_TEXT (WM_USER + 0x4D5)
#define WM_WORKER_CANCELLED (WM_USER + 0x4D6)

struct iris_lib;

// Shared by a dialog, its worker thread and the engine. `running` and `cancel`
// are written by one thread and read by the other, hence atomic.
struct feedback {
  HWND hwnd;
  std::atomic<int32_t> running;
  std::atomic<int32_t> cancel;
  iris_lib* lib;
};

extern std::atomic<feedback*> g_feedback;

void feedback_clear(feedback* fb);
void feedback_send(const char16_t* text, feedback* fb, int32_t progress);

// ---------------------------------------------------------------------------
// Parameter block
// ---------------------------------------------------------------------------
enum param_slot {
  MODE_ = 6,
  T_DECISION = 7,
  T_GRAD = 11,
  T_INTN_0 = 12,
  T_INTN_1 = 13,
  T_MTCH_S = 14,
  T_MTCH_P = 15,
  FV_SIFT = 16,
  LG_WAVELEN = 17,
  ROI_ROWS = 18,
  ROI_COLS = 19,
  CHT_CONE = 20,
  SPOT_AREA = 21,
  PUPIL_MIN = 22,
  SMOOTH_Q = 23,
};

#define YQP_PARAM_SLOTS 32
#define YQP_MODE_PAIR 256
// Line buffer of the parameter file reader, terminator included.
#define YQP_LINE_UNITS 300

struct control_params {
  double v[YQP_PARAM_SLOTS];
  double& operator[](int slot) { return v[slot]; }
  double operator[](int slot) const { return v[slot]; }
};

extern control_params g_params;

// Reads the built-in values, then the keyed lines of the parameter file at
// `path` (none when null). YQP_ERR_PARAM when the file cannot be opened or
// closed, or at the first key line whose value is missing, is no number or
// lies outside param_range; the slot keeps its previous value then.
int param_read(const char16_t* path, control_params* block);

// The parameter values the engine can work with: every slot it reads holds a
// finite value within the closed range param_range gives for it (slots 0-5,
// 8-10 and 24-31 are read by nothing and may hold anything). The strip is
// fixed at 48 x 512. Returns 1 and the bounds for a slot the engine reads,
// 0 for any other slot.
int param_range(int slot, double* lo, double* hi);
// 1 when `value` may stand in `slot`.
int param_value_ok(int slot, double value);
// -1 when the whole block keeps to the rule, else the first slot that does not.
int param_bad_slot(const control_params* block);
// 0 when the block keeps to the rule; else logs "\t!!!<what>: parameter <slot>
// (<name>) = <value> lies outside <lo>..<hi>" and returns YQP_ERR_PARAM.
int param_check(const control_params* block, const char16_t* what);
// Reads one line (up to CR, LF, CR LF or the end) into buf, keeping at most
// cap - 1 units and skipping the rest of a longer line. Returns 1 when it
// consumed anything, 0 at the end of the stream.
int read_wline(char16_t* buf, FILE* stream, int cap = YQP_LINE_UNITS);

// ---------------------------------------------------------------------------
// Feature-vector descriptor
// ---------------------------------------------------------------------------
enum hfv_type {
  DCT_CODE = 0,
  ROI = 256,
  COEFFICIENT = 257,
  MALI = 258,
  MASEK = 259,
  TLW = 260,
  TLW_1 = 261,
  TLW_half = 262,
};

struct hfv {
  int32_t type;
  int32_t reserved;
  int32_t V_len;
  int32_t f_M;
  int32_t f_N;
  int32_t row_step;
  int32_t col_step;
  int32_t dct_keep;
  int32_t dct_patches;
  int32_t elem_size;
  int32_t shift_deg;
  unsigned char* data;
};

extern hfv g_hfv;

// A TLW_half descriptor for a strip of rows x cols, with its code buffer.
void hfv_init(hfv* desc, int32_t rows, int32_t cols, int32_t angle);
// Changes the coding level; the same steps change nothing.
void hfv_resample(int32_t row_step, hfv* desc, int32_t col_step);
void hfv_free(hfv* desc);
void hfv_info(const hfv* desc);
// 1 when the descriptor can code the 48 x 512 strip with its type's coder, and
// compare the codes of the log-Gabor types, within its own lengths; 0 otherwise.
// It asks: steps of at least 1 whose products with f_M and f_N give 48 and 512;
// shift_deg within -180..180; V_len x elem_size at least what the type's coder
// writes and at most the strip as doubles (196608 bytes); byte elements for the
// bit and DCT codes, doubles (8) for ROI and COEFFICIENT; f_N 512 for the
// log-Gabor types, whose coders code every strip column; dct_keep 1..12 for
// COEFFICIENT. Types without a coder are held to the steps and bounds only.
int hfv_valid(const hfv* desc);

// ---------------------------------------------------------------------------
// Iris library record and folder scan
// ---------------------------------------------------------------------------
enum {
  YQP_ENTRY_NEW = 0,
  YQP_ENTRY_OK = 1,
  YQP_ENTRY_WARNING = 2,
  YQP_ENTRY_FAILED = -1,
};

#define YQP_LIB_FOLDER 0x20
// Entry records of a new library; the array doubles when full.
#define YQP_ENTRY_CAPACITY 1000
#define LIB_UNTITLED 0x100
#define YQP_EXT_JPG 17
#define YQP_EXT_BMP 18

// One image of a library; 248 bytes, the same in memory and in the file.
struct iris_entry {
  char16_t path[YQP_PATH_UNITS];
  int32_t index_in_class;
  int32_t class_id;
  float p_radius;
  float p_row;
  float p_col;
  float s_radius;
  float s_row;
  float s_col;
  float p_match;
  float s_match;
  float score;
  int32_t status;
};
static_assert(sizeof(iris_entry) == 248, "iris_entry is 248 bytes");

struct iris_lib {
  int32_t version;
  control_params params;
  char16_t path[YQP_PATH_UNITS];
  char16_t title[YQP_PATH_UNITS];
  int32_t dirty;
  int32_t flags;
  struct hfv* hfv;
  int32_t nEntry;
  int32_t located;
  int32_t capacity;
  int32_t class_count;
  int32_t bins;
  double recognition_rate;
  double sec_per_image;
  double cmp_per_sec;
  float* inter_hist;
  float* intra_hist;
  unsigned char* features;
  iris_entry* entries;
  // Bytes of each entry's row of `features`: the V_len x elem_size of the
  // descriptor the block was made for. The descriptor belongs to the caller,
  // who may change it; codes are compared and saved only while the two agree.
  int32_t code_bytes;
};

extern iris_lib g_lib;

// Fills `lib` from the folder tree at `path` (flags with YQP_LIB_FOLDER) or from
// the one image at `path`, with a feature block of one zero row per entry
// for `desc`. Returns 0, or YQP_ERR_PATH (empty library, logged)
// when the path does not fit the library's path field, or YQP_ERR_MEMORY
// (logged) when a buffer or an entry could not be allocated; the record is
// consistent either way and released by lib_free.
int lib_create(const control_params* params, iris_lib* lib, const char16_t* path, hfv* desc, int32_t flags);
// Appends an entry with status YQP_ENTRY_NEW and, when the library has a
// feature block, a zero row of code_bytes for it; a path that does not fit
// the entry's field is skipped with a log line (result YQP_ERR_PATH), and so
// is an entry for which the array or the block cannot grow (YQP_ERR_MEMORY).
int lib_add_entry(iris_lib* lib, const char16_t* path, int32_t index, int32_t class_id);
// Scans `folder` and its subfolders into the library, depth-first, each folder
// in the order of its upper-cased UTF-16 names. The current directory is not
// changed.
void lib_scan_folder(iris_lib* lib, const char16_t* folder);
// YQP_EXT_JPG for ".jpg", YQP_EXT_BMP for ".bmp" (exact case), else 0.
int ext_kind(const char16_t* name);
void lib_free(iris_lib* lib);

// ---------------------------------------------------------------------------
// Library file (.ilb)
// ---------------------------------------------------------------------------
// Result codes of lib_save and lib_load. A file cut short fails with the code
// of the block or field that could not be read; the codes from -12 on name
// what the file layout itself cannot say.
enum {
  YQP_ILB_OPEN = -1,
  YQP_ILB_ENTRIES = -5,
  YQP_ILB_FEATURES = -6,
  YQP_ILB_TYPE = -7,  // also: closing (or, on save, flushing to disk) failed
  YQP_ILB_HISTOGRAMS = -8,
  YQP_ILB_BINS = -9,
  YQP_ILB_PARAMS = -10,
  YQP_ILB_HEADER = -11,
  YQP_ILB_FIELD = -12,       // a single header, descriptor or bin-count field was not all written or read
  YQP_ILB_PATH = -13,        // an entry path has no terminating zero within its 100 units
  YQP_ILB_DESCRIPTOR = -14,  // the descriptor fails hfv_valid (refused on load, and not saved)
  YQP_ILB_SIZE = -15,        // a block is larger than the counted allocator can hand out
  YQP_ILB_MEMORY = -16,      // an allocation failed
  YQP_ILB_RECORD = -17,      // save: no descriptor, a buffer its counts need is missing, codes made
                             // for another descriptor (code_bytes), or a header value, parameter
                             // or entry path the reader would refuse; nothing is written
  YQP_ILB_REPLACE = -18,     // save: the finished file could not be renamed over the target
  YQP_ILB_FOLDER = -19,      // save: no file can be made in the target's folder
  YQP_ILB_RANGE = -20,       // load: a parameter lies outside what the engine can work with
                             // (param_check; logged)
  YQP_ILB_VERSION = -101,
};

#define YQP_ILB_ENTRY_BYTES 248
// Bytes of a library file with `count` entries, codes of `code_bytes` bytes
// (V_len x elem_size) and `bins` bins.
inline int64_t ilb_file_bytes(int32_t count, int64_t code_bytes, int32_t bins) {
  return 548 + (YQP_ILB_ENTRY_BYTES + code_bytes) * count + 8 * (int64_t(bins) + 1);
}

// Writes the library and its descriptor (lib->hfv) to `path`. The file is
// written beside the target under a temporary name and renamed over it only
// when every write, the flush to disk and the close succeeded, so a failed save
// leaves the previous file as it was. A library the reader would refuse
// (parameters outside param_check's rule among them) is not written.
int lib_save(const iris_lib* lib, const char16_t* path);
// Reads a library file into `lib` and `desc`, which are emptied first (not when
// the file cannot be opened: YQP_ILB_OPEN, or YQP_ERR_PATH for a path that does
// not fit the library's path field). On any later failure both are left empty;
// parameters outside param_check's rule fail with YQP_ILB_RANGE.
int lib_load(iris_lib* lib, hfv* desc, const char16_t* path);

// (end of section)

// ---------------------------------------------------------------------------
// Image input, resizing, pixel tools and trace output
// ---------------------------------------------------------------------------
enum { YQP_SITE_TRACE_IMAGE = 262 };

#define YQP_DEPTH_8U 8
#define YQP_DEPTH_16U 16
// Buffer of a multibyte (UTF-8) file name, terminator included.
#define YQP_MBS_BYTES 260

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
// 4 channels, or the pixels cannot be allocated. The pixels are not cleared.
ipl_image* image_create(int32_t width, int32_t height, int32_t depth, int32_t channels);
// Releases the image and sets the pointer to null; a null image is ignored.
void image_release(ipl_image** image);

// Reads a BMP or JPEG (or any format the image library knows) as an 8-bit
// single-channel grey image. Null, with the site 59 error line, when the file
// cannot be read or decoded or its name cannot be expressed in YQP_MBS_BYTES.
ipl_image* image_load(const char16_t* path);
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

// The number trace_path appends to trace names; set by the build phases.
extern std::atomic<int32_t> g_traceIndex;
// "./trace/<name>_<g_traceIndex>.jpg" in a buffer of the calling thread, valid
// until that thread's next call.
const char16_t* trace_path(const char16_t* name);
// A trace point: renders rows x cols elements (row stride in elements) into an
// 8-bit image in memory and discards it; nothing is written.
void trace_image(int32_t rows, int32_t cols, const char16_t* path, const double* data, int32_t stride);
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

// (end of section)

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

// (end of section)

// ---------------------------------------------------------------------------
// Grey-level statistics and specular spots
// ---------------------------------------------------------------------------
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

// Finds small bright spots in a dark surround in the workspace image and fills
// them from the pixels beyond them. `labels` holds 3N ints and `work` N doubles
// of scratch. Returns 0 after a scan (spot count in the workspace), -1 when the
// image is too small for any spot or a buffer is missing (image unchanged).
int spot_remove(const control_params* params, iris_workspace* ws, int32_t* labels, double* work);
// Lists the zero pixels of an image (values truncated toward zero) as chains
// along thin curves: `pixels` (N ints) gets every zero pixel once, chain after
// chain; ends[k] (chains + 1 ints) is the position just behind chain k, ends[0]
// = 0. Returns the number of chains.
int trace_zero_chains(const matrix* image, int32_t* ends, int32_t* pixels);

// (end of section)

// ---------------------------------------------------------------------------
// Smoothing and edge detection
// ---------------------------------------------------------------------------
// Coefficients of the third-order recursive Gaussian for q: the normaliser b0 and
// the pass coefficients a, b, c (the input weight is 1 - a - b - c).
void gauss_coefficients(double q, double* b0, double* a, double* b, double* c);
// One recursive pass over n samples `stride` elements apart (stride may be
// negative); output[0..2] are set by the caller. Nothing happens for n <= 3.
void iir_pass(int32_t n, const double* input, double a, double b, double c, int32_t stride, double* output);
// Smooths the image into `out` (N doubles): columns, then rows, each forward and
// backward; values rounded (+0.5, truncated) and clipped at 255 from above.
// `out` may be the image's own data.
void gauss_smooth(const matrix* image, double* out, double q);
// Smooths the image in place through `work` (N doubles).
void smooth_image(matrix* image, double* work, double q);
// Gradient, intensity window [lo, hi], non-maximum suppression and hysteresis.
// `edge_map` must hold zeros; afterwards 1 = edge, 10 = weak unlinked maximum,
// -1 = outside the window. Returns the number of strong maxima (>= t).
int edge_detect(const matrix* image, int hi, int lo, int32_t* edge_map, double* grad_mag, double* grad_dir, double t);
// Smooths the workspace image in place and fills its gradient and edge maps.
int edge_stage(iris_workspace* ws, const control_params* params);

// (end of section)

// ---------------------------------------------------------------------------
// Circle primitives and Hough voting table
// ---------------------------------------------------------------------------
// circle_match flag: a circle that does not lie wholly inside the image scores -1.
#define YQP_INSIDE 0x100

// The digital circle of centre (row0, col0) and radius r (midpoint walk from
// i = (int)(r + 0.5), eight offsets per step) as flat indices row * cols + col
// of the pixels inside an image of size->rows x size->cols, in walk order and
// with the walk's repeats. `out` needs 8 * ((int)(r + 0.5) + 1) entries.
// Returns the count (0 when (int)(r + 0.5) < 0).
int32_t circle_pixels(const matrix* size, double row0, double col0, double r, int32_t* out);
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

// (end of section)

// ---------------------------------------------------------------------------
// Circular Hough transform and circle refinement
// ---------------------------------------------------------------------------
// Modes of refine_edge: which circle it fits and how edge pixels weigh.
enum { YQP_PUPIL = 32, YQP_IRIS = 33 };

// Pupil centre by a circular Hough transform over the workspace's edge pixels,
// then the pupil and iris circles fitted about it (refine_edge, shift 2), scored
// and tested: 0, YQP_WARN_PUPIL, YQP_WARN_SCLERA or YQP_ERR_LOCATE (no edge
// pixel voted, no peak, or circles that do not fit the image).
int CHT(const control_params* params, iris_workspace* ws);
// The centre vote of CHT: every interior edge pixel votes for the centres in its
// gradient cone at radii [rmin, 5 rmin) into single-precision cells; the peak is
// the interior pixel whose cells, summed in radius order, give the greatest sum
// (the first in raster order on ties). Writes the peak and its sum; *found is
// 1 with a peak, 0 when no sum is positive, -1 when the buffers could not be
// had. Voters get 0 in `trace` (when not null). Returns the number of voters.
int32_t cht_centre(const control_params* params, const iris_workspace* ws, double* trace, int32_t* peak_row,
                   int32_t* peak_col, float* peak_sum, int32_t* found);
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

// (end of section)

// ---------------------------------------------------------------------------
// Normalisation and iris angle
// ---------------------------------------------------------------------------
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

// (end of section)

// ---------------------------------------------------------------------------
// Localisation driver
// ---------------------------------------------------------------------------
// First-pass Hough transforms (one per iris_locate), an unused counter, and
// full-resolution Hough transforms of refine_full. Reset by build phase 1.
// Atomic: the localisations of one build may run on several threads.
extern std::atomic<int32_t> F_1, F_2, F_3;

// Zeroes the record and fills it for `image`: a copy of it, unset gradient and
// edge buffers, its statistics (scratch of at least 2 x ROI_ROWS x ROI_COLS)
// and a zero-filled ROI_ROWS x ROI_COLS strip.
void workspace_init(iris_workspace* ws, const matrix* image, const control_params* params);
// Releases what the fields point to (null: nothing); the record stays.
void workspace_free(iris_workspace* ws);
// Size of the first pass for an image of height x width: about 15000 pixels
// when the image has at least that many. Returns the scale (1 otherwise).
float locate_scale(int32_t height, int32_t width, int32_t* scaled_height, int32_t* scaled_width);
// Localises a grey image: a first pass on a copy of about 15000 pixels, then a
// full-resolution refinement, the acceptance tests and the strip. Writes 0,
// YQP_WARN_PUPIL, YQP_WARN_SCLERA or YQP_ERR_LOCATE into *result. An image
// that is missing or not 8-bit grey, or whose localisation an allocation
// failed (logged, nothing held), or parameters that break param_check's rule
// (logged) give a workspace of an empty image and YQP_ERR_LOCATE; null only
// when not even that record can be allocated.
// `params` SMOOTH_Q is changed during the call.
iris_workspace* iris_locate(const ipl_image* image, control_params* params, int32_t* result);
// Acceptance of a localisation with result `result`: logs the warnings and
// failures, normalises accepted circles (iris_roi) and returns the final code.
int locate_accept(iris_workspace* ws, const control_params* params, int result);
// Full-resolution pass about circles scaled back from the first pass: rescore
// and refine when the first pass was good enough, else a new Hough transform.
int refine_full(iris_workspace* ws, const control_params* params, int first_result);
// Loads the entry's image: an accepted entry (YQP_ENTRY_OK) is normalised from
// its stored circles, any other is localised and gets the new circles and
// scores. *result is 0, or YQP_PENDING with a null return when the file cannot
// be loaded, or YQP_ERR_LOCATE with a null return (logged) when an allocation
// failed or the parameters break param_check's rule.
iris_workspace* entry_locate(iris_entry* entry, control_params* params, int32_t* result);
// Renders a copy of the image with both circles set to 0 as a trace point.
void trace_circles(const iris_workspace* ws, const char16_t* path);

// Copies the two circles and their support scores of a localisation into an entry.
void entry_set_circles(iris_entry* to, const iris_workspace* from);

// (end of section)

// ---------------------------------------------------------------------------
// Log-Gabor filter and phase codes
// ---------------------------------------------------------------------------

// Coders report 0 when they wrote the code, YQP_ERR_FEATURE when they refused
// the strip or the descriptor (a logged reason; `data` is left as it was).
#define YQP_ERR_FEATURE (-10201)

// A one-dimensional log-Gabor filter over the N bins of a DFT.
struct log_gabor {
  int32_t N;
  double wavelength;  // of the centre frequency, in samples
  double* H;          // N doubles, counted memory, owned by the record
};

void log_gabor_new(log_gabor* filter, int32_t N, double wavelength);
void log_gabor_free(log_gabor* filter);
// Filters the N samples of x; re and im receive the response. Returns 0, or -1
// without writing re and im when N is not the filter's length or a transform
// step fails.
int log_gabor_apply(const log_gabor* filter, const double* x, int32_t N, double* re, double* im);

// The phase rules of the codes, on the phase p = atan2(im, re) of a response:
// phase_bit is 1 for 0 <= p < pi; phase_quadrant gives the quadrant pair as
// first bit x 2 + second bit, the first bit 1 for p in (-pi/2, pi/2] and for
// p = -pi, the second for p in (0, pi].
int phase_bit(double re, double im);
int phase_quadrant(double re, double im);

// Phase codes of a strip; `work` holds 2 x strip cols doubles. TLW, TLW_half
// and TLW_1 refuse a wavelength (LG_WAVELEN) outside param_range.
// TLW and TLW_half: one bit per sample of each band of row_step averaged rows.
int feature_TLW(const matrix* strip, const control_params* params, hfv* desc, double* work);
// TLW_1: a two-bit quadrant code per sample of each averaged band.
int feature_TLW_1(const matrix* strip, const control_params* params, hfv* desc, double* work);
// MASEK: a two-bit quadrant code per sample of every strip row, wavelength 32.
int feature_MASEK(const matrix* strip, hfv* desc, double* work);

// (end of section)

// ---------------------------------------------------------------------------
// DCT features and the feature dispatcher
// ---------------------------------------------------------------------------

// Codes the strip into desc->data with the coder of desc->type; the library's
// parameter copy supplies the filter wavelength. Returns 0, or YQP_ERR_FEATURE
// (logged) when the type has no coder or the coder refused; `data` then keeps
// what it held.
int feature_extract(const matrix* strip, hfv* desc, const control_params* params);
// 1 when feature_extract has a coder for descriptors of this type (MALI has none).
int feature_has_coder(int32_t type);
// Types ROI, COEFFICIENT and DCT_CODE.
int feature_DCT(const matrix* strip, hfv* desc);
// Replaces the 12 values of x by their DCT coefficients; work holds 24 doubles.
void dct12(double* x, double* work);
// ORs into *out the zero-crossing bits of the coefficient differences of
// patches a and b (12 coefficients per patch in `coef`).
void dct_code_bits(const double* coef, unsigned char* out, int32_t a, int32_t b);

// (end of section)

// ---------------------------------------------------------------------------
// Code shifts and shifted Hamming distance
// ---------------------------------------------------------------------------

// Set bits of every byte value.
extern const int32_t bit_count_table[256];

// Shift steps each way for a rotation compensation of shift_deg degrees (9 for
// 6 degrees); negative means no copies at all.
int32_t shift_steps(int32_t shift_deg);
// 1 when codes of this descriptor can be compared: a MASEK, TLW, TLW_1 or
// TLW_half descriptor whose compared bytes lie within its V_len. Any other
// descriptor gives no copies and leaves every distance at the largest double.
int hamming_supported(const hfv* desc);
// Writes the 2s + 1 rotated copies (shifts -s .. s) of `code` into `copies`,
// V_len bytes each.
void code_shift(int32_t type, int32_t s, int32_t V_len, const unsigned char* code, unsigned char* copies);
// out[t] = the smallest fractional Hamming distance between template t and any
// of the copies in desc->data (made by code_shift with shift_steps(shift_deg)).
void hamming_shift(int32_t n, double* out, const unsigned char* templates, const hfv* desc);

// The bit-counting kernels of hamming_shift; all give identical distances.
enum {
  HAMMING_GENERIC = 0,         // 64-bit words, any x86-64
  HAMMING_POPCNT = 1,          // 64-bit words, popcnt instruction
  HAMMING_AVX2 = 2,            // 4 templates at once, 256-bit vectors
  HAMMING_AVX512 = 3,          // 8 templates at once, 512-bit vectors (AVX-512 BW)
  HAMMING_AVX512_VPOPCNT = 4,  // as HAMMING_AVX512, counted by AVX-512 VPOPCNTDQ
};
// The kernel in use; the fastest the processor runs unless one was chosen.
int hamming_kernel();
// Chooses a kernel when the processor runs it; returns the kernel in use.
int hamming_use_kernel(int kernel);

// (end of section)

// ---------------------------------------------------------------------------
// Threads of the build phases and identification
// ---------------------------------------------------------------------------
// Threads that phases 1, 2 and 3 and identification spread their entries
// over. Entries, codes, histograms, statistics, log lines and progress are
// those of one thread; only the calling thread logs and sends progress. 1 runs
// every phase on the calling thread alone.
int32_t lib_threads();
// Sets the count (at most 256); 0 or less gives back the default, the number
// of processors this process may run on. Returns the count now in use.
int32_t lib_set_threads(int32_t count);

// ---------------------------------------------------------------------------
// Build phases 1 and 2
// ---------------------------------------------------------------------------

// Phase 1: loads and localises every entry's image, sets its status, circles,
// scores and iris angle (score), logs a row per entry and the summary, and sets
// `located` and `sec_per_image` (0 when no entry was accepted). An image that
// cannot be read makes its entry YQP_ENTRY_FAILED. Returns 0, or YQP_ERR_PARAM
// (logged, nothing changed) for parameters that break param_check's rule.
int lib_locate_all(iris_lib* lib);
// Phase 2: codes every YQP_ENTRY_OK entry from its stored circles into its row
// of a new, zeroed feature block. An accepted entry whose image can no longer
// be read or coded becomes YQP_ENTRY_FAILED (logged), so that no empty row is
// compared. All or nothing: only a run through every entry replaces the
// feature block (and code_bytes), fails those entries and lowers `located`;
// a stopped run (0) or a failed one leaves the library and its descriptor as
// they were. Returns 0; YQP_ERR_PARAM (logged) for parameters that break
// param_check's rule; YQP_ERR_FEATURE (logged) for a type without a coder, a
// descriptor that fails hfv_valid, or an allocation that failed.
int lib_code_all(iris_lib* lib);

// (end of section)

// ---------------------------------------------------------------------------
// Evaluation statistics
// ---------------------------------------------------------------------------
// Number of FAR levels of the level table: 1e-7, 1e-6, ..., 1.
#define YQP_FAR_LEVELS 8

// The evaluation of a library, computed from its two distance histograms.
// Shares over an empty histogram are not numbers (NaN): frr_level and frr_op
// when there are no intra-class distances. Readers test with std::isnan.
struct eval_stats {
  iris_lib* lib;
  double far_op;
  double frr_op;
  double eer;
  double decidability;
  double decision_threshold;         // 0: none set, the library's T_DECISION applies
  double far_level[YQP_FAR_LEVELS];  // -1: level never reached
  double frr_level[YQP_FAR_LEVELS];
  double thr_level[YQP_FAR_LEVELS];
  double recognition_rate;
  double compare_seconds;
  double intra_total;
  double inter_total;
  double intra_mean;
  double inter_mean;
  double intra_dev;
  double inter_dev;
};

extern eval_stats g_stats;

// Fills every field of `st` from histograms of bins + 1 cells. A missing
// histogram (or bins below 1) leaves the record all zero, `lib` null.
void stat_compute(iris_lib* lib, eval_stats* st, int32_t bins, const float* inter, const float* intra, double rate);
// Recomputes far_op and frr_op at st->decision_threshold from the totals that
// stat_compute left for the same histograms; a threshold outside 0 .. 1 is
// held to the histogram's ends. A missing histogram changes nothing.
void stat_far_frr(eval_stats* st, int32_t bins, const float* inter, const float* intra);

// The accept/reject rules of the decisions on a distance: strictly below the
// threshold (one-to-one and one-to-many), or at or below it (the TARGET
// page's own comparison).
enum {
  YQP_ACCEPT_BELOW = 0,
  YQP_ACCEPT_AT_OR_BELOW = 1,
};
// The threshold in force: st->decision_threshold, or the library's T_DECISION
// when that is 0 (none set). A null record has none set.
double stat_threshold(const eval_stats* st, const iris_lib* lib);
// Whether `distance` is accepted at `threshold` by `rule` (YQP_ACCEPT_...). A
// distance or threshold that is not a number is never accepted.
bool stat_accept(double distance, double threshold, int rule);

// (end of section)

// ---------------------------------------------------------------------------
// Build phase 3: all-against-all comparison
// ---------------------------------------------------------------------------
enum {
  YQP_ERR_COMPARE = -10301,  // nothing to compare, codes not comparable, or too many entries
  YQP_ERR_CLASSES = -10302,  // the classes do not lie in runs 0, 1, 2, ... in entry order
};

// Phase 3: fills both histograms, each coded entry's score, the recognition
// rate, cmp_per_sec and `stats`. `buffer`, when given, receives 4 x nEntry
// doubles: inter_0, inter_1, intra_0, intra_1. Returns 0, or a negative code
// (logged, nothing changed) for a library it cannot compare (among them codes
// made for another descriptor than lib->hfv).
int lib_compare_all(iris_lib* lib, eval_stats* stats, double* buffer);
// Index of the pair (i, j) in a packed upper triangle of n x n, diagonal included.
int32_t tri_index(int32_t n, int32_t i, int32_t j);
// One step of the class walk: the end of class k, which starts at `start`
// (the entry there is taken as class k). Never passes nEntry.
int32_t class_walk(const iris_lib* lib, int32_t start, int32_t k);
// 0 when the entries' classes are the runs 0 .. class_count - 1 in entry
// order, else YQP_ERR_CLASSES.
int lib_class_check(const iris_lib* lib);

// (end of section)

// ---------------------------------------------------------------------------
// Identification and verification
// ---------------------------------------------------------------------------
// Forward distances up to this get the reverse direction in identification.
#define YQP_REVERSE_LIMIT 0.4

// The SOURCE entry (points into g_lib's entries, or null) and the TARGET
// record (the application's own, from mem_malloc, or null) that lib_verify
// compares.
extern iris_entry* g_source;
extern iris_entry* g_target;

// Codes the probe strip of `probe` and compares it with every coded entry:
// distances[j] (nEntry doubles) is the mean of both directions for each
// YQP_ENTRY_OK entry, else the forward distance. Returns the index of the
// closest YQP_ENTRY_OK entry (the lower index on a tie), or -1 (also, logged,
// when the library's parameters break param_check's rule or its codes cannot
// be compared, or were made for another descriptor; distances untouched then).
int lib_identify(iris_lib* lib, iris_workspace* probe, double* distances);
// Localises and codes g_source and g_target and writes the mean of both
// directions to *distance. Returns 0; YQP_ERR_PARAM (logged) for parameters
// that break param_check's rule; the non-zero code of entry_locate (an
// image that cannot be loaded); YQP_ERR_LOCATE when either localisation fails,
// since a strip without an iris matches any other such strip; YQP_ERR_FEATURE
// or YQP_ERR_COMPARE when the descriptor cannot code or compare.
int lib_verify(hfv* desc, control_params* params, double* distance);
// entry_locate, and also the localisation's own code in *located: 0, a warning
// or YQP_ERR_LOCATE (0 for an accepted entry rebuilt from its stored circles,
// YQP_PENDING with a null return when the image cannot be loaded).
iris_workspace* entry_localise(iris_entry* entry, control_params* params, int32_t* result, int32_t* located);

// (end of section)
