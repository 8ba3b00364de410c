// Digital circles, their erasure and support score, and the Hough voting table.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <vector>

#include "engine/circles.h"
#include "tarvex/tarvex.h"

namespace {

matrix size_of(int32_t rows, int32_t cols) { return matrix{rows, cols, nullptr}; }

std::vector<int32_t> circle(const matrix& size, double row0, double col0, double r) {
  std::vector<int32_t> out(8 * (std::max(0, int(r + 0.5)) + 1));
  out.resize(circle_pixels(&size, row0, col0, r, out.data()));
  return out;
}

std::map<int32_t, int> multiplicity(const std::vector<int32_t>& list) {
  std::map<int32_t, int> m;
  for (int32_t p : list) ++m[p];
  return m;
}

TEST(CirclePixels, CountsAndRepeats) {
  struct Case {
    double r;
    size_t entries, distinct;
  } cases[] = {{3, 24, 16}, {5, 32, 28}, {12, 72, 68}, {0.2, 8, 1}, {-2, 0, 0}, {-1.4, 8, 1}, {-1.5, 0, 0}};
  const matrix size = size_of(100, 100);
  for (const Case& c : cases) {
    const std::vector<int32_t> list = circle(size, 50, 50, c.r);
    EXPECT_EQ(list.size(), c.entries) << "r=" << c.r;
    EXPECT_EQ(multiplicity(list).size(), c.distinct) << "r=" << c.r;
  }
}

TEST(CirclePixels, RepeatsOfRadiusThreeAreTheAxisAndDiagonalPixels) {
  const matrix size = size_of(100, 100);
  const std::vector<int32_t> list = circle(size, 50, 50, 3);
  std::set<std::pair<int, int>> twice;
  for (auto [p, n] : multiplicity(list)) {
    EXPECT_LE(n, 2);
    if (n == 2) twice.insert({p / 100 - 50, p % 100 - 50});
  }
  const std::set<std::pair<int, int>> expected = {{0, 3}, {0, -3}, {3, 0}, {-3, 0}, {2, 2}, {2, -2}, {-2, 2}, {-2, -2}};
  EXPECT_EQ(twice, expected);
  // The first step lists (j, i) first: the pixel right of the centre.
  EXPECT_EQ(list[0], 50 * 100 + 53);
}

TEST(CirclePixels, PixelsLieOnTheRadius) {
  const matrix size = size_of(200, 200);
  for (double r : {4.0, 7.5, 19.0, 33.3, 60.0}) {
    const std::vector<int32_t> list = circle(size, 100, 100, r);
    for (int32_t p : list) {
      const double d = std::hypot(p / 200 - 100, p % 200 - 100);
      EXPECT_LT(std::fabs(d - r), 0.75) << "r=" << r << " at " << p;
    }
    // A closed curve: every distinct pixel has an 8-neighbour on the circle.
    const auto m = multiplicity(list);
    for (auto [p, n] : m) {
      int neighbours = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && m.count(p + dr * 200 + dc)) ++neighbours;
      EXPECT_GE(neighbours, 2) << "r=" << r;
    }
  }
}

TEST(CirclePixels, ClippedToTheImage) {
  const matrix size = size_of(40, 30);
  // About the corner only the quarter with row, column >= 0 remains.
  const std::vector<int32_t> corner = circle(size, 0, 0, 10);
  ASSERT_FALSE(corner.empty());
  for (int32_t p : corner) EXPECT_TRUE(p >= 0 && p < 40 * 30);
  EXPECT_EQ(multiplicity(corner).count(10), 1u);       // (0, 10)
  EXPECT_EQ(multiplicity(corner).count(10 * 30), 1u);  // (10, 0)
  // Row -0.5 + 0 truncates to row 0, which is inside.
  const std::vector<int32_t> half = circle(size, -0.5, 15, 5);
  const auto m = multiplicity(half);
  EXPECT_TRUE(m.count(0 * 30 + 20));  // offset (0, +5)
  EXPECT_TRUE(m.count(0 * 30 + 10));  // offset (0, -5)
  for (auto [p, n] : m) EXPECT_LT(p / 30, 5);
}

