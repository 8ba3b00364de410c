// The performance dialog's costs on a threshold change: drawing the
// distribution and ROC charts into back images of the template's sizes
// (156 x 126 and 174 x 126 dialog units with 7 x 13 base units) from
// 1000-bin histograms of overlapping distributions.
#include <benchmark/benchmark.h>

#include "bench/app_bench_main.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/DistriControl.h"
#include "app/ROCControl.h"
#include "tarvex/tarvex.h"

namespace {

const int k_distriW = 273, k_distriH = 205, k_rocW = 305, k_rocH = 205;

// Gaussian-shaped histograms about 0.25 (intra) and 0.45 (inter).
struct Hists {
  std::vector<float> inter = std::vector<float>(1001, 0.0f), intra = std::vector<float>(1001, 0.0f);
  iris_lib lib;
  eval_stats st;
  Hists() {
    for (int b = 0; b <= 1000; ++b) {
      const double d = b / 1000.0;
      intra[size_t(b)] = float(std::floor(400 * std::exp(-std::pow((d - 0.25) / 0.05, 2))));
      inter[size_t(b)] = float(std::floor(40000 * std::exp(-std::pow((d - 0.45) / 0.03, 2))));
    }
    memset(&lib, 0, sizeof lib);
    lib.bins = 1000;
    lib.inter_hist = inter.data();
    lib.intra_hist = intra.data();
    stat_compute(&lib, &st, 1000, inter.data(), intra.data(), 1.0);
  }
};

void BM_DrawDistributions(benchmark::State& state) {
  Hists h;
  QImage back(k_distriW, k_distriH, QImage::Format_RGBX8888);
  for (auto _ : state) benchmark::DoNotOptimize(CDistriControl::Render(&back, &h.lib, &h.st));
}

void BM_DrawRoc(benchmark::State& state) {
  Hists h;
  QImage back(k_rocW, k_rocH, QImage::Format_RGBX8888);
  for (auto _ : state) benchmark::DoNotOptimize(CROCControl::Render(&back, &h.lib, &h.st));
}

}  // namespace

BENCHMARK(BM_DrawDistributions)->Apply([](benchmark::internal::Benchmark* b) {
  tt::repeated(b, benchmark::kMicrosecond);
});
BENCHMARK(BM_DrawRoc)->Apply([](benchmark::internal::Benchmark* b) { tt::repeated(b, benchmark::kMicrosecond); });

int main(int argc, char** argv) { return tt::run_app_benchmarks(argc, argv); }
