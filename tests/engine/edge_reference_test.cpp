// The edge detector against its rules written out plainly: the operators with
// atan2 and sqrt for every pixel (the looked-up values must be the very values
// those functions give), and the non-maximum suppression and pass-by-pass
// hysteresis on the gradients it returns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "engine/edges.h"
#include "engine/image.h"
#include "tarvex/tarvex.h"
#include "tests/support/synthetic_eye.h"

namespace {

// For each interior pixel, combines two 3x3 operator pairs. (a1, b1) are on the row and column
// axes; (a2, b2) are on the diagonals. The magnitude is the mean of the two pair norms, and the
// direction is the mean of their angles. The one-pixel border is left at zero.
void reference_gradient(const std::vector<double>& p, int rows, int cols, std::vector<double>& mag,
                        std::vector<double>& dir) {
  using std::numbers::pi;
  // assign writes +0.0 everywhere, so border cells compare bit for bit with the detector's zeroed
  // border.
  mag.assign(size_t(rows) * cols, 0.0);
  dir.assign(size_t(rows) * cols, 0.0);
  auto at = [&](int r, int c) { return p[size_t(r) * cols + c]; };
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) {
      // a1 is the top row minus the bottom row, and b1 is the left column minus the right column,
      // each weighted 1 2 1 and divided by 8. Example: columns 0|100 with c on the 0 side give a1
      // = 0 and b1 = (0 - 100 - 200 - 100) / 8 = -50.
      const double a1 = (at(r - 1, c - 1) + 2 * at(r - 1, c) + at(r - 1, c + 1) - at(r + 1, c - 1) - 2 * at(r + 1, c) -
                         at(r + 1, c + 1)) /
                        8;
      const double b1 = (at(r - 1, c - 1) + 2 * at(r, c - 1) + at(r + 1, c - 1) - at(r - 1, c + 1) - 2 * at(r, c + 1) -
                         at(r + 1, c + 1)) /
                        8;
      // The same step gives a2 = (0 + 200 + 100) / 8 = 37.5 and b2 = -37.5, a diagonal norm of
      // sqrt(2 * 37.5^2) ≈ 53.033.
      const double a2 =
          (at(r - 1, c) + 2 * at(r - 1, c + 1) + at(r, c + 1) - at(r, c - 1) - 2 * at(r + 1, c - 1) - at(r + 1, c)) / 8;
      const double b2 =
          (2 * at(r - 1, c - 1) + at(r - 1, c) + at(r, c - 1) - at(r, c + 1) - at(r + 1, c) - 2 * at(r + 1, c + 1)) / 8;
      // The diagonal angle is turned by pi/4 onto the axis frame, then wrapped back into (-pi, pi]
      // when the turn passes pi.
      double ang2 = std::atan2(a2, b2) + pi / 4;
      if (ang2 > pi) ang2 -= 2 * pi;
      // With the 0|100 step this gives (50 + 53.033) / 2 ≈ 51.5165.
      mag[size_t(r) * cols + c] = (std::sqrt(a1 * a1 + b1 * b1) + std::sqrt(a2 * a2 + b2 * b2)) / 2;
      dir[size_t(r) * cols + c] = (std::atan2(a1, b1) + ang2) / 2;
    }
}

// Pixels are taken by value because matrix holds a non-const pointer. hi 255, lo 0 and t 5 are
// fixed, and the edge map is not checked here.
void expect_same_gradient(std::vector<double> pixels, int rows, int cols, const char* what) {
  matrix m{rows, cols, pixels.data()};
  std::vector<int32_t> map(size_t(rows) * cols, 0);
  // Garbage in the outputs: the border must come out zeroed all the same.
  std::vector<double> mag(size_t(rows) * cols, 7.5), dir(size_t(rows) * cols, -3.25);
  edge_detect(&m, 255, 0, map.data(), mag.data(), dir.data(), 5.0);
  std::vector<double> rmag, rdir;
  reference_gradient(pixels, rows, cols, rmag, rdir);
  for (size_t k = 0; k < mag.size(); ++k) {
    // Bit for bit, signed zeros included.
    ASSERT_EQ(std::memcmp(&mag[k], &rmag[k], sizeof(double)), 0) << what << " magnitude at " << k;
    ASSERT_EQ(std::memcmp(&dir[k], &rdir[k], sizeof(double)), 0)
        << what << " direction at " << k << ": " << dir[k] << " vs " << rdir[k];
  }
}

