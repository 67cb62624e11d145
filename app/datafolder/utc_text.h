// UTC calendar texts from seconds since 1970. Pure arithmetic, so the crash handler can use it
// inside a signal handler.
#pragma once
#include <cstdint>
#include <string>

namespace vemra::app {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count since 1970-01-01 (era-based civil-from-days).
constexpr CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr size_t kUtcTimestampSize = 21;  // "YYYY-MM-DDTHH:MM:SSZ" + NUL

// Writes "YYYY-MM-DDTHH:MM:SSZ" into `out` (NUL-terminated). Negative seconds count as 0.
// Async-signal-safe.
void format_utc_timestamp(int64_t seconds, char (&out)[kUtcTimestampSize]) noexcept;

// Seconds since 1970 from the system clock; 0 when the clock is earlier. Async-signal-safe.
int64_t utc_seconds_now() noexcept;

std::string utc_timestamp(int64_t seconds);  // 2026-03-07T14:05:09Z
std::string utc_date(int64_t seconds);       // 2026-03-07
std::string utc_timestamp_now();

}  // namespace vemra::app
