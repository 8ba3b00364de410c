// Build phase 3: every coded entry against every other by the shifted Hamming
// distance, both directions averaged, into the per-entry nearest distances,
// the intra-class and inter-class histograms, the error counts, the
// recognition rate and the evaluation statistics.
//
// The first pass shifts each coded entry once and compares it with the whole
// feature block, adding each directed distance into one single-precision cell
// per unordered pair (a packed triangle). The second pass reads the table only.
// Both passes touch the table in its storage order (rows are gathered in tiles
// before they are added, the evaluation sweeps blocks of triangle rows): a
// walk per entry would read a 200 MB table for 10,000 entries one cache line
// per pair. The results are those of the walk per entry, bit for bit.
//
// One code path serves any number of workers. The calling thread walks the
// classes ahead, gathering the next coded entries into a tile whose rows the
// workers compute (each with a descriptor of its own for the shifted copies).
// It then takes the steps of the walk in order as the plain walk does: it asks
// for a stop before each entry, counts the uncoded ones, takes each coded
// entry once its row is computed and sends each class's progress; rows
// computed beyond a stop are dropped. The rows taken are added into the pair
// table by the workers, each a block of triangle rows, so that no cell has two
// writers; a cell still receives d(a to b) before d(b to a), so every float
// sum is that of the plain walk. The second pass sweeps blocks of rows into
// per-worker nearest distances and integer histograms, merged afterwards.
// One worker (lib_set_threads(1), or when the buffers of more cannot be had)
// runs all of it on the calling thread.
//
// Classes are found by walking the entries, so they must lie in runs in class
// order. A class count or numbering that runs ahead of the runs, as folder
// scans make them, is replaced by the runs (logged); a library whose classes
// go back or lie beyond its count is refused before anything changes.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/feedback.h"
#include "engine/hamming.h"
#include "engine/library/compare.h"
#include "engine/log.h"
#include "engine/pool.h"
#include "platform/clock.h"
#include "tarvex/tarvex.h"

namespace {

// Triangle rows (first pass) and coded entries (second pass) a worker takes
// at a time.
#define YQP_BLOCK_ROWS 16
// Rows of a tile: this many per worker, and never fewer than YQP_TILE_ROWS,
// since every tile visits all the triangle rows above it once.
#define YQP_TILE_PER_THREAD 32
#define YQP_TILE_ROWS 64

// A float counter that is incremented by 1 stops growing at 2^24.
const int64_t k_float_count_limit = int64_t(1) << 24;

// Nearest and farthest distances of one coded entry.
struct nearest {
  double intra_0, intra_1, inter_0, inter_1;
  int32_t nearest_index;
};

// What the phase holds for its whole run, released with it.
struct phase3 {
  iris_lib* lib = nullptr;
  feedback* r = nullptr;
  int32_t n = 0;
  int32_t s = 0;
  counted_array<unsigned char> copies;  // the descriptor's new code buffer, until handed over
  counted_array<int32_t> class_start;
  counted_array<float> pair;
  counted_array<nearest> near;
  counted_array<int32_t> coded;      // indices of the coded entries, in class order
  counted_array<double> own_buffer;  // the nearest-distance buffer when the caller passes none
  double* buffer = nullptr;
  int32_t err_1 = 0, err_2 = 0;
};

// The buffers of the workers.
struct workers {
  int32_t count = 0;
  int32_t cap = 0;                // tile rows
  descriptor_copies desc;         // one per worker
  counted_array<int32_t> rows;    // entry of each tile row
  counted_array<double> probe;    // cap rows of n directed distances
  counted_array<nearest> near;    // n per worker
  counted_array<int64_t> counts;  // per worker: intra, then inter, bins + 1 each

