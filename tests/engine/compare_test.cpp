// Build phase 3 on libraries of hand-made codes: pair distances, nearest
// distances, histograms, error counts, log rows, progress, cancel and the
// libraries it refuses.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/library/compare.h"
#include "tarvex/tarvex.h"
#include "tests/support/coded_library.h"
#include "tests/support/fixtures.h"

namespace {

using Entry = tt::coded_entry;
using Library = tt::CodedLibrary;
using tt::set_bits;

struct Compare : ::testing::Test {
  tt::TempDir dir;
  std::string log;
  eval_stats st;
  std::vector<double> buf;
  void SetUp() override {
    mem_reset();
    log = tt::open_test_log("compare");
  }
  void TearDown() override {
    CloseLog();
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
  int run(Library& l) {
    buf.assign(4 * size_t(l.lib.nEntry), -7.0);
    return lib_compare_all(&l.lib, &st, buf.data());
  }
  double inter_0(int i) const { return buf[i]; }
  double inter_1(int i) const { return buf[buf.size() / 4 + i]; }
  double intra_0(int i) const { return buf[buf.size() / 2 + i]; }
  double intra_1(int i) const { return buf[3 * buf.size() / 4 + i]; }
  std::vector<std::string> lines() { return tt::log_lines(log); }
};

float hist_sum(const float* h, int bins) {
  float s = 0;
  for (int b = 0; b <= bins; ++b) s += h[b];
  return s;
}

TEST(TriIndex, PackedUpperTriangle) {
  struct Case {
    int n, i, j, want;
    // clang-format off
  } cases[] = {{4, 0, 0, 0}, {4, 0, 3, 3}, {4, 3, 0, 3}, {4, 1, 1, 4}, {4, 1, 2, 5}, {4, 3, 3, 9},
               {1000, 999, 999, 500499}, {50000, 49999, 49999, 1250024999}};
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(tri_index(c.n, c.i, c.j), c.want) << c.n << " " << c.i << " " << c.j;
  // Every pair of a small table has its own cell.
  const int n = 7;
  std::vector<int> seen(n * (n + 1) / 2, 0);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) ++seen[tri_index(n, i, j)];
  for (int c : seen) EXPECT_EQ(c, 1);
}

// Entries 0 and 1 of class 0, entry 2 of class 1; pair distances 0.2, 0.45, 0.5.
TEST_F(Compare, ThreeEntryExample) {
  Library l({{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}});
  ASSERT_EQ(l.bits(), 3072);
  set_bits(l.code(1), 0, 614);     // 614 / 3072 = 0.1999 from entry 0
  set_bits(l.code(2), 384, 1766);  // 1382 / 3072 = 0.4499 from entry 0, 1536 / 3072 = 0.5 from entry 1
  tt::FeedbackChannel channel;
  ASSERT_EQ(run(l), 0);
  channel.withdraw();

  EXPECT_EQ(l.lib.intra_hist[200], 2);
  EXPECT_EQ(hist_sum(l.lib.intra_hist, 1000), 2);
  EXPECT_EQ(l.lib.inter_hist[450], 2);
  EXPECT_EQ(l.lib.inter_hist[500], 2);
  EXPECT_EQ(hist_sum(l.lib.inter_hist, 1000), 4);
  const double a = 614 / 3072.0, b = 1382 / 3072.0;
  const double want[3][4] = {{a, a, b, b}, {a, a, 0.5, 0.5}, {0, 0, b, 0.5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(intra_0(i), want[i][0], 1e-7) << i;
    EXPECT_NEAR(intra_1(i), want[i][1], 1e-7) << i;
    EXPECT_NEAR(inter_0(i), want[i][2], 1e-7) << i;
    EXPECT_NEAR(inter_1(i), want[i][3], 1e-7) << i;
    EXPECT_EQ(l.lib.entries[i].score, float(inter_0(i))) << i;
  }
  EXPECT_EQ(st.intra_total, 2);
  EXPECT_EQ(st.inter_total, 4);
  EXPECT_EQ(st.recognition_rate, 1);
  EXPECT_EQ(l.lib.recognition_rate, 1);
  EXPECT_EQ(st.lib, &l.lib);
  EXPECT_GE(l.lib.cmp_per_sec, 0);

  const auto got = lines();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], " title\t  cls  no   intra_0 intra_1 inter_0 inter_1\t  off");
  EXPECT_EQ(got[1], "  I_0\t   0   0     0.2     0.2    0.45(2)    0.45\t 2.25");
  EXPECT_EQ(got[2], "  I_1\t   0   1     0.2     0.2     0.5(2)     0.5\t  2.5");
  EXPECT_EQ(got[3], "  I_2\t   1   0       0       0    0.45(0)     0.5\t   -1");
  EXPECT_EQ(got[4].rfind("  total=3,time=", 0), 0u) << got[4];
  EXPECT_NE(got[4].find(",err_1=0(0),err_2=0(0)"), std::string::npos) << got[4];

