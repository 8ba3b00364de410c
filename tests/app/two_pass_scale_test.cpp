// The two-pass scaler: its windows and weights, enlargement, reduction, the
// exact copy at equal sizes, truncation, progress and cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/controls/TwoPassScale.h"

namespace {

using Scaler = C2PassScale<CHammingFilter>;

uint32_t grey(int g) { return uint32_t(g) | uint32_t(g) << 8 | uint32_t(g) << 16; }

struct WeightsFree {
  void operator()(LineWeights* w) const { Scaler::FreeWeights(w); }
};
using Weights = std::unique_ptr<LineWeights, WeightsFree>;

Weights weights_of(int out, int in) {
  Scaler s;
  return Weights(s.ComputeWeights(out, in, double(out) / double(in)));
}

// One line of `in` pixels scaled to `out` pixels (a 1-pixel-high image).
std::vector<uint32_t> scale_line(const std::vector<uint32_t>& in, int out) {
  Scaler s;
  std::unique_ptr<uint32_t[]> r(s.ScaleImage(in.data(), int(in.size()), 1, out, 1));
  EXPECT_NE(r, nullptr);
  if (!r) return {};
  return std::vector<uint32_t>(r.get(), r.get() + out);
}

TEST(TwoPassScaleWeights, ShrinkingTenToSevenMovesTheOverfullWindowRight) {
  Weights w = weights_of(7, 10);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->window, 3);
  EXPECT_EQ(w->length, 7);
  const PixelWeights& p1 = w->pixels[1];
  EXPECT_EQ(p1.left, 1);
  EXPECT_EQ(p1.right, 3);
  EXPECT_NEAR(p1.weights[0], 0.7289, 5e-5);
  EXPECT_NEAR(p1.weights[1], 0.2711, 5e-5);
  EXPECT_EQ(p1.weights[2], 0.0);
  // Output pixel 2 (centre 20/7) takes input pixel 3 alone.
  const PixelWeights& p2 = w->pixels[2];
  EXPECT_EQ(p2.left, 2);
  EXPECT_EQ(p2.right, 4);
  EXPECT_EQ(p2.weights[0], 0.0);
  EXPECT_EQ(p2.weights[1], 1.0);
  EXPECT_EQ(p2.weights[2], 0.0);
}

TEST(TwoPassScaleWeights, HammingFilterIsZeroBeyondItsRadiusAndOneAtZero) {
  CHammingFilter f(0.5);
  EXPECT_EQ(f.GetSupport(), 0.5);
  EXPECT_EQ(f.Weight(0.0), 1.0);
  EXPECT_EQ(f.Weight(0.5000001), 0.0);
  EXPECT_EQ(f.Weight(-0.6), 0.0);
  // At the radius: (0.54 - 0.46) x sin(pi/2) / (pi/2).
  EXPECT_NEAR(f.Weight(0.5), 0.08 * 2.0 / M_PI, 1e-12);
  EXPECT_EQ(f.Weight(0.3), f.Weight(-0.3));
}

