// A whole library build as the build worker runs it: phases 1 to 3 (locate,
// code, all against all) of a folder tree of 1000 synthetic eyes of 320 x 280,
// four images per eye, with the log written to a file. The tree is written
// once per process; each iteration builds the library from its fresh scan.
//
// The argument is the thread count (lib_set_threads): 1 and every core, e.g.
//   bench_build --benchmark_repetitions=5
// The machine's load changes the figures: note `uptime` beside them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

const int k_images = 1000;

const std::string& eye_folder() {
  static tt::TempDir dir(false);
  static const std::string root = [] {
    const std::string r = dir.file("eyes");
    tt::write_eye_tree(r, k_images / 4, 4);
    return r;
  }();
  return root;
}

void BM_Build(benchmark::State& state) {
  const int threads = lib_set_threads(int32_t(state.range(0)));
  const std::string& root = eye_folder();
  tt::TempDir dir;
  OpenLog(u"bench_build");
  control_params params;
  param_read(nullptr, &params);
  int32_t located = 0;
  for (auto _ : state) {
    hfv desc;
    hfv_init(&desc, 48, 512, 6);
    iris_lib lib;
    memset(&lib, 0, sizeof lib);
    lib_create(&params, &lib, tt::u16(root).c_str(), &desc, YQP_LIB_FOLDER);
    if (lib.nEntry != k_images) state.SkipWithError("the folder scan did not find every image");
    eval_stats stats;
    int result = lib_locate_all(&lib);
    if (result == 0) result = lib_code_all(&lib);
    if (result == 0) result = lib_compare_all(&lib, &stats, nullptr);
    if (result != 0) state.SkipWithError("a build phase failed");
    benchmark::DoNotOptimize(stats.eer);
    located = lib.located;
    lib_free(&lib);
    hfv_free(&desc);
  }
  state.counters["located"] = located;
  state.counters["threads"] = threads;
  state.counters["images_per_s"] = benchmark::Counter(k_images, benchmark::Counter::kIsIterationInvariantRate);
  CloseLog();
  lib_set_threads(0);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = int(std::thread::hardware_concurrency());
  b->Arg(1);
  if (cores > 1) b->Arg(cores);
}

}  // namespace

BENCHMARK(BM_Build)->Apply(thread_counts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