  // Progress: 0 at the start, then one more than the entries up to each class's end.
  EXPECT_EQ(channel.values(), (std::vector<int>{0, 3, 4}));
}

TEST_F(Compare, TwoImagePairLibrary) {
  Library l({{0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}});
  set_bits(l.code(1), 0, 1075);  // 0.3499
  ASSERT_EQ(run(l), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(intra_0(i), 0);
    EXPECT_EQ(intra_1(i), 0);
    EXPECT_NEAR(inter_0(i), 1075 / 3072.0, 1e-7);
    EXPECT_EQ(inter_1(i), inter_0(i));
    EXPECT_EQ(l.lib.entries[i].score, float(inter_0(i)));
  }
  EXPECT_EQ(l.lib.inter_hist[350], 2);
  EXPECT_EQ(hist_sum(l.lib.intra_hist, 1000), 0);
  EXPECT_EQ(l.lib.recognition_rate, 1);
  const auto got = lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], "  I_0\t   0   0       0       0    0.35(1)    0.35\t   -1");
  EXPECT_EQ(got[2], "  I_1\t   1   0       0       0    0.35(0)    0.35\t   -1");
}

TEST_F(Compare, OneClassLibraryHasNoInterClassDistances) {
  Library l({{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}});
  set_bits(l.code(1), 0, 300);
  set_bits(l.code(2), 0, 600);
  ASSERT_EQ(run(l), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(inter_0(i), 0);
    EXPECT_EQ(inter_1(i), 0);
    EXPECT_GT(intra_1(i), 0);
  }
  EXPECT_EQ(hist_sum(l.lib.inter_hist, 1000), 0);
  EXPECT_EQ(st.intra_total, 6);
  EXPECT_EQ(l.lib.recognition_rate, 0);
  for (const auto& line : lines()) {
    if (line.rfind("  I_", 0) != 0) continue;
    EXPECT_NE(line.find("(-1)"), std::string::npos) << line;
  }
  EXPECT_NE(lines().back().find("err_1=1(3),"), std::string::npos) << lines().back();
}

TEST_F(Compare, ClassWithOneCodedEntryOfThree) {
  Library l({{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_FAILED}, {0, YQP_ENTRY_WARNING}, {1, YQP_ENTRY_OK}});
  set_bits(l.code(3), 0, 1536);
  ASSERT_EQ(run(l), 0);
  EXPECT_EQ(intra_0(0), DBL_MAX);
  EXPECT_EQ(intra_1(0), 0);
  EXPECT_NEAR(inter_0(0), 0.5, 1e-7);
  // Uncoded entries have no row, keep their score and count in both errors.
  EXPECT_EQ(l.lib.entries[1].score, 77.0f);
  EXPECT_EQ(l.lib.entries[2].score, 77.0f);
  const auto got = lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], "  I_0\t   0   0 1.8e+308       0     0.5(3)     0.5\t   -1");
  EXPECT_EQ(got[2], "  I_3\t   1   0       0       0     0.5(0)     0.5\t   -1");
  // Entry 0 (inter_0 <= intra_0) and the two uncoded entries.
  EXPECT_NE(got[3].find("err_1=0.75(3),err_2=0.5(2)"), std::string::npos) << got[3];
  EXPECT_EQ(l.lib.recognition_rate, 0.25);
}

