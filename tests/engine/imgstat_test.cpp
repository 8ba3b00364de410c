// Grey-level statistics, specular spot removal and zero chains.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/edges.h"
#include "engine/feedback.h"
#include "engine/imgstat.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/hard_images.h"
#include "tests/support/synthetic_eye.h"
#include "tests/support/workspace_fixture.h"

namespace {

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

TEST(ImageStats, UniformImage) {
  mem_reset();
  const std::vector<double> pixels(6 * 7, 93.0);
  matrix* m = mat_new(6, 7, pixels.data());
  image_stats s;
  imgstat_init(&s, m, 0);
  EXPECT_EQ(s.hist.min_level, 93);
  EXPECT_EQ(s.hist.max_level, 93);
  EXPECT_EQ(s.hist.levels[93].count, 42);
  EXPECT_EQ(s.mean, 93.0);
  EXPECT_EQ(s.deviation, 0.0);
  imgstat_free(&s);
  EXPECT_EQ(s.labels, nullptr);
  EXPECT_EQ(s.work, nullptr);
  EXPECT_EQ(s.hist.levels, nullptr);
  imgstat_free(&s);
  mat_free_data(m);
  mem_free(m);
  EXPECT_EQ(g_memCurrent, 0);
  EXPECT_EQ(g_allocCount, g_freeCount);
}

TEST(ImageStats, LevelsRoundHalfUpAndStayInRange) {
  // value -> level: +0.5 truncated; values outside 0..255 are kept at the ends.
  const double values[] = {0.4, 0.5, 10, 10.49, 20, 254.6, 254.4, -3, 300, -0.7};
  const int32_t levels[] = {0, 1, 10, 10, 20, 255, 254, 0, 255, 0};
  matrix* m = mat_new(1, 10, values);
  grey_histogram h;
  imgstat_histogram(m, &h);
  std::vector<int32_t> expected(256, 0);
  for (int32_t l : levels) ++expected[l];
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(h.levels[k].level, k);
    EXPECT_EQ(h.levels[k].count, expected[k]) << k;
  }
  EXPECT_EQ(h.min_level, 0);
  EXPECT_EQ(h.max_level, 255);
  double mean, deviation;
  imgstat_mean_dev(&h, &mean, &deviation);
  double sum = 0, squares = 0;
  for (int32_t l : levels) sum += l;
  for (int32_t l : levels) squares += (l - sum / 10) * (l - sum / 10);
  EXPECT_DOUBLE_EQ(mean, sum / 10);
  EXPECT_DOUBLE_EQ(deviation, std::sqrt(squares / 10));  // population deviation
  imgstat_free_bins(&h);
  mat_free_data(m);
  mem_free(m);
}

TEST(ImageStats, ScratchIsSizedForTheImageOrTheMinimum) {
  struct Case {
    int32_t rows, cols, minimum;
    size_t ints, doubles;
  } cases[] = {{100, 80, 49152, 49152, 49152}, {200, 100, 49152, 60000, 49152}, {300, 400, 0, 360000, 240000}};
  for (const Case& c : cases) {
    mem_reset();
    // Blocks the thread kept from before could be larger than asked for.
    mem_keep_release(mem_keep_of_thread());
    matrix* m = mat_new(c.rows, c.cols, nullptr);
    for (int i = 0; i < c.rows * c.cols; ++i) m->data[i] = i % 200;
    image_stats s;
    imgstat_init(&s, m, c.minimum);
    ASSERT_NE(s.labels, nullptr);
    ASSERT_NE(s.work, nullptr);
    EXPECT_GE(malloc_usable_size(s.labels), c.ints * sizeof(int32_t));
    EXPECT_LT(malloc_usable_size(s.labels), c.ints * sizeof(int32_t) + 4096);
    EXPECT_GE(malloc_usable_size(s.work), c.doubles * sizeof(double));
    EXPECT_LT(malloc_usable_size(s.work), c.doubles * sizeof(double) + 4096);
    EXPECT_EQ(s.hist.min_level, 0);
    EXPECT_EQ(s.hist.max_level, 199);
    imgstat_free(&s);
    mat_free_data(m);
    mem_free(m);
    EXPECT_EQ(g_memCurrent, 0);
  }
}