// A fixed seed keeps runs repeatable. Each spread s gives values in [100 - s, 100 + s], so
// operator sums range from a few units to hundreds.
TEST(GradientReference, IntegerImagesSmallAndLargeSums) {
  std::mt19937 gen(42);
  for (int spread : {1, 3, 8, 20, 255}) {
    const int rows = 37, cols = 53;
    std::vector<double> px(rows * cols);
    for (double& v : px) v = double(100 + int(gen() % (2 * spread + 1)) - spread);
    expect_same_gradient(px, rows, cols, "random");
  }
}

// Two eye sizes, one of them odd in both sides, smoothed with q 0.8 before the gradient.
TEST(GradientReference, SmoothedEyes) {
  for (auto [rows, cols] : {std::pair{280, 320}, std::pair{106, 141}}) {
    const tt::eye_image eye = tt::render_eye(tt::nir_eye(rows, cols, 3));
    std::vector<double> px(eye.pixels.begin(), eye.pixels.end()), out(px.size());
    matrix m{rows, cols, px.data()};
    gauss_smooth(&m, out.data(), 0.8);
    expect_same_gradient(out, rows, cols, "smoothed eye");
  }
}

TEST(GradientReference, FractionsNegativeZerosAndThinImages) {
  std::mt19937 gen(7);
  std::vector<double> frac(20 * 30);
  // Multiples of 1/16 from -20 up to 3999/16 - 20 ≈ 229.94.
  for (double& v : frac) v = (gen() % 4000) / 16.0 - 20.0;
  expect_same_gradient(frac, 20, 30, "fractions");
  // Negative zeros and zeros side by side give sums of -0 and +0.
  std::vector<double> zeros(12 * 12);
  for (size_t k = 0; k < zeros.size(); ++k) zeros[k] = (k * 2654435761u) % 3 == 0 ? -0.0 : ((k % 7) == 0 ? 1.0 : 0.0);
  expect_same_gradient(zeros, 12, 12, "zeros");
  std::vector<double> all_negative_zero(9 * 9, -0.0);
  expect_same_gradient(all_negative_zero, 9, 9, "negative zeros");
  // With fewer than three rows or columns there is no interior pixel, so every output must be
  // +0.0. A 3x3 image has exactly one interior pixel.
  for (auto [rows, cols] : {std::pair{1, 5}, std::pair{2, 7}, std::pair{3, 3}, std::pair{6, 2}}) {
    std::vector<double> px(rows * cols);
    for (double& v : px) v = double(gen() % 256);
    expect_same_gradient(px, rows, cols, "thin");
  }
}

