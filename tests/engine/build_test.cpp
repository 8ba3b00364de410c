// Build phases 1 and 2 on folder trees of synthetic eyes, and a whole build
// from folder to saved file to identification.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core.h"
#include "engine/library/ilb.h"
#include "engine/locate.h"
#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

struct Build : ::testing::Test, tt::LibraryRecords {
  void SetUp() override { open_records("build"); }
  void TearDown() override {
    release_records();
    CloseLog();
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
  void create(const std::string& root) {
    ASSERT_EQ(lib_create(&params, &lib, tt::u16(root).c_str(), &desc, YQP_LIB_FOLDER), 0);
  }
  std::vector<std::string> lines() { return tt::log_lines(log); }
  // The log lines from the phase's header on.
  std::vector<std::string> phase_lines(const std::string& header) {
    auto all = lines();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == header) return std::vector<std::string>(all.begin() + long(i), all.end());
    return {};
  }
};

const char* kLocateHeader = " no  R_0 R_1 p_mt s_mt \t mean devia noise  x  ";

std::vector<int> count_up(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST_F(Build, LocateTwoClassesOfThree) {
  const auto paths = tt::write_eye_tree(dir.file("eyes"), 2, 3);
  create(dir.file("eyes"));
  tt::FeedbackChannel progress;
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(lib.located, 6);
  EXPECT_GT(lib.sec_per_image, 0);
  EXPECT_EQ(F_1, 6);
  EXPECT_EQ(progress.values(), count_up(0, 6));

  const auto got = phase_lines(kLocateHeader);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[1], paths[0]);
  EXPECT_EQ(got[5], paths[3]);
  for (int i = 0; i < 6; ++i) {
    const iris_entry& e = lib.entries[i];
    EXPECT_EQ(e.status, YQP_ENTRY_OK) << i;
    const tt::eye_params truth = tt::eye_variant(i / 3, i % 3);
    EXPECT_NEAR(e.p_row, truth.pupil.row, 2) << i;
    EXPECT_NEAR(e.p_col, truth.pupil.col, 2) << i;
    EXPECT_NEAR(e.p_radius, truth.pupil.radius, 2) << i;
    EXPECT_NEAR(e.s_radius, truth.iris.radius, 2) << i;
    EXPECT_GE(e.score, 0);  // the iris angle, whole degrees
    EXPECT_LE(e.score, 180);
    EXPECT_EQ(e.score, std::floor(e.score));
    const std::string row = tt::u8(u16_format(u"%-4d %3g %3g %4.2g %4.2g\t ", i, double(e.p_radius), double(e.s_radius),
                                              double(e.p_match), double(e.s_match)));
    EXPECT_EQ(got[2 + i + i / 3].rfind(row, 0), 0u) << got[2 + i + i / 3];
  }
  EXPECT_EQ(got[9].rfind("FINISH:fail=0(0),time=", 0), 0u) << got[9];
  EXPECT_NE(got[9].find(",Mp_0="), std::string::npos);
  EXPECT_EQ(got[10], "F_1=6,F_2=0,F_3=0 ");
}

TEST_F(Build, EveryEntryFails) {
  tt::make_dirs(dir.file("blank/a"));
  // Small images: the localisation of an image without an eye is slow.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(tt::write_blank(dir.file("blank/a/" + std::to_string(i) + ".bmp"), 60, 80, 100 + 20 * i));
  create(dir.file("blank"));
  for (int i = 0; i < 3; ++i) lib.entries[i].p_radius = 12.5f, lib.entries[i].score = 4;
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(lib.located, 0);
  EXPECT_EQ(lib.sec_per_image, 0);  // not a division by zero
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_FAILED);
    EXPECT_EQ(lib.entries[i].p_radius, 12.5f);  // a failed entry keeps its values
    EXPECT_EQ(lib.entries[i].score, 4);
  }
  const auto got = phase_lines(kLocateHeader);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2].rfind("FINISH:fail=1(3),time=", 0), 0u) << got[got.size() - 2];
  EXPECT_NE(got[got.size() - 2].find(",Mp_0=  100,Ms_0=  100"), std::string::npos) << got[got.size() - 2];
}

