// The localisation driver: one eye image in, one iris_workspace out.
//
// The Hough transform is costly, so it runs on a copy scaled to about 15000
// pixels; the circles found there are scaled back and refined within a few
// pixels at full resolution, and only a poor first pass repeats the transform
// at full size. Then the circles are tested and the iris is normalised.
#include <cmath>
#include <cstring>

#include "engine/circles.h"
#include "engine/core.h"
#include "engine/edges.h"
#include "engine/feedback.h"
#include "engine/hough.h"
#include "engine/image.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "engine/normalise.h"
#include "platform/clock.h"
#include "tarvex/tarvex.h"

std::atomic<int32_t> F_1{0};
std::atomic<int32_t> F_3{0};
namespace {
thread_local int32_t t_f1 = 0, t_f3 = 0;  // this thread's share of F_1 and F_3
thread_local bool t_stopped = false;      // the thread's last localisation ended for a stop
}  // namespace

void locate_thread_counts(int32_t* f1, int32_t* f3) {
  *f1 = t_f1;
  *f3 = t_f3;
}

namespace {

// Pixel count of the first pass's image.
const double k_first_pass_pixels = 15000.0;
// Smoothing of both passes of a scaled localisation.
const double k_scaled_smooth_q = 0.8;

// A localisation's stop points look for a stop of its own: one seen by an
// earlier localisation of the thread is forgotten when the next begins, and
// the one it sees is kept for locate_stopped.
struct stop_scope {
  stop_scope() { feedback_stop_clear(); }
  ~stop_scope() {
    t_stopped = feedback_stop_seen();
    feedback_stop_clear();
  }
};

struct circles {
  float p_radius, p_row, p_col, s_radius, s_row, s_col, p_match, s_match;
};

circles circles_of(const iris_workspace* ws) {
  return {ws->p_radius, ws->p_row, ws->p_col, ws->s_radius, ws->s_row, ws->s_col, ws->p_match, ws->s_match};
}

void set_circles(iris_workspace* ws, const circles& c) {
  ws->p_radius = c.p_radius, ws->p_row = c.p_row, ws->p_col = c.p_col;
  ws->s_radius = c.s_radius, ws->s_row = c.s_row, ws->s_col = c.s_col;
  ws->p_match = c.p_match, ws->s_match = c.s_match;
}

void copy_circles(const iris_entry* from, iris_workspace* to) {
  set_circles(to, {from->p_radius, from->p_row, from->p_col, from->s_radius, from->s_row, from->s_col, from->p_match,
                   from->s_match});
}

iris_workspace* new_workspace(const matrix* image, const control_params* params) {
  auto* ws = static_cast<iris_workspace*>(mem_malloc(sizeof(iris_workspace)));
  if (ws) workspace_init(ws, image, params);
  return ws;
}

void release_workspace(iris_workspace* ws) {
  if (!ws) return;
  workspace_free(ws);
  mem_free(ws);
}

// The steps of a localisation take what they cannot allocate as missing and
// go on without it; the localisation itself fails when any allocation of its
// thread failed since it began (`failures`).
bool short_of_memory(int32_t failures) { return mem_thread_failures() != failures; }

// Ends a localisation that an allocation failed: its buffers are released and
// the caller gets the workspace of an empty image (null when not even its
// record can be had) with YQP_ERR_LOCATE.
iris_workspace* give_up(iris_workspace* ws, const control_params* params, int32_t* result) {
  release_workspace(ws);
  LogPrint(u"\t!!!not enough memory to locate the iris");
  *result = YQP_ERR_LOCATE;
  const matrix empty{0, 0, nullptr};
  return new_workspace(&empty, params);
}

// The image's copy with four circles set to 0: the bands the refinement searches.
void trace_search_bands(const iris_workspace* ws, int32_t sp, int32_t ss) {
  matrix* copy = trace_copy(ws->image);
  if (!copy) return;
  if (!copy->data) return mem_free(copy);
  const int32_t pr = int32_t(ws->p_row), pc = int32_t(ws->p_col);
  const int32_t sr = int32_t(ws->s_row), sc = int32_t(ws->s_col);
  const int32_t since = g_allocCount;
  circle_erase(copy, pr, pc, ws->p_radius - float(sp));
  circle_erase(copy, pr, pc, ws->p_radius + float(sp));
  circle_erase(copy, sr, sc, ws->s_radius - float(ss));
  circle_erase(copy, sr, sc, ws->s_radius + float(ss));
  trace_spent(since);
  trace_image(copy->rows, copy->cols, trace_path(u"refine_0"), copy->data, copy->cols);
  mat_free_data(copy);
  mem_free(copy);
}

// Search shift for a score: narrow when well supported, wide when weak.
int32_t search_shift(double score, double threshold, int32_t strong) {
  if (score > threshold) return strong;
  if (score > 0.6 * threshold) return 8;
  return 10;
}

}  // namespace

