// Evaluation statistics from hand-made distance histograms.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tarvex.h"

namespace {

// Two histograms of bins + 1 cells, filled as (bin, count) pairs.
struct Hists {
  // Each vector has bins + 1 cells, so cell i holds distance i / bins and cell bins holds distance
  // 1.
  int bins;
  std::vector<float> inter, intra;
  explicit Hists(int b) : bins(b), inter(b + 1, 0.0f), intra(b + 1, 0.0f) {}
  // a adds to the intra-class histogram and e to the inter-class one; both return the object so
  // calls can be chained.
  Hists& a(int bin, float n) {
    intra[bin] += n;
    return *this;
  }
  Hists& e(int bin, float n) {
    inter[bin] += n;
    return *this;
  }
  eval_stats compute(double rate = 0.75) {
    eval_stats st;
    // Any field stat_compute leaves unset then shows as a wrong value; rate is passed through, and
    // the tests expect it back as recognition_rate.
    memset(&st, 0x55, sizeof st);  // stat_compute must set every field
    stat_compute(&g_lib, &st, bins, inter.data(), intra.data(), rate);
    return st;
  }
};

// Checks the FAR, FRR and threshold of level k, one of the eight levels stat_compute fills.
void expect_level(const eval_stats& st, int k, double far, double frr, double thr) {
  EXPECT_DOUBLE_EQ(st.far_level[k], far) << "level " << k;
  EXPECT_DOUBLE_EQ(st.frr_level[k], frr) << "level " << k;
  EXPECT_DOUBLE_EQ(st.thr_level[k], thr) << "level " << k;
}

TEST(Stats, TenBinExample) {
  Hists h(10);
  // Intra: 2 at 0.2, 4 at 0.3, 2 at 0.4, mean 2.4 / 8 = 0.3, variance 0.04 / 8 = 0.005; inter: 2
  // at 0.4, 3 at 0.5, 3 at 0.6, 2 at 0.7, mean 0.55, variance 0.105 / 10 = 0.0105; decidability 2
  // × 0.25 / sqrt(0.0155) ≈ 4.016.
  h.a(2, 2).a(3, 4).a(4, 2).e(4, 2).e(5, 3).e(6, 3).e(7, 2);
  const eval_stats st = h.compute();
  EXPECT_EQ(st.lib, &g_lib);
  EXPECT_EQ(st.intra_total, 8);
  EXPECT_EQ(st.inter_total, 10);
  EXPECT_NEAR(st.intra_mean, 0.3, 1e-12);
  EXPECT_NEAR(st.inter_mean, 0.55, 1e-12);
  EXPECT_NEAR(st.intra_dev, std::sqrt(0.005), 1e-12);
  EXPECT_NEAR(st.inter_dev, std::sqrt(0.0105), 1e-12);
  EXPECT_NEAR(st.intra_dev, 0.0707, 5e-5);
  EXPECT_NEAR(st.inter_dev, 0.1025, 5e-5);
  EXPECT_NEAR(st.decidability, 4.016, 5e-4);
  // At bin 3 FAR is 0 and FRR 2/8; bin 4 is the first where FAR (2/10) reaches FRR (0), giving an
  // EER of (0.2 + 0) / 2 = 0.1 and the threshold 0.4.
  EXPECT_DOUBLE_EQ(st.eer, 0.1);
  EXPECT_DOUBLE_EQ(st.decision_threshold, 0.4);
  EXPECT_DOUBLE_EQ(st.far_op, 0.2);
  EXPECT_EQ(st.frr_op, 0);
  // FAR first rises above 0 at bin 4, where it is 0.2, so the first seven levels all land there;
  // level 7 needs FAR 1, first met at the last inter-class bin, 0.7.
  for (int k = 0; k < 7; ++k) expect_level(st, k, 0.2, 0, 0.4);
  expect_level(st, 7, 1, 0, 0.7);
  EXPECT_EQ(st.recognition_rate, 0.75);
  EXPECT_EQ(st.compare_seconds, 0);
}

TEST(Stats, InterClassDistanceInBinZeroMovesTheOperatingPointToBinOne) {
  Hists h(100);
  // At bin 0 FAR is 1/100 and FRR 4/8; at bin 1 FAR is 2/100 and FRR 0.
  h.a(0, 4).a(1, 4).e(0, 1).e(1, 1).e(50, 98);
  const eval_stats st = h.compute();
  // Bin 0 passes FAR 1e-4 but its threshold 0 marks "not set".
  EXPECT_DOUBLE_EQ(st.decision_threshold, 0.01);
  EXPECT_DOUBLE_EQ(st.far_op, 0.02);
  EXPECT_DOUBLE_EQ(st.frr_op, 0);
  // Likewise the EER: FAR >= FRR first holds at bin 1.
  EXPECT_DOUBLE_EQ(st.eer, 0.01);
  // The levels up to 1e-2 are reached at bin 0 itself, the rest at bin 50.
  expect_level(st, 0, 0.01, 0.5, 0);
  expect_level(st, 5, 0.01, 0.5, 0);
  // Level 6 is first met only when the 98 distances at bin 50 bring FAR to 1.
  expect_level(st, 6, 1, 0, 0.5);
}

TEST(Stats, SeparatedDistributionsTakeTheEerAtTheFirstInterClassBin) {
  Hists h(1000);
  // From bin 200 both rates are 0, yet the EER is expected at bin 400, where FAR is 5/20 and FRR
  // 0.
  h.a(100, 10).a(200, 10).e(400, 5).e(450, 15);
  const eval_stats st = h.compute();
  EXPECT_DOUBLE_EQ(st.eer, 0.25 / 2);
  EXPECT_DOUBLE_EQ(st.decision_threshold, 0.4);
  expect_level(st, 6, 0.25, 0, 0.4);
  // The last level is reached exactly at the highest inter-class bin.
  expect_level(st, 7, 1, 0, 0.45);
}

TEST(Stats, NoIntraClassDistances) {
  Hists h(1000);
  h.e(400, 2).e(500, 6).e(600, 2);
  const eval_stats st = h.compute();
  EXPECT_EQ(st.intra_total, 0);
  EXPECT_EQ(st.intra_mean, 0);
  EXPECT_EQ(st.intra_dev, 0);
  EXPECT_EQ(st.eer, 0);
  EXPECT_DOUBLE_EQ(st.decision_threshold, 0.4);
  EXPECT_DOUBLE_EQ(st.far_op, 0.2);
  // With no intra-class distances FRR is 0 / 0, so frr_op and every frr_level are NaN, while FAR
  // at the first inter-class bin is 2/10.
  EXPECT_TRUE(std::isnan(st.frr_op));
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(std::isnan(st.frr_level[k])) << k;
    EXPECT_GT(st.far_level[k], 0) << k;
  }
  // The intra-class mean and deviation are both 0, so decidability reduces to the inter-class
  // terms.
  EXPECT_DOUBLE_EQ(st.decidability, 2 * st.inter_mean / st.inter_dev);
}