TEST_F(Build, UnreadableImagesFailWithALogLine) {
  tt::write_eye_tree(dir.file("eyes"), 1, 2);
  tt::write_file(dir.file("eyes/eye00/img1.bmp"), "not an image");
  create(dir.file("eyes"));
  // A file that went away after the scan.
  lib_add_entry(&lib, tt::u16(dir.file("eyes/eye00/gone.bmp")).c_str(), 2, 0);
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(lib.entries[0].status, YQP_ENTRY_OK);
  EXPECT_EQ(lib.entries[1].status, YQP_ENTRY_FAILED);
  EXPECT_EQ(lib.entries[2].status, YQP_ENTRY_FAILED);
  EXPECT_EQ(lib.located, 1);
  const auto got = lines();
  for (const char* want : {"1   \t!!!image cannot be read: ", "2   \t!!!image cannot be read: "}) {
    bool found = false;
    for (const auto& line : got) found = found || line.rfind(want, 0) == 0;
    EXPECT_TRUE(found) << want;
  }
  // The loader's line above each row tells why.
  const auto has_pair = [&](const std::string& error, const std::string& row) {
    for (size_t k = 0; k + 1 < got.size(); ++k)
      if (got[k] == error && got[k + 1] == row) return true;
    return false;
  };
  EXPECT_TRUE(has_pair("(59):\tERROR(-1):the file cannot be decoded as an image.",
                       "1   \t!!!image cannot be read: " + dir.file("eyes/eye00/img1.bmp")));
  EXPECT_TRUE(has_pair("(59):\tERROR(-1):the image file does not exist.",
                       "2   \t!!!image cannot be read: " + dir.file("eyes/eye00/gone.bmp")));
}

// An image the file system cannot open for its path, or while the process
// or the system has too many files open, is no image that cannot be read: its
// row says why.
enum class Limit {
  kNone,
  kProcess,  // opened in a child process that can open no file
  kSystem,   // opened in a child process whose opens fail as with the system's table full
};

struct Unopened {
  const char* name;
  std::string path;    // relative to the test's folder
  std::string logged;  // the path as the log writes it
  std::string words;
  Limit limit;
};

void PrintTo(const Unopened& c, std::ostream* os) { *os << c.name; }

struct BuildUnopened : Build, ::testing::WithParamInterface<Unopened> {};

