// Recursive Gaussian smoothing and the edge detector.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/edges.h"
#include "engine/imgstat.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"
#include "tests/support/workspace_fixture.h"

namespace {

using std::numbers::pi;
// Gradient magnitude per unit of h at the maximum of the profile 0 h 2h.
const double kUnit = 0.5 + 3 * std::sqrt(2.0) / 8;

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

// ---------------------------------------------------------------------------
// Recursive Gaussian
// ---------------------------------------------------------------------------

TEST(GaussCoefficients, BothValuesOfQInUse) {
  struct Case {
    double q, b0, a, b, c, weight;
  } cases[] = {{1.0, 5.872685, 1.118216, -0.458855, 0.071893, 0.268746},
               {0.8, 4.663707, 0.950268, -0.335031, 0.046351, 0.338412}};
  for (const Case& k : cases) {
    double b0, a, b, c;
    gauss_coefficients(k.q, &b0, &a, &b, &c);
    EXPECT_NEAR(b0, k.b0, 5e-7) << k.q;
    EXPECT_NEAR(a, k.a, 5e-7) << k.q;
    EXPECT_NEAR(b, k.b, 5e-7) << k.q;
    EXPECT_NEAR(c, k.c, 5e-7) << k.q;
    EXPECT_NEAR(1 - a - b - c, k.weight, 5e-7) << k.q;
  }
}

TEST(IirPass, RecursionStrideAndShortLines) {
  const double in[5] = {1, 2, 3, 4, 5};
  double out[5] = {0, 0, 0, -1, -1};
  iir_pass(5, in, 0.5, 0.25, 0.125, 1, out);
  EXPECT_EQ(out[3], 4 - 2 - 1 - 0.5);
  EXPECT_EQ(out[4], 5 + 0.5 * (0.5 - 5) + 0.25 * (0 - 5) + 0.125 * (0 - 5));

  // Backwards over every other element: the elements between stay untouched.
  const double rin[10] = {50, 0, 40, 0, 30, 0, 20, 0, 10, 0};
  double rout[10] = {-1, -1, -1, -1, -1, -1, 0, -1, 0, -1};
  rout[4] = 0;
  iir_pass(5, rin + 8, 0.5, 0.25, 0.125, -2, rout + 8);
  EXPECT_EQ(rout[2], 40 - 20 - 10 - 5);
  EXPECT_EQ(rout[0], 50 + 0.5 * (5 - 50) + 0.25 * (0 - 50) + 0.125 * (0 - 50));
  for (int i = 1; i < 10; i += 2) EXPECT_EQ(rout[i], -1.0) << i;

  double shortline[3] = {7, 8, 9};
  iir_pass(3, in, 0.5, 0.25, 0.125, 1, shortline);
  EXPECT_EQ(shortline[2], 9.0);
}

// The smoothing written out plainly, one line at a time through std::vector.
std::vector<double> reference_smooth(int rows, int cols, std::vector<double> w, double q) {
  double b0, a, b, c;
  gauss_coefficients(q, &b0, &a, &b, &c);
  auto filter = [&](std::vector<double>& x) {
    const size_t n = x.size();
    if (n <= 3) return;
    std::vector<double> f(x.begin(), x.begin() + 3);
    for (size_t m = 3; m < n; ++m)
      f.push_back(x[m] + a * (f[m - 1] - x[m]) + b * (f[m - 2] - x[m]) + c * (f[m - 3] - x[m]));
    // Backward from the unfiltered last three values.
    for (size_t m = n - 4; m + 1 > 0; --m)
      x[m] = f[m] + a * (x[m + 1] - f[m]) + b * (x[m + 2] - f[m]) + c * (x[m + 3] - f[m]);
  };
  for (int col = 0; col < cols; ++col) {
    std::vector<double> line(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) line[size_t(r)] = w[size_t(r * cols + col)];
    filter(line);
    for (int r = 0; r < rows; ++r) w[size_t(r * cols + col)] = line[size_t(r)];
  }
  for (int r = 0; r < rows; ++r) {
    std::vector<double> line(w.begin() + r * cols, w.begin() + (r + 1) * cols);
    filter(line);
    std::copy(line.begin(), line.end(), w.begin() + r * cols);
  }
  for (double& v : w) v = std::min(255.0, double(int(v + 0.5)));
  return w;
}

std::vector<double> smoothed(int rows, int cols, const std::vector<double>& d, double q) {
  matrix m{rows, cols, const_cast<double*>(d.data())};
  std::vector<double> out(d.size(), -99);
  gauss_smooth(&m, out.data(), q);
  return out;
}

TEST(GaussSmooth, MatchesThePlainColumnsThenRowsFilter) {
  std::mt19937 gen(7);
  const int sizes[][2] = {{1, 1}, {2, 9}, {3, 3}, {4, 4}, {5, 17}, {17, 5}, {31, 40}, {64, 3}};
  for (const auto& s : sizes)
    for (double q : {1.0, 0.8, 2.5}) {
      std::vector<double> d(size_t(s[0] * s[1]));
      for (double& v : d) v = double(gen() % 256);
      EXPECT_EQ(smoothed(s[0], s[1], d, q), reference_smooth(s[0], s[1], d, q)) << s[0] << "x" << s[1] << " q " << q;
    }
}

TEST(GaussSmooth, OutputRoundingAndClipping) {
  // Three rows and three columns or fewer are not filtered at all.
  const std::vector<double> d = {254.5, 300.2, -0.7, -1.7, 254.49, 0.5, -1.5, 12.0, 77.7};
  const std::vector<double> out = smoothed(3, 3, d, 1.0);
  EXPECT_EQ(out, (std::vector<double>{255, 255, 0, -1, 254, 1, -1, 12, 78}));
  EXPECT_FALSE(std::signbit(out[2]));
}

TEST(GaussSmooth, ShortSidesAreFilteredAlongTheOtherAxisOnly) {
  std::mt19937 gen(3);
  std::vector<double> d(3 * 12);
  for (double& v : d) v = double(gen() % 256);
  const std::vector<double> wide = smoothed(3, 12, d, 1.0);
  for (int r = 0; r < 3; ++r) {
    const std::vector<double> row(d.begin() + r * 12, d.begin() + (r + 1) * 12);
    EXPECT_EQ(std::vector<double>(wide.begin() + r * 12, wide.begin() + (r + 1) * 12), smoothed(1, 12, row, 1.0));
  }
  // The same pixels as 12 rows of 3: columns only.
  std::vector<double> t(d.size());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 12; ++c) t[size_t(c * 3 + r)] = d[size_t(r * 12 + c)];
  const std::vector<double> tall = smoothed(12, 3, t, 1.0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 12; ++c) EXPECT_EQ(tall[size_t(c * 3 + r)], wide[size_t(r * 12 + c)]);
}

