// The circular Hough transform and the circle refinement, on hand-drawn edge
// maps and on the edge maps of synthetic eyes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "engine/circles.h"
#include "engine/core.h"
#include "engine/edges.h"
#include "engine/hough.h"
#include "engine/imgstat.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

// A workspace whose image is f and whose edge map is empty.
struct Edges {
  Edges(int rows, int cols, const std::function<double(int, int)>& f = nullptr) {
    matrix* m = mat_new(rows, cols, nullptr);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) m->data[r * cols + c] = f ? f(r, c) : ((r + c) % 2 ? 100 : 20);
    workspace_init(&ws, m, &params);
    mat_free_data(m);
    mem_free(m);
    for (int k = 0; k < rows * cols; ++k) ws.edge_map[k] = 0, ws.grad_dir[k] = 0, ws.grad_mag[k] = 0;
  }
  ~Edges() { workspace_free(&ws); }
  // Marks the digital circle as edge pixels whose directions point at its centre.
  void circle(int row0, int col0, double r) {
    std::vector<int32_t> list(8 * (int(r + 0.5) + 1));
    const int n = circle_pixels(ws.image, row0, col0, r, list.data());
    for (int k = 0; k < n; ++k) {
      const int p = list[k], row = p / ws.image->cols, col = p % ws.image->cols;
      ws.edge_map[p] = 1;
      ws.grad_dir[p] = std::atan2(double(row0 - row), double(col0 - col));
    }
  }
  void set_pupil(float row, float col, float r, float match) {
    ws.p_row = row, ws.p_col = col, ws.p_radius = r, ws.p_match = match;
  }
  control_params params = defaults();
  iris_workspace ws;
};

// An accumulator too large for the counted allocator (the plain transform of
// a large image for large pupils) is a failed allocation of the thread, which
// makes the localisation give up with its memory line instead of failing the
// image as if it had no pupil.
TEST(CHT, AccumulatorTooLargeIsAFailedAllocation) {
  const int kept = hough_use_plain(1);
  {
    Edges e(800, 1000);
    e.params[PUPIL_MIN] = 0.5;  // radii 400 .. 2000: 1600 cells for each of 800000 pixels
    e.circle(400, 500, 410);
    int32_t row = 0, col = 0, found = 0;
    float sum = 0;
    const int32_t failures = mem_thread_failures();
    EXPECT_GT(cht_centre(&e.params, &e.ws, nullptr, &row, &col, &sum, &found), 0);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(mem_thread_failures() - failures, 1);
  }
  hough_use_plain(kept);
}

TEST(CHT, NoEdgePixelLeavesTheCirclesAlone) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("cht");
  Edges e(100, 150);
  e.set_pupil(40, 50, 12, 0.7f);
  e.ws.s_radius = 30;
  // Edge pixels on the border do not vote.
  for (int c = 0; c < 150; ++c) e.ws.edge_map[c] = 1;
  EXPECT_EQ(CHT(&e.params, &e.ws), YQP_ERR_LOCATE);
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"\t!!!e_nz=0!!!"});
  EXPECT_EQ(e.ws.p_row, 40);
  EXPECT_EQ(e.ws.p_col, 50);
  EXPECT_EQ(e.ws.p_radius, 12);
  EXPECT_EQ(e.ws.p_match, 0.7f);
  EXPECT_EQ(e.ws.s_radius, 30);
}

TEST(CHT, FindsDrawnPupilAndIris) {
  Edges e(100, 150);
  e.circle(48, 70, 12);
  e.circle(48, 70, 36);
  EXPECT_EQ(CHT(&e.params, &e.ws), 0);
  EXPECT_EQ(e.ws.p_row, 48);
  EXPECT_EQ(e.ws.p_col, 70);
  EXPECT_EQ(e.ws.p_radius, 12);
  EXPECT_EQ(e.ws.s_row, 48);
  EXPECT_EQ(e.ws.s_col, 70);
  EXPECT_EQ(e.ws.s_radius, 36);
  EXPECT_EQ(e.ws.p_match, 1.0f);
  EXPECT_EQ(e.ws.s_match, 1.0f);
}

