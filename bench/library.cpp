// Library-wide work: build phase 3 (every coded entry against every other),
// identification of one probe against a large library, phases 1 and 2
// (localise and code) of a folder of synthetic eyes, and whole builds of
// folders of small and of large eyes. The comparison libraries are made here
// from random codes of the application's descriptor (TLW_half, 768-byte
// codes, 6 degrees of rotation), in classes of four images, all coded.
//
// Every benchmark takes the thread count as its last argument (lib_set_threads)
// and reports its rate per thread as well; e.g.
//   bench_library --benchmark_filter='BM_CompareAll/10000/(1|8)/'
// The machine's load changes the figures: note `uptime` beside them.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

struct RandomLibrary {
  hfv desc;
  iris_lib lib;
  explicit RandomLibrary(int32_t n) {
    hfv_init(&desc, 48, 512, 6);
    memset(&lib, 0, sizeof lib);
    param_read(nullptr, &lib.params);
    lib.version = 1;
    lib.bins = 1000;
    lib.hfv = &desc;
    lib.inter_hist = static_cast<float*>(mem_calloc(lib.bins + 1, sizeof(float)));
    lib.intra_hist = static_cast<float*>(mem_calloc(lib.bins + 1, sizeof(float)));
    lib.entries = static_cast<iris_entry*>(mem_calloc(n, sizeof(iris_entry)));
    lib.capacity = lib.nEntry = n;
    lib.class_count = (n + 3) / 4;
    for (int32_t i = 0; i < n; ++i) {
      lib.entries[i].class_id = i / 4;
      lib.entries[i].index_in_class = i % 4;
      lib.entries[i].status = YQP_ENTRY_OK;
    }
    const size_t bytes = size_t(n) * desc.V_len;
    lib.features = static_cast<unsigned char*>(mem_malloc(int32_t(bytes)));
    lib.code_bytes = desc.V_len * desc.elem_size;
    std::mt19937_64 rng(12345);
    for (size_t b = 0; b < bytes; b += 8) {
      const uint64_t v = rng();
      memcpy(lib.features + b, &v, bytes - b < 8 ? bytes - b : 8);
    }
  }
  ~RandomLibrary() {
    lib_free(&lib);
    hfv_free(&desc);
  }
};