TEST(GaussSmooth, ConstantStaysAndTheInputIsKept) {
  const std::vector<double> d(20 * 30, 123.0);
  EXPECT_EQ(smoothed(20, 30, d, 1.0), d);
  mem_reset();
  std::vector<double> step(20 * 30, 0.0);
  for (int i = 0; i < 20 * 30; ++i) step[size_t(i)] = (i % 30) < 15 ? 0 : 200;
  const std::vector<double> copy = step;
  const std::vector<double> out = smoothed(20, 30, step, 1.0);
  EXPECT_EQ(step, copy);
  EXPECT_EQ(g_allocCount, g_freeCount);
  EXPECT_EQ(g_memCurrent, 0);
  // A step is spread over a few columns and keeps its ends.
  EXPECT_EQ(out[10 * 30 + 0], 0.0);
  EXPECT_EQ(out[10 * 30 + 29], 200.0);
  EXPECT_GT(out[10 * 30 + 14], 0.0);
  EXPECT_LT(out[10 * 30 + 15], 200.0);
}

TEST(SmoothImage, ReplacesTheImageThroughTheWorkBuffer) {
  std::vector<double> d(8 * 9);
  for (size_t i = 0; i < d.size(); ++i) d[i] = double((i * 37) % 256);
  const std::vector<double> expected = smoothed(8, 9, d, 0.8);
  std::vector<double> work(2 * d.size() + 5, 1e9);
  matrix m{8, 9, d.data()};
  smooth_image(&m, work.data(), 0.8);
  EXPECT_EQ(d, expected);
  EXPECT_EQ(work[2 * d.size()], 1e9);  // only 2N elements of the buffer are used
}

