// Allocation failures injected one at a time. For each step of the system that
// allocates (scan, load, save, localisation, coding, the three build phases,
// identification and verification) and for n = 1, 2, ... the n-th allocation
// of the step fails, until a run of the step makes fewer than n allocations.
// Every run must end with the step's error code or success, without a crash,
// with every block released, with what did not fail the same as in a run
// without failures, and with a library that either saves and loads again or
// fails to save leaving the previous file as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

// Small images keep the many runs short; above 15000 pixels, so that the
// scaled first pass and the full-resolution refinement both run.
const int kRows = 120, kCols = 140;
// More runs than any step here has allocations: a loop that gets this far
// never stopped failing.
const int kMostRuns = 20000;

bool same_circles(const iris_entry& a, const iris_entry& b) {
  return a.p_radius == b.p_radius && a.p_row == b.p_row && a.p_col == b.p_col && a.s_radius == b.s_radius &&
         a.s_row == b.s_row && a.s_col == b.s_col && a.p_match == b.p_match && a.s_match == b.s_match;
}

struct Injection : ::testing::Test {
  tt::TempDir dir;
  std::string log;
  control_params params;
  hfv desc;
  iris_lib lib;
  // The library built without failures, after each phase, and its file.
  std::vector<iris_entry> located, coded;
  int32_t located_count = 0, coded_count = 0;
  std::vector<unsigned char> features;
  std::vector<float> inter, intra;
  std::string good;
  int32_t class_count = 0;

