// The picture control and the eye control: grey conversion, the back image
// (made once, blanked, written 1:1 or resampled), painting, the circles drawn
// at the image's resolution, and their creation from a template.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/EyeControl.h"
#include "app/controls/BoardControl.h"
#include "app/controls/TwoPassScale.h"
#include "framework/DialogBuilder.h"
#include "tests/app/board_pixels.h"
#include "tests/app/qt_fixture.h"

namespace {

uint32_t grey(uint32_t g) { return g | g << 8 | g << 16; }

// A counted matrix whose element (r, c) is f(r, c).
struct Mat {
  template <class F>
  Mat(int rows, int cols, F f) : m(mat_new(rows, cols, nullptr)) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) m->data[r * cols + c] = f(r, c);
  }
  ~Mat() {
    mat_free_data(m);
    mem_free(m);
  }
  matrix* m;
};

using tt::back_pixel;
using tt::face_pixel;

struct GreyCase {
  double v;
  uint32_t g;
  const char* name;
};

class GreyLevels : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreyLevels, RoundHalfUpThenHoldToByte) { EXPECT_EQ(board_grey_pixel(GetParam().v), grey(GetParam().g)); }

INSTANTIATE_TEST_SUITE_P(Values, GreyLevels,
                         ::testing::Values(GreyCase{-0.6, 0, "minus_0_6"}, GreyCase{-0.4, 0, "minus_0_4"},
                                           GreyCase{127.5, 128, "127_5"}, GreyCase{254.6, 255, "254_6"},
                                           GreyCase{300, 255, "300"}, GreyCase{0.49, 0, "0_49"},
                                           GreyCase{0.5, 1, "0_5"}, GreyCase{254.4, 254, "254_4"},
                                           GreyCase{-1e300, 0, "huge_negative"}, GreyCase{1e300, 255, "huge"},
                                           GreyCase{std::numeric_limits<double>::quiet_NaN(), 0, "not_a_number"}),
                         [](const auto& info) { return std::string(info.param.name); });

class BoardControl : public ::testing::Test {
 protected:
  tt::QtApp app;
};

TEST_F(BoardControl, InitBitmapMakesABackImageOfTheClientSizeInTheFaceColour) {
  CBoardControl ctrl;
  EXPECT_EQ(ctrl.m_strClassName, QStringLiteral("Q_BOARD_CTRL"));
  ctrl.resize(40, 30);
  ctrl.InitBitmap();
  ASSERT_NE(ctrl.GetBitmap(), nullptr);
  EXPECT_EQ(ctrl.GetBitmap()->size(), QSize(40, 30));
  EXPECT_EQ(ctrl.GetClientRect(), QRect(0, 0, 40, 30));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(back_pixel(ctrl, x, y), face_pixel(ctrl));
  // A later resize changes neither the back image nor the recorded rectangle.
  ctrl.resize(80, 10);
  EXPECT_EQ(ctrl.GetBitmap()->size(), QSize(40, 30));
  EXPECT_EQ(ctrl.GetClientRect(), QRect(0, 0, 40, 30));
}

TEST_F(BoardControl, ZeroSizedControlHasNoBackImageAndIgnoresImages) {
  CBoardControl ctrl;
  ctrl.resize(0, 20);
  ctrl.InitBitmap();
  EXPECT_EQ(ctrl.GetBitmap(), nullptr);
  Mat m(4, 4, [](int, int) { return 9.0; });
  ctrl.SetImage(m.m);
  ctrl.SetImage(nullptr);
  EXPECT_EQ(ctrl.GetBitmap(), nullptr);
  ctrl.resize(10, 10);
  EXPECT_FALSE(ctrl.grab().isNull());  // paints nothing, without a fault
}

TEST_F(BoardControl, ImageOfTheBackImageSizeIsWrittenWithoutResampling) {
  CBoardControl ctrl;
  ctrl.resize(23, 17);
  ctrl.InitBitmap();
  Mat m(17, 23, [](int r, int c) { return double((r * 23 + c) % 256); });
  ctrl.SetImage(m.m);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) ASSERT_EQ(back_pixel(ctrl, x, y), grey(uint32_t((y * 23 + x) % 256))) << x << "," << y;
}