TEST(CHT, ResultCodesInTheirOrder) {
  struct Case {
    double t_p, t_s;
    int row, col;
    int expected;
  } cases[] = {
      {0.6, 0.25, 48, 70, 0},
      {1.5, 0.25, 48, 70, YQP_WARN_PUPIL},
      {0.6, 1.5, 48, 70, YQP_WARN_SCLERA},
      {1.5, 1.5, 48, 70, YQP_WARN_SCLERA},
      // A pupil touching the right border (p_col + p_radius = cols) fails
      // whatever its support.
      {0.0, 0.0, 48, 138, YQP_ERR_LOCATE},
  };
  for (const Case& c : cases) {
    Edges e(100, 150);
    e.params[T_MTCH_P] = c.t_p;
    e.params[T_MTCH_S] = c.t_s;
    e.circle(c.row, c.col, 12);
    e.circle(c.row, c.col, 36);
    EXPECT_EQ(CHT(&e.params, &e.ws), c.expected) << c.t_p << " " << c.t_s << " " << c.col;
    if (c.expected == YQP_ERR_LOCATE) {
      EXPECT_EQ(e.ws.p_col + e.ws.p_radius, 150.0f);
      EXPECT_EQ(e.ws.p_match, -1.0f);  // not inside the image
    }
  }
}

TEST(CHT, EqualPeaksGoToTheFirstInRasterOrder) {
  // Two identical pupils far apart on one row, on a uniform image: the sums at
  // their centres are equal and the left one, met first, wins.
  Edges e(60, 160, [](int, int) { return 90.0; });
  e.circle(30, 40, 8);
  e.circle(30, 120, 8);
  CHT(&e.params, &e.ws);
  EXPECT_EQ(e.ws.p_row, 30);
  EXPECT_EQ(e.ws.p_col, 40);
  // A second ring makes the right one stronger, and then it wins.
  Edges f(60, 160, [](int, int) { return 90.0; });
  f.circle(30, 40, 8);
  f.circle(30, 120, 8);
  f.circle(30, 120, 6);
  CHT(&f.params, &f.ws);
  EXPECT_EQ(f.ws.p_col, 120);
}

TEST(CHT, IrisRangeFollowsThePupilSize) {
  // In a 100 x 100 image a pupil of radius 9 (below a tenth of 100) gets the
  // iris searched up to 6.5 x 9 = 58.5, one of radius 11 only up to 38.5.
  for (auto [pupil, found] : {std::pair{9, true}, std::pair{11, false}}) {
    Edges e(100, 100);
    e.circle(50, 50, pupil);
    e.circle(50, 50, 45);
    const int result = CHT(&e.params, &e.ws);
    EXPECT_EQ(e.ws.p_radius, pupil);
    if (found) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(e.ws.s_radius, 45);
    } else {
      EXPECT_EQ(result, YQP_ERR_LOCATE);
      EXPECT_EQ(e.ws.s_radius, 0);
    }
  }
}

// A transform that would cost more than its bound is refused before anything
// is voted, on the plain path as on the banded one: CHT fails with its line
// and the circles stay. Edge pixels everywhere cast too many votes; large radii
// on a large image give too many cells even for one circle of voters; voters
// far apart, each its own direction, cast votes that land all over the
// accumulator, some 10 ns each (28000 on 1200 x 1200 pixels would vote for
// seconds).
struct CostlyCase {
  const char* name;
  int rows, cols;
  double pupil_min;
  bool edges_everywhere;
  int scattered;  // voters at random places with random directions
};

const CostlyCase kCostlyCases[] = {
    {"edges_everywhere", 700, 700, 0.05, true, 0},
    {"large_radii", 1400, 1400, 0.5, false, 0},
    {"scattered_votes", 1200, 1200, 0.05, false, 28000},
};

