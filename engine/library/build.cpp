// Build phases 1 and 2: localise every entry's image (status, circles, scores,
// iris angle, one log row each), then code every accepted entry from its
// stored circles into the library's feature block.
//
// Both phases read g_feedback once, test its cancel flag before each entry and
// report progress after each. One image and one workspace are alive at a time.
// Phase 2 reads every image again: no strip survives from phase 1.
//
// On several threads, the images in flight share the memory one thread would
// have to itself: an entry whose localisation or coding ran short of memory
// is tried again with nothing else in flight, so that a build gives the same
// statuses and codes for any number of threads.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/core.h"
#include "engine/feedback.h"
#include "engine/files.h"
#include "engine/image.h"
#include "engine/imgstat.h"
#include "engine/library/build.h"
#include "engine/locate.h"
#include "engine/log.h"
#include "engine/normalise.h"
#include "engine/pool.h"
#include "platform/clock.h"
#include "tarvex/tarvex.h"

namespace {

std::atomic<int32_t> g_inFlight{0};

// A keep for each worker of a phase (engine/core.h): the large buffers of a
// worker's image serve its next image instead of being mapped anew. Without
// room for them the workers keep nothing.
struct worker_keeps {
  mem_keep* keep;
  int32_t count;
  explicit worker_keeps(int32_t workers)
      : keep(new (std::nothrow) mem_keep[size_t(workers)]), count(keep ? workers : 0) {}
  worker_keeps(const worker_keeps&) = delete;
  worker_keeps& operator=(const worker_keeps&) = delete;
  ~worker_keeps() { delete[] keep; }
  mem_keep* operator[](int32_t w) { return w < count ? &keep[w] : nullptr; }
  void release() {
    for (int32_t w = 0; w < count; ++w) mem_keep_release(&keep[w]);
  }
};

// The threads' localisations pass through the gate: any number at once, or
// one alone while an entry is tried again.
struct locate_gate {
  explicit locate_gate(worker_keeps* keeps) : keeps(keeps) {}
  worker_keeps* keeps;
  std::mutex lock;
  std::condition_variable changed;
  int32_t inside = 0;
  bool alone = false;
  void enter() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return !alone; });
    ++inside;
    ++g_inFlight;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> hold(lock);
      --inside;
      --g_inFlight;
    }
    changed.notify_all();
  }
  // Waits until nothing else is in flight and keeps it so until leave_alone.
  // What the others kept and freed is given back to the system first: the
  // workers' keeps hold their buffers for their next images, and the heap
  // keeps some freed memory.
  void enter_alone() {
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [this] { return !alone; });
      alone = true;
      changed.wait(hold, [this] { return inside == 0; });
      inside = 1;
      ++g_inFlight;
    }
    keeps->release();
    mem_give_back();
  }
  void leave_alone() {
    {
      std::lock_guard<std::mutex> hold(lock);
      inside = 0;
      alone = false;
      --g_inFlight;
    }
    changed.notify_all();
  }
};

// One localisation counted in flight for as long as it lives (the
// single-thread phases).
struct in_flight {
  in_flight() { ++g_inFlight; }
  ~in_flight() { --g_inFlight; }
};

void release_workspace(iris_workspace* ws) {
  if (!ws) return;
  workspace_free(ws);
  mem_free(ws);
}

// The lowest scores among the accepted entries of one run of phase 1.
struct locate_run {
  int32_t accepted;
  double mp_0;
  double ms_0;
};

// What the localisation of one entry gives its entry.
struct located_entry {
  int32_t status;
  bool stored;           // circles, scores and angle are to be stored
  iris_entry values;     // the circles, scores and score (iris angle) to store
  bool short_of_memory;  // an allocation failed while it ran
  int32_t f1, f3;        // what it added to F_1 and F_3
  bool stopped;          // a stop ended its localisation: nothing of it is taken
};

