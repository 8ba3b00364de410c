// The log-Gabor filter and the phase coders TLW / TLW_half, TLW_1 and MASEK.
//
// Strips made of pure tones have a response known in closed form: a tone
// cos(2 pi k n / N + phi) filtered by H gives (N / 2) H[k] e^(i (2 pi k n / N +
// phi)) after the unscaled inverse transform, so every bit of a code can be
// predicted from the tone's phase.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/loggabor.h"
#include "tarvex/tarvex.h"
#include "tests/support/codes.h"
#include "tests/support/fixtures.h"

namespace {

control_params params_with_wavelength(double L) {
  control_params p;
  for (double& v : p.v) v = 0;
  p[LG_WAVELEN] = L;
  return p;
}

// A descriptor of `type` coding a 48 x 512 strip at `row_step`, with its own
// buffer of `capacity` bytes filled with 0xEE.
struct coded {
  hfv desc;
  std::vector<unsigned char> buffer;
  coded(int type, int row_step, int capacity) : buffer(size_t(capacity), 0xEE) {
    hfv_init(&desc, 48, 512, 6);
    mem_free(desc.data);
    desc.type = type;
    desc.row_step = row_step;
    desc.f_M = 48 / row_step;
    desc.V_len = desc.f_M * 512 * (type == TLW || type == TLW_half ? 1 : 2) / 8;
    desc.data = buffer.data();
  }
};

TEST(LogGabor, TransferFunction) {
  log_gabor f;
  log_gabor_new(&f, 512, 32.0);
  EXPECT_EQ(f.N, 512);
  EXPECT_EQ(f.wavelength, 32.0);
  EXPECT_EQ(f.H[0], 0.0);
  EXPECT_DOUBLE_EQ(f.H[16], 1.0);
  EXPECT_NEAR(f.H[8], std::exp(-0.5), 1e-15);
  EXPECT_NEAR(f.H[32], std::exp(-0.5), 1e-15);
  EXPECT_NEAR(f.H[8], 0.60653, 1e-5);
  EXPECT_GT(f.H[256], 0.0);
  for (int k = 257; k < 512; ++k) EXPECT_EQ(f.H[k], 0.0) << k;
  log_gabor_free(&f);
  EXPECT_EQ(f.H, nullptr);

  log_gabor_new(&f, 512, 36.0);
  int peak = 0;
  for (int k = 0; k < 512; ++k)
    if (f.H[k] > f.H[peak]) peak = k;
  EXPECT_EQ(peak, 14);
  EXPECT_NEAR(f.H[14], 0.99974, 1e-5);
  EXPECT_NEAR(f.H[256], 0.000168, 1e-6);
  log_gabor_free(&f);
}

TEST(LogGabor, ToneGivesItsAnalyticSignal) {
  log_gabor f;
  log_gabor_new(&f, 512, 32.0);
  std::vector<double> x(512), re(512), im(512);
  for (int n = 0; n < 512; ++n)
    x[n] = std::cos(2 * std::numbers::pi * 16 * n / 512 + 0.3) + 5.0;  // the mean is filtered out
  ASSERT_EQ(log_gabor_apply(&f, x.data(), 512, re.data(), im.data()), 0);
  for (int n = 0; n < 512; ++n) {
    EXPECT_NEAR(re[n], 256 * std::cos(2 * std::numbers::pi * 16 * n / 512 + 0.3), 1e-9) << n;
    EXPECT_NEAR(im[n], 256 * std::sin(2 * std::numbers::pi * 16 * n / 512 + 0.3), 1e-9) << n;
  }
  // A constant row has no response.
  std::vector<double> flat(512, 7.25);
  ASSERT_EQ(log_gabor_apply(&f, flat.data(), 512, re.data(), im.data()), 0);
  for (int n = 0; n < 512; ++n) EXPECT_NEAR(std::hypot(re[n], im[n]), 0.0, 1e-9);
  // A length that is not the filter's writes nothing.
  std::fill(re.begin(), re.end(), -1.0);
  EXPECT_EQ(log_gabor_apply(&f, x.data(), 256, re.data(), im.data()), -1);
  EXPECT_EQ(re[0], -1.0);
  log_gabor_free(&f);
}

TEST(LogGabor, PhaseRulesAgreeWithAtan2) {
  using std::numbers::pi;
  const double half_pi = pi / 2;
  auto bit_rule = [&](double re, double im) {
    const double p = std::atan2(im, re);
    return int(p >= 0 && p < pi);
  };
  auto quadrant_rule = [&](double re, double im) {
    const double p = std::atan2(im, re);
    if (p > 0 && p <= half_pi) return 3;
    if (p > half_pi && p <= pi) return 1;
    if (p > -pi && p <= -half_pi) return 0;
    return 2;
  };
  // Exact axes, signed zeros, responses a hair off an axis (where atan2 rounds
  // to 0, pi or pi/2), infinities and NaN, then random responses.
  const double tiny[] = {0.0, -0.0, 1e-300, -1e-300, 4.9e-324, -4.9e-324, 1e-17, -1e-17, 1e-13, -1e-13};
  std::vector<std::pair<double, double>> cases;
  for (double big : {1.0, -1.0, 256.0, -3e5})
    for (double t : tiny) cases.push_back({big, t}), cases.push_back({t, big});
  const double inf = INFINITY, nan = NAN;
  for (double a : {0.0, -0.0, inf, -inf, nan})
    for (double b : {0.0, -0.0, 1.0, -1.0, inf, -inf, nan}) cases.push_back({a, b});
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 20000; ++i) cases.push_back({u(gen), u(gen) * std::pow(10.0, -int(gen() % 20))});
  for (auto [re, im] : cases) {
    EXPECT_EQ(phase_bit(re, im), bit_rule(re, im)) << re << " " << im;
    EXPECT_EQ(phase_quadrant(re, im), quadrant_rule(re, im)) << re << " " << im;
  }
  // The named cases: phase 0 gives bit 1 and the pair (1, 0); phase pi bit 0.
  EXPECT_EQ(phase_bit(0.0, 0.0), 1);
  EXPECT_EQ(phase_quadrant(0.0, 0.0), 2);
  EXPECT_EQ(phase_bit(-1.0, 0.0), 0);
  EXPECT_EQ(phase_bit(-1.0, 1e-17), 0);  // atan2 rounds to pi
}