// ---------------------------------------------------------------------------
// Edge detector
// ---------------------------------------------------------------------------

struct Edges {
  int strong;
  std::vector<int32_t> map;
  std::vector<double> mag, dir;
};

Edges detect(int rows, int cols, const std::vector<double>& d, int hi, int lo, double t) {
  matrix m{rows, cols, const_cast<double*>(d.data())};
  Edges e;
  const size_t n = size_t(rows * cols);
  e.map.assign(n, 0);
  e.mag.assign(n, -5);
  e.dir.assign(n, -5);
  e.strong = edge_detect(&m, hi, lo, e.map.data(), e.mag.data(), e.dir.data(), t);
  return e;
}

// Every row the same: a column profile.
std::vector<double> columns(int rows, const std::vector<double>& profile) {
  std::vector<double> d;
  for (int r = 0; r < rows; ++r) d.insert(d.end(), profile.begin(), profile.end());
  return d;
}

TEST(EdgeDetect, IdealStepHasTwoEqualMaximaAndSoNoEdge) {
  const int rows = 20, cols = 10;
  const Edges e = detect(rows, cols, columns(rows, {0, 0, 0, 0, 0, 100, 100, 100, 100, 100}), 100, 0, 5);
  EXPECT_EQ(e.strong, 0);
  const double m1 = 50, m2 = std::sqrt(2 * 37.5 * 37.5);
  EXPECT_NEAR(m2, 53.0330, 5e-5);
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t k = size_t(r * cols + c);
      const bool at_step = c == 4 || c == 5;
      EXPECT_DOUBLE_EQ(e.mag[k], at_step ? (m1 + m2) / 2 : 0.0) << r << "," << c;
      if (at_step) {
        EXPECT_NEAR(std::sin(e.dir[k]), 0.0, 1e-12);  // horizontal: bin 0
      }
    }
  EXPECT_NEAR(e.mag[5 * cols + 4], 51.5165, 5e-5);
  for (int32_t v : e.map) EXPECT_EQ(v, 0);
  // The one-pixel border keeps magnitude and direction 0.
  for (int c = 0; c < cols; ++c) EXPECT_EQ(e.mag[size_t(c)], 0.0);
  for (int r = 0; r < rows; ++r) EXPECT_EQ(e.dir[size_t(r * cols)], 0.0);
}