  bool make(const phase3& p, int32_t threads) {
    const hfv* from = p.lib->hfv;
    count = threads;
    cap = std::max(
        1, std::min(std::max(YQP_TILE_ROWS, YQP_TILE_PER_THREAD * threads), int32_t(INT32_MAX / 8 / std::max(p.n, 1))));
    return desc.make(from, threads, int64_t(2 * p.s + 1) * from->V_len) && rows.make(cap) &&
           probe.make(int64_t(cap) * p.n) && near.make(int64_t(threads) * p.n) &&
           counts.make(int64_t(threads) * 2 * (int64_t(p.lib->bins) + 1));
  }
};

// Buffers for `threads` workers, or for one when those cannot be had.
bool make_workers(std::optional<workers>& w, const phase3& p, int32_t threads) {
  for (int32_t count = threads;; count = 1) {
    w.emplace();
    if (w->make(p, count)) return true;
    w.reset();
    if (count == 1) return false;
  }
}

float score_of(double d) { return d > FLT_MAX ? std::numeric_limits<float>::infinity() : float(d); }

int32_t bin_of(double d, int32_t bins) { return int32_t(d * bins + 0.5); }

// Row a of the triangle, indexed by b >= a: cell (a, b) is row[b].
float* tri_row(float* pair, int32_t n, int32_t a) { return pair + (tri_index(n, a, a) - int64_t(a)); }

bool stop_asked(const feedback* r) { return r && r->cancel == 1; }

// One step of the class walk: an entry (entry >= 0), or the progress value
// sent at the end of a class.
struct walk_step {
  int32_t entry;
  int32_t progress;
};

// The first pass's walk over the classes.
struct walk {
  phase3& p;
  workers& w;
  std::vector<walk_step> steps;
  size_t cursor = 0;        // next step to take
  int32_t k = 0;            // class being walked
  int32_t next_entry = -1;  // next entry of class k, -1 before the class starts
  int32_t last = -1;        // last entry whose row was taken
  bool stopped = false;
  walk(phase3& phase, workers& buffers) : p(phase), w(buffers) {}
};

// Walks on until a tile of coded entries is gathered or the classes end;
// returns the number gathered.
int32_t gather(walk& t) {
  phase3& p = t.p;
  const iris_lib* lib = p.lib;
  t.steps.clear();
  t.cursor = 0;
  int32_t m = 0;
  while (t.k < lib->class_count && m < t.w.cap) {
    if (t.next_entry < 0) {
      p.class_start[t.k + 1] = class_walk(lib, p.class_start[t.k], t.k);
      t.next_entry = p.class_start[t.k];
    }
    if (t.next_entry < p.class_start[t.k + 1]) {
      const int32_t i = t.next_entry++;
      t.steps.push_back({i, 0});
      if (lib->entries[i].status == YQP_ENTRY_OK) t.w.rows[m++] = i;
    } else {
      t.steps.push_back({-1, p.class_start[t.k + 1] + 1});
      ++t.k;
      t.next_entry = -1;
    }
  }
  return m;
}

// Takes the steps up to `until` (an entry) or to the end: asks for a stop
// before each entry, counts uncoded entries and sends progress. False when a
// stop came before `until`.
bool take_steps(walk& t, int32_t until) {
  const iris_lib* lib = t.p.lib;
  for (; t.cursor < t.steps.size(); ++t.cursor) {
    const walk_step& step = t.steps[t.cursor];
    if (step.entry < 0) {
      feedback_send(nullptr, t.p.r, step.progress);
      continue;
    }
    if (t.stopped) continue;
    if (stop_asked(t.p.r)) {
      t.stopped = true;
      continue;
    }
    if (step.entry == until) {
      ++t.cursor;
      return true;
    }
    if (lib->entries[step.entry].status != YQP_ENTRY_OK) {
      ++t.p.err_1;
      ++t.p.err_2;
    }
  }
  return false;
}

// Row `row` of the tile: the directed distances of its entry to all entries,
// with worker w's copies.
void compute_row(walk& t, int32_t w, int32_t row) {
  const phase3& p = t.p;
  hfv* d = t.w.desc[w];
  const int32_t i = t.w.rows[row];
  code_shift(d->type, p.s, d->V_len, p.lib->features + int64_t(i) * d->V_len, d->data);
  hamming_shift(p.n, t.w.probe.data + int64_t(row) * p.n, p.lib->features, d);
}

// Computes the tile's rows and takes them in walk order; returns how many
// were taken.
int32_t compute_tile(walk& t, int32_t m) {
  int32_t taken = 0;
  if (t.w.count == 1) {
    // The calling thread alone: each row is taken, then computed.
    while (taken < m && take_steps(t, t.w.rows[taken])) compute_row(t, 0, taken++);
  } else {
    taken = pool_ordered(
        t.w.count, m, [&t](int32_t w, int32_t row) { compute_row(t, w, row); }, [&t] { return stop_asked(t.p.r); },
        [&t](int32_t row, deferred_output&) { return take_steps(t, t.w.rows[row]); });
  }
  if (taken < m) t.stopped = true;
  return taken;
}

// Adds tile rows 0 .. m - 1 into the pair table.
void add_tile(walk& t, int32_t m) {
  phase3& p = t.p;
  const int32_t n = p.n, hi = t.w.rows[m - 1];
  const int32_t* rows = t.w.rows.data;
  const double* probe = t.w.probe.data;
  std::atomic<int32_t> next{0};
  pool_run(t.w.count, [&](int32_t) {
    for (;;) {
      const int32_t a0 = next.fetch_add(YQP_BLOCK_ROWS);
      if (a0 > hi) break;
      const int32_t a1 = std::min(a0 + YQP_BLOCK_ROWS, hi + 1);
      // Rows of the block's own entries first: cell (a, b) gets d(a to b) ...
      const int32_t* first = std::lower_bound(rows, rows + m, a0);
      for (const int32_t* q = first; q < rows + m && *q < a1; ++q) {
        const double* d = probe + int64_t(q - rows) * n;
        float* row = tri_row(p.pair.data, n, *q);
        for (int32_t b = *q; b < n; ++b) row[b] += d[b];
      }
      // ... then d(b to a) from the later entries of the tile.
      for (const int32_t* q = std::upper_bound(rows, rows + m, a0); q < rows + m; ++q) {
        const int32_t i = *q;
        const double* d = probe + int64_t(q - rows) * n;
        float* cell = p.pair.data + tri_index(n, a0, i);
        const int32_t end = std::min(a1, i);
        for (int32_t a = a0; a < end; ++a) {
          *cell += d[a];
          cell += n - a - 1;
        }
      }
    }
  });
  t.last = hi;
}

// Clears the pair table, each worker its own run of huge pages. Faulting the
// pages in from several threads while they add would cost each write a copy
// of the zero page and a flush of every thread's address cache, a large part
// of the phase for 10,000 entries.
void clear_pair_table(phase3& p, int32_t workers) {
  const size_t bytes = sizeof(float) * size_t(tri_index(p.n, p.n - 1, p.n - 1) + 1);
  const size_t huge = size_t(2) << 20;
  char* base = reinterpret_cast<char*>(p.pair.data);
  char* first = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + huge - 1) & ~(uintptr_t(huge) - 1));
  if (first < base + bytes) madvise(first, size_t(base + bytes - first) & ~(huge - 1), MADV_HUGEPAGE);
  const int32_t units = int32_t((bytes + huge - 1) / huge);
  pool_run(workers, [&](int32_t w) {
    const size_t from = huge * size_t(pool_split(units, workers, w)),
                 to = huge * size_t(pool_split(units, workers, w + 1));
    if (from < bytes) memset(base + from, 0, std::min(to, bytes) - from);
  });
}

