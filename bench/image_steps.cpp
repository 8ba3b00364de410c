// Times the per-image steps before the Hough transform: specular spot removal
// and the edge stage (smoothing and edge detection), on synthetic eyes of the
// two common camera sizes and a large one. Each iteration starts from the unprocessed image;
// putting it back is not timed.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "engine/edges.h"
#include "engine/imgstat.h"
#include "tarvex/tarvex.h"
#include "tests/support/synthetic_eye.h"
#include "tests/support/workspace_fixture.h"

namespace {

struct Eye {
  int32_t rows, cols;
  std::vector<double> pixels;
};

// Rendered once per size: the benchmark library calls each function several times.
const Eye& make_eye(int32_t rows, int32_t cols) {
  static std::map<std::pair<int32_t, int32_t>, Eye> eyes;
  auto [it, made] = eyes.try_emplace({rows, cols});
  if (made) {
    const tt::eye_image eye = tt::render_eye(tt::default_eye(rows, cols));
    it->second = {rows, cols, std::vector<double>(eye.pixels.begin(), eye.pixels.end())};
  }
  return it->second;
}

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

void BM_SpotRemove(benchmark::State& state) {
  const Eye& eye = make_eye(int32_t(state.range(0)), int32_t(state.range(1)));
  const control_params params = defaults();
  tt::TestWorkspace t(eye.rows, eye.cols, eye.pixels.data());
  for (auto _ : state) {
    state.PauseTiming();
    t.restore(eye.pixels.data());
    state.ResumeTiming();
    benchmark::DoNotOptimize(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work));
  }
  state.counters["spots"] = t.ws.spot_count;
  state.SetItemsProcessed(state.iterations() * eye.rows * eye.cols);
}

void BM_EdgeStage(benchmark::State& state) {
  const Eye& eye = make_eye(int32_t(state.range(0)), int32_t(state.range(1)));
  const control_params params = defaults();
  tt::TestWorkspace t(eye.rows, eye.cols, eye.pixels.data());
  int strong = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t.restore(eye.pixels.data());
    state.ResumeTiming();
    strong = edge_stage(&t.ws, &params);
    benchmark::DoNotOptimize(strong);
  }
  state.counters["strong"] = strong;
  state.SetItemsProcessed(state.iterations() * eye.rows * eye.cols);
}

// Both steps as a localisation pass runs them.
void BM_SpotsThenEdges(benchmark::State& state) {
  const Eye& eye = make_eye(int32_t(state.range(0)), int32_t(state.range(1)));
  const control_params params = defaults();
  tt::TestWorkspace t(eye.rows, eye.cols, eye.pixels.data());
  for (auto _ : state) {
    state.PauseTiming();
    t.restore(eye.pixels.data());
    state.ResumeTiming();
    spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work);
    benchmark::DoNotOptimize(edge_stage(&t.ws, &params));
  }
  state.SetItemsProcessed(state.iterations() * eye.rows * eye.cols);
}

// Rows, columns.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({280, 320})->Args({480, 640})->Args({1200, 1600})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_SpotRemove)->Apply(sizes);
BENCHMARK(BM_EdgeStage)->Apply(sizes);
BENCHMARK(BM_SpotsThenEdges)->Apply(sizes);

BENCHMARK_MAIN();
