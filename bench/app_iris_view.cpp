// The iris views' costs: the two-pass scaler shrinking a 640 x 480 picture
// into the eye control and the strip into its control, the eye control's
// whole SetImage (conversion, circles, scaling, back image), and showing one
// 640 x 480 entry on a page (loading, localisation, both pictures scaled and
// painted).
#include <benchmark/benchmark.h>

#include "bench/app_bench_main.h"

#include <QApplication>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "app/TabIris.h"
#include "app/controls/TwoPassScale.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

// The template's picture sizes (150 x 96 and 258 x 24 dialog units) with the
// platform's 8-point base units (6 x 13), and with 7 x 13 as the offscreen
// and Xvfb fonts here give.
const int k_eyeW = 225, k_eyeH = 156, k_stripW = 387, k_stripH = 39;
const int k_eyeW7 = 263, k_stripW7 = 452;

void BM_ScaleImage(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), nw = int(state.range(2)), nh = int(state.range(3));
  std::vector<uint32_t> in(size_t(w) * h);
  std::mt19937 rng(7);
  for (uint32_t& p : in) {
    const uint32_t g = rng() & 0xFF;
    p = g | g << 8 | g << 16;
  }
  C2PassScale<CHammingFilter> scaler;
  for (auto _ : state) {
    uint32_t* out = scaler.ScaleImage(in.data(), w, h, nw, nh);
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
}

struct Eye {
  tt::eye_image eye = tt::render_eye(tt::default_eye(480, 640));
  matrix* m = tt::eye_matrix(eye);
  ~Eye() {
    mat_free_data(m);
    mem_free(m);
  }
};

void BM_EyeControlSetImage(benchmark::State& state) {
  Eye e;
  CEyeControl ctrl;
  ctrl.resize(k_eyeW, k_eyeH);
  ctrl.InitBitmap();
  ctrl.m_pupil[0] = float(e.eye.pupil.radius), ctrl.m_pupil[1] = float(e.eye.pupil.row),
  ctrl.m_pupil[2] = float(e.eye.pupil.col);
  ctrl.m_iris[0] = float(e.eye.iris.radius), ctrl.m_iris[1] = float(e.eye.iris.row),
  ctrl.m_iris[2] = float(e.eye.iris.col);
  for (auto _ : state) {
    ctrl.SetImage(e.m);
    benchmark::DoNotOptimize(ctrl.GetBitmap()->constBits());
  }
}

// A TARGET page showing a 640 x 480 eye read from a BMP file, localised anew
// each time (a new entry), both pictures painted.
void BM_ShowIris(benchmark::State& state) {
  tt::TempDir dir;
  const tt::eye_image eye = tt::render_eye(tt::default_eye(480, 640));
  if (!tt::write_eye(eye, dir.file("eye.bmp"))) {
    state.SkipWithError("cannot write the eye image");
    return;
  }
  param_read(nullptr, &g_lib.params);
  g_lib.nEntry = 1;
  iris_entry entry;
  std::memset(&entry, 0, sizeof entry);
  const std::u16string path = tt::u16(dir.file("eye.bmp"));
  std::memcpy(entry.path, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  g_target = &entry;
  {
    CTabIris page;
    page.m_nRole = 1;
    page.Create(IDD_TAB_IRIS, nullptr);
    page.show();
    for (auto _ : state) {
      entry.status = YQP_ENTRY_NEW;
      if (!page.ShowIris()) state.SkipWithError("the entry was not shown");
      page.m_ctrlEye.repaint();
      page.m_ctrlNormal.repaint();
    }
    if (page.m_ctrlEye.GetBitmap()->size() != page.m_ctrlEye.size()) state.SkipWithError("no back image");
    // The pictures' sizes with this machine's dialog font.
    state.counters["eye_w"] = page.m_ctrlEye.width();
    state.counters["eye_h"] = page.m_ctrlEye.height();
    state.counters["strip_w"] = page.m_ctrlNormal.width();
    state.counters["strip_h"] = page.m_ctrlNormal.height();
  }
  g_target = nullptr;
  g_lib.nEntry = 0;
}

}  // namespace

BENCHMARK(BM_ScaleImage)
    ->Args({640, 480, k_eyeW, k_eyeH})
    ->Args({640, 480, k_eyeW7, k_eyeH})
    ->Args({512, 48, k_stripW, k_stripH})
    ->Args({512, 48, k_stripW7, k_stripH})
    ->Apply([](benchmark::internal::Benchmark* b) { tt::repeated(b, benchmark::kMillisecond); });
BENCHMARK(BM_EyeControlSetImage)->Apply([](benchmark::internal::Benchmark* b) {
  tt::repeated(b, benchmark::kMillisecond);
});
BENCHMARK(BM_ShowIris)->Apply([](benchmark::internal::Benchmark* b) { tt::repeated(b, benchmark::kMillisecond); });

int main(int argc, char** argv) { return tt::run_app_benchmarks(argc, argv); }