// Scratch too large for the counted allocator is a failed allocation of the
// thread, so the localisation that needs it gives up instead of working in
// missing buffers.
TEST(ImageStats, ScratchTooLargeIsAFailedAllocation) {
  mem_reset();
  matrix* m = mat_new(10, 10, nullptr);
  for (int i = 0; i < 100; ++i) m->data[i] = i;
  const int32_t failures = mem_thread_failures();
  image_stats s;
  imgstat_init(&s, m, INT32_MAX);
  EXPECT_EQ(s.labels, nullptr);
  EXPECT_EQ(s.work, nullptr);
  EXPECT_EQ(mem_thread_failures() - failures, 2);
  EXPECT_EQ(s.hist.max_level, 99);
  imgstat_free(&s);
  mat_free_data(m);
  mem_free(m);
  EXPECT_EQ(g_allocCount, g_freeCount);
}

TEST(ImageStats, EmptyImageHasNoLevels) {
  matrix m{0, 0, nullptr};
  image_stats s;
  imgstat_init(&s, &m, 16);
  EXPECT_EQ(s.hist.min_level, -1);
  EXPECT_EQ(s.hist.max_level, -1);
  EXPECT_EQ(s.mean, 0.0);
  EXPECT_EQ(s.deviation, 0.0);
  imgstat_free(&s);
}

// ---------------------------------------------------------------------------
// Specular spots
// ---------------------------------------------------------------------------

// An image of `background` with a bright pixel at (r, c) inside a 3 x 3 ring.
std::vector<double> spot_image(int rows, int cols, double background, int r, int c, double bright, double ring) {
  std::vector<double> d(size_t(rows * cols), background);
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) d[size_t((r + i) * cols + c + j)] = (i || j) ? ring : bright;
  return d;
}

struct SpotRun {
  int result;
  int spot_count;
  std::vector<double> after;
};

SpotRun run_spot_remove(int rows, int cols, const std::vector<double>& pixels, const control_params& params) {
  tt::TestWorkspace t(rows, cols, pixels.data());
  t.ws.spot_count = 77;
  SpotRun run;
  run.result = spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work);
  run.spot_count = t.ws.spot_count;
  run.after.assign(t.ws.image->data, t.ws.image->data + rows * cols);
  return run;
}

// Positions where two images differ, with the new values.
std::vector<std::pair<int, double>> changes(const std::vector<double>& before, const std::vector<double>& after) {
  std::vector<std::pair<int, double>> out;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) out.push_back({int(i), after[i]});
  return out;
}

TEST(SpotRemove, SingleSpotIsFilledFromBeyondItsRing) {
  const std::vector<double> d = spot_image(20, 20, 100, 10, 10, 250, 10);
  const SpotRun run = run_spot_remove(20, 20, d, defaults());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.spot_count, 1);
  // Only the bright pixel changes; the ring keeps 10.
  EXPECT_EQ(changes(d, run.after), (std::vector<std::pair<int, double>>{{10 * 20 + 10, 100}}));
}

TEST(SpotRemove, RegionSizeMustBeBelowTheLargestSpot) {
  // 16 x 16 = 256 pixels; the region of the pattern has 9 pixels.
  const std::vector<double> d = spot_image(16, 16, 100, 8, 8, 250, 10);
  struct Case {
    double area;
    int spots;
  } cases[] = {{9.0 / 256, 0}, {8.0 / 256, 0}, {9.5 / 256, 1}, {0.03, 0}};
  for (const Case& c : cases) {
    control_params p = defaults();
    p[SPOT_AREA] = c.area;
    const SpotRun run = run_spot_remove(16, 16, d, p);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.spot_count, c.spots) << c.area * 256;
    EXPECT_EQ(run.after[8 * 16 + 8], c.spots ? 100.0 : 250.0) << c.area * 256;
  }
}

TEST(SpotRemove, BrightRimIsNoSpot) {
  // A ring of 150 in a background of 200, and one black pixel that puts the
  // dark threshold at 75: the rim is too bright.
  std::vector<double> d = spot_image(20, 20, 200, 10, 10, 250, 150);
  d[17 * 20 + 3] = 0;
  const SpotRun run = run_spot_remove(20, 20, d, defaults());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.spot_count, 0);
  EXPECT_EQ(run.after, d);
}