// Localises entry i (logging what a localisation logs, then the entry's
// row) without changing the library; its parameter block is `params`.
void locate_one(const iris_lib* lib, int32_t i, control_params* params, located_entry* out) {
  const iris_entry* e = &lib->entries[i];
  out->stored = false;
  out->stopped = false;
  const int32_t failures = mem_thread_failures();
  int32_t f1, f3;
  locate_thread_counts(&f1, &f3);
  struct done {
    located_entry* out;
    int32_t failures, f1, f3;
    ~done() {
      out->short_of_memory = mem_thread_failures() != failures;
      locate_thread_counts(&out->f1, &out->f3);
      out->f1 -= f1;
      out->f3 -= f3;
    }
  } on_return{out, failures, f1, f3};
  int open_error = 0;
  ipl_image* image = image_load_errno(e->path, &open_error);
  if (!image) {
    out->status = YQP_ENTRY_FAILED;
    // A path the file system cannot follow, or a limit of open files, is no
    // fault of the image: the row says which.
    const bool path_or_limit =
        open_error == ENAMETOOLONG || open_error == ELOOP || open_error == EMFILE || open_error == ENFILE;
    if (mem_thread_failures() != failures)
      LogPrint(u"%-4d\t!!!not enough memory to read the image: %s", i, e->path);
    else if (path_or_limit)
      LogPrint(u"%-4d\t!!!image file %s: %s", i, open_failure_words(open_error), e->path);
    else
      LogPrint(u"%-4d\t!!!image cannot be read: %s", i, e->path);
    return;
  }
  int32_t result = 0;
  iris_workspace* ws = iris_locate(image, params, &result);
  out->stopped = locate_stopped();
  if (out->stopped) {  // no row: the entry is not taken
    release_workspace(ws);
    image_release(&image);
    return;
  }
  if (!ws) {  // not even an empty workspace could be had: nothing to log a row of
    out->status = YQP_ENTRY_FAILED;
    image_release(&image);
    return;
  }
  if (result == YQP_ERR_LOCATE) {
    out->status = YQP_ENTRY_FAILED;
  } else {
    out->status = result == 0 ? YQP_ENTRY_OK : YQP_ENTRY_WARNING;
    out->stored = true;
    entry_set_circles(&out->values, ws);
    out->values.score = float(iris_angle(ws));
  }
  const double mean = ws->stats ? ws->stats->mean : 0, deviation = ws->stats ? ws->stats->deviation : 0;
  LogPrint(u"%-4d %3g %3g %4.2g %4.2g\t %-5.4g %-5.3g %-5.2g %-4.2g", i, double(ws->p_radius), double(ws->s_radius),
           double(ws->p_match), double(ws->s_match), mean, deviation, 0.0, ws->edge_seconds);
  release_workspace(ws);
  image_release(&image);
}

// Sets entry i from its localisation.
void locate_store(iris_lib* lib, int32_t i, const located_entry& r, locate_run& run) {
  iris_entry* e = &lib->entries[i];
  e->status = r.status;
  if (!r.stored) return;
  e->p_radius = r.values.p_radius, e->p_row = r.values.p_row, e->p_col = r.values.p_col;
  e->s_radius = r.values.s_radius, e->s_row = r.values.s_row, e->s_col = r.values.s_col;
  e->p_match = r.values.p_match, e->s_match = r.values.s_match;
  e->score = r.values.score;
  if (e->p_match <= run.mp_0) run.mp_0 = e->p_match;
  if (e->s_match <= run.ms_0) run.ms_0 = e->s_match;
  ++run.accepted;
}

// The log names the first image of each class above that class's rows.
void log_class(const iris_lib* lib, int32_t i, int32_t& previous_class) {
  if (lib->entries[i].class_id == previous_class) return;
  LogPrint(u"%s", lib->entries[i].path);
  previous_class = lib->entries[i].class_id;
}

bool stop_asked(const feedback* r) { return r && r->cancel == 1; }

