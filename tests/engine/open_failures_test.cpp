// Files the loaders cannot open for their path or for a limit of open files
// (the process's or the system's): each loader's log line tells the cause, not
// "cannot be read".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"
#include "tests/support/ilb_builders.h"
#include "tests/support/synthetic_eye.h"

namespace {

enum class Cause { kLongName, kLinkLoop, kTooManyFiles, kSystemFileLimit };
enum class Loader { kImage, kLibrary, kParameters };

struct Opening {
  const char* name;
  Loader loader;
  Cause cause;
};

void PrintTo(const Opening& c, std::ostream* os) { *os << c.name; }

// 86 CJK characters: 258 bytes of UTF-8, more than one name may have (255),
// in 86 UTF-16 units, which a library's path field holds; the log writes each
// as '?'.
std::string long_name() {
  std::string name;
  for (int i = 0; i < 86; ++i) name += "\xe4\xb8\xad";
  return name;
}

class OpenFailure : public ::testing::TestWithParam<Opening> {};

TEST_P(OpenFailure, TheLogLineTellsTheCause) {
  const Opening& c = GetParam();
  tt::TempDir dir;
  const std::string log = tt::open_test_log("open");
  ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::default_eye(30, 30)), "eye.bmp"));
  tt::write_file("lib.ilb", tt::ilb_bytes(tt::sample_ilb(1, 1, 1)));
  tt::write_file("p.dat", "TARVO_T_GRAD 6\n");
  ASSERT_EQ(symlink("loop_b", "loop_a"), 0);
  ASSERT_EQ(symlink("loop_a", "loop_b"), 0);

  // The file each loader is given, and how the log writes its name.
  const char* const existing[] = {"eye.bmp", "lib.ilb", "p.dat"};
  std::string path, logged, words;
  switch (c.cause) {
    case Cause::kLongName:
      path = long_name();
      logged = std::string(86, '?');
      words = "has a name in its path too long for the file system";
      break;
    case Cause::kLinkLoop:
      path = logged = "loop_a";
      words = "has a loop of symbolic links, or too many of them, in its path";
      break;
    case Cause::kTooManyFiles:
      path = logged = existing[int(c.loader)];
      words = "cannot be opened while the process has too many files open";
      break;
    case Cause::kSystemFileLimit:
      path = logged = existing[int(c.loader)];
      words = "cannot be opened while the system has too many files open";
      break;
  }
  // True when the loader failed as an open that failed does.
  const auto load = [&, u16 = tt::u16(path)] {
    switch (c.loader) {
      case Loader::kImage: {
        const int32_t failures = mem_thread_failures();
        ipl_image* image = image_load(u16.c_str());
        const bool failed = !image && mem_thread_failures() == failures;
        image_release(&image);
        return failed;
      }
      case Loader::kLibrary: {
        iris_lib lib;
        hfv desc;
        memset(&lib, 0, sizeof lib);
        memset(&desc, 0, sizeof desc);
        return lib_load(&lib, &desc, u16.c_str()) == YQP_ILB_OPEN && lib.nEntry == 0;
      }
      case Loader::kParameters: {
        control_params block;
        return param_read(u16.c_str(), &block) == YQP_ERR_PARAM;
      }
    }
    return false;
  };
  if (c.cause == Cause::kTooManyFiles) {
    // In a child process, which alone runs out of descriptors.
    EXPECT_EXIT(
        {
          tt::NoMoreOpenFiles limit;
          _exit(limit.set() && load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  } else if (c.cause == Cause::kSystemFileLimit) {
    // The system's table of open files cannot be filled from a test: the
    // child's opens fail as they would with it full.
    if (!tt::file_opens_can_fail()) GTEST_SKIP() << "no system call filter here";
    EXPECT_EXIT(_exit(tt::fail_every_file_open(ENFILE) && load() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  } else {
    EXPECT_TRUE(load());
  }

  std::vector<std::string> want;
  switch (c.loader) {
    case Loader::kImage: want = {"(59):\tERROR(-1):the image file " + words + "."}; break;
    case Loader::kLibrary:
      want = {"\t!!!the library file " + logged + " " + words, "\t!!!Failed to load " + logged + ". err=-1"};
      break;
    case Loader::kParameters: want = {"\t!!!the parameter file " + logged + " " + words}; break;
  }
  EXPECT_EQ(tt::log_lines(log), want);
}

INSTANTIATE_TEST_SUITE_P(Loaders, OpenFailure,
                         ::testing::Values(Opening{"ImageNameTooLong", Loader::kImage, Cause::kLongName},
                                           Opening{"ImageLinkLoop", Loader::kImage, Cause::kLinkLoop},
                                           Opening{"ImageTooManyFiles", Loader::kImage, Cause::kTooManyFiles},
                                           Opening{"LibraryNameTooLong", Loader::kLibrary, Cause::kLongName},
                                           Opening{"LibraryLinkLoop", Loader::kLibrary, Cause::kLinkLoop},
                                           Opening{"LibraryTooManyFiles", Loader::kLibrary, Cause::kTooManyFiles},
                                           Opening{"ParametersNameTooLong", Loader::kParameters, Cause::kLongName},
                                           Opening{"ParametersLinkLoop", Loader::kParameters, Cause::kLinkLoop},
                                           Opening{"ParametersTooManyFiles", Loader::kParameters, Cause::kTooManyFiles},
                                           Opening{"ImageSystemFileLimit", Loader::kImage, Cause::kSystemFileLimit},
                                           Opening{"LibrarySystemFileLimit", Loader::kLibrary, Cause::kSystemFileLimit},
                                           Opening{"ParametersSystemFileLimit", Loader::kParameters,
                                                   Cause::kSystemFileLimit}),
                         [](const ::testing::TestParamInfo<Opening>& info) { return std::string(info.param.name); });

// The library and parameter files tell the causes the image loader already
// told: a missing file and a name that is no regular file.
TEST(OpenFailure, LibraryAndParameterFilesTellMissingAndNotRegular) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("open");
  tt::make_dirs("folder");
  iris_lib lib;
  hfv desc;
  memset(&lib, 0, sizeof lib);
  memset(&desc, 0, sizeof desc);
  control_params block;
  EXPECT_EQ(lib_load(&lib, &desc, u"missing.ilb"), YQP_ILB_OPEN);
  EXPECT_EQ(lib_load(&lib, &desc, u"folder"), YQP_ILB_OPEN);
  EXPECT_EQ(param_read(u"missing.dat", &block), YQP_ERR_PARAM);
  EXPECT_EQ(param_read(u"folder", &block), YQP_ERR_PARAM);
  const std::vector<std::string> want = {
      "\t!!!the library file missing.ilb does not exist",   "\t!!!Failed to load missing.ilb. err=-1",
      "\t!!!the library file folder is not a regular file", "\t!!!Failed to load folder. err=-1",
      "\t!!!the parameter file missing.dat does not exist", "\t!!!the parameter file folder is not a regular file"};
  EXPECT_EQ(tt::log_lines(log), want);
}

}  // namespace