TEST(SpotRemove, PlateauGrowsAsOneRegion) {
  // A 2 x 2 plateau of 250 inside a ring of 10 (a 4 x 4 box) in 100.
  std::vector<double> d(30 * 30, 100.0);
  for (int r = 9; r <= 12; ++r)
    for (int c = 9; c <= 12; ++c) d[size_t(r * 30 + c)] = (r == 9 || r == 12 || c == 9 || c == 12) ? 10 : 250;
  const SpotRun run = run_spot_remove(30, 30, d, defaults());
  EXPECT_EQ(run.spot_count, 1);
  EXPECT_EQ(changes(d, run.after),
            (std::vector<std::pair<int, double>>{
                {10 * 30 + 10, 100}, {10 * 30 + 11, 100}, {11 * 30 + 10, 100}, {11 * 30 + 11, 100}}));
}

TEST(SpotRemove, SpotAtTheMarginStopsThereAndTakesTheMarginsValue) {
  // The spot's ring touches the one-pixel margin, which holds 5: darker than the
  // ring, so growth would take it if allowed. The fill walks stop at the margin
  // and take its value. Drawn at the top, then turned to each side.
  const int n = 20;
  using Place = std::function<int(int, int)>;
  const Place places[] = {[](int r, int c) { return r * n + c; }, [](int r, int c) { return (n - 1 - r) * n + c; },
                          [](int r, int c) { return c * n + r; }, [](int r, int c) { return c * n + (n - 1 - r); }};
  for (const Place& at : places) {
    std::vector<double> d(n * n, 100.0);
    for (int c = 0; c < n; ++c) d[size_t(at(0, c))] = 5;
    for (int r = 1; r <= 3; ++r)
      for (int c = 9; c <= 11; ++c) d[size_t(at(r, c))] = (r == 2 && c == 10) ? 250 : 10;
    // Every region pixel's walk towards the margin passes only region pixels.
    std::vector<double> expected = d;
    for (int r = 1; r <= 3; ++r)
      for (int c = 9; c <= 11; ++c) expected[size_t(at(r, c))] = 5;
    const SpotRun run = run_spot_remove(n, n, d, defaults());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.spot_count, 1);
    EXPECT_EQ(changes(d, run.after), changes(d, expected)) << "seed at " << at(2, 10);
  }
}

TEST(SpotRemove, TwoSpotsAreBothFilled) {
  std::vector<double> d = spot_image(30, 30, 100, 8, 8, 250, 10);
  const std::vector<double> second = spot_image(30, 30, 100, 20, 21, 245, 12);
  for (size_t i = 0; i < d.size(); ++i)
    if (second[i] != 100) d[i] = second[i];
  const SpotRun run = run_spot_remove(30, 30, d, defaults());
  EXPECT_EQ(run.spot_count, 2);
  EXPECT_EQ(changes(d, run.after), (std::vector<std::pair<int, double>>{{8 * 30 + 8, 100}, {20 * 30 + 21, 100}}));
}

TEST(SpotRemove, TooSmallForAnySpot) {
  // N x 0.03 must reach 1: 33 pixels are too few, 34 enough.
  struct Case {
    int rows, cols, result;
  } cases[] = {{5, 6, -1}, {3, 11, -1}, {2, 17, 0}, {1, 40, 0}};
  for (const Case& c : cases) {
    std::vector<double> d(size_t(c.rows * c.cols), 240.0);
    d[0] = 10;
    const SpotRun run = run_spot_remove(c.rows, c.cols, d, defaults());
    EXPECT_EQ(run.result, c.result) << c.rows << "x" << c.cols;
    EXPECT_EQ(run.spot_count, c.result ? 77 : 0);
    EXPECT_EQ(run.after, d);
  }
}

TEST(SpotRemove, RegionAsLargeAsTheImageNeedsNoRecursion) {
  // A cone whose peak is the one seed: growing downhill takes the whole inner
  // band (about 360000 pixels), far too large for a spot.
  const int n = 600;
  std::vector<double> d(size_t(n * n));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) d[size_t(r * n + c)] = 250 - 0.2 * std::hypot(r - 300.0, c - 300.0);
  const SpotRun run = run_spot_remove(n, n, d, defaults());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.spot_count, 0);
  EXPECT_EQ(run.after, d);
}