TEST_P(BuildUnopened, TheRowTellsTheCause) {
  const Unopened& c = GetParam();
  tt::write_eye_tree(dir.file("eyes"), 1, 1);
  ASSERT_EQ(symlink("loop_b.bmp", dir.file("loop_a.bmp").c_str()), 0);
  ASSERT_EQ(symlink("loop_a.bmp", dir.file("loop_b.bmp").c_str()), 0);
  create(dir.file("eyes"));
  ASSERT_EQ(lib_add_entry(&lib, tt::u16(c.path).c_str(), 1, 1), 0);
  const std::string row = "1   \t!!!image file " + c.words + ": " + c.logged;
  const std::string error = "(59):\tERROR(-1):the image file " + c.words + ".";
  // The row after the loader's line, and the entry failed.
  const auto told = [&] {
    const auto got = lines();
    bool pair = false;
    for (size_t k = 0; k + 1 < got.size(); ++k) pair = pair || (got[k] == error && got[k + 1] == row);
    return pair && lib.entries[1].status == YQP_ENTRY_FAILED;
  };
  if (c.limit == Limit::kSystem && !tt::file_opens_can_fail()) GTEST_SKIP() << "no system call filter here";
  if (c.limit != Limit::kNone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, with no thread of the pool
    EXPECT_EXIT(
        {
          lib_set_threads(1);
          bool located;
          if (c.limit == Limit::kSystem) {
            located = tt::fail_every_file_open(ENFILE) && lib_locate_all(&lib) == 0;
          } else {
            tt::NoMoreOpenFiles limit;
            located = limit.set() && lib_locate_all(&lib) == 0;
          }
          const bool ok = located && told();
          // _exit runs no destructor: the process removes its folder itself,
          // whatever it found.
          const std::string folder = dir.path();
          const bool removed = chdir("/") == 0 && system(("rm -rf '" + folder + "'").c_str()) == 0;
          _exit(ok && removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  } else {
    EXPECT_EQ(lib_locate_all(&lib), 0);
    EXPECT_TRUE(told());
    EXPECT_EQ(lib.entries[0].status, YQP_ENTRY_OK);
  }
}

std::string cjk_name(int characters) {
  std::string name;
  for (int i = 0; i < characters; ++i) name += "\xe4\xb8\xad";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, BuildUnopened,
                         ::testing::Values(
                             // 258 bytes of UTF-8 in one name, which the file system takes up to 255.
                             Unopened{"NameTooLong", cjk_name(86), std::string(86, '?'),
                                      "has a name in its path too long for the file system", Limit::kNone},
                             Unopened{"LinkLoop", "loop_a.bmp", "loop_a.bmp",
                                      "has a loop of symbolic links, or too many of them, in its path", Limit::kNone},
                             Unopened{"TooManyFiles", "eyes/eye00/img0.bmp", "eyes/eye00/img0.bmp",
                                      "cannot be opened while the process has too many files open", Limit::kProcess},
                             Unopened{"SystemFileLimit", "eyes/eye00/img0.bmp", "eyes/eye00/img0.bmp",
                                      "cannot be opened while the system has too many files open", Limit::kSystem}),
                         [](const ::testing::TestParamInfo<Unopened>& info) { return std::string(info.param.name); });

// An image that memory runs out for is no unreadable file: its row says so.
TEST_F(Build, ImageThatMemoryRunsOutForIsToldAsMemory) {
  tt::write_eye_tree(dir.file("eyes"), 1, 2);
  create(dir.file("eyes"));
  lib_set_threads(1);
  mem_fail_at(1);  // reading the first image's file
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(mem_failed(), 1);
  mem_fail_at(0);
  lib_set_threads(0);
  EXPECT_EQ(lib.entries[0].status, YQP_ENTRY_FAILED);
  EXPECT_EQ(lib.entries[1].status, YQP_ENTRY_OK);
  const auto got = phase_lines(kLocateHeader);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[2], "(59):\tERROR(-1):not enough memory to read the image.");
  EXPECT_EQ(got[3], "0   \t!!!not enough memory to read the image: " + dir.file("eyes/eye00/img0.bmp"));
}

TEST_F(Build, CancelAfterTheThirdOfTen) {
  tt::write_eye_tree(dir.file("eyes"), 2, 5);
  create(dir.file("eyes"));
  tt::FeedbackChannel progress(3);
  EXPECT_EQ(lib_locate_all(&lib), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_OK) << i;
  for (int i = 3; i < 10; ++i) EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_NEW) << i;
  EXPECT_EQ(lib.located, 3);
  EXPECT_GT(lib.sec_per_image, 0);
  EXPECT_EQ(progress.values(), count_up(0, 3));
  for (const auto& line : lines()) EXPECT_NE(line.rfind("FINISH", 0), 0u) << line;
}

// On one thread, a stop raised just as an entry's localisation begins (the
// window handles its class's path line, as a press of STOP could land) ends
// the phase at that entry: no pass of its localisation runs, it gets no row,
// and it keeps its status and values like the entries after it.
TEST_F(Build, StopAsALocalisationBeginsTakesNothingOfIt) {
  const auto paths = tt::write_eye_tree(dir.file("eyes"), 2, 2);
  create(dir.file("eyes"));
  for (int i = 0; i < 4; ++i) lib.entries[i].p_radius = 12.5f;
  const int32_t threads = lib_threads();
  lib_set_threads(1);
  feedback fb;
  feedback_clear(&fb);
  {
    tt::ThreadWindow win([&](const tt::ThreadWindow::Message& m) {
      if (m.msg == WM_WORKER_TEXT && tt::u8(m.text) == paths[2]) fb.cancel = 1;
    });
    fb.hwnd = win.hwnd();
    g_feedback = &fb;
    g_logMode = YQP_LOG_WINDOW;
    EXPECT_EQ(lib_locate_all(&lib), 0);
    g_logMode = YQP_LOG_FILE;
    g_feedback = nullptr;
    std::vector<int> progress;
    for (const auto& m : win.messages())
      if (m.msg == WM_WORKER_PROGRESS) progress.push_back(int(m.wp));
    EXPECT_EQ(progress, count_up(0, 2));
  }
  lib_set_threads(threads);
  EXPECT_EQ(fb.cancel, 1);
  EXPECT_EQ(F_1, 2);  // the first passes of entries 0 and 1
  for (int i = 0; i < 2; ++i) EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_OK) << i;
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_NEW) << i;
    EXPECT_EQ(lib.entries[i].p_radius, 12.5f) << i;
  }
  EXPECT_EQ(lib.located, 2);
  const auto got = phase_lines(kLocateHeader);
  ASSERT_EQ(got.size(), 5u);  // the header, the first class's path and rows, the second's path
  EXPECT_EQ(got[1], paths[0]);
  EXPECT_EQ(got[2].rfind("0   ", 0), 0u) << got[2];
  EXPECT_EQ(got[3].rfind("1   ", 0), 0u) << got[3];
  EXPECT_EQ(got[4], paths[2]);
}

