// The rule of the parameter values the engine works with, and every door it
// keeps: the parameter file, the library file (reading and writing), both
// localisations, build phases 1 and 2, identification and verification.
// Hostile values are refused at each door before any work; values at the
// edges of the ranges pass and run (under UndefinedBehaviorSanitizer without
// an overflow).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"
#include "tests/support/ilb_builders.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kDegree = std::numbers::pi / 180;

struct SlotValue {
  const char* name;
  int slot;
  double value;
};

void PrintTo(const SlotValue& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<SlotValue>& info) { return info.param.name; }

control_params defaults() {
  control_params p;
  param_read(nullptr, &p);
  return p;
}

// clang-format off
// Values no slot may hold: the wavelength that made every distance 0, strip
// sizes that crashed or gave degenerate codes, cones that took minutes per
// image, and NaN, infinities and huge values of every slot the engine reads.
const SlotValue kHostile[] = {
    {"WavelengthZero", LG_WAVELEN, 0},            {"WavelengthNegative", LG_WAVELEN, -36},
    {"WavelengthNaN", LG_WAVELEN, kNaN},          {"WavelengthInfinite", LG_WAVELEN, kInf},
    {"WavelengthBelowTwo", LG_WAVELEN, 1.999},    {"WavelengthAboveTheRow", LG_WAVELEN, 512.5},
    {"StripRowsHuge", ROI_ROWS, 1500000},         {"StripRowsZero", ROI_ROWS, 0},
    {"StripRowsThree", ROI_ROWS, 3},              {"StripRowsNaN", ROI_ROWS, kNaN},
    {"StripRowsNearly48", ROI_ROWS, 47.5},        {"StripColumnsHuge", ROI_COLS, 1e9},
    {"StripColumnsMinusInfinity", ROI_COLS, -kInf}, {"StripColumns511", ROI_COLS, 511},
    {"ConeThousand", CHT_CONE, 1000},             {"ConeHundredThousand", CHT_CONE, 1e5},
    {"ConeNaN", CHT_CONE, kNaN},                  {"ConeNegative", CHT_CONE, -0.2},
    {"ConeZero", CHT_CONE, 0},                    {"ConeThirtyDegrees", CHT_CONE, 30 * kDegree},
    {"PupilHuge", PUPIL_MIN, 1e300},              {"PupilNaN", PUPIL_MIN, kNaN},
    {"PupilMinusInfinity", PUPIL_MIN, -kInf},     {"PupilZero", PUPIL_MIN, 0},
    {"PupilAboveHalf", PUPIL_MIN, 0.6},           {"SpotAreaNaN", SPOT_AREA, kNaN},
    {"SpotAreaAboveOne", SPOT_AREA, 2},           {"SpotAreaNegative", SPOT_AREA, -0.1},
    {"SmoothingNaN", SMOOTH_Q, kNaN},             {"SmoothingNegative", SMOOTH_Q, -1},
    {"SmoothingHuge", SMOOTH_Q, 1e9},             {"GradientInfinite", T_GRAD, kInf},
    {"GradientHuge", T_GRAD, 1e300},              {"GradientNegative", T_GRAD, -1},
    {"WindowLowNaN", T_INTN_0, kNaN},             {"WindowHighAboveOne", T_INTN_1, 1.5},
    {"IrisSupportNaN", T_MTCH_S, kNaN},           {"IrisSupportFive", T_MTCH_S, 5},
    {"PupilSupportNegative", T_MTCH_P, -0.5},     {"PupilSupportThree", T_MTCH_P, 3},
    {"RotationNegative", FV_SIFT, -1},            {"RotationHuge", FV_SIFT, 1e10},
    {"DecisionNaN", T_DECISION, kNaN},            {"DecisionTwo", T_DECISION, 2},
    {"ModeNaN", MODE_, kNaN},                     {"ModeHuge", MODE_, 1e20},
    {"ModeNegative", MODE_, -1},
};

