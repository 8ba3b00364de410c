// The snapshot of a library before a run: what a run changes (entries, codes,
// descriptor, parameters, histograms, evaluation) comes back exactly, the
// descriptor's buffer fits its restored lengths, nothing leaks; and the
// evaluation cleared after an unfinished comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/coded_library.h"

namespace {

std::vector<unsigned char> bytes(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_reset();
    tt::set_bits(lib.code(0), 0, 100);
    tt::set_bits(lib.code(2), 50, 300);
    ASSERT_EQ(lib_compare_all(&lib.lib, &stats, nullptr), 0);
    ASSERT_GT(stats.inter_total, 0);
  }
  void TearDown() override {}
  tt::CodedLibrary lib{{{0, YQP_ENTRY_OK}, {0, YQP_ENTRY_OK}, {1, YQP_ENTRY_OK}, {1, YQP_ENTRY_WARNING}}};
  eval_stats stats{};
};

// What a re-code with another coding level, rotation and wavelength leaves
// when it is stopped half-way, undone by the snapshot.
TEST_F(Snapshot, PutsBackWhatARunChanged) {
  iris_lib& L = lib.lib;
  const size_t cells = size_t(L.bins) + 1;
  const auto entries = bytes(L.entries, sizeof(iris_entry) * size_t(L.nEntry));
  const auto codes = bytes(L.features, size_t(L.nEntry) * size_t(L.code_bytes));
  const auto inter = bytes(L.inter_hist, cells * sizeof(float)), intra = bytes(L.intra_hist, cells * sizeof(float));
  const auto desc = bytes(&lib.desc, offsetof(hfv, data));
  const auto params = bytes(&L.params, sizeof L.params);
  const auto evaluation = bytes(&stats, sizeof stats);
  const int32_t code_bytes = L.code_bytes, located = L.located;

  lib_snapshot snap;
  ASSERT_EQ(lib_snapshot_take(&snap, &L, &stats), 0);
  EXPECT_EQ(snap.taken, 1);

  hfv_resample(8, &lib.desc, 1);  // a shorter code buffer
  lib.desc.shift_deg = 9;
  L.params[LG_WAVELEN] = 20;
  L.entries[1].status = YQP_ENTRY_FAILED;
  L.entries[1].p_radius = 77;
  L.located = 1;
  L.dirty = 1;
  L.inter_hist[400] += 5;
  memset(&stats, 0x5A, sizeof stats);
  mem_free(L.features);
  L.features = static_cast<unsigned char*>(mem_calloc(L.nEntry, lib.desc.V_len));
  L.code_bytes = lib.desc.V_len;

  ASSERT_EQ(lib_snapshot_restore(&snap, &L, &stats), 0);
  EXPECT_EQ(snap.taken, 0);
  EXPECT_EQ(bytes(L.entries, entries.size()), entries);
  EXPECT_EQ(L.code_bytes, code_bytes);
  EXPECT_EQ(bytes(L.features, codes.size()), codes);
  EXPECT_EQ(bytes(L.inter_hist, inter.size()), inter);
  EXPECT_EQ(bytes(L.intra_hist, intra.size()), intra);
  EXPECT_EQ(bytes(&lib.desc, desc.size()), desc);
  EXPECT_EQ(bytes(&L.params, params.size()), params);
  EXPECT_EQ(bytes(&stats, evaluation.size()), evaluation);
  EXPECT_EQ(L.located, located);
  EXPECT_EQ(L.dirty, 0);
  // The buffer is the restored descriptor's size: comparing again works
  // and gives the same evaluation.
  ASSERT_NE(lib.desc.data, nullptr);
  eval_stats again{};
  ASSERT_EQ(lib_compare_all(&L, &again, nullptr), 0);
  EXPECT_EQ(again.inter_mean, stats.inter_mean);
  EXPECT_EQ(again.intra_total, stats.intra_total);
}

TEST_F(Snapshot, ReleasedWithoutUseLeavesNothingBehind) {
  const int64_t before = g_allocCount - g_freeCount;
  lib_snapshot snap;
  ASSERT_EQ(lib_snapshot_take(&snap, &lib.lib, &stats), 0);
  EXPECT_GT(g_allocCount - g_freeCount, before);
  lib_snapshot_free(&snap);
  lib_snapshot_free(&snap);  // twice is harmless
  EXPECT_EQ(g_allocCount - g_freeCount, before);
  // Nothing to restore: nothing changes.
  const auto codes = bytes(lib.lib.features, size_t(lib.lib.nEntry) * size_t(lib.lib.code_bytes));
  EXPECT_EQ(lib_snapshot_restore(&snap, &lib.lib, &stats), 0);
  EXPECT_EQ(bytes(lib.lib.features, codes.size()), codes);
}

TEST_F(Snapshot, ClearedEvaluationHasNoStaleFigure) {
  const auto codes = bytes(lib.lib.features, size_t(lib.lib.nEntry) * size_t(lib.lib.code_bytes));
  lib_eval_clear(&lib.lib, &stats);
  for (int b = 0; b <= lib.lib.bins; ++b) {
    ASSERT_EQ(lib.lib.inter_hist[b], 0) << b;
    ASSERT_EQ(lib.lib.intra_hist[b], 0) << b;
  }
  eval_stats none;
  memset(&none, 0, sizeof none);
  EXPECT_EQ(memcmp(&stats, &none, sizeof none), 0);
  EXPECT_EQ(lib.lib.recognition_rate, 0);
  EXPECT_EQ(lib.lib.cmp_per_sec, 0);
  EXPECT_EQ(bytes(lib.lib.features, codes.size()), codes);  // the codes stay
}

}  // namespace
