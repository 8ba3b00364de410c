// The feature-vector descriptor: lengths per coding level and its log lines.
#include <gtest/gtest.h>

#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

// hfv_init(&d, 48, 512, 6) describes a 48 x 512 strip with a shift of 6. Row step 4 keeps 48 / 4 =
// 12 rows of 512 one-bit samples, so V_len is 12 x 512 / 8 = 768 bytes. hfv_free clears data and
// type.
TEST(Descriptor, InitForTheApplicationStrip) {
  // Resetting the counters makes g_memCurrent at the end count only this descriptor's buffer.
  mem_reset();
  hfv d;
  hfv_init(&d, 48, 512, 6);
  EXPECT_EQ(d.type, TLW_half);
  EXPECT_EQ(d.reserved, 0);
  EXPECT_EQ(d.V_len, 768);
  EXPECT_EQ(d.f_M, 12);
  EXPECT_EQ(d.f_N, 512);
  EXPECT_EQ(d.row_step, 4);
  EXPECT_EQ(d.col_step, 1);
  EXPECT_EQ(d.dct_keep, 8);
  EXPECT_EQ(d.dct_patches, 924);
  EXPECT_EQ(d.elem_size, 1);
  EXPECT_EQ(d.shift_deg, 6);
  ASSERT_NE(d.data, nullptr);
  hfv_free(&d);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(g_memCurrent, 0);
}

// f_M is 48 / row_step, and V_len is f_M x 512 / 8 for the one-bit types. Row step 8 gives 6 rows
// and 6 x 512 / 8 = 384. MASEK and TLW_1 take two bits per sample, so row step 1 gives 6144.
TEST(Descriptor, ResampleLevels) {
  struct Case {
    int type, row_step, f_M, V_len;
  } cases[] = {{TLW_half, 1, 48, 3072}, {TLW_half, 2, 24, 1536}, {TLW_half, 8, 6, 384},
               {TLW, 1, 48, 3072},      {MASEK, 1, 48, 6144},    {TLW_1, 1, 48, 6144}};
  for (const Case& c : cases) {
    mem_reset();
    hfv d;
    hfv_init(&d, 48, 512, 6);
    // The type is overwritten after init so that resample sizes the code for the case's type, not
    // for TLW_half.
    d.type = c.type;
    hfv_resample(c.row_step, &d, 1);
    EXPECT_EQ(d.f_M, c.f_M) << c.type << " " << c.row_step;
    EXPECT_EQ(d.f_N, 512);
    EXPECT_EQ(d.V_len, c.V_len) << c.type << " " << c.row_step;
    hfv_free(&d);
    // Resample may replace the buffer, but the allocation and free counts must still balance once
    // the descriptor is freed.
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
}

// Init already chose row step 4, so resampling to 4 keeps both the pointer and the byte written
// into it.
TEST(Descriptor, ResampleToTheSameStepsKeepsTheBuffer) {
  hfv d;
  hfv_init(&d, 48, 512, 6);
  d.data[0] = 0xA5;
  unsigned char* before = d.data;
  hfv_resample(4, &d, 1);
  EXPECT_EQ(d.data, before);
  EXPECT_EQ(d.data[0], 0xA5);
  hfv_resample(1, &d, 1);
  hfv_resample(8, &d, 1);
  EXPECT_EQ(d.f_M, 6);
  EXPECT_EQ(d.V_len, 384);
  hfv_free(&d);
}

TEST(Descriptor, InfoLines) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("hfv");
  hfv d;
  hfv_init(&d, 48, 512, 6);
  hfv_info(&d);
  hfv_free(&d);
  // After hfv_free the type is 0, so this record logs as UNKNOWN with all three lengths at zero.
  hfv_info(&d);
  hfv_info(nullptr);
  // Each logged text ends in CR LF of its own, so the file holds CR CR LF.
  const std::vector<std::string> expected = {
      "------ Feature Vector Infomation ------\r", "", " type=TLW_half\r",  "", " f_M=12,f_N=512,V_len=768\r", "",
      "------ Feature Vector Infomation ------\r", "", " type=UNKNOWN\r",   "", " f_M=0,f_N=0,V_len=0\r",      "",
      "------ Feature Vector Infomation ------\r", "", "!!!hfv=YQP_NULL!!!"};
  // The null case logs the header and then its marker with no line end, so no empty line follows
  // it.
  EXPECT_EQ(tt::log_lines(log), expected);
}