TEST(SpotRemove, SyntheticEyeLosesItsSpots) {
  const tt::eye_params p = tt::default_eye(280, 320);
  const tt::eye_image eye = tt::render_eye(p);
  matrix* m = tt::eye_matrix(eye);
  tt::TestWorkspace t(m->rows, m->cols, m->data);
  const control_params params = defaults();
  EXPECT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), 0);
  EXPECT_EQ(t.ws.spot_count, 2);
  for (const tt::eye_spot& s : p.spots)
    EXPECT_LT(t.at(int(s.row + 0.5), int(s.col + 0.5)), 100) << s.row << ", " << s.col;
  // Nothing outside the pupil changes.
  for (int r = 0; r < m->rows; ++r)
    for (int c = 0; c < m->cols; ++c)
      if (std::hypot(r - p.pupil.row, c - p.pupil.col) > p.pupil.radius + 1) {
        ASSERT_EQ(t.at(r, c), m->data[r * m->cols + c]) << r << ", " << c;
      }
  mat_free_data(m);
  mem_free(m);
}

// The removal written out plainly, pixel by pixel.
int reference_spot_remove(int rows, int cols, std::vector<double>& d, const control_params& params, int lo, int hi) {
  const int n = rows * cols;
  const double max_area = n * params[SPOT_AREA];
  if (max_area < 1) return -1;
  const int bright = int(std::max(0.9 * hi, double(hi - 15))), dark = int(lo + 0.3 * (hi - lo));
  std::vector<double> contrast(size_t(n), 0.0);
  double max_c = 0;
  for (int r = 2; r < rows - 2; ++r)
    for (int c = 2; c < cols - 2; ++c) {
      float s = 0;
      for (int i = r - 2; i <= r + 2; ++i)
        for (int j = c - 2; j <= c + 2; ++j)
          if (i != r || j != c)
            s += (d[size_t(r * cols + c)] - d[size_t(i * cols + j)]) / std::sqrt((i - r) * (i - r) + (j - c) * (j - c));
      contrast[size_t(r * cols + c)] = s / 24 + d[size_t(r * cols + c)] - bright;
      max_c = std::max(max_c, contrast[size_t(r * cols + c)]);
    }
  std::vector<int> label(size_t(n), -1);
  auto inner = [&](int r, int c) { return r >= 1 && r <= rows - 2 && c >= 1 && c <= cols - 2; };
  const int dr[4] = {0, 0, -1, 1}, dc[4] = {-1, 1, 0, 0};
  int spots = 0;
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) {
      const int p = r * cols + c;
      bool top = true;
      for (int k = 0; k < 4; ++k) top = top && d[size_t((r + dr[k]) * cols + c + dc[k])] <= d[size_t(p)];
      if (!top || contrast[size_t(p)] < 0.7 * max_c || d[size_t(p)] < bright) continue;
      std::vector<int> stack{p}, region;
      label[size_t(p)] = p;
      double rim = 0;
      int rim_n = 0;
      while (!stack.empty()) {
        const int q = stack.back();
        stack.pop_back();
        region.push_back(q);
        for (int k = 0; k < 4; ++k) {
          const int qr = q / cols + dr[k], qc = q % cols + dc[k], o = qr * cols + qc;
          if (!inner(qr, qc) || label[size_t(o)] >= 0) continue;
          if (d[size_t(q)] >= d[size_t(o)]) {
            label[size_t(o)] = p;
            stack.push_back(o);
          } else {
            rim += d[size_t(q)];
            ++rim_n;
          }
        }
      }
      if (double(region.size()) < max_area && rim_n > 0 && rim / rim_n <= dark) {
        ++spots;
        for (int q : region) {
          double low = 1e300;
          for (int k = 0; k < 4; ++k) {
            int qr = q / cols, qc = q % cols;
            while (label[size_t(qr * cols + qc)] == p) qr += dr[k], qc += dc[k];
            low = std::min(low, d[size_t(qr * cols + qc)]);
          }
          if (low < d[size_t(q)]) d[size_t(q)] = low;
        }
      }
      for (int q : region) label[size_t(q)] = -1;
    }
  return spots;
}

