#include "app/shell/clock_text.h"

#include <gtest/gtest.h>

namespace vemra::app {
namespace {

using namespace std::chrono;

system_clock::time_point at(int64_t seconds, int64_t extra_ms = 0) {
  return system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + milliseconds(extra_ms)));
}

TEST(ChronoLikeNowUtc, FormatsTheInjectedClock) {
  struct Case {
    int64_t seconds;
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1709210096, 0, "2024-02-29T12:34:56Z"},
      {1709210096, 999, "2024-02-29T12:34:56Z"},  // whole seconds, never rounded up
      {-1, 0, "1970-01-01T00:00:00Z"},            // before 1970 counts as the epoch
      {-86400 * 365 * 30LL, 0, "1970-01-01T00:00:00Z"},
      {0, -500, "1970-01-01T00:00:00Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {951868800, 0, "2000-03-01T00:00:00Z"},
      {4107542399, 0, "2100-02-28T23:59:59Z"},
      {4107542400, 0, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chrono_like_now_utc([&] { return at(c.seconds, c.ms); }), c.text);
  }
}

TEST(ChronoLikeNowUtc, FarDatesBeyondTheClockRange) {
  EXPECT_EQ(utc_text_from_seconds(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(utc_text_from_seconds(INT64_MIN), "1970-01-01T00:00:00Z");
}

TEST(ChronoLikeNowUtc, SystemClockHasTheShape) {
  std::string now = chrono_like_now_utc();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], 'Z');
}

}  // namespace
}  // namespace vemra::app
