// The library record: creation from one image or a folder tree, entries,
// growth and release.
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/library/ilb.h"
#include "engine/library/lib.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

struct Scan : ::testing::Test {
  tt::TempDir dir;
  control_params params;
  hfv desc;
  iris_lib lib;
  void SetUp() override {
    mem_reset();
    param_read(nullptr, &params);
    hfv_init(&desc, 48, 512, 6);
  }
  void TearDown() override {
    lib_free(&lib);
    hfv_free(&desc);
    EXPECT_EQ(g_allocCount, g_freeCount);
  }
  void touch(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) tt::make_dirs(dir.file(rel.substr(0, slash)));
    tt::write_file(dir.file(rel), "");
  }
  int create(const std::string& rel, int flags = YQP_LIB_FOLDER) {
    return lib_create(&params, &lib, tt::u16(rel).c_str(), &desc, flags);
  }
  struct Row {
    std::string path;
    int index, class_id;
  };
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (int i = 0; i < lib.nEntry; ++i)
      out.push_back({tt::u8(lib.entries[i].path), lib.entries[i].index_in_class, lib.entries[i].class_id});
    return out;
  }
  void expect_rows(const std::vector<Row>& want) const {
    const auto got = rows();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].path, dir.file(want[i].path)) << i;
      EXPECT_EQ(got[i].index, want[i].index) << i;
      EXPECT_EQ(got[i].class_id, want[i].class_id) << i;
    }
  }
};

TEST_F(Scan, FolderPerClassInNameOrder) {
  touch("root/b/2.bmp");
  touch("root/b/1.jpg");
  touch("root/A/1.bmp");
  touch("root/A/2.bmp");
  touch("root/C/x.jpg");
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(create("root"), 0);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  expect_rows({{"root/A/1.bmp", 0, 0},
               {"root/A/2.bmp", 1, 0},
               {"root/b/1.jpg", 0, 1},
               {"root/b/2.bmp", 1, 1},
               {"root/C/x.jpg", 0, 2}});
  EXPECT_EQ(lib.class_count, 3);
  EXPECT_EQ(lib.version, 1);
  EXPECT_EQ(lib.bins, 1000);
  EXPECT_EQ(lib.capacity, 1000);
  EXPECT_EQ(lib.hfv, &desc);
  EXPECT_EQ(tt::u8(lib.path), "root");
  for (char16_t c : lib.title) ASSERT_EQ(c, 0);
  for (int b = 0; b <= lib.bins; ++b) ASSERT_EQ(lib.inter_hist[b] + lib.intra_hist[b], 0.0f);
  for (int i = 0; i < lib.nEntry; ++i) EXPECT_EQ(lib.entries[i].status, YQP_ENTRY_NEW);
  ASSERT_NE(lib.features, nullptr);
  EXPECT_GE(malloc_usable_size(lib.features), size_t(lib.nEntry * desc.V_len));
}

TEST_F(Scan, ExtensionsAreExactAndCaseSensitive) {
  touch("root/A/IMG.JPG");
  touch("root/A/a.jpeg");
  touch("root/A/a.tif");
  touch("root/A/b.bmp.txt");
  touch("root/B/ok.bmp");
  EXPECT_EQ(create("root"), 0);
  expect_rows({{"root/B/ok.bmp", 0, 0}});
  EXPECT_EQ(lib.class_count, 1);
  const std::pair<const char16_t*, int> kinds[] = {{u"a.jpg", YQP_EXT_JPG}, {u"/x/y.z/a.bmp", YQP_EXT_BMP},
                                                   {u"a.JPG", 0},           {u"/x.bmp/a", 0},
                                                   {u".bmp", YQP_EXT_BMP},  {u"a", 0}};
  for (auto [name, kind] : kinds) EXPECT_EQ(ext_kind(name), kind) << tt::u8(name);
}

TEST_F(Scan, HiddenAndLinkedFoldersAreNotEntered) {
  touch("root/.hidden/a.bmp");
  touch("elsewhere/b.bmp");
  touch("root/real/c.bmp");
  tt::make_dirs(dir.file("root/readonly"));
  touch("root/readonly/d.bmp");
  chmod(dir.file("root/readonly").c_str(), 0555);
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("root/link").c_str()), 0);
  EXPECT_EQ(create("root"), 0);
  expect_rows({{"root/readonly/d.bmp", 0, 0}, {"root/real/c.bmp", 0, 1}});
}

