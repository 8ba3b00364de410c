// The rubber-sheet strip, its equalisation and the iris angle.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "engine/image.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "engine/normalise.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

// A workspace of a rows x cols image whose pixel (r, c) is f(r, c).
struct Workspace {
  Workspace(int rows, int cols, const std::function<double(int, int)>& f) {
    matrix* m = mat_new(rows, cols, nullptr);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) m->data[r * cols + c] = f(r, c);
    const control_params p = defaults();
    workspace_init(&ws, m, &p);
    mat_free_data(m);
    mem_free(m);
  }
  ~Workspace() { workspace_free(&ws); }
  void circles(double pr, double pc, double prad, double sr, double sc, double srad) {
    ws.p_row = float(pr), ws.p_col = float(pc), ws.p_radius = float(prad);
    ws.s_row = float(sr), ws.s_col = float(sc), ws.s_radius = float(srad);
  }
  double roi(int j, int i) const { return ws.roi.data[j * ws.roi.cols + i]; }
  iris_workspace ws;
};

// The strip as the unwrapping rule gives it, before equalisation.
std::vector<double> reference_samples(const iris_workspace& ws) {
  const matrix& img = *ws.image;
  std::vector<double> out(48 * 512);
  for (int i = 0; i < 512; ++i) {
    const double th = i * (2 * std::numbers::pi) / 512;
    const double pr = ws.p_row + ws.p_radius * std::sin(th), pc = ws.p_col + ws.p_radius * std::cos(th);
    const double sr = ws.s_row + ws.s_radius * std::sin(th), sc = ws.s_col + ws.s_radius * std::cos(th);
    for (int j = 0; j < 48; ++j) {
      const double t = j / 80.0, row = pr + t * (sr - pr), col = pc + t * (sc - pc);
      const bool inside = row > 0 && row < img.rows - 1 && col > 0 && col < img.cols - 1;
      out[j * 512 + i] = inside ? int(interp_bilinear(img.cols, row, col, img.data) + 0.5) : ws.stats->hist.min_level;
    }
  }
  return out;
}

// Equalisation written out from its rule.
void reference_equalise(std::vector<double>& v) {
  std::vector<int> count(256, 0);
  for (double x : v) ++count[int(x + 0.5)];
  int low = 0;
  while (!count[low]) ++low;
  const int a = count[low], n = int(v.size());
  if (a == n) return;
  std::vector<int> map(256, 0);
  int c = 0;
  for (int k = 0; k < 256; ++k) {
    c += count[k];
    if (k >= low) map[k] = int(double(c - a) * 255 / (n - a) + 0.5);
  }
  for (double& x : v) x = map[int(x + 0.5)];
}

double texture(int r, int c) { return 40 + std::fmod(r * 7.3 + c * 3.1 + 11 * std::sin(r * 0.37 + c * 0.21), 170); }

TEST(IrisRoi, MatchesTheUnwrappingRule) {
  struct Case {
    double pr, pc, prad, sr, sc, srad;
  } cases[] = {{100, 100, 20, 100, 100, 60},
               {90.3, 110.7, 17.5, 93.1, 108.2, 71.4},
               {30, 40, 25, 35, 45, 80},       // the iris leaves the image: min_level samples
               {150, 150, 12, 150, 150, 13}};  // a thin ring
  for (const Case& c : cases) {
    mem_reset();
    {
      Workspace w(200, 220, texture);
      w.circles(c.pr, c.pc, c.prad, c.sr, c.sc, c.srad);
      std::vector<double> expect = reference_samples(w.ws);
      reference_equalise(expect);
      iris_roi(&w.ws);
      ASSERT_EQ(w.ws.roi.rows, 48);
      ASSERT_EQ(w.ws.roi.cols, 512);
      for (int k = 0; k < 48 * 512; ++k) ASSERT_EQ(w.ws.roi.data[k], expect[k]) << "sample " << k;
      // The statistics now describe the equalised strip.
      EXPECT_EQ(w.ws.stats->hist.min_level, 0);
      EXPECT_EQ(w.ws.stats->hist.max_level, 255);
    }
    EXPECT_EQ(g_memCurrent, 0);
  }
}