// Band b of the strip carries the tone at bin `k` with phase phi(b); its rows
// alternate between 0 and twice the tone so that only their mean is the tone.
double tone_phase(int b) { return 0.7 + 0.9 * b; }

matrix tone_strip(int row_step, int k) {
  return tt::make_strip(48, 512, [=](int r, int c) {
    const int b = r / row_step;
    const double tone = std::cos(2 * std::numbers::pi * k * c / 512 + tone_phase(b));
    return row_step == 1 ? tone : (r % 2 ? 2 * tone : 0.0) + 100.0;
  });
}

double wrapped_phase(int b, int k, int c) {
  return std::remainder(2 * std::numbers::pi * k * c / 512 + tone_phase(b), 2 * std::numbers::pi);
}

TEST(PhaseCodes, TlwBitsFollowTheToneAtEveryCodingLevel) {
  const control_params p = params_with_wavelength(32.0);
  for (int row_step : {1, 2, 4, 8}) {
    const int bytes = 48 / row_step * 64;
    coded c(TLW_half, row_step, bytes + 16);
    ASSERT_EQ(c.desc.V_len, bytes);
    matrix strip = tone_strip(row_step, 16);
    std::vector<double> work(1024);
    ASSERT_EQ(feature_TLW(&strip, &p, &c.desc, work.data()), 0);
    int wrong = 0;
    for (int b = 0; b < 48 / row_step; ++b)
      for (int i = 0; i < 512; ++i) {
        const double ph = wrapped_phase(b, 16, i);
        wrong += tt::code_bit(c.buffer.data(), b * 512 + i) != int(ph >= 0 && ph < std::numbers::pi);
      }
    EXPECT_EQ(wrong, 0) << "row_step " << row_step;
    for (int x = bytes; x < bytes + 16; ++x) EXPECT_EQ(c.buffer[x], 0xEE) << "written past the code";
    mat_free_data(&strip);
  }
}

