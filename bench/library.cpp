// Library-wide work: build phase 3 (every coded entry against every other) and
// identification of one probe against a large library. The libraries are made
// here from random codes of the application's descriptor (TLW_half, 768-byte
// codes, 6 degrees of rotation), in classes of four images, all coded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "engine/tarvex.h"
#include "platform/clock.h"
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
void BM_CompareAll(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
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
  state.counters["directed_per_s"] =
      benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompareAll)->Arg(2000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CompareAll)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One probe (a strip of noise, coded as a build codes it) against every entry:
// coding, the forward direction over the whole feature block, the reverse
// direction for the few close candidates, and the walk.
void BM_Identify(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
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
  state.counters["directed_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Identify)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
