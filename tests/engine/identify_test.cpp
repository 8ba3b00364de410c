// Identification against libraries of codes made from the probe's own code,
// and verification of image pairs whose localisation fails.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarvex/tarvex.h"
#include "tests/support/coded_library.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

using tt::CodedLibrary;

// A probe workspace whose strip is noise; only its strip is read.
struct Probe {
  iris_workspace ws{};
  std::vector<unsigned char> code;  // as lib_identify will code it
  Probe(hfv* desc, const control_params* params, uint32_t seed = 3) {
    mat_init(&ws.roi, 48, 512);
    std::mt19937 rng(seed);
    for (int i = 0; i < 48 * 512; ++i) ws.roi.data[i] = double(rng() % 256);
    EXPECT_EQ(feature_extract(&ws.roi, desc, params), 0);
    code.assign(desc->data, desc->data + desc->V_len);
  }
  ~Probe() { mat_free_data(&ws.roi); }
};

struct Identify : ::testing::Test {
  tt::TempDir dir;
  std::string log;
  void SetUp() override {
    mem_reset();
    log = tt::open_test_log("identify");
  }
  void TearDown() override {
    CloseLog();
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
  std::vector<std::string> lines() { return tt::log_lines(log); }
};

// The directed distance from code a, shifted, to code b.
double directed(const hfv& d, const unsigned char* a, const unsigned char* b) {
  const int s = shift_steps(d.shift_deg);
  std::vector<unsigned char> copies(size_t(2 * s + 1) * d.V_len);
  hfv shifted = d;
  shifted.data = copies.data();
  code_shift(d.type, s, d.V_len, a, copies.data());
  double out;
  hamming_shift(1, &out, b, &shifted);
  return out;
}

// Entry code = the probe rotated by 5 steps (10 samples), then flipped bits:
// at samples 10 .. 255 both directions see a flip, at samples 0 .. 9 only the
// forward one (probe shifted against the entry), at 256 .. 265 only the reverse.
void make_entry(unsigned char* out, const std::vector<unsigned char>& probe, int both, int forward_only,
                int reverse_only) {
  const int V = int(probe.size());
  std::vector<unsigned char> copies(size_t(11) * V);
  code_shift(TLW_half, 5, V, probe.data(), copies.data());
  memcpy(out, copies.data() + 10 * V, V);
  tt::flip_samples(out, 10, 256, both);
  tt::flip_samples(out, 0, 10, forward_only);
  tt::flip_samples(out, 256, 266, reverse_only);
}

TEST_F(Identify, ReverseDirectionOnlyUpToTheLimit) {
  CodedLibrary l({{0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {2, YQP_ENTRY_OK}, {3, YQP_ENTRY_OK}}, 6);
  Probe probe(&l.desc, &l.lib.params);
  // Forward 1228 bits (0.3997, just within 0.4), 1229 (0.40007), 1260 (0.41),
  // 922 (0.30); the reverse direction sees other counts.
  make_entry(l.code(0), probe.code, 1168, 60, 100);
  make_entry(l.code(1), probe.code, 1129, 100, 0);
  make_entry(l.code(2), probe.code, 1160, 100, 0);
  make_entry(l.code(3), probe.code, 880, 42, 103);
  const double B = 3072;
  const double want_forward[4] = {1228 / B, 1229 / B, 1260 / B, 922 / B};
  const double want_reverse[4] = {1268 / B, 1129 / B, 1160 / B, 983 / B};
  for (int j = 0; j < 4; ++j) {
    ASSERT_EQ(directed(l.desc, probe.code.data(), l.code(j)), want_forward[j]) << j;
    ASSERT_EQ(directed(l.desc, l.code(j), probe.code.data()), want_reverse[j]) << j;
  }
  std::vector<double> dist(4, -1);
  EXPECT_EQ(lib_identify(&l.lib, &probe.ws, dist.data()), 3);
  EXPECT_EQ(dist[0], (want_forward[0] + want_reverse[0]) / 2);
  EXPECT_EQ(dist[1], want_forward[1]);
  EXPECT_EQ(dist[2], want_forward[2]);
  // Forward 0.30 and reverse 0.32 average to 0.31.
  EXPECT_NEAR(dist[3], 0.31, 1e-3);
  EXPECT_EQ(dist[3], (want_forward[3] + want_reverse[3]) / 2);
  // Identification leaves the library as it was.
  EXPECT_EQ(l.lib.entries[3].score, 77.0f);
  EXPECT_EQ(l.lib.entries[0].status, YQP_ENTRY_OK);
}

TEST_F(Identify, EqualCodeWinsAtZeroAndTiesGoToTheLowerIndex) {
  CodedLibrary l({{0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {2, YQP_ENTRY_OK}}, 6);
  Probe probe(&l.desc, &l.lib.params);
  make_entry(l.code(0), probe.code, 600, 0, 0);
  memcpy(l.code(1), probe.code.data(), probe.code.size());
  memcpy(l.code(2), probe.code.data(), probe.code.size());
  make_entry(l.code(3), probe.code, 300, 0, 0);
  std::vector<double> dist(4, -1);
  EXPECT_EQ(lib_identify(&l.lib, &probe.ws, dist.data()), 1);
  EXPECT_EQ(dist[1], 0);
  EXPECT_EQ(dist[2], 0);
}

TEST_F(Identify, NoAcceptedEntryGivesMinusOne) {
  CodedLibrary l({{0, YQP_ENTRY_WARNING}, {1, YQP_ENTRY_FAILED}, {2, YQP_ENTRY_NEW}}, 6);
  Probe probe(&l.desc, &l.lib.params);
  memcpy(l.code(0), probe.code.data(), probe.code.size());
  std::vector<double> dist(3, -1);
  EXPECT_EQ(lib_identify(&l.lib, &probe.ws, dist.data()), -1);
  // The uncoded places hold the forward distance to their rows.
  EXPECT_EQ(dist[0], 0);
  const auto got = lines();
  ASSERT_EQ(got.size(), 5u);  // each text ends in CR LF, so it spans two lines
  EXPECT_EQ(got[0], " title\t  cls  no   intra_0 intra_1 inter_0 inter_1\t  off\r");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], "\r");
  EXPECT_EQ(got[3].rfind("  total=3,time=", 0), 0u) << got[3];
}

TEST_F(Identify, ProgressPerAcceptedEntryAndCancel) {
  CodedLibrary l({{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_FAILED}, {1, YQP_ENTRY_OK}, {2, YQP_ENTRY_OK}}, 6);
  Probe probe(&l.desc, &l.lib.params);
  for (int j = 0; j < 4; ++j) make_entry(l.code(j), probe.code, 900 - 200 * j, 0, 0);
  // Stop once entry 2 has been taken: entry 3, the closest, is never reached.
  tt::FeedbackChannel channel(3);
  std::vector<double> dist(4, -1);
  EXPECT_EQ(lib_identify(&l.lib, &probe.ws, dist.data()), 2);
  channel.withdraw();
  EXPECT_EQ(channel.values(), (std::vector<int>{0, 1, 3}));
}

TEST_F(Identify, WalksOnlyTheClassRunsAndNeverPastTheEnd) {
  struct Case {
    std::vector<tt::coded_entry> entries;
    int class_count, want;
  } cases[] = {
      // Class 1 is entry 2, taken without looking; entry 3 is never walked.
      {{{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}, {5, YQP_ENTRY_OK}, {5, YQP_ENTRY_OK}}, 2, 2},
      // Classes 2 .. 9 start at the end and are empty.
      {{{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}}, 10, 3},
  };
  for (const Case& c : cases) {
    CodedLibrary l(c.entries, 6);
    l.lib.class_count = c.class_count;
    Probe probe(&l.desc, &l.lib.params);
    for (int j = 0; j < 4; ++j) make_entry(l.code(j), probe.code, 900 - 200 * j, 0, 0);
    std::vector<double> dist(4, -1);
    EXPECT_EQ(lib_identify(&l.lib, &probe.ws, dist.data()), c.want) << c.class_count;
  }
}

TEST_F(Identify, RefusesCodesItCannotCompare) {
  CodedLibrary l({{0, YQP_ENTRY_OK}}, 6);
  Probe probe(&l.desc, &l.lib.params);
  for (int shift : {-2, 200}) {
    l.desc.shift_deg = shift;
    std::vector<double> dist(1, -1);
    EXPECT_EQ(lib_identify(&l.lib, &probe.ws, dist.data()), -1) << shift;
    EXPECT_EQ(dist[0], -1) << shift;
    EXPECT_EQ(lines().back().rfind("\t!!!", 0), 0u) << shift;
  }
}

struct Verify : Identify {
  control_params params;
  hfv desc;
  iris_entry source, target;
  void SetUp() override {
    Identify::SetUp();
    param_read(nullptr, &params);
    hfv_init(&desc, 48, 512, 6);
    memset(&source, 0, sizeof source);
    memset(&target, 0, sizeof target);
    g_source = &source;
    g_target = &target;
  }
  void TearDown() override {
    g_source = g_target = nullptr;
    hfv_free(&desc);
    Identify::TearDown();
  }
  static void set_path(iris_entry& e, const std::string& path) {
    const std::u16string p = tt::u16(path);
    memcpy(e.path, p.c_str(), sizeof(char16_t) * (p.size() + 1));
  }
};

TEST_F(Verify, FailedLocalisationIsNoMatch) {
  // Small images: the localisation of an image without an eye is slow.
  ASSERT_TRUE(tt::write_blank(dir.file("blank1.bmp"), 60, 80, 90));
  ASSERT_TRUE(tt::write_blank(dir.file("blank2.bmp"), 60, 80, 160));
  ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, 0)), dir.file("eye.bmp")));
  struct Case {
    const char* source;
    const char* target;
    int want;
  } cases[] = {
      {"blank1.bmp", "blank2.bmp", YQP_ERR_LOCATE},  // two strips without an iris
      {"eye.bmp", "blank2.bmp", YQP_ERR_LOCATE},
      {"blank1.bmp", "eye.bmp", YQP_ERR_LOCATE},
      {"eye.bmp", "missing.bmp", YQP_PENDING},
      {"missing.bmp", "eye.bmp", YQP_PENDING},
      {"eye.bmp", "eye.bmp", 0},
  };
  for (const Case& c : cases) {
    memset(&source, 0, sizeof source);
    memset(&target, 0, sizeof target);
    set_path(source, dir.file(c.source));
    set_path(target, dir.file(c.target));
    double distance = -1;
    EXPECT_EQ(lib_verify(&desc, &params, &distance), c.want) << c.source << " " << c.target;
    EXPECT_EQ(distance, c.want == 0 ? 0.0 : -1.0) << c.source << " " << c.target;
  }
  // The localisation's own result stays reachable for a probe.
  int32_t result = 1, located = 1;
  set_path(target, dir.file("blank2.bmp"));
  iris_workspace* ws = entry_localise(&target, &params, &result, &located);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(located, YQP_ERR_LOCATE);
  workspace_free(ws);
  mem_free(ws);
  set_path(target, dir.file("missing.bmp"));
  EXPECT_EQ(entry_localise(&target, &params, &result, &located), nullptr);
  EXPECT_EQ(result, YQP_PENDING);
  EXPECT_EQ(located, YQP_PENDING);
}

TEST_F(Verify, RefusesADescriptorThatCannotCompare) {
  ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, 0)), dir.file("eye.bmp")));
  set_path(source, dir.file("eye.bmp"));
  set_path(target, dir.file("eye.bmp"));
  desc.type = ROI;
  double distance = -1;
  EXPECT_EQ(lib_verify(&desc, &params, &distance), YQP_ERR_COMPARE);
  EXPECT_EQ(distance, -1);
  g_target = nullptr;
  desc.type = TLW_half;
  EXPECT_EQ(lib_verify(&desc, &params, &distance), YQP_PENDING);
}

}  // namespace