// Every window lies inside the input, holds at most the window size and
// carries non-negative weights that sum to 1 (or are all 0).
class WeightsGrid : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(WeightsGrid, WindowsInsideAndNormalised) {
  const auto [out, in] = GetParam();
  Weights w = weights_of(out, in);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->length, out);
  for (int u = 0; u < out; ++u) {
    const PixelWeights& p = w->pixels[u];
    ASSERT_GE(p.left, 0) << u;
    ASSERT_LE(p.right, in - 1) << u;
    ASSERT_LE(p.right - p.left + 1, w->window) << u;
    double sum = 0;
    for (int i = p.left; i <= p.right; ++i) {
      ASSERT_GE(p.weights[i - p.left], 0.0) << u;
      sum += p.weights[i - p.left];
    }
    if (sum != 0.0) {
      EXPECT_NEAR(sum, 1.0, 1e-12) << u;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WeightsGrid,
                         ::testing::Values(std::pair{7, 10}, std::pair{25, 10}, std::pair{1, 640}, std::pair{225, 640},
                                           std::pair{156, 480}, std::pair{640, 3}, std::pair{3, 3}, std::pair{99, 100},
                                           std::pair{101, 100}, std::pair{5, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.second) + "_to_" + std::to_string(info.param.first);
                         });

// Enlarging: each output pixel is the input pixel within half a pixel of its
// centre u * in / out; two pixels exactly half a pixel away share it equally
// (each half truncated); with none within reach the pixel is black.
class Enlarge : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Enlarge, EachPixelTakesTheNearestInputOrIsBlack) {
  const auto [in, out] = GetParam();
  std::vector<uint32_t> line(size_t(in), 0);
  for (int i = 0; i < in; ++i)
    line[size_t(i)] = uint32_t(11 + 23 * i) | uint32_t(201 - 7 * i) << 8 | uint32_t(3 * i) << 16;
  const std::vector<uint32_t> r = scale_line(line, out);
  ASSERT_EQ(int(r.size()), out);
  const double s = double(out) / double(in);
  for (int u = 0; u < out; ++u) {
    const double c = u / s;
    const int near = int(std::floor(c + 0.5));
    const double d = std::fabs(c - near);
    uint32_t want = 0;
    const bool half = std::fabs(d - 0.5) < 1e-9;
    if (half && near <= in - 1) {
      // Shared by near - 1 and near.
      for (int k = 0; k < 3; ++k) {
        const int a = int(line[size_t(near - 1)] >> (8 * k) & 0xFF), b = int(line[size_t(near)] >> (8 * k) & 0xFF);
        want |= uint32_t(int(a * 0.5) + int(b * 0.5)) << (8 * k);
      }
    } else if (half && near == in) {
      want = line[size_t(in - 1)];  // only the left one lies inside
    } else if (near <= in - 1) {
      want = line[size_t(near)];
    }
    EXPECT_EQ(r[size_t(u)], want) << "output " << u << " centre " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Enlarge,
                         ::testing::Values(std::pair{10, 25}, std::pair{10, 15}, std::pair{7, 10}, std::pair{1, 5},
                                           std::pair{4, 8}, std::pair{3, 9}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "_to_" + std::to_string(info.param.second);
                         });

TEST(TwoPassScale, TenToTwentyFiveGivesInputEightAtTwentyOneAndBlackAtTwentyFour) {
  std::vector<uint32_t> line;
  for (int i = 0; i < 10; ++i) line.push_back(grey(10 + 20 * i));
  const std::vector<uint32_t> r = scale_line(line, 25);
  ASSERT_EQ(r.size(), 25u);
  EXPECT_EQ(r[21], line[8]);
  EXPECT_EQ(r[24], 0u);
}

// Each channel product is truncated, not rounded: a flat line of 200 shrunk
// from 10 to 7 loses a level where two pixels share an output pixel.
TEST(TwoPassScale, ChannelProductsAreTruncated) {
  const std::vector<uint32_t> r = scale_line(std::vector<uint32_t>(10, grey(200)), 7);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[1], grey(145 + 54));  // 200 x 0.7289 and 200 x 0.2711, each truncated
  EXPECT_EQ(r[2], grey(200));       // one pixel of weight 1
}