TEST(Stats, NoInterClassDistances) {
  Hists h(1000);
  h.a(100, 4).a(200, 4);
  const eval_stats st = h.compute();
  // -1 in all three fields marks a level that cannot be reached when there is no inter-class
  // distance.
  for (int k = 0; k < 8; ++k) expect_level(st, k, -1, -1, -1);
  EXPECT_EQ(st.eer, 0);
  EXPECT_EQ(st.decision_threshold, 0);
  EXPECT_EQ(st.far_op, 0);
  EXPECT_EQ(st.frr_op, 0);
  EXPECT_EQ(st.inter_mean, 0);
  EXPECT_EQ(st.inter_dev, 0);
  // (4 × 0.1 + 4 × 0.2) / 8 = 0.15.
  EXPECT_NEAR(st.intra_mean, 0.15, 1e-12);
  EXPECT_DOUBLE_EQ(st.decidability, 2 * st.intra_mean / st.intra_dev);
}

TEST(Stats, MissingHistogramOrNoBinsLeavesAnAllZeroRecord) {
  Hists h(10);
  h.a(2, 1).e(5, 1);
  eval_stats zero;
  memset(&zero, 0, sizeof zero);
  struct Case {
    const float* inter;
    const float* intra;
    int bins;
  } cases[] = {{nullptr, h.intra.data(), 10},
               {h.inter.data(), nullptr, 10},
               {nullptr, nullptr, 10},
               {h.inter.data(), h.intra.data(), 0}};
  for (const Case& c : cases) {
    eval_stats st = h.compute();  // a filled record first
    // A null histogram or zero bins leaves every byte zero, the library pointer and the rate
    // included, even over a filled record; stat_far_frr then changes nothing.
    stat_compute(&g_lib, &st, c.bins, c.inter, c.intra, 0.5);
    EXPECT_EQ(memcmp(&st, &zero, sizeof st), 0) << "bins " << c.bins;
    stat_far_frr(&st, c.bins, c.inter, c.intra);
    EXPECT_EQ(memcmp(&st, &zero, sizeof st), 0) << "bins " << c.bins;
  }
}

