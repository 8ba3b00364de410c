// The feature-vector descriptor: lengths per coding level and its log lines.
#include <gtest/gtest.h>

#include "engine/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

TEST(Descriptor, InitForTheApplicationStrip) {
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

TEST(Descriptor, ResampleLevels) {
  struct Case {
    int type, row_step, f_M, V_len;
  } cases[] = {{TLW_half, 1, 48, 3072}, {TLW_half, 2, 24, 1536}, {TLW_half, 8, 6, 384},
               {TLW, 1, 48, 3072},      {MASEK, 1, 48, 6144},     {TLW_1, 1, 48, 6144}};
  for (const Case& c : cases) {
    mem_reset();
    hfv d;
    hfv_init(&d, 48, 512, 6);
    d.type = c.type;
    hfv_resample(c.row_step, &d, 1);
    EXPECT_EQ(d.f_M, c.f_M) << c.type << " " << c.row_step;
    EXPECT_EQ(d.f_N, 512);
    EXPECT_EQ(d.V_len, c.V_len) << c.type << " " << c.row_step;
    hfv_free(&d);
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
}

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
  hfv_info(&d);
  hfv_info(nullptr);
  // Each logged text ends in CR LF of its own, so the file holds CR CR LF.
  const std::vector<std::string> expected = {
      "------ Feature Vector Infomation ------\r", "", " type=TLW_half\r", "", " f_M=12,f_N=512,V_len=768\r", "",
      "------ Feature Vector Infomation ------\r", "", " type=UNKNOWN\r", "", " f_M=0,f_N=0,V_len=0\r", "",
      "------ Feature Vector Infomation ------\r", "", "!!!hfv=YQP_NULL!!!"};
  EXPECT_EQ(tt::log_lines(log), expected);
}

TEST(Descriptor, FreeOnZeroedRecordReleasesNothing) {
  mem_reset();
  hfv d{};
  hfv_free(&d);
  EXPECT_EQ(g_freeCount, 0);
  EXPECT_EQ(d.V_len, 0);
}

}  // namespace