// Values at the edges of the ranges: accepted everywhere.
const SlotValue kEdges[] = {
    {"WavelengthTwo", LG_WAVELEN, 2},             {"Wavelength512", LG_WAVELEN, 512},
    {"ConeOneDegree", CHT_CONE, kDegree},         {"Cone28Degrees", CHT_CONE, 28 * kDegree},
    {"PupilOnePercent", PUPIL_MIN, 0.01},         {"PupilHalf", PUPIL_MIN, 0.5},
    {"NoSmoothing", SMOOTH_Q, 0},                 {"SmoothingTen", SMOOTH_Q, 10},
    {"NoSpots", SPOT_AREA, 0},                    {"SpotsUpToTheImage", SPOT_AREA, 1},
    {"GradientZero", T_GRAD, 0},                  {"Gradient255", T_GRAD, 255},
    {"WindowFull", T_INTN_1, 1},                  {"IrisSupportFour", T_MTCH_S, 4},
    {"PupilSupportTwo", T_MTCH_P, 2},             {"RotationHalfTurn", FV_SIFT, 180},
    {"DecisionOne", T_DECISION, 1},               {"ModePair", MODE_, YQP_MODE_PAIR},
};
// clang-format on

TEST(ParamRule, BuiltInValuesKeepToIt) {
  const control_params p = defaults();
  EXPECT_EQ(param_bad_slot(&p), -1);
}

TEST(ParamRule, SlotsNothingReadsTakeAnyValue) {
  control_params p = defaults();
  for (int slot : {0, 1, 2, 3, 4, 5, 8, 9, 10, 24, 31}) {
    double lo, hi;
    EXPECT_EQ(param_range(slot, &lo, &hi), 0) << slot;
    for (double v : {kNaN, kInf, -1e300}) EXPECT_EQ(param_value_ok(slot, v), 1) << slot;
    p[slot] = kNaN;
  }
  EXPECT_EQ(param_bad_slot(&p), -1);
}

// Each value of both tables, alone in a block of built-in values: outside the
// rule (the slot named in the log line) or inside it.
TEST(ParamRule, HostileValuesBreakItAndEdgesKeepToIt) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("rule");
  const std::vector<std::pair<std::vector<SlotValue>, bool>> tables = {
      {std::vector<SlotValue>(std::begin(kHostile), std::end(kHostile)), false},
      {std::vector<SlotValue>(std::begin(kEdges), std::end(kEdges)), true}};
  for (const auto& [table, inside] : tables) {
    for (const SlotValue& c : table) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(param_value_ok(c.slot, c.value), inside ? 1 : 0);
      control_params p = defaults();
      p[c.slot] = c.value;
      EXPECT_EQ(param_bad_slot(&p), inside ? -1 : c.slot);
      const size_t before = tt::log_lines(log).size();
      EXPECT_EQ(param_check(&p, u"here"), inside ? 0 : YQP_ERR_PARAM);
      const auto lines = tt::log_lines(log);
      ASSERT_EQ(lines.size(), before + (inside ? 0 : 1));
      if (inside) continue;
      const std::string head = "\t!!!here: parameter " + std::to_string(c.slot) + " (";
      EXPECT_EQ(lines.back().rfind(head, 0), 0u) << lines.back();
    }
  }
  CloseLog();
}

// The parameter file refuses a value outside the rule like a value that is no
// number: YQP_ERR_PARAM, the slot keeping the value of its earlier line.
struct FileValue {
  const char* name;
  const char* key;
  int slot;
  const char* value;
  bool accepted;
  double want;  // when accepted
};

void PrintTo(const FileValue& c, std::ostream* os) { *os << c.name; }

class ParamFileRange : public ::testing::TestWithParam<FileValue> {};

