// The library file: its byte layout, the round trip, the reader's refusals of
// bad and cut files, and saves that fail without harming the previous file.
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "engine/library/ilb.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/ilb_builders.h"

namespace {

std::string raw(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

void poke_f32(std::string& bytes, size_t offset, float value) {
  uint32_t u;
  memcpy(&u, &value, 4);
  tt::poke_i32(bytes, offset, int32_t(u));
}

void poke_u16s(std::string& bytes, size_t offset, const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[offset + 2 * i] = char(text[i] & 0xFF);
    bytes[offset + 2 * i + 1] = char(text[i] >> 8);
  }
}

// Names in a folder other than the test log.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n.rfind("TARVEX_", 0) != 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Ilb : ::testing::Test {
  tt::TempDir dir;
  std::string log;
  iris_lib lib;
  hfv desc;
  void SetUp() override {
    memset(&lib, 0, sizeof lib);
    memset(&desc, 0, sizeof desc);
    mem_reset();
    log = tt::open_test_log("ilb");
  }
  void TearDown() override {
    lib_free(&lib);
    hfv_free(&desc);
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
  std::u16string path(const std::string& name) const { return tt::u16(dir.file(name)); }
  int load_bytes(const std::string& bytes) {
    tt::write_file(dir.file("in.ilb"), bytes);
    return lib_load(&lib, &desc, path("in.ilb").c_str());
  }
  bool records_empty() const {
    return raw(&lib, sizeof lib) == std::string(sizeof lib, '\0') &&
           raw(&desc, sizeof desc) == std::string(sizeof desc, '\0');
  }
  bool log_has(const std::string& line) const {
    for (const std::string& l : tt::log_lines(log))
      if (l == line) return true;
    return false;
  }
};

TEST_F(Ilb, EmptyLibraryIs8556BytesAndReadsBack) {
  control_params params;
  param_read(nullptr, &params);
  hfv h;
  hfv_init(&h, 48, 512, 6);
  iris_lib src;
  ASSERT_EQ(lib_create(&params, &src, u"none.png", &h, 0), 0);
  ASSERT_EQ(src.nEntry, 0);
  ASSERT_EQ(lib_save(&src, path("empty.ilb").c_str()), 0);

  const std::string bytes = tt::read_file(dir.file("empty.ilb"));
  EXPECT_EQ(bytes.size(), 8556u);
  tt::IlbFile expected;
  memcpy(expected.params, params.v, sizeof params.v);
  expected.capacity = 1000;
  tt::descriptor_to_fields(h, expected.desc);
  expected.bins = 1000;
  expected.inter.assign(1001, 0.0f);
  expected.intra.assign(1001, 0.0f);
  EXPECT_EQ(bytes, tt::ilb_bytes(expected));
  EXPECT_TRUE(log_has("SAVE " + dir.file("empty.ilb") + ":nEntry=0"));

  ASSERT_EQ(lib_load(&lib, &desc, path("empty.ilb").c_str()), 0);
  EXPECT_EQ(lib.nEntry, 0);
  EXPECT_EQ(lib.bins, 1000);
  EXPECT_EQ(lib.hfv, &desc);
  EXPECT_EQ(desc.V_len, 768);
  EXPECT_NE(desc.data, nullptr);
  EXPECT_TRUE(log_has("LOAD " + dir.file("empty.ilb")));
  lib_free(&src);
  hfv_free(&h);
}

TEST_F(Ilb, SaveThenLoadGivesEveryFieldBackBitForBit) {
  tt::IlbFile f = tt::sample_ilb(6, 3, 1000, 7);
  // Bit patterns a conversion through arithmetic would not keep.
  const uint32_t quiet_nan = 0x7FC01234u;
  memcpy(&f.entries[1].score, &quiet_nan, 4);
  f.entries[2].p_match = -0.0f;
  f.inter[5] = std::numeric_limits<float>::denorm_min();
  iris_lib src;
  hfv src_desc;
  tt::ilb_to_library(f, &src, &src_desc);
  src.dirty = 1;
  src.flags = LIB_UNTITLED;
  ASSERT_EQ(lib_save(&src, path("a.ilb").c_str()), 0);
  const std::string bytes = tt::read_file(dir.file("a.ilb"));
  EXPECT_EQ(bytes, tt::ilb_bytes(f));
  EXPECT_EQ(int64_t(bytes.size()), ilb_file_bytes(6, 768, 1000));

  ASSERT_EQ(lib_load(&lib, &desc, path("a.ilb").c_str()), 0);
  EXPECT_EQ(raw(lib.params.v, 256), raw(src.params.v, 256));
  EXPECT_EQ(raw(lib.title, 200), raw(src.title, 200));
  EXPECT_EQ(lib.version, 1);
  EXPECT_EQ(raw(&lib.recognition_rate, 8), raw(&src.recognition_rate, 8));
  EXPECT_EQ(raw(&lib.sec_per_image, 8), raw(&src.sec_per_image, 8));
  EXPECT_EQ(raw(&lib.cmp_per_sec, 8), raw(&src.cmp_per_sec, 8));
  EXPECT_EQ(lib.nEntry, 6);
  EXPECT_EQ(lib.located, src.located);
  EXPECT_EQ(lib.capacity, 1000);
  EXPECT_EQ(lib.class_count, 3);
  EXPECT_EQ(raw(lib.entries, 6 * sizeof(iris_entry)), raw(src.entries, 6 * sizeof(iris_entry)));
  int32_t got[11], want[11];
  tt::descriptor_to_fields(desc, got);
  tt::descriptor_to_fields(src_desc, want);
  EXPECT_EQ(raw(got, sizeof got), raw(want, sizeof want));
  EXPECT_EQ(raw(lib.features, 6 * 768), f.features);
  EXPECT_EQ(lib.bins, 1000);
  EXPECT_EQ(raw(lib.inter_hist, 4004), raw(src.inter_hist, 4004));
  EXPECT_EQ(raw(lib.intra_hist, 4004), raw(src.intra_hist, 4004));
  EXPECT_EQ(tt::u8(lib.path), dir.file("a.ilb"));
  EXPECT_EQ(lib.hfv, &desc);
  EXPECT_EQ(lib.dirty, 0);
  EXPECT_EQ(lib.flags, 0);
  ASSERT_NE(desc.data, nullptr);

  // What was read is written again byte for byte.
  ASSERT_EQ(lib_save(&lib, path("b.ilb").c_str()), 0);
  EXPECT_EQ(tt::read_file(dir.file("b.ilb")), bytes);
  lib_free(&src);
  hfv_free(&src_desc);
}

// A stored capacity is only a number in the file: the reader allocates what the
// file's entries back and at most what creation and growth could have made
// for them, and `capacity` says what it allocated, so adding entries to a loaded
// library stays inside its records. A capacity the engine could have written is
// kept, and the file saves back byte for byte.
struct CapacityCase {
  const char* name;
  int32_t stored;
  int32_t loaded;  // the capacity after loading 5 entries
};

class LoadedCapacity : public Ilb, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(LoadedCapacity, DescribesTheRecordsAllocatedAndAddingStaysInside) {
  const CapacityCase& c = GetParam();
  tt::IlbFile f = tt::sample_ilb(5, 2, 16, 3);
  f.capacity = c.stored;
  ASSERT_EQ(load_bytes(tt::ilb_bytes(f)), 0);
  EXPECT_EQ(lib.capacity, c.loaded);
  EXPECT_EQ(lib.nEntry, 5);