TEST(Stats, FarFrrAtAThreshold) {
  Hists h(1000);
  // Intra: 10 in all, 6 at 0.3, 2 at 0.36, 2 at 0.361; inter: 20 in all, 1 at 0.36, 3 at 0.361, 16
  // at 0.5; at 0.36 FAR counts bins 0 to 360, giving 1/20, and FRR counts the 2 intra-class
  // distances above, giving 2/10.
  h.a(300, 6).a(360, 2).a(361, 2).e(360, 1).e(361, 3).e(500, 16);
  eval_stats st = h.compute();
  const eval_stats before = st;
  struct Case {
    double threshold, far, frr;
  } cases[] = {
      {0.36, 1.0 / 20, 2.0 / 10},  // bins 0 .. 360
      {0.3605, 4.0 / 20, 0},       // rounds to bin 361
      {0.3604, 1.0 / 20, 2.0 / 10},
      {0.0, 0, 1},
      {1.0, 1, 0},
      {7.5, 1, 0},   // held to the last bin
      {-0.4, 0, 1},  // bin 0
      {-3.0, 0, 1},  // below bin 0: nothing accepted
      {NAN, 0, 1},
  };
  // The threshold is rounded to a bin: 0.3605 × 1000 gives bin 361 (FAR 4/20, FRR 0) and 0.3604
  // gives bin 360; thresholds above 1 are held to the last bin, and NaN accepts nothing.
  for (const Case& c : cases) {
    st.decision_threshold = c.threshold;
    stat_far_frr(&st, h.bins, h.inter.data(), h.intra.data());
    EXPECT_DOUBLE_EQ(st.far_op, c.far) << c.threshold;
    EXPECT_DOUBLE_EQ(st.frr_op, c.frr) << c.threshold;
    // The loop itself changed decision_threshold, so it is reset along with the two outputs before
    // the bytes are compared with the record from compute.
    eval_stats rest = st;
    rest.far_op = before.far_op;
    rest.frr_op = before.frr_op;
    rest.decision_threshold = before.decision_threshold;
    EXPECT_EQ(memcmp(&rest, &before, sizeof rest), 0) << "only far_op and frr_op change";
  }
}

TEST(Stats, FarFrrWithoutIntraClassDistancesIsNotANumber) {
  Hists h(1000);
  h.e(400, 4);
  eval_stats st = h.compute();
  st.decision_threshold = 0.36;
  // FRR is 0 / 0 here; FAR is 0 because the only inter-class distances lie at 0.4, above 0.36.
  stat_far_frr(&st, h.bins, h.inter.data(), h.intra.data());
  EXPECT_EQ(st.far_op, 0);
  EXPECT_TRUE(std::isnan(st.frr_op));
}

}  // namespace

// The threshold in force: the evaluation's when set, else the library's
// T_DECISION.
TEST(DecisionRule, ThresholdFallsBackToTheLibrarysWhenNoneIsSet) {
  iris_lib lib{};
  lib.params[T_DECISION] = 0.36;
  eval_stats st{};
  struct Case {
    double set, want;
  } cases[] = {{0, 0.36}, {0.3, 0.3}, {0.99, 0.99}, {-0.5, -0.5}};
  // A threshold of 0, or no evaluation at all, means not set and falls back to T_DECISION; any
  // other value, negative included, is used as it stands, and NaN is not 0, so it is returned too.
  for (const Case& c : cases) {
    st.decision_threshold = c.set;
    EXPECT_EQ(stat_threshold(&st, &lib), c.want) << c.set;
  }
  EXPECT_EQ(stat_threshold(nullptr, &lib), 0.36);
  st.decision_threshold = std::nan("");
  EXPECT_TRUE(std::isnan(stat_threshold(&st, &lib)));
}

struct VerdictCase {
  const char* name;
  double distance, threshold;
  bool below, at_or_below;
};

class DecisionVerdict : public ::testing::TestWithParam<VerdictCase> {};

// YQP_ACCEPT_BELOW accepts only a distance below the threshold, while YQP_ACCEPT_AT_OR_BELOW also
// accepts equality; nextafter gives the neighbouring doubles of 0.36, and a NaN on either side is
// refused by both rules.
TEST_P(DecisionVerdict, EachRuleAtAndAroundTheThreshold) {
  const VerdictCase& c = GetParam();
  EXPECT_EQ(stat_accept(c.distance, c.threshold, YQP_ACCEPT_BELOW), c.below);
  EXPECT_EQ(stat_accept(c.distance, c.threshold, YQP_ACCEPT_AT_OR_BELOW), c.at_or_below);
}

const double k_nan = std::nan("");

// clang-format off
INSTANTIATE_TEST_SUITE_P(Stats, DecisionVerdict, ::testing::Values(
    VerdictCase{"below",              0.2,                          0.36, true,  true},
    VerdictCase{"equal",              0.36,                         0.36, false, true},
    VerdictCase{"just_above",         std::nextafter(0.36, 1.0),    0.36, false, false},
    VerdictCase{"just_below",         std::nextafter(0.36, 0.0),    0.36, true,  true},
    VerdictCase{"zero_at_zero",       0,                            0,    false, true},
    VerdictCase{"distance_not_a_number", k_nan,                     0.36, false, false},
    VerdictCase{"threshold_not_a_number", 0.2,                      k_nan, false, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on