TEST_F(Compare, NearestNamesTheLowerIndexOnATie) {
  Library l({{0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {2, YQP_ENTRY_OK}});
  set_bits(l.code(1), 0, 768);
  set_bits(l.code(2), 1536, 2304);
  ASSERT_EQ(run(l), 0);
  EXPECT_NE(lines()[1].find("(1)"), std::string::npos) << lines()[1];
}

TEST_F(Compare, DistanceOneFallsIntoTheLastBin) {
  Library l({{0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}});
  set_bits(l.code(1), 0, 3072);
  ASSERT_EQ(run(l), 0);
  EXPECT_EQ(inter_0(0), 1);
  EXPECT_EQ(l.lib.inter_hist[1000], 2);
}

TEST_F(Compare, TwoUncodedOfTen) {
  // Classes of three, three, two, one and one image; entries 2 and 5 are not
  // coded, so every class keeps a coded pair or is a one-image class.
  const int ids[10] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 4};
  std::vector<Entry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({ids[i], (i == 2 || i == 5) ? YQP_ENTRY_FAILED : YQP_ENTRY_OK});
  Library l(entries);
  // Each class has its own block of bits, its images differ by a few bits.
  for (int i = 0; i < 10; ++i) set_bits(l.code(i), ids[i] * 600, ids[i] * 600 + 400 + (i % 3) * 10);
  ASSERT_EQ(run(l), 0);
  for (int i = 0; i < 10; ++i) {
    if (entries[i].status != YQP_ENTRY_OK) continue;
    EXPECT_GT(inter_0(i), intra_1(i)) << i;
  }
  EXPECT_NEAR(l.lib.recognition_rate, 0.8, 1e-15);
  EXPECT_NE(lines().back().find("err_1=0.2(2),err_2=0.2(2)"), std::string::npos) << lines().back();
}

// Every pair of coded entries averaged over both directions, against a
// reference built straight from hamming_shift, with rotation compensation.
TEST_F(Compare, MatchesDirectPairwiseDistances) {
  std::vector<Entry> entries;
  for (int i = 0; i < 23; ++i) entries.push_back({i / 5, i % 7 == 3 ? YQP_ENTRY_WARNING : YQP_ENTRY_OK});
  Library l(entries, 6);
  std::mt19937 rng(7);
  for (int i = 0; i < l.lib.nEntry; ++i)
    for (int b = 0; b < l.desc.V_len; ++b) l.code(i)[b] = (i % 5 && b % 3) ? l.code(i - 1)[b] : uint8_t(rng());
  ASSERT_EQ(run(l), 0);

  const int n = l.lib.nEntry, s = shift_steps(6);
  std::vector<unsigned char> copies(size_t(2 * s + 1) * l.desc.V_len);
  hfv probe = l.desc;
  probe.data = copies.data();
  std::vector<double> dir(size_t(n) * n);
  for (int i = 0; i < n; ++i) {
    code_shift(probe.type, s, probe.V_len, l.code(i), probe.data);
    hamming_shift(n, &dir[size_t(i) * n], l.lib.features, &probe);
  }
  std::vector<float> intra(1001, 0), inter(1001, 0);
  for (int i = 0; i < n; ++i) {
    if (entries[i].status != YQP_ENTRY_OK) continue;
    double in0 = DBL_MAX, in1 = 0, ex0 = DBL_MAX, ex1 = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i || entries[j].status != YQP_ENTRY_OK) continue;
      const int a = std::min(i, j), b = std::max(i, j);
      float cell = 0;
      cell += dir[size_t(a) * n + b];
      cell += dir[size_t(b) * n + a];
      const double dist = cell * 0.5;
      const bool same = entries[j].class_id == entries[i].class_id;
      (same ? intra : inter)[int(dist * 1000 + 0.5)] += 1;
      if (same) {
        in0 = std::min(in0, dist), in1 = std::max(in1, dist);
      } else {
        ex0 = std::min(ex0, dist), ex1 = std::max(ex1, dist);
      }
    }
    EXPECT_EQ(intra_0(i), in0) << i;
    EXPECT_EQ(intra_1(i), in1) << i;
    EXPECT_EQ(inter_0(i), ex0) << i;
    EXPECT_EQ(inter_1(i), ex1) << i;
  }
  for (int b = 0; b <= 1000; ++b) {
    ASSERT_EQ(l.lib.intra_hist[b], intra[b]) << b;
    ASSERT_EQ(l.lib.inter_hist[b], inter[b]) << b;
  }
  // Same-class codes share two thirds of their bytes, so they lie closer.
  EXPECT_LT(st.intra_mean, st.inter_mean);
}