// First pass: d(i to j) for every coded i and every j, added into the pair cells.
void first_pass(phase3& p, workers& w) {
  const iris_lib* lib = p.lib;
  const hfv* from = lib->hfv;
  walk t(p, w);
  hamming_kernel();  // chosen once, before the workers ask
  clear_pair_table(p, w.count);
  p.class_start[0] = 0;
  while (t.k < lib->class_count) {
    const int32_t m = gather(t);
    const int32_t taken = m > 0 && !t.stopped ? compute_tile(t, m) : 0;
    if (taken > 0) add_tile(t, taken);
    take_steps(t, -1);  // the rest of the walk in this tile
  }
  // The descriptor's buffer ends holding the copies of the last entry compared.
  if (t.last >= 0) code_shift(from->type, p.s, from->V_len, lib->features + int64_t(t.last) * from->V_len, from->data);
}

void start_entry(const phase3& p, nearest& e, int32_t k) {
  const bool intra = p.class_start.data[k + 1] - p.class_start.data[k] >= 2, inter = p.lib->class_count > 1;
  e = nearest{intra ? DBL_MAX : 0, 0, inter ? DBL_MAX : 0, 0, -1};
}

void take_intra(nearest& e, double d) {
  if (d > e.intra_1) e.intra_1 = d;
  if (d < e.intra_0) e.intra_0 = d;
}

void take_inter(nearest& e, double d, int32_t j) {
  if (d > e.inter_1) e.inter_1 = d;
  if (d < e.inter_0) {
    e.inter_0 = d;
    e.nearest_index = j;
  }
}