// A folder the scan cannot list is skipped, and the log says which. A process
// with every file right reads any folder, so as root the scan runs in a child
// that has given them up.
TEST_F(Scan, FolderThatCannotBeOpenedIsSkippedWithALogLine) {
  memset(&lib, 0, sizeof lib);
  touch("root/closed/a.bmp");
  touch("root/open/b.bmp");
  chmod(dir.path().c_str(), 0755);
  chmod(dir.file("root").c_str(), 0755);
  chmod(dir.file("root/open").c_str(), 0755);
  chmod(dir.file("root/closed").c_str(), 0);
  tt::make_dirs(dir.file("logs"));
  chmod(dir.file("logs").c_str(), 0777);
  const auto scan = [&] {
    if (chdir(dir.file("logs").c_str()) != 0) return false;
    OpenLog(u"closed");
    const int result = create(dir.file("root"));
    CloseLog();
    return result == 0 && lib.nEntry == 1 && tt::u8(lib.entries[0].path) == dir.file("root/open/b.bmp");
  };
  if (geteuid() == 0) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && scan() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    EXPECT_TRUE(scan());
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  chmod(dir.file("root/closed").c_str(), 0755);
  std::vector<std::string> lines;
  for (const std::string& line : tt::log_lines(dir.file("logs/TARVEX_closed.log")))
    if (line.rfind("file close: ", 0) != 0) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>{"\t!!!folder cannot be opened, skipped: " + dir.file("root/closed")});
}