TEST(PhaseCodes, TwoBitQuadrantCodes) {
  auto expected_pair = [](double ph) {
    if (ph > 0 && ph <= std::numbers::pi / 2) return 3;
    if (ph > std::numbers::pi / 2) return 1;
    if (ph > -std::numbers::pi && ph <= -std::numbers::pi / 2) return 0;
    return 2;
  };
  // TLW_1 on bands of 4 rows, at the library's wavelength 32.
  {
    const control_params p = params_with_wavelength(32.0);
    coded c(TLW_1, 4, 1536);
    matrix strip = tone_strip(4, 16);
    std::vector<double> work(1024);
    ASSERT_EQ(feature_TLW_1(&strip, &p, &c.desc, work.data()), 0);
    int wrong = 0;
    for (int b = 0; b < 12; ++b)
      for (int i = 0; i < 512; ++i) {
        const int pair =
            tt::code_bit(c.buffer.data(), 2 * (b * 512 + i)) * 2 + tt::code_bit(c.buffer.data(), 2 * (b * 512 + i) + 1);
        wrong += pair != expected_pair(wrapped_phase(b, 16, i));
      }
    EXPECT_EQ(wrong, 0);
    mat_free_data(&strip);
  }
  // MASEK codes every row (6144 bytes) and ignores the parameter block.
  {
    coded c(MASEK, 1, 6144);
    matrix strip = tone_strip(1, 16);
    std::vector<double> work(1024);
    ASSERT_EQ(feature_MASEK(&strip, &c.desc, work.data()), 0);
    int wrong = 0;
    for (int r = 0; r < 48; ++r)
      for (int i = 0; i < 512; ++i) {
        const int pair =
            tt::code_bit(c.buffer.data(), 2 * (r * 512 + i)) * 2 + tt::code_bit(c.buffer.data(), 2 * (r * 512 + i) + 1);
        wrong += pair != expected_pair(wrapped_phase(r, 16, i));
      }
    EXPECT_EQ(wrong, 0);
    mat_free_data(&strip);
  }
}

// Two tones whose weights the filter changes: the code depends on the
// wavelength the coder uses.
TEST(PhaseCodes, WavelengthComesFromTheParameterBlock) {
  matrix strip = tt::make_strip(48, 512, [](int r, int c) {
    return std::cos(2 * std::numbers::pi * 10 * c / 512 + 0.1 * r) +
           std::cos(2 * std::numbers::pi * 22 * c / 512 + 2.0 + 0.3 * r);
  });
  std::vector<double> work(1024);
  auto code_with = [&](int type, double L) {
    const control_params p = params_with_wavelength(L);
    coded c(type, type == MASEK ? 1 : 4, type == MASEK ? 6144 : 768);
    if (type == MASEK)
      EXPECT_EQ(feature_MASEK(&strip, &c.desc, work.data()), 0);
    else
      EXPECT_EQ(feature_TLW(&strip, &p, &c.desc, work.data()), 0);
    return c.buffer;
  };
  // The expected code of band 0 at wavelength L, from the closed form.
  auto predicted_band0 = [&](double L) {
    log_gabor f;
    log_gabor_new(&f, 512, L);
    std::vector<int> bits(512);
    for (int i = 0; i < 512; ++i) {
      // Band 0 averages rows 0..3 (the sum has the mean's phase).
      double re = 0, im = 0;
      for (int r = 0; r < 4; ++r) {
        re += f.H[10] * std::cos(2 * std::numbers::pi * 10 * i / 512 + 0.1 * r) +
              f.H[22] * std::cos(2 * std::numbers::pi * 22 * i / 512 + 2.0 + 0.3 * r);
        im += f.H[10] * std::sin(2 * std::numbers::pi * 10 * i / 512 + 0.1 * r) +
              f.H[22] * std::sin(2 * std::numbers::pi * 22 * i / 512 + 2.0 + 0.3 * r);
      }
      EXPECT_GT(std::fabs(im), 1e-6);  // no sample near the bit's boundary
      const double ph = std::atan2(im, re);
      bits[i] = ph >= 0 && ph < std::numbers::pi;
    }
    log_gabor_free(&f);
    return bits;
  };
  for (double L : {20.0, 36.0, 60.0}) {
    const std::vector<unsigned char> code = code_with(TLW_half, L);
    const std::vector<int> expected = predicted_band0(L);
    int wrong = 0;
    for (int i = 0; i < 512; ++i) wrong += tt::code_bit(code.data(), i) != expected[i];
    EXPECT_EQ(wrong, 0) << "L=" << L;
  }
  EXPECT_NE(code_with(TLW_half, 20.0), code_with(TLW_half, 60.0));
  EXPECT_EQ(code_with(MASEK, 20.0), code_with(MASEK, 60.0));
  mat_free_data(&strip);
}

