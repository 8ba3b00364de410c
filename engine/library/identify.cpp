// Comparisons outside a build: identification of one localised probe against
// every coded entry of a library, and verification of the SOURCE entry against
// the TARGET image. Both take the distance of two codes as the mean of the two
// directions (each code shifted against the other); identification computes
// the second direction only for candidates already within YQP_REVERSE_LIMIT.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>

#include "engine/core.h"
#include "engine/feedback.h"
#include "engine/hamming.h"
#include "engine/library/compare.h"
#include "engine/locate.h"
#include "engine/pool.h"
#include "platform/clock.h"
#include "tarvex/tarvex.h"

// Forward distances up to this get the reverse direction in identification.
#define YQP_REVERSE_LIMIT 0.4

iris_entry* g_source = nullptr;
iris_entry* g_target = nullptr;

namespace {

void release_workspace(iris_workspace* ws) {
  if (!ws) return;
  workspace_free(ws);
  mem_free(ws);
}

// Codes of this descriptor can be made and compared.
bool comparable(const hfv* desc) {
  return hfv_valid(desc) && hamming_supported(desc) && shift_steps(desc->shift_deg) >= 0;
}

// Makes the descriptor's buffer hold the 2s + 1 shifted copies of one code.
bool make_copy_buffer(hfv* desc, int32_t s) {
  const int64_t bytes = (2 * int64_t(s) + 1) * desc->V_len;
  unsigned char* copies = bytes <= INT32_MAX ? static_cast<unsigned char*>(mem_malloc(int32_t(bytes))) : nullptr;
  if (!copies) return false;
  if (desc->data) mem_free(desc->data);
  desc->data = copies;
  return true;
}

// The directed distance from code a (shifted) to code b.
double directed(hfv* desc, int32_t s, const unsigned char* a, const unsigned char* b) {
  double d;
  code_shift(desc->type, s, desc->V_len, a, desc->data);
  hamming_shift(1, &d, b, desc);
  return d;
}

// Localises and codes one entry into `code`; the workspace is released.
int code_of(iris_entry* entry, hfv* desc, control_params* params, unsigned char* code) {
  int32_t result = 0, located = 0;
  iris_workspace* ws = entry_localise(entry, params, &result, &located);
  if (result == 0 && located == YQP_ERR_LOCATE) {
    LogPrint(u"\t!!!no iris located in %s", entry->path);
    result = YQP_ERR_LOCATE;
  }
  if (result == 0 && ws) {
    if (feature_extract(&ws->roi, desc, params) == 0)
      memcpy(code, desc->data, size_t(desc->V_len) * size_t(desc->elem_size));
    else
      result = YQP_ERR_FEATURE;
  }
  release_workspace(ws);
  return result;
}

// Templates a thread compares at least; fewer are not worth a thread.
#define YQP_IDENTIFY_GRAIN 2048
// Reverse directions worth spreading over the threads.
#define YQP_REVERSE_SPREAD 16

// Both directions on several threads, the descriptor's buffer holding the
// probe's shifted copies: the forward direction in ranges of the feature block
// (the copies only read), then the reverse direction of the close candidates,
// each thread shifting rows into a buffer of its own. Afterwards the buffer
// holds what one thread leaves in it. False when one thread is all there is
// to use, or the threads' buffers cannot be had (nothing done then).
bool both_directions_threads(const iris_lib* lib, const unsigned char* code, int32_t s, double* distances,
                             double* reverse) {
  const hfv* desc = lib->hfv;
  const int32_t n = lib->nEntry;
  const int32_t threads = std::min(lib_threads(), (n + YQP_IDENTIFY_GRAIN - 1) / YQP_IDENTIFY_GRAIN);
  if (threads <= 1) return false;
  counted_array<int32_t> close;
  if (!close.make(n)) return false;
  hamming_kernel();  // chosen once, before the threads ask
  // hamming_shift steps through templates V_len bytes apart; a coded row is
  // V_len x elem_size bytes (the same for the codes it compares).
  const size_t row = size_t(desc->V_len), code_bytes = size_t(desc->V_len) * size_t(desc->elem_size);
  counted_array<int32_t> found;  // close entries of each thread's range
  if (!found.make(threads)) return false;
  pool_run(threads, [&](int32_t w) {
    // Whole groups of the widest kernel's lanes per thread.
    const int32_t lo = pool_split(n, threads, w, 8), hi = pool_split(n, threads, w + 1, 8);
    if (hi > lo) hamming_shift(hi - lo, distances + lo, lib->features + row * size_t(lo), desc);
    // The candidates of the range, listed from its start.
    int32_t c = lo;
    for (int32_t j = lo; j < hi; ++j) {
      if (lib->entries[j].status != YQP_ENTRY_OK) continue;
      if (distances[j] <= YQP_REVERSE_LIMIT)
        close[c++] = j;
      else
        reverse[j] = distances[j];
    }
    found[w] = c - lo;
  });
  int32_t count = 0;
  for (int32_t w = 0; w < threads; ++w) {
    const int32_t lo = pool_split(n, threads, w, 8);
    for (int32_t c = 0; c < found[w]; ++c) close[count++] = close[lo + c];
  }
  descriptor_copies copies;
  const int32_t spread = count >= YQP_REVERSE_SPREAD ? std::min(threads, count) : 1;
  if (spread > 1 && copies.make(desc, spread, int64_t(2 * s + 1) * desc->V_len)) {
    std::atomic<int32_t> next{0};
    pool_run(spread, [&](int32_t w) {
      for (int32_t c = next.fetch_add(1); c < count; c = next.fetch_add(1)) {
        const int32_t j = close[c];
        reverse[j] = directed(copies[w], s, lib->features + code_bytes * size_t(j), code);
      }
    });
    code_shift(desc->type, s, desc->V_len, lib->features + code_bytes * size_t(close[count - 1]), desc->data);
  } else {
    hfv* own = lib->hfv;
    for (int32_t c = 0; c < count; ++c)
      reverse[close[c]] = directed(own, s, lib->features + code_bytes * size_t(close[c]), code);
  }
  return true;
}

}  // namespace