TEST(IrisRoi, ConcentricRingRowsAndColumns) {
  // Circles of radii 20 and 60 about (100, 100): row j samples 20 + 40 j / 80
  // pixels from the centre, so row 47 lies 43.5 out. Brighten everything beyond
  // 43.25 and the four axis columns turn bright only in their last row.
  auto dist = [](int r, int c) { return std::hypot(r - 100.0, c - 100.0); };
  {
    Workspace w(200, 200, [&](int r, int c) { return dist(r, c) > 43.25 ? 200.0 : 50.0; });
    w.circles(100, 100, 20, 100, 100, 60);
    iris_roi(&w.ws);
    for (int i : {0, 128, 256, 384}) {
      for (int j = 0; j < 47; ++j) ASSERT_EQ(w.roi(j, i), 0.0) << j << "," << i;
      EXPECT_GT(w.roi(47, i), 0.0) << i;
    }
  }
  // Column 0 runs right of the centre, column 128 downward (rows grow down),
  // column 256 left and column 384 upward: a bright bar below the centre shows
  // in column 128 alone, from 31 pixels on (j >= 22).
  {
    Workspace w(200, 200, [](int r, int c) { return r > 130 && std::abs(c - 100) < 4 ? 200.0 : 50.0; });
    w.circles(100, 100, 20, 100, 100, 60);
    iris_roi(&w.ws);
    for (int j = 0; j < 48; ++j) {
      EXPECT_EQ(w.roi(j, 0), 0.0);
      EXPECT_EQ(w.roi(j, 256), 0.0);
      EXPECT_EQ(w.roi(j, 384), 0.0);
      if (j <= 20) {
        EXPECT_EQ(w.roi(j, 128), 0.0) << j;
      } else if (j >= 22) {
        EXPECT_EQ(w.roi(j, 128), 255.0) << j;
      }
    }
  }
}

TEST(IrisRoi, PointsOnTheBorderTakeTheLowestLevel) {
  // One dark pixel far away sets min_level to 5; every sample inside the image
  // is brighter, so outside samples are the strip's lowest level (0 after
  // equalisation). The pupil circle reaches the last row at theta = pi/2
  // (column 128): exactly on row rows - 1 counts as outside.
  Workspace w(200, 200, [](int r, int c) { return r == 2 && c == 2 ? 5.0 : 100.0 + (r + c) % 50; });
  ASSERT_EQ(w.ws.stats->hist.min_level, 5);
  w.circles(180, 100, 19, 150, 100, 60);
  iris_roi(&w.ws);
  EXPECT_EQ(w.roi(0, 128), 0.0);
  EXPECT_GT(w.roi(0, 100), 0.0);
  EXPECT_GT(w.roi(0, 0), 0.0);
}

TEST(IrisRoi, SamplesRoundHalfUp) {
  // A single-level strip is left unequalised, so the rounded samples show.
  for (auto [value, level] : {std::pair{127.5, 128.0}, std::pair{127.49, 127.0}}) {
    tt::TempDir dir;
    const std::string log = tt::open_test_log("roi");
    Workspace w(120, 120, [&](int, int) { return value; });
    w.circles(60, 60, 10, 60, 60, 40);
    iris_roi(&w.ws);
    for (int k = 0; k < 48 * 512; ++k) ASSERT_EQ(w.ws.roi.data[k], level);
    EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"(625):\tERROR(-1):Only one level.No contranst here!."});
    EXPECT_EQ(w.ws.stats->hist.min_level, int(level));
    CloseLog();
  }
}

matrix* filled(int rows, int cols, const std::function<double(int)>& f) {
  matrix* m = mat_new(rows, cols, nullptr);
  for (int k = 0; k < rows * cols; ++k) m->data[k] = f(k);
  return m;
}

void release(matrix* m) {
  mat_free_data(m);
  mem_free(m);
}

TEST(HistEqualize, LevelMaps) {
  struct Case {
    std::vector<double> levels;    // cycled over the pixels
    std::vector<double> expected;  // what each becomes
  } cases[] = {
      {{10, 200}, {0, 255}},
      {{0, 100, 255, 255}, {0, 85, 255, 255}},
      {{9.6, 10.4, 50}, {0, 0, 255}},  // 9.6 and 10.4 are both level 10
      {{3, 4, 5, 6}, {0, 85, 170, 255}},
  };
  for (const Case& c : cases) {
    mem_reset();
    const int n = int(c.levels.size());
    matrix* m = filled(32, 48, [&](int k) { return c.levels[k % n]; });
    std::vector<int32_t> scratch(32 * 48 + 256);
    hist_equalize(m, scratch.data());
    for (int k = 0; k < 32 * 48; ++k) ASSERT_EQ(m->data[k], c.expected[k % n]) << k;
    release(m);
    EXPECT_EQ(g_memCurrent, 0);
  }
}