// A value-initialised record has no buffer, so freeing it calls the allocator's free zero times.
TEST(Descriptor, FreeOnZeroedRecordReleasesNothing) {
  mem_reset();
  hfv d{};
  hfv_free(&d);
  EXPECT_EQ(g_freeCount, 0);
  EXPECT_EQ(d.V_len, 0);
}

// Descriptors the coders and comparisons can work with, and those they cannot.
TEST(Descriptor, ValidityFollowsTheStripAndTheCoder) {
  struct Case {
    const char* name;
    int32_t f[11];  // type, reserved, V_len, f_M, f_N, row_step, col_step, dct_keep, dct_patches, elem_size, shift_deg
    int valid;
  } cases[] = {
      {"new library", {TLW_half, 0, 768, 12, 512, 4, 1, 8, 924, 1, 6}, 1},
      {"level 1", {TLW_half, 0, 3072, 48, 512, 1, 1, 8, 924, 1, 6}, 1},
      {"level 8, no shift", {TLW, 0, 384, 6, 512, 8, 1, 8, 924, 1, 0}, 1},
      {"negative angle", {TLW, 0, 384, 6, 512, 8, 1, 8, 924, 1, -2}, 1},
      {"zeroed", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"row step 0", {TLW_half, 0, 768, 12, 512, 0, 1, 8, 924, 1, 6}, 0},
      {"rows off the strip", {TLW_half, 0, 768, 11, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"code shorter than its rows", {TLW_half, 0, 767, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"columns stepped", {TLW_half, 0, 768, 12, 256, 4, 2, 8, 924, 1, 6}, 0},
      {"double elements", {TLW_half, 0, 768, 12, 512, 4, 1, 8, 924, 8, 6}, 0},
      {"angle past half a turn", {TLW_half, 0, 768, 12, 512, 4, 1, 8, 924, 1, 181}, 0},
      {"longer than the strip as doubles", {TLW_half, 0, 196609, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"two-bit rows", {TLW_1, 0, 1536, 12, 512, 4, 1, 8, 924, 1, 6}, 1},
      {"two-bit rows, one-bit length", {TLW_1, 0, 768, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"every strip row, two bits", {MASEK, 0, 6144, 48, 512, 1, 1, 8, 924, 1, 6}, 1},
      {"every strip row, resampled", {MASEK, 0, 1536, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"DCT code", {DCT_CODE, 0, 924, 12, 512, 4, 1, 8, 924, 1, 6}, 1},
      {"DCT code short", {DCT_CODE, 0, 923, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"strip", {ROI, 0, 24576, 12, 512, 4, 1, 8, 924, 8, 6}, 1},
      {"strip in bytes", {ROI, 0, 24576, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {"coefficients", {COEFFICIENT, 0, 7392, 12, 512, 4, 1, 8, 924, 8, 6}, 1},
      {"more coefficients than a patch has", {COEFFICIENT, 0, 11088, 12, 512, 4, 1, 13, 924, 8, 6}, 0},
      {"no coder", {MALI, 0, 10, 12, 512, 4, 1, 8, 924, 8, 6}, 1},
  };
  // Each case is written field by field through the pointer table, so data stays null and validity
  // depends only on the eleven fields.
  for (const Case& c : cases) {
    hfv d{};
    int32_t* fields[11] = {&d.type,     &d.reserved, &d.V_len,       &d.f_M,       &d.f_N,      &d.row_step,
                           &d.col_step, &d.dct_keep, &d.dct_patches, &d.elem_size, &d.shift_deg};
    for (int i = 0; i < 11; ++i) *fields[i] = c.f[i];
    // As an example, "rows off the strip" covers 11 x 4 = 44 rows instead of 48. "Longer than the
    // strip as doubles" is 48 x 512 x 8 + 1 = 196609. The coefficient case holds 924 patches x 8
    // kept = 7392, and the DCT code holds one byte per patch, 924.
    EXPECT_EQ(hfv_valid(&d), c.valid) << c.name;
  }
  // A null descriptor is reported invalid rather than dereferenced.
  EXPECT_EQ(hfv_valid(nullptr), 0);
}

TEST(Descriptor, ApplicationLevelsStayValid) {
  hfv d;
  hfv_init(&d, 48, 512, 6);
  EXPECT_EQ(hfv_valid(&d), 1);
  // The levels end on 4, the step init chose, so every level reachable from the application strip
  // is checked.
  for (int level : {1, 2, 8, 4}) {
    hfv_resample(level, &d, 1);
    EXPECT_EQ(hfv_valid(&d), 1) << level;
  }
  hfv_free(&d);
}

}  // namespace