TEST(PhaseCodes, ConstantStripCodesPhaseZero) {
  // No response anywhere: phase 0, so bit 1 and the pair (1, 0).
  const control_params p = params_with_wavelength(36.0);
  matrix strip = tt::make_strip(48, 512, [](int, int) { return 0.0; });
  std::vector<double> work(1024);
  coded one(TLW, 4, 768);
  ASSERT_EQ(feature_TLW(&strip, &p, &one.desc, work.data()), 0);
  coded two(TLW_1, 4, 1536);
  ASSERT_EQ(feature_TLW_1(&strip, &p, &two.desc, work.data()), 0);
  for (int i = 0; i < 768; ++i) EXPECT_EQ(one.buffer[i], 0xFF) << i;
  for (int i = 0; i < 1536; ++i) EXPECT_EQ(two.buffer[i], 0xAA) << i;
  mat_free_data(&strip);
}

TEST(PhaseCodes, TooShortBufferIsRefusedAndKeepsTheCode) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("codes");
  const control_params p = params_with_wavelength(36.0);
  matrix strip = tone_strip(4, 16);
  std::vector<double> work(1024);
  // MASEK writes two bits of every strip row: a level-4 MASEK descriptor's
  // 1536 bytes cannot hold them.
  coded masek(MASEK, 4, 1536);
  EXPECT_EQ(masek.desc.V_len, 1536);
  EXPECT_EQ(feature_MASEK(&strip, &masek.desc, work.data()), YQP_ERR_FEATURE);
  coded tlw(TLW, 4, 768);
  tlw.desc.V_len = 700;
  EXPECT_EQ(feature_TLW(&strip, &p, &tlw.desc, work.data()), YQP_ERR_FEATURE);
  tlw.desc.V_len = 768;
  tlw.desc.row_step = 0;
  EXPECT_EQ(feature_TLW(&strip, &p, &tlw.desc, work.data()), YQP_ERR_FEATURE);
  for (unsigned char b : masek.buffer) ASSERT_EQ(b, 0xEE);
  for (unsigned char b : tlw.buffer) ASSERT_EQ(b, 0xEE);
  CloseLog();
  const std::vector<std::string> lines = tt::log_lines(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\t!!! feature_MASEK: a code of 49152 bits does not fit the code buffer of 1536 bytes");
  EXPECT_EQ(lines[1], "\t!!! feature_TLW: a code of 6144 bits does not fit the code buffer of 700 bytes");
  EXPECT_EQ(lines[2], "\t!!! feature_TLW: row step 0");
  mat_free_data(&strip);
}

TEST(PhaseCodes, NothingLeaks) {
  mem_reset();
  const control_params p = params_with_wavelength(36.0);
  matrix strip = tone_strip(4, 16);
  hfv d;
  hfv_init(&d, 48, 512, 6);
  std::vector<double> work(1024);
  EXPECT_EQ(feature_TLW(&strip, &p, &d, work.data()), 0);
  EXPECT_EQ(feature_TLW_1(&strip, &p, &d, work.data()), YQP_ERR_FEATURE);  // 1536 bytes into 768
  hfv_free(&d);
  mat_free_data(&strip);
  EXPECT_EQ(g_allocCount, g_freeCount);
  EXPECT_EQ(g_memCurrent, 0);
}

}  // namespace
