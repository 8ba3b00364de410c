// Names that stand for no regular file (a named pipe, a socket, a link to
// one) never make the engine wait: every reader and writer that opens a file
// by name refuses them at once, the folder scan leaves them out with a log
// line, and a library entry that points at one fails its localisation.
//
// Each call runs on a thread of its own while the pipes are watched: a call
// that opens one (and so could wait there) makes the test fail, and the pipe
// is let go at once so that the call returns. No time is judged.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/image.h"
#include "engine/log.h"
#include "tarvex/tarvex.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

// Whether something has the pipe at `path` open, or waits in opening it: a
// reader lets a writer open it without waiting, and a writer makes a read that
// does not wait find no data rather than the end. A reader is let go at once
// (it sees the end); a writer's open completes, and what it writes is read
// away on `drain`, which stays open until the caller closes it.
bool held_open(const std::string& path, int* drain) {
  bool held = false;
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) {
    held = true;
    close(writer);
  }
  if (*drain < 0) {
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return held;
    char byte;
    const ssize_t got = read(reader, &byte, 1);
    if (got == 0) {  // the end: no writer
      close(reader);
      return held;
    }
    *drain = reader;
  }
  char buffer[4096];
  while (read(*drain, buffer, sizeof buffer) > 0) {
  }
  return true;
}

// Runs `call` on a thread of its own and says whether it returned without
// opening any of the pipes: each is watched until the call has returned, and
// one it opens is let go at once, so a call that would wait there returns.
bool returns_without_opening(const std::function<void()>& call, const std::vector<std::string>& pipes) {
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    call();
    returned = true;
  });
  bool opened = false;
  std::vector<int> drains(pipes.size(), -1);
  while (!returned) {
    for (size_t k = 0; k < pipes.size(); ++k) opened |= held_open(pipes[k], &drains[k]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // between looks, not a limit
  }
  runner.join();
  for (const int fd : drains)
    if (fd >= 0) close(fd);
  return !opened;
}

void make_fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

// A listening-free Unix socket bound at `path`; its descriptor stays open.
int make_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  return fd;
}

struct NonRegularFiles : ::testing::Test, tt::LibraryRecords {
  void SetUp() override { open_records("non_regular"); }
  void TearDown() override {
    release_records();
    if (g_logFile) CloseLog();
  }
  bool log_has(const std::string& line) {
    for (const std::string& l : tt::log_lines(log))
      if (l == line) return true;
    return false;
  }
};

