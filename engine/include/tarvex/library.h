// Tarvex iris library: the library record and its entries, the folder scan,
// the library file, the build phases, the evaluation statistics, and
// identification and verification against a library.
#pragma once

#include <cstdint>

#include "tarvex/codes.h"
#include "tarvex/core.h"
#include "tarvex/image.h"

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
// What a folder scan added and left out, and the creation's log lines, held
// until scan_report_log writes them (to the log the caller opened for the new
// library) or scan_report_free drops them.
struct scan_report {
  int32_t images;      // entries added
  int32_t long_paths;  // images whose path does not fit an entry's field
  int32_t not_files;   // names of images that are no regular file (a pipe, socket, device, or link to one)
  int32_t bad_names;   // names of images that are not UTF-8 text
  int32_t no_memory;   // images the library could not grow for
  int32_t folders;     // folders that could not be opened
  void* held;          // the held lines
};
// lib_create that fills `report` (when not null) and holds its log lines there.
int lib_create_report(const control_params* params, iris_lib* lib, const char16_t* path, hfv* desc, int32_t flags,
                      scan_report* report);
void scan_report_log(scan_report* report);
void scan_report_free(scan_report* report);
// Appends an entry with status YQP_ENTRY_NEW and, when the library has a
// feature block, a zero row of code_bytes for it; a path that does not fit
// the entry's field is skipped with a log line (result YQP_ERR_PATH), and so
// is an entry for which the array or the block cannot grow (YQP_ERR_MEMORY).
int lib_add_entry(iris_lib* lib, const char16_t* path, int32_t index, int32_t class_id);
// Scans `folder` and its subfolders into the library, depth-first, each folder
// in the order of its upper-cased UTF-16 names; only regular files (or links
// to them) are added. The current directory is not changed.
void lib_scan_folder(iris_lib* lib, const char16_t* folder);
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
  YQP_ILB_DANGLING = -21,    // save: the path is a symbolic link that leads to no file
  YQP_ILB_LINK_LOOP = -22,   // save: the path is a symbolic link in a loop of links
  YQP_ILB_VERSION = -101,
};

// Writes the library and its descriptor (lib->hfv) to `path`. The file is
// written beside the target under a temporary name and renamed over it only
// when every write, the flush to disk and the close succeeded, so a failed save
// leaves the previous file as it was. A library the reader would refuse
// (parameters outside param_check's rule among them) is not written. The new
// file takes the replaced one's owner and group where the process may, and its
// permission bits without setuid, setgid and sticky bits; other hard links to
// the replaced file keep the old library. A symbolic link at `path` stays a
// link: the file it leads to (through any chain of links) is replaced; a link
// that leads to no file, or into a loop, is refused (YQP_ILB_DANGLING,
// YQP_ILB_LINK_LOOP) and left as it was.
int lib_save(const iris_lib* lib, const char16_t* path);
// Reads a library file into `lib` and `desc`, which are emptied first (not when
// the file cannot be opened: YQP_ILB_OPEN, after a log line that tells why, or
// YQP_ERR_PATH for a path that does not fit the library's path field). On any
// later failure both are left empty; parameters outside param_check's rule
// fail with YQP_ILB_RANGE.
int lib_load(iris_lib* lib, hfv* desc, const char16_t* path);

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

// ---------------------------------------------------------------------------
// Snapshot of what a build or re-code changes
// ---------------------------------------------------------------------------
// A copy, taken before a run, of everything the build phases and a re-code may
// change: the entries (status, circles, scores), located, the timings and the
// recognition rate, the feature block with code_bytes, the parameter copy,
// dirty, the descriptor's fields, both histograms and the evaluation. A run
// that stops or fails half-way is undone with it, so no code is left that
// was not made for the descriptor in force.
struct lib_snapshot {
  int32_t taken;  // 1 between a successful lib_snapshot_take and its release
  iris_lib lib;   // the record's fields; its pointers are the live library's
  hfv desc;       // the descriptor's fields, data null
  eval_stats stats;
  iris_entry* entries;
  unsigned char* features;
  int64_t feature_bytes;
  float* inter_hist;
  float* intra_hist;
};

// Takes a snapshot of `lib` (with lib->hfv) and `stats`. Returns 0, or
// YQP_ERR_MEMORY when a copy cannot be allocated (nothing is held then).
int lib_snapshot_take(lib_snapshot* snap, const iris_lib* lib, const eval_stats* stats);
// Puts the snapshot back into the library it was taken of, its descriptor and
// `stats`, and releases it. Returns 0, or YQP_ERR_MEMORY when the feature
// block or the descriptor's buffer cannot be allocated again (the library is
// then left without codes: its feature block released and code_bytes 0, so
// nothing is compared or saved with it). Nothing happens without a snapshot.
int lib_snapshot_restore(lib_snapshot* snap, iris_lib* lib, eval_stats* stats);
// Releases a snapshot that is not needed; a zeroed or released one is ignored.
void lib_snapshot_free(lib_snapshot* snap);
// Marks the evaluation outdated after an unfinished comparison: both
// histograms emptied, the recognition rate and comparison speed 0, and
// `stats` cleared as stat_compute leaves it without histograms.
void lib_eval_clear(iris_lib* lib, eval_stats* stats);

// ---------------------------------------------------------------------------
// Identification and verification
// ---------------------------------------------------------------------------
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
// YQP_PENDING with a null return when the image cannot be loaded, both
// YQP_ERR_LOCATE when memory ran out loading it).
iris_workspace* entry_localise(iris_entry* entry, control_params* params, int32_t* result, int32_t* located);