iris_workspace* entry_localise(iris_entry* entry, control_params* params, int32_t* result, int32_t* located) {
  if (entry->status == YQP_ENTRY_OK) {
    iris_workspace* ws = entry_locate(entry, params, result);
    *located = ws ? 0 : YQP_PENDING;
    return ws;
  }
  // What entry_locate does for an entry that is not accepted, keeping the
  // code of the localisation that it drops.
  *result = *located = YQP_PENDING;
  const int32_t failures = mem_thread_failures();
  ipl_image* image = image_load(entry->path);
  if (!image) {
    // Not read for want of memory: a failed localisation, as in entry_locate.
    if (mem_thread_failures() != failures) *result = *located = YQP_ERR_LOCATE;
    return nullptr;
  }
  iris_workspace* ws = iris_locate(image, params, located);
  if (ws) entry_set_circles(entry, ws);
  image_release(&image);
  *result = 0;
  return ws;
}

int lib_identify(iris_lib* lib, iris_workspace* probe, double* distances) {
  feedback* r = g_feedback;
  const double t0 = clock_ms();
  hfv* desc = lib->hfv;
  const int32_t n = lib->nEntry;
  if (param_check(&lib->params, u"identification") != 0) return -1;
  if (!comparable(desc) || n < 0 || lib->class_count < 0 || (n > 0 && (!lib->features || !lib->entries)) ||
      (n > 0 && int64_t(lib->code_bytes) != int64_t(desc->V_len) * desc->elem_size)) {
    LogPrint(u"\t!!!this library's codes cannot be compared");
    return -1;
  }
  const size_t code_bytes = size_t(desc->V_len) * size_t(desc->elem_size);
  auto* code = static_cast<unsigned char*>(mem_malloc(int32_t(code_bytes)));
  auto* reverse = static_cast<double*>(mem_malloc(int32_t(sizeof(double)) * (n > 0 ? n : 1)));
  auto* class_start = static_cast<int32_t*>(mem_malloc(int32_t(sizeof(int32_t)) * (lib->class_count + 1)));
  const int32_t s = shift_steps(desc->shift_deg);
  bool ready = code && reverse && class_start && feature_extract(&probe->roi, desc, &lib->params) == 0;
  if (ready) memcpy(code, desc->data, code_bytes);
  ready = ready && make_copy_buffer(desc, s);
  if (!ready) {
    LogPrint(u"\t!!!the probe cannot be coded");
    if (code) mem_free(code);
    if (reverse) mem_free(reverse);
    if (class_start) mem_free(class_start);
    return -1;
  }

  code_shift(desc->type, s, desc->V_len, code, desc->data);
  if (!both_directions_threads(lib, code, s, distances, reverse)) {
    hamming_shift(n, distances, lib->features, desc);
    for (int32_t j = 0; j < n; ++j) {
      if (lib->entries[j].status != YQP_ENTRY_OK) continue;
      reverse[j] = distances[j] <= YQP_REVERSE_LIMIT ? directed(desc, s, lib->features + code_bytes * size_t(j), code)
                                                     : distances[j];
    }
  }

  feedback_send(nullptr, r, 0);
  LogPrint(u" title\t  cls  no   intra_0 intra_1 inter_0 inter_1\t  off\r\n");
  // The class walk of phase 3. It never passes the last entry, so a library
  // whose classes are not runs in class order has only the walked entries
  // as candidates.
  int32_t best = -1;
  double best_distance = DBL_MAX;
  class_start[0] = 0;
  for (int32_t k = 0; k < lib->class_count; ++k) {
    class_start[k + 1] = class_walk(lib, class_start[k], k);
    for (int32_t j = class_start[k]; j < class_start[k + 1]; ++j) {
      if (r && r->cancel == 1) break;
      if (lib->entries[j].status != YQP_ENTRY_OK) continue;
      distances[j] = (distances[j] + reverse[j]) / 2;
      if (distances[j] < best_distance) {
        best_distance = distances[j];
        best = j;
      }
      feedback_send(nullptr, r, j + 1);
    }
  }
  mem_free(code);
  mem_free(class_start);
  mem_free(reverse);
  LogPrint(u"\r\n  total=%d,time=%g\r\n", n, (clock_ms() - t0) / 1000);
  return best;
}

int lib_verify(hfv* desc, control_params* params, double* distance) {
  if (!g_source || !g_target) return YQP_PENDING;
  if (param_check(params, u"verification") != 0) return YQP_ERR_PARAM;
  if (!comparable(desc)) {
    LogPrint(u"\t!!!codes of this descriptor cannot be compared");
    return YQP_ERR_COMPARE;
  }
  const size_t code_bytes = size_t(desc->V_len) * size_t(desc->elem_size);
  auto* codes = static_cast<unsigned char*>(mem_malloc(int32_t(2 * code_bytes)));
  if (!codes) return YQP_ERR_COMPARE;
  unsigned char *code_s = codes, *code_t = codes + code_bytes;
  int result = code_of(g_source, desc, params, code_s);
  if (result == 0) result = code_of(g_target, desc, params, code_t);
  const int32_t s = shift_steps(desc->shift_deg);
  if (result == 0 && !make_copy_buffer(desc, s)) result = YQP_ERR_COMPARE;
  if (result == 0) {
    const double s_to_t = directed(desc, s, code_s, code_t);
    const double t_to_s = directed(desc, s, code_t, code_s);
    *distance = (s_to_t + t_to_s) / 2;
  }
  mem_free(codes);
  return result;
}
