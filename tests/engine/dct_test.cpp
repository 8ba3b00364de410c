// DCT features (ROI, COEFFICIENT with its dump, DCT_CODE) and the feature
// dispatcher, against the patch rule written out directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "engine/dct.h"
#include "engine/image.h"
#include "engine/loggabor.h"
#include "tarvex/tarvex.h"
#include "tests/support/codes.h"
#include "tests/support/fixtures.h"

namespace {

// The 12 coefficients of the patch of band j, patch k, from the definition.
std::vector<double> patch_dct(const matrix& s, int j, int k) {
  // Each patch spans 8 rows and 12 columns; band j starts at row 4j, so bands overlap by half, and
  // patch k starts at column 6k. A 48 by 512 strip therefore gives 11 bands (the last covers rows
  // 40 to 47) of 84 patches (the last covers columns 498 to 509).
  double v[12];
  for (int c = 0; c < 12; ++c) {
    double sum = 0;
    // Each of the 12 columns is averaged over the patch's 8 rows before the transform.
    for (int r = 0; r < 8; ++r) sum += s.data[(4 * j + r) * s.cols + 6 * k + c];
    v[c] = sum / 8;
  }
  std::vector<double> X(12);
  for (int u = 0; u < 12; ++u) {
    double sum = 0;
    for (int n = 0; n < 12; ++n) sum += v[n] * std::cos(std::numbers::pi * u * (2 * n + 1) / 24);
    // Scaled by 2/12 and, for u = 0, by a further 1/sqrt(2): twelve values of 3.5 sum to 42,
    // giving 42 / 6 / sqrt(2) = sqrt(2) * 3.5, as TwelvePointTransform expects.
    X[u] = sum / 6 / (u == 0 ? std::sqrt(2.0) : 1.0);
  }
  return X;
}

// Bit m is set when A - B changes sign strictly between coefficients m and m + 1, so only the
// first nine coefficients count. A zero difference makes the product 0, which sets no bit.
unsigned char crossings(const std::vector<double>& A, const std::vector<double>& B) {
  unsigned char byte = 0;
  for (int m = 0; m < 8; ++m)
    if ((A[m] - B[m]) * (A[m + 1] - B[m + 1]) < 0) byte |= (unsigned char)(1 << m);
  return byte;
}

// Seeded, so each test gets the same strip on every run; the caller frees it with mat_free_data.
matrix textured_strip(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0, 255);
  return tt::make_strip(rows, cols, [&](int, int) { return u(gen); });
}

// A descriptor of `type` with its own buffer of `bytes` bytes set to 0xEE.
struct dct_desc {
  hfv desc{};
  std::vector<unsigned char> buffer;
  // The buffer is filled with 0xEE so bytes the coder never wrote can be told apart. desc.data
  // points into this object's own buffer, so a copy of a dct_desc would still write into the
  // original's buffer.
  dct_desc(int type, int V_len, int elem_size, int bytes) : buffer(size_t(bytes), 0xEE) {
    desc.type = type;
    desc.V_len = V_len;
    desc.elem_size = elem_size;
    desc.dct_keep = 8;
    // 924 is 11 bands times 84 patches for a 48 by 512 strip.
    desc.dct_patches = 924;
    desc.row_step = desc.col_step = 1;
    desc.data = buffer.data();
  }
};

TEST(Dct, TwelvePointTransform) {
  double work[24];
  double x[12];
  for (double& v : x) v = 3.5;
  // dct12 transforms x in place, using the 24 doubles of work as scratch; a constant input leaves
  // only coefficient 0 nonzero.
  dct12(x, work);
  EXPECT_NEAR(x[0], std::sqrt(2.0) * 3.5, 1e-14);
  for (int u = 1; u < 12; ++u) EXPECT_NEAR(x[u], 0.0, 1e-14) << u;

  std::mt19937 gen(4);
  std::uniform_real_distribution<double> d(-10, 10);
  double y[12];
  for (double& v : y) v = d(gen);
  std::vector<double> expected(12);
  for (int u = 0; u < 12; ++u) {
    double sum = 0;
    for (int n = 0; n < 12; ++n) sum += y[n] * std::cos(std::numbers::pi * u * (2 * n + 1) / 24);
    expected[u] = sum * 2 / 12 / (u == 0 ? std::sqrt(2.0) : 1.0);
  }
  dct12(y, work);
  for (int u = 0; u < 12; ++u) EXPECT_NEAR(y[u], expected[u], 1e-13) << u;
}