  void SetUp() override {
    mem_reset();
    log = tt::open_test_log("inject");
    param_read(nullptr, &params);
    hfv_init(&desc, 48, 512, 6);
    memset(&lib, 0, sizeof lib);
    // Two captures of one eye, one of another, and a grey ramp without edges,
    // whose first pass finds nothing and takes the full-resolution transform.
    for (auto [eye, image] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
      const std::string folder = dir.file("eyes/eye" + std::to_string(eye));
      tt::make_dirs(folder);
      ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(eye, image, kRows, kCols)),
                                folder + "/img" + std::to_string(image) + ".bmp"));
    }
    tt::make_dirs(dir.file("eyes/zramp"));
    std::vector<unsigned char> ramp(size_t(kRows) * kCols);
    for (size_t p = 0; p < ramp.size(); ++p) ramp[p] = static_cast<unsigned char>(60 + (p % kCols) * 100 / kCols);
    ASSERT_TRUE(tt::write_image(dir.file("eyes/zramp/ramp.bmp"), kRows, kCols, 1, ramp.data()));
    // Phase 1 runs once per allocation of all its images: one of each kind.
    tt::make_dirs(dir.file("two/eye0"));
    tt::make_dirs(dir.file("two/zramp"));
    tt::write_file(dir.file("two/eye0/img0.bmp"), tt::read_file(dir.file("eyes/eye0/img0.bmp")));
    tt::write_file(dir.file("two/zramp/ramp.bmp"), tt::read_file(dir.file("eyes/zramp/ramp.bmp")));
    ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, 2, kRows, kCols)), dir.file("probe.bmp")));

    ASSERT_EQ(create(), 0);
    ASSERT_EQ(lib.nEntry, 4);
    class_count = lib.class_count;
    ASSERT_EQ(lib_locate_all(&lib), 0);
    located.assign(lib.entries, lib.entries + lib.nEntry);
    located_count = lib.located;
    ASSERT_GT(F_3, 0);  // the full-resolution transform ran
    ASSERT_EQ(lib_code_all(&lib), 0);
    coded.assign(lib.entries, lib.entries + lib.nEntry);
    coded_count = lib.located;
    ASSERT_GE(coded_count, 2);
    features.assign(lib.features, lib.features + size_t(lib.nEntry) * size_t(desc.V_len));
    ASSERT_EQ(lib_compare_all(&lib, nullptr, nullptr), 0);
    inter.assign(lib.inter_hist, lib.inter_hist + lib.bins + 1);
    intra.assign(lib.intra_hist, lib.intra_hist + lib.bins + 1);
    ASSERT_EQ(lib_save(&lib, tt::u16(dir.file("good.ilb")).c_str()), 0);
    good = tt::read_file(dir.file("good.ilb"));
    lib_free(&lib);
    ASSERT_EQ(g_allocCount - g_freeCount, 1);  // the descriptor's buffer
  }

  void TearDown() override {
    mem_fail_at(0);
    lib_free(&lib);
    hfv_free(&desc);
    mem_report();
    for (const std::string& line : tt::log_lines(log)) EXPECT_EQ(line.find("unfreed"), std::string::npos) << line;
    CloseLog();
  }

  int create(const std::string& tree = "eyes") {
    return lib_create(&params, &lib, tt::u16(dir.file(tree)).c_str(), &desc, YQP_LIB_FOLDER);
  }

  // A library as phase 1 (or 2) left it, without running the phase.
  void restore(const std::vector<iris_entry>& entries, int32_t count, bool with_features) {
    ASSERT_EQ(create(), 0);
    memcpy(lib.entries, entries.data(), sizeof(iris_entry) * entries.size());
    lib.located = count;
    if (with_features) memcpy(lib.features, features.data(), features.size());
  }

  // The library may be saved over the good file: either the save succeeds
  // and the file loads again, or it fails and the good file is untouched.
  void check_save() {
    const std::u16string path = tt::u16(dir.file("good.ilb"));
    if (lib_save(&lib, path.c_str()) != 0) {
      EXPECT_EQ(tt::read_file(dir.file("good.ilb")), good);
      return;
    }
    iris_lib again;
    hfv again_desc;
    memset(&again, 0, sizeof again);
    memset(&again_desc, 0, sizeof again_desc);
    EXPECT_EQ(lib_load(&again, &again_desc, path.c_str()), 0);
    lib_free(&again);
    hfv_free(&again_desc);
    tt::write_file(dir.file("good.ilb"), good);
  }

  // Runs prepare (without failures), then step with the n-th allocation
  // failing, then check (told whether a failure was made), then release, for
  // n = 1, 2, ... until a run makes no failure. Returns the runs that failed.
  int each_failure(const std::function<void()>& prepare, const std::function<int()>& step,
                   const std::function<void(int result, bool failed)>& check, const std::function<void()>& release) {
    const int32_t held = g_allocCount - g_freeCount;
    int failed_runs = 0;
    for (int n = 1; n < kMostRuns; ++n) {
      prepare();
      mem_fail_at(n);
      const int result = step();
      const bool failed = mem_failed() > 0;
      mem_fail_at(0);
      check(result, failed);
      release();
      EXPECT_EQ(g_allocCount - g_freeCount, held) << "run " << n;
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "with allocation " << n << " failing";
        return failed_runs;
      }
      if (!failed) return failed_runs;
      ++failed_runs;
    }
    ADD_FAILURE() << "the step never ran out of allocations";
    return failed_runs;
  }

  void release_lib() { lib_free(&lib); }

  // The probe image localised without failures; null when it cannot be read.
  iris_workspace* locate_probe() {
    ipl_image* image = image_load(tt::u16(dir.file("probe.bmp")).c_str());
    if (!image) return nullptr;
    int32_t result = 0;
    iris_workspace* ws = iris_locate(image, &params, &result);
    image_release(&image);
    return ws;
  }
};

// The phases and identification spread their entries over threads: which
// image meets the n-th allocation then depends on the threads' timing, and
// every run must still fail that one image alone. Also on one thread, where
// the n-th allocation is always the same one.
class InjectionThreads : public Injection, public ::testing::WithParamInterface<int> {
  void SetUp() override {
    lib_set_threads(GetParam());
    Injection::SetUp();
  }
  void TearDown() override {
    Injection::TearDown();
    lib_set_threads(0);
  }
};

INSTANTIATE_TEST_SUITE_P(Threads, InjectionThreads, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("OneThread") : std::to_string(info.param) + "Threads";
                         });

TEST_F(Injection, Scan) {
  const int runs = each_failure([] {}, [&] { return create(); },
                                [&](int result, bool failed) {
                                  if (!failed) {
                                    EXPECT_EQ(result, 0);
                                    EXPECT_EQ(lib.nEntry, 4);
                                    EXPECT_EQ(lib.class_count, class_count);
                                  } else {
                                    EXPECT_EQ(result, YQP_ERR_MEMORY);
                                  }
                                  EXPECT_LE(lib.nEntry, lib.capacity);
                                  for (int32_t i = 0; i < lib.nEntry; ++i)
                                    EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_NEW);
                                  check_save();
                                },
                                [&] { release_lib(); });
  EXPECT_GT(runs, 0);
}

