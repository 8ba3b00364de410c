/*
 * Builds the workspace's image, statistics and per-pixel buffers, frees them all on destruction,
 * and lets tests overwrite the pixels between runs without rebuilding the statistics.
 */
#include "tests/support/workspace_fixture.h"
#include "engine/imgstat.h"

#include <cstring>

namespace tt {

TestWorkspace::TestWorkspace(int32_t rows, int32_t cols, const double* pixels) {
  ws.image = mat_new(rows, cols, pixels);
  ws.stats = static_cast<image_stats*>(mem_calloc(1, sizeof(image_stats)));
  // The statistics are taken from the pixels as given here; later restore calls do not update
  // them.
  imgstat_init(ws.stats, ws.image, 2 * 48 * 512);
  const size_t n = size_t(rows) * size_t(cols);
  ws.grad_mag = static_cast<double*>(mem_calloc(int32_t(n), sizeof(double)));
  ws.grad_dir = static_cast<double*>(mem_calloc(int32_t(n), sizeof(double)));
  ws.edge_map = static_cast<int32_t*>(mem_calloc(int32_t(n), sizeof(int32_t)));
}

TestWorkspace::~TestWorkspace() {
  imgstat_free(ws.stats);
  mem_free(ws.stats);
  // The matrix's data goes before the matrix itself.
  mat_free_data(ws.image);
  mem_free(ws.image);
  mem_free(ws.grad_mag);
  mem_free(ws.grad_dir);
  mem_free(ws.edge_map);
}

void TestWorkspace::restore(const double* pixels) {
  // `pixels` must hold at least rows times cols values.
  memcpy(ws.image->data, pixels, sizeof(double) * size_t(ws.image->rows) * size_t(ws.image->cols));
}

}  // namespace tt