TEST_F(Compare, CancelStopsTheFirstPassOnly) {
  Library l({{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}});
  set_bits(l.code(1), 0, 614);
  set_bits(l.code(2), 0, 1536);
  set_bits(l.code(3), 0, 1536);
  // Cancel with the progress message of class 0's end.
  tt::FeedbackChannel channel(3);
  ASSERT_EQ(run(l), 0);
  channel.withdraw();
  // Class 0 was compared from its side only: half the distance to class 1.
  EXPECT_NEAR(inter_0(0), 0.25, 1e-7);
  EXPECT_NEAR(intra_0(0), 614 / 3072.0, 1e-7);
  // Pairs within class 1 were never compared: distance 0.
  EXPECT_EQ(intra_0(2), 0);
  EXPECT_EQ(intra_1(2), 0);
  EXPECT_EQ(l.lib.intra_hist[0], 2);
  EXPECT_EQ(st.intra_total, 4);
  EXPECT_EQ(st.inter_total, 8);
  // Every row and the footer are still logged.
  EXPECT_EQ(lines().size(), 6u);
}

// A stop raised at each progress message, on one thread and on several,
// against the plain rule built straight from hamming_shift: every entry
// before the stop is compared from its side, no later one; uncoded entries
// before the stop count in both errors; the second pass and the log run in
// full; the window hears nothing after the stop; the descriptor's buffer holds
// the copies of the last entry compared.
class CompareStopPlain : public Compare, public ::testing::WithParamInterface<int> {
  void TearDown() override {
    lib_set_threads(0);
    Compare::TearDown();
  }
};