TEST(SpotRemove, MatchesThePlainRuleOnNoisyImagesWithSpots) {
  std::mt19937 gen(11);
  int found = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const int rows = 12 + int(gen() % 40), cols = 12 + int(gen() % 50);
    std::vector<double> d(size_t(rows * cols));
    const double base = 20 + gen() % 120;
    for (double& v : d) v = base + double(gen() % 2000) / 100.0;
    for (int k = 0; k < 6; ++k) {  // bright blobs of a few pixels, some on plateaus
      const int r = int(gen() % unsigned(rows)), c = int(gen() % unsigned(cols));
      const double level = 200 + gen() % 56;
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
          if (r + i >= 0 && r + i < rows && c + j >= 0 && c + j < cols && gen() % 3)
            d[size_t((r + i) * cols + c + j)] = gen() % 2 ? level : level - double(gen() % 30);
    }
    tt::TestWorkspace t(rows, cols, d.data());
    const control_params params = defaults();
    std::vector<double> expected = d;
    const int spots =
        reference_spot_remove(rows, cols, expected, params, t.ws.stats->hist.min_level, t.ws.stats->hist.max_level);
    ASSERT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), 0);
    EXPECT_EQ(t.ws.spot_count, spots) << trial;
    EXPECT_EQ(std::vector<double>(t.ws.image->data, t.ws.image->data + rows * cols), expected) << trial;
    found += spots;
  }
  EXPECT_GT(found, 30);  // the images hold real spots, not only rejected ones
}

TEST(SpotRemove, MatchesThePlainRuleOnFlatImagesWithHugeRegions) {
  // Few levels: many seeds, each of whose regions runs over much of the image
  // and is rejected for its size; small bright blobs among them are spots.
  std::mt19937 gen(5);
  for (int trial = 0; trial < 12; ++trial) {
    const int rows = 20 + int(gen() % 60), cols = 20 + int(gen() % 60);
    std::vector<double> d(size_t(rows * cols));
    for (double& v : d) v = 100 + double(gen() % (1 + trial % 4));
    for (int k = 0; k < 3; ++k) {
      const int r = 2 + int(gen() % unsigned(rows - 4)), c = 2 + int(gen() % unsigned(cols - 4));
      d[size_t(r * cols + c)] = 250;
    }
    tt::TestWorkspace t(rows, cols, d.data());
    const control_params params = defaults();
    std::vector<double> expected = d;
    const int spots =
        reference_spot_remove(rows, cols, expected, params, t.ws.stats->hist.min_level, t.ws.stats->hist.max_level);
    ASSERT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), 0);
    EXPECT_EQ(t.ws.spot_count, spots) << trial;
    EXPECT_EQ(std::vector<double>(t.ws.image->data, t.ws.image->data + rows * cols), expected) << trial;
  }
}

// Images whose regions the search could take for ones it has seen: plateaus
// below and above the largest spot, bright peaks on slopes and on flat ground,
// spots inside rejected regions and rejected regions around spots, few levels
// or fractional ones. Drawn from `gen` as a stack of shapes.
std::vector<double> region_puzzle(std::mt19937& gen, int rows, int cols) {
  const auto pick = [&](int n) { return int(gen() % unsigned(n)); };
  std::vector<double> d(size_t(rows * cols));
  const int ground = pick(4);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      double v = 120;
      if (ground == 1) v = 60 + r * (120.0 / rows);  // a slope
      if (ground == 2) v = 100 + pick(3);            // few levels
      if (ground == 3) v = 90 + (r / 4 + c / 4) % 3 * 20;
      d[size_t(r * cols + c)] = v;
    }
  for (int k = pick(12); k >= 0; --k) {
    const int kind = pick(5), r0 = pick(rows), c0 = pick(cols), h = 1 + pick(rows / 2 + 1), w = 1 + pick(cols / 2 + 1);
    const double level = pick(4) == 0 ? 255 : 150 + pick(106) + (pick(5) == 0 ? 0.25 * pick(4) : 0.0);
    for (int r = r0; r < std::min(rows, r0 + h); ++r)
      for (int c = c0; c < std::min(cols, c0 + w); ++c) {
        double& v = d[size_t(r * cols + c)];
        if (kind == 0) v = level;                                                                   // a plateau
        if (kind == 1 && (r - r0) % 3 == 1 && (c - c0) % 3 == 1) v = level;                         // peaks
        if (kind == 2) v = (r == r0 || c == c0 || r == r0 + h - 1 || c == c0 + w - 1) ? level : v;  // a wall
        if (kind == 3) v = 10 + pick(20);                                                           // a dark basin
        if (kind == 4 && (r + c) % 2) v = level - pick(3);                                          // a fine checker
      }
  }
  for (int k = pick(6); k > 0; --k) {  // spots in dark rings
    const int r = 1 + pick(rows - 2), c = 1 + pick(cols - 2);
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        if (r + i >= 0 && r + i < rows && c + j >= 0 && c + j < cols) d[size_t((r + i) * cols + c + j)] = 10 + pick(30);
    d[size_t(r * cols + c)] = 240 + pick(16);
  }
  return d;
}