namespace {

// The buffers of a workspace whose image is set: see workspace_init.
void workspace_buffers(iris_workspace* ws, int32_t rows, int32_t cols, const control_params* params) {
  const int64_t N = int64_t(rows) * cols;
  ws->edge_map = static_cast<int32_t*>(mem_malloc64(int64_t(sizeof(int32_t)) * N));
  ws->grad_mag = static_cast<double*>(mem_malloc64(int64_t(sizeof(double)) * N));
  ws->grad_dir = static_cast<double*>(mem_malloc64(int64_t(sizeof(double)) * N));
  // The strip is 48 x 512; a block that says otherwise gets no strip (and is
  // refused by every localisation before it gets here).
  const bool fixed = param_value_ok(ROI_ROWS, (*params)[ROI_ROWS]) && param_value_ok(ROI_COLS, (*params)[ROI_COLS]);
  const int32_t roi_rows = fixed ? int32_t((*params)[ROI_ROWS]) : 0,
                roi_cols = fixed ? int32_t((*params)[ROI_COLS]) : 0;
  ws->stats = static_cast<image_stats*>(mem_malloc(sizeof(image_stats)));
  if (ws->stats && ws->image)
    imgstat_init(ws->stats, ws->image, 2 * roi_rows * roi_cols);
  else if (ws->stats)
    memset(ws->stats, 0, sizeof *ws->stats);
  mat_init(&ws->roi, roi_rows, roi_cols);
  // A strip that is never normalised is still coded or shown by some callers.
  if (ws->roi.data) memset(ws->roi.data, 0, sizeof(double) * size_t(roi_rows) * size_t(roi_cols));
}

// workspace_init for the grey levels of an 8-bit single-channel image, read
// in place rather than through a matrix of their own.
void workspace_init_levels(iris_workspace* ws, const ipl_image* image, const control_params* params) {
  memset(ws, 0, sizeof *ws);
  ws->image = mat_new(image->height, image->width, nullptr);
  if (ws->image && ws->image->data) image_copy_levels(image, ws->image->data);
  workspace_buffers(ws, image->height, image->width, params);
}

iris_workspace* new_workspace_levels(const ipl_image* image, const control_params* params) {
  auto* ws = static_cast<iris_workspace*>(mem_malloc(sizeof(iris_workspace)));
  if (ws) workspace_init_levels(ws, image, params);
  return ws;
}

}  // namespace

void workspace_init(iris_workspace* ws, const matrix* image, const control_params* params) {
  memset(ws, 0, sizeof *ws);
  ws->image = mat_new(image->rows, image->cols, image->data);
  workspace_buffers(ws, image->rows, image->cols, params);
}

void workspace_free(iris_workspace* ws) {
  if (!ws) return;
  if (ws->image) {
    mat_free_data(ws->image);
    mem_free(ws->image);
    ws->image = nullptr;
  }
  mat_free_data(&ws->roi);
  if (ws->grad_mag) mem_free(ws->grad_mag), ws->grad_mag = nullptr;
  if (ws->grad_dir) mem_free(ws->grad_dir), ws->grad_dir = nullptr;
  if (ws->edge_map) mem_free(ws->edge_map), ws->edge_map = nullptr;
  if (ws->stats) {
    imgstat_free(ws->stats);
    mem_free(ws->stats);
    ws->stats = nullptr;
  }
}

int locate_accept(iris_workspace* ws, const control_params* params, int result) {
  if (result == YQP_ERR_LOCATE) return result;
  const double factor = ws->spot_count >= 1 ? 0.5 : 1.0;
  if (ws->p_match < factor * (*params)[T_MTCH_P]) {
    LogPrint(u"\t!!!Warning:\tpupile(%g,%g,%g),p_match=%4.2g", double(ws->p_row), double(ws->p_col),
             double(ws->p_radius), double(ws->p_match));
    result = YQP_WARN_PUPIL;
  }
  if (ws->s_match < (*params)[T_MTCH_S]) {
    LogPrint(u"\t!!!Warning:\tsclera(%g,%g,%g),s_match=%4.2g", double(ws->s_row), double(ws->s_col),
             double(ws->s_radius), double(ws->s_match));
    result = YQP_WARN_SCLERA;
  }
  const int32_t rows = ws->image->rows, cols = ws->image->cols;
  if (!(ws->p_radius < ws->s_radius)) {
    LogPrint(u"\t!!!s_radius<=p_radius:\tp_radius=%4.2g,s_radius=%4.2g", double(ws->p_radius), double(ws->s_radius));
    return YQP_ERR_LOCATE;
  }
  if (ws->p_row - ws->p_radius < 0 || ws->p_row + ws->p_radius >= rows || ws->p_col - ws->p_radius < 0 ||
      ws->p_col + ws->p_radius >= cols) {
    LogPrint(u"\t!!!Pupil is out of Image:\tp_radius=%4.2g,r=%4.2g,c=%4.2g", double(ws->p_radius), double(ws->p_row),
             double(ws->p_col));
    return YQP_ERR_LOCATE;
  }
  iris_roi(ws);
  return result;
}

