// The parameter block's defaults and the parameter file's line kinds.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/params.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

// Reading with no file name is expected to give the built-in block and return 0; the other tests
// compare against this block slot by slot.
control_params defaults() {
  control_params p;
  EXPECT_EQ(param_read(nullptr, &p), 0);
  return p;
}

TEST(Params, BuiltInValues) {
  const control_params p = defaults();
  const std::pair<int, double> expected[] = {{MODE_, 1.0},      {T_DECISION, 0.36}, {T_GRAD, 5.0},
                                             {T_INTN_0, 0.0},   {T_INTN_1, 0.8},    {T_MTCH_S, 0.25},
                                             {T_MTCH_P, 0.6},   {FV_SIFT, 6.0},     {LG_WAVELEN, 36.0},
                                             {ROI_ROWS, 48.0},  {ROI_COLS, 512.0},  {CHT_CONE, 0.17453292519943295},
                                             {SPOT_AREA, 0.03}, {PUPIL_MIN, 0.05},  {SMOOTH_Q, 1.0}};
  // Value-initialised, so every slot not in the list above is expected to read 0 after the
  // built-in fill; a new default in any other slot makes this test fail.
  control_params want{};
  for (auto [slot, value] : expected) want[slot] = value;
  for (int i = 0; i < YQP_PARAM_SLOTS; ++i) EXPECT_EQ(p[i], want[i]) << "slot " << i;
}

TEST(Params, MissingFileGivesErrorAndDefaults) {
  tt::TempDir dir;
  control_params p;
  p[T_GRAD] = 99;
  // The file is absent in the fresh temporary folder, yet the error still comes with the built-in
  // values, so the 99 written beforehand is overwritten with 5.0.
  EXPECT_EQ(param_read(u"./iris_control.dat", &p), YQP_ERR_PARAM);
  EXPECT_EQ(p[T_GRAD], 5.0);
}

// One file text and its outcome: the return code, the single slot allowed to differ from the
// built-in block, and that slot's value; skipped lines and refused values name the slot with its
// default, so the whole block must equal the defaults.
struct FileCase {
  const char* name;
  std::string text;
  int result;
  int slot;
  double value;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ParamFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ParamFile, Reads) {
  const FileCase& c = GetParam();
  tt::TempDir dir;
  tt::write_file("iris_control.dat", c.text);
  control_params p;
  EXPECT_EQ(param_read(u"./iris_control.dat", &p), c.result);
  const control_params d = defaults();
  // Every other slot must match the built-in block, so a line that sets a second slot by mistake
  // also fails the case.
  for (int i = 0; i < YQP_PARAM_SLOTS; ++i) EXPECT_EQ(p[i], i == c.slot ? c.value : d[i]) << "slot " << i;
}