TEST_P(CompareStopPlain, EachProgressStopMatchesThePlainRule) {
  lib_set_threads(GetParam());
  // Classes of 1, 2, 3, 4, 1, 2, ... images; every fifth entry not coded.
  std::vector<Entry> entries;
  std::vector<int> class_end;  // one past the last entry of each class
  for (int i = 0, size = 1, in_class = 0; i < 27; ++i) {
    const int status = i % 5 != 3 ? YQP_ENTRY_OK : i % 2 ? YQP_ENTRY_WARNING : YQP_ENTRY_FAILED;
    entries.push_back({int(class_end.size()), status});
    if (++in_class == size || i == 26) class_end.push_back(i + 1), in_class = 0, size = size % 4 + 1;
  }
  const int n = int(entries.size()), classes = int(class_end.size()), s = shift_steps(6);
  const auto coded = [&](int i) { return entries[size_t(i)].status == YQP_ENTRY_OK; };
  std::vector<int> progress{0};  // as a run without a stop sends it
  for (int end : class_end) progress.push_back(end + 1);
  std::vector<int> stops = progress;
  stops.push_back(-1);  // no stop
  for (int at : stops) {
    SCOPED_TRACE("stop at progress " + std::to_string(at));
    Library l(entries, 6);
    std::mt19937 rng(11);
    // Images of one class share most of their bytes.
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < l.desc.V_len; ++b)
        l.code(i)[b] =
            (i > 0 && entries[i].class_id == entries[i - 1].class_id && b % 4) ? l.code(i - 1)[b] : uint8_t(rng());
    // The plain rule: directed distances of the entries before the stop.
    const int stop_before = at < 0 ? n : at == 0 ? 0 : at - 1;
    std::vector<unsigned char> copies(size_t(2 * s + 1) * l.desc.V_len), last_copies;
    hfv probe = l.desc;
    probe.data = copies.data();
    std::vector<double> dir(size_t(n) * n, 0);
    for (int i = 0; i < stop_before; ++i) {
      if (!coded(i)) continue;
      code_shift(probe.type, s, probe.V_len, l.code(i), probe.data);
      hamming_shift(n, &dir[size_t(i) * n], l.lib.features, &probe);
      last_copies = copies;
    }
    const auto pair = [&](int i, int j) {
      const int a = std::min(i, j), b = std::max(i, j);
      float cell = 0;
      if (a < stop_before) cell += dir[size_t(a) * n + b];
      if (b < stop_before) cell += dir[size_t(b) * n + a];
      return cell * 0.5;
    };
    std::vector<double> want_buf(4 * size_t(n), 0);
    std::vector<float> want_intra(1001, 0), want_inter(1001, 0);
    int err_1 = 0, err_2 = 0;
    for (int i = 0; i < stop_before; ++i) err_1 += !coded(i), err_2 += !coded(i);
    for (int i = 0; i < n; ++i) {
      if (!coded(i)) continue;
      const int k = entries[i].class_id, size = class_end[k] - (k ? class_end[k - 1] : 0);
      double in0 = size >= 2 ? DBL_MAX : 0, in1 = 0, ex0 = classes > 1 ? DBL_MAX : 0, ex1 = 0;
      for (int j = 0; j < n; ++j) {
        if (j == i || !coded(j)) continue;
        const double d = pair(i, j);
        if (entries[j].class_id == k) {
          want_intra[int(d * 1000 + 0.5)] += 1;
          in0 = std::min(in0, d), in1 = std::max(in1, d);
        } else {
          want_inter[int(d * 1000 + 0.5)] += 1;
          ex0 = std::min(ex0, d), ex1 = std::max(ex1, d);
        }
      }
      want_buf[i] = ex0, want_buf[n + i] = ex1, want_buf[2 * n + i] = in0, want_buf[3 * n + i] = in1;
      err_1 += ex0 <= in0, err_2 += ex0 <= in1;
    }

    tt::FeedbackChannel channel(at);
    const size_t lines_before = lines().size();
    ASSERT_EQ(run(l), 0);
    channel.withdraw();

    EXPECT_EQ(buf, want_buf);
    EXPECT_EQ(std::vector<float>(l.lib.intra_hist, l.lib.intra_hist + 1001), want_intra);
    EXPECT_EQ(std::vector<float>(l.lib.inter_hist, l.lib.inter_hist + 1001), want_inter);
    for (int i = 0; i < n; ++i) EXPECT_EQ(l.lib.entries[i].score, coded(i) ? float(want_buf[i]) : 77.0f) << i;
    EXPECT_EQ(l.lib.recognition_rate, 1 - double(err_1) / n);
    if (!last_copies.empty()) {
      EXPECT_EQ(std::vector<unsigned char>(l.desc.data, l.desc.data + last_copies.size()), last_copies);
    }
    const auto got = lines();
    const size_t rows =
        size_t(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.status == YQP_ENTRY_OK; }));
    ASSERT_EQ(got.size() - lines_before, rows + 2);
    char footer[80];
    snprintf(footer, sizeof footer, ",err_1=%g(%d),err_2=%g(%d)", double(err_1) / n, err_1, double(err_2) / n, err_2);
    EXPECT_NE(got.back().find(footer), std::string::npos) << got.back();
    const auto upto = at < 0 ? progress.end() : std::find(progress.begin(), progress.end(), at) + 1;
    EXPECT_EQ(channel.values(), std::vector<int>(progress.begin(), upto));
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, CompareStopPlain, ::testing::Values(1, 2, 3, 4, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("OneThread") : std::to_string(info.param) + "Threads";
                         });