TEST_F(Build, RerunCountsFromScratch) {
  tt::write_eye_tree(dir.file("eyes"), 1, 3);
  create(dir.file("eyes"));
  lib_locate_all(&lib);
  lib_locate_all(&lib);
  EXPECT_EQ(lib.located, 3);
  EXPECT_EQ(F_1, 3);
}

TEST_F(Build, WarningsCountAsLocatedButAreNotCoded) {
  tt::write_eye_tree(dir.file("eyes"), 1, 3);
  params[T_MTCH_S] = 2.0;  // no iris boundary scores that high
  create(dir.file("eyes"));
  EXPECT_EQ(lib_locate_all(&lib), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_WARNING) << i;
  EXPECT_EQ(lib.located, 3);
  tt::FeedbackChannel progress;
  EXPECT_EQ(lib_code_all(&lib), 0);
  EXPECT_EQ(progress.values(), count_up(0, 3));
  ASSERT_NE(lib.features, nullptr);
  for (int b = 0; b < 3 * desc.V_len; ++b) ASSERT_EQ(lib.features[b], 0) << b;
}

TEST_F(Build, CodingRebuildsEachStripFromTheStoredCircles) {
  tt::write_eye_tree(dir.file("eyes"), 2, 2);
  create(dir.file("eyes"));
  lib_locate_all(&lib);
  lib.entries[2].status = YQP_ENTRY_FAILED;
  EXPECT_EQ(lib_code_all(&lib), 0);
  for (int i : {0, 1, 3}) {
    int32_t result;
    iris_workspace* ws = entry_locate(&lib.entries[i], &lib.params, &result);
    ASSERT_NE(ws, nullptr);
    ASSERT_EQ(feature_extract(&ws->roi, &desc, &lib.params), 0);
    EXPECT_EQ(memcmp(lib.features + i * desc.V_len, desc.data, size_t(desc.V_len)), 0) << i;
    workspace_free(ws);
    mem_free(ws);
  }
  for (int b = 0; b < desc.V_len; ++b) ASSERT_EQ(lib.features[2 * desc.V_len + b], 0) << b;
}

TEST_F(Build, AnAcceptedImageThatIsGoneFailsInCoding) {
  tt::write_eye_tree(dir.file("eyes"), 1, 3);
  create(dir.file("eyes"));
  lib_locate_all(&lib);
  ASSERT_EQ(lib.located, 3);
  ASSERT_EQ(unlink(dir.file("eyes/eye00/img1.bmp").c_str()), 0);
  EXPECT_EQ(lib_code_all(&lib), 0);
  EXPECT_EQ(lib.entries[1].status, YQP_ENTRY_FAILED);
  EXPECT_EQ(lib.entries[0].status, YQP_ENTRY_OK);
  EXPECT_EQ(lib.located, 2);
  EXPECT_EQ(lines().back().rfind("1   \t!!!image cannot be coded again, entry failed: ", 0), 0u) << lines().back();
}

// Phase 2 takes nothing unless it goes through every entry. Stopped at any
// entry, on one thread or several, the library (entries, located, the codes
// and their block) and the descriptor's buffer are as they were; stopped only
// after the last entry, the phase is taken whole.
struct CodingStop {
  int threads;
  int stop_at;  // the progress message that raises the cancel flag
};

class BuildCodingStop : public Build, public ::testing::WithParamInterface<CodingStop> {
  void TearDown() override {
    Build::TearDown();
    lib_set_threads(0);
  }
};

