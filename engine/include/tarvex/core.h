// Tarvex engine core: result codes, counted memory, the matrix record, the log
// facility, worker feedback and the parameter block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/window.h"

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

// Longest path of a library entry or of the library itself, with its terminator.
#define YQP_PATH_UNITS 100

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
extern std::u16string g_logFileName;

void LogPrint(const char16_t* fmt, ...);
void OpenLog(const char16_t* name);
void CloseLog();

// Formats like the Windows C runtime's swprintf: %s and %ls take a
// const char16_t*, %hs a const char*, %c a UTF-16 unit; numbers as printf in
// the "C" locale. Characters of the format are copied as they stand.
std::u16string u16_format(const char16_t* fmt, ...);

// ---------------------------------------------------------------------------
// Worker feedback
// ---------------------------------------------------------------------------
// The worker messages (WM_WORKER_*) are the platform's (platform/window.h).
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

struct control_params {
  double v[YQP_PARAM_SLOTS];
  double& operator[](int slot) { return v[slot]; }
  double operator[](int slot) const { return v[slot]; }
};

extern control_params g_params;

// Reads the built-in values, then the keyed lines of the parameter file at
// `path` (none when null). YQP_ERR_PARAM when the file cannot be opened (with
// a log line that tells why) or closed, or at the first key line whose value
// is missing, is no number or lies outside param_range; the slot keeps its
// previous value then.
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