TEST_F(Injection, LoadAndSave) {
  hfv loaded;
  memset(&loaded, 0, sizeof loaded);
  const std::u16string path = tt::u16(dir.file("good.ilb"));
  const int runs = each_failure([] {}, [&] { return lib_load(&lib, &loaded, path.c_str()); },
                                [&](int result, bool failed) {
                                  if (failed) {
                                    EXPECT_EQ(result, YQP_ILB_MEMORY);
                                    EXPECT_EQ(lib.nEntry, 0);
                                    EXPECT_EQ(lib.entries, nullptr);
                                    EXPECT_EQ(loaded.data, nullptr);
                                    return;
                                  }
                                  ASSERT_EQ(result, 0);
                                  // The save allocates nothing counted; it must give the file back.
                                  mem_fail_at(1);
                                  EXPECT_EQ(lib_save(&lib, tt::u16(dir.file("again.ilb")).c_str()), 0);
                                  mem_fail_at(0);
                                  EXPECT_EQ(tt::read_file(dir.file("again.ilb")), good);
                                },
                                [&] {
                                  release_lib();
                                  hfv_free(&loaded);
                                });
  EXPECT_GT(runs, 0);
}

// Phase 1: an image whose localisation meets a failed allocation fails; every
// other image is localised as without failures.
TEST_P(InjectionThreads, PhaseOne) {
  ASSERT_EQ(create("two"), 0);
  ASSERT_EQ(lib_locate_all(&lib), 0);
  ASSERT_EQ(F_3, 1);
  const std::vector<iris_entry> located(lib.entries, lib.entries + lib.nEntry);
  lib_free(&lib);
  const int runs = each_failure(
      [&] { ASSERT_EQ(create("two"), 0); }, [&] { return lib_locate_all(&lib); },
      [&](int result, bool failed) {
        EXPECT_EQ(result, 0);
        int changed = 0, accepted = 0;
        for (int32_t i = 0; i < lib.nEntry; ++i) {
          const iris_entry& e = lib.entries[i];
          if (e.status == YQP_ENTRY_OK || e.status == YQP_ENTRY_WARNING) ++accepted;
          if (e.status == located[i].status && (e.status == YQP_ENTRY_FAILED || same_circles(e, located[i]))) continue;
          ++changed;
          EXPECT_EQ(e.status, YQP_ENTRY_FAILED) << i;
        }
        EXPECT_LE(changed, failed ? 1 : 0);
        EXPECT_EQ(lib.located, accepted);
        check_save();
      },
      [&] { release_lib(); });
  EXPECT_GT(runs, 0);
}

// Phase 2 is all or nothing: a failed allocation anywhere refuses the phase
// and leaves the whole library (entries, located, codes and their block) and
// the descriptor as they were; a phase that succeeds gives the codes of a run
// without failures.
TEST_P(InjectionThreads, PhaseTwo) {
  const size_t row = size_t(desc.V_len);
  const size_t block = row * located.size();
  // The library as it was before: codes that are not this build's, so that a
  // block kept and a block coded again tell apart.
  const std::vector<unsigned char> old_codes(block, 0xA5), old_code(row, 0x5A);
  const unsigned char* held_features = nullptr;
  const unsigned char* held_code = nullptr;
  const int runs = each_failure(
      [&] {
        restore(located, located_count, false);
        memcpy(lib.features, old_codes.data(), block);
        memcpy(desc.data, old_code.data(), row);
        held_features = lib.features;
        held_code = desc.data;
      },
      [&] { return lib_code_all(&lib); },
      [&](int result, bool failed) {
        if (result != 0) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(result, YQP_ERR_FEATURE);
          EXPECT_EQ(memcmp(lib.entries, located.data(), sizeof(iris_entry) * located.size()), 0);
          EXPECT_EQ(lib.located, located_count);
          EXPECT_EQ(lib.nEntry, int32_t(located.size()));
          EXPECT_EQ(lib.features, held_features);
          EXPECT_EQ(std::vector<unsigned char>(lib.features, lib.features + block), old_codes);
          EXPECT_EQ(lib.code_bytes, desc.V_len);
          EXPECT_EQ(desc.data, held_code);
          EXPECT_EQ(std::vector<unsigned char>(desc.data, desc.data + row), old_code);
        } else {
          EXPECT_EQ(memcmp(lib.entries, coded.data(), sizeof(iris_entry) * coded.size()), 0);
          EXPECT_EQ(lib.located, coded_count);
          EXPECT_EQ(std::vector<unsigned char>(lib.features, lib.features + block), features);
        }
        check_save();
      },
      [&] { release_lib(); });
  EXPECT_GT(runs, 0);
}