// Phase 1 on one thread: entry after entry.
int32_t locate_plain(iris_lib* lib, feedback* r, locate_run& run) {
  mem_keep keep;
  int32_t previous_class = -1;
  int32_t i = 0;
  for (; i < lib->nEntry; ++i) {
    if (stop_asked(r)) break;
    g_traceIndex = run.accepted;
    log_class(lib, i, previous_class);
    located_entry one;
    {
      in_flight one_alone;
      const mem_keep_use use(&keep);
      locate_one(lib, i, &lib->params, &one);
    }
    if (one.stopped) break;
    locate_store(lib, i, one, run);
    feedback_send(nullptr, r, i + 1);
  }
  return i;
}

// Phase 1 on several threads: each localises with a parameter block of its
// own (the localisation changes it while it runs); the calling thread stores
// the entries, writes their lines and sends progress in entry order.
// Returns -1 when the results cannot be held (nothing done then).
int32_t locate_threads(iris_lib* lib, feedback* r, locate_run& run, int32_t threads) {
  counted_array<located_entry> results;
  if (!results.make(lib->nEntry)) return -1;
  int32_t previous_class = -1;
  worker_keeps keeps(threads);
  locate_gate gate(&keeps);
  return pool_ordered(
      threads, lib->nEntry,
      [&](int32_t w, int32_t i) {
        control_params params = lib->params;
        // The count of accepted entries before i is not known yet; the trace
        // names (never written) take the entry's index instead.
        trace_index_own(i);
        const feedback_watch watch(r);
        const mem_keep_use use(keeps[w]);
        gate.enter();
        locate_one(lib, i, &params, &results[i]);
        gate.leave();
        trace_index_own(-1);
      },
      [r] { return stop_asked(r); },
      [&](int32_t i, deferred_output& out) {
        if (results[i].stopped) return false;
        log_class(lib, i, previous_class);
        if (results[i].short_of_memory) {
          // Tried again alone; its first attempt leaves no trace.
          F_1 -= results[i].f1;
          F_3 -= results[i].f3;
          out = deferred_output();
          control_params params = lib->params;
          gate.enter_alone();
          trace_index_own(i);
          locate_one(lib, i, &params, &results[i]);
          trace_index_own(-1);
          gate.leave_alone();
          if (results[i].stopped) return false;
        } else {
          output_replay(&out);
        }
        locate_store(lib, i, results[i], run);
        feedback_send(nullptr, r, i + 1);
        return true;
      });
}

// What coding one entry gave.
enum coding : char {
  CODING_SKIPPED = 0,  // not an accepted entry, or never reached
  CODING_DONE = 1,
  CODING_FAILED = 2,  // its image or strip could not be had again
  CODING_MEMORY = 3,  // an allocation failed: the phase fails
};

// A run of phase 2 into a new block; the library takes it only when the run
// went through every entry.
struct coding_run {
  unsigned char* block;
  size_t row_bytes;
  std::vector<char> outcome;  // a `coding` per entry
  int32_t last_coded = -1;
  int32_t reached = 0;    // entries gone through
  int32_t short_at = -1;  // the entry an allocation failed for, or -1
};

// Codes accepted entry i into its row of the run's block with the descriptor
// `desc`, a copy whose buffer holds row_bytes and is the caller's.
char code_one(iris_lib* lib, int32_t i, coding_run& run, hfv* desc, control_params* params) {
  const int32_t failures = mem_thread_failures();
  int32_t result = 0;
  // The entry is accepted, so its strip is made from its stored circles and
  // the entry itself is not changed.
  iris_workspace* ws = entry_locate(&lib->entries[i], params, &result);
  // A code shorter than the row leaves the rest of it zero, whatever the
  // buffer held before.
  memset(desc->data, 0, run.row_bytes);
  const bool coded = ws && feature_extract(&ws->roi, desc, params) == 0;
  if (coded) memcpy(run.block + run.row_bytes * size_t(i), desc->data, run.row_bytes);
  release_workspace(ws);
  if (mem_thread_failures() != failures) return CODING_MEMORY;
  return coded ? CODING_DONE : CODING_FAILED;
}

