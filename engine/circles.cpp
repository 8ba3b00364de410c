// Circle primitives of the pupil and iris search: the digital circle walk, its
// erasure and its support score against gradient directions, and the Hough
// voting table that lets an edge pixel vote only along its gradient direction.
//
// Positions are (row, column) with rows growing downward; directions are
// atan2(row difference, column difference), as the edge detector stores them.
#include <cmath>

#include "engine/angles.h"
#include "engine/circles.h"
#include "engine/core.h"
#include "engine/feedback.h"
#include "tarvex/tarvex.h"

namespace {

// Room circle_pixels needs for a radius: eight entries per step of the walk.
int32_t circle_room(double r) {
  const int32_t n = int32_t(r + 0.5);
  return n < 0 ? 0 : 8 * (n + 1);
}

}  // namespace

int32_t circle_pixels(const matrix* size, double row0, double col0, double r, int32_t* out) {
  const int32_t rows = size->rows, cols = size->cols;
  int32_t i = int32_t(r + 0.5), j = 0, n = 0;
  const double r2 = r * r;
  while (j <= i) {
    const int32_t off[8][2] = {{j, i}, {j, -i}, {-j, i}, {-j, -i}, {i, j}, {i, -j}, {-i, j}, {-i, -j}};
    for (const auto& o : off) {
      const int32_t row = int32_t(row0 + o[0]), col = int32_t(col0 + o[1]);
      if (row >= 0 && row < rows && col >= 0 && col < cols) out[n++] = row * cols + col;
    }
    ++j;
    const double jj = double(j) * j;
    const double inner = double(i - 1) * (i - 1) + jj - r2, outer = double(i) * i + jj - r2;
    if (std::fabs(inner) <= std::fabs(outer)) --i;
  }
  return n;
}

void circle_erase(matrix* image, int32_t row0, int32_t col0, double r) {
  const int32_t room = circle_room(r);
  if (room == 0) return;
  auto* list = static_cast<int32_t*>(mem_malloc(int32_t(sizeof(int32_t)) * room));
  if (!list) return;
  const int32_t n = circle_pixels(image, row0, col0, r, list);
  for (int32_t k = 0; k < n; ++k) image->data[list[k]] = 0.0;
  mem_free(list);
}

double circle_match(const matrix* size, int32_t row0, int32_t col0, const double* directions, int32_t flags, double r,
                    double tolerance) {
  const int32_t rows = size->rows, cols = size->cols;
  if ((flags & YQP_INSIDE) && !(row0 - r >= 0 && row0 + r < rows && col0 - r >= 0 && col0 + r < cols)) return -1.0;
  const int32_t room = circle_room(r);
  if (room == 0 || rows <= 0 || cols <= 0) return 0.0;
  auto* list = static_cast<int32_t*>(mem_malloc(int32_t(sizeof(int32_t)) * room));
  // One mark per pixel, so that the walk's repeats count once.
  auto* seen = static_cast<unsigned char*>(mem_calloc(rows * cols, 1));
  if (!list || !seen) {
    // The caller's localisation fails on the allocation it could not make.
    if (list) mem_free(list);
    if (seen) mem_free(seen);
    return 0.0;
  }
  const int32_t listed = circle_pixels(size, row0, col0, r, list);
  const double limit = 1.5 * tolerance;
  int32_t distinct = 0, support = 0;
  for (int32_t k = 0; k < listed; ++k) {
    const int32_t p = list[k];
    if (seen[p]) continue;
    seen[p] = 1;
    ++distinct;
    const int32_t row = p / cols, col = p % cols;
    if (angle_gap(std::atan2(double(row0 - row), double(col0 - col)), directions[p]) < limit) ++support;
  }
  mem_free(seen);
  mem_free(list);
  return distinct ? double(support) / distinct : 0.0;
}

namespace {

// Ring membership, direction bin and distance of the window cell (y, x).
bool ring_cell(int32_t y, int32_t x, int32_t H, int32_t W, double rmin, double rmax, int32_t* bin, double* d) {
  const double dy = y - H * 0.5, dx = x - W * 0.5;
  *d = std::sqrt(dx * dx + dy * dy);
  const int32_t rho = int32_t(*d + 0.5);
  if (!(rmin <= rho && rho < rmax)) return false;
  *bin = degree_bin(std::atan2(dy, dx));
  return true;
}

}  // namespace

int32_t* hough_table(int32_t* scratch, int32_t H, int32_t W, double rmin, double rmax) {
  if (!scratch) return nullptr;
  for (int k = 0; k < 361; ++k) scratch[k] = 0;
  int32_t total = 0, bin;
  double d;
  const int32_t every = feedback_rows_per_stop(W);
  for (int32_t y = 0; y < H; ++y) {
    if (y % every == 0 && feedback_stop_point(FEEDBACK_STEP_SEARCH)) return nullptr;
    for (int32_t x = 0; x < W; ++x)
      if (ring_cell(y, x, H, W, rmin, rmax, &bin, &d)) ++scratch[bin], ++total;
  }

  auto* table = static_cast<int32_t*>(mem_malloc64(int64_t(sizeof(int32_t)) * (362 + 2 * int64_t(total))));
  if (!table) return nullptr;
  int32_t* start = hough_start(table);
  start[361] = total;
  for (int k = 360; k >= 0; --k) scratch[k] = start[k] = start[k + 1] - scratch[k];

  int32_t* offset = hough_offset(table);
  int32_t* radius = hough_radius(table);
  const int32_t origin = (H / 2) * W + W / 2;
  for (int32_t y = 0; y < H; ++y) {
    if (y % every == 0 && feedback_stop_point(FEEDBACK_STEP_SEARCH)) {
      mem_free(table);
      return nullptr;
    }
    for (int32_t x = 0; x < W; ++x)
      if (ring_cell(y, x, H, W, rmin, rmax, &bin, &d)) {
        const int32_t at = scratch[bin]++;
        offset[at] = y * W + x - origin;
        radius[at] = int32_t(d - rmin + 0.5);
      }
  }
  return table;
}
