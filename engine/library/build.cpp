// Build phases 1 and 2: localise every entry's image (status, circles, scores,
// iris angle, one log row each), then code every accepted entry from its
// stored circles into the library's feature block.
//
// Both phases read g_feedback once, test its cancel flag before each entry and
// report progress after each. One image and one workspace are alive at a time.
// Phase 2 reads every image again: no strip survives from phase 1.
#include <cstring>

#include "engine/tarvex.h"
#include "platform/clock.h"

namespace {

void release_workspace(iris_workspace* ws) {
  if (!ws) return;
  workspace_free(ws);
  mem_free(ws);
}

void store_circles(iris_entry* e, const iris_workspace* ws) {
  entry_set_circles(e, ws);
  e->score = float(iris_angle(ws));
}

// The lowest scores among the accepted entries of one run of phase 1.
struct locate_run {
  int32_t accepted;
  double mp_0;
  double ms_0;
};

// Localises entry i and sets it from the result; false when its image could
// not be read (the entry then fails without a row).
bool locate_entry(iris_lib* lib, int32_t i, locate_run& run) {
  iris_entry* e = &lib->entries[i];
  ipl_image* image = image_load(e->path);
  if (!image) {
    e->status = YQP_ENTRY_FAILED;
    LogPrint(u"%-4d\t!!!image cannot be read: %s", i, e->path);
    return false;
  }
  int32_t result = 0;
  iris_workspace* ws = iris_locate(image, &lib->params, &result);
  if (result == YQP_ERR_LOCATE) {
    e->status = YQP_ENTRY_FAILED;
  } else {
    e->status = result == 0 ? YQP_ENTRY_OK : YQP_ENTRY_WARNING;
    store_circles(e, ws);
    if (ws->p_match <= run.mp_0) run.mp_0 = ws->p_match;
    if (ws->s_match <= run.ms_0) run.ms_0 = ws->s_match;
    ++run.accepted;
  }
  const double mean = ws->stats ? ws->stats->mean : 0, deviation = ws->stats ? ws->stats->deviation : 0;
  LogPrint(u"%-4d %3g %3g %4.2g %4.2g\t %-5.4g %-5.3g %-5.2g %-4.2g", i, double(ws->p_radius), double(ws->s_radius),
           double(ws->p_match), double(ws->s_match), mean, deviation, 0.0, ws->edge_seconds);
  release_workspace(ws);
  image_release(&image);
  return true;
}

// Codes one accepted entry into its row; false when its image or strip could
// not be had again.
bool code_entry(iris_lib* lib, int32_t i, size_t row_bytes) {
  iris_entry* e = &lib->entries[i];
  int32_t result = 0;
  iris_workspace* ws = entry_locate(e, &lib->params, &result);
  if (!ws) return false;
  const bool coded = feature_extract(&ws->roi, lib->hfv, &lib->params) == 0;
  if (coded) memcpy(lib->features + row_bytes * size_t(i), lib->hfv->data, row_bytes);
  release_workspace(ws);
  return coded;
}

}  // namespace

int lib_locate_all(iris_lib* lib) {
  feedback* r = g_feedback;
  locate_run run{0, 100.0, 100.0};
  int32_t previous_class = -1;
  F_1 = F_2 = F_3 = 0;
  const double t0 = clock_ms();
  feedback_send(nullptr, r, 0);
  LogPrint(u" no  R_0 R_1 p_mt s_mt \t mean devia noise  x  ");
  const int32_t n = lib->nEntry;
  int32_t i = 0;
  for (; i < n; ++i) {
    if (r && r->cancel == 1) break;
    g_traceIndex = run.accepted;
    if (lib->entries[i].class_id != previous_class) {
      LogPrint(u"%s", lib->entries[i].path);
      previous_class = lib->entries[i].class_id;
    }
    locate_entry(lib, i, run);
    feedback_send(nullptr, r, i + 1);
  }
  lib->located = run.accepted;
  const double seconds = (clock_ms() - t0) * 0.001;
  if (i == n) {
    const int32_t failed = n - run.accepted;
    LogPrint(u"FINISH:fail=%g(%d),time=%g,Mp_0=%5.3g,Ms_0=%5.3g", n > 0 ? double(failed) / n : 0.0, failed, seconds,
             run.mp_0, run.ms_0);
    LogPrint(u"F_1=%d,F_2=%d,F_3=%d ", F_1, F_2, F_3);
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
  if (lib->features) {
    mem_free(lib->features);
    lib->features = nullptr;
  }
  const hfv* desc = lib->hfv;
  const int64_t row_bytes = desc ? int64_t(desc->V_len) * desc->elem_size : 0;
  const int64_t bytes = row_bytes * lib->nEntry;
  if (!hfv_valid(desc) || bytes > INT32_MAX) {
    LogPrint(u"\t!!!the descriptor cannot code this library's strips");
    return YQP_ERR_FEATURE;
  }
  // Cleared, so that rows left uncoded hold no stale memory in the saved file.
  lib->features = static_cast<unsigned char*>(mem_calloc(bytes > 0 ? int32_t(bytes) : 1, 1));
  if (!lib->features) {
    LogPrint(u"\t!!!not enough memory for the codes of %d entries", lib->nEntry);
    return YQP_ERR_FEATURE;
  }
  feedback_send(nullptr, r, 0);
  for (int32_t i = 0; i < lib->nEntry; ++i) {
    if (r && r->cancel == 1) break;
    g_traceIndex = 0;
    iris_entry* e = &lib->entries[i];
    if (e->status == YQP_ENTRY_OK && !code_entry(lib, i, size_t(row_bytes))) {
      // An empty row would match every other empty row at distance 0.
      e->status = YQP_ENTRY_FAILED;
      if (lib->located > 0) --lib->located;
      LogPrint(u"%-4d\t!!!image cannot be coded again, entry failed: %s", i, e->path);
    }
    feedback_send(nullptr, r, i + 1);
  }
  return 0;
}