// Worked cases: "0x10" reads the 0 and stops at the x, "2e+x" keeps 2 because the exponent has no
// digit, "1e-400" underflows to 0 and is kept, while "1e400", "inf" and "nan" are refused; in
// SlotWithoutKeySkipped even the TARVO_ROI_ROWS line is expected to leave the slot at 48.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParamFile,
    ::testing::Values(FileCase{"Equals", "TARVO_T_GRAD = 7.5\n", 0, T_GRAD, 7.5},
                      FileCase{"CrLfAndMixedDelimiters", "TARVO_T_MTCH_S,=\t0.3 ignored tokens\r\n", 0, T_MTCH_S, 0.3},
                      FileCase{"LastLineWithoutEnd", "TARVO_FV_SIFT 8", 0, FV_SIFT, 8.0},
                      FileCase{"LastOfSeveralWins", "TARVO_LG_WAVELEN 20\nTARVO_LG_WAVELEN 24\n", 0, LG_WAVELEN, 24.0},
                      FileCase{"TrailingCharactersIgnored", "TARVO_MODE_ 5abc\n", 0, MODE_, 5.0},
                      FileCase{"ExponentAndSign", "TARVO_T_INTN_0 +2.5e-1\n", 0, T_INTN_0, 0.25},
                      FileCase{"LowerCaseKeySkipped", "tarvo_t_grad 7\n", 0, T_GRAD, 5.0},
                      FileCase{"RunTogetherSkipped", "TARVO_T_GRAD7\n", 0, T_GRAD, 5.0},
                      FileCase{"BangLineSkipped", "!TARVO_T_GRAD 7\n", 0, T_GRAD, 5.0},
                      FileCase{"BlankThenCIsAnUnknownKey", " cTARVO_T_GRAD 7\n", 0, T_GRAD, 5.0},
                      FileCase{"DelimitersOnly", " , ,\t\n\n\nTARVO_T_MTCH_P 0.7", 0, T_MTCH_P, 0.7},
                      FileCase{"SlotWithoutKeySkipped", "ROI_ROWS 40\nTARVO_ROI_ROWS 40\nT_DECISION 0.5\n", 0, ROI_ROWS,
                               48.0},
                      FileCase{"ValueNotANumber", "TARVO_T_GRAD abc\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"ValueMissing", "TARVO_T_GRAD\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      // The number: an optional sign, digits with an optional point, an
                      // optional exponent; it begins the token and ends where the grammar does.
                      FileCase{"PlusSign", "TARVO_T_GRAD +3\n", 0, T_GRAD, 3.0},
                      FileCase{"PointFirst", "TARVO_T_GRAD .75e1\n", 0, T_GRAD, 7.5},
                      FileCase{"PointLast", "TARVO_T_GRAD 6.\n", 0, T_GRAD, 6.0},
                      FileCase{"ExponentWithoutDigitsEndsTheNumber", "TARVO_T_GRAD 2e+x\n", 0, T_GRAD, 2.0},
                      FileCase{"UpperCaseExponent", "TARVO_T_GRAD 15E-1\n", 0, T_GRAD, 1.5},
                      FileCase{"HexIsTheNumberZero", "TARVO_T_GRAD 0x10\n", 0, T_GRAD, 0.0},
                      FileCase{"TinyBecomesZero", "TARVO_T_GRAD 1e-400\n", 0, T_GRAD, 0.0},
                      FileCase{"Inf", "TARVO_T_GRAD inf\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"NegativeInfinity", "TARVO_T_GRAD -Infinity\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"NaN", "TARVO_T_GRAD nan\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"NaNWithPayload", "TARVO_T_GRAD NAN(1)\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"TooLargeForADouble", "TARVO_T_GRAD 1e400\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"TooLargeNegative", "TARVO_T_GRAD -2e308\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"SignOnly", "TARVO_T_GRAD -\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"PointOnly", "TARVO_T_GRAD .e5\n", YQP_ERR_PARAM, T_GRAD, 5.0},
                      FileCase{"ExponentOnly", "TARVO_T_GRAD e5\n", YQP_ERR_PARAM, T_GRAD, 5.0}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(Params, ErrorKeepsWhatWasReadBefore) {
  tt::TempDir dir;
  // Line two is not a number, so reading stops there: the 9 from line one stays, T_MTCH_S keeps
  // its default 0.25, and line three is never reached, which leaves T_MTCH_P at 0.6.
  tt::write_file("p.dat", "TARVO_T_GRAD 9\nTARVO_T_MTCH_S x\nTARVO_T_MTCH_P 0.9\n");
  control_params p;
  EXPECT_EQ(param_read(u"p.dat", &p), YQP_ERR_PARAM);
  EXPECT_EQ(p[T_GRAD], 9.0);
  EXPECT_EQ(p[T_MTCH_S], 0.25);
  EXPECT_EQ(p[T_MTCH_P], 0.6);
}

TEST(Params, EchoLinesGoToTheLog) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("params");
  tt::write_file("p.dat", "c comment, with = signs\r\nTARVO_T_GRAD 6\n");
  control_params p;
  EXPECT_EQ(param_read(u"p.dat", &p), 0);
  // Only the line that begins with c is logged, with its CR LF end removed and its comma and
  // equals sign kept; the TARVO line adds nothing to the log.
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"c comment, with = signs"});
}

TEST(Params, OverlongLineIsCutNotOverrun) {
  tt::TempDir dir;
  // The first 299 characters are the line; the rest of it is skipped.
  const std::string pad(400, ' ');
  // The key and value take 14 characters and the 400 blanks push the T_MTCH_S text to position
  // 414, past the 299 kept, so it is dropped rather than read as a line of its own; the next real
  // line still sets FV_SIFT.
  tt::write_file("p.dat", "TARVO_T_GRAD 7" + pad + "TARVO_T_MTCH_S 0.9\nTARVO_FV_SIFT 3\n");
  control_params p;
  EXPECT_EQ(param_read(u"p.dat", &p), 0);
  EXPECT_EQ(p[T_GRAD], 7.0);
  EXPECT_EQ(p[T_MTCH_S], 0.25);
  EXPECT_EQ(p[FV_SIFT], 3.0);
}

TEST(ReadLine, LineEndsAndResults) {
  tt::TempDir dir;
  tt::write_file("l.txt", std::string("a\r\nb\rc\n\nlast", 13));
  FILE* f = fopen("l.txt", "rb");
  char16_t buf[YQP_LINE_UNITS];
  std::vector<std::u16string> lines;
  while (read_wline(buf, f)) lines.push_back(buf);
  // Past the end the call returns 0 and leaves an empty string in the buffer.
  EXPECT_EQ(read_wline(buf, f), 0);
  EXPECT_EQ(buf[0], 0);
  fclose(f);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"a", u"b", u"c", u"", u"last"}));
}

TEST(ReadLine, HighBytesBecomeLatin1Units) {
  tt::TempDir dir;
  tt::write_file("l.txt", "\xe9\xff\n");
  FILE* f = fopen("l.txt", "rb");
  char16_t buf[YQP_LINE_UNITS];
  ASSERT_EQ(read_wline(buf, f), 1);
  fclose(f);
  // Each byte becomes one UTF-16 unit of the same value, so 0xE9 0xFF are not decoded as UTF-8 but
  // give U+00E9 U+00FF.
  EXPECT_EQ(std::u16string(buf), u"\u00e9\u00ff");
}

}  // namespace