// Starts every entry's nearest distances and lists the coded entries in
// class order; returns their count.
int32_t start_sweep(phase3& p) {
  const iris_lib* lib = p.lib;
  int32_t coded = 0;
  for (int32_t k = 0; k < lib->class_count; ++k)
    for (int32_t i = p.class_start[k]; i < p.class_start[k + 1]; ++i) {
      start_entry(p, p.near[i], k);
      if (lib->entries[i].status == YQP_ENTRY_OK) p.coded[coded++] = i;
    }
  return coded;
}

// The nearest distances of entry a as seen by one worker, merged into `into`
// (the worker's share of a's partners; the lower index wins a tie).
void merge_nearest(nearest& into, const nearest& e) {
  if (e.intra_0 < into.intra_0) into.intra_0 = e.intra_0;
  if (e.intra_1 > into.intra_1) into.intra_1 = e.intra_1;
  if (e.inter_1 > into.inter_1) into.inter_1 = e.inter_1;
  const bool tie = e.inter_0 == into.inter_0 && (into.nearest_index < 0 || e.nearest_index < into.nearest_index);
  if (e.nearest_index >= 0 && (e.inter_0 < into.inter_0 || tie)) {
    into.inter_0 = e.inter_0;
    into.nearest_index = e.nearest_index;
  }
}

// Second pass, the distances: blocks of triangle rows in storage order. Each
// pair of coded entries counts once from each side; a worker sees an entry's
// partners in increasing index order (the rows above it, then its own row),
// and the merge keeps the lower index on a tie, so "first j at the smallest
// distance" holds as for a walk per entry.
void sweep(phase3& p, workers& w) {
  iris_lib* lib = p.lib;
  const int32_t n = p.n, bins = lib->bins, threads = w.count;
  const int32_t coded = start_sweep(p);
  std::atomic<int32_t> next{0};
  pool_run(threads, [&](int32_t worker) {
    nearest* own = w.near.data + int64_t(worker) * n;
    int64_t* intra = w.counts.data + int64_t(worker) * 2 * (bins + 1);
    int64_t* inter = intra + bins + 1;
    memcpy(own, p.near.data, sizeof(nearest) * size_t(n));
    memset(intra, 0, sizeof(int64_t) * 2 * (size_t(bins) + 1));
    for (;;) {
      const int32_t x0 = next.fetch_add(YQP_BLOCK_ROWS);
      if (x0 >= coded) break;
      const int32_t x1 = std::min(x0 + YQP_BLOCK_ROWS, coded);
      for (int32_t x = x0; x < x1; ++x) {
        const int32_t a = p.coded[x];
        const float* row = tri_row(p.pair.data, n, a);
        const int32_t class_end = p.class_start[lib->entries[a].class_id + 1];
        nearest& ea = own[a];
        for (int32_t y = x + 1; y < coded; ++y) {
          const int32_t b = p.coded[y];
          const double d = row[b] * 0.5;
          const int32_t bin = bin_of(d, bins);
          if (b < class_end) {
            intra[bin] += 2;
            take_intra(ea, d);
            take_intra(own[b], d);
          } else {
            inter[bin] += 2;
            take_inter(ea, d, b);
            take_inter(own[b], d, a);
          }
        }
      }
    }
  });
  for (int32_t x = 0; x < coded; ++x) {
    const int32_t a = p.coded[x];
    for (int32_t worker = 0; worker < threads; ++worker) merge_nearest(p.near[a], w.near[int64_t(worker) * n + a]);
  }
  for (int32_t b = 0; b <= bins; ++b) {
    int64_t intra = 0, inter = 0;
    for (int32_t worker = 0; worker < threads; ++worker) {
      intra += w.counts[int64_t(worker) * 2 * (bins + 1) + b];
      inter += w.counts[int64_t(worker) * 2 * (bins + 1) + bins + 1 + b];
    }
    lib->intra_hist[b] = float(std::min(intra, k_float_count_limit));
    lib->inter_hist[b] = float(std::min(inter, k_float_count_limit));
  }
}