  ASSERT_EQ(lib_save(&lib, path("back.ilb").c_str()), 0);
  tt::IlbFile saved = f;
  saved.capacity = c.loaded;
  EXPECT_EQ(tt::read_file(dir.file("back.ilb")), tt::ilb_bytes(saved));

  // Past the records allocated, so that the array has to grow at least once.
  const int32_t adds = lib.capacity + 2;
  for (int32_t k = 0; k < adds; ++k) ASSERT_EQ(lib_add_entry(&lib, u"/eyes/added.bmp", k, lib.class_count), 0) << k;
  EXPECT_EQ(lib.nEntry, 5 + adds);
  EXPECT_GE(lib.capacity, lib.nEntry);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(lib.entries[i].path), std::u16string(f.entries[i].path));
  EXPECT_EQ(std::u16string(lib.entries[lib.nEntry - 1].path), u"/eyes/added.bmp");
  EXPECT_EQ(lib.entries[lib.nEntry - 1].index_in_class, adds - 1);
}

INSTANTIATE_TEST_SUITE_P(Stored, LoadedCapacity,
                         ::testing::Values(CapacityCase{"AtCreation", 1000, 1000}, CapacityCase{"ExactlyFull", 5, 5},
                                           CapacityCase{"Doubled", 10, 10}, CapacityCase{"BelowTheEntries", 3, 5},
                                           CapacityCase{"Zero", 0, 5}, CapacityCase{"Negative", -1, 5},
                                           CapacityCase{"MoreThanGrowthMakes", 1001, 5},
                                           CapacityCase{"Huge", INT32_MAX, 5}),
                         [](const ::testing::TestParamInfo<CapacityCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Ilb, HandBuiltBufferLoadsToItsFields) {
  // One entry, a TLW_half code of 768 bytes, two bins; offsets as literals.
  std::string b(548 + 248 + 768 + 8 * 3, '\0');
  // The built-in parameters, which the reader accepts.
  control_params built_in;
  param_read(nullptr, &built_in);
  for (int slot = 0; slot < YQP_PARAM_SLOTS; ++slot) tt::poke_f64(b, 8 * size_t(slot), built_in[slot]);
  poke_u16s(b, 256, u"T\u4e2d");
  tt::poke_i32(b, 456, 1);
  tt::poke_f64(b, 460, 0.5);
  tt::poke_f64(b, 468, 2.25);
  tt::poke_f64(b, 476, 1e6);
  for (auto [offset, value] : {std::pair{484, 1}, {488, 1}, {492, 1000}, {496, 1}}) tt::poke_i32(b, offset, value);
  poke_u16s(b, 500, u"/eyes/\u00e9.bmp");
  tt::poke_i32(b, 700, 3);
  tt::poke_i32(b, 704, 0);
  for (int i = 0; i < 9; ++i) poke_f32(b, 708 + 4 * i, 30.5f + i);
  tt::poke_i32(b, 744, YQP_ENTRY_WARNING);
  const int32_t d[11] = {TLW_half, 0, 768, 12, 512, 4, 1, 8, 924, 1, 6};
  for (int i = 0; i < 11; ++i) tt::poke_i32(b, 748 + 4 * i, d[i]);
  for (int i = 0; i < 768; ++i) b[792 + i] = char(i * 7);
  tt::poke_i32(b, 1560, 2);
  for (int i = 0; i < 6; ++i) poke_f32(b, 1564 + 4 * i, 1.0f + i);

  ASSERT_EQ(load_bytes(b), 0);
  EXPECT_EQ(lib.params[T_DECISION], 0.36);
  EXPECT_EQ(lib.params[LG_WAVELEN], 36.0);
  EXPECT_EQ(lib.params[0], 0.0);
  EXPECT_EQ(std::u16string(lib.title), u"T\u4e2d");
  EXPECT_EQ(lib.recognition_rate, 0.5);
  EXPECT_EQ(lib.sec_per_image, 2.25);
  EXPECT_EQ(lib.cmp_per_sec, 1e6);
  EXPECT_EQ(lib.nEntry, 1);
  EXPECT_EQ(lib.located, 1);
  EXPECT_EQ(lib.capacity, 1000);
  EXPECT_EQ(lib.class_count, 1);
  const iris_entry& e = lib.entries[0];
  EXPECT_EQ(std::u16string(e.path), u"/eyes/\u00e9.bmp");
  EXPECT_EQ(e.index_in_class, 3);
  EXPECT_EQ(e.class_id, 0);
  const float values[9] = {e.p_radius, e.p_row, e.p_col, e.s_radius, e.s_row, e.s_col, e.p_match, e.s_match, e.score};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], 30.5f + i) << i;
  EXPECT_EQ(e.status, YQP_ENTRY_WARNING);
  int32_t got[11];
  tt::descriptor_to_fields(desc, got);
  EXPECT_EQ(raw(got, sizeof got), raw(d, sizeof d));
  for (int i = 0; i < 768; ++i) ASSERT_EQ(lib.features[i], (unsigned char)(i * 7)) << i;
  EXPECT_EQ(lib.bins, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lib.inter_hist[i], 1.0f + i);
    EXPECT_EQ(lib.intra_hist[i], 4.0f + i);
  }
}