TEST_F(BoardControl, OtherSizesAreResampledToFillTheWholeBackImage) {
  CBoardControl ctrl;
  ctrl.resize(30, 20);
  ctrl.InitBitmap();
  Mat m(48, 64, [](int r, int c) { return 40.0 + (r * 3 + c * 2) % 200; });
  ctrl.SetImage(m.m);
  // The scaler's result for the converted pixels, pixel for pixel.
  std::vector<uint32_t> px(size_t(48) * 64);
  for (size_t i = 0; i < px.size(); ++i) px[i] = board_grey_pixel(m.m->data[i]);
  C2PassScale<CHammingFilter> scaler;
  std::unique_ptr<uint32_t[]> want(scaler.ScaleImage(px.data(), 64, 48, 30, 20));
  ASSERT_NE(want, nullptr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(back_pixel(ctrl, x, y), want[size_t(y * 30 + x)]) << x << "," << y;
      // No blank left: every pixel has input (truncation loses a level per tap).
      ASSERT_GE(back_pixel(ctrl, x, y) & 0xFF, 40u - 5u);
    }
}

TEST_F(BoardControl, NullImageBlanksWhateverWasShown) {
  CBoardControl ctrl;
  ctrl.resize(12, 9);
  ctrl.InitBitmap();
  Mat m(9, 12, [](int, int) { return 3.0; });
  ctrl.SetImage(m.m);
  ASSERT_EQ(back_pixel(ctrl, 5, 5), grey(3));
  ctrl.SetImage(nullptr);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(back_pixel(ctrl, x, y), face_pixel(ctrl));
}

// What reaches the screen: the back image 1:1, or stretched without smoothing
// to the recorded rectangle.
TEST_F(BoardControl, PaintingShowsTheBackImage) {
  CBoardControl ctrl;
  ctrl.resize(8, 4);
  ctrl.InitBitmap();
  Mat m(4, 8, [](int, int c) { return c < 4 ? 20.0 : 230.0; });
  ctrl.SetImage(m.m);
  const QImage shot = ctrl.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(8, 4));
  EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(20, 20, 20));
  EXPECT_EQ(QColor(shot.pixel(6, 2)), QColor(230, 230, 230));
}

TEST_F(BoardControl, EyeControlStartsWithoutCircles) {
  CEyeControl eye;
  for (float v : eye.m_pupil) EXPECT_EQ(v, -1.0f);
  for (float v : eye.m_iris) EXPECT_EQ(v, -1.0f);
  eye.resize(20, 10);
  eye.InitBitmap();
  Mat m(10, 20, [](int, int) { return 77.0; });
  eye.SetImage(m.m);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(back_pixel(eye, x, y), grey(77));
}

// Both circles in pure red on the back image's pixels when the image has the
// control's size: on the boundaries, nowhere else.
TEST_F(BoardControl, EyeControlDrawsBothCirclesInRed) {
  const int W = 120, H = 90;
  CEyeControl eye;
  eye.resize(W, H);
  eye.InitBitmap();
  const float pupil[3] = {10, 45, 60}, iris[3] = {30, 44, 58};
  std::copy(pupil, pupil + 3, eye.m_pupil);
  std::copy(iris, iris + 3, eye.m_iris);
  const int32_t before_alloc = g_allocCount, before_free = g_freeCount;
  Mat m(H, W, [](int, int) { return 128.0; });
  const int32_t mat_allocs = g_allocCount - before_alloc;
  eye.SetImage(m.m);
  EXPECT_EQ(g_allocCount - before_alloc - mat_allocs, g_freeCount - before_free) << "circle buffers not freed";

  const uint32_t red = 255;
  // The four ends of each circle's axes.
  const int at[][2] = {{45, 70}, {45, 50}, {35, 60}, {55, 60}, {44, 88}, {44, 28}, {14, 58}, {74, 58}};
  for (const auto& p : at) EXPECT_EQ(back_pixel(eye, p[1], p[0]), red) << p[0] << "," << p[1];
  int reds = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t v = back_pixel(eye, x, y);
      if (v == red) {
        ++reds;
        const double dp = std::hypot(y - 45.0, x - 60.0), di = std::hypot(y - 44.0, x - 58.0);
        EXPECT_TRUE(std::fabs(dp - 10) < 1.0 || std::fabs(di - 30) < 1.0) << y << "," << x;
      } else {
        ASSERT_EQ(v, grey(128)) << y << "," << x;
      }
    }
  EXPECT_GT(reds, 4 * (10 + 30));  // two closed outlines, not a few dots
}

