// The banded circular Hough transform against the plain rule of
// tests/support/hough_reference: the same voters, peak and peak sum (bit for
// bit), and through CHT the same circles, scores, result and log lines, on
// prepared eye images, noise, flat images and odd sizes and settings; bands
// from one pixel wide to the default.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/edges.h"
#include "engine/hough.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/hough_reference.h"
#include "tests/support/synthetic_eye.h"

namespace {

// An image as the driver hands it to CHT: spots removed, edge stage run.
struct Prepared {
  // Builds the workspace in the driver's order: workspace_init on a copy of the grey pixels, then
  // spot removal, then the edge stage, so CHT sees what it would see in a real run.
  Prepared(const std::vector<unsigned char>& grey, int rows, int cols, const control_params& p) : params(p) {
    matrix* m = mat_new(rows, cols, nullptr);
    for (int k = 0; k < rows * cols; ++k) m->data[k] = grey[size_t(k)];
    workspace_init(&ws, m, &params);
    // The temporary matrix is released once workspace_init has run; only ws and params outlive the
    // constructor.
    mat_free_data(m);
    mem_free(m);
    spot_remove(&params, &ws, ws.stats->labels, ws.stats->work);
    edge_stage(&ws, &params);
  }
  ~Prepared() { workspace_free(&ws); }
  control_params params;
  iris_workspace ws;
};

struct Case {
  const char* name;
  int rows, cols;
  // Builds the image from (rows, cols); the result must hold rows * cols pixels, row after row.
  std::function<std::vector<unsigned char>(int, int)> image;
  // Adjusts the defaults read in SetUp; most cases pass the no-op defaults.
  std::function<void(control_params&)> settings;
  int32_t band_bytes;  // 0: the default band
};

std::vector<unsigned char> eye(int rows, int cols, uint32_t seed) {
  return tt::render_eye(tt::nir_eye(rows, cols, seed)).pixels;
}

std::vector<unsigned char> noise(int rows, int cols, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> level(0, 1);
  std::vector<unsigned char> px(size_t(rows) * cols);
  // level is in [0, 1), so the truncated values run from 0 to 254.
  for (auto& v : px) v = (unsigned char)(255 * level(gen));
  return px;
}

// Soft blobs and a gradient: edges everywhere, no eye.
std::vector<unsigned char> blobs(int rows, int cols, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0, 1);
  struct B {
    double r, c, s, a;
  };
  std::vector<B> bs(12);
  // Each blob has a centre (r, c) anywhere in the image, a radius from 5 up to 5 + rows / 4 and a
  // step in [-30, 30) that is added inside the disc.
  for (auto& b : bs) b = {u(gen) * rows, u(gen) * cols, 5 + u(gen) * rows / 4, 60 * (u(gen) - 0.5)};
  std::vector<unsigned char> px(size_t(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Base is a horizontal ramp, 80 at column 0 rising towards 140 at the right edge, so even
      // blob-free pixels have a gradient.
      double v = 80 + 60.0 * c / cols;
      for (const B& b : bs) v += b.a * ((r - b.r) * (r - b.r) + (c - b.c) * (c - b.c) < b.s * b.s ? 1 : 0);
      // Adds noise in [-4, 4) and clamps to 0..255 before truncating; overlapping blobs can push
      // the sum out of range.
      px[size_t(r) * cols + c] = (unsigned char)std::min(255.0, std::max(0.0, v + 8 * (u(gen) - 0.5)));
    }
  return px;
}

std::vector<unsigned char> flat(int rows, int cols) { return std::vector<unsigned char>(size_t(rows) * cols, 120); }

void defaults(control_params&) {}

std::vector<Case> cases() {
  // The cases run the band size from 1 byte through mid sizes to the default (0), over sizes that
  // bands cannot divide evenly, and over settings outside the usual ranges, so partial last bands
  // and edge cases are exercised.
  return {
      {"Eye106x141", 106, 141, [](int r, int c) { return eye(r, c, 3); }, defaults, 0},
      {"Eye106x141OnePixelBands", 106, 141, [](int r, int c) { return eye(r, c, 3); }, defaults, 1},
      {"Eye106x141BandsOf37Pixels", 106, 141, [](int r, int c) { return eye(r, c, 3); }, defaults, 37 * 20 * 4},
      {"Eye238x320", 238, 320, [](int r, int c) { return eye(r, c, 13); }, defaults, 0},
      {"Eye238x320BandsOfARow", 238, 320, [](int r, int c) { return eye(r, c, 13); }, defaults, 320 * 44 * 4},
      {"Noise120x160", 120, 160, [](int r, int c) { return noise(r, c, 5); }, defaults, 0},
      {"Noise120x160SmallBands", 120, 160, [](int r, int c) { return noise(r, c, 5); }, defaults, 3000},
      {"Blobs240x320", 240, 320, [](int r, int c) { return blobs(r, c, 7); }, defaults, 0},
      {"Blobs101x133OddSizes", 101, 133, [](int r, int c) { return blobs(r, c, 8); }, defaults, 2000},
      {"TallNarrow200x41", 200, 41, [](int r, int c) { return blobs(r, c, 9); }, defaults, 500},
      {"Flat90x120NoEdges", 90, 120, [](int r, int c) { return flat(r, c); }, defaults, 0},
      {"NegativeCone", 106, 141, [](int r, int c) { return eye(r, c, 4); },
       [](control_params& p) { p[CHT_CONE] = -0.2; }, 5000},
      {"ConeWiderThanATurn", 80, 100, [](int r, int c) { return blobs(r, c, 10); },
       [](control_params& p) { p[CHT_CONE] = 3.5; }, 3000},
      {"LargePupilRange", 106, 141, [](int r, int c) { return eye(r, c, 5); },
       [](control_params& p) { p[PUPIL_MIN] = 0.15; }, 0},
      {"NoRadiusCells", 106, 141, [](int r, int c) { return eye(r, c, 6); },
       [](control_params& p) { p[PUPIL_MIN] = 0.005; }, 0},
  };
}

class BandedHough : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    // Starts from the default parameters, then applies the case's overrides.
    param_read(nullptr, &params_);
    c.settings(params_);
    grey_ = c.image(c.rows, c.cols);
    // The previous band size and plain flag are kept and handed back in TearDown, so a failing
    // case cannot leak its settings into later tests; plain 0 selects the banded path.
    kept_bytes_ = hough_band_bytes(c.band_bytes);
    kept_plain_ = hough_use_plain(0);
  }
  void TearDown() override {
    hough_band_bytes(kept_bytes_);
    hough_use_plain(kept_plain_);
  }
  control_params params_;
  std::vector<unsigned char> grey_;
  int32_t kept_bytes_ = 0;
  int kept_plain_ = 0;
};