struct CostlyVote : ::testing::TestWithParam<std::tuple<CostlyCase, int>> {};

TEST_P(CostlyVote, IsRefusedBeforeVoting) {
  const auto& [c, plain] = GetParam();
  const int kept = hough_use_plain(plain);
  {
    tt::TempDir dir;
    const std::string log = tt::open_test_log("costly");
    Edges e(c.rows, c.cols);
    e.params[PUPIL_MIN] = c.pupil_min;
    if (c.edges_everywhere) {
      for (int r = 1; r < c.rows - 1; ++r)
        for (int col = 1; col < c.cols - 1; ++col) {
          e.ws.edge_map[r * c.cols + col] = 1;
          e.ws.grad_dir[r * c.cols + col] = std::fmod(r * 0.37 + col * 0.73, 6.2) - 3.1;
        }
    } else if (c.scattered) {
      std::mt19937 gen(7);
      std::uniform_real_distribution<double> turn(-std::numbers::pi, std::numbers::pi);
      for (int k = 0; k < c.scattered; ++k) {
        const int p = (1 + int(gen() % uint32_t(c.rows - 2))) * c.cols + 1 + int(gen() % uint32_t(c.cols - 2));
        e.ws.edge_map[p] = 1;
        e.ws.grad_dir[p] = turn(gen);
      }
    } else {
      e.circle(c.rows / 2, c.cols / 2, c.rows / 3.0);
    }
    int32_t row = -1, col = -1, found = 0;
    float sum = -1;
    const int32_t failures = mem_thread_failures();
    const int32_t voters = cht_centre(&e.params, &e.ws, nullptr, &row, &col, &sum, &found);
    EXPECT_EQ(found, -2);
    EXPECT_EQ(mem_thread_failures(), failures);  // refused, not short of memory
    EXPECT_EQ(row, -1);
    EXPECT_EQ(sum, 0.0f);

    e.set_pupil(40, 50, 12, 0.7f);
    e.ws.s_radius = 30;
    EXPECT_EQ(CHT(&e.params, &e.ws), YQP_ERR_LOCATE);
    const auto lines = tt::log_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "\t!!!search too costly:\te_nz=" + std::to_string(voters) + ",steps=";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), ",bound=1e+09") << lines[0];
    EXPECT_EQ(e.ws.p_row, 40);
    EXPECT_EQ(e.ws.p_radius, 12);
    EXPECT_EQ(e.ws.p_match, 0.7f);
    EXPECT_EQ(e.ws.s_radius, 30);
    CloseLog();
  }
  hough_use_plain(kept);
}

INSTANTIATE_TEST_SUITE_P(Bound, CostlyVote,
                         ::testing::Combine(::testing::ValuesIn(kCostlyCases), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<CostlyCase, int>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_plain" : "_banded");
                         });

TEST(RefineEdge, ShiftReachesCentresWithinS) {
  for (auto [s, col] : {std::pair{2, 52.0f}, std::pair{3, 52.0f}, std::pair{1, 51.0f}}) {
    Edges e(100, 100);
    e.circle(50, 52, 12);
    refine_edge(&e.params, &e.ws, s, YQP_PUPIL, 5, 25, 50, 50);
    EXPECT_EQ(e.ws.p_row, 50) << s;
    EXPECT_EQ(e.ws.p_col, col) << s;
    if (s >= 2) {
      EXPECT_EQ(e.ws.p_radius, 12);
    }
  }
}

TEST(RefineEdge, EyelidSectorsAreIgnored) {
  // Edge pixels within 20.4 degrees of the vertical through the centre never
  // count: a circle drawn only there leaves the workspace as it was.
  Edges e(100, 100);
  e.circle(50, 50, 15);
  for (int k = 0; k < 100 * 100; ++k) {
    const int row = k / 100, col = k % 100;
    const double d = std::hypot(row - 50.0, col - 50.0);
    if (e.ws.edge_map[k] == 1 && std::fabs(col - 50.0) >= 2 * 0.17453292519943295 * d) e.ws.edge_map[k] = 0;
  }
  e.set_pupil(1, 2, 3, 0.25f);
  refine_edge(&e.params, &e.ws, 2, YQP_PUPIL, 5, 25, 50, 50);
  EXPECT_EQ(e.ws.p_row, 1);
  EXPECT_EQ(e.ws.p_col, 2);
  EXPECT_EQ(e.ws.p_radius, 3);
  EXPECT_EQ(e.ws.p_match, 0.25f);
}