TEST_F(Compare, RefusesWhatItCannotCompare) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    int type, shift_deg, class_count, rows;
    bool drop_features;
    int want;
    const char* line = nullptr;  // the refusal's line, when the case names one
    // clang-format off
  } cases[] = {
      // No folder scan numbers classes like these; the line names the cause.
      {"class out of order", {{0, 1}, {1, 1}, {0, 1}}, TLW_half, 6, 2, 12, false, YQP_ERR_CLASSES,
       "\t!!!entry 2 has class 0 after class 1: classes must not go back in entry order"},
      {"first class not 0", {{1, 1}, {1, 1}}, TLW_half, 6, 2, 12, false, YQP_ERR_CLASSES,
       "\t!!!the first entry has class 1: classes start at 0"},
      {"class beyond the count", {{0, 1}, {1, 1}, {2, 1}}, TLW_half, 6, 2, 12, false, YQP_ERR_CLASSES,
       "\t!!!entry 2 has class 2, beyond the library's 2 classes"},
      {"negative class", {{0, 1}, {-1, 1}}, TLW_half, 6, 1, 12, false, YQP_ERR_CLASSES,
       "\t!!!entry 1 has class -1 after class 0: classes must not go back in entry order"},
      {"descriptor type ROI", {{0, 1}, {1, 1}}, ROI, 6, 2, 12, false, YQP_ERR_COMPARE},
      {"descriptor type MALI", {{0, 1}, {1, 1}}, MALI, 6, 2, 12, false, YQP_ERR_COMPARE},
      {"negative rotation", {{0, 1}, {1, 1}}, TLW_half, -2, 2, 12, false, YQP_ERR_COMPARE},
      {"no code rows", {{0, 1}, {1, 1}}, TLW_half, 6, 2, 0, false, YQP_ERR_COMPARE},
      {"no feature block", {{0, 1}, {1, 1}}, TLW_half, 6, 2, 12, true, YQP_ERR_COMPARE},
      {"no entries", {}, TLW_half, 6, 0, 12, false, YQP_ERR_COMPARE},
  };
  // clang-format on
  for (const Case& c : cases) {
    Library l(c.entries, c.shift_deg);
    l.desc.type = c.type;
    l.desc.f_M = c.rows;
    l.lib.class_count = c.class_count;
    if (c.drop_features) mem_free(l.lib.features), l.lib.features = nullptr;
    l.lib.inter_hist[3] = 5;
    l.lib.recognition_rate = 0.5;
    unsigned char* data = l.desc.data;
    memset(&st, 0x11, sizeof st);
    const eval_stats before = st;
    buf.assign(4 * c.entries.size() + 1, -7.0);
    EXPECT_EQ(lib_compare_all(&l.lib, &st, buf.data()), c.want) << c.name;
    EXPECT_EQ(l.lib.inter_hist[3], 5) << c.name;
    EXPECT_EQ(l.lib.recognition_rate, 0.5) << c.name;
    EXPECT_EQ(l.desc.data, data) << c.name;
    EXPECT_EQ(memcmp(&st, &before, sizeof st), 0) << c.name;
    for (double v : buf) EXPECT_EQ(v, -7.0) << c.name;
    EXPECT_EQ(lines().back().rfind("\t!!!", 0), 0u) << c.name;
    if (c.line) {
      EXPECT_EQ(lines().back(), c.line) << c.name;
    }
    for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(l.lib.entries[i].class_id, c.entries[i].class_id) << c.name;
    EXPECT_EQ(l.lib.class_count, c.class_count) << c.name;
  }
}