TEST(EdgeDetect, DirectionsPointFromBrightToDark) {
  // A bright spot in the middle of a dark square: around it the gradient
  // direction points away from the spot's centre, atan2(row, column).
  const int n = 21;
  std::vector<double> d(n * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      d[size_t(r * n + c)] = 200 * std::exp(-(std::pow(r - 10, 2) + std::pow(c - 10, 2)) / 18);
  const Edges e = detect(n, n, d, 255, 0, 5);
  for (double deg = -135; deg <= 135; deg += 45) {
    const double a = deg * pi / 180;
    const int r = 10 + int(std::lround(3 * std::sin(a))), c = 10 + int(std::lround(3 * std::cos(a)));
    EXPECT_NEAR(e.dir[size_t(r * n + c)], std::atan2(r - 10, c - 10), 0.05) << deg;
  }
}

TEST(EdgeDetect, StrongAndWeakThresholds) {
  // Column 4 of the profile 0 0 0 0 h 2h 2h .. is a strict maximum of
  // magnitude 2h (1/2 + 3 sqrt(2) / 8) / 2 with a horizontal direction.
  const int rows = 12;
  auto profile = [](double h) { return std::vector<double>{0, 0, 0, 0, h, 2 * h, 2 * h, 2 * h, 2 * h}; };
  struct Case {
    double magnitude;
    int32_t value;
  } cases[] = {{0.49, 0}, {0.5 * (1 + 1e-9), 10}, {4.99, 10}, {5 * (1 + 1e-9), 1}, {40, 1}};
  for (const Case& c : cases) {
    const Edges e = detect(rows, 9, columns(rows, profile(c.magnitude / kUnit)), 1000, -1000, 5);
    for (int r = 1; r < rows - 1; ++r) {
      EXPECT_NEAR(e.mag[size_t(r * 9 + 4)], c.magnitude, 1e-9);
      EXPECT_EQ(e.map[size_t(r * 9 + 4)], c.value) << c.magnitude << " row " << r;
      for (int col : {3, 5}) EXPECT_EQ(e.map[size_t(r * 9 + col)], 0);
    }
    EXPECT_EQ(e.strong, c.value == 1 ? rows - 2 : 0);
  }
  // Exactly at the weak threshold counts, just below does not.
  const Edges probe = detect(rows, 9, columns(rows, profile(1.0)), 1000, -1000, 5);
  const double g = probe.mag[5 * 9 + 4];
  for (double t : {10 * g, std::nextafter(10 * g, 1e9)}) {
    const bool kept = g >= t / 10;
    const Edges e = detect(rows, 9, columns(rows, profile(1.0)), 1000, -1000, t);
    EXPECT_EQ(e.map[5 * 9 + 4], kept ? 10 : 0) << t;
  }
}

TEST(EdgeDetect, IntensityWindowMarksAndExcludes) {
  // Levels 20 to 220 with the default window: hi = 180, lo = 20.
  const int n = 40;
  std::vector<double> d(n * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) d[size_t(r * n + c)] = c < 20 ? 20 : c == 20 ? 160 : 220;
  tt::TestWorkspace t(n, n, d.data());
  ASSERT_EQ(t.ws.stats->hist.min_level, 20);
  ASSERT_EQ(t.ws.stats->hist.max_level, 220);
  const control_params params = defaults();
  edge_stage(&t.ws, &params);
  int outside = 0, edges = 0;
  for (int r = 1; r < n - 1; ++r)
    for (int c = 1; c < n - 1; ++c) {
      const double v = t.at(r, c);
      const int32_t e = t.ws.edge_map[r * n + c];
      EXPECT_EQ(e == -1, v > 180 || v < 20) << r << "," << c << " " << v;
      outside += e == -1;
      edges += e == 1;
    }
  EXPECT_GT(outside, 0);
  EXPECT_GT(edges, 0);  // the step's dark side still gives edges
}

TEST(EdgeDetect, TopAndBottomTenthHoldNoMaxima) {
  const int rows = 100;
  const Edges e = detect(rows, 9, columns(rows, {0, 0, 0, 0, 50, 100, 100, 100, 100}), 1000, -1000, 5);
  for (int r = 0; r < rows; ++r) EXPECT_EQ(e.map[size_t(r * 9 + 4)], r >= 10 && r <= 89 ? 1 : 0) << r;
  EXPECT_EQ(e.strong, 80);
  // Below ten rows no rows are cut, but the border rows have no neighbours.
  const Edges small = detect(6, 9, columns(6, {0, 0, 0, 0, 50, 100, 100, 100, 100}), 1000, -1000, 0);
  for (int r = 0; r < 6; ++r) EXPECT_EQ(small.map[size_t(r * 9 + 4)], r >= 1 && r <= 4 ? 1 : 0) << r;
}

// A vertical line at column `col` from row `top` to row `bottom` (profile
// 0 h 2h 2h .. to the last column) whose magnitude grows evenly from `from` to
// `to`, so the line holds one strict maximum per row and no other weak ones.
void draw_line(std::vector<double>& d, int cols, int col, int top, int bottom, double from, double to) {
  for (int r = top; r <= bottom; ++r) {
    const double h = (from + (to - from) * (r - top) / (bottom - top)) / kUnit;
    d[size_t(r * cols + col)] = h;
    for (int c = col + 1; c < cols; ++c) d[size_t(r * cols + c)] = 2 * h;
  }
}

TEST(EdgeDetect, HysteresisLinksWholeChainsInAnyOrder) {
  // The chain is weak from its top and strong only near its bottom (magnitude
  // 5 is reached at row 50): scanning top-down, each pass can promote only one
  // more pixel.
  const int rows = 80, cols = 12;
  std::vector<double> d(size_t(rows * cols), 0.0);
  draw_line(d, cols, 4, 8, 64, 2, 6);
  const Edges e = detect(rows, cols, d, 1000, -1000, 5);
  for (int r = 10; r <= 62; ++r) EXPECT_EQ(e.map[size_t(r * cols + 4)], 1) << "row " << r;
  // Only maxima at or above t are counted, whatever was linked.
  int strong = 0, linked = 0;
  for (size_t k = 0; k < e.map.size(); ++k) {
    strong += e.map[k] == 1 && e.mag[k] >= 5;
    linked += e.map[k] == 1 && e.mag[k] < 5;
  }
  EXPECT_EQ(e.strong, strong);
  EXPECT_GE(linked, 40);

  // The same chain never reaching 5 stays weak, and nothing is counted.
  std::vector<double> weak(size_t(rows * cols), 0.0);
  draw_line(weak, cols, 4, 8, 64, 2, 4.5);
  const Edges w = detect(rows, cols, weak, 1000, -1000, 5);
  EXPECT_EQ(w.strong, 0);
  for (int r = 10; r <= 62; ++r) EXPECT_EQ(w.map[size_t(r * cols + 4)], 10) << "row " << r;
  for (int32_t v : w.map) EXPECT_NE(v, 1);
}

TEST(EdgeDetect, DiagonalChainLinksThroughCorners) {
  // A line along r + c = 50 (profile 0 h 2h across it) whose magnitude grows
  // from 3 at the top to 6 at the bottom; its pixels touch only at corners.
  const int n = 60;
  std::vector<double> d(size_t(n * n), 0.0);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const double s = r + c - 50.0, h = (3 + 3.0 * r / (n - 1)) / kUnit;
      d[size_t(r * n + c)] = s < 0 ? 0 : s < 1 ? h : 2 * h;
    }
  const Edges e = detect(n, n, d, 1000, -1000, 5);
  for (int r = 6; r <= 49; ++r) {
    EXPECT_EQ(e.map[size_t(r * n + 50 - r)], 1) << r;
    EXPECT_NEAR(e.dir[size_t(r * n + 50 - r)], -0.75 * pi, 0.03) << r;
  }
  int unlinked = 0;
  for (int32_t v : e.map) unlinked += v == 10;
  EXPECT_EQ(unlinked, 0);
  EXPECT_GT(e.strong, 0);
  EXPECT_LT(e.strong, 20);
}