// Phase 3 either compares all or, refusing, changes nothing.
TEST_P(InjectionThreads, PhaseThree) {
  std::vector<float> zero(inter.size(), 0.0f);
  const int runs =
      each_failure([&] { restore(coded, coded_count, true); }, [&] { return lib_compare_all(&lib, nullptr, nullptr); },
                   [&](int result, bool failed) {
                     if (result != 0) {
                       EXPECT_TRUE(failed);
                       EXPECT_EQ(result, YQP_ERR_COMPARE);
                       EXPECT_EQ(std::vector<float>(lib.inter_hist, lib.inter_hist + lib.bins + 1), zero);
                       EXPECT_EQ(memcmp(lib.entries, coded.data(), sizeof(iris_entry) * coded.size()), 0);
                     } else {
                       EXPECT_EQ(std::vector<float>(lib.inter_hist, lib.inter_hist + lib.bins + 1), inter);
                       EXPECT_EQ(std::vector<float>(lib.intra_hist, lib.intra_hist + lib.bins + 1), intra);
                     }
                     check_save();
                   },
                   [&] { release_lib(); });
  EXPECT_GT(runs, 0);
}

// Phase 3 on several threads that cannot have the workers' buffers goes on
// with one worker: fewer failed allocations refuse the phase than on one
// thread, where every buffer of the phase is needed. (A failure inside the
// distance kernel's scratch is survived on any thread count; PhaseThree
// checks what the completed runs give.)
TEST_F(Injection, PhaseThreeFallsBackToOneWorker) {
  int refused[2] = {0, 0};
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    lib_set_threads(threads[t]);
    each_failure([&] { restore(coded, coded_count, true); }, [&] { return lib_compare_all(&lib, nullptr, nullptr); },
                 [&](int result, bool failed) { refused[t] += failed && result != 0; }, [&] { release_lib(); });
  }
  lib_set_threads(0);
  EXPECT_GT(refused[1], 0);
  EXPECT_LT(refused[1], refused[0]);
}

// One localisation: the reference result, or YQP_ERR_LOCATE.
TEST_F(Injection, Localisation) {
  ipl_image* image = image_load(tt::u16(dir.file("probe.bmp")).c_str());
  ASSERT_NE(image, nullptr);
  control_params p = params;
  int32_t want_result = 0;
  iris_workspace* want = iris_locate(image, &p, &want_result);
  ASSERT_NE(want, nullptr);
  ASSERT_NE(want_result, YQP_ERR_LOCATE);
  iris_workspace* ws = nullptr;
  int32_t result = 0;
  const int runs = each_failure([] {},
                                [&] {
                                  ws = iris_locate(image, &p, &result);
                                  return result;
                                },
                                [&](int r, bool failed) {
                                  EXPECT_EQ(p[SMOOTH_Q], params[SMOOTH_Q]);
                                  if (failed && r == YQP_ERR_LOCATE) return;
                                  EXPECT_EQ(r, want_result);
                                  ASSERT_NE(ws, nullptr);
                                  EXPECT_EQ(ws->p_radius, want->p_radius);
                                  EXPECT_EQ(ws->s_radius, want->s_radius);
                                  EXPECT_EQ(ws->p_match, want->p_match);
                                  EXPECT_EQ(ws->s_match, want->s_match);
                                  EXPECT_EQ(memcmp(ws->roi.data, want->roi.data, sizeof(double) * 48 * 512), 0);
                                },
                                [&] {
                                  if (ws) {
                                    workspace_free(ws);
                                    mem_free(ws);
                                    ws = nullptr;
                                  }
                                });
  EXPECT_GT(runs, 0);
  workspace_free(want);
  mem_free(want);
  image_release(&image);
}

