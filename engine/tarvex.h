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
  YQP_ERR_PATH = -10005,  // a path does not fit its field; nothing was created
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

int param_read(const char16_t* path, control_params* block);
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
};

extern iris_lib g_lib;

// Fills `lib` from the folder tree at `path` (flags with YQP_LIB_FOLDER) or from
// the one image at `path`. Returns 0, or YQP_ERR_PATH (empty library, logged)
// when the path does not fit the library's path field.
int lib_create(const control_params* params, iris_lib* lib, const char16_t* path, hfv* desc, int32_t flags);
// Appends an entry with status YQP_ENTRY_NEW; a path that does not fit the
// entry's field is skipped with a log line (result YQP_ERR_PATH).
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

// (end of section)

// ---------------------------------------------------------------------------
// Image input, resizing, pixel tools and trace output
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Iris workspace
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Grey-level statistics and specular spots
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Smoothing and edge detection
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Circle primitives and Hough voting table
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Circular Hough transform and circle refinement
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Normalisation and iris angle
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Localisation driver
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Log-Gabor filter and phase codes
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// DCT features and the feature dispatcher
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Code shifts and shifted Hamming distance
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Build phases 1 and 2
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Evaluation statistics
// ---------------------------------------------------------------------------
// The evaluation of a library, computed from its two distance histograms. The
// level tables hold one value per FAR level 1e-7, 1e-6, ..., 1 (-1: never
// reached); a decision_threshold of 0 means the library's T_DECISION applies.
struct eval_stats {
  iris_lib* lib;
  double far_op;
  double frr_op;
  double eer;
  double decidability;
  double decision_threshold;
  double far_level[8];
  double frr_level[8];
  double thr_level[8];
  double recognition_rate;
  double compare_seconds;
  double intra_total;
  double inter_total;
  double intra_mean;
  double inter_mean;
  double intra_dev;
  double inter_dev;
};

// The evaluation of the current library; never saved.
extern eval_stats g_stats;

// (end of section)

// ---------------------------------------------------------------------------
// Build phase 3: all-against-all comparison
// ---------------------------------------------------------------------------

// (end of section)

// ---------------------------------------------------------------------------
// Identification and verification
// ---------------------------------------------------------------------------

// (end of section)