// What the calling thread does with the outcome of entry i, in entry order;
// false when the run ends there for want of memory.
bool code_commit(const iris_lib* lib, int32_t i, coding_run& run) {
  const char got = run.outcome[size_t(i)];
  if (got == CODING_MEMORY) {
    run.short_at = i;
    return false;
  }
  if (got == CODING_DONE) run.last_coded = i;
  // Failed when the run is taken: an empty row would match every other
  // empty row at distance 0.
  if (got == CODING_FAILED)
    LogPrint(u"%-4d\t!!!image cannot be coded again, entry failed: %s", i, lib->entries[i].path);
  return true;
}

// Phase 2 on one thread; false when its code buffer cannot be had.
bool code_plain(iris_lib* lib, feedback* r, coding_run& run) {
  descriptor_copies own;
  if (!own.make(lib->hfv, 1, int64_t(run.row_bytes))) return false;
  mem_keep keep;
  int32_t i = 0;
  for (; i < lib->nEntry; ++i) {
    if (stop_asked(r)) break;
    g_traceIndex = 0;
    if (lib->entries[i].status == YQP_ENTRY_OK) {
      in_flight one_alone;
      const mem_keep_use use(&keep);
      run.outcome[size_t(i)] = code_one(lib, i, run, own[0], &lib->params);
    }
    if (!code_commit(lib, i, run)) break;
    feedback_send(nullptr, r, i + 1);
  }
  run.reached = i;
  return true;
}

// Phase 2 on several threads. Rows are written by the threads (each its own)
// into the run's block; the calling thread logs and sends progress in entry
// order. An entry an allocation failed for is coded again with nothing else
// in flight; when that fails too, no further entry is taken. False when the
// threads' code buffers cannot be had (nothing done then).
bool code_threads(iris_lib* lib, feedback* r, coding_run& run, int32_t threads) {
  descriptor_copies copies;
  if (!copies.make(lib->hfv, threads, int64_t(run.row_bytes))) return false;
  worker_keeps keeps(threads);
  locate_gate gate(&keeps);
  run.reached = pool_ordered(
      threads, lib->nEntry,
      [&](int32_t w, int32_t i) {
        if (lib->entries[i].status != YQP_ENTRY_OK) return;
        control_params params = lib->params;
        trace_index_own(0);
        const mem_keep_use use(keeps[w]);
        gate.enter();
        run.outcome[size_t(i)] = code_one(lib, i, run, copies[w], &params);
        gate.leave();
        trace_index_own(-1);
      },
      [r] { return stop_asked(r); },
      [&](int32_t i, deferred_output& out) {
        if (run.outcome[size_t(i)] == CODING_MEMORY) {
          // No worker is inside code_one while this runs: any copy is free.
          out = deferred_output();
          control_params params = lib->params;
          gate.enter_alone();
          trace_index_own(0);
          run.outcome[size_t(i)] = code_one(lib, i, run, copies[0], &params);
          trace_index_own(-1);
          gate.leave_alone();
        } else {
          output_replay(&out);
        }
        if (!code_commit(lib, i, run)) return false;
        feedback_send(nullptr, r, i + 1);
        return true;
      });
  return true;
}

}  // namespace

int32_t lib_locations_in_flight() { return g_inFlight; }