// Classes as a folder scan numbers them when images lie beside eye folders:
// the runs are right, but the count (and with nested folders the numbers) run
// ahead. Phase 3 takes the runs as the classes, says so, and gives what the
// same codes give under the plain numbering.
struct RunsCase {
  const char* name;
  std::vector<int> classes;
  int class_count;
  std::vector<int> runs;  // the plain numbering of the same runs
};

void PrintTo(const RunsCase& c, std::ostream* os) { *os << c.name; }

class CompareRuns : public Compare, public ::testing::WithParamInterface<RunsCase> {};

TEST_P(CompareRuns, FollowsTheRunsAndSaysSo) {
  const RunsCase& c = GetParam();
  std::vector<Entry> scanned, plain;
  for (size_t i = 0; i < c.classes.size(); ++i) {
    scanned.push_back({c.classes[i], YQP_ENTRY_OK});
    plain.push_back({c.runs[i], YQP_ENTRY_OK});
  }
  Library a(scanned), b(plain);
  a.lib.class_count = c.class_count;
  for (int i = 0; i < int(c.classes.size()); ++i) {
    set_bits(a.code(i), 100 * i, 100 * i + 40 * (c.runs[i] + 1));
    set_bits(b.code(i), 100 * i, 100 * i + 40 * (c.runs[i] + 1));
  }
  std::vector<double> want(4 * c.classes.size()), got(4 * c.classes.size());
  eval_stats want_st, got_st;
  ASSERT_EQ(lib_compare_all(&b.lib, &want_st, want.data()), 0);
  ASSERT_EQ(lib_compare_all(&a.lib, &got_st, got.data()), 0);

  const int runs = c.runs.back() + 1;
  EXPECT_EQ(a.lib.class_count, runs);
  for (size_t i = 0; i < c.classes.size(); ++i) EXPECT_EQ(a.lib.entries[i].class_id, c.runs[i]) << i;
  EXPECT_EQ(got, want);
  EXPECT_EQ(memcmp(a.lib.inter_hist, b.lib.inter_hist, sizeof(float) * 1001), 0);
  EXPECT_EQ(memcmp(a.lib.intra_hist, b.lib.intra_hist, sizeof(float) * 1001), 0);
  EXPECT_EQ(a.lib.recognition_rate, b.lib.recognition_rate);
  EXPECT_EQ(got_st.eer, want_st.eer);
  for (size_t i = 0; i < c.classes.size(); ++i) EXPECT_EQ(a.lib.entries[i].score, b.lib.entries[i].score) << i;
  const std::string note = "\tclass count " + std::to_string(c.class_count) + " does not match the entries: their " +
                           std::to_string(runs) + " runs of classes are taken as the classes";
  const auto all = lines();
  EXPECT_EQ(std::count(all.begin(), all.end(), note), 1) << note;
}

INSTANTIATE_TEST_SUITE_P(Scanned, CompareRuns,
                         ::testing::Values(RunsCase{"ImagesBesideEyeFolders", {0, 0, 0, 1, 1}, 3, {0, 0, 0, 1, 1}},
                                           RunsCase{"NestedFoldersSkipANumber", {0, 0, 0, 2, 2}, 4, {0, 0, 0, 1, 1}},
                                           RunsCase{"CountRunsAheadByTwo", {0, 1, 1}, 4, {0, 1, 1}},
                                           RunsCase{"OneClassCountedTwice", {0, 0, 0}, 2, {0, 0, 0}}),
                         [](const ::testing::TestParamInfo<RunsCase>& info) { return std::string(info.param.name); });

}  // namespace