TEST_P(BuildCodingStop, TakesAllOrNothing) {
  const CodingStop c = GetParam();
  lib_set_threads(c.threads);
  const int n = 6;
  tt::write_eye_tree(dir.file("eyes"), 2, 3);
  create(dir.file("eyes"));
  ASSERT_EQ(lib_locate_all(&lib), 0);
  ASSERT_EQ(lib.located, n);
  // Entry 4's image went away: a phase that goes through fails that entry.
  ASSERT_EQ(unlink(dir.file("eyes/eye01/img1.bmp").c_str()), 0);
  const size_t row = size_t(desc.V_len), block = n * row;
  memset(lib.features, 0xA5, block);
  memset(desc.data, 0x5A, row);
  const std::vector<iris_entry> entries(lib.entries, lib.entries + n);
  const unsigned char* features = lib.features;
  {
    tt::FeedbackChannel progress(c.stop_at);
    EXPECT_EQ(lib_code_all(&lib), 0);
    EXPECT_EQ(progress.values(), count_up(0, c.stop_at));
  }
  const std::vector<unsigned char> codes(lib.features, lib.features + block), code(desc.data, desc.data + row);
  if (c.stop_at < n) {
    EXPECT_EQ(memcmp(lib.entries, entries.data(), sizeof(iris_entry) * n), 0);
    EXPECT_EQ(lib.located, n);
    EXPECT_EQ(lib.features, features);
    EXPECT_EQ(codes, std::vector<unsigned char>(block, 0xA5));
    EXPECT_EQ(code, std::vector<unsigned char>(row, 0x5A));
    return;
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(lib.entries[i].status, i == 4 ? YQP_ENTRY_FAILED : YQP_ENTRY_OK) << i;
  EXPECT_EQ(lib.located, n - 1);
  EXPECT_EQ(std::vector<unsigned char>(codes.begin() + 4 * row, codes.begin() + 5 * row),
            std::vector<unsigned char>(row, 0));
  EXPECT_NE(std::vector<unsigned char>(codes.begin(), codes.begin() + row), std::vector<unsigned char>(row, 0xA5));
  EXPECT_EQ(code, std::vector<unsigned char>(codes.begin() + 5 * row, codes.end()));  // the last code
}

INSTANTIATE_TEST_SUITE_P(Stops, BuildCodingStop,
                         ::testing::Values(CodingStop{1, 0}, CodingStop{1, 1}, CodingStop{1, 4}, CodingStop{1, 5},
                                           CodingStop{1, 6}, CodingStop{4, 0}, CodingStop{4, 3}, CodingStop{4, 5},
                                           CodingStop{4, 6}, CodingStop{8, 2}),
                         [](const ::testing::TestParamInfo<CodingStop>& info) {
                           return std::to_string(info.param.threads) + "_threads_stop_at_" +
                                  std::to_string(info.param.stop_at);
                         });

// The descriptor is the caller's, who may change the coding level of a coded
// library (the performance dialog does so before it codes again). Until
// phase 2 has coded the library again, its rows are not read as rows of the
// new length: saving, comparing and identifying refuse, a stopped phase 2
// leaves it so, and a finished one makes the library whole again.
TEST_F(Build, CodesOfAnotherLengthAreNotReadAsTheDescriptors) {
  tt::write_eye_tree(dir.file("eyes"), 2, 2);
  create(dir.file("eyes"));
  ASSERT_EQ(lib_locate_all(&lib), 0);
  ASSERT_EQ(lib_code_all(&lib), 0);
  ASSERT_EQ(lib_compare_all(&lib, nullptr, nullptr), 0);
  int32_t result = 0;
  iris_workspace* probe = entry_locate(&lib.entries[0], &lib.params, &result);
  ASSERT_NE(probe, nullptr);
  hfv_resample(1, &desc, 1);  // rows of 3072 bytes; the block holds rows of 768
  ASSERT_EQ(desc.V_len, 3072);
  const auto refused = [&] {
    EXPECT_EQ(lib_save(&lib, u"level1.ilb"), YQP_ILB_RECORD);
    EXPECT_FALSE(tt::file_exists("level1.ilb"));
    EXPECT_EQ(lib_compare_all(&lib, nullptr, nullptr), YQP_ERR_COMPARE);
    std::vector<double> distances(4, -7.0);
    EXPECT_EQ(lib_identify(&lib, probe, distances.data()), -1);
    EXPECT_EQ(distances, std::vector<double>(4, -7.0));
  };
  refused();
  EXPECT_EQ(lines().back(), "\t!!!this library's codes cannot be compared");
  {
    tt::FeedbackChannel progress(2);
    EXPECT_EQ(lib_code_all(&lib), 0);
  }
  refused();
  EXPECT_EQ(lib_code_all(&lib), 0);
  EXPECT_EQ(lib_compare_all(&lib, nullptr, nullptr), 0);
  std::vector<double> distances(4, -7.0);
  EXPECT_EQ(lib_identify(&lib, probe, distances.data()), 0);
  ASSERT_EQ(lib_save(&lib, u"level1.ilb"), 0);
  EXPECT_EQ(int64_t(tt::read_file("level1.ilb").size()), ilb_file_bytes(4, 3072, lib.bins));
  workspace_free(probe);
  mem_free(probe);
}

// Refused before anything changes: the library keeps its codes.
TEST_F(Build, CodingRefusesADescriptorThatDoesNotFitTheStrip) {
  tt::write_eye_tree(dir.file("eyes"), 1, 1);
  create(dir.file("eyes"));
  lib_locate_all(&lib);
  ASSERT_EQ(lib_code_all(&lib), 0);
  const unsigned char* features = lib.features;
  const std::vector<unsigned char> codes(features, features + desc.V_len);
  desc.row_step = 5;
  EXPECT_EQ(lib_code_all(&lib), YQP_ERR_FEATURE);
  EXPECT_EQ(lib.features, features);
  EXPECT_EQ(std::vector<unsigned char>(lib.features, lib.features + desc.V_len), codes);
  EXPECT_EQ(lines().back(), "\t!!!the descriptor cannot code this library's strips");
}

// A type without a coder would fail every accepted entry one by one; it is
// refused once, before any entry is touched.
TEST_F(Build, CodingRefusesATypeWithoutACoderOnceLeavingTheEntries) {
  tt::write_eye_tree(dir.file("eyes"), 1, 3);
  create(dir.file("eyes"));
  lib_locate_all(&lib);
  ASSERT_EQ(lib.located, 3);
  desc.type = MALI;
  ASSERT_EQ(hfv_valid(&desc), 1);
  std::vector<iris_entry> before(lib.entries, lib.entries + lib.nEntry);
  const unsigned char* features = lib.features;
  const size_t lines_before = lines().size();
  tt::FeedbackChannel progress;
  EXPECT_EQ(lib_code_all(&lib), YQP_ERR_FEATURE);
  EXPECT_EQ(lib.located, 3);
  EXPECT_EQ(memcmp(before.data(), lib.entries, sizeof(iris_entry) * before.size()), 0);
  EXPECT_EQ(lib.features, features);
  EXPECT_TRUE(progress.values().empty());
  const auto after = lines();
  ASSERT_EQ(after.size(), lines_before + 1);
  EXPECT_EQ(after.back(), "\t!!!feature type 258 has no coder; no entry was coded");
}

// Images directly in the chosen folder, beside the eye folders: the scan puts
// the first of them in the first folder's class and counts one class more than
// the entries' runs. Such a library builds, its classes taken from the runs.
TEST_F(Build, ImagesBesideEyeFoldersBuildByTheirRuns) {
  tt::write_eye_tree(dir.file("eyes"), 2, 2);
  ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, 3)), dir.file("eyes/a.bmp")));
  create(dir.file("eyes"));
  ASSERT_EQ(lib.nEntry, 5);
  const int scanned[5] = {0, 0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(lib.entries[i].class_id, scanned[i]) << i;
  ASSERT_EQ(lib.class_count, 3);
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(lib_code_all(&lib), 0);
  eval_stats st;
  ASSERT_EQ(lib_compare_all(&lib, &st, nullptr), 0);
  EXPECT_EQ(lib.class_count, 2);
  EXPECT_EQ(st.intra_total, 3 * 2 + 2 * 1);
  EXPECT_EQ(st.inter_total, 2 * 3 * 2);
  const auto all = lines();
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "\tclass count 3 does not match the entries: their 2 runs of classes are taken as the classes"),
            all.end());
}