float locate_scale(int32_t height, int32_t width, int32_t* scaled_height, int32_t* scaled_width) {
  *scaled_height = height, *scaled_width = width;
  if (double(width) * height < k_first_pass_pixels) return 1.0f;
  const float scale = float(std::sqrt(k_first_pass_pixels / height / width));
  *scaled_height = int32_t(float(height) * scale + 0.5);
  *scaled_width = int32_t(float(width) * scale + 0.5);
  return scale;
}

bool locate_stopped() { return t_stopped; }

iris_workspace* iris_locate(const ipl_image* image, control_params* params, int32_t* result) {
  const stop_scope scope;
  const matrix empty{0, 0, nullptr};
  if (param_check(params, u"localisation") != 0) {
    *result = YQP_ERR_LOCATE;
    return new_workspace(&empty, params);
  }
  if (image && int64_t(image->width) * image->height > k_image_max_pixels) {
    LogPrint(u"\t!!!image too large:\t%dx%d=%lld pixels,bound=%lld", image->width, image->height,
             (long long)(int64_t(image->width) * image->height), (long long)k_image_max_pixels);
    *result = YQP_ERR_LOCATE;
    return new_workspace(&empty, params);
  }
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) {
    *result = YQP_ERR_LOCATE;
    return new_workspace(&empty, params);
  }
  const double kept_q = (*params)[SMOOTH_Q];
  const int32_t failures = mem_thread_failures();
  *result = 0;
  // The image's levels are read in place at each pass: a full-size matrix of
  // them beside the workspace's would cost a localisation an image's worth of
  // memory more.
  if (!image || !image_is_grey(image)) {
    *result = YQP_ERR_LOCATE;
    return new_workspace(&empty, params);
  }
  iris_workspace* W = nullptr;
  // What a failed allocation leaves to release before giving up.
  const auto fail = [&] {
    (*params)[SMOOTH_Q] = kept_q;
    return give_up(W, params, result);
  };
  // A stop ends the localisation with nothing of it: the workspace of an empty
  // image and YQP_ERR_LOCATE, nothing logged.
  const auto stop = [&] {
    (*params)[SMOOTH_Q] = kept_q;
    release_workspace(W);
    *result = YQP_ERR_LOCATE;
    return new_workspace(&empty, params);
  };

  // First pass on about 15000 pixels.
  const int32_t height = image->height, width = image->width;
  int32_t h, w;
  const float scale = locate_scale(height, width, &h, &w);
  const bool scaled = h != height || w != width;
  matrix M{h, w, nullptr};
  if (scaled) {
    mat_init(&M, h, w);
    image_resize(image, &M);
  }
  if (!short_of_memory(failures)) W = scaled ? new_workspace(&M, params) : new_workspace_levels(image, params);
  mat_free_data(&M);  // the workspace holds its own copy
  if (short_of_memory(failures)) return fail();
  // A spot search refused for its cost fails the pass; it logged why.
  const bool spots_refused = spot_remove(params, W, W->stats->labels, W->stats->work) == k_spot_refused;
  if (scaled) (*params)[SMOOTH_Q] = k_scaled_smooth_q;
  edge_stage(W, params);
  *result = spots_refused ? YQP_ERR_LOCATE : CHT(params, W);
  ++F_1;
  ++t_f1;
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return stop();
  if (trace_on()) trace_circles(W, trace_path(u"CHT"));
  if (short_of_memory(failures)) return fail();

  if (scaled) {
    const circles first = circles_of(W);
    const int32_t spots = W->spot_count;
    workspace_free(W);
    workspace_init_levels(W, image, params);
    if (short_of_memory(failures)) return fail();
    if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return stop();
    W->spot_count = spots;
    const double t0 = clock_ms();
    edge_stage(W, params);
    W->edge_seconds = (clock_ms() - t0) / 1000.0;
    if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return stop();
    set_circles(W, {first.p_radius / scale, first.p_row / scale, first.p_col / scale, first.s_radius / scale,
                    first.s_row / scale, first.s_col / scale, first.p_match, first.s_match});
    (*params)[SMOOTH_Q] = kept_q;
    *result = refine_full(W, params, *result);
    if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return stop();
    if (trace_on()) trace_circles(W, trace_path(u"CHT"));
    if (short_of_memory(failures)) return fail();
  }

  // Give back the unprocessed grey values: undo smoothing and spot filling.
  image_copy_levels(image, W->image->data);
  *result = locate_accept(W, params, *result);
  if (short_of_memory(failures)) return fail();
  return W;
}