// Second pass, the evaluation: buffer, score, error counts and one row per
// coded entry, in class order.
void evaluate(phase3& p) {
  iris_lib* lib = p.lib;
  const int32_t n = p.n;
  for (int32_t k = 0; k < lib->class_count; ++k) {
    for (int32_t i = p.class_start[k]; i < p.class_start[k + 1]; ++i) {
      if (lib->entries[i].status != YQP_ENTRY_OK) continue;
      const nearest& e = p.near[i];
      p.buffer[i] = e.inter_0;
      p.buffer[n + i] = e.inter_1;
      p.buffer[2 * int64_t(n) + i] = e.intra_0;
      p.buffer[3 * int64_t(n) + i] = e.intra_1;
      lib->entries[i].score = score_of(e.inter_0);
      const double off = e.intra_1 == 0 ? -1 : e.inter_0 / e.intra_1;
      if (e.inter_0 <= e.intra_0) ++p.err_1;
      if (e.inter_0 <= e.intra_1) ++p.err_2;
      LogPrint(u"  I_%d\t%4d %3d %7.3g %7.3g %7.3g(%d) %7.3g\t%5.3g", i, k, i - p.class_start[k], e.intra_0, e.intra_1,
               e.inter_0, e.nearest_index, e.inter_1, off);
    }
  }
}

}  // namespace

int32_t tri_index(int32_t n, int32_t i, int32_t j) {
  const int64_t a = i < j ? i : j, b = i < j ? j : i;
  return int32_t(a * (2 * int64_t(n) - a + 1) / 2 + (b - a));
}

int32_t class_walk(const iris_lib* lib, int32_t start, int32_t k) {
  if (start >= lib->nEntry) return lib->nEntry;
  int32_t i = start + 1;
  while (i < lib->nEntry && lib->entries[i].class_id == k) ++i;
  return i;
}

int lib_class_check(const iris_lib* lib) {
  const int32_t n = lib->nEntry;
  if (n == 0) return lib->class_count == 0 ? 0 : YQP_ERR_CLASSES;
  if (lib->entries[0].class_id != 0) return YQP_ERR_CLASSES;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t step = lib->entries[i].class_id - lib->entries[i - 1].class_id;
    if (step != 0 && step != 1) return YQP_ERR_CLASSES;
  }
  return lib->entries[n - 1].class_id == lib->class_count - 1 ? 0 : YQP_ERR_CLASSES;
}

// Classes as every folder scan numbers them: class 0 first, never going back
// in entry order, none beyond class_count - 1. Images that lie beside eye
// folders make the scan count (and number) classes ahead of the runs, so the
// count may exceed the runs and numbers may be skipped; phase 3 then follows
// the runs. Sets *runs to the number of runs of equal classes. 0, or
// YQP_ERR_CLASSES with a line naming what no scan gives.
static int class_runs(const iris_lib* lib, int32_t* runs) {
  const iris_entry* e = lib->entries;
  *runs = 0;
  if (e[0].class_id != 0) {
    LogPrint(u"\t!!!the first entry has class %d: classes start at 0", e[0].class_id);
    return YQP_ERR_CLASSES;
  }
  for (int32_t i = 0; i < lib->nEntry; ++i) {
    if (i > 0 && e[i].class_id < e[i - 1].class_id) {
      LogPrint(u"\t!!!entry %d has class %d after class %d: classes must not go back in entry order", i, e[i].class_id,
               e[i - 1].class_id);
      return YQP_ERR_CLASSES;
    }
    if (e[i].class_id >= lib->class_count) {
      LogPrint(u"\t!!!entry %d has class %d, beyond the library's %d classes", i, e[i].class_id, lib->class_count);
      return YQP_ERR_CLASSES;
    }
    if (i == 0 || e[i].class_id != e[i - 1].class_id) ++*runs;
  }
  return 0;
}

// Numbers the runs 0, 1, 2, ... and makes their number the class count.
static void follow_runs(iris_lib* lib, int32_t runs) {
  if (lib_class_check(lib) == 0) return;
  LogPrint(u"\tclass count %d does not match the entries: their %d runs of classes are taken as the classes",
           lib->class_count, runs);
  int32_t k = 0, previous = lib->entries[0].class_id;
  for (int32_t i = 0; i < lib->nEntry; ++i) {
    if (lib->entries[i].class_id != previous) ++k, previous = lib->entries[i].class_id;
    lib->entries[i].class_id = k;
  }
  lib->class_count = runs;
}

