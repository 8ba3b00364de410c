// Coding and comparison speed: one 48 x 512 strip coded as TLW_half at coding
// level 4, and one probe's 19 shifted copies against 10,000 templates of 768
// bytes, for the byte-table rule and for every kernel the processor runs.
// Comparisons are counted as items: items_per_second is directed comparisons
// (probe against one template, all shifts) per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/hamming.h"
#include "tarvex/tarvex.h"
#include "tests/support/codes.h"

namespace {

const int kTemplates = 10000;

void BM_CodeStrip(benchmark::State& state) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> noise(-20, 20);
  // Grey level 128 plus two waves and uniform noise of ±20 stays between 43 (128-40-25-20) and 213
  // (128+40+25+20), so no pixel leaves the 0 to 255 range.
  matrix strip = tt::make_strip(48, 512, [&](int r, int c) {
    return 128 + 40 * std::sin(c * 0.17 + r * 0.05) + 25 * std::cos(c * 0.41 - r * 0.3) + noise(gen);
  });
  control_params p;
  // Every parameter is zeroed and only the wavelength is set, so the coding does not depend on the
  // defaults.
  for (double& v : p.v) v = 0;
  p[LG_WAVELEN] = 36;
  hfv d;
  hfv_init(&d, 48, 512, 6);
  for (auto _ : state) {
    feature_extract(&strip, &d, &p);
    benchmark::DoNotOptimize(d.data[0]);
  }
  hfv_free(&d);
  mat_free_data(&strip);
}
BENCHMARK(BM_CodeStrip)->Unit(benchmark::kMillisecond);

struct comparison_set {
  hfv desc{};
  std::vector<unsigned char> copies, templates;
  std::vector<double> out;
  comparison_set() : out(kTemplates) {
    hfv_init(&desc, 48, 512, 6);
    // The buffer hfv_init allocated is freed because desc.data is pointed at the vector `copies`
    // below, which owns those bytes.
    mem_free(desc.data);
    // With the 6-degree rotation, s shift steps give 2s+1 shifted copies of the probe, laid end to
    // end with V_len bytes each.
    const int s = shift_steps(desc.shift_deg);
    const std::vector<unsigned char> probe = tt::random_bytes(size_t(desc.V_len), 2);
    copies.resize(size_t(2 * s + 1) * desc.V_len);
    code_shift(desc.type, s, desc.V_len, probe.data(), copies.data());
    desc.data = copies.data();
    templates = tt::random_bytes(size_t(kTemplates) * desc.V_len, 3);
  }
};

void BM_HammingReference(benchmark::State& state) {
  comparison_set c;
  for (auto _ : state) {
    tt::ref_hamming_shift(kTemplates, c.out.data(), c.templates.data(), &c.desc);
    benchmark::DoNotOptimize(c.out[0]);
  }
  // Each iteration compares the probe's copies with all kTemplates templates, so the item count is
  // iterations times 10,000.
  state.SetItemsProcessed(int64_t(state.iterations()) * kTemplates);
}
BENCHMARK(BM_HammingReference)->Unit(benchmark::kMillisecond);

void BM_Hamming(benchmark::State& state) {
  const int kernel = int(state.range(0));
  // A kernel the processor cannot run gives back a different kernel, and timing that one under
  // this label would mislead.
  if (hamming_use_kernel(kernel) != kernel) {
    state.SkipWithError("the processor does not run this kernel");
    return;
  }
  comparison_set c;
  for (auto _ : state) {
    hamming_shift(kTemplates, c.out.data(), c.templates.data(), &c.desc);
    benchmark::DoNotOptimize(c.out[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTemplates);
  static const char* names[] = {"generic", "popcnt", "avx2", "avx512", "avx512 vpopcntdq"};
  state.SetLabel(names[kernel]);
}
BENCHMARK(BM_Hamming)
    ->Arg(HAMMING_GENERIC)
    ->Arg(HAMMING_POPCNT)
    ->Arg(HAMMING_AVX2)
    ->Arg(HAMMING_AVX512)
    ->Arg(HAMMING_AVX512_VPOPCNT)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