TEST(SpotRemove, MatchesThePlainRuleWhereRegionsMeetEachOther) {
  // SPOT_AREA from a few pixels to the whole image.
  const double areas[] = {0.03, 0.01, 0.1, 0.3, 1.0, 0.002};
  const int trials = std::getenv("TARVEX_SPOT_TRIALS") ? std::atoi(std::getenv("TARVEX_SPOT_TRIALS")) : 1000;
  std::mt19937 gen(23);
  int spots_seen = 0, rejected_many = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const int rows = 6 + int(gen() % 45), cols = 6 + int(gen() % 45);
    const std::vector<double> d = region_puzzle(gen, rows, cols);
    tt::TestWorkspace t(rows, cols, d.data());
    control_params params = defaults();
    params[SPOT_AREA] = areas[trial % 6];
    std::vector<double> expected = d;
    const int spots =
        reference_spot_remove(rows, cols, expected, params, t.ws.stats->hist.min_level, t.ws.stats->hist.max_level);
    ASSERT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), spots < 0 ? -1 : 0) << trial;
    if (spots < 0) continue;
    ASSERT_EQ(t.ws.spot_count, spots) << trial;
    ASSERT_EQ(std::vector<double>(t.ws.image->data, t.ws.image->data + rows * cols), expected) << trial;
    spots_seen += spots;
    rejected_many += spots == 0;
  }
  EXPECT_GT(spots_seen, trials / 4);
  EXPECT_GT(rejected_many, trials / 20);
}

// The images built to be the search's worst cases, by name.
class SpotSearch : public ::testing::TestWithParam<std::string> {};

std::string kind_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

TEST_P(SpotSearch, MatchesThePlainRule) {
  const tt::eye_image im = tt::hard_image(GetParam(), 96, 128);
  const std::vector<double> d(im.pixels.begin(), im.pixels.end());
  tt::TestWorkspace t(im.rows, im.cols, d.data());
  const control_params params = defaults();
  std::vector<double> expected = d;
  const int spots =
      reference_spot_remove(im.rows, im.cols, expected, params, t.ws.stats->hist.min_level, t.ws.stats->hist.max_level);
  ASSERT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), 0);
  EXPECT_EQ(t.ws.spot_count, spots);
  EXPECT_EQ(std::vector<double>(t.ws.image->data, t.ws.image->data + im.rows * im.cols), expected);
}

INSTANTIATE_TEST_SUITE_P(HardImages, SpotSearch, ::testing::ValuesIn(tt::hard_image_kinds()), kind_name);

// Seeds that would each grow a region of the largest spot's size again, such
// as every pixel of a bright plateau, cost the search no more than a few steps
// a pixel: it grows no region it has grown and rejected before.
class SpotSearchCost : public ::testing::TestWithParam<std::string> {};

