#include "app/datafolder/utc_text.h"

#include <time.h>

namespace vemra::app {
namespace {

// Zero-padded decimal of `width` digits (the year keeps extra digits if it has them).
char* put_digits(char* p, int64_t value, int width) noexcept {
  char tmp[24];
  int n = 0;
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

}  // namespace

void format_utc_timestamp(int64_t seconds, char (&out)[kUtcTimestampSize]) noexcept {
  if (seconds < 0) seconds = 0;
  // Years beyond 9999 do not fit the fixed layout; clamp rather than overflow the buffer.
  constexpr int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  if (seconds > kLast) seconds = kLast;
  const int64_t days = seconds / 86400;
  const int64_t sod = seconds % 86400;
  const CivilDate d = civil_from_days(days);
  char* p = out;
  p = put_digits(p, d.year, 4);
  *p++ = '-';
  p = put_digits(p, d.month, 2);
  *p++ = '-';
  p = put_digits(p, d.day, 2);
  *p++ = 'T';
  p = put_digits(p, sod / 3600, 2);
  *p++ = ':';
  p = put_digits(p, sod % 3600 / 60, 2);
  *p++ = ':';
  p = put_digits(p, sod % 60, 2);
  *p++ = 'Z';
  *p = '\0';
}

int64_t utc_seconds_now() noexcept {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return ts.tv_sec;
}

std::string utc_timestamp(int64_t seconds) {
  char buf[kUtcTimestampSize];
  format_utc_timestamp(seconds, buf);
  return buf;
}

std::string utc_date(int64_t seconds) { return utc_timestamp(seconds).substr(0, 10); }

std::string utc_timestamp_now() { return utc_timestamp(utc_seconds_now()); }

}  // namespace vemra::app