class EqualSizes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EqualSizes, CopyExactlyAndClearTheTopByte) {
  const auto [w, h] = GetParam();
  std::mt19937 rng(uint32_t(w * 131 + h));
  std::vector<uint32_t> in(size_t(w) * size_t(h));
  for (uint32_t& p : in) p = rng();  // top bytes set too
  Scaler s;
  std::unique_ptr<uint32_t[]> r(s.ScaleImage(in.data(), w, h, w, h));
  ASSERT_NE(r, nullptr);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(r[i], in[i] & 0x00FFFFFFu) << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EqualSizes,
                         ::testing::Values(std::pair{1, 1}, std::pair{7, 3}, std::pair{64, 48}, std::pair{640, 480}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(TwoPassScale, OutputTopByteIsZeroWhenResampling) {
  std::vector<uint32_t> in(size_t(40) * 30, 0xFFFFFFFFu);
  Scaler s;
  std::unique_ptr<uint32_t[]> r(s.ScaleImage(in.data(), 40, 30, 17, 61));
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 17 * 61; ++i) ASSERT_EQ(r[size_t(i)] >> 24, 0u) << i;
}

// The channels are resampled independently: a red pixel among grey ones keeps
// a red channel at least as large as its green and blue.
TEST(TwoPassScale, ChannelsAreIndependent) {
  const int w = 30, h = 20;
  std::vector<uint32_t> in(size_t(w) * h, grey(90));
  in[size_t(9 * w + 12)] = 0x0000FFu;
  Scaler s;
  std::unique_ptr<uint32_t[]> r(s.ScaleImage(in.data(), w, h, 11, 7));
  ASSERT_NE(r, nullptr);
  bool reddish = false;
  for (int i = 0; i < 11 * 7; ++i) {
    const uint32_t p = r[size_t(i)], red = p & 0xFF, green = p >> 8 & 0xFF, blue = p >> 16 & 0xFF;
    EXPECT_EQ(green, blue) << i;
    EXPECT_GE(red, green) << i;
    reddish = reddish || red > green;
  }
  EXPECT_TRUE(reddish);
}

// Progress and cancel: a process-wide record, since the callback is a plain
// function pointer.
struct ProgressLog {
  std::vector<int> values;
  int stop_at_call = -1;  // the call (0-based) that returns 0
};
ProgressLog g_progress;

int record_progress(uint8_t value) {
  const int call = int(g_progress.values.size());
  g_progress.values.push_back(value);
  return call == g_progress.stop_at_call ? 0 : 1;
}

TEST(TwoPassScaleProgress, RowsReportZeroToFortyNineAndColumnsFiftyToNinetyNine) {
  g_progress = ProgressLog{};
  std::vector<uint32_t> in(size_t(8) * 10, grey(50));
  Scaler s(record_progress);
  std::unique_ptr<uint32_t[]> r(s.ScaleImage(in.data(), 8, 10, 4, 5));
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(s.Cancelled());
  // 10 input rows, then 4 output columns.
  const std::vector<int> want = {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 62, 75, 87};
  EXPECT_EQ(g_progress.values, want);
}

TEST(TwoPassScaleProgress, CancelOnTheFirstCallGivesNoImageAndNoSecondPass) {
  g_progress = ProgressLog{};
  g_progress.stop_at_call = 0;
  std::vector<uint32_t> in(size_t(8) * 10, grey(50));
  Scaler s(record_progress);
  EXPECT_EQ(s.ScaleImage(in.data(), 8, 10, 4, 5), nullptr);
  EXPECT_TRUE(s.Cancelled());
  EXPECT_EQ(g_progress.values, std::vector<int>{0});
}

TEST(TwoPassScaleProgress, CancelInTheSecondPassGivesNoImage) {
  g_progress = ProgressLog{};
  g_progress.stop_at_call = 11;  // the second column
  std::vector<uint32_t> in(size_t(8) * 10, grey(50));
  Scaler s(record_progress);
  EXPECT_EQ(s.ScaleImage(in.data(), 8, 10, 4, 5), nullptr);
  EXPECT_EQ(g_progress.values.size(), 12u);
  // A new run clears the flag.
  g_progress = ProgressLog{};
  std::unique_ptr<uint32_t[]> r(s.ScaleImage(in.data(), 8, 10, 4, 5));
  EXPECT_NE(r, nullptr);
  EXPECT_FALSE(s.Cancelled());
}

TEST(TwoPassScale, NegativeSizesGiveNoImage) {
  const uint32_t px = grey(1);
  Scaler s;
  EXPECT_EQ(s.ScaleImage(&px, 1, 1, -1, 3), nullptr);
  EXPECT_EQ(s.ScaleImage(&px, -1, 1, 1, 1), nullptr);
}

}  // namespace
