// The full-resolution fallback of localisation: images in which the first pass
// finds no acceptable circles, so that the circular Hough transform runs again
// on the whole image. BM_fallback_cht times that transform alone (CHT on a
// prepared full-resolution workspace), BM_fallback_locate the whole
// iris_locate; argument 2 chooses the plain accumulator (1) or the banded one
// (0). peak_rss_MB is the process's peak resident size: run one case per
// process (--benchmark_filter) to read it for that case.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/edges.h"
#include "engine/hough.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"

namespace {

// Uniform grey noise: edges everywhere, no eye.
std::vector<unsigned char> no_eye(int rows, int cols) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> level(0, 1);
  std::vector<unsigned char> px(size_t(rows) * cols);
  for (auto& v : px) v = (unsigned char)(255 * level(gen));
  return px;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_fallback_cht(benchmark::State& state) {
  const int rows = int(state.range(0)), cols = int(state.range(1));
  const int kept = hough_use_plain(int(state.range(2)));
  control_params params;
  param_read(nullptr, &params);
  const std::vector<unsigned char> px = no_eye(rows, cols);
  matrix* m = mat_new(rows, cols, nullptr);
  for (int k = 0; k < rows * cols; ++k) m->data[k] = px[size_t(k)];
  iris_workspace ws;
  workspace_init(&ws, m, &params);
  edge_stage(&ws, &params);
  for (auto _ : state) {
    ws.p_match = ws.s_match = 0;
    benchmark::DoNotOptimize(CHT(&params, &ws));
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
  workspace_free(&ws);
  mat_free_data(m);
  mem_free(m);
  hough_use_plain(kept);
}

void BM_fallback_locate(benchmark::State& state) {
  const int rows = int(state.range(0)), cols = int(state.range(1));
  const int kept = hough_use_plain(int(state.range(2)));
  control_params params;
  param_read(nullptr, &params);
  const std::vector<unsigned char> px = no_eye(rows, cols);
  ipl_image* image = image_create(cols, rows, YQP_DEPTH_8U, 1);
  for (int r = 0; r < rows; ++r) memcpy(image->imageData + r * image->widthStep, &px[size_t(r) * cols], cols);
  int32_t result = 0;
  for (auto _ : state) {
    F_3 = 0;
    iris_workspace* ws = iris_locate(image, &params, &result);
    benchmark::DoNotOptimize(ws->p_radius);
    workspace_free(ws);
    mem_free(ws);
  }
  if (F_3 != 1) state.SkipWithError("the image did not reach the full-resolution transform");
  state.counters["peak_rss_MB"] = peak_rss_mb();
  image_release(&image);
  hough_use_plain(kept);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int plain : {1, 0}) b->Args({238, 320, plain})->Args({480, 640, plain});
  b->ArgNames({"rows", "cols", "plain"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_fallback_cht)->Apply(sizes);
BENCHMARK(BM_fallback_locate)->Apply(sizes);

BENCHMARK_MAIN();