TEST(CircleErase, ZeroesExactlyTheCircle) {
  mem_reset();
  matrix* img = mat_new(60, 70, nullptr);
  for (int k = 0; k < 60 * 70; ++k) img->data[k] = 7.0;
  circle_erase(img, 30, 35, 12);
  const auto on = multiplicity(circle(size_of(60, 70), 30, 35, 12));
  for (int k = 0; k < 60 * 70; ++k) EXPECT_EQ(img->data[k], on.count(k) ? 0.0 : 7.0) << k;
  // A negative radius erases nothing; a circle about the corner only its inside part.
  circle_erase(img, 5, 5, -2);
  circle_erase(img, 0, 0, 3);
  EXPECT_EQ(img->data[3], 0.0);
  EXPECT_EQ(img->data[3 * 70], 0.0);
  mat_free_data(img);
  mem_free(img);
  EXPECT_EQ(g_memCurrent, 0);
}

TEST(CircleErase, TinyImageHoldsTheRepeatedCentre) {
  // Eight copies of one pixel do not fit a list of rows x cols entries.
  mem_reset();
  matrix* img = mat_new(1, 1, nullptr);
  img->data[0] = 9.0;
  circle_erase(img, 0, 0, 0.2);
  EXPECT_EQ(img->data[0], 0.0);
  mat_free_data(img);
  mem_free(img);
  EXPECT_EQ(g_memCurrent, 0);
}

// Directions that point from every pixel at (row0, col0), turned by `turn`.
std::vector<double> radial(int rows, int cols, int row0, int col0, double turn) {
  std::vector<double> d(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      double a = std::atan2(double(row0 - r), double(col0 - c)) + turn;
      if (a > std::numbers::pi) a -= 2 * std::numbers::pi;
      if (a < -std::numbers::pi) a += 2 * std::numbers::pi;
      d[r * cols + c] = a;
    }
  return d;
}

TEST(CircleMatch, SupportByTurnOfTheDirections) {
  const double tol = 0.174533;  // 10 degrees: support within 15
  struct Case {
    double turn_deg, score;
  } cases[] = {{0, 1.0}, {3, 1.0}, {14.9, 1.0}, {-14.9, 1.0}, {15.1, 0.0}, {20, 0.0}, {-20, 0.0}, {180, 0.0}};
  mem_reset();
  const matrix size = size_of(80, 90);
  for (const Case& c : cases) {
    const std::vector<double> dir = radial(80, 90, 40, 45, c.turn_deg * std::numbers::pi / 180);
    EXPECT_DOUBLE_EQ(circle_match(&size, 40, 45, dir.data(), YQP_INSIDE, 20, tol), c.score) << c.turn_deg;
  }
  EXPECT_EQ(g_memCurrent, 0);
}

TEST(CircleMatch, DirectionsNearPlusMinusPiAreClose) {
  // A pixel whose direction to the centre is near +pi and whose gradient is near
  // -pi: the two differ by the short way round.
  const matrix size = size_of(80, 90);
  std::vector<double> dir = radial(80, 90, 40, 45, 0.0);
  for (double& a : dir)
    if (a > 3.0) a = -3.1;
  const double w = circle_match(&size, 40, 45, dir.data(), 0, 20, 0.174533);
  EXPECT_DOUBLE_EQ(w, 1.0);
}

TEST(CircleMatch, PartialSupportCountsDistinctPixels) {
  // Only the pixels right of the centre column support: half the circle, and
  // the repeated axis pixels count once.
  const matrix size = size_of(100, 100);
  std::vector<double> dir = radial(100, 100, 50, 50, 0.0);
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c <= 50; ++c) dir[r * 100 + c] += 1.0;
  const auto m = multiplicity(circle(size, 50, 50, 12));
  int right = 0;
  for (auto [p, n] : m) right += p % 100 > 50;
  EXPECT_DOUBLE_EQ(circle_match(&size, 50, 50, dir.data(), 0, 12, 0.174533), double(right) / m.size());
}

TEST(CircleMatch, InsideFlagAndBorder) {
  const matrix size = size_of(60, 60);
  const std::vector<double> dir = radial(60, 60, 40, 30, 0.0);
  // Touching the last row: row0 + r = rows.
  EXPECT_EQ(circle_match(&size, 40, 30, dir.data(), YQP_INSIDE, 20, 0.174533), -1.0);
  EXPECT_DOUBLE_EQ(circle_match(&size, 40, 30, dir.data(), 0, 20, 0.174533), 1.0);
  EXPECT_DOUBLE_EQ(circle_match(&size, 40, 30, dir.data(), YQP_INSIDE, 19, 0.174533), 1.0);
  // Nothing inside the image at all.
  EXPECT_EQ(circle_match(&size, 500, 500, dir.data(), 0, 5, 0.174533), 0.0);
}