static int lib_compare_check(const iris_lib* lib, int32_t* runs) {
  const hfv* desc = lib->hfv;
  if (lib->nEntry < 1 || !lib->entries || !lib->features || !lib->inter_hist || !lib->intra_hist || lib->bins < 0) {
    LogPrint(u"\t!!!nothing to compare: no entries, codes or histograms");
    return YQP_ERR_COMPARE;
  }
  // A descriptor that does not fit the strip, or without a shift, would leave
  // distances at the largest double (or compare bytes no coder wrote).
  if (!hfv_valid(desc) || !hamming_supported(desc) || shift_steps(desc->shift_deg) < 0) {
    LogPrint(u"\t!!!codes of this descriptor cannot be compared");
    return YQP_ERR_COMPARE;
  }
  if (lib->code_bytes != desc->V_len * desc->elem_size) {
    LogPrint(u"\t!!!the codes are rows of %d bytes, the descriptor's of %d: code the library again", lib->code_bytes,
             desc->V_len * desc->elem_size);
    return YQP_ERR_COMPARE;
  }
  return class_runs(lib, runs);
}

// The phase on a library that passed the checks: YQP_ERR_COMPARE, with
// nothing changed, when its buffers cannot be had; else 0 with the error
// counts, everything the phase held released.
static int compare_entries(iris_lib* lib, eval_stats* stats, double* buffer, int32_t runs, int32_t* err_1,
                           int32_t* err_2) {
  phase3 p;
  p.lib = lib;
  p.r = g_feedback;
  p.n = lib->nEntry;
  const int64_t cells = int64_t(p.n) * (p.n + 1) / 2;
  if (cells * int64_t(sizeof(float)) > INT32_MAX) {
    LogPrint(u"\t!!!too many entries to compare: %d", p.n);
    return YQP_ERR_COMPARE;
  }
  hfv* desc = lib->hfv;
  p.s = shift_steps(desc->shift_deg);
  const bool own_buffer = buffer == nullptr;
  std::optional<workers> w;
  if (!p.copies.make(int64_t(2 * p.s + 1) * desc->V_len) || !p.class_start.make(int64_t(lib->class_count) + 1) ||
      !p.pair.make(cells) || !p.near.make(p.n) || !p.coded.make(p.n) ||
      (own_buffer && !p.own_buffer.make(4 * int64_t(p.n))) || !make_workers(w, p, std::min(lib_threads(), p.n))) {
    LogPrint(u"\t!!!not enough memory to compare %d entries", p.n);
    return YQP_ERR_COMPARE;
  }
  p.buffer = own_buffer ? p.own_buffer.data : buffer;
  follow_runs(lib, runs);
  if (desc->data) mem_free(desc->data);
  desc->data = p.copies.release();
  memset(p.buffer, 0, sizeof(double) * 4 * size_t(p.n));
  memset(lib->inter_hist, 0, sizeof(float) * (size_t(lib->bins) + 1));
  memset(lib->intra_hist, 0, sizeof(float) * (size_t(lib->bins) + 1));

  feedback_send(nullptr, p.r, 0);
  LogPrint(u" title\t  cls  no   intra_0 intra_1 inter_0 inter_1\t  off");
  first_pass(p, *w);
  sweep(p, *w);
  evaluate(p);
  stat_compute(lib, stats, lib->bins, lib->inter_hist, lib->intra_hist, 1 - double(p.err_1) / p.n);
  lib->recognition_rate = stats->recognition_rate;
  *err_1 = p.err_1;
  *err_2 = p.err_2;
  return 0;
}

int lib_compare_all(iris_lib* lib, eval_stats* stats, double* buffer) {
  const double t0 = clock_ms();
  int32_t runs = 0;
  const int check = lib_compare_check(lib, &runs);
  if (check != 0) return check;
  eval_stats local;
  if (!stats) stats = &local;
  int32_t err_1 = 0, err_2 = 0;
  const int result = compare_entries(lib, stats, buffer, runs, &err_1, &err_2);
  if (result != 0) return result;

  const int32_t n = lib->nEntry;
  const double seconds = (clock_ms() - t0) / 1000;
  lib->cmp_per_sec = seconds == 0 ? 0 : (stats->intra_total + stats->inter_total) / seconds;
  LogPrint(u"  total=%d,time=%g,err_1=%g(%d),err_2=%g(%d)", n, seconds, double(err_1) / n, err_1, double(err_2) / n,
           err_2);
  return 0;
}
