// A library's state before a build or re-code, and its return: what a run
// that stops or fails half-way must not leave behind (codes of another
// descriptor, circles without their codes, histograms of half a comparison).
#include <cstring>

#include "engine/core.h"
#include "tarvex/tarvex.h"

namespace {

// A copy of `bytes` bytes of `from` (null for none); false when it cannot be made.
template <typename T>
bool copy_block(const T* from, int64_t bytes, T** to) {
  *to = nullptr;
  if (!from || bytes <= 0) return true;
  *to = static_cast<T*>(mem_malloc64(bytes));
  if (!*to) return false;
  memcpy(*to, from, size_t(bytes));
  return true;
}

template <typename T>
void release(T** p) {
  if (*p) mem_free(*p);
  *p = nullptr;
}

int64_t hist_bytes(const iris_lib* lib) {
  return lib->bins > 0 ? (int64_t(lib->bins) + 1) * int64_t(sizeof(float)) : 0;
}

}  // namespace

int lib_snapshot_take(lib_snapshot* snap, const iris_lib* lib, const eval_stats* stats) {
  memset(snap, 0, sizeof *snap);
  snap->lib = *lib;
  if (lib->hfv) snap->desc = *lib->hfv;
  snap->desc.data = nullptr;
  snap->stats = *stats;
  snap->feature_bytes = lib->features && lib->code_bytes > 0 ? int64_t(lib->nEntry) * lib->code_bytes : 0;
  const int64_t entry_bytes = lib->nEntry > 0 ? int64_t(lib->nEntry) * int64_t(sizeof(iris_entry)) : 0;
  const bool ok = copy_block(lib->entries, entry_bytes, &snap->entries) &&
                  copy_block(lib->features, snap->feature_bytes, &snap->features) &&
                  copy_block(lib->inter_hist, lib->inter_hist ? hist_bytes(lib) : 0, &snap->inter_hist) &&
                  copy_block(lib->intra_hist, lib->intra_hist ? hist_bytes(lib) : 0, &snap->intra_hist);
  if (!ok) {
    lib_snapshot_free(snap);
    LogPrint(u"\t!!!no memory for the library's snapshot");
    return YQP_ERR_MEMORY;
  }
  snap->taken = 1;
  return 0;
}

int lib_snapshot_restore(lib_snapshot* snap, iris_lib* lib, eval_stats* stats) {
  if (!snap->taken) return 0;
  const iris_lib& was = snap->lib;
  int result = 0;

  // A run changes neither the entry count nor the bins: the entries and the
  // histograms go back in place.
  if (snap->entries && lib->entries && lib->nEntry == was.nEntry)
    memcpy(lib->entries, snap->entries, size_t(was.nEntry) * sizeof(iris_entry));
  if (lib->bins == was.bins) {
    if (snap->inter_hist && lib->inter_hist) memcpy(lib->inter_hist, snap->inter_hist, size_t(hist_bytes(lib)));
    if (snap->intra_hist && lib->intra_hist) memcpy(lib->intra_hist, snap->intra_hist, size_t(hist_bytes(lib)));
  }
  lib->located = was.located;
  lib->sec_per_image = was.sec_per_image;
  lib->cmp_per_sec = was.cmp_per_sec;
  lib->recognition_rate = was.recognition_rate;
  lib->params = was.params;
  lib->dirty = was.dirty;

  // The block the snapshot holds becomes the library's own again.
  release(&lib->features);
  lib->features = snap->features;
  lib->code_bytes = snap->features ? was.code_bytes : 0;
  snap->features = nullptr;

  if (hfv* desc = lib->hfv) {
    // The buffer the run left may be shorter than the restored lengths ask.
    release(&desc->data);
    *desc = snap->desc;
    const int64_t bytes = int64_t(desc->V_len) * int64_t(desc->elem_size);
    if (bytes > 0) {
      desc->data = static_cast<unsigned char*>(mem_calloc64(bytes, 1));
      if (!desc->data) result = YQP_ERR_MEMORY;
    }
  }
  if (result != 0) {
    release(&lib->features);
    lib->code_bytes = 0;
    LogPrint(u"\t!!!no memory to restore the library's codes; they are dropped");
  }
  *stats = snap->stats;
  lib_snapshot_free(snap);
  return result;
}

void lib_snapshot_free(lib_snapshot* snap) {
  release(&snap->entries);
  release(&snap->features);
  release(&snap->inter_hist);
  release(&snap->intra_hist);
  snap->taken = 0;
}

void lib_eval_clear(iris_lib* lib, eval_stats* stats) {
  if (lib->inter_hist) memset(lib->inter_hist, 0, size_t(hist_bytes(lib)));
  if (lib->intra_hist) memset(lib->intra_hist, 0, size_t(hist_bytes(lib)));
  lib->recognition_rate = 0;
  lib->cmp_per_sec = 0;
  stat_compute(lib, stats, lib->bins, nullptr, nullptr, 0);
}