// Every coder: a code as without failures, or YQP_ERR_FEATURE with the code
// buffer as it was.
TEST_F(Injection, Coding) {
  iris_workspace* ws = locate_probe();
  ASSERT_NE(ws, nullptr);
  struct Coder {
    int type, row_step, V_len, elem_size;
  } coders[] = {{TLW_half, 4, 768, 1}, {TLW, 4, 768, 1},          {TLW_1, 4, 1536, 1}, {MASEK, 1, 6144, 1},
                {DCT_CODE, 1, 924, 1}, {COEFFICIENT, 1, 7392, 8}, {ROI, 1, 24576, 8}};
  for (const Coder& c : coders) {
    SCOPED_TRACE(c.type);
    hfv d;
    hfv_init(&d, 48, 512, 6);
    mem_free(d.data);
    d.type = c.type;
    d.row_step = c.row_step;
    d.f_M = 48 / c.row_step;
    d.V_len = c.V_len;
    d.elem_size = c.elem_size;
    const size_t bytes = size_t(c.V_len) * size_t(c.elem_size);
    d.data = static_cast<unsigned char*>(mem_malloc(int32_t(bytes)));
    ASSERT_TRUE(hfv_valid(&d));
    ASSERT_EQ(feature_extract(&ws->roi, &d, &params), 0);
    const std::vector<unsigned char> want(d.data, d.data + bytes);
    each_failure([&] { memset(d.data, 0xA5, bytes); }, [&] { return feature_extract(&ws->roi, &d, &params); },
                 [&](int result, bool failed) {
                   if (result != 0) {
                     EXPECT_TRUE(failed);
                     EXPECT_EQ(result, YQP_ERR_FEATURE);
                     EXPECT_EQ(std::vector<unsigned char>(d.data, d.data + bytes),
                               std::vector<unsigned char>(bytes, 0xA5));
                   } else {
                     EXPECT_EQ(std::vector<unsigned char>(d.data, d.data + bytes), want);
                   }
                 },
                 [] {});
    hfv_free(&d);
  }
  workspace_free(ws);
  mem_free(ws);
}

// Identification of a localised probe: the answer without failures, or -1.
TEST_P(InjectionThreads, Identification) {
  iris_workspace* probe = locate_probe();
  ASSERT_NE(probe, nullptr);
  hfv loaded;
  memset(&loaded, 0, sizeof loaded);
  ASSERT_EQ(lib_load(&lib, &loaded, tt::u16(dir.file("good.ilb")).c_str()), 0);
  std::vector<double> want(size_t(lib.nEntry)), got(size_t(lib.nEntry));
  const int best = lib_identify(&lib, probe, want.data());
  ASSERT_GE(best, 0);
  const int runs =
      each_failure([&] { got.assign(got.size(), -7.0); }, [&] { return lib_identify(&lib, probe, got.data()); },
                   [&](int result, bool failed) {
                     if (result == -1 && failed) return;
                     EXPECT_EQ(result, best);
                     EXPECT_EQ(got, want);
                   },
                   [] {});
  EXPECT_GT(runs, 0);
  workspace_free(probe);
  mem_free(probe);
  lib_free(&lib);
  hfv_free(&loaded);
}

// Verification of a library entry against a new image: the distance without
// failures, or an error code.
TEST_F(Injection, Verification) {
  hfv loaded;
  memset(&loaded, 0, sizeof loaded);
  ASSERT_EQ(lib_load(&lib, &loaded, tt::u16(dir.file("good.ilb")).c_str()), 0);
  iris_entry target;
  memset(&target, 0, sizeof target);
  const std::u16string probe = tt::u16(dir.file("probe.bmp"));
  memcpy(target.path, probe.c_str(), sizeof(char16_t) * (probe.size() + 1));
  g_source = &lib.entries[0];
  g_target = &target;
  double want = -1, got = -1;
  ASSERT_EQ(lib_verify(&loaded, &params, &want), 0);
  const int runs = each_failure(
      [&] { got = -1; }, [&] { return lib_verify(&loaded, &params, &got); },
      [&](int result, bool failed) {
        if (result != 0) {
          EXPECT_TRUE(failed);
          EXPECT_TRUE(result == YQP_ERR_LOCATE || result == YQP_ERR_FEATURE || result == YQP_ERR_COMPARE) << result;
          return;
        }
        EXPECT_EQ(got, want);
      },
      [] {});
  EXPECT_GT(runs, 0);
  g_source = g_target = nullptr;
  lib_free(&lib);
  hfv_free(&loaded);
}

}  // namespace
