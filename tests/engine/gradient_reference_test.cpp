// The edge detector's gradient against the operators written out with atan2
// for every pixel: the looked-up angles must be the very values atan2 gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/tarvex.h"
#include "tests/support/synthetic_eye.h"

namespace {

// Border rows and columns stay 0.0, so an image with fewer than 3 rows or columns comes out all
// zeros. For each interior pixel, two 3 x 3 operator pairs are applied: one along the axes (a1,
// b1) and one along the diagonals (a2, b2). The magnitude is the mean of the two vector lengths,
// and the direction is the mean of the two angles.
void reference_gradient(const std::vector<double>& p, int rows, int cols, std::vector<double>& mag,
                        std::vector<double>& dir) {
  const double pi = 3.14159265358979323846;
  mag.assign(size_t(rows) * cols, 0.0);
  dir.assign(size_t(rows) * cols, 0.0);
  auto at = [&](int r, int c) { return p[size_t(r) * cols + c]; };
  for (int r = 1; r < rows - 1; ++r)
    for (int c = 1; c < cols - 1; ++c) {
      // Weights 1, 2, 1 on the row above minus the row below, divided by 8.
      const double a1 = (at(r - 1, c - 1) + 2 * at(r - 1, c) + at(r - 1, c + 1) - at(r + 1, c - 1) -
                         2 * at(r + 1, c) - at(r + 1, c + 1)) / 8;
      // The left column minus the right column, with the same weights.
      const double b1 = (at(r - 1, c - 1) + 2 * at(r, c - 1) + at(r + 1, c - 1) - at(r - 1, c + 1) -
                         2 * at(r, c + 1) - at(r + 1, c + 1)) / 8;
      // Upper right minus lower left, with the weight 2 on the corners.
      const double a2 = (at(r - 1, c) + 2 * at(r - 1, c + 1) + at(r, c + 1) - at(r, c - 1) - 2 * at(r + 1, c - 1) -
                         at(r + 1, c)) / 8;
      // Upper left minus lower right.
      const double b2 = (2 * at(r - 1, c - 1) + at(r - 1, c) + at(r, c - 1) - at(r, c + 1) - at(r + 1, c) -
                         2 * at(r + 1, c + 1)) / 8;
      // Adding pi/4 brings the diagonal angle back into the axes' frame. atan2 gives at most pi,
      // so the sum can reach 1.25 pi. For example, 0.9 pi becomes 1.15 pi and then wraps to -0.85
      // pi, which keeps ang2 in (-pi, pi].
      double ang2 = std::atan2(a2, b2) + pi / 4;
      if (ang2 > pi) ang2 -= 2 * pi;
      mag[size_t(r) * cols + c] = (std::sqrt(a1 * a1 + b1 * b1) + std::sqrt(a2 * a2 + b2 * b2)) / 2;
      // The mean of the two angles is taken as it stands, with no further wrap. The detector must
      // reproduce this same arithmetic, since the comparison is bit for bit.
      dir[size_t(r) * cols + c] = (std::atan2(a1, b1) + ang2) / 2;
    }
}

// Takes the pixels by value. It runs edge_detect and then the reference on the same pixels, and
// compares every element of both outputs.
void expect_same_gradient(std::vector<double> pixels, int rows, int cols, const char* what) {
  matrix m{rows, cols, pixels.data()};
  std::vector<int32_t> map(size_t(rows) * cols, 0);
  // Garbage in the outputs: the border must come out zeroed all the same.
  std::vector<double> mag(size_t(rows) * cols, 7.5), dir(size_t(rows) * cols, -3.25);
  edge_detect(&m, 255, 0, map.data(), mag.data(), dir.data(), 5.0);
  std::vector<double> rmag, rdir;
  reference_gradient(pixels, rows, cols, rmag, rdir);
  // memcmp is used because == treats -0.0 and +0.0 as equal. ASSERT returns from this helper at
  // the first mismatching element.
  for (size_t k = 0; k < mag.size(); ++k) {
    // Bit for bit, signed zeros included.
    ASSERT_EQ(std::memcmp(&mag[k], &rmag[k], sizeof(double)), 0) << what << " magnitude at " << k;
    ASSERT_EQ(std::memcmp(&dir[k], &rdir[k], sizeof(double)), 0) << what << " direction at " << k << ": "
                                                                  << dir[k] << " vs " << rdir[k];
  }
}

TEST(GradientReference, IntegerImagesSmallAndLargeSums) {
  // A fixed seed makes the same images come back on every run.
  std::mt19937 gen(42);
  for (int spread : {1, 3, 8, 20, 255}) {
    const int rows = 37, cols = 53;
    std::vector<double> px(rows * cols);
    // Integers in [100 - spread, 100 + spread]; for example, spread 255 gives -155 to 355, and
    // with it large operator sums.
    for (double& v : px) v = double(100 + int(gen() % (2 * spread + 1)) - spread);
    expect_same_gradient(px, rows, cols, "random");
  }
}

TEST(GradientReference, SmoothedEyes) {
  for (auto [rows, cols] : {std::pair{280, 320}, std::pair{106, 141}}) {
    const tt::eye_image eye = tt::render_eye(tt::nir_eye(rows, cols, 3));
    std::vector<double> px(eye.pixels.begin(), eye.pixels.end()), out(px.size());
    matrix m{rows, cols, px.data()};
    // Smoothing gives non-integer pixel values from a realistic eye image.
    gauss_smooth(&m, out.data(), 0.8);
    expect_same_gradient(out, rows, cols, "smoothed eye");
  }
}

TEST(GradientReference, FractionsNegativeZerosAndThinImages) {
  std::mt19937 gen(7);
  std::vector<double> frac(20 * 30);
  // Multiples of 1/16 in [-20, 229.9375], each exact in binary.
  for (double& v : frac) v = (gen() % 4000) / 16.0 - 20.0;
  expect_same_gradient(frac, 20, 30, "fractions");
  // Negative zeros and zeros side by side give sums of -0 and +0.
  std::vector<double> zeros(12 * 12);
  for (size_t k = 0; k < zeros.size(); ++k) zeros[k] = (k * 2654435761u) % 3 == 0 ? -0.0 : ((k % 7) == 0 ? 1.0 : 0.0);
  expect_same_gradient(zeros, 12, 12, "zeros");
  // With only signed zeros, every sum is a zero whose sign depends on the order of the terms.
  // atan2 of signed zeros gives ±0 or ±pi, so a single sign slip changes the direction.
  std::vector<double> all_negative_zero(9 * 9, -0.0);
  expect_same_gradient(all_negative_zero, 9, 9, "negative zeros");
  // 1 x 5, 2 x 7 and 6 x 2 have no interior pixel, so the detector must still zero the
  // garbage-filled outputs. 3 x 3 has exactly one interior pixel.
  for (auto [rows, cols] : {std::pair{1, 5}, std::pair{2, 7}, std::pair{3, 3}, std::pair{6, 2}}) {
    std::vector<double> px(rows * cols);
    for (double& v : px) v = double(gen() % 256);
    expect_same_gradient(px, rows, cols, "thin");
  }
}

}  // namespace