struct Outcome {
  int result;
  float circles[8];
  std::vector<std::string> log;
};

// Each call builds a fresh Prepared from the same pixels, so every transform starts from an
// identical workspace and earlier runs cannot affect it.
Outcome run(const std::string& log_name, const std::function<int(iris_workspace*, const control_params*)>& cht,
            const std::vector<unsigned char>& grey, int rows, int cols, const control_params& params) {
  Prepared w(grey, rows, cols, params);
  // The log is opened before the transform runs, so every line it writes is captured, and read
  // back only after it returns.
  const std::string log = tt::open_test_log(log_name);
  Outcome o;
  o.result = cht(&w.ws, &w.params);
  // Collects the p_ and s_ radius, row, col and match fields so the two runs can be compared as
  // raw bytes.
  const float c[8] = {w.ws.p_radius, w.ws.p_row, w.ws.p_col, w.ws.p_match,
                      w.ws.s_radius, w.ws.s_row, w.ws.s_col, w.ws.s_match};
  memcpy(o.circles, c, sizeof c);
  o.log = tt::log_lines(log);
  return o;
}

TEST_P(BandedHough, CentreIsThePlainRulesBitForBit) {
  const Case& c = GetParam();
  // Two separate workspaces, so anything one transform writes into its workspace cannot feed the
  // other.
  Prepared a(grey_, c.rows, c.cols, params_), b(grey_, c.rows, c.cols, params_);
  // sum and ref_sum start at different values, so the bit comparison fails if neither side writes
  // its sum.
  int32_t row = -1, col = -1, found = -2, ref_row = -1, ref_col = -1, ref_found = -2;
  float sum = -1, ref_sum = -2;
  // cht_centre blanks voters in this copy; the untouched a.ws.image is kept for the count below.
  std::vector<double> trace(a.ws.image->data, a.ws.image->data + c.rows * c.cols);
  const int32_t voters = cht_centre(&a.params, &a.ws, trace.data(), &row, &col, &sum, &found);
  const int32_t ref_voters = tt::ref_cht_centre(&b.params, &b.ws, &ref_row, &ref_col, &ref_sum, &ref_found);
  EXPECT_EQ(voters, ref_voters);
  // ASSERT stops the test here, because row and col are compared only when found agrees and equals
  // 1.
  ASSERT_EQ(found, ref_found);
  // memcmp compares bits, so -0.0 against 0.0 or a last-bit rounding difference counts as a
  // mismatch where == would pass.
  EXPECT_EQ(memcmp(&sum, &ref_sum, sizeof sum), 0) << sum << " vs " << ref_sum;
  if (found == 1) {
    EXPECT_EQ(row, ref_row);
    EXPECT_EQ(col, ref_col);
  }
  // The voters, and only they, are blanked in the trace.
  int32_t blanked = 0;
  // Counts pixels that are zero in the trace but not in the image; pixels already zero in the
  // image are never counted.
  for (int k = 0; k < c.rows * c.cols; ++k) blanked += trace[size_t(k)] == 0 && a.ws.image->data[k] != 0;
  EXPECT_EQ(blanked, voters);
}