TEST(HistEqualize, WithoutScratchAllocatesAndReleases) {
  mem_reset();
  matrix* a = filled(16, 16, [](int k) { return (k * 37) % 256; });
  matrix* b = mat_new(16, 16, a->data);
  std::vector<int32_t> scratch(256 + 256);
  hist_equalize(a, scratch.data());
  const int32_t before = g_allocCount;
  hist_equalize(b, nullptr);
  EXPECT_EQ(g_allocCount, before + 1);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(a->data[k], b->data[k]);
  release(a);
  release(b);
  EXPECT_EQ(g_memCurrent, 0);
}

TEST(HistEqualize, OneLevelIsLoggedAndKept) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("eq");
  matrix* m = filled(48, 512, [](int) { return 37.0; });
  hist_equalize(m, nullptr);
  for (int k = 0; k < 48 * 512; ++k) ASSERT_EQ(m->data[k], 37.0);
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"(625):\tERROR(-1):Only one level.No contranst here!."});
  release(m);
}

TEST(HistEqualize, LevelsOutsideTheRangeAreClamped) {
  matrix* m = filled(16, 16, [](int k) { return k % 2 ? 300.0 : -20.0; });
  hist_equalize(m, nullptr);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(m->data[k], k % 2 ? 255.0 : 0.0);
  release(m);
}

TEST(IrisAngle, BrightSideSetsTheAngle) {
  // Pupil (100, 100, 20), iris radius 60: the ring up to 44 pixels out counts.
  struct Case {
    std::function<double(int, int)> f;
    double expected;
    bool below;  // expected < 90 rather than equal or above
  };
  const Case cases[] = {
      {[](int, int c) { return c > 100 ? 200.0 : 50.0; }, 0, true},
      {[](int, int c) { return c < 100 ? 200.0 : 50.0; }, 0, false},
      {[](int, int) { return 120.0; }, 90, false},
      {[](int, int c) { return 100.0 + std::abs(c - 100); }, 90, false},
  };
  for (const Case& c : cases) {
    Workspace w(200, 200, c.f);
    w.circles(100, 100, 20, 100, 100, 60);
    const double a = iris_angle(&w.ws);
    EXPECT_EQ(a, std::floor(a));
    EXPECT_GE(a, 0);
    EXPECT_LE(a, 180);
    if (c.expected == 90)
      EXPECT_EQ(a, 90);
    else if (c.below)
      EXPECT_LT(a, 90);
    else
      EXPECT_GT(a, 90);
  }
}

TEST(IrisAngle, MatchesTheMomentRule) {
  Workspace w(180, 210, texture);
  w.circles(95.5, 101.25, 18, 93, 104, 64);
  double rm = 0, cm = 0;
  int n = 0;
  const double R = 18 + 0.6 * (64 - 18);
  for (int i = 0; i < 180; ++i)
    for (int j = 0; j < 210; ++j) {
      if (i < 95.5 || std::sqrt((i - 95.5) * (i - 95.5) + (j - 101.25) * (j - 101.25)) <= 18) continue;
      if (!(std::sqrt((i - 93.0) * (i - 93.0) + (j - 104.0) * (j - 104.0)) < R)) continue;
      const double v = texture(i, j);
      ++n, rm += (i - 95.5) * v * v, cm += (j - 101.25) * v * v;
    }
  EXPECT_EQ(iris_angle(&w.ws), int(std::atan2(rm / n, cm / n) * 57.295779513082 + 0.5));
}

TEST(IrisAngle, NoQualifyingPixelGivesStraightDown) {
  Workspace w(100, 100, texture);
  w.circles(50, 50, 30, 50, 50, 30);  // no ring at all
  EXPECT_EQ(iris_angle(&w.ws), 90);
  w.circles(500, 500, 10, 500, 500, 40);  // the ring lies outside the image
  EXPECT_EQ(iris_angle(&w.ws), 90);
}

}  // namespace