// Six eyes of four images: scanned, built by the three phases, saved, loaded
// and searched.
TEST_F(Build, WholeLibraryFromFolderToIdentification) {
  const int eyes = 6, images = 4, n = eyes * images;
  tt::write_eye_tree(dir.file("eyes"), eyes, images);
  create(dir.file("eyes"));
  ASSERT_EQ(lib.nEntry, n);
  ASSERT_EQ(lib.class_count, eyes);
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(lib.located, n);
  EXPECT_EQ(lib_code_all(&lib), 0);
  std::vector<double> near(4 * n);
  eval_stats built;
  EXPECT_EQ(lib_compare_all(&lib, &built, near.data()), 0);
  const double threshold = params[T_DECISION];
  ASSERT_EQ(threshold, 0.36);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_OK) << i;
    EXPECT_LT(near[3 * n + i], threshold - 0.1) << "farthest image of the same eye, entry " << i;
    EXPECT_GT(near[i], threshold + 0.02) << "nearest image of another eye, entry " << i;
  }
  EXPECT_EQ(built.intra_total, eyes * images * (images - 1));
  EXPECT_EQ(built.inter_total, n * (n - images));
  // The distributions do not overlap: no false reject at the operating point,
  // and the EER is half the FAR of the lowest inter-class bin.
  EXPECT_EQ(built.frr_op, 0);
  EXPECT_GT(built.eer, 0);
  EXPECT_LT(built.eer, 0.01);
  EXPECT_EQ(lib.recognition_rate, 1);
  EXPECT_GT(built.decision_threshold, built.intra_mean);
  EXPECT_LT(built.decision_threshold, built.inter_mean);

  ASSERT_EQ(lib_save(&lib, u"eyes.ilb"), 0);
  iris_lib loaded;
  hfv loaded_desc;
  memset(&loaded, 0, sizeof loaded);
  memset(&loaded_desc, 0, sizeof loaded_desc);
  ASSERT_EQ(lib_load(&loaded, &loaded_desc, u"eyes.ilb"), 0);
  eval_stats again;
  stat_compute(&loaded, &again, loaded.bins, loaded.inter_hist, loaded.intra_hist, loaded.recognition_rate);
  again.lib = built.lib;
  EXPECT_EQ(memcmp(&again, &built, sizeof again), 0);

  // A new image of eye 3 finds an image of eye 3 below the threshold.
  ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(3, 5)), dir.file("probe.bmp")));
  iris_entry target;
  memset(&target, 0, sizeof target);
  const std::u16string probe_path = tt::u16(dir.file("probe.bmp"));
  memcpy(target.path, probe_path.c_str(), sizeof(char16_t) * (probe_path.size() + 1));
  int32_t result, located;
  iris_workspace* ws = entry_localise(&target, &loaded.params, &result, &located);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(located, 0);
  std::vector<double> distances(n);
  const int closest = lib_identify(&loaded, ws, distances.data());
  workspace_free(ws);
  mem_free(ws);
  ASSERT_GE(closest, 0);
  EXPECT_EQ(loaded.entries[closest].class_id, 3);
  EXPECT_LT(distances[closest], threshold - 0.1);
  for (int j = 0; j < n; ++j) {
    if (loaded.entries[j].class_id == 3) continue;
    EXPECT_GT(distances[j], threshold) << j;
  }

  // Verification agrees, in either order.
  g_source = &loaded.entries[13];
  g_target = &target;
  double same = -1, swapped = -1, other = -1;
  EXPECT_EQ(lib_verify(&loaded_desc, &loaded.params, &same), 0);
  EXPECT_LT(same, threshold - 0.1);
  g_source = &target;
  g_target = &loaded.entries[13];
  EXPECT_EQ(lib_verify(&loaded_desc, &loaded.params, &swapped), 0);
  EXPECT_EQ(same, swapped);
  g_target = &loaded.entries[0];
  EXPECT_EQ(lib_verify(&loaded_desc, &loaded.params, &other), 0);
  EXPECT_GT(other, threshold);
  g_source = g_target = nullptr;
  lib_free(&loaded);
  hfv_free(&loaded_desc);
}

}  // namespace