TEST_P(SpotSearchCost, StaysWithinAFewStepsAPixel) {
  const int rows = 768, cols = 1024;
  const tt::eye_image im = tt::hard_image(GetParam(), rows, cols);
  matrix* m = tt::eye_matrix(im);
  tt::TestWorkspace t(rows, cols, m->data);
  const control_params params = defaults();
  ASSERT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), 0);
  EXPECT_LE(spot_last_steps(), 3 * int64_t(rows) * cols);
  mat_free_data(m);
  mem_free(m);
}

INSTANTIATE_TEST_SUITE_P(HardImages, SpotSearchCost, ::testing::Values("noise", "plateau", "spots", "squares", "eye"),
                         kind_name);

// Bright peaks on a slope, and checkerboards whose filled squares join ever
// larger dark regions: every seed's region differs from the last, and each is
// as large as the largest spot. The channel image smoothed as the
// full-resolution pass smooths it before its search: every seed of its ridge
// grows the same region down the image's columns again, the costliest steps a
// search takes (20 million of them at this size, each on other cache lines
// than the last). The search gives up at its bound and says so.
struct RefusedSearch {
  const char* kind;
  int side;
  bool smoothed;
};

class SpotSearchRefused : public ::testing::TestWithParam<RefusedSearch> {};

TEST_P(SpotSearchRefused, AtItsBoundWithALine) {
  const int rows = GetParam().side, cols = GetParam().side;
  const std::string kind = GetParam().kind;
  const tt::eye_image im = tt::hard_image(kind, rows, cols);
  matrix* m = tt::eye_matrix(im);
  tt::TestWorkspace t(rows, cols, m->data);
  if (GetParam().smoothed) smooth_image(t.ws.image, t.ws.stats->work, 0.8);
  const control_params params = defaults();
  tt::TempDir dir;
  const std::string log = tt::open_test_log("spot_" + kind);
  EXPECT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), k_spot_refused);
  const int64_t bound = spot_max_steps(int64_t(rows) * cols);
  // It stops at the first step beyond the bound, or after the fill or the
  // look over the region in hand (four steps a pixel of a spot at most).
  EXPECT_GT(spot_last_steps(), bound);
  EXPECT_LE(spot_last_steps(), bound + 5 * int64_t(0.03 * rows * cols));
  const auto lines = tt::log_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("\t!!!spot search too costly:\tregions=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].find(",steps>")), ",steps>" + std::to_string(bound)) << lines[0];
  CloseLog();
  mat_free_data(m);
  mem_free(m);
}

INSTANTIATE_TEST_SUITE_P(HardImages, SpotSearchRefused,
                         ::testing::Values(RefusedSearch{"peaks", 1536, false}, RefusedSearch{"checker2", 1536, false},
                                           RefusedSearch{"checker8", 1536, false},
                                           RefusedSearch{"channel", 1024, true}),
                         [](const ::testing::TestParamInfo<RefusedSearch>& info) {
                           return std::string(info.param.kind) + (info.param.smoothed ? "_smoothed" : "");
                         });

int64_t g_spot_points = 0;
void count_spot_points(int32_t step) { g_spot_points += step == FEEDBACK_STEP_SPOTS; }

// However small its regions, the search looks for a stop every 65536 pops, or
// after the look over the region in hand (four steps a pixel of the largest
// spot at most): on the smoothed channel image every seed of the ridge, all in
// a few rows, grows a region of some 55000 pixels again, which a stop point
// of each region's own (every 65536 of its pixels) would never reach.
TEST(SpotSearch, HeedsAStopThroughManySmallRegions) {
  const int rows = 1536, cols = 1536;
  const tt::eye_image im = tt::hard_image("channel", rows, cols);
  matrix* m = tt::eye_matrix(im);
  tt::TestWorkspace t(rows, cols, m->data);
  smooth_image(t.ws.image, t.ws.stats->work, 0.8);
  const control_params params = defaults();
  tt::TempDir dir;
  const std::string log = tt::open_test_log("spot_stops");
  feedback fb{};
  g_spot_points = 0;
  feedback_stop_hook(count_spot_points);
  {
    const feedback_watch watch(&fb);
    EXPECT_EQ(spot_remove(&params, &t.ws, t.ws.stats->labels, t.ws.stats->work), k_spot_refused);
  }
  feedback_stop_hook(nullptr);
  const int64_t largest_spot = int64_t(params[SPOT_AREA] * rows * cols);
  EXPECT_GT(spot_last_steps(), 20 * (65536 + 4 * largest_spot));
  EXPECT_GE(g_spot_points, spot_last_steps() / (65536 + 4 * largest_spot));
  CloseLog();
  mat_free_data(m);
  mem_free(m);
}