// A circle that leaves the image draws only its in-image pixels; on a tiny
// image the walk's repeats list more pixels than the image holds.
TEST_F(BoardControl, EyeControlCirclesLeavingTheImage) {
  CEyeControl eye;
  eye.resize(2, 2);
  eye.InitBitmap();
  eye.m_pupil[0] = 1, eye.m_pupil[1] = 0, eye.m_pupil[2] = 0;
  Mat m(2, 2, [](int, int) { return 50.0; });
  eye.SetImage(m.m);
  EXPECT_EQ(back_pixel(eye, 0, 0), grey(50));
  EXPECT_EQ(back_pixel(eye, 1, 0), 255u);
  EXPECT_EQ(back_pixel(eye, 0, 1), 255u);
  EXPECT_EQ(back_pixel(eye, 1, 1), grey(50));

  CEyeControl dot;  // radius 0 lists its one pixel eight times
  dot.resize(1, 1);
  dot.InitBitmap();
  dot.m_iris[0] = 0, dot.m_iris[1] = 0, dot.m_iris[2] = 0;
  Mat one(1, 1, [](int, int) { return 50.0; });
  dot.SetImage(one.m);
  EXPECT_EQ(back_pixel(dot, 0, 0), 255u);

  CEyeControl big;
  big.resize(40, 40);
  big.InitBitmap();
  big.m_iris[0] = 30, big.m_iris[1] = 5, big.m_iris[2] = -10;
  big.m_pupil[0] = std::numeric_limits<float>::quiet_NaN();
  Mat g(40, 40, [](int, int) { return 60.0; });
  big.SetImage(g.m);
  int reds = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t v = back_pixel(big, x, y);
      if (v == 255u) {
        ++reds;
        EXPECT_NEAR(std::hypot(y - 5.0, x + 10.0), 30.0, 1.0);
      }
    }
  EXPECT_GT(reds, 20);
}

// Red circles drawn before a reduction come out as reddish outlines.
TEST_F(BoardControl, EyeControlCirclesAreDrawnBeforeResampling) {
  CEyeControl eye;
  eye.resize(50, 40);
  eye.InitBitmap();
  eye.m_pupil[0] = 20, eye.m_pupil[1] = 40, eye.m_pupil[2] = 50;
  Mat m(80, 100, [](int, int) { return 100.0; });
  eye.SetImage(m.m);
  int reddish = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      const uint32_t v = back_pixel(eye, x, y), r = v & 0xFF, g = v >> 8 & 0xFF;
      EXPECT_GE(r, g);
      if (r > g) {
        ++reddish;
        EXPECT_NEAR(std::hypot(y - 20.0, x - 25.0), 10.0, 1.5);
      }
    }
  EXPECT_GT(reddish, 20);
}

TEST_F(BoardControl, TemplatesMakeBoardControlsOrUseTheBoundOne) {
  DlgTemplate t;
  t.cx = 100;
  t.cy = 60;
  t.controls.push_back(CtrlTemplate{1008, "Q_BOARD_CTRL", "Custom1", 0, 0, 50, 30, WS_CHILD | WS_VISIBLE | WS_TABSTOP});
  t.controls.push_back(CtrlTemplate{1009, "q_board_ctrl", "Custom1", 0, 32, 90, 20, WS_CHILD | WS_VISIBLE});
  QWidget dlg;
  CEyeControl eye;
  std::map<int, QWidget*> bound{{1008, &eye}};
  ASSERT_TRUE(dlg_build(&dlg, t, bound, QPoint(), [](int, int) {}));
  EXPECT_EQ(dlg_item(&dlg, 1008), &eye);
  auto* plain = dynamic_cast<CBoardControl*>(dlg_item(&dlg, 1009));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<CEyeControl*>(plain), nullptr);
  EXPECT_FALSE(plain->size().isEmpty());
  eye.setParent(nullptr);  // the member outlives the dialog's children here
}

}  // namespace