// Every opener by name, given a pipe (or a link to one) where it expects a
// file: a prompt refusal with its failure code.
TEST_F(NonRegularFiles, OpenersRefuseAPipeAtOnce) {
  make_fifo(dir.file("eye.bmp"));
  make_fifo(dir.file("lib.ilb"));
  make_fifo(dir.file("iris_control.dat"));
  make_fifo(dir.file("TARVEX_pipe.log"));
  ASSERT_EQ(symlink(dir.file("eye.bmp").c_str(), dir.file("link.bmp").c_str()), 0);
  const int sock = make_socket(dir.file("sock.bmp"));
  struct Case {
    const char* name;
    std::string pipe;
    std::function<bool()> refused;  // runs the call; true when it failed as it should
  };
  const Case cases[] = {
      {"image", dir.file("eye.bmp"),
       [&] {
         ipl_image* image = image_load(tt::u16(dir.file("eye.bmp")).c_str());
         const bool none = image == nullptr;
         image_release(&image);
         return none;
       }},
      {"image through a link", dir.file("eye.bmp"),
       [&] {
         ipl_image* image = image_load(tt::u16(dir.file("link.bmp")).c_str());
         const bool none = image == nullptr;
         image_release(&image);
         return none;
       }},
      {"image that is a socket", "",
       [&] {
         ipl_image* image = image_load(tt::u16(dir.file("sock.bmp")).c_str());
         const bool none = image == nullptr;
         image_release(&image);
         return none;
       }},
      {"library file", dir.file("lib.ilb"),
       [&] { return lib_load(&lib, &desc, tt::u16(dir.file("lib.ilb")).c_str()) == YQP_ILB_OPEN; }},
      {"parameter file", dir.file("iris_control.dat"),
       [&] {
         control_params block;
         return param_read(tt::u16(dir.file("iris_control.dat")).c_str(), &block) == YQP_ERR_PARAM;
       }},
      {"log", dir.file("TARVEX_pipe.log"),
       [&] {
         OpenLog(u"pipe");
         const bool none = g_logFile == nullptr;
         tt::open_test_log("non_regular");
         return none;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool refused = false;
    std::vector<std::string> pipes;
    if (!c.pipe.empty()) pipes.push_back(c.pipe);
    EXPECT_TRUE(returns_without_opening([&] { refused = c.refused(); }, pipes));
    EXPECT_TRUE(refused);
  }
  // The pipes are still pipes: nothing was made in their place.
  for (const char* name : {"eye.bmp", "lib.ilb", "iris_control.dat", "TARVEX_pipe.log"}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
  close(sock);
}

// A pipe where a trace dump is to be written: the line is logged, nothing waits.
TEST_F(NonRegularFiles, ATraceDumpIntoAPipeDoesNotWait) {
  make_fifo(dir.file("dump.jpg"));
  const double values[] = {1.5, 2.5};
  EXPECT_TRUE(returns_without_opening([&] { D_ouput(tt::u16(dir.file("dump.jpg")).c_str(), 2, values); },
                                      {dir.file("dump.jpg")}));
  EXPECT_TRUE(log_has("{D_ouput} is called to print file <<<" + dir.file("dump.jpg") + ">>> \r"));
}

// The scan takes regular files and links to them; a pipe, a socket, a link to
// either and a dangling link named like images are left out, each with a line.
TEST_F(NonRegularFiles, ScanLeavesOutWhatIsNoRegularFile) {
  const std::string eye = dir.file("eyes/e1");
  tt::make_dirs(eye);
  ASSERT_TRUE(tt::write_blank(eye + "/a.bmp"));
  make_fifo(eye + "/b.bmp");
  ASSERT_EQ(symlink((eye + "/a.bmp").c_str(), (eye + "/c.bmp").c_str()), 0);
  ASSERT_EQ(symlink((eye + "/b.bmp").c_str(), (eye + "/d.jpg").c_str()), 0);
  const int sock = make_socket(eye + "/e.jpg");
  ASSERT_EQ(symlink((eye + "/gone.bmp").c_str(), (eye + "/f.bmp").c_str()), 0);
  ASSERT_TRUE(tt::write_blank(eye + "/g.bmp"));
  tt::make_dirs(dir.file("eyes/e2"));
  make_fifo(dir.file("eyes/e2/only.bmp"));

  scan_report report;
  EXPECT_TRUE(returns_without_opening(
      [&] {
        EXPECT_EQ(lib_create_report(&params, &lib, tt::u16(dir.file("eyes")).c_str(), &desc, YQP_LIB_FOLDER, &report),
                  0);
      },
      {eye + "/b.bmp", dir.file("eyes/e2/only.bmp")}));
  std::vector<std::string> paths;
  for (int i = 0; i < lib.nEntry; ++i) {
    paths.push_back(tt::u8(lib.entries[i].path));
    EXPECT_EQ(lib.entries[i].index_in_class, i);
    EXPECT_EQ(lib.entries[i].class_id, 0);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{eye + "/a.bmp", eye + "/c.bmp", eye + "/g.bmp"}));
  EXPECT_EQ(lib.class_count, 1);  // a folder of pipes only is no class
  EXPECT_EQ(report.images, 3);
  EXPECT_EQ(report.not_files, 5);
  EXPECT_EQ(report.long_paths + report.bad_names + report.no_memory + report.folders, 0);

  // The lines are held for the caller's log and written there in order.
  for (const char* name : {"/b.bmp", "/d.jpg", "/e.jpg", "/f.bmp"})
    EXPECT_FALSE(log_has("\t!!!not a regular file, skipped: " + eye + name)) << name;
  scan_report_log(&report);
  EXPECT_EQ(report.held, nullptr);
  const std::vector<std::string> lines = tt::log_lines(log);
  const std::vector<std::string> want = {
      "\t!!!not a regular file, skipped: " + eye + "/b.bmp", "\t!!!not a regular file, skipped: " + eye + "/d.jpg",
      "\t!!!not a regular file, skipped: " + eye + "/e.jpg", "\t!!!not a regular file, skipped: " + eye + "/f.bmp",
      "\t!!!not a regular file, skipped: " + dir.file("eyes/e2/only.bmp")};
  EXPECT_EQ(lines, want);
  close(sock);
}

// Without a report the scan logs as it goes; a report dropped unwritten
// writes nothing.
TEST_F(NonRegularFiles, ScanLinesWithoutAReportOrDropped) {
  tt::make_dirs(dir.file("eyes/e1"));
  make_fifo(dir.file("eyes/e1/p.bmp"));
  const std::string line = "\t!!!not a regular file, skipped: " + dir.file("eyes/e1/p.bmp");
  scan_report report;
  ASSERT_EQ(lib_create_report(&params, &lib, tt::u16(dir.file("eyes")).c_str(), &desc, YQP_LIB_FOLDER, &report), 0);
  scan_report_free(&report);
  EXPECT_FALSE(log_has(line));
  lib_free(&lib);
  ASSERT_EQ(lib_create(&params, &lib, tt::u16(dir.file("eyes")).c_str(), &desc, YQP_LIB_FOLDER), 0);
  EXPECT_EQ(lib.nEntry, 0);
  EXPECT_TRUE(log_has(line));
}

// An entry whose path names a pipe fails its localisation; the phase goes on
// and the entry after it is localised as usual, on one thread or several.
TEST_F(NonRegularFiles, AnEntryThatIsAPipeFailsWithoutWaiting) {
  ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, 0, 120, 140)), dir.file("eye.bmp")));
  make_fifo(dir.file("pipe.bmp"));
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    lib_set_threads(threads);
    lib_free(&lib);
    ASSERT_EQ(lib_create(&params, &lib, tt::u16(dir.file("pipe.bmp")).c_str(), &desc, 0), 0);
    ASSERT_EQ(lib_add_entry(&lib, tt::u16(dir.file("eye.bmp")).c_str(), 0, 1), 0);
    ASSERT_EQ(lib_add_entry(&lib, tt::u16(dir.file("pipe.bmp")).c_str(), 0, 2), 0);
    lib.class_count = 3;
    int result = 1;
    EXPECT_TRUE(returns_without_opening([&] { result = lib_locate_all(&lib); }, {dir.file("pipe.bmp")}));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lib.entries[0].status, YQP_ENTRY_FAILED);
    EXPECT_NE(lib.entries[1].status, YQP_ENTRY_FAILED);
    EXPECT_NE(lib.entries[1].status, YQP_ENTRY_NEW);
    EXPECT_EQ(lib.entries[2].status, YQP_ENTRY_FAILED);
  }
  lib_set_threads(0);
}

}  // namespace