TEST_P(ParamFileRange, Reads) {
  const FileValue& c = GetParam();
  tt::TempDir dir;
  const control_params d = defaults();
  // An earlier line of the same key, then the value under test.
  double lo, hi;
  ASSERT_EQ(param_range(c.slot, &lo, &hi), 1);
  const double earlier = lo + (hi - lo) / 4;
  // And a line after it, of another key.
  const bool grad = c.slot == T_GRAD;
  const int after = grad ? FV_SIFT : T_GRAD;
  tt::write_file("p.dat", std::string(c.key) + " " + std::to_string(earlier) + "\n" + c.key + " " + c.value + "\n" +
                              (grad ? "TARVO_FV_SIFT" : "TARVO_T_GRAD") + " 9\n");
  control_params p;
  const int result = param_read(u"p.dat", &p);
  if (c.accepted) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(p[c.slot], c.want);
    EXPECT_EQ(p[after], 9.0);
  } else {
    EXPECT_EQ(result, YQP_ERR_PARAM);
    EXPECT_DOUBLE_EQ(p[c.slot], earlier);
    EXPECT_EQ(p[after], d[after]);  // the read ended at the refused line
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Lines, ParamFileRange,
    ::testing::Values(
        FileValue{"WavelengthZero", "TARVO_LG_WAVELEN", LG_WAVELEN, "0", false, 0},
        FileValue{"WavelengthNegative", "TARVO_LG_WAVELEN", LG_WAVELEN, "-2.5e-1", false, 0},
        FileValue{"WavelengthJustBelow", "TARVO_LG_WAVELEN", LG_WAVELEN, "1.9999", false, 0},
        FileValue{"WavelengthTwo", "TARVO_LG_WAVELEN", LG_WAVELEN, "2", true, 2},
        FileValue{"Wavelength512", "TARVO_LG_WAVELEN", LG_WAVELEN, "512", true, 512},
        FileValue{"WavelengthJustAbove", "TARVO_LG_WAVELEN", LG_WAVELEN, "512.001", false, 0},
        FileValue{"RotationHalfTurn", "TARVO_FV_SIFT", FV_SIFT, "180", true, 180},
        FileValue{"RotationBeyond", "TARVO_FV_SIFT", FV_SIFT, "181", false, 0},
        FileValue{"RotationNegative", "TARVO_FV_SIFT", FV_SIFT, "-6", false, 0},
        FileValue{"GradientTop", "TARVO_T_GRAD", T_GRAD, "255", true, 255},
        FileValue{"GradientBeyond", "TARVO_T_GRAD", T_GRAD, "1e300", false, 0},
        FileValue{"WindowAboveOne", "TARVO_T_INTN_1", T_INTN_1, "1.01", false, 0},
        FileValue{"WindowNegative", "TARVO_T_INTN_0", T_INTN_0, "-0.1", false, 0},
        FileValue{"IrisSupportFour", "TARVO_T_MTCH_S", T_MTCH_S, "4", true, 4},
        FileValue{"IrisSupportBeyond", "TARVO_T_MTCH_S", T_MTCH_S, "4.5", false, 0},
        FileValue{"PupilSupportBeyond", "TARVO_T_MTCH_P", T_MTCH_P, "2.5", false, 0},
        FileValue{"ModePair", "TARVO_MODE_", MODE_, "256", true, 256},
        FileValue{"ModeBeyond", "TARVO_MODE_", MODE_, "1e9", false, 0}),
    [](const ::testing::TestParamInfo<FileValue>& info) { return std::string(info.param.name); });
// clang-format on

