// The localisation driver: first-pass size, the smoothing of scaled passes, the
// acceptance tests and their log lines, the full-resolution refinement, entry
// localisation, and whole localisations of synthetic eyes of every kind an eye
// camera delivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/edges.h"
#include "engine/feedback.h"
#include "engine/hough.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/hard_images.h"
#include "tests/support/synthetic_eye.h"

namespace {

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

struct Located {
  iris_workspace* ws = nullptr;
  int32_t result = 1;
  ~Located() {
    workspace_free(ws);
    mem_free(ws);
  }
};

void locate(const tt::eye_image& eye, control_params* params, Located* out) {
  ipl_image* image = tt::eye_ipl(eye);
  out->ws = iris_locate(image, params, &out->result);
  image_release(&image);
}

void release(matrix* m) {
  mat_free_data(m);
  mem_free(m);
}

TEST(LocateScale, FirstPassSize) {
  struct Case {
    int height, width;
    float scale;
    int h, w;
    // clang-format off
  } cases[] = {
      {480, 640, 0.22097087f, 106, 141}, {280, 320, float(std::sqrt(15000.0 / 280 / 320)), 115, 131},
      {100, 150, 1.0f, 100, 150},  // exactly 15000 pixels
      {100, 120, 1.0f, 100, 120},  {240, 320, float(std::sqrt(15000.0 / 240 / 320)), 106, 141},
      {101, 150, float(std::sqrt(15000.0 / 101 / 150)), 100, 149},
  };
  // clang-format on
  for (const Case& c : cases) {
    int32_t h = 0, w = 0;
    EXPECT_EQ(locate_scale(c.height, c.width, &h, &w), c.scale) << c.height << "x" << c.width;
    EXPECT_EQ(h, c.h) << c.height << "x" << c.width;
    EXPECT_EQ(w, c.w) << c.height << "x" << c.width;
  }
}

// The edge map a pass leaves when its image is prepared as given.
std::vector<int32_t> edges_of(const tt::eye_image& eye, double q, bool spots) {
  control_params p = defaults();
  p[SMOOTH_Q] = q;
  matrix* m = tt::eye_matrix(eye);
  iris_workspace ws;
  workspace_init(&ws, m, &p);
  if (spots) spot_remove(&p, &ws, ws.stats->labels, ws.stats->work);
  edge_stage(&ws, &p);
  std::vector<int32_t> out(ws.edge_map, ws.edge_map + eye.rows * eye.cols);
  workspace_free(&ws);
  release(m);
  return out;
}

TEST(IrisLocate, ScaledPassesSmoothWithQ08AndRestoreTheParameter) {
  const tt::eye_image eye = tt::render_eye(tt::default_eye(280, 320));
  control_params p = defaults();
  Located l;
  locate(eye, &p, &l);
  EXPECT_EQ(p[SMOOTH_Q], 1.0);
  EXPECT_GT(l.ws->edge_seconds, 0.0);
  // The full-resolution edge stage ran on the unprocessed image with q = 0.8.
  EXPECT_EQ(std::vector<int32_t>(l.ws->edge_map, l.ws->edge_map + 280 * 320), edges_of(eye, 0.8, false));
  // And the image is given back unprocessed.
  for (int k = 0; k < 280 * 320; ++k) ASSERT_EQ(l.ws->image->data[k], eye.pixels[k]);
}

TEST(IrisLocate, ExactlyFifteenThousandPixelsIsOnePass) {
  tt::eye_params ep = tt::default_eye(100, 150);
  const tt::eye_image eye = tt::render_eye(ep);
  control_params p = defaults();
  p[SMOOTH_Q] = 1.25;
  F_1 = F_3 = 0;
  Located l;
  locate(eye, &p, &l);
  EXPECT_EQ(p[SMOOTH_Q], 1.25);
  EXPECT_EQ(l.ws->edge_seconds, 0.0);
  EXPECT_EQ(F_1, 1);
  EXPECT_EQ(F_3, 0);
  EXPECT_EQ(std::vector<int32_t>(l.ws->edge_map, l.ws->edge_map + 100 * 150), edges_of(eye, 1.25, true));
  for (int k = 0; k < 100 * 150; ++k) ASSERT_EQ(l.ws->image->data[k], eye.pixels[k]);
}

// A workspace of a plain image with circles and scores set by hand.
struct Hand {
  Hand() {
    matrix* m = mat_new(200, 220, nullptr);
    for (int k = 0; k < 200 * 220; ++k) m->data[k] = 30 + (k * 7919) % 200;
    workspace_init(&ws, m, &params);
    release(m);
  }
  ~Hand() { workspace_free(&ws); }
  void set(float pr, float pc, float prad, float sr, float sc, float srad, float pm, float sm, int spots = 0) {
    ws.p_row = pr, ws.p_col = pc, ws.p_radius = prad, ws.s_row = sr, ws.s_col = sc, ws.s_radius = srad;
    ws.p_match = pm, ws.s_match = sm, ws.spot_count = spots;
  }
  bool normalised() const {
    for (int k = 0; k < 48 * 512; ++k)
      if (ws.roi.data[k] != 0) return true;
    return false;
  }
  control_params params = defaults();
  iris_workspace ws;
};

TEST(LocateAccept, WarningsFailuresAndTheirLines) {
  struct Case {
    const char* name;
    float pr, pc, prad, sr, sc, srad, pm, sm;
    int spots, in, out;
    bool normalised;
    std::vector<std::string> lines;
    // clang-format off
  } cases[] = {
      {"good", 100, 110, 20, 100, 110, 60, 0.9f, 0.8f, 0, 0, 0, true, {}},
      {"a spot halves the pupil threshold", 100, 110, 20, 100, 110, 60, 0.35f, 0.8f, 1, 0, 0, true, {}},
      {"without spots 0.35 is weak", 100, 110, 20, 100, 110, 60, 0.35f, 0.8f, 0, 0, YQP_WARN_PUPIL, true,
       {"\t!!!Warning:\tpupile(100,110,20),p_match=0.35"}},
      {"a warning of the search stays", 100, 110, 20, 100, 110, 60, 0.9f, 0.8f, 0, YQP_WARN_PUPIL, YQP_WARN_PUPIL,
       true, {}},
      {"both weak", 100.5f, 110, 20, 99, 111, 60.5f, 0.3f, 0.2f, 0, 0, YQP_WARN_SCLERA, true,
       {"\t!!!Warning:\tpupile(100.5,110,20),p_match= 0.3", "\t!!!Warning:\tsclera(99,111,60.5),s_match= 0.2"}},
      {"iris no larger than the pupil", 100, 110, 20, 100, 110, 20, 0.3f, 0.9f, 0, 0, YQP_ERR_LOCATE, false,
       {"\t!!!Warning:\tpupile(100,110,20),p_match= 0.3", "\t!!!s_radius<=p_radius:\tp_radius=  20,s_radius=  20"}},
      {"pupil reaching the last row", 180, 110, 20, 150, 110, 60, 0.9f, 0.9f, 0, 0, YQP_ERR_LOCATE, false,
       {"\t!!!Pupil is out of Image:\tp_radius=  20,r=1.8e+02,c=1.1e+02"}},
      {"pupil reaching the first column", 100, 19.5f, 20, 100, 60, 60, 0.9f, 0.9f, 0, 0, YQP_ERR_LOCATE, false,
       {"\t!!!Pupil is out of Image:\tp_radius=  20,r=1e+02,c=  20"}},
      {"a failed search logs nothing", 100, 110, 20, 100, 110, 20, 0.0f, 0.0f, 0, YQP_ERR_LOCATE, YQP_ERR_LOCATE,
       false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    tt::TempDir dir;
    const std::string log = tt::open_test_log("accept");
    Hand h;
    h.set(c.pr, c.pc, c.prad, c.sr, c.sc, c.srad, c.pm, c.sm, c.spots);
    EXPECT_EQ(locate_accept(&h.ws, &h.params, c.in), c.out) << c.name;
    EXPECT_EQ(tt::log_lines(log), c.lines) << c.name;
    EXPECT_EQ(h.normalised(), c.normalised) << c.name;
    CloseLog();
  }
}

// A full-resolution workspace of an eye with its edge stage run, as the second
// pass has it, holding circles off the truth by (drow, dcol).
struct SecondPass {
  SecondPass(const tt::eye_image& eye, double drow, double dcol, float pm, float sm, int result = 0) {
    params[SMOOTH_Q] = 0.8;
    matrix* m = tt::eye_matrix(eye);
    workspace_init(&ws, m, &params);
    release(m);
    edge_stage(&ws, &params);
    params[SMOOTH_Q] = 1.0;
    ws.p_row = float(eye.pupil.row + drow), ws.p_col = float(eye.pupil.col + dcol);
    ws.p_radius = float(eye.pupil.radius);
    ws.s_row = float(eye.iris.row + drow), ws.s_col = float(eye.iris.col + dcol);
    ws.s_radius = float(eye.iris.radius);
    ws.p_match = pm, ws.s_match = sm;
    F_3 = 0;
    code = refine_full(&ws, &params, result);
  }
  ~SecondPass() { workspace_free(&ws); }
  control_params params = defaults();
  iris_workspace ws;
  int code;
};

TEST(RefineFull, ScoresChooseRefinementOrANewSearch) {
  tt::eye_params ep = tt::default_eye(280, 320);
  ep.spots.clear();
  const tt::eye_image eye = tt::render_eye(ep);
  struct Case {
    float pm, sm;
    int first;
    bool search;
    // clang-format off
  } cases[] = {
      {0.65f, 0.2f, 0, false},             // rescored and refined
      {0.37f, 0.07f, YQP_WARN_PUPIL, false},  // just above 0.6 x 0.6 and 0.25 x 0.25
      {0.3f, 0.9f, 0, true},               // pupil below 0.36: a new transform
      {0.9f, 0.05f, 0, true},              // iris below 0.0625
      {0.9f, 0.9f, YQP_ERR_LOCATE, true},  // the first pass failed
  };
  // clang-format on
  for (const Case& c : cases) {
    SecondPass s(eye, 1, -1, c.pm, c.sm, c.first);
    EXPECT_EQ(F_3, c.search ? 1 : 0) << c.pm << " " << c.sm;
    if (!c.search) {
      EXPECT_EQ(s.code, 0);
    }
    EXPECT_NEAR(s.ws.p_row, eye.pupil.row, 2.0);
    EXPECT_NEAR(s.ws.p_col, eye.pupil.col, 2.0);
    EXPECT_NEAR(s.ws.p_radius, eye.pupil.radius, 2.0);
    EXPECT_NEAR(s.ws.s_radius, eye.iris.radius, 2.0);
  }
}

// The largest synthetic eye whose full-resolution transform stays within the
// bound (an eye whose first pass is poor, as a reflection or a lid can make
// it): the transform takes more than half the bound and finds both circles
// near the truth.
TEST(RefineFull, EyeNearTheBoundOfTheSearchIsStillLocalised) {
  tt::eye_params ep = tt::default_eye(1500, 2000);
  ep.spots.clear();
  const tt::eye_image eye = tt::render_eye(ep);
  tt::TempDir dir;
  const std::string log = tt::open_test_log("near_the_bound");
  SecondPass s(eye, 0, 0, 0.0f, 0.0f, YQP_ERR_LOCATE);
  EXPECT_EQ(F_3, 1);
  EXPECT_GT(hough_last_steps(), 0.5 * hough_max_steps());
  EXPECT_LT(hough_last_steps(), hough_max_steps());
  // Found, not refused: at this size the pupil is found a little off, with a
  // warning for its support.
  EXPECT_TRUE(s.code == 0 || s.code == YQP_WARN_PUPIL || s.code == YQP_WARN_SCLERA) << s.code;
  const double near = 0.12 * eye.pupil.radius;
  EXPECT_NEAR(s.ws.p_row, eye.pupil.row, near);
  EXPECT_NEAR(s.ws.p_col, eye.pupil.col, near);
  EXPECT_NEAR(s.ws.p_radius, eye.pupil.radius, near);
  EXPECT_NEAR(s.ws.s_row, eye.iris.row, near);
  EXPECT_NEAR(s.ws.s_col, eye.iris.col, near);
  EXPECT_NEAR(s.ws.s_radius, eye.iris.radius, near);
  EXPECT_TRUE(tt::log_lines(log).empty());
  CloseLog();
}

TEST(RefineFull, WeakerScoresSearchFurther) {
  // Circles six pixels right of the truth: a well supported pupil is searched
  // within 4 pixels and cannot get back; a weaker one within 8 and can.
  tt::eye_params ep = tt::default_eye(280, 320);
  ep.spots.clear();
  const tt::eye_image eye = tt::render_eye(ep);
  SecondPass strong(eye, 0, 6, 0.9f, 0.9f);
  SecondPass weak(eye, 0, 6, 0.5f, 0.2f);
  EXPECT_GT(std::fabs(strong.ws.p_col - eye.pupil.col), 1.5);
  EXPECT_NEAR(weak.ws.p_col, eye.pupil.col, 1.5);
  EXPECT_GT(std::fabs(strong.ws.s_col - eye.iris.col), 0.9);  // 5 pixels of search for the iris
  EXPECT_NEAR(weak.ws.s_col, eye.iris.col, 1.5);              // 8 pixels
}

TEST(EntryLocate, StoredCirclesMissingFilesAndFreshLocalisation) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("entry");
  const tt::eye_image eye = tt::render_eye(tt::nir_eye(280, 320, 3));
  ASSERT_TRUE(tt::write_bmp8(eye, dir.file("eye.bmp")));
  control_params p = defaults();
  iris_entry entry{};
  const std::u16string path = tt::u16(dir.file("eye.bmp"));
  std::copy(path.begin(), path.end(), entry.path);

  // An accepted entry is normalised from its circles; nothing is searched.
  entry.status = YQP_ENTRY_OK;
  entry.p_row = 150, entry.p_col = 152, entry.p_radius = 31;
  entry.s_row = 149, entry.s_col = 154, entry.s_radius = 90;
  entry.p_match = 0.5f, entry.s_match = 0.4f;
  const iris_entry kept = entry;
  F_1 = 0;
  int32_t result = 7;
  iris_workspace* ws = entry_locate(&entry, &p, &result);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(F_1, 0);
  EXPECT_EQ(memcmp(&entry, &kept, sizeof entry), 0);
  EXPECT_EQ(ws->p_radius, 31);
  EXPECT_EQ(ws->s_col, 154);
  EXPECT_EQ(ws->p_match, 0.5f);
  EXPECT_EQ(ws->edge_seconds, 0.0);
  EXPECT_EQ(ws->stats->hist.max_level, 255);  // the strip's statistics
  workspace_free(ws);
  mem_free(ws);

  // Any other entry is localised afresh and takes the new circles.
  entry.status = YQP_ENTRY_FAILED;
  ws = entry_locate(&entry, &p, &result);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(F_1, 1);
  EXPECT_EQ(entry.status, YQP_ENTRY_FAILED);
  EXPECT_EQ(entry.p_row, ws->p_row);
  EXPECT_EQ(entry.s_radius, ws->s_radius);
  EXPECT_EQ(entry.p_match, ws->p_match);
  EXPECT_NEAR(entry.p_col, eye.pupil.col, 2.0);
  workspace_free(ws);
  mem_free(ws);

  // A missing file: no workspace, the result stays pending.
  const std::u16string missing = tt::u16(dir.file("gone.bmp"));
  std::copy(missing.begin(), missing.end() + 1, entry.path);
  result = 7;
  EXPECT_EQ(entry_locate(&entry, &p, &result), nullptr);
  EXPECT_EQ(result, YQP_PENDING);
  CloseLog();
}

TEST(IrisLocate, NoImageOrWrongFormat) {
  mem_reset();
  control_params p = defaults();
  int32_t result = 0;
  iris_workspace* ws = iris_locate(nullptr, &p, &result);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(result, YQP_ERR_LOCATE);
  EXPECT_EQ(ws->image->rows, 0);
  workspace_free(ws);
  mem_free(ws);
  ipl_image* colour = image_create(40, 30, YQP_DEPTH_8U, 3);
  memset(colour->imageData, 90, size_t(colour->widthStep) * 30);
  ws = iris_locate(colour, &p, &result);
  EXPECT_EQ(result, YQP_ERR_LOCATE);
  workspace_free(ws);
  mem_free(ws);
  image_release(&colour);
  EXPECT_EQ(g_memCurrent, 0);
}

TEST(IrisLocate, ImagesWithoutAnEyeFail) {
  struct Case {
    int rows, cols;
    bool uniform;
    std::function<int(int, int)> pixel;
    // clang-format off
  } cases[] = {
      {280, 320, true, [](int, int) { return 128; }},
      {480, 640, true, [](int, int) { return 60; }},
      {280, 320, false, [](int r, int c) { return int((uint32_t(r * 7919 + c * 104729) * 2654435761u) >> 24); }},
      {240, 320, false, [](int r, int c) { return 100 + int((uint32_t(r * 31 + c * 17) * 2246822519u) >> 28); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    tt::TempDir dir;
    tt::open_test_log("noeye");
    mem_reset();
    tt::eye_image img{c.rows, c.cols, std::vector<unsigned char>(size_t(c.rows) * c.cols), {}, {}};
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col) img.pixels[size_t(r) * c.cols + col] = (unsigned char)c.pixel(r, col);
    control_params p = defaults();
    {
      Located l;
      locate(img, &p, &l);
      // No edges fail the search; noise may give circles, but weak ones.
      if (c.uniform) {
        EXPECT_EQ(l.result, YQP_ERR_LOCATE) << c.rows << "x" << c.cols;
      } else {
        EXPECT_TRUE(l.result == YQP_ERR_LOCATE || l.result == YQP_WARN_PUPIL || l.result == YQP_WARN_SCLERA)
            << l.result;
      }
    }
    EXPECT_EQ(g_memCurrent, 0);
    CloseLog();
  }
}

// A localisation's cost is bounded: an image of more than 4096 x 4096 pixels
// is refused before any pass, and uniform noise (edges everywhere; its
// full-resolution Hough transform took ten seconds and more at this size)
// before that transform votes. Both fail with one line; the large image gets
// the workspace of an empty image.
TEST(IrisLocate, ImagesTooCostlyAreRefusedWithALine) {
  struct Case {
    const char* name;
    int rows, cols;
    bool noise;
    const char* line;  // the line, or its start
    int passes;        // first-pass and full-resolution transforms
    int full_resolution;
    int workspace_rows;
  } cases[] = {
      {"too_large", 4096, 4097, false, "\t!!!image too large:\t4097x4096=16781312 pixels,bound=16777216", 0, 0, 0},
      {"noise", 1000, 1000, true, "\t!!!search too costly:\te_nz=", 1, 1, 1000},
  };
  for (const Case& c : cases) {
    tt::TempDir dir;
    const std::string log = tt::open_test_log(c.name);
    mem_reset();
    ipl_image* image = image_create(c.cols, c.rows, YQP_DEPTH_8U, 1);
    std::mt19937 gen(5);
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col)
        image->imageData[int64_t(r) * image->widthStep + col] = c.noise ? (unsigned char)(gen() >> 24) : 128;
    control_params p = defaults();
    F_1 = F_3 = 0;
    {
      Located l;
      l.ws = iris_locate(image, &p, &l.result);
      EXPECT_EQ(l.result, YQP_ERR_LOCATE) << c.name;
      EXPECT_EQ(l.ws->image->rows, c.workspace_rows) << c.name;
    }
    image_release(&image);
    EXPECT_EQ(F_1, c.passes) << c.name;
    EXPECT_EQ(F_3, c.full_resolution) << c.name;
    const auto lines = tt::log_lines(log);
    EXPECT_EQ(lines.size(), 1u) << c.name;
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
    EXPECT_EQ(g_memCurrent, 0) << c.name;
    CloseLog();
  }
}

// The passes over a full-resolution image heed a stop every few rows (or, in
// the spot search, every 65536 of its steps), so that a stop asked while one
// runs ends the localisation at once. The plateau image reaches each: its
// first pass is poor, so the full-resolution pass smooths, finds edges,
// searches for spots and runs the circle search again.
struct StopCount {
  int32_t kind;
  feedback* fb;
  int64_t seen = 0;
  int64_t raise_at = -1;  // the point of `kind` that raises the stop (-1: none)
};
StopCount* g_stopCount = nullptr;

void count_stops(int32_t step) {
  StopCount& s = *g_stopCount;
  if (step == s.kind && s.seen++ == s.raise_at) s.fb->cancel = 1;
}

struct PassStop {
  const char* name;
  int32_t kind;
  int64_t least;  // stop points of that kind a whole localisation reaches at least
};

class StopWithinAPass : public ::testing::TestWithParam<PassStop> {};

TEST_P(StopWithinAPass, EndsTheLocalisationAtItsNextStopPoint) {
  const int rows = 768, cols = 1024;
  const PassStop& c = GetParam();
  ipl_image* image = tt::eye_ipl(tt::plateau_image(rows, cols));
  control_params p = defaults();
  feedback fb{};
  StopCount count{c.kind, &fb};
  g_stopCount = &count;
  feedback_stop_hook(count_stops);
  int64_t whole = 0;
  {
    const feedback_watch watch(&fb);
    Located l;
    l.ws = iris_locate(image, &p, &l.result);
    EXPECT_FALSE(locate_stopped());
    whole = count.seen;
  }
  EXPECT_GE(whole, c.least);
  tt::TempDir dir;
  const std::string log = tt::open_test_log(std::string("stop_") + c.name);
  count.seen = 0;
  count.raise_at = whole / 2;
  {
    const feedback_watch watch(&fb);
    Located l;
    l.ws = iris_locate(image, &p, &l.result);
    EXPECT_TRUE(locate_stopped());
    EXPECT_EQ(l.result, YQP_ERR_LOCATE);
    EXPECT_EQ(l.ws->image->rows, 0);
  }
  // The point that saw the stop was the last one reached.
  EXPECT_EQ(count.seen, whole / 2 + 1);
  EXPECT_TRUE(tt::log_lines(log).empty());
  CloseLog();
  feedback_stop_hook(nullptr);
  g_stopCount = nullptr;
  image_release(&image);
}

// Every 64 rows of each pass at least: the smoothing's column pass (every 64
// columns) and its row pass; the gradient and the maxima; the contrast map
// (every 16 rows) and the seed scan (every row); the voting table's two passes
// and the voter list.
const PassStop kPassStops[] = {
    {"smoothing", FEEDBACK_STEP_SMOOTH, 1024 / 64 + 768 / 64},
    {"edges", FEEDBACK_STEP_EDGES, 2 * 768 / 64},
    {"spots", FEEDBACK_STEP_SPOTS, 768 + 768 / 16 - 4},
    {"search", FEEDBACK_STEP_SEARCH, 3 * 768 / 64},
};

INSTANTIATE_TEST_SUITE_P(Plateau, StopWithinAPass, ::testing::ValuesIn(kPassStops),
                         [](const ::testing::TestParamInfo<PassStop>& info) { return std::string(info.param.name); });

// Rows far wider than any square image's are no longer between stop points:
// on an image of 10 rows of 2^19 pixels of noise, the gradient and the maxima
// stop within every row (as a square image's do every 64 of its rows), and
// the smoothing's row pass within its rows.
TEST(ThinImageStops, RowsWiderThanASquareImagesHaveStopPointsOfTheirOwn) {
  const int rows = 10, cols = 1 << 19;
  ipl_image* image = tt::eye_ipl(tt::noise_image(rows, cols));
  control_params p = defaults();
  feedback fb{};
  int64_t seen[2] = {0, 0};
  StopCount edges{FEEDBACK_STEP_EDGES, &fb}, smooth{FEEDBACK_STEP_SMOOTH, &fb};
  for (StopCount* count : {&edges, &smooth}) {
    g_stopCount = count;
    feedback_stop_hook(count_stops);
    const feedback_watch watch(&fb);
    Located l;
    l.ws = iris_locate(image, &p, &l.result);
    EXPECT_FALSE(locate_stopped());
    seen[count == &smooth] = count->seen;
  }
  feedback_stop_hook(nullptr);
  g_stopCount = nullptr;
  EXPECT_GE(seen[0], 2 * (rows - 2));
  // The column pass's blocks of 64 columns, and more than one a row group.
  EXPECT_GE(seen[1], cols / 64 + 2 * (rows / 8 + 1));
  image_release(&image);
}

// Mean grey level of the image pixels whose distance to (row, col) lies in [r0, r1).
double ring_mean(const tt::eye_image& eye, double row, double col, double r0, double r1) {
  double sum = 0;
  int n = 0;
  for (int r = 0; r < eye.rows; ++r)
    for (int c = 0; c < eye.cols; ++c) {
      const double d = std::hypot(r - row, c - col);
      if (d >= r0 && d < r1) sum += eye.pixels[size_t(r) * eye.cols + c], ++n;
    }
  return n ? sum / n : 0;
}

// Draws both circles into a copy of the eye (truth green, found red) and writes
// it as a PNG when TARVEX_EYE_DRAW names a folder: for looking at what the
// engine found.
void draw(const tt::eye_image& eye, const iris_workspace* ws, const std::string& name) {
  const char* folder = std::getenv("TARVEX_EYE_DRAW");
  if (!folder) return;
  std::vector<unsigned char> rgb(size_t(eye.rows) * eye.cols * 3);
  for (size_t k = 0; k < eye.pixels.size(); ++k) rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = eye.pixels[k];
  const matrix size{eye.rows, eye.cols, nullptr};
  auto paint = [&](double row, double col, double r, int channel) {
    std::vector<int32_t> list(8 * (std::max(0, int(r + 0.5)) + 1));
    const int n = circle_pixels(&size, row, col, r, list.data());
    for (int k = 0; k < n; ++k) {
      for (int ch = 0; ch < 3; ++ch) rgb[3 * size_t(list[k]) + ch] = ch == channel ? 255 : 0;
    }
  };
  paint(eye.pupil.row, eye.pupil.col, eye.pupil.radius, 1);  // truth in green
  paint(eye.iris.row, eye.iris.col, eye.iris.radius, 1);
  paint(ws->p_row, ws->p_col, ws->p_radius, 2);  // found in red (BGR order)
  paint(ws->s_row, ws->s_col, ws->s_radius, 2);
  tt::write_image(std::string(folder) + "/" + name + ".png", eye.rows, eye.cols, 3, rgb.data());
}

enum file_kind { IN_MEMORY, BMP8, BMP24, JPEG };

struct EyeCase {
  const char* name;
  tt::eye_params params;
  file_kind kind;
  double tolerance;   // pixels, centre and radius
  bool must_succeed;  // result 0 expected
};

tt::eye_params clean(int rows, int cols) {
  tt::eye_params p = tt::default_eye(rows, cols);
  p.spots.clear();
  p.noise = 0;
  return p;
}

std::vector<EyeCase> eye_cases() {
  std::vector<EyeCase> cases;
  cases.push_back({"clean_320x280", clean(280, 320), IN_MEMORY, 2, true});
  cases.push_back({"clean_640x480", clean(480, 640), IN_MEMORY, 2, true});
  cases.push_back({"default_320x280", tt::default_eye(280, 320), IN_MEMORY, 2, true});
  cases.push_back({"default_640x480", tt::default_eye(480, 640), IN_MEMORY, 2, true});
  {
    tt::eye_params p = tt::nir_eye(280, 320, 11);
    p.flat_pupil = true;
    p.spots.clear();
    cases.push_back({"palette_bmp_flat_pupil_320x280", p, BMP8, 3, true});
  }
  cases.push_back({"bmp24_320x240", tt::nir_eye(240, 320, 12), BMP24, 3, false});
  cases.push_back({"bmp24_320x238", tt::nir_eye(238, 320, 13), BMP24, 3, false});
  cases.push_back({"jpeg_640x480", tt::nir_eye(480, 640, 14), JPEG, 3, false});
  {
    // A small iris: pupil radius about 15, the upper lid over the iris top.
    tt::eye_params p = tt::nir_eye(280, 320, 15);
    p.pupil = {150, 170, 15};
    p.iris = {149, 171, 50};
    p.lids[0].apex_row = p.iris.row - 0.7 * p.iris.radius;
    p.lids[0].curve = 2.0 * p.iris.radius;
    p.spots = {{146, 166, 2.5, 252}};
    cases.push_back({"small_iris_eyelid_320x280", p, BMP8, 3, false});
  }
  {
    tt::eye_params p = tt::nir_eye(280, 320, 16);
    p.spots = {{p.pupil.row - 2, p.pupil.col + 3, 4, 254}};
    cases.push_back({"spot_inside_pupil_320x280", p, BMP8, 3, false});
  }
  {
    tt::eye_params p = tt::nir_eye(280, 320, 17);
    p.spots = {{p.pupil.row - 0.3 * p.pupil.radius, p.pupil.col + 0.95 * p.pupil.radius, 4, 254}};
    cases.push_back({"spot_on_pupil_edge_320x280", p, BMP8, 3, false});
  }
  {
    tt::eye_params p = tt::nir_eye(480, 640, 18);
    p.sclera_level = p.iris_level + 22;
    cases.push_back({"weak_sclera_contrast_640x480", p, JPEG, 3, false});
  }
  {
    // Hardly any contrast: the iris circle gets no support, and says so.
    tt::eye_params p = tt::nir_eye(280, 320, 21);
    p.sclera_level = p.iris_level + 6;
    cases.push_back({"faint_sclera_contrast_320x280", p, BMP8, 3, false});
  }
  {
    tt::eye_params p = tt::eye_capture(tt::nir_eye(280, 320, 19), 4);
    cases.push_back({"capture_of_an_eye_320x280", p, BMP8, 3, false});
  }
  return cases;
}

TEST(IrisLocate, SyntheticEyesOfEveryKind) {
  tt::TempDir dir;
  tt::open_test_log("eyes");
  for (const EyeCase& c : eye_cases()) {
    const tt::eye_image eye = tt::render_eye(c.params);
    control_params p = defaults();
    int32_t result = 1;
    iris_workspace* ws = nullptr;
    tt::eye_image seen = eye;  // what the engine reads (JPEG is lossy)
    if (c.kind == IN_MEMORY) {
      ipl_image* image = tt::eye_ipl(eye);
      ws = iris_locate(image, &p, &result);
      image_release(&image);
    } else {
      const std::string file = dir.file(std::string(c.name) + (c.kind == JPEG ? ".jpg" : ".bmp"));
      const bool written = c.kind == BMP8    ? tt::write_bmp8(eye, file)
                           : c.kind == BMP24 ? tt::write_bmp24(eye, file)
                                             : tt::write_eye(eye, file);
      ASSERT_TRUE(written) << c.name;
      ipl_image* image = image_load(tt::u16(file).c_str());
      ASSERT_NE(image, nullptr) << c.name;
      ASSERT_EQ(image->width, eye.cols);
      ASSERT_EQ(image->height, eye.rows);
      for (int r = 0; r < eye.rows; ++r)
        memcpy(&seen.pixels[size_t(r) * eye.cols], image->imageData + size_t(r) * image->widthStep, eye.cols);
      if (c.kind != JPEG) {
        EXPECT_EQ(seen.pixels, eye.pixels) << c.name;
      }
      ws = iris_locate(image, &p, &result);
      image_release(&image);
    }
    draw(seen, ws, c.name);
    const double off = std::max({std::fabs(ws->p_row - eye.pupil.row), std::fabs(ws->p_col - eye.pupil.col),
                                 std::fabs(ws->p_radius - eye.pupil.radius), std::fabs(ws->s_row - eye.iris.row),
                                 std::fabs(ws->s_col - eye.iris.col), std::fabs(ws->s_radius - eye.iris.radius)});
    if (c.must_succeed) {
      EXPECT_EQ(result, 0) << c.name;
    }
    // Found within the tolerance, or the result says why not.
    EXPECT_TRUE(off <= c.tolerance || result != 0) << c.name << ": off by " << off << ", result " << result;
    if (result != YQP_ERR_LOCATE) {
      const double pupil = ring_mean(seen, ws->p_row, ws->p_col, 0, ws->p_radius - 1);
      const double iris = ring_mean(seen, ws->p_row, ws->p_col, ws->p_radius + 2, ws->s_radius - 2);
      EXPECT_LT(pupil + 20, iris) << c.name;
    }
    if (std::getenv("TARVEX_EYE_DRAW"))
      std::printf("%-32s result %6d  off %.2f  p_match %.2f  s_match %.2f  spots %d\n", c.name, result, off,
                  ws->p_match, ws->s_match, ws->spot_count);
    workspace_free(ws);
    mem_free(ws);
  }
  CloseLog();
}

}  // namespace
