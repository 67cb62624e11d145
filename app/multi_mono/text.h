// Small text helpers shared by the multi-mono files.
#pragma once
#include <sstream>
#include <string>
#include <string_view>

namespace vemra::multi_mono {

template <typename... T>
std::string cat(const T&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

bool is_utf8(std::string_view s);
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string ascii_lower(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
// A text in double quotes with quotes, backslashes and control bytes escaped.
std::string quoted(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view s);
std::string system_error_text(int err);

}  // namespace vemra::multi_mono