// A small library, built once: two eyes of two images each, located, coded,
// compared and saved; a probe image of the first eye.
struct Built {
  tt::TempDir dir{false};
  std::string file_bytes;
  std::string probe;
  Built() {
    mem_reset();
    const int rows = 120, cols = 140;
    for (int eye = 0; eye < 2; ++eye)
      for (int image = 0; image < 2; ++image) {
        const std::string folder = dir.file("eyes/eye" + std::to_string(eye));
        tt::make_dirs(folder);
        tt::write_eye(tt::render_eye(tt::eye_variant(eye, image, rows, cols)),
                      folder + "/img" + std::to_string(image) + ".bmp");
      }
    probe = dir.file("probe.bmp");
    tt::write_eye(tt::render_eye(tt::eye_variant(0, 3, rows, cols)), probe);
    control_params params = defaults();
    hfv desc;
    hfv_init(&desc, 48, 512, 6);
    iris_lib lib{};
    lib_create(&params, &lib, tt::u16(dir.file("eyes")).c_str(), &desc, YQP_LIB_FOLDER);
    lib_locate_all(&lib);
    lib_code_all(&lib);
    lib_compare_all(&lib, nullptr, nullptr);
    lib_save(&lib, tt::u16(dir.file("good.ilb")).c_str());
    file_bytes = tt::read_file(dir.file("good.ilb"));
    lib_free(&lib);
    hfv_free(&desc);
  }
};

const Built& built() {
  static const Built b;
  return b;
}

// Each door, with a library loaded from the built file whose parameter copy
// (or the block passed) holds the value under test.
struct Doors : ::testing::Test {
  tt::TempDir dir;
  std::string log;
  iris_lib lib{};
  hfv desc{};
  void SetUp() override {
    ASSERT_FALSE(built().file_bytes.empty());
    mem_reset();
    log = tt::open_test_log("doors");
    tt::write_file("good.ilb", built().file_bytes);
    ASSERT_EQ(lib_load(&lib, &desc, u"good.ilb"), 0);
    ASSERT_EQ(lib.nEntry, 4);
    ASSERT_EQ(lib.located, 4);
  }
  void TearDown() override {
    lib_free(&lib);
    hfv_free(&desc);
    CloseLog();
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
  // The built file with one parameter changed.
  void write_with(const std::string& name, int slot, double value) {
    std::string bytes = built().file_bytes;
    tt::poke_f64(bytes, 8 * size_t(slot), value);
    tt::write_file(name, bytes);
  }
  bool logged(const std::string& head) {
    for (const std::string& line : tt::log_lines(log))
      if (line.rfind(head, 0) == 0) return true;
    return false;
  }
};

struct RefusedDoors : Doors, ::testing::WithParamInterface<SlotValue> {};

TEST_P(RefusedDoors, RefuseBeforeAnyWork) {
  const SlotValue& c = GetParam();
  const std::string refusal = "parameter " + std::to_string(c.slot) + " (";
  const std::vector<iris_entry> entries(lib.entries, lib.entries + lib.nEntry);
  const std::vector<unsigned char> codes(lib.features, lib.features + lib.nEntry * desc.V_len * desc.elem_size);
  const unsigned char* block = lib.features;

  // The library file: refused, both records left empty as by any failed load.
  write_with("hostile.ilb", c.slot, c.value);
  iris_lib other{};
  hfv other_desc{};
  EXPECT_EQ(lib_load(&other, &other_desc, u"hostile.ilb"), YQP_ILB_RANGE);
  EXPECT_EQ(other.nEntry, 0);
  EXPECT_EQ(other.entries, nullptr);
  EXPECT_EQ(other_desc.data, nullptr);
  EXPECT_TRUE(logged("\t!!!library file: " + refusal));

  lib.params[c.slot] = c.value;
  // Saving: refused, no file written.
  EXPECT_EQ(lib_save(&lib, u"again.ilb"), YQP_ILB_RECORD);
  EXPECT_FALSE(tt::file_exists("again.ilb"));

  // Phases 1 and 2: refused with the entries, counts and codes unchanged.
  EXPECT_EQ(lib_locate_all(&lib), YQP_ERR_PARAM);
  EXPECT_EQ(lib_code_all(&lib), YQP_ERR_PARAM);
  EXPECT_EQ(memcmp(lib.entries, entries.data(), sizeof(iris_entry) * entries.size()), 0);
  EXPECT_EQ(lib.located, 4);
  EXPECT_EQ(lib.features, block);
  EXPECT_EQ(std::vector<unsigned char>(lib.features, lib.features + codes.size()), codes);
  EXPECT_TRUE(logged("\t!!!localisation of the library: " + refusal));
  EXPECT_TRUE(logged("\t!!!coding: " + refusal));

  // Localisation of one image or entry.
  const std::u16string probe = tt::u16(built().probe);
  ipl_image* image = image_load(probe.c_str());
  ASSERT_NE(image, nullptr);
  int32_t result = 0;
  iris_workspace* ws = iris_locate(image, &lib.params, &result);
  image_release(&image);
  EXPECT_EQ(result, YQP_ERR_LOCATE);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->image->rows, 0);
  workspace_free(ws);
  mem_free(ws);
  iris_entry target{};
  memcpy(target.path, probe.c_str(), sizeof(char16_t) * (probe.size() + 1));
  EXPECT_EQ(entry_locate(&target, &lib.params, &result), nullptr);
  EXPECT_EQ(result, YQP_ERR_LOCATE);
  EXPECT_EQ(entry_locate(&lib.entries[0], &lib.params, &result), nullptr);
  EXPECT_EQ(result, YQP_ERR_LOCATE);

