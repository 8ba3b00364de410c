// The synthetic eye generator that the localisation and library tests stand
// on: captures of one eye share their iris texture, other eyes do not, and the
// BMP writers produce the file layouts eye cameras deliver.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/locate.h"
#include "engine/normalise.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

// The strip of an eye unwrapped along its true circles.
std::vector<double> true_strip(const tt::eye_params& p) {
  const tt::eye_image eye = tt::render_eye(p);
  matrix* m = tt::eye_matrix(eye);
  control_params params;
  param_read(nullptr, &params);
  iris_workspace ws;
  workspace_init(&ws, m, &params);
  ws.p_row = float(eye.pupil.row), ws.p_col = float(eye.pupil.col), ws.p_radius = float(eye.pupil.radius);
  ws.s_row = float(eye.iris.row), ws.s_col = float(eye.iris.col), ws.s_radius = float(eye.iris.radius);
  iris_roi(&ws);
  std::vector<double> out(ws.roi.data, ws.roi.data + 48 * 512);
  workspace_free(&ws);
  mat_free_data(m);
  mem_free(m);
  return out;
}

// Best correlation of two strips over column shifts of up to 20 samples
// (about 14 degrees), rows 4 to 27 (clear of the pupil edge and the eyelid).
double best_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double best = -1;
  for (int shift = -20; shift <= 20; ++shift) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int j = 4; j < 28; ++j)
      for (int i = 0; i < 512; ++i) {
        const double x = a[j * 512 + i], y = b[j * 512 + (i + shift + 512) % 512];
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y, ++n;
      }
    const double cov = sab / n - sa / n * sb / n;
    const double r = cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
    best = std::max(best, r);
  }
  return best;
}

TEST(SyntheticEye, CapturesShareTheTextureOtherEyesDoNot) {
  tt::eye_params eye = tt::nir_eye(280, 320, 5);
  eye.lids.clear();
  eye.spots.clear();
  const std::vector<double> first = true_strip(eye);
  for (uint32_t capture : {1u, 2u, 3u}) {
    const tt::eye_params again = tt::eye_capture(eye, capture);
    EXPECT_NE(again.pupil.radius, eye.pupil.radius);
    EXPECT_GT(best_correlation(first, true_strip(again)), 0.8) << capture;
  }
  tt::eye_params other = eye;
  other.seed = 6;
  EXPECT_LT(best_correlation(first, true_strip(other)), 0.5);
}

TEST(SyntheticEye, DefaultsDrawTheSameImageEveryTime) {
  const tt::eye_image a = tt::render_eye(tt::nir_eye(120, 140, 9));
  const tt::eye_image b = tt::render_eye(tt::nir_eye(120, 140, 9));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(tt::eye_capture(tt::nir_eye(120, 140, 9), 0).noise_seed, tt::nir_eye(120, 140, 9).noise_seed);
}

TEST(SyntheticEye, FlatPupilAndEyelid) {
  tt::eye_params p = tt::nir_eye(200, 220, 4);
  p.flat_pupil = true;
  p.spots.clear();
  const tt::eye_image eye = tt::render_eye(p);
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 220; ++c)
      if (std::hypot(r - p.pupil.row, c - p.pupil.col) < p.pupil.radius - 0.5) {
        ASSERT_EQ(eye.pixels[r * 220 + c], p.pupil_level);
      }
  // Straight above the iris centre, beyond the lid's apex, lies skin.
  const int row = int(p.lids[0].apex_row) - 3, col = int(p.iris.col);
  EXPECT_NEAR(eye.pixels[row * 220 + col], p.lids[0].level, 4 * p.noise + 2);
}

unsigned u16le(const std::string& b, size_t at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; }

TEST(SyntheticEye, BmpLayouts) {
  tt::TempDir dir;
  const tt::eye_image eye = tt::render_eye(tt::nir_eye(238, 318, 2));  // 318 x 3 bytes need padding
  ASSERT_TRUE(tt::write_bmp8(eye, dir.file("p.bmp")));
  ASSERT_TRUE(tt::write_bmp24(eye, dir.file("t.bmp")));
  const std::string p = tt::read_file(dir.file("p.bmp")), t = tt::read_file(dir.file("t.bmp"));
  EXPECT_EQ(u16le(p, 28), 8u);
  EXPECT_EQ(u16le(t, 28), 24u);
  EXPECT_EQ(p.size(), 14u + 40 + 1024 + 320u * 238);
  EXPECT_EQ(t.size(), 14u + 40 + 956u * 238);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(uint8_t(p[54 + 4 * k]), k);
  for (const char* name : {"p.bmp", "t.bmp"}) {
    ipl_image* image = image_load(tt::u16(dir.file(name)).c_str());
    ASSERT_NE(image, nullptr);
    for (int r = 0; r < 238; ++r)
      for (int c = 0; c < 318; ++c)
        ASSERT_EQ(uint8_t(image->imageData[r * image->widthStep + c]), eye.pixels[r * 318 + c]) << name;
    image_release(&image);
  }
}

}  // namespace