// Each case changes one field of a valid file; the reader answers with `code`
// and, when it refuses, leaves both records empty. `allocs` > -1 bounds what it
// allocated before refusing.
TEST_F(Ilb, RefusalsAndAcceptedBoundaries) {
  const tt::IlbFile f = tt::sample_ilb(2, 2, 10);
  const size_t D = tt::ilb_descriptor_offset(f);
  const size_t B = tt::ilb_bins_offset(f);
  using Edit = std::function<void(std::string&)>;
  struct Case {
    const char* name;
    Edit edit;
    int code;
    int allocs;
  };
  const auto i32 = [](size_t off, int32_t v) { return Edit([=](std::string& s) { tt::poke_i32(s, off, v); }); };
  const auto f64 = [](size_t off, double v) { return Edit([=](std::string& s) { tt::poke_f64(s, off, v); }); };
  const Case cases[] = {
      {"unchanged: type 262, as many classes as entries", [](std::string&) {}, 0, -1},
      {"version 2", i32(456, 2), YQP_ILB_VERSION, 0},
      {"version 0", i32(456, 0), YQP_ILB_VERSION, 0},
      {"rate 1.5", f64(460, 1.5), YQP_ILB_HEADER, 0},
      {"rate -0.25", f64(460, -0.25), YQP_ILB_HEADER, 0},
      {"rate 0", f64(460, 0.0), 0, -1},
      {"rate 1", f64(460, 1.0), 0, -1},
      {"nEntry -1", i32(484, -1), YQP_ILB_HEADER, 0},
      {"classes above entries", i32(496, 3), YQP_ILB_HEADER, 0},
      {"type 263", i32(D, 263), YQP_ILB_TYPE, 1},
      {"type -1", i32(D, -1), YQP_ILB_TYPE, 1},
      {"bins 1000000", i32(B, 1000000), YQP_ILB_BINS, 3},
      {"bins -1", i32(B, -1), YQP_ILB_BINS, 3},
      {"bins beyond the file", i32(B, 999999), YQP_ILB_HISTOGRAMS, 3},
      {"path without terminator", [](std::string& s) { poke_u16s(s, 500, std::u16string(YQP_PATH_UNITS, u'x')); },
       YQP_ILB_PATH, 1},
      {"entries beyond the file", i32(484, 2000000000), YQP_ILB_ENTRIES, 0},
      {"codes beyond the file", i32(D + 8, 196608), YQP_ILB_FEATURES, 1},
      {"row step 0", i32(D + 20, 0), YQP_ILB_DESCRIPTOR, 1},
      {"f_M off the strip", i32(D + 12, 13), YQP_ILB_DESCRIPTOR, 1},
      {"f_N off the strip", i32(D + 16, 256), YQP_ILB_DESCRIPTOR, 1},
      {"code shorter than its rows", i32(D + 8, 767), YQP_ILB_DESCRIPTOR, 1},
      {"code longer than any coder writes", i32(D + 8, 196609), YQP_ILB_DESCRIPTOR, 1},
      {"double elements for a bit code", i32(D + 36, 8), YQP_ILB_DESCRIPTOR, 1},
      {"shift angle beyond half a turn", i32(D + 40, 100000), YQP_ILB_DESCRIPTOR, 1},
  };
  const std::string base = tt::ilb_bytes(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = base;
    c.edit(bytes);
    mem_reset();
    EXPECT_EQ(load_bytes(bytes), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(records_empty());
      if (c.allocs >= 0) {
        EXPECT_LE(g_allocCount, c.allocs);
      }
      EXPECT_TRUE(log_has("\t!!!Failed to load " + dir.file("in.ilb") + ". err=" + std::to_string(c.code)));
    }
    lib_free(&lib);
    hfv_free(&desc);
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
}

TEST_F(Ilb, BinCountBoundaries) {
  ASSERT_EQ(load_bytes(tt::ilb_bytes(tt::sample_ilb(1, 1, 999999))), 0);
  EXPECT_EQ(lib.bins, 999999);
  const tt::IlbFile none = tt::sample_ilb(1, 1, 0);
  ASSERT_EQ(load_bytes(tt::ilb_bytes(none)), 0);
  EXPECT_EQ(lib.bins, 0);
  EXPECT_EQ(lib.inter_hist[0], none.inter[0]);
  EXPECT_EQ(lib.intra_hist[0], none.intra[0]);
}

TEST_F(Ilb, OtherTypesLoadWhenTheirLengthsFit) {
  struct Case {
    int32_t desc[11];
    int code;
  } cases[] = {
      {{DCT_CODE, 0, 924, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {{DCT_CODE, 0, 923, 12, 512, 4, 1, 8, 924, 1, 6}, YQP_ILB_DESCRIPTOR},
      {{ROI, 0, 48 * 512, 12, 512, 4, 1, 8, 924, 8, 6}, 0},
      {{COEFFICIENT, 0, 924 * 8, 12, 512, 4, 1, 8, 924, 8, 6}, 0},
      {{COEFFICIENT, 0, 924 * 13, 12, 512, 4, 1, 13, 924, 8, 6}, YQP_ILB_DESCRIPTOR},
      {{MASEK, 0, 6144, 48, 512, 1, 1, 8, 924, 1, 6}, 0},
      {{MASEK, 0, 1536, 12, 512, 4, 1, 8, 924, 1, 6}, YQP_ILB_DESCRIPTOR},
      {{TLW_1, 0, 1536, 12, 512, 4, 1, 8, 924, 1, 6}, 0},
      {{MALI, 0, 100, 12, 512, 4, 1, 8, 924, 8, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc[0]);
    tt::IlbFile f = tt::sample_ilb(1, 1, 3);
    memcpy(f.desc, c.desc, sizeof c.desc);
    f.features.assign(size_t(c.desc[2]) * size_t(c.desc[9]), '\x33');
    EXPECT_EQ(load_bytes(tt::ilb_bytes(f)), c.code);
    if (c.code == 0) {
      EXPECT_EQ(lib.features[c.desc[2] * c.desc[9] - 1], 0x33);
    }
    lib_free(&lib);
    hfv_free(&desc);
  }
}

TEST_F(Ilb, FileCutAnywhereFailsWithItsBlocksCode) {
  const tt::IlbFile f = tt::sample_ilb(2, 2, 3);
  const std::string bytes = tt::ilb_bytes(f);
  const size_t D = tt::ilb_descriptor_offset(f);
  const size_t B = tt::ilb_bins_offset(f);
  const struct {
    size_t end;
    int code;
  } regions[] = {
      {256, YQP_ILB_PARAMS},   {456, YQP_ILB_HEADER}, {500, YQP_ILB_FIELD},   {D, YQP_ILB_ENTRIES},
      {D + 44, YQP_ILB_FIELD}, {B, YQP_ILB_FEATURES}, {B + 4, YQP_ILB_FIELD}, {bytes.size(), YQP_ILB_HISTOGRAMS}};
  size_t region = 0;
  for (size_t n = 0; n < bytes.size(); ++n) {
    while (n >= regions[region].end) ++region;
    ASSERT_EQ(load_bytes(bytes.substr(0, n)), regions[region].code) << "cut at " << n;
    ASSERT_TRUE(records_empty()) << "cut at " << n;
    ASSERT_EQ(g_allocCount, g_freeCount) << "cut at " << n;
  }
  EXPECT_EQ(load_bytes(bytes + "bytes after the histograms"), 0);
  EXPECT_EQ(lib.nEntry, 2);

  // The version is judged only once the parameter block and title were read.
  std::string v2 = bytes;
  tt::poke_i32(v2, 456, 2);
  EXPECT_EQ(load_bytes(v2.substr(0, 300)), YQP_ILB_HEADER);
  EXPECT_EQ(load_bytes(v2.substr(0, 458)), YQP_ILB_FIELD);
  EXPECT_EQ(load_bytes(v2.substr(0, 460)), YQP_ILB_VERSION);
}

TEST_F(Ilb, OpenFailuresLeaveTheRecordsAsTheyWere) {
  ASSERT_EQ(load_bytes(tt::ilb_bytes(tt::sample_ilb(3, 1, 5))), 0);
  const std::string lib_before = raw(&lib, sizeof lib);
  const std::string desc_before = raw(&desc, sizeof desc);
  tt::make_dirs(dir.file("folder.ilb"));
  const std::string long_name = dir.file(std::string(100, 'n') + ".ilb");
  tt::write_file(long_name, tt::ilb_bytes(tt::sample_ilb(1, 1, 1)));
  const struct {
    std::string file;
    int code;
  } cases[] = {
      {dir.file("missing.ilb"), YQP_ILB_OPEN}, {dir.file("folder.ilb"), YQP_ILB_OPEN}, {long_name, YQP_ERR_PATH}};
  for (const auto& c : cases) {
    EXPECT_EQ(lib_load(&lib, &desc, tt::u16(c.file).c_str()), c.code) << c.file;
    EXPECT_EQ(raw(&lib, sizeof lib), lib_before) << c.file;
    EXPECT_EQ(raw(&desc, sizeof desc), desc_before) << c.file;
    EXPECT_TRUE(log_has("\t!!!Failed to load " + c.file + ". err=" + std::to_string(c.code)));
  }
}

// A save that fails, in any way, leaves the previous file byte for byte and
// no temporary file behind.
TEST_F(Ilb, FailedSaveKeepsThePreviousFile) {
  iris_lib old_lib, new_lib;
  hfv old_desc, new_desc;
  tt::ilb_to_library(tt::sample_ilb(1, 1, 10, 11), &old_lib, &old_desc);
  tt::ilb_to_library(tt::sample_ilb(40, 4, 1000, 12), &new_lib, &new_desc);
  tt::make_dirs(dir.file("lib"));
  const std::string target = dir.file("lib/eyes.ilb");
  ASSERT_EQ(lib_save(&old_lib, tt::u16(target).c_str()), 0);
  const std::string before = tt::read_file(target);

  struct Case {
    const char* name;
    std::string path;
    std::function<void()> arrange, restore;
    int code;  // 1: any negative code
  };
  rlimit saved_limit;
  getrlimit(RLIMIT_FSIZE, &saved_limit);
  const bool root = geteuid() == 0;
  tt::make_dirs(dir.file("lib/sub.ilb"));
  Case cases[] = {
      {"target is a folder", dir.file("lib/sub.ilb"), [] {}, [] {}, YQP_ILB_OPEN},
      {"folder missing", dir.file("none/eyes.ilb"), [] {}, [] {}, YQP_ILB_FOLDER},
      {"disk full half-way", target,
       [] {
         signal(SIGXFSZ, SIG_IGN);
         rlimit small = {4096, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] { setrlimit(RLIMIT_FSIZE, &saved_limit); }, 1},
      {"bad descriptor", target, [&] { new_desc.row_step = 0; }, [&] { new_desc.row_step = 4; }, YQP_ILB_DESCRIPTOR},
      {"no descriptor", target, [&] { new_lib.hfv = nullptr; }, [&] { new_lib.hfv = &new_desc; }, YQP_ILB_RECORD},
      {"read-only folder", target, [&] { chmod(dir.file("lib").c_str(), 0555); },
       [&] { chmod(dir.file("lib").c_str(), 0755); }, root ? 0 : YQP_ILB_FOLDER},
      {"read-only target", target, [&] { chmod(target.c_str(), 0444); }, [&] { chmod(target.c_str(), 0644); },
       root ? 0 : YQP_ILB_OPEN},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const int r = lib_save(&new_lib, tt::u16(c.path).c_str());
    c.restore();
    if (c.code == 0) {  // permissions do not bind the superuser
      EXPECT_EQ(r, 0);
      ASSERT_EQ(lib_save(&old_lib, tt::u16(target).c_str()), 0);
      continue;
    }
    if (c.code == 1) {
      EXPECT_LT(r, 0);
    } else {
      EXPECT_EQ(r, c.code);
    }
    EXPECT_TRUE(log_has("\t!!!Failed to save " + c.path + ". err=" + std::to_string(r)));
    EXPECT_EQ(tt::read_file(target), before);
    EXPECT_EQ(folder_names(dir.file("lib")), (std::vector<std::string>{"eyes.ilb", "sub.ilb"}));
  }
  struct stat st;
  ASSERT_EQ(stat(dir.file("lib/sub.ilb").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  lib_free(&old_lib);
  lib_free(&new_lib);
  hfv_free(&old_desc);
  hfv_free(&new_desc);
}

// A save clears what saves that died left in the target's folder: regular
// files named exactly ".ilb-<pid>-<serial>.tmp" whose process has ended.
// Files of live processes (this one's too) and every other name stay.
TEST_F(Ilb, SaveRemovesOnlyStaleTemporariesOfEndedSaves) {
  iris_lib src;
  hfv src_desc;
  tt::ilb_to_library(tt::sample_ilb(2, 2, 10, 3), &src, &src_desc);
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended), live = std::to_string(getppid()), self = std::to_string(getpid());
  tt::make_dirs(dir.file("lib"));
  struct Case {
    std::string name;
    bool folder;  // made as a folder instead of a file
    bool removed;
  };
  // clang-format off
  const Case cases[] = {
      {".ilb-" + dead + "-0.tmp", false, true},
      {".ilb-" + dead + "-417.tmp", false, true},
      {".ilb-" + live + "-0.tmp", false, false},
      {".ilb-" + self + "-99999.tmp", false, false},
      {".ilb-" + dead + "-1.tmp.bak", false, false},
      {"ilb-" + dead + "-1.tmp", false, false},
      {".ilb-" + dead + "-.tmp", false, false},
      {".ilb-" + dead + "-01.tmp", false, false},
      {".ilb-0" + dead + "-1.tmp", false, false},
      {".ilb-" + dead + "-1-2.tmp", false, false},
      {".ilb--" + dead + "-1.tmp", false, false},
      {".ilb-" + dead + "-2.tmp", true, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    if (c.folder)
      tt::make_dirs(dir.file("lib/" + c.name));
    else
      tt::write_file(dir.file("lib/" + c.name), "left over");
  }
  ASSERT_EQ(lib_save(&src, path("lib/eyes.ilb").c_str()), 0);
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(lstat(dir.file("lib/" + c.name).c_str(), &st) != 0, c.removed) << c.name;
  }
  // A save elsewhere touches nothing here.
  tt::write_file(dir.file("lib/.ilb-" + dead + "-0.tmp"), "left over");
  ASSERT_EQ(lib_save(&src, path("other.ilb").c_str()), 0);
  EXPECT_TRUE(tt::file_exists(dir.file("lib/.ilb-" + dead + "-0.tmp")));
  lib_free(&src);
  hfv_free(&src_desc);
}

// A save that replaces a file gives the new file the old one's permission
// bits, whatever they are (and whatever the process's file mask), but never a
// setuid, setgid or sticky bit.
TEST_F(Ilb, SaveKeepsTheReplacedFilesMode) {
  iris_lib src;
  hfv src_desc;
  tt::ilb_to_library(tt::sample_ilb(1, 1, 10, 4), &src, &src_desc);
  const mode_t mask = umask(077);
  for (mode_t mode : {0600, 0640, 0644, 0660, 0664, 0604, 0700, 0751, 02640}) {
    SCOPED_TRACE(mode);
    const std::string file = dir.file("mode.ilb");
    tt::write_file(file, "previous");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const mode_t set = st.st_mode & 07777;  // what the file system let us set
    ASSERT_EQ(lib_save(&src, path("mode.ilb").c_str()), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, set & 0777);
    unlink(file.c_str());
  }
  umask(mask);
  lib_free(&src);
  hfv_free(&src_desc);
}

TEST_F(Ilb, SaveReplacesTheTargetKeepingItsModeAndLinks) {
  iris_lib src;
  hfv src_desc;
  const tt::IlbFile f = tt::sample_ilb(3, 3, 20, 5);
  tt::ilb_to_library(f, &src, &src_desc);
  tt::make_dirs(dir.file("real"));
  tt::write_file(dir.file("real/eyes.ilb"), "previous content");
  chmod(dir.file("real/eyes.ilb").c_str(), 0640);
  ASSERT_EQ(symlink(dir.file("real/eyes.ilb").c_str(), dir.file("link.ilb").c_str()), 0);

  ASSERT_EQ(lib_save(&src, path("link.ilb").c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link.ilb").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(tt::read_file(dir.file("real/eyes.ilb")), tt::ilb_bytes(f));
  ASSERT_EQ(stat(dir.file("real/eyes.ilb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folder_names(dir.file("real")), std::vector<std::string>{"eyes.ilb"});
  EXPECT_TRUE(log_has("SAVE " + dir.file("link.ilb") + ":nEntry=3"));
  lib_free(&src);
  hfv_free(&src_desc);
}

// Everything under `root`, by path below it: "dir", "link -> TARGET" or
// "file: CONTENT".
std::map<std::string, std::string> tree_state(const std::string& root) {
  std::map<std::string, std::string> state;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    DIR* d = opendir((root + rel).c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string name = rel + "/" + n, full = root + name;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        char to[4096];
        const ssize_t len = readlink(full.c_str(), to, sizeof to);
        state[name] = "link -> " + std::string(to, len > 0 ? size_t(len) : 0);
      } else if (S_ISDIR(st.st_mode)) {
        state[name] = "dir";
        pending.push_back(name);
      } else {
        state[name] = "file: " + tt::read_file(full);
      }
    }
    closedir(d);
  }
  return state;
}

// A save through symbolic links, made under a folder of its own: `links` are
// (name, target as written in the link) pairs, made after `folders` and
// `files`. A save that succeeds replaces `written` only; one that fails
// changes nothing at all, and the links stay links in every case.
struct LinkCase {
  const char* name;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> links;
  std::string saved;  // the path given to lib_save
  int code;
  std::string written;  // the file that holds the library on success
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class IlbLinks : public Ilb, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(IlbLinks, SaveReplacesOnlyTheFileTheLinksLeadTo) {
  const LinkCase& c = GetParam();
  const std::string root = dir.file("t");
  tt::make_dirs(root);
  for (const std::string& f : c.folders) tt::make_dirs(root + "/" + f);
  for (const std::string& f : c.files) tt::write_file(root + "/" + f, "previous " + f);
  for (const auto& [name, to] : c.links) {
    const std::string target = to[0] == '/' ? root + to : to;  // "/x": absolute, under the root
    ASSERT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
  }
  const auto before = tree_state(root);
  iris_lib src;
  hfv src_desc;
  const tt::IlbFile f = tt::sample_ilb(2, 2, 10, 8);
  tt::ilb_to_library(f, &src, &src_desc);
  const std::string saved = root + "/" + c.saved;

  EXPECT_EQ(lib_save(&src, tt::u16(saved).c_str()), c.code);
  auto expected = before;
  if (c.code == 0) {
    expected["/" + c.written] = "file: " + tt::ilb_bytes(f);
    EXPECT_TRUE(log_has("SAVE " + saved + ":nEntry=2"));
  } else {
    EXPECT_TRUE(log_has("\t!!!Failed to save " + saved + ". err=" + std::to_string(c.code)));
  }
  EXPECT_EQ(tree_state(root), expected);
  lib_free(&src);
  hfv_free(&src_desc);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ilb, IlbLinks, ::testing::Values(
    LinkCase{"RelativeLink", {"real"}, {"real/eyes.ilb"}, {{"link.ilb", "real/eyes.ilb"}}, "link.ilb", 0, "real/eyes.ilb"},
    LinkCase{"ChainOfLinks", {"a", "b"}, {"b/eyes.ilb"},
             {{"b/second.ilb", "eyes.ilb"}, {"a/first.ilb", "/b/second.ilb"}, {"link.ilb", "a/first.ilb"}},
             "link.ilb", 0, "b/eyes.ilb"},
    LinkCase{"LinkInALinkedFolder", {"real"}, {"real/eyes.ilb"}, {{"folder", "real"}, {"real/link.ilb", "eyes.ilb"}},
             "folder/link.ilb", 0, "real/eyes.ilb"},
    LinkCase{"DanglingLink", {}, {}, {{"link.ilb", "/missing.ilb"}}, "link.ilb", YQP_ILB_DANGLING, ""},
    LinkCase{"DanglingRelativeLink", {"real"}, {}, {{"link.ilb", "real/missing.ilb"}}, "link.ilb",
             YQP_ILB_DANGLING, ""},
    LinkCase{"LinkIntoAMissingFolder", {}, {}, {{"link.ilb", "/none/eyes.ilb"}}, "link.ilb", YQP_ILB_DANGLING, ""},
    LinkCase{"LinkThroughAFile", {}, {"plain"}, {{"link.ilb", "plain/eyes.ilb"}}, "link.ilb", YQP_ILB_DANGLING, ""},
    LinkCase{"ChainEndingNowhere", {}, {}, {{"second.ilb", "missing.ilb"}, {"link.ilb", "second.ilb"}}, "link.ilb",
             YQP_ILB_DANGLING, ""},
    LinkCase{"LinkToItself", {}, {}, {{"link.ilb", "link.ilb"}}, "link.ilb", YQP_ILB_LINK_LOOP, ""},
    LinkCase{"LoopOfTwoLinks", {}, {}, {{"a.ilb", "b.ilb"}, {"link.ilb", "a.ilb"}, {"b.ilb", "/link.ilb"}},
             "link.ilb", YQP_ILB_LINK_LOOP, ""},
    LinkCase{"LinkToAFolder", {"folder"}, {"folder/inside"}, {{"link.ilb", "folder"}}, "link.ilb", YQP_ILB_OPEN, ""}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });
// clang-format on

// Run by the superuser over another user's file, a save gives the new file the
// old owner and group and the old permission bits less setuid, setgid and
// sticky; through a symbolic link, those of the file it points to (the link's
// own owner differs), and the link stays.
TEST_F(Ilb, SaveKeepsTheReplacedFilesOwnerWithoutSpecialBits) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make another user's file";
  iris_lib src;
  hfv src_desc;
  const tt::IlbFile f = tt::sample_ilb(3, 2, 20, 6);
  tt::ilb_to_library(f, &src, &src_desc);
  const uid_t owner = 12345;
  const gid_t group = 23456;
  struct Case {
    mode_t mode;
    bool via_link;
    mode_t saved;
  };
  const Case cases[] = {{04750, false, 0750}, {02750, false, 0750}, {06750, false, 0750},
                        {01750, false, 0750}, {0640, false, 0640},  {04750, true, 0750}};
  const std::string real = dir.file("eyes.ilb"), link = dir.file("link.ilb");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::showbase << std::oct << c.mode << (c.via_link ? " through a link" : ""));
    tt::write_file(real, "previous");
    ASSERT_EQ(chown(real.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.via_link) {
      ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
      ASSERT_EQ(lchown(link.c_str(), 34567, 45678), 0);
    }
    ASSERT_EQ(lib_save(&src, tt::u16(c.via_link ? link : real).c_str()), 0);
    struct stat st;
    if (c.via_link) {
      ASSERT_EQ(lstat(link.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    ASSERT_EQ(lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, c.saved);
    EXPECT_EQ(tt::read_file(real), tt::ilb_bytes(f));
    unlink(link.c_str());
    unlink(real.c_str());
  }
  lib_free(&src);
  hfv_free(&src_desc);
}

// A save by a process that may not give files away (a child that drops to an
// ordinary user): the new file is the saver's, with the old group only when the
// saver belongs to it, and with no setuid or setgid bit from the old file.
TEST_F(Ilb, SaveThatCannotKeepTheOwnerCarriesNoSpecialBits) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make another user's file and drop to a user";
  iris_lib src;
  hfv src_desc;
  const tt::IlbFile f = tt::sample_ilb(2, 2, 10, 7);
  tt::ilb_to_library(f, &src, &src_desc);
  const uid_t saver = 12345;
  struct Case {
    const char* name;
    gid_t old_group;
    mode_t mode;
    bool member;  // the saver belongs to the old group
    gid_t group;
    mode_t saved;
  };
  const Case cases[] = {
      {"setuid and setgid, saver in the group", 23456, 06770, true, 23456, 0770},
      {"setuid, saver in the group", 23456, 04770, true, 23456, 0770},
      {"setuid and setgid, saver outside the group", 34567, 06666, false, saver, 0666},
      {"setgid, saver outside the group", 34567, 02666, false, saver, 0666},
  };
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  tt::make_dirs(dir.file("shared"));
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 0777), 0);
  const std::string target = dir.file("shared/eyes.ilb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tt::write_file(target, "previous");
    ASSERT_EQ(chown(target.c_str(), 23456, c.old_group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);  // a hang fails instead of hanging
      const gid_t groups[] = {c.old_group};
      if (setgroups(c.member ? 1 : 0, groups) != 0 || setgid(saver) != 0 || setuid(saver) != 0) _exit(2);
      _exit(lib_save(&src, tt::u16(target).c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, saver);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.saved);
    EXPECT_EQ(tt::read_file(target), tt::ilb_bytes(f));
    unlink(target.c_str());
  }
  lib_free(&src);
  hfv_free(&src_desc);
}

}  // namespace
