#include "app/shell/clock_text.h"

#include "app/datafolder/utc_text.h"

namespace vemra::app {

std::string utc_text_from_seconds(int64_t seconds) { return utc_timestamp(seconds); }

std::string chrono_like_now_utc(const UtcClock& now) {
  auto since_epoch = now().time_since_epoch();
  return utc_text_from_seconds(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

std::string chrono_like_now_utc() { return chrono_like_now_utc([] { return std::chrono::system_clock::now(); }); }

}  // namespace vemra::app