TEST(EdgeStage, SyntheticEyeHasEdgesOnBothCircles) {
  const tt::eye_params p = tt::default_eye(280, 320);
  const tt::eye_image eye = tt::render_eye(p);
  matrix* m = tt::eye_matrix(eye);
  tt::TestWorkspace t(m->rows, m->cols, m->data);
  const control_params params = defaults();
  spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work);
  const int strong = edge_stage(&t.ws, &params);
  EXPECT_GT(strong, 0);
  for (const tt::eye_circle& circle : {p.pupil, p.iris}) {
    int hit = 0, aimed = 0, samples = 0;
    for (int k = 0; k < 72; ++k) {
      const double a = k * 2 * pi / 72;
      const double row = circle.row + circle.radius * std::sin(a), col = circle.col + circle.radius * std::cos(a);
      if (row < 28 + 2 || row > 280 - 28 - 3) continue;  // the top and bottom tenth hold no edges
      ++samples;
      bool near = false;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc) {
          const int r = int(std::lround(row)) + dr, c = int(std::lround(col)) + dc;
          near = near || t.ws.edge_map[r * m->cols + c] == 1;
        }
      hit += near;
      // Away from the +-180 degree seam the direction points at the centre.
      const double inward = std::atan2(circle.row - row, circle.col - col);
      if (std::abs(inward) < 2.5) {
        const int r = int(std::lround(row)), c = int(std::lround(col));
        aimed += std::abs(t.ws.grad_dir[r * m->cols + c] - inward) < 0.35;
      } else {
        ++aimed;
      }
    }
    EXPECT_GT(hit, samples * 8 / 10) << circle.radius;
    EXPECT_GT(aimed, samples * 8 / 10) << circle.radius;
  }
  mat_free_data(m);
  mem_free(m);
}

}  // namespace