// Non-maximum suppression and hysteresis of the rule, on given gradients.
std::vector<int32_t> reference_map(const std::vector<double>& p, int rows, int cols, int hi, int lo,
                                   const std::vector<double>& mag, const std::vector<double>& dir, double t) {
  // The comparisons are strict, so a pixel equal to hi or lo stays 0. Only interior pixels can be
  // marked -1.
  std::vector<int32_t> map(size_t(rows) * cols, 0);
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 1; c < cols - 1; ++c)
      if (p[r * cols + c] > hi || p[r * cols + c] < lo) map[r * cols + c] = -1;
  std::vector<int32_t> weak;
  // Skips the top and bottom tenth, clamped to interior rows. With 100 rows that is rows 10..89.
  // With 6 rows, rows/10 is 0, so the range is rows 1..4.
  for (int r = std::max(rows / 10, 1); r <= std::min(rows - rows / 10 - 1, rows - 2); ++r)
    for (int c = 1; c < cols - 1; ++c) {
      const int k = r * cols + c;
      // A magnitude equal to t/10 is kept.
      if (map[k] < 0 || mag[k] < t / 10) continue;
      // Converts the direction to degrees and picks a bin. Bin 0 is left/right, 1 is
      // up-left/down-right, 2 is up/down and 3 is up-right/down-left. Negative angles use the
      // mirrored bin, and angles near ±180 go to bin 0.
      const double deg = dir[k] * 57.295779513082;
      int bin;
      if (deg >= 0)
        bin = deg <= 22.5 ? 0 : deg <= 67.5 ? 1 : deg <= 112.5 ? 2 : deg <= 157.5 ? 3 : 0;
      else
        bin = deg >= -22.5 ? 0 : deg >= -67.5 ? 3 : deg >= -112.5 ? 2 : deg >= -157.5 ? 1 : 0;
      const int pair[4][2] = {{-1, 1}, {-cols - 1, cols + 1}, {-cols, cols}, {-cols + 1, cols - 1}};
      // Both comparisons are strict, so two equal neighbouring maxima, as at an ideal step,
      // suppress each other.
      if (!(mag[k] > mag[k + pair[bin][0]] && mag[k] > mag[k + pair[bin][1]])) continue;
      if (mag[k] >= t) {
        map[k] = 1;
      } else {
        map[k] = 10;
        weak.push_back(k);
      }
    }
  int32_t list[8];
  // Each weak pixel is set to 1 before neighbours8_same is called. A positive count keeps the 1;
  // otherwise the pixel goes back to 10. Passes repeat until none changes, because a chain that is
  // strong only at its bottom gains one pixel per top-down pass.
  for (bool changed = true; changed;) {
    changed = false;
    for (int k : weak) {
      if (map[k] != 10) continue;
      map[k] = 1;
      if (neighbours8_same(map.data(), rows, cols, cols, k / cols, k % cols, list) > 0)
        changed = true;
      else
        map[k] = 10;
    }
  }
  // Pixels never linked stay 10.
  return map;
}

// The reference is fed the detector's own mag and dir, so only suppression and hysteresis are
// compared. The final check needs more 1s than edge_detect's returned count, which means at least
// one pixel was linked.
void expect_same_map(std::vector<double> pixels, int rows, int cols, int hi, int lo, double t, const char* what) {
  matrix m{rows, cols, pixels.data()};
  std::vector<int32_t> map(size_t(rows) * cols, 0);
  std::vector<double> mag(size_t(rows) * cols), dir(size_t(rows) * cols);
  const int strong = edge_detect(&m, hi, lo, map.data(), mag.data(), dir.data(), t);
  const std::vector<int32_t> expect = reference_map(pixels, rows, cols, hi, lo, mag, dir, t);
  int ones = 0;
  for (size_t k = 0; k < map.size(); ++k) {
    ASSERT_EQ(map[k], expect[k]) << what << " at " << k;
    ones += map[k] == 1;
  }
  // Hysteresis had weak pixels to link.
  EXPECT_GT(ones, strong) << what;
}

// Noise 6 with each size's row count as the seed. One call uses the window 20..200 with t 5; the
// other uses no window with t 2.
TEST(EdgeMapReference, SmoothedEyesAndNoise) {
  for (auto [rows, cols] : {std::pair{280, 320}, std::pair{115, 131}, std::pair{240, 320}}) {
    tt::eye_params ep = tt::nir_eye(rows, cols, uint32_t(rows));
    ep.noise = 6;
    const tt::eye_image eye = tt::render_eye(ep);
    std::vector<double> px(eye.pixels.begin(), eye.pixels.end()), out(px.size());
    matrix m{rows, cols, px.data()};
    gauss_smooth(&m, out.data(), 0.8);
    expect_same_map(out, rows, cols, 200, 20, 5.0, "smoothed eye");
    expect_same_map(out, rows, cols, 255, 0, 2.0, "low threshold");
  }
  // Noise with long weak chains in every direction.
  std::mt19937 gen(3);
  // Values 0..39 smoothed with q 1.0. The t values 1, 3 and 8 move the weak cut t/10 from 0.1 to
  // 0.8.
  std::vector<double> noise(90 * 110);
  for (double& v : noise) v = double(gen() % 40);
  std::vector<double> smooth(noise.size());
  matrix m{90, 110, noise.data()};
  gauss_smooth(&m, smooth.data(), 1.0);
  for (double t : {1.0, 3.0, 8.0}) expect_same_map(smooth, 90, 110, 255, 0, t, "noise");
}

}  // namespace