TEST(RefineEdge, KeepsTheCircleUnlessTheSumBeatsTheScore) {
  Edges e(100, 100);
  e.circle(50, 50, 12);
  e.set_pupil(1, 2, 3, 1e6f);
  refine_edge(&e.params, &e.ws, 2, YQP_PUPIL, 5, 25, 50, 50);
  EXPECT_EQ(e.ws.p_radius, 3);
  // Pointing away from the centre, the edge pixels are not accepted.
  Edges f(100, 100);
  f.circle(50, 50, 12);
  for (int k = 0; k < 100 * 100; ++k) f.ws.grad_dir[k] += std::numbers::pi;
  f.set_pupil(1, 2, 3, 0);
  refine_edge(&f.params, &f.ws, 2, YQP_PUPIL, 5, 25, 50, 50);
  EXPECT_EQ(f.ws.p_radius, 3);
}

TEST(RefineEdge, IrisScoreOfACircleLeavingTheImage) {
  // The iris circle may leave the image: scored over its inside pixels.
  Edges e(100, 100);
  e.circle(50, 30, 40);
  refine_edge(&e.params, &e.ws, 2, YQP_IRIS, 30, 50, 50, 30);
  EXPECT_EQ(e.ws.s_radius, 40);
  EXPECT_EQ(e.ws.s_col, 30);
  EXPECT_EQ(e.ws.s_match, 1.0f);
  EXPECT_EQ(e.ws.p_radius, 0);  // the pupil is untouched
}

// The refinement written out step by step from its rule.
void reference_refine(const control_params* params, iris_workspace* ws, int s, int mode, double lo, double hi,
                      double row0, double col0) {
  const matrix* img = ws->image;
  const int rows = img->rows, cols = img->cols, N = rows * cols;
  const double tol = (*params)[CHT_CONE], two_pi = 2 * std::numbers::pi;
  const bool pupil = mode == YQP_PUPIL;
  const double old = pupil ? ws->p_match : ws->s_match;
  const int mn = ws->stats->hist.min_level, mx = ws->stats->hist.max_level;
  std::vector<double> weight(N, 0.0);
  int lo_seen = INT_MAX, hi_seen = INT_MIN, n = 0;
  for (int i = 1; i <= rows - 2; ++i)
    for (int j = 1; j <= cols - 2; ++j) {
      const int p = i * cols + j;
      if (ws->edge_map[p] != 1) continue;
      const double d = std::sqrt((i - row0) * (i - row0) + (j - col0) * (j - col0));
      double w = std::fabs(ws->grad_dir[p] - std::atan2(row0 - i, col0 - j));
      if (w > two_pi) w -= two_pi;
      w = std::min(w, two_pi - w);
      if (lo <= d && d <= hi && std::fabs(j - col0) >= 2 * tol * d && w <= 4 * tol) {
        lo_seen = int(std::min<double>(lo_seen, d - s));
        hi_seen = int(std::max<double>(hi_seen, d + s));
        weight[p] = pupil ? (mx - img->data[p]) / (mx - mn) + 1.0 : 1.0;
        ++n;
      }
    }
  if (n == 0) return;
  const int r_lo = int(std::max<double>(lo, lo_seen)), r_hi = int(std::min<double>(hi, hi_seen));
  double best = 0;
  bool found = false;
  int br = 0;
  double brow = 0, bcol = 0;
  std::vector<int32_t> list(8 * (std::max(r_hi, 0) + 2));
  for (int r = r_lo; r <= r_hi; ++r) {
    const int cnt = circle_pixels(img, row0, col0, r, list.data());
    for (int di = -s; di <= s; ++di)
      for (int dj = -s; dj <= s; ++dj) {
        double sum = 0;
        for (int k = 0; k < cnt; ++k) {
          const int row = list[k] / cols + di, col = list[k] % cols + dj;
          if (row >= 0 && row < rows && col >= 0 && col < cols)
            sum += pupil ? weight[row * cols + col] / r : weight[row * cols + col];
        }
        if (sum > best) best = sum, br = r, brow = row0 + di, bcol = col0 + dj, found = true;
      }
  }
  if (!found || !(old < best)) return;
  const float score = float(circle_match(img, int(brow), int(bcol), ws->grad_dir, pupil ? YQP_INSIDE : 0, br, tol));
  if (pupil)
    ws->p_radius = float(br), ws->p_row = float(brow), ws->p_col = float(bcol), ws->p_match = score;
  else
    ws->s_radius = float(br), ws->s_row = float(brow), ws->s_col = float(bcol), ws->s_match = score;
}

