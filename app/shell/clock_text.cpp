#include "app/shell/clock_text.h"

#include <cstdio>

namespace vemra::app {

std::string utc_text_from_seconds(int64_t seconds) {
  uint64_t secs = seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  uint64_t days = secs / 86400;
  uint64_t sod = secs % 86400;
  uint64_t hour = sod / 3600, minute = sod % 3600 / 60, second = sod % 60;

  // Civil from days: eras of 400 years, years starting on 1 March.
  int64_t z = static_cast<int64_t>(days) + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) year += 1;

  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<unsigned long long>(hour),
                static_cast<unsigned long long>(minute), static_cast<unsigned long long>(second));
  return out;
}

std::string chrono_like_now_utc(const UtcClock& now) {
  auto since_epoch = now().time_since_epoch();
  return utc_text_from_seconds(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

std::string chrono_like_now_utc() { return chrono_like_now_utc([] { return std::chrono::system_clock::now(); }); }

}  // namespace vemra::app
