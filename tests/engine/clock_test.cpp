// Time of day as text: with and without seconds, and a buffer too small.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/clock.h"
#include "tests/support/fixtures.h"

namespace {

TEST(TimeOfDay, SecondsAndTheirSeparatorCanBeLeftOut) {
  setenv("LC_ALL", "C", 1);
  char16_t buf[32];
  EXPECT_EQ(time_of_day_text(buf, 32), 8);
  EXPECT_TRUE(std::regex_match(tt::u8(buf), std::regex("\\d\\d:\\d\\d:\\d\\d"))) << tt::u8(buf);
  EXPECT_EQ(time_of_day_text(buf, 32, false), 5);
  EXPECT_TRUE(std::regex_match(tt::u8(buf), std::regex("\\d\\d:\\d\\d"))) << tt::u8(buf);
  // A short buffer keeps what fits, terminated.
  EXPECT_EQ(time_of_day_text(buf, 3, false), 2);
  EXPECT_EQ(buf[2], 0);
}

}  // namespace
