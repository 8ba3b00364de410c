// Build phases 1 and 2: localise every entry's image (status, circles, scores,
// iris angle, one log row each), then code every accepted entry from its
// stored circles into the library's feature block.
//
// Both phases read g_feedback once, test its cancel flag before each entry and
// report progress after each. One image and one workspace are alive at a time.
// Phase 2 reads every image again: no strip survives from phase 1.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/feedback.h"
#include "engine/image.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "engine/log.h"
#include "engine/normalise.h"
#include "engine/pool.h"
#include "platform/clock.h"
#include "tarvex/tarvex.h"

namespace {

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
  bool stored;        // circles, scores and angle are to be stored
  iris_entry values;  // the circles, scores and score (iris angle) to store
};

// Localises entry i (logging what a localisation logs, then the entry's
// row) without changing the library; its parameter block is `params`.
void locate_one(const iris_lib* lib, int32_t i, control_params* params, located_entry* out) {
  const iris_entry* e = &lib->entries[i];
  out->stored = false;
  ipl_image* image = image_load(e->path);
  if (!image) {
    out->status = YQP_ENTRY_FAILED;
    LogPrint(u"%-4d\t!!!image cannot be read: %s", i, e->path);
    return;
  }
  int32_t result = 0;
  iris_workspace* ws = iris_locate(image, params, &result);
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
  int32_t previous_class = -1;
  int32_t i = 0;
  for (; i < lib->nEntry; ++i) {
    if (stop_asked(r)) break;
    g_traceIndex = run.accepted;
    log_class(lib, i, previous_class);
    located_entry one;
    locate_one(lib, i, &lib->params, &one);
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
  locate_keep_heap();
  return pool_ordered(
      threads, lib->nEntry,
      [&](int32_t, int32_t i) {
        control_params params = lib->params;
        // The count of accepted entries before i is not known yet; the trace
        // names (never written) take the entry's index instead.
        trace_index_own(i);
        locate_one(lib, i, &params, &results[i]);
        trace_index_own(-1);
      },
      [r] { return stop_asked(r); },
      [&](int32_t i, deferred_output& out) {
        log_class(lib, i, previous_class);
        output_replay(&out);
        locate_store(lib, i, results[i], run);
        feedback_send(nullptr, r, i + 1);
        return true;
      });
}

// Codes accepted entry i into its row with the descriptor `desc` (whose code
// buffer it uses); false when its image or strip could not be had again.
bool code_one(iris_lib* lib, int32_t i, size_t row_bytes, hfv* desc, control_params* params) {
  int32_t result = 0;
  iris_workspace* ws = entry_locate(&lib->entries[i], params, &result);
  if (!ws) return false;
  const bool coded = feature_extract(&ws->roi, desc, params) == 0;
  if (coded) memcpy(lib->features + row_bytes * size_t(i), desc->data, row_bytes);
  release_workspace(ws);
  return coded;
}

// An accepted entry that could not be coded fails: an empty row would match
// every other empty row at distance 0.
void code_failed(iris_lib* lib, int32_t i) {
  iris_entry* e = &lib->entries[i];
  e->status = YQP_ENTRY_FAILED;
  if (lib->located > 0) --lib->located;
  LogPrint(u"%-4d\t!!!image cannot be coded again, entry failed: %s", i, e->path);
}

void code_plain(iris_lib* lib, feedback* r, size_t row_bytes) {
  for (int32_t i = 0; i < lib->nEntry; ++i) {
    if (stop_asked(r)) break;
    g_traceIndex = 0;
    if (lib->entries[i].status == YQP_ENTRY_OK && !code_one(lib, i, row_bytes, lib->hfv, &lib->params))
      code_failed(lib, i);
    feedback_send(nullptr, r, i + 1);
  }
}

// Phase 2 on several threads. Rows are written by the threads (each its own);
// the calling thread fails entries, logs and sends progress in entry order,
// and after a stop clears the rows of the entries it did not reach. False
// when the threads' code buffers cannot be had (nothing done then).
bool code_threads(iris_lib* lib, feedback* r, size_t row_bytes, int32_t threads) {
  descriptor_copies copies;
  if (!copies.make(lib->hfv, threads, int64_t(row_bytes))) return false;
  std::vector<char> coded(size_t(lib->nEntry), 0);
  int32_t last_coded = -1;
  const int32_t reached = pool_ordered(
      threads, lib->nEntry,
      [&](int32_t w, int32_t i) {
        if (lib->entries[i].status != YQP_ENTRY_OK) return;
        control_params params = lib->params;
        trace_index_own(0);
        coded[size_t(i)] = code_one(lib, i, row_bytes, copies[w], &params) ? 1 : 2;
        trace_index_own(-1);
      },
      [r] { return stop_asked(r); },
      [&](int32_t i, deferred_output& out) {
        output_replay(&out);
        if (coded[size_t(i)] == 1) last_coded = i;
        if (coded[size_t(i)] == 2) code_failed(lib, i);
        feedback_send(nullptr, r, i + 1);
        return true;
      });
  if (reached < lib->nEntry)
    memset(lib->features + row_bytes * size_t(reached), 0, row_bytes * size_t(lib->nEntry - reached));
  // The descriptor's buffer ends holding the last code, as after one thread.
  if (last_coded >= 0) memcpy(lib->hfv->data, lib->features + row_bytes * size_t(last_coded), row_bytes);
  return true;
}

}  // namespace

int lib_locate_all(iris_lib* lib) {
  feedback* r = g_feedback;
  locate_run run{0, 100.0, 100.0};
  F_1 = F_2 = F_3 = 0;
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
    LogPrint(u"F_1=%d,F_2=%d,F_3=%d ", int32_t(F_1), int32_t(F_2), int32_t(F_3));
  }
  // No accepted image has no time per image.
  lib->sec_per_image = run.accepted > 0 ? seconds / run.accepted : 0;
  return 0;
}

int lib_code_all(iris_lib* lib) {
  feedback* r = g_feedback;
  // Checked once, before anything changes: the coder would refuse every strip
  // and fail every accepted entry.
  if (lib->hfv && !feature_has_coder(lib->hfv->type)) {
    LogPrint(u"\t!!!feature type %d has no coder; no entry was coded", lib->hfv->type);
    return YQP_ERR_FEATURE;
  }
  const hfv* desc = lib->hfv;
  const int64_t row_bytes = desc ? int64_t(desc->V_len) * desc->elem_size : 0;
  const int64_t bytes = row_bytes * lib->nEntry;
  if (!hfv_valid(desc) || bytes > INT32_MAX) {
    if (lib->features) mem_free(lib->features), lib->features = nullptr;
    LogPrint(u"\t!!!the descriptor cannot code this library's strips");
    return YQP_ERR_FEATURE;
  }
  // Cleared, so that rows left uncoded hold no stale memory in the saved file.
  // The codes held so far stay when the new block cannot be had.
  auto* block = static_cast<unsigned char*>(mem_calloc(bytes > 0 ? int32_t(bytes) : 1, 1));
  if (!block) {
    LogPrint(u"\t!!!not enough memory for the codes of %d entries", lib->nEntry);
    return YQP_ERR_FEATURE;
  }
  if (lib->features) mem_free(lib->features);
  lib->features = block;
  feedback_send(nullptr, r, 0);
  const int32_t threads = std::min(lib_threads(), lib->nEntry);
  if (threads <= 1 || !code_threads(lib, r, size_t(row_bytes), threads)) code_plain(lib, r, size_t(row_bytes));
  return 0;
}