  // Identification of a probe localised with sound parameters: no answer,
  // the distances untouched.
  control_params sound = defaults();
  ws = entry_locate(&target, &sound, &result);
  ASSERT_NE(ws, nullptr);
  std::vector<double> distances(4, -7.0);
  EXPECT_EQ(lib_identify(&lib, ws, distances.data()), -1);
  EXPECT_EQ(distances, std::vector<double>(4, -7.0));
  EXPECT_TRUE(logged("\t!!!identification: " + refusal));
  workspace_free(ws);
  mem_free(ws);

  // Verification.
  g_source = &lib.entries[0];
  g_target = &target;
  double distance = -7;
  EXPECT_EQ(lib_verify(&desc, &lib.params, &distance), YQP_ERR_PARAM);
  EXPECT_EQ(distance, -7);
  g_source = g_target = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedDoors, ::testing::ValuesIn(kHostile), case_name);

// Values at the edges pass every door and run the whole way.
struct OpenDoors : Doors, ::testing::WithParamInterface<SlotValue> {};

TEST_P(OpenDoors, PassAndRun) {
  const SlotValue& c = GetParam();
  write_with("edge.ilb", c.slot, c.value);
  iris_lib other{};
  hfv other_desc{};
  ASSERT_EQ(lib_load(&other, &other_desc, u"edge.ilb"), 0);
  EXPECT_EQ(other.params[c.slot], c.value);
  lib_free(&other);
  hfv_free(&other_desc);

  lib.params[c.slot] = c.value;
  EXPECT_EQ(lib_locate_all(&lib), 0);
  EXPECT_EQ(lib_code_all(&lib), 0);
  const std::u16string probe = tt::u16(built().probe);
  iris_entry target{};
  memcpy(target.path, probe.c_str(), sizeof(char16_t) * (probe.size() + 1));
  int32_t result = 0;
  iris_workspace* ws = entry_locate(&target, &lib.params, &result);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(result, 0);
  std::vector<double> distances(4, -7.0);
  const int best = lib_identify(&lib, ws, distances.data());
  workspace_free(ws);
  mem_free(ws);
  // Some values leave no entry accepted (no edge is strong enough, every
  // circle is weak): then there is no candidate.
  bool coded = false;
  for (int32_t i = 0; i < lib.nEntry; ++i) coded = coded || lib.entries[i].status == YQP_ENTRY_OK;
  ASSERT_EQ(best >= 0, coded);
  if (coded) {
    EXPECT_EQ(lib.entries[best].status, YQP_ENTRY_OK);
    EXPECT_GE(distances[best], 0);
    EXPECT_LE(distances[best], 1);
  }
  EXPECT_EQ(lib_save(&lib, u"edge_again.ilb"), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, OpenDoors, ::testing::ValuesIn(kEdges), case_name);

}  // namespace