// ---------------------------------------------------------------------------
// Zero chains
// ---------------------------------------------------------------------------

struct Chains {
  int count;
  std::vector<int32_t> ends;
  std::vector<int32_t> pixels;
};

Chains zero_chains(int rows, int cols, const std::vector<double>& d) {
  matrix m{rows, cols, const_cast<double*>(d.data())};
  Chains out;
  out.ends.assign(size_t(rows * cols + 1), -1);
  out.pixels.assign(size_t(rows * cols), -1);
  out.count = trace_zero_chains(&m, out.ends.data(), out.pixels.data());
  out.ends.resize(size_t(out.count + 1));
  out.pixels.resize(size_t(out.ends.back()));
  return out;
}

TEST(ZeroChains, HorizontalLineIsOneChain) {
  std::vector<double> d(5 * 9, 7.0);
  for (int c = 1; c <= 7; ++c) d[size_t(2 * 9 + c)] = 0;
  const Chains z = zero_chains(5, 9, d);
  EXPECT_EQ(z.count, 1);
  EXPECT_EQ(z.ends, (std::vector<int32_t>{0, 7}));
  EXPECT_EQ(z.pixels, (std::vector<int32_t>{19, 20, 21, 22, 23, 24, 25}));
}

TEST(ZeroChains, TBreaksAtItsJunction) {
  // A bar of 7 in row 1 (columns 1..7), a stem of 4 below column 4.
  const int rows = 7, cols = 9;
  std::vector<double> d(rows * cols, 3.0);
  for (int c = 1; c <= 7; ++c) d[size_t(1 * cols + c)] = 0;
  for (int r = 2; r <= 5; ++r) d[size_t(r * cols + 4)] = 0;
  const Chains z = zero_chains(rows, cols, d);
  EXPECT_EQ(z.count, 3);
  EXPECT_EQ(z.ends, (std::vector<int32_t>{0, 5, 7, 11}));
  EXPECT_EQ(z.pixels, (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16, 22, 31, 40, 49}));
}

TEST(ZeroChains, ValuesBetweenMinusOneAndOneCountAsZero) {
  const std::vector<double> d = {0.99, -0.99, 1.0, -1.0, 0.0, -0.0, 5, 2.5};
  const Chains z = zero_chains(1, 8, d);
  EXPECT_EQ(z.count, 2);
  EXPECT_EQ(z.ends, (std::vector<int32_t>{0, 2, 4}));
  EXPECT_EQ(z.pixels, (std::vector<int32_t>{0, 1, 4, 5}));
}

TEST(ZeroChains, EveryZeroPixelOnceInConnectedSteps) {
  std::mt19937 gen(42);
  for (int trial = 0; trial < 40; ++trial) {
    const int rows = 5 + trial % 9, cols = 4 + trial % 13;
    std::vector<double> d(size_t(rows * cols));
    std::set<int32_t> zeros;
    for (int i = 0; i < rows * cols; ++i) {
      d[size_t(i)] = gen() % 5 < 2 ? 0.0 : 9.0;
      if (d[size_t(i)] == 0) zeros.insert(i);
    }
    const Chains z = zero_chains(rows, cols, d);
    EXPECT_EQ(std::set<int32_t>(z.pixels.begin(), z.pixels.end()), zeros);
    EXPECT_EQ(z.pixels.size(), zeros.size());
    for (int k = 0; k < z.count; ++k) {
      ASSERT_LT(z.ends[size_t(k)], z.ends[size_t(k + 1)]);
      for (int32_t i = z.ends[size_t(k)] + 1; i < z.ends[size_t(k + 1)]; ++i) {
        const int32_t a = z.pixels[size_t(i - 1)], b = z.pixels[size_t(i)];
        EXPECT_LE(std::abs(a / cols - b / cols), 1);
        EXPECT_LE(std::abs(a % cols - b % cols), 1);
      }
    }
  }
}

}  // namespace
