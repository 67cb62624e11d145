// UTC time as text, e.g. 2024-02-29T12:34:56Z, for logs and diagnostics.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vemra::app {

using UtcClock = std::function<std::chrono::system_clock::time_point()>;

std::string chrono_like_now_utc();
std::string chrono_like_now_utc(const UtcClock& now);

// Whole seconds since 1970-01-01T00:00:00Z; earlier times count as 0.
std::string utc_text_from_seconds(int64_t seconds);

}  // namespace vemra::app