TEST(Dct, ZeroCrossingBits) {
  struct Case {
    const char* what;
    double d[9];  // differences A - B of the first nine coefficients
    unsigned char before, expected;
  } cases[] = {
      {"alternating signs", {1, -1, 2, -2, 3, -3, 4, -4, 5}, 0, 0xFF},
      {"one sign", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 0x00},
      {"all negative", {-1, -2, -3, -4, -5, -6, -7, -8, -9}, 0, 0x00},
      {"one crossing between d3 and d4", {1, 1, 1, 1, -1, -1, -1, -1, -1}, 0, 0x08},
      {"a zero difference sets nothing", {1, 0, -1, 1, 1, 1, 1, 1, -1}, 0, 0x84},
      {"bits are ORed in", {1, 2, 3, 4, 5, 6, 7, 8, -9}, 0x01, 0x81},
  };
  for (const Case& c : cases) {
    std::vector<double> coef(24, 0.5);
    // Patch 1 (B) keeps 0.5 everywhere, so A - B equals d. For {1, 0, -1, 1, 1, 1, 1, 1, -1}, only
    // the pairs (2, 3) and (7, 8) have a negative product, giving bits 2 and 7, which is 0x84.
    for (int i = 0; i < 9; ++i) coef[i] = 0.5 + c.d[i];  // patch 0 = A, patch 1 = B
    coef[9] = 100;                                       // coefficients past the ninth do not count
    unsigned char byte = c.before;
    // The byte is ORed into, so bits already set in `before` survive.
    dct_code_bits(coef.data(), &byte, 0, 1);
    EXPECT_EQ(byte, c.expected) << c.what;
  }
}

TEST(Dct, DctCodeOfTheApplicationStrip) {
  matrix s = textured_strip(48, 512, 1);
  // 924 code bytes followed by 8 guard bytes that must stay 0xEE.
  dct_desc d(DCT_CODE, 924, 1, 924 + 8);
  ASSERT_EQ(feature_DCT(&s, &d.desc), 0);
  // 11 bands of 84 patches: the byte of patch (j, k) crosses with (j, k + 1)
  // and (j + 1, k) when they exist.
  int wrong = 0;
  for (int j = 0; j < 11; ++j)
    for (int k = 0; k < 84; ++k) {
      const std::vector<double> here = patch_dct(s, j, k);
      unsigned char expected = 0;
      if (k + 1 < 84) expected |= crossings(here, patch_dct(s, j, k + 1));
      if (j + 1 < 11) expected |= crossings(here, patch_dct(s, j + 1, k));
      wrong += d.buffer[j * 84 + k] != expected;
    }
  EXPECT_EQ(wrong, 0);
  // Patch (10, 83) has neither a right nor a lower neighbour, so its byte is always 0.
  EXPECT_EQ(d.buffer[923], 0);
  for (int i = 924; i < 932; ++i) EXPECT_EQ(d.buffer[i], 0xEE);
  mat_free_data(&s);
}

TEST(Dct, CoefficientsAndTheirDump) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("dct");
  // The dump's file name takes this index, so it is reset to 0 to get dv_0.
  g_traceIndex = 0;  // the dump's name (a phase run before leaves it set)
  matrix s = textured_strip(48, 512, 2);
  // COEFFICIENT keeps dct_keep = 8 doubles per patch: 924 * 8 = 7392 values, or 7392 * 8 bytes.
  dct_desc d(COEFFICIENT, 7392, 8, 7392 * 8);
  ASSERT_EQ(feature_DCT(&s, &d.desc), 0);  // no ./trace folder: no dump
  EXPECT_FALSE(tt::file_exists("trace/dv_0.jpg"));
  const auto* out = reinterpret_cast<const double*>(d.buffer.data());
  double worst = 0;
  for (int j = 0; j < 11; ++j)
    for (int k = 0; k < 84; ++k) {
      const std::vector<double> X = patch_dct(s, j, k);
      // Patches are stored in order, band by band, each holding its first 8 coefficients.
      for (int l = 0; l < 8; ++l) worst = std::max(worst, std::fabs(out[(j * 84 + k) * 8 + l] - X[l]));
    }
  EXPECT_LT(worst, 1e-10);

  tt::make_dirs("trace");
  ASSERT_EQ(feature_DCT(&s, &d.desc), 0);
  const std::string dump = tt::read_file("trace/dv_0.jpg");
  ASSERT_FALSE(dump.empty());
  // The dump opens with its count of values, and every line ends in "\r\r\n".
  EXPECT_EQ(dump.substr(0, 7), "7392\r\r\n");
  char first[64];
  // Each following line holds a 1-based index, a tab and the value in %.15e.
  snprintf(first, sizeof first, "1\t%.15e\r\r\n", out[0]);
  EXPECT_EQ(dump.substr(7, strlen(first)), first);
  size_t lines = 0;
  for (size_t p = dump.find("\r\r\n"); p != std::string::npos; p = dump.find("\r\r\n", p + 3)) ++lines;
  // One header line plus 7392 value lines.
  EXPECT_EQ(lines, 7393u);
  char last[64];
  snprintf(last, sizeof last, "7392\t%.15e\r\r\n", out[7391]);
  EXPECT_EQ(dump.substr(dump.size() - strlen(last)), last);
  // The log is closed before its lines are read.
  CloseLog();
  const std::vector<std::string> lines_logged = tt::log_lines(log);
  ASSERT_GE(lines_logged.size(), 3u);
  EXPECT_EQ(lines_logged[0], "{D_ouput} is called to print file <<<./trace/dv_0.jpg>>> \r");
  EXPECT_EQ(lines_logged[2], "{D_ouput} is called to print file <<<./trace/dv_0.jpg>>> \r");
  mat_free_data(&s);
}