// Reference: bin and radius index of a window cell, or -1 when off the ring.
int ref_bin(int y, int x, int H, int W, double rmin, double rmax, int* radius) {
  const double dy = y - H * 0.5, dx = x - W * 0.5, d = std::sqrt(dx * dx + dy * dy);
  const int rho = int(d + 0.5);
  if (rho < rmin || rho >= rmax) return -1;
  double a = std::atan2(dy, dx);
  if (a < 0) a += 6.283185307179;
  *radius = int(d - rmin + 0.5);
  return int(a * 57.295779513082 + 0.5);
}

TEST(HoughTable, MatchesTheRingCellByCell) {
  struct Case {
    int H, W;
    double rmin, rmax;
  } cases[] = {{100, 100, 5, 25}, {31, 41, 3, 15}, {106, 141, 5, 25}, {20, 20, 30, 40}};
  for (const Case& c : cases) {
    mem_reset();
    int32_t scratch[361];
    int32_t* t = hough_table(scratch, c.H, c.W, c.rmin, c.rmax);
    ASSERT_NE(t, nullptr);
    int32_t* start = hough_start(t);
    int32_t* off = hough_offset(t);
    int32_t* rad = hough_radius(t);
    // Count the ring per bin independently.
    std::vector<int> per_bin(361, 0);
    int total = 0, radius;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const int b = ref_bin(y, x, c.H, c.W, c.rmin, c.rmax, &radius);
        if (b >= 0) ++per_bin[b], ++total;
      }
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(start[361], total);
    const int origin = (c.H / 2) * c.W + c.W / 2;
    for (int k = 0; k <= 360; ++k) {
      ASSERT_EQ(start[k + 1] - start[k], per_bin[k]) << "bin " << k;
      int previous = -1;
      for (int e = start[k]; e < start[k + 1]; ++e) {
        const int cell = off[e] + origin;
        ASSERT_GT(cell, previous) << "raster order in bin " << k;
        previous = cell;
        EXPECT_EQ(ref_bin(cell / c.W, cell % c.W, c.H, c.W, c.rmin, c.rmax, &radius), k);
        EXPECT_EQ(rad[e], radius);
        EXPECT_GE(rad[e], 0);
        EXPECT_LT(rad[e], c.rmax - c.rmin);
      }
    }
    mem_free(t);
    EXPECT_EQ(g_memCurrent, 0);
  }
}

// Bin of the table entry that holds the cell at window offset (dy, dx) from the centre cell.
int bin_of(int32_t* t, int W, int dy, int dx) {
  const int want = dy * W + dx;
  for (int k = 0; k <= 360; ++k)
    for (int e = hough_start(t)[k]; e < hough_start(t)[k + 1]; ++e)
      if (hough_offset(t)[e] == want) return k;
  return -1;
}

TEST(HoughTable, DirectionsFollowTheImageAxes) {
  int32_t scratch[361];
  int32_t* t = hough_table(scratch, 100, 100, 5, 25);
  EXPECT_EQ(bin_of(t, 100, 0, 10), 0);     // straight right
  EXPECT_EQ(bin_of(t, 100, 10, 0), 90);    // straight below: rows grow downward
  EXPECT_EQ(bin_of(t, 100, 0, -10), 180);  // straight left
  EXPECT_EQ(bin_of(t, 100, -10, 0), 270);  // straight above
  EXPECT_EQ(bin_of(t, 100, 0, 3), -1);     // inside rmin
  EXPECT_EQ(bin_of(t, 100, 0, 25), -1);    // rmax is excluded
  EXPECT_EQ(bin_of(t, 100, 0, 24), 0);
  // Just above the right axis the angle is a little under a full turn: bin 360.
  EXPECT_EQ(bin_of(t, 100, -1, 24), 358);
  mem_free(t);
  int32_t* big = hough_table(scratch, 400, 400, 100, 200);
  EXPECT_GT(hough_start(big)[361] - hough_start(big)[360], 0);
  mem_free(big);
}

// A workspace whose scratch could not be had passes none.
TEST(HoughTable, NoScratchGivesNoTable) { EXPECT_EQ(hough_table(nullptr, 100, 100, 5, 25), nullptr); }

}  // namespace
