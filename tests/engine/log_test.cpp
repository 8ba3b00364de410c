// The log file's exact bytes, the log modes and the UTF-16 formatter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "engine/log.h"
#include "tarvex/tarvex.h"
#include "tests/support/fixtures.h"

namespace {

// The open and close lines end in "\r\n" of their own: CR CR LF in the file.
const std::regex k_openLine("file open: [0-9]{1,2}:[0-9]{2}:[0-9]{2}\r\r\n");

// A process's first open: 0, or which check failed.
int first_open() {
  // The mode is checked before anything opens a log, so check 1 fails only when a log mode was
  // already set in this process before any open.
  if (g_logMode != YQP_LOG_NONE) return 1;
  tt::TempDir dir;
  tt::FeedbackChannel channel;
  // Logging before the first open must reach neither a file nor the channel's window; check 2
  // fails if the window received any message from it.
  LogPrint(u"dropped %d", 1);
  channel.withdraw();
  if (!channel.win.messages().empty()) return 2;
  const std::string log = tt::open_test_log("first");
  if (g_logMode != YQP_LOG_FILE) return 3;
  // The new log must hold only its open line, which shows that "dropped 1" was discarded and not
  // held back for the file.
  return std::regex_match(tt::read_file(log), k_openLine) ? 0 : 4;
}

TEST(LogDeathTest, NothingIsWrittenBeforeTheFirstOpen) {
  // The threadsafe style runs the test binary again, so g_logMode starts at its initial value even
  // if other tests have already opened logs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, whatever ran before
  // _exit hands first_open's result over as the exit code, so a nonzero code names the check that
  // failed.
  EXPECT_EXIT(_exit(first_open()), ::testing::ExitedWithCode(0), "");
}

TEST(Log, TextModeBytes) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("bytes");
  LogPrint(u"plain");
  LogPrint(u"ends in crlf\r\n");
  LogPrint(u"two\nlines");
  LogPrint(u"latin \u00e9\u00ff, wide \u0141 and \U0001F600.");
  CloseLog();
  const std::string bytes = tt::read_file(log);
  // The open line ends at the first CR CR LF, and adding 3 steps past those three bytes.
  const size_t open_end = bytes.find("\r\r\n") + 3;
  EXPECT_TRUE(std::regex_match(bytes.substr(0, open_end), k_openLine));
  const std::string body = bytes.substr(open_end);
  // Each LogPrint appends CRLF and turns every LF into CRLF, so text ending in "\r\n" gives CR CR
  // LF and then another CRLF; characters up to U+00FF become one byte, and any other character,
  // including a surrogate pair, becomes one '?'.
  const std::string expected =
      "plain\r\n"
      "ends in crlf\r\r\n\r\n"
      "two\r\nlines\r\n"
      "latin \xe9\xff, wide ? and ?.\r\n";
  // This check comes first so that the substr below never starts past the end of the body.
  ASSERT_GE(body.size(), expected.size());
  EXPECT_EQ(body.substr(0, expected.size()), expected);
  EXPECT_TRUE(
      std::regex_match(body.substr(expected.size()), std::regex("file close: [0-9]{1,2}:[0-9]{2}:[0-9]{2}\r\r\n")));
}

TEST(Log, LongTextStaysOneLine) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("long");
  // 7000 characters through %s show that a long argument is neither split nor cut short.
  const std::u16string text(7000, u'x');
  LogPrint(u"%s|", text.c_str());
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{std::string(7000, 'x') + "|"});
}

TEST(Log, ReopenClosesWithoutCloseLineAndCloseStopsWriting) {
  tt::TempDir dir;
  const std::string first = tt::open_test_log("a");
  LogPrint(u"in a");
  const std::string second = tt::open_test_log("b");
  EXPECT_EQ(g_logFileName, u"./TARVEX_b.log");
  LogPrint(u"in b");
  // Reopening closed "a" without writing a close line.
  EXPECT_EQ(tt::log_lines(first), std::vector<std::string>{"in a"});
  CloseLog();
  // CloseLog leaves the mode at FILE with no file, so "after close" is dropped.
  EXPECT_EQ(g_logMode, YQP_LOG_FILE);
  LogPrint(u"after close");
  CloseLog();  // nothing open: does nothing
  const auto lines = tt::log_lines(second);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "in b");
  EXPECT_EQ(lines[1].rfind("file close: ", 0), 0u);
}

TEST(Log, UnopenableFileKeepsFileModeAndWritesNothing) {
  tt::TempDir dir;
  // The folder does not exist, so opening fails; the mode stays FILE with a null file, and writes
  // are dropped without error.
  OpenLog(u"no/such/folder/x");
  EXPECT_EQ(g_logMode, YQP_LOG_FILE);
  EXPECT_EQ(g_logFile, nullptr);
  LogPrint(u"lost");
  CloseLog();
  const std::string log = tt::open_test_log("later");
  LogPrint(u"kept");
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"kept"});
}

TEST(Log, NoneAndUnknownModesWriteNothing) {
  tt::TempDir dir;
  const std::string log = tt::open_test_log("modes");
  g_logMode = YQP_LOG_NONE;
  LogPrint(u"none");
  // Any mode other than FILE writes nothing.
  g_logMode = 12345;
  LogPrint(u"unknown");
  g_logMode = YQP_LOG_FILE;
  LogPrint(u"file");
  EXPECT_EQ(tt::log_lines(log), std::vector<std::string>{"file"});
}

TEST(Format, Conversions) {
  struct Case {
    std::u16string got;
    std::u16string want;
  } cases[] = {
      {u16_format(u"%d|%5d|%-4d|%03d", -7, 42, 3, 9), u"-7|   42|3   |009"},
      {u16_format(u"%u %x %X %o", 4000000000u, 255u, 255u, 8u), u"4000000000 ff FF 10"},
      {u16_format(u"%ld %lld %I64d", 5L, -6LL, 7LL), u"5 -6 7"},
      {u16_format(u"%f %.2f %8.3f %e %g", 1.5, 2.345, -3.14159, 1234.5, 0.0001),
       u"1.500000 2.35   -3.142 1.234500e+03 0.0001"},
      {u16_format(u"%s=%-5s|%5s|%.2s", u"key", u"ab", u"cd", u"wxyz"), u"key=ab   |   cd|wx"},
      {u16_format(u"%hs and %c%c", "narrow", u'o', 0x141), u"narrow and o\u0141"},
      {u16_format(u"100%% %*d %.*f", 4, 1, 1, 2.25), u"100%    1 2.2"},
      {u16_format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {u16_format(u"tail %"), u"tail %"},
  };
  // Comparing as UTF-8 makes failing strings print readably.
  for (const Case& c : cases) EXPECT_EQ(tt::u8(c.got), tt::u8(c.want));
}

}  // namespace