TEST_P(BandedHough, ChtGivesThePlainCirclesScoresAndLog) {
  const Case& c = GetParam();
  tt::TempDir dir;
  // Three runs on the same input: the reference rule, CHT with the banded path selected by SetUp,
  // and CHT after hough_use_plain(1). TearDown restores the plain flag.
  const Outcome ref = run(
      "ref", [](iris_workspace* ws, const control_params* p) { return tt::ref_CHT(p, ws); }, grey_, c.rows, c.cols,
      params_);
  const Outcome banded = run(
      "banded", [](iris_workspace* ws, const control_params* p) { return CHT(p, ws); }, grey_, c.rows, c.cols, params_);
  hough_use_plain(1);
  const Outcome plain = run(
      "plain", [](iris_workspace* ws, const control_params* p) { return CHT(p, ws); }, grey_, c.rows, c.cols, params_);
  // Both paths must match the reference result, raw circle bytes and log lines; the message names
  // which path differed.
  for (const Outcome* o : {&banded, &plain}) {
    EXPECT_EQ(o->result, ref.result) << (o == &plain ? "plain" : "banded");
    EXPECT_EQ(memcmp(o->circles, ref.circles, sizeof ref.circles), 0) << (o == &plain ? "plain" : "banded");
    EXPECT_EQ(o->log, ref.log) << (o == &plain ? "plain" : "banded");
  }
}

// Test names come from Case::name, so each name must be unique and usable in a gtest name.
INSTANTIATE_TEST_SUITE_P(Images, BandedHough, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(BandedHough, FlatImageLogsNoVoters) {
  // The e_nz line comes through the banded path as through the plain one.
  tt::TempDir dir;
  control_params params;
  param_read(nullptr, &params);
  const Outcome o = run(
      "flat", [](iris_workspace* ws, const control_params* p) { return CHT(p, ws); }, flat(60, 80), 60, 80, params);
  EXPECT_EQ(o.result, YQP_ERR_LOCATE);
  // Exactly one log line is expected; any extra line from the banded path fails the test.
  EXPECT_EQ(o.log, std::vector<std::string>{"\t!!!e_nz=0!!!"});
}

TEST(BandedHough, FallbackOfTheDriverIsThePlainOnes) {
  // A 320 x 238 image without an eye: the first pass finds nothing acceptable
  // and the full-resolution transform runs; every circle, score, result and log
  // line of iris_locate is the plain path's.
  tt::TempDir dir;
  control_params params;
  param_read(nullptr, &params);
  const std::vector<unsigned char> px = noise(238, 320, 7);
  // image_create takes width before height, whereas the rest of the file passes rows before cols.
  ipl_image* image = image_create(320, 238, YQP_DEPTH_8U, 1);
  // Copies row by row using widthStep, because an image row may be padded beyond 320 bytes.
  for (int r = 0; r < 238; ++r) memcpy(image->imageData + r * image->widthStep, &px[size_t(r) * 320], 320);
  auto locate = [&](const std::string& name, int plain, int32_t* result, int32_t* f3) {
    // Sets the path for this run only; the previous flag is restored before the lambda returns.
    const int kept = hough_use_plain(plain);
    const std::string log = tt::open_test_log(name);
    // F_3 is cleared before each locate and read right after, so its value belongs to this run
    // alone.
    F_3 = 0;
    iris_workspace* ws = iris_locate(image, &params, result);
    *f3 = F_3;
    const float c[8] = {ws->p_radius, ws->p_row, ws->p_col, ws->p_match,
                        ws->s_radius, ws->s_row, ws->s_col, ws->s_match};
    std::vector<float> circles(c, c + 8);
    // iris_locate hands back a workspace that the caller releases: workspace_free for its
    // contents, then mem_free for the struct.
    workspace_free(ws);
    mem_free(ws);
    hough_use_plain(kept);
    return std::make_pair(circles, tt::log_lines(log));
  };
  int32_t r_banded = 0, r_plain = 0, f3_banded = 0, f3_plain = 0;
  const auto banded = locate("fallback_banded", 0, &r_banded, &f3_banded);
  const auto plain = locate("fallback_plain", 1, &r_plain, &f3_plain);
  image_release(&image);
  // Both runs must reach the fallback, or the comparison below would not cover the full-resolution
  // transform.
  EXPECT_EQ(f3_plain, 1);  // the image does reach the fallback
  EXPECT_EQ(f3_banded, 1);
  EXPECT_EQ(r_banded, r_plain);
  EXPECT_EQ(memcmp(banded.first.data(), plain.first.data(), 8 * sizeof(float)), 0);
  EXPECT_EQ(banded.second, plain.second);
}

}  // namespace