int lib_locate_all(iris_lib* lib) {
  if (param_check(&lib->params, u"localisation of the library") != 0) return YQP_ERR_PARAM;
  feedback* r = g_feedback;
  locate_run run{0, 100.0, 100.0};
  F_1 = F_3 = 0;
  // A localisation in hand heeds a stop too, on this thread and the pool's.
  const feedback_watch watch(r);
  const double t0 = clock_ms();
  feedback_send(nullptr, r, 0);
  LogPrint(u" no  R_0 R_1 p_mt s_mt \t mean devia noise  x  ");
  const int32_t n = lib->nEntry;
  const int32_t threads = std::min(lib_threads(), n);
  int32_t reached = threads > 1 ? locate_threads(lib, r, run, threads) : -1;
  if (reached < 0) reached = locate_plain(lib, r, run);
  lib->located = run.accepted;
  const double seconds = (clock_ms() - t0) * 0.001;
  if (reached == n) {
    const int32_t failed = n - run.accepted;
    LogPrint(u"FINISH:fail=%g(%d),time=%g,Mp_0=%5.3g,Ms_0=%5.3g", n > 0 ? double(failed) / n : 0.0, failed, seconds,
             run.mp_0, run.ms_0);
    // The middle counter of the line has nothing to count.
    LogPrint(u"F_1=%d,F_2=%d,F_3=%d ", int32_t(F_1), 0, int32_t(F_3));
  }
  // No accepted image has no time per image.
  lib->sec_per_image = run.accepted > 0 ? seconds / run.accepted : 0;
  return 0;
}

int lib_code_all(iris_lib* lib) {
  feedback* r = g_feedback;
  // Checked once, before anything changes: parameters outside the rule, a
  // type without a coder, or a descriptor that does not fit the strip would
  // fail or miscode every accepted entry.
  if (param_check(&lib->params, u"coding") != 0) return YQP_ERR_PARAM;
  if (lib->hfv && !feature_has_coder(lib->hfv->type)) {
    LogPrint(u"\t!!!feature type %d has no coder; no entry was coded", lib->hfv->type);
    return YQP_ERR_FEATURE;
  }
  const hfv* desc = lib->hfv;
  const int64_t row_bytes = desc ? int64_t(desc->V_len) * desc->elem_size : 0;
  const int64_t bytes = row_bytes * lib->nEntry;
  if (!hfv_valid(desc) || bytes > INT32_MAX) {
    LogPrint(u"\t!!!the descriptor cannot code this library's strips");
    return YQP_ERR_FEATURE;
  }
  // The codes go into a new block, zeroed so that rows left uncoded hold no
  // stale memory in the saved file. The library keeps its codes, statuses
  // and counts until the run has gone through every entry.
  coding_run run;
  run.row_bytes = size_t(row_bytes);
  run.outcome.assign(size_t(lib->nEntry), CODING_SKIPPED);
  run.block = static_cast<unsigned char*>(mem_calloc(bytes > 0 ? int32_t(bytes) : 1, 1));
  if (!run.block) {
    LogPrint(u"\t!!!not enough memory for the codes of %d entries", lib->nEntry);
    return YQP_ERR_FEATURE;
  }
  feedback_send(nullptr, r, 0);
  const int32_t threads = std::min(lib_threads(), lib->nEntry);
  const bool ran = (threads > 1 && code_threads(lib, r, run, threads)) || code_plain(lib, r, run);
  if (!ran || run.short_at >= 0) {
    mem_free(run.block);
    if (ran)
      LogPrint(u"\t!!!not enough memory to code entry %d; the library keeps its codes", run.short_at);
    else
      LogPrint(u"\t!!!not enough memory to code the library; it keeps its codes");
    return YQP_ERR_FEATURE;
  }
  if (run.reached < lib->nEntry) {  // stopped: nothing is taken
    mem_free(run.block);
    return 0;
  }
  if (lib->features) mem_free(lib->features);
  lib->features = run.block;
  lib->code_bytes = int32_t(row_bytes);
  for (int32_t i = 0; i < lib->nEntry; ++i) {
    if (run.outcome[size_t(i)] != CODING_FAILED) continue;
    lib->entries[i].status = YQP_ENTRY_FAILED;
    if (lib->located > 0) --lib->located;
  }
  // The descriptor's buffer ends holding the last code.
  if (run.last_coded >= 0 && lib->hfv->data)
    memcpy(lib->hfv->data, lib->features + run.row_bytes * size_t(run.last_coded), run.row_bytes);
  return 0;
}