TEST(RefineEdge, SameAsTheRuleOnSyntheticEyes) {
  control_params params = defaults();
  params[SMOOTH_Q] = 0.8;
  for (auto [rows, cols] : {std::pair{280, 320}, std::pair{240, 320}, std::pair{150, 200}}) {
    tt::eye_params ep = tt::default_eye(rows, cols);
    ep.seed = uint32_t(rows);
    const tt::eye_image eye = tt::render_eye(ep);
    matrix* m = tt::eye_matrix(eye);
    iris_workspace ws;
    workspace_init(&ws, m, &params);
    edge_stage(&ws, &params);
    struct Start {
      int s, mode;
      double lo, hi, row, col;
    };
    const double pr = eye.pupil.row, pc = eye.pupil.col, prad = eye.pupil.radius, srad = eye.iris.radius;
    const Start starts[] = {
        {2, YQP_PUPIL, 5, 25 + prad, pr + 1.3, pc - 2.2},     {4, YQP_PUPIL, prad - 4, prad + 4, pr, pc},
        {8, YQP_PUPIL, prad - 8, prad + 8, pr - 3, pc + 2.5}, {2, YQP_IRIS, 1.5 * prad, 3.5 * prad, pr, pc},
        {5, YQP_IRIS, srad - 5, srad + 5, pr + 0.5, pc + 1},  {10, YQP_IRIS, srad - 10, srad + 10, pr - 4, pc - 4},
    };
    for (const Start& st : starts) {
      iris_workspace a = ws, b = ws;  // share the buffers: each call clears the weight map
      for (float old : {0.0f, 0.5f}) {
        a.p_match = b.p_match = a.s_match = b.s_match = old;
        // Stale values in the scratch must not matter.
        std::fill(ws.stats->work, ws.stats->work + 2 * rows * cols, 3.0);
        refine_edge(&params, &a, st.s, st.mode, st.lo, st.hi, st.row, st.col);
        reference_refine(&params, &b, st.s, st.mode, st.lo, st.hi, st.row, st.col);
        EXPECT_EQ(a.p_radius, b.p_radius);
        EXPECT_EQ(a.p_row, b.p_row);
        EXPECT_EQ(a.p_col, b.p_col);
        EXPECT_EQ(a.p_match, b.p_match);
        EXPECT_EQ(a.s_radius, b.s_radius);
        EXPECT_EQ(a.s_row, b.s_row);
        EXPECT_EQ(a.s_col, b.s_col);
        EXPECT_EQ(a.s_match, b.s_match);
      }
      if (st.mode == YQP_PUPIL) {
        EXPECT_NEAR(a.p_radius, prad, 2.0);
      } else if (st.s == 5) {
        EXPECT_NEAR(a.s_radius, srad, 2.0);
      }
    }
    workspace_free(&ws);
    mat_free_data(m);
    mem_free(m);
  }
}

}  // namespace
