// Localisation of whole eye images: iris_locate on synthetic eyes of the two
// sizes a library usually holds, and the steps it spends its time in.
#include <benchmark/benchmark.h>

#include <cstring>

#include "tarvex/tarvex.h"
#include "tests/support/synthetic_eye.h"

namespace {

ipl_image* eye_ipl(int rows, int cols) {
  const tt::eye_image eye = tt::render_eye(tt::default_eye(rows, cols));
  ipl_image* image = image_create(cols, rows, YQP_DEPTH_8U, 1);
  for (int r = 0; r < rows; ++r) memcpy(image->imageData + r * image->widthStep, &eye.pixels[size_t(r) * cols], cols);
  return image;
}

void BM_iris_locate(benchmark::State& state) {
  const int rows = int(state.range(0)), cols = int(state.range(1));
  ipl_image* image = eye_ipl(rows, cols);
  control_params params;
  param_read(nullptr, &params);
  int32_t result = 0;
  for (auto _ : state) {
    iris_workspace* ws = iris_locate(image, &params, &result);
    benchmark::DoNotOptimize(ws->p_radius);
    workspace_free(ws);
    mem_free(ws);
  }
  if (result != 0) state.SkipWithError("localisation did not succeed");
  image_release(&image);
}

}  // namespace

BENCHMARK(BM_iris_locate)
    ->Args({280, 320})
    ->Args({480, 640})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

BENCHMARK_MAIN();
