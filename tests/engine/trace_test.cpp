// The trace switch: the trace points of a localisation copy and render only
// while the log writes and the folder ./trace was there when the log was
// opened. Off, a localisation makes no trace copy and renders nothing; on, it
// renders what it always rendered; either way its results, log and trace
// dump are the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/dct.h"
#include "engine/image.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

TEST(TraceSwitch, OnWhileTheLogWritesAndTheFolderWasThere) {
  struct Case {
    const char* what;
    bool folder_at_open;  // ./trace made before OpenLog
    int32_t mode;         // g_logMode after OpenLog
    bool on;
    // clang-format off
  } cases[] = {
      {"file log, folder",              true,  YQP_LOG_FILE,   true},
      {"window log, folder",            true,  YQP_LOG_WINDOW, true},
      {"no log, folder",                true,  YQP_LOG_NONE,   false},
      {"unknown mode, folder",          true,  12345,          false},
      {"file log, no folder",           false, YQP_LOG_FILE,   false},
      {"window log, no folder",         false, YQP_LOG_WINDOW, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    tt::TempDir dir;
    if (c.folder_at_open) tt::make_dirs("trace");
    tt::open_test_log("switch");
    g_logMode = c.mode;
    EXPECT_EQ(trace_on(), c.on) << c.what;
    // A folder made after the log was opened counts once it is looked for again.
    tt::make_dirs("trace");
    EXPECT_EQ(trace_on(), c.on) << c.what;
    trace_look();
    EXPECT_EQ(trace_on(), c.mode == YQP_LOG_FILE || c.mode == YQP_LOG_WINDOW) << c.what;
    CloseLog();
  }
}

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// What one localisation of an image, followed by the coefficient dump of its
// strip, gives.
struct LocateRun {
  int32_t result = 1;
  std::vector<float> circles;
  int32_t spots = -1;
  std::vector<double> image, roi;
  int32_t allocations = 0, frees = 0;  // counted, during the localisation
  trace_tally work{};                  // of the localising thread
  std::vector<std::string> log;
  std::string dump;
};

// Localises in a thread of its own, so that its trace tally starts afresh.
// With `on`, ./trace is made before the log is opened; otherwise after, so
// that the dump is written either way.
LocateRun locate_and_dump(const tt::eye_image& eye, bool on) {
  tt::TempDir dir;
  if (on) tt::make_dirs("trace");
  const std::string log = tt::open_test_log("trace");
  if (!on) tt::make_dirs("trace");
  EXPECT_EQ(trace_on(), on);
  g_traceIndex = 0;
  LocateRun run;
  std::thread([&] {
    control_params params;
    param_read(nullptr, &params);
    ipl_image* image = tt::eye_ipl(eye);
    const int32_t allocs = g_allocCount, frees = g_freeCount;
    iris_workspace* ws = iris_locate(image, &params, &run.result);
    run.allocations = g_allocCount - allocs;
    run.frees = g_freeCount - frees;
    run.work = trace_work();
    run.circles = {ws->p_radius, ws->p_row, ws->p_col, ws->s_radius, ws->s_row, ws->s_col, ws->p_match, ws->s_match};
    run.spots = ws->spot_count;
    run.image.assign(ws->image->data, ws->image->data + ws->image->rows * ws->image->cols);
    run.roi.assign(ws->roi.data, ws->roi.data + ws->roi.rows * ws->roi.cols);
    std::vector<unsigned char> buffer(7392 * 8);
    hfv desc{};
    desc.type = COEFFICIENT;
    desc.V_len = 7392;
    desc.elem_size = 8;
    desc.dct_keep = 8;
    desc.dct_patches = 924;
    desc.row_step = desc.col_step = 1;
    desc.data = buffer.data();
    EXPECT_EQ(feature_DCT(&ws->roi, &desc), 0);
    workspace_free(ws);
    mem_free(ws);
    image_release(&image);
  }).join();
  run.log = tt::log_lines(log);  // before the close line and its time of day
  CloseLog();
  run.dump = tt::read_file("trace/dv_0.jpg");
  return run;
}

tt::eye_image blank(int rows, int cols, unsigned char level) {
  return {rows, cols, std::vector<unsigned char>(size_t(rows) * size_t(cols), level), {}, {}};
}

struct EyeCase {
  const char* name;
  // Rendered by the test that runs the case: the cases name the tests, which
  // every process of the program makes when it starts.
  tt::eye_image (*eye)();
  // Renderings of a traced localisation and digests of them and of the dump,
  // as the code made them before the switch existed.
  int64_t images;
  uint64_t rendered;
  uint64_t dumped;
};

class TracedLocalisation : public testing::TestWithParam<int> {};

const std::vector<EyeCase>& eye_cases() {
  // clang-format off
  static const std::vector<EyeCase> cases = {
      {"scaled",          [] { return tt::render_eye(tt::default_eye(280, 320)); }, 11, 0x8612879a434d6f66ull, 0x6fa66b31783d4b14ull},
      {"lids_and_lashes", [] { return tt::render_eye(tt::nir_eye(280, 320, 3)); },  11, 0xf0391065e0c9baf3ull, 0x8a6267a16694b20dull},
      {"large",           [] { return tt::render_eye(tt::nir_eye(480, 640, 7)); },  11, 0x45f221a3b01f1fdaull, 0x21bf874f448d4702ull},
      {"one_pass",        [] { return tt::render_eye(tt::default_eye(100, 120)); },  7, 0x650e48efacb9acd1ull, 0x8f78cbcb6cdff087ull},
      {"no_eye",          [] { return blank(280, 320, 128); },                       6, 0x9da1ff478de337a9ull, 0x9bf10ecfcaca4465ull},
  };
  // clang-format on
  return cases;
}

TEST_P(TracedLocalisation, OffCopiesAndRendersNothingAndChangesNothing) {
  const EyeCase& c = eye_cases()[size_t(GetParam())];
  const tt::eye_image eye = c.eye();
  mem_reset();
  const LocateRun off = locate_and_dump(eye, false);
  const LocateRun on = locate_and_dump(eye, true);

  // Off: no trace copy, no rendering; on: the renderings of old.
  EXPECT_EQ(off.work.copies, 0);
  EXPECT_EQ(off.work.images, 0);
  EXPECT_GT(on.work.copies, 0);
  EXPECT_EQ(on.work.images, c.images);
  EXPECT_EQ(on.work.digest, c.rendered);
  // Off, the localisation makes none of the allocations of the trace work:
  // every copy (record and data) and every circle drawn on one. All are
  // released.
  EXPECT_EQ(off.work.allocations, 0);
  EXPECT_GE(on.work.allocations, 2 * on.work.copies);
  EXPECT_EQ(on.allocations - off.allocations, on.work.allocations);
  EXPECT_EQ(on.frees - off.frees, on.work.allocations);
  EXPECT_EQ(g_allocCount, g_freeCount);

  // The same localisation either way, the same log and the same dump.
  EXPECT_EQ(off.result, on.result);
  EXPECT_EQ(off.circles, on.circles);
  EXPECT_EQ(off.spots, on.spots);
  EXPECT_EQ(off.image, on.image);
  EXPECT_EQ(off.roi, on.roi);
  EXPECT_EQ(off.log, on.log);
  ASSERT_FALSE(on.dump.empty());
  EXPECT_EQ(off.dump, on.dump);
  EXPECT_EQ(fnv1a(on.dump), c.dumped);
}

INSTANTIATE_TEST_SUITE_P(Eyes, TracedLocalisation, testing::Range(0, int(eye_cases().size())),
                         [](const testing::TestParamInfo<int>& info) { return eye_cases()[size_t(info.param)].name; });

}  // namespace