TEST(Dct, RoiIsTheStripItself) {
  matrix s = textured_strip(48, 512, 3);
  // ROI copies the strip's 48 * 512 doubles unchanged.
  dct_desc d(ROI, 48 * 512, 8, 48 * 512 * 8);
  ASSERT_EQ(feature_DCT(&s, &d.desc), 0);
  EXPECT_EQ(memcmp(d.buffer.data(), s.data, d.buffer.size()), 0);
  mat_free_data(&s);
}

TEST(Dct, SmallStripsAndShortBuffers) {
  // Fewer than 8 rows or 12 columns: no patch, nothing written but success.
  for (auto [rows, cols] : {std::pair{7, 512}, std::pair{48, 11}}) {
    matrix s = textured_strip(rows, cols, 5);
    // Fewer than 8 rows or fewer than 12 columns leave room for no patch, so even a 4-byte buffer
    // is enough.
    dct_desc d(DCT_CODE, 0, 1, 4);
    EXPECT_EQ(feature_DCT(&s, &d.desc), 0);
    for (unsigned char b : d.buffer) EXPECT_EQ(b, 0xEE);
    mat_free_data(&s);
  }
  // Buffers shorter than what the coder writes are refused untouched.
  matrix s = textured_strip(48, 512, 6);
  // In each case V_len times elem_size falls short of what the type writes: 900 is less than 924
  // code bytes, 7392 is less than 7392 doubles, and 48 * 512 is less than that many doubles.
  dct_desc code(DCT_CODE, 900, 1, 900);
  EXPECT_EQ(feature_DCT(&s, &code.desc), YQP_ERR_FEATURE);
  dct_desc coef(COEFFICIENT, 7392, 1, 7392);
  EXPECT_EQ(feature_DCT(&s, &coef.desc), YQP_ERR_FEATURE);
  dct_desc roi(ROI, 48 * 512, 1, 48 * 512);
  EXPECT_EQ(feature_DCT(&s, &roi.desc), YQP_ERR_FEATURE);
  for (auto* d : {&code, &coef, &roi})
    for (unsigned char b : d->buffer) ASSERT_EQ(b, 0xEE);
  mat_free_data(&s);
}

TEST(FeatureExtract, DispatchesByType) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("dispatch");
  control_params p;
  // Every parameter is zeroed, so only the wavelength set next affects the code.
  for (double& v : p.v) v = 0;
  p[LG_WAVELEN] = 36;
  mem_reset();
  matrix s = textured_strip(48, 512, 7);
  hfv a;
  hfv_init(&a, 48, 512, 6);
  std::vector<double> work(1024);
  ASSERT_EQ(feature_TLW(&s, &p, &a, work.data()), 0);
  const std::vector<unsigned char> direct(a.data, a.data + a.V_len);
  // The code is overwritten with 0x5A so the dispatcher has to write every byte itself to match
  // the direct call.
  memset(a.data, 0x5A, size_t(a.V_len));
  ASSERT_EQ(feature_extract(&s, &a, &p), 0);
  EXPECT_EQ(std::vector<unsigned char>(a.data, a.data + a.V_len), direct);

  // MALI has no coder and an unknown type none either: the code stays.
  memset(a.data, 0x5A, size_t(a.V_len));
  // The log reports MALI as type 258.
  for (int type : {int(MALI), 999}) {
    a.type = type;
    EXPECT_EQ(feature_extract(&s, &a, &p), YQP_ERR_FEATURE);
    for (int i = 0; i < a.V_len; ++i) ASSERT_EQ(a.data[i], 0x5A);
  }
  hfv_free(&a);
  mat_free_data(&s);
  // Every allocation made by hfv_init and the strip is freed again.
  EXPECT_EQ(g_allocCount, g_freeCount);
  CloseLog();
  const std::vector<std::string> lines = tt::log_lines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\t!!! feature_extract: feature type 258 has no coder; the code is not written");
  EXPECT_EQ(lines[1], "\t!!! feature_extract: feature type 999 has no coder; the code is not written");
}

}  // namespace