int refine_full(iris_workspace* ws, const control_params* params, int first_result) {
  const double tp = (*params)[T_MTCH_P], ts = (*params)[T_MTCH_S];
  if (first_result == YQP_ERR_LOCATE || !(ws->p_match >= 0.6 * tp) || !(ws->s_match >= 0.25 * ts)) {
    if (ws->spot_count > 0 && spot_remove(params, ws, ws->stats->labels, ws->stats->work) == k_spot_refused)
      return YQP_ERR_LOCATE;
    if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return YQP_ERR_LOCATE;
    ++F_3;
    ++t_f3;
    return CHT(params, ws);
  }
  const int32_t sp = search_shift(ws->p_match, tp, 4);
  const int32_t ss = search_shift(ws->s_match, ts, 5);
  trace_search_bands(ws, sp, ss);

  const matrix* img = ws->image;
  const double cone = (*params)[CHT_CONE];
  ws->p_match =
      float(circle_match(img, int32_t(ws->p_row), int32_t(ws->p_col), ws->grad_dir, YQP_INSIDE, ws->p_radius, cone));
  ws->s_match = float(circle_match(img, int32_t(ws->s_row), int32_t(ws->s_col), ws->grad_dir, 0, ws->s_radius, cone));

  const int32_t m = img->rows < img->cols ? img->rows : img->cols;
  const double lo = std::fmax(double(ws->p_radius - float(sp)), m * (*params)[PUPIL_MIN]);
  const double hi = std::fmax(double(ws->p_radius + float(sp)), lo + sp / 2);
  refine_edge(params, ws, sp, YQP_PUPIL, lo, hi, ws->p_row, ws->p_col);
  if (feedback_stop_point(FEEDBACK_STEP_STAGE)) return YQP_ERR_LOCATE;
  refine_edge(params, ws, ss, YQP_IRIS, ws->s_radius - float(ss), ws->s_radius + float(ss), ws->s_row, ws->s_col);
  return 0;
}

iris_workspace* entry_locate(iris_entry* entry, control_params* params, int32_t* result) {
  *result = YQP_PENDING;
  if (param_check(params, u"localisation") != 0) {
    *result = YQP_ERR_LOCATE;
    return nullptr;
  }
  const int32_t failures = mem_thread_failures();
  ipl_image* image = image_load(entry->path);
  if (!image) {
    if (short_of_memory(failures)) *result = YQP_ERR_LOCATE;
    return nullptr;
  }
  iris_workspace* W = nullptr;
  if (entry->status == YQP_ENTRY_OK) {
    matrix m{-1, -1, nullptr};
    image_to_matrix(image, &m.rows, &m.cols, &m.data);
    if (m.data) {
      W = new_workspace(&m, params);
      if (!short_of_memory(failures)) {
        copy_circles(entry, W);
        iris_roi(W);
      }
      mat_free_data(&m);
    }
  } else {
    int32_t located;
    W = iris_locate(image, params, &located);
    if (W) entry_set_circles(entry, W);
  }
  image_release(&image);
  if (short_of_memory(failures)) {
    // The strip of a workspace short of memory is not the entry's.
    release_workspace(W);
    LogPrint(u"\t!!!not enough memory for the strip of %s", entry->path);
    *result = YQP_ERR_LOCATE;
    return nullptr;
  }
  if (W) *result = 0;
  return W;
}

void trace_circles(const iris_workspace* ws, const char16_t* path) {
  matrix* copy = trace_copy(ws->image);
  if (!copy) return;
  if (!copy->data) return mem_free(copy);
  const int32_t since = g_allocCount;
  circle_erase(copy, int32_t(ws->p_row), int32_t(ws->p_col), ws->p_radius);
  circle_erase(copy, int32_t(ws->s_row), int32_t(ws->s_col), ws->s_radius);
  trace_spent(since);
  trace_image(copy->rows, copy->cols, path, copy->data, copy->cols);
  mat_free_data(copy);
  mem_free(copy);
}

void entry_set_circles(iris_entry* to, const iris_workspace* from) {
  to->p_radius = from->p_radius, to->p_row = from->p_row, to->p_col = from->p_col;
  to->s_radius = from->s_radius, to->s_row = from->s_row, to->s_col = from->s_col;
  to->p_match = from->p_match, to->s_match = from->s_match;
}