// Phase 3 as a build runs it, its rows going to a log file.
void per_thread(benchmark::State& state, const char* name, double per_iteration, int threads) {
  state.counters[name] = benchmark::Counter(per_iteration, benchmark::Counter::kIsIterationInvariantRate);
  state.counters[std::string(name) + "_per_thread"] =
      benchmark::Counter(per_iteration / threads, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CompareAll(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const int threads = lib_set_threads(int32_t(state.range(1)));
  tt::TempDir dir;
  OpenLog(u"bench_compare");
  RandomLibrary r(n);
  eval_stats st;
  for (auto _ : state) {
    const double t0 = clock_ms();
    benchmark::DoNotOptimize(lib_compare_all(&r.lib, &st, nullptr));
    state.counters["wall_s"] = (clock_ms() - t0) / 1000;
  }
  CloseLog();
  per_thread(state, "directed_per_s", double(n) * n, threads);
  lib_set_threads(0);
}
BENCHMARK(BM_CompareAll)->ArgsProduct({{2000}, {1, 2, 4, 8}})->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CompareAll)->ArgsProduct({{10000}, {1, 8}})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One probe (a strip of noise, coded as a build codes it) against every entry:
// coding, the forward direction over the whole feature block, the reverse
// direction for the few close candidates, and the walk.
void BM_Identify(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const int threads = lib_set_threads(int32_t(state.range(1)));
  tt::TempDir dir;
  OpenLog(u"bench_identify");
  RandomLibrary r(n);
  iris_workspace probe{};
  mat_init(&probe.roi, 48, 512);
  std::mt19937 rng(99);
  for (int i = 0; i < 48 * 512; ++i) probe.roi.data[i] = double(rng() % 256);
  // A few entries are images of the probe's eye: its own code with some
  // flipped bits, so the reverse direction runs for them.
  feature_extract(&probe.roi, &r.desc, &r.lib.params);
  for (int32_t j = 0; j < n; j += n / 8) {
    memcpy(r.lib.features + size_t(j) * r.desc.V_len, r.desc.data, size_t(r.desc.V_len));
    for (int b = 0; b < 80; ++b) r.lib.features[size_t(j) * r.desc.V_len + size_t(rng() % 768)] ^= 1 << (b % 8);
  }
  std::vector<double> distances(static_cast<size_t>(n));
  for (auto _ : state) benchmark::DoNotOptimize(lib_identify(&r.lib, &probe, distances.data()));
  mat_free_data(&probe.roi);
  CloseLog();
  per_thread(state, "directed_per_s", double(n), threads);
  lib_set_threads(0);
}
BENCHMARK(BM_Identify)->ArgsProduct({{100000}, {1, 2, 4, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Phases 1 and 2 of a folder of synthetic eyes of 320 x 280, four images per
// eye, written once per process. Each iteration localises and codes them all.
const std::string& eye_folder(int images) {
  static tt::TempDir dir(false);
  static int written = 0;
  static std::string root = dir.file("eyes");
  if (written != images) {
    tt::write_eye_tree(root, images / 4, 4);
    written = images;
  }
  return root;
}

// The library of the folder `root` of `images` images, as a build scans it
// with the application's descriptor.
void scan_folder(benchmark::State& state, const control_params& params, const std::string& root, int images, hfv* desc,
                 iris_lib* lib) {
  hfv_init(desc, 48, 512, 6);
  memset(lib, 0, sizeof *lib);
  lib_create(&params, lib, tt::u16(root).c_str(), desc, YQP_LIB_FOLDER);
  if (lib->nEntry != images) state.SkipWithError("the folder scan did not find every image");
}

void BM_LocateAndCode(benchmark::State& state) {
  const int images = int(state.range(0));
  const int threads = lib_set_threads(int32_t(state.range(1)));
  const std::string& root = eye_folder(images);
  tt::TempDir dir;
  OpenLog(u"bench_locate");
  control_params params;
  param_read(nullptr, &params);
  hfv desc;
  iris_lib lib;
  scan_folder(state, params, root, images, &desc, &lib);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lib_locate_all(&lib));
    benchmark::DoNotOptimize(lib_code_all(&lib));
  }
  state.counters["located"] = lib.located;
  per_thread(state, "images_per_s", images, threads);
  lib_free(&lib);
  hfv_free(&desc);
  CloseLog();
  lib_set_threads(0);
}
BENCHMARK(BM_LocateAndCode)
    ->ArgsProduct({{1000}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A whole build as the build worker runs it, from a fresh scan of the folder
// `root` of `images` images; the entries it located.
int32_t build_folder(benchmark::State& state, const control_params& params, const std::string& root, int images) {
  hfv desc;
  iris_lib lib;
  scan_folder(state, params, root, images, &desc, &lib);
  eval_stats stats;
  int result = lib_locate_all(&lib);
  if (result == 0) result = lib_code_all(&lib);
  if (result == 0) result = lib_compare_all(&lib, &stats, nullptr);
  if (result != 0) state.SkipWithError("a build phase failed");
  benchmark::DoNotOptimize(stats.eer);
  const int32_t located = lib.located;
  lib_free(&lib);
  hfv_free(&desc);
  return located;
}

// Phases 1 to 3 of 1000 synthetic eyes, on one thread and on every core. The
// machine's load changes the figures: note `uptime` beside them.
void BM_Build(benchmark::State& state) {
  const int images = int(state.range(0));
  const int threads = lib_set_threads(int32_t(state.range(1)));
  const std::string& root = eye_folder(images);
  tt::TempDir dir;
  OpenLog(u"bench_build");
  control_params params;
  param_read(nullptr, &params);
  int32_t located = 0;
  for (auto _ : state) located = build_folder(state, params, root, images);
  state.counters["located"] = located;
  per_thread(state, "images_per_s", images, threads);
  CloseLog();
  lib_set_threads(0);
}
BENCHMARK(BM_Build)
    ->ArgsProduct({{1000}, {1, int(std::thread::hardware_concurrency())}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A whole build of large eyes: 24 images (six eyes of four) of rows x cols
// pixels, on one thread and on eight. Each image's buffers are tens of
// megabytes, so what the heap does with them between images shows:
// `page_faults` (minor faults of the process over the build) and `peak_rss_mb`
// (the process's largest resident size so far) beside the time.
void BM_BuildLargeEyes(benchmark::State& state) {
  const int rows = int(state.range(0)), cols = int(state.range(1));
  const int threads = lib_set_threads(int32_t(state.range(2)));
  static tt::TempDir dir(false);
  const std::string root = dir.file("eyes_" + std::to_string(rows) + "x" + std::to_string(cols));
  if (!tt::file_exists(root + "/eye05/img3.bmp")) tt::write_eye_tree(root, 6, 4, rows, cols);
  tt::TempDir logs;
  OpenLog(u"bench_build_large");
  control_params params;
  param_read(nullptr, &params);
  int32_t located = 0;
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) located = build_folder(state, params, root, 24);
  getrusage(RUSAGE_SELF, &after);
  state.counters["located"] = located;
  state.counters["page_faults"] =
      benchmark::Counter(double(after.ru_minflt - before.ru_minflt), benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_mb"] = double(after.ru_maxrss) / 1024;
  per_thread(state, "images_per_s", 24, threads);
  CloseLog();
  lib_set_threads(0);
}
BENCHMARK(BM_BuildLargeEyes)
    ->ArgsProduct({{1200}, {1600}, {1, 8}})
    ->Args({2000, 3000, 1})
    ->Args({2000, 3000, 8})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