// A tree thousands of folders deep: the scan keeps its folders on the heap,
// so a thread with a small call stack walks it. It runs first in a process of
// its own, so that an overflow fails the test instead of ending the run; one
// started anew ("threadsafe"), since under ThreadSanitizer the fork of a
// process with threads (earlier tests leave the pool's) starts none. Folders
// whose path the file system refuses are logged and skipped; classes are
// numbered as the walk finishes folders, deepest first.
TEST_F(Scan, ATreeThousandsOfFoldersDeepTakesNoCallStack) {
  memset(&lib, 0, sizeof lib);
  const int depth = 3000;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  tt::make_dirs(dir.file("deep"));
  ASSERT_EQ(chdir(dir.file("deep").c_str()), 0);
  for (int level = 1; level <= depth; ++level) {
    ASSERT_EQ(mkdir("d", 0755), 0) << level;
    ASSERT_EQ(chdir("d"), 0) << level;
    if (level == 1 || level == 3) tt::write_file("x.bmp", "");
  }
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string at1 = dir.file("deep/d/x.bmp"), at3 = dir.file("deep/d/d/d/x.bmp");

  const auto walk = [&] {
    struct job {
      iris_lib* lib;
      std::u16string root;
    } j{&lib, tt::u16(dir.file("deep"))};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 192 * 1024);
    pthread_t thread;
    const auto run = [](void* p) -> void* {
      auto* jp = static_cast<job*>(p);
      lib_scan_folder(jp->lib, jp->root.c_str());
      return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, run, &j) == 0;
    pthread_attr_destroy(&attr);
    return started && pthread_join(thread, nullptr) == 0;
  };
  // Removed from the bottom up: no path that long can name it.
  const auto remove_tree = [&] {
    if (chdir(dir.file("deep").c_str()) != 0) return false;
    for (int level = 1; level < depth; ++level)
      if (chdir("d") != 0) return false;
    for (int level = depth; level >= 1; --level) {
      unlink("d/x.bmp");
      if (rmdir("d") != 0 || (level > 1 && chdir("..") != 0)) return false;
    }
    unlink("x.bmp");
    return chdir(dir.path().c_str()) == 0;
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool walked = walk() && lib.nEntry == 2;
        // _exit runs no destructor: the process removes its folder itself.
        const bool removed = remove_tree() && rmdir("deep") == 0 && chdir("/") == 0 && rmdir(dir.path().c_str()) == 0;
        _exit(walked && removed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  const std::string log = tt::open_test_log("deep");
  ASSERT_TRUE(walk());
  CloseLog();
  ASSERT_EQ(lib.nEntry, 2);
  EXPECT_EQ(tt::u8(lib.entries[0].path), at3);
  EXPECT_EQ(lib.entries[0].class_id, 0);
  EXPECT_EQ(tt::u8(lib.entries[1].path), at1);
  EXPECT_EQ(lib.entries[1].class_id, 1);
  EXPECT_EQ(lib.class_count, 2);
  // The one folder the file system could not name is logged; nothing below it
  // was reached.
  std::vector<std::string> lines;
  for (const std::string& line : tt::log_lines(log))
    if (line.rfind("file close: ", 0) != 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "\t!!!cannot be examined, skipped: " + dir.file("deep/d/");
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u);
  EXPECT_GE(lines[0].size() - prefix.size() + dir.file("deep/d/").size(), size_t(PATH_MAX) - 1);

  EXPECT_TRUE(remove_tree());
}

TEST_F(Scan, ImagesDirectlyInTheScannedFolderAreOneClass) {
  touch("eye/1.bmp");
  touch("eye/2.bmp");
  EXPECT_EQ(create(dir.file("eye")), 0);
  expect_rows({{"eye/1.bmp", 0, 0}, {"eye/2.bmp", 1, 0}});
  EXPECT_EQ(lib.class_count, 1);
}

TEST_F(Scan, MixedFolderNumbersClassesAsTheWalkFinishesThem) {
  // a.bmp is listed before the subfolder, so it shares the subfolder's class.
  touch("m/a.bmp");
  touch("m/b/x.bmp");
  touch("m/c.bmp");
  EXPECT_EQ(create("m"), 0);
  expect_rows({{"m/a.bmp", 0, 0}, {"m/b/x.bmp", 0, 0}, {"m/c.bmp", 1, 1}});
  EXPECT_EQ(lib.class_count, 2);
}

TEST_F(Scan, EmptyOrMissingTreeGivesEmptyLibrary) {
  tt::make_dirs(dir.file("empty/sub"));
  EXPECT_EQ(create("empty"), 0);
  EXPECT_EQ(lib.nEntry, 0);
  EXPECT_EQ(lib.class_count, 0);
  lib_free(&lib);
  EXPECT_EQ(create("missing"), 0);
  EXPECT_EQ(lib.nEntry, 0);
}

TEST_F(Scan, ThousandAndFirstImageDoublesCapacity) {
  for (int i = 0; i < 1001; ++i) touch("big/eye/" + std::to_string(10000 + i) + ".bmp");
  EXPECT_EQ(create("big"), 0);
  EXPECT_EQ(lib.nEntry, 1001);
  EXPECT_EQ(lib.capacity, 2000);
  for (int i = 0; i < 1001; ++i) {
    ASSERT_EQ(lib.entries[i].index_in_class, i);
    ASSERT_EQ(tt::u8(lib.entries[i].path), dir.file("big/eye/" + std::to_string(10000 + i) + ".bmp"));
  }
  EXPECT_EQ(lib.class_count, 1);
}

TEST_F(Scan, PathsThatDoNotFitAreSkippedWithALogLine) {
  const std::string log = tt::open_test_log("long");
  const std::string base = dir.file("t/e");
  const std::string name(100 - base.size() - 1 - 4, 'n');  // base + '/' + name + ".bmp" = 100 units
  touch("t/e/" + name + ".bmp");
  touch("t/e/ok.bmp");
  EXPECT_EQ(create("t"), 0);
  expect_rows({{"t/e/ok.bmp", 0, 0}});
  const auto lines = tt::log_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\t!!!path too long, skipped: " + base + "/" + name + ".bmp");
}

TEST_F(Scan, SingleImage) {
  const struct {
    const char* path;
    int entries;
  } cases[] = {{"/data/eye.bmp", 1}, {"/data/eye.jpg", 1}, {"/data/eye.png", 0}, {"/data/eye.BMP", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(create(c.path, 0), 0);
    EXPECT_EQ(lib.nEntry, c.entries) << c.path;
    EXPECT_EQ(lib.class_count, c.entries) << c.path;
    if (c.entries) {
      EXPECT_EQ(tt::u8(lib.entries[0].path), c.path);
      EXPECT_EQ(lib.entries[0].index_in_class, 0);
      EXPECT_EQ(lib.entries[0].class_id, 0);
    }
    lib_free(&lib);
  }
}

TEST_F(Scan, CreationPathThatDoesNotFitIsRefused) {
  const std::string log = tt::open_test_log("create");
  const std::string path = "/" + std::string(98, 'p') + ".bmp";
  EXPECT_EQ(create(path, 0), YQP_ERR_PATH);
  EXPECT_EQ(lib.nEntry, 0);
  EXPECT_EQ(lib.path[0], 0);
  EXPECT_EQ(tt::log_lines(log).size(), 1u);
}

// Until phase 2 codes them, the feature block holds a zero row for every
// entry, those added after creation included: a library saved before any
// build saves the same bytes every time, and the writer, which writes a row
// per entry, reads only the block's own bytes (under AddressSanitizer a
// missing row is a heap-buffer-overflow in the writer).
struct RowsCase {
  const char* name;
  std::vector<std::string> scanned;  // files of the scanned folder; none: one image
  int added;                         // entries added after creation
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

struct FeatureRows : Scan, ::testing::WithParamInterface<RowsCase> {};

TEST_P(FeatureRows, AreZeroUntilCodedAndOnePerEntry) {
  const RowsCase& c = GetParam();
  const int n = int(c.scanned.empty() ? 1 : c.scanned.size()) + c.added;
  const size_t row = size_t(desc.V_len);
  // Blocks of every size the rows come to, freed full of other bytes: a
  // block that is not cleared is handed them again.
  for (int k = 1; k <= n; ++k) {
    void* dirty = mem_malloc(int32_t(row) * k);
    memset(dirty, 0xEE, row * size_t(k));
    mem_free(dirty);
  }
  if (c.scanned.empty()) {
    ASSERT_EQ(create("/a/first.bmp", 0), 0);
  } else {
    for (const std::string& f : c.scanned) touch("root/" + f);
    ASSERT_EQ(create("root"), 0);
  }
  // A row coded before an entry is added keeps its code.
  memset(lib.features, 0x3C, row);
  for (int k = 0; k < c.added; ++k)
    ASSERT_EQ(lib_add_entry(&lib, tt::u16("/a/added" + std::to_string(k) + ".bmp").c_str(), k, lib.class_count), 0);
  ASSERT_EQ(lib.nEntry, n);
  std::vector<unsigned char> want(row * size_t(n), 0);
  memset(want.data(), 0x3C, row);
  EXPECT_EQ(std::vector<unsigned char>(lib.features, lib.features + want.size()), want);

  ASSERT_EQ(lib_save(&lib, u"lib.ilb"), 0);
  const std::string file = tt::read_file("lib.ilb");
  ASSERT_EQ(int64_t(file.size()), ilb_file_bytes(n, int64_t(row), lib.bins));
  EXPECT_EQ(file.substr(544 + 248 * size_t(n), want.size()), std::string(want.begin(), want.end()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Libraries, FeatureRows,
                         ::testing::Values(RowsCase{"FolderOfThree", {"a/1.bmp", "a/2.bmp", "b/1.bmp"}, 0},
                                           RowsCase{"OneImageThenAnother", {}, 1},
                                           RowsCase{"FolderOfTwoThenTwoMore", {"a/1.bmp", "b/1.bmp"}, 2},
                                           RowsCase{"OneImageThenMany", {}, 40}),
                         [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Scan, AddEntryAndFree) {
  EXPECT_EQ(create("/a/first.bmp", 0), 0);
  lib_add_entry(&lib, u"/a/second.bmp", 0, 1);
  lib.class_count = 2;
  EXPECT_EQ(lib.entries[1].class_id, 1);
  EXPECT_EQ(lib.entries[1].status, YQP_ENTRY_NEW);
  for (int k = 13; k < YQP_PATH_UNITS; ++k) ASSERT_EQ(lib.entries[1].path[k], 0);
  lib.dirty = 1;
  lib.flags = LIB_UNTITLED;
  lib_free(&lib);
  iris_lib zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&lib, &zero, sizeof lib), 0);
  lib_free(&lib);
  lib_free(nullptr);
  EXPECT_EQ(memcmp(&lib, &zero, sizeof lib), 0);
}

}  // namespace
