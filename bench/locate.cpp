// Localisation of whole images on the calling thread: iris_locate on synthetic
// eyes (the two sizes a library usually holds and two large ones), and on
// images without an eye: uniform grey noise, whose edges are everywhere, of
// growing sizes up to the largest image a localisation takes.
//
// One localisation's cost is bounded: BM_noise_locate shows it for noise of
// 750 to 3000 pixels square, BM_large_locate for the largest image taken and
// the smallest one refused by its size, BM_worst_locate for the images built
// to be each stage's worst case (tests/support/hard_images.h) up to the
// largest size, BM_vote_locate for full-resolution votes of scattered voters
// just under their bound, and BM_stop_locate how long a localisation of the
// worst cases runs on after a stop is asked. `full_res_transforms` counts the
// full-resolution Hough transforms a run reached (1: the first pass found no
// circles worth refining); `spot_steps` and `vote_steps` are what the last
// spot search and transform counted against their bounds. Run on one core
// (taskset) for the bound's figures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/feedback.h"
#include "engine/hough.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"
#include "tests/support/hard_images.h"
#include "tests/support/synthetic_eye.h"

namespace {

ipl_image* pixels_ipl(int rows, int cols, const unsigned char* px) {
  ipl_image* image = image_create(cols, rows, YQP_DEPTH_8U, 1);
  for (int r = 0; r < rows; ++r) memcpy(image->imageData + r * image->widthStep, px + size_t(r) * cols, size_t(cols));
  return image;
}

ipl_image* eye_ipl(int rows, int cols) {
  const tt::eye_image eye = tt::render_eye(tt::default_eye(rows, cols));
  return pixels_ipl(rows, cols, eye.pixels.data());
}

ipl_image* noise_ipl(int rows, int cols) {
  std::mt19937 gen(5);  // a seed whose noise reaches the full-resolution transform at every size here
  std::vector<unsigned char> px(size_t(rows) * size_t(cols));
  for (auto& v : px) v = static_cast<unsigned char>(gen() >> 24);
  return pixels_ipl(rows, cols, px.data());
}

// Localises `image` once per iteration; the result and the full-resolution
// transforms of the last run go into the counters.
void locate_each(benchmark::State& state, ipl_image* image) {
  control_params params;
  param_read(nullptr, &params);
  int32_t result = 0;
  int32_t f3 = 0;
  for (auto _ : state) {
    F_3 = 0;
    iris_workspace* ws = iris_locate(image, &params, &result);
    f3 = F_3;
    benchmark::DoNotOptimize(ws->p_radius);
    workspace_free(ws);
    mem_free(ws);
  }
  state.counters["result"] = result;
  state.counters["full_res_transforms"] = f3;
}

void BM_iris_locate(benchmark::State& state) {
  ipl_image* image = eye_ipl(int(state.range(0)), int(state.range(1)));
  locate_each(state, image);
  if (state.counters["result"] != 0) state.SkipWithError("localisation did not succeed");
  image_release(&image);
}

void BM_noise_locate(benchmark::State& state) {
  ipl_image* image = noise_ipl(int(state.range(0)), int(state.range(0)));
  locate_each(state, image);
  image_release(&image);
}

void BM_large_locate(benchmark::State& state) {
  ipl_image* image = noise_ipl(int(state.range(0)), int(state.range(1)));
  locate_each(state, image);
  image_release(&image);
}

// The hard images by index into tt::hard_image_kinds(), square.
void BM_worst_locate(benchmark::State& state) {
  const std::string kind = tt::hard_image_kinds()[size_t(state.range(0))];
  const int side = int(state.range(1));
  state.SetLabel(kind);
  ipl_image* image = tt::eye_ipl(tt::hard_image(kind, side, side));
  locate_each(state, image);
  state.counters["spot_steps"] = double(spot_last_steps());
  state.counters["vote_steps"] = hough_last_steps();
  image_release(&image);
}

void worst_cases(benchmark::internal::Benchmark* b) {
  for (int side : {1024, 2048, 4096})
    for (int k = 0; k < int(tt::hard_image_kinds().size()); ++k) b->Args({k, side});
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

// Scattered voters (tests/support/hard_images.h, dots) whose full-resolution
// vote is reckoned just under its bound, at the sizes between the worst cases'
// where their votes cost the most.
void BM_vote_locate(benchmark::State& state) {
  const int side = int(state.range(0)), count = int(state.range(1));
  ipl_image* image = tt::eye_ipl(tt::dots_image(side, side, count));
  locate_each(state, image);
  state.counters["vote_steps"] = hough_last_steps();
  image_release(&image);
}

// A localisation on a thread of its own, watching a feedback record whose
// stop is raised some time after it began: the longest time from the stop to
// its end over several delays, which land in different stages.
void BM_stop_locate(benchmark::State& state) {
  const std::string kind = tt::hard_image_kinds()[size_t(state.range(0))];
  const int side = int(state.range(1));
  state.SetLabel(kind);
  ipl_image* image = tt::eye_ipl(tt::hard_image(kind, side, side));
  control_params params;
  param_read(nullptr, &params);
  double longest = 0;
  int stopped = 0;
  for (auto _ : state) {
    for (int delay_ms : {100, 400, 800, 1600, 3200}) {
      feedback fb{};
      std::chrono::steady_clock::time_point end;
      bool was_stopped = false;
      std::thread worker([&] {
        const feedback_watch watch(&fb);
        int32_t result = 0;
        iris_workspace* ws = iris_locate(image, &params, &result);
        was_stopped = locate_stopped();
        end = std::chrono::steady_clock::now();
        workspace_free(ws);
        mem_free(ws);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      const auto raised = std::chrono::steady_clock::now();
      fb.cancel = 1;
      worker.join();
      if (!was_stopped) continue;  // it had ended before the stop
      ++stopped;
      longest = std::max(longest, std::chrono::duration<double>(end - raised).count());
    }
    state.SetIterationTime(longest);
  }
  state.counters["stopped"] = stopped;
  state.counters["longest_s"] = longest;
  image_release(&image);
}

void stop_cases(benchmark::internal::Benchmark* b) {
  for (int side : {1024, 4096})
    for (int k = 0; k < int(tt::hard_image_kinds().size()); ++k) b->Args({k, side});
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
}

void min_of(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK(BM_iris_locate)->Args({280, 320})->Args({480, 640})->Apply(min_of);
BENCHMARK(BM_iris_locate)->Args({1200, 1600})->Args({2000, 3000})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_noise_locate)->Arg(750)->Arg(1000)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_large_locate)->Args({4096, 4096})->Args({4097, 4096})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_worst_locate)->Apply(worst_cases);
// Counts of dots just under the bound: 1873 of 1024 x 1024, 1188 of 1200 x 1200, 765 of 1400 x 1400.
BENCHMARK(BM_vote_locate)
    ->Args({1024, 1873})
    ->Args({1200, 1188})
    ->Args({1400, 765})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_stop_locate)->Apply(stop_cases);

BENCHMARK_MAIN();
