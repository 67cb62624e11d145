// Speaker channels of multi-mono sets and the channel tokens in their file names.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/multi_mono/multi_mono_error.h"

namespace vemra::multi_mono {

enum class Channel : uint8_t { L = 0, R = 1, C = 2, Lfe = 3, Ls = 4, Rs = 5, Lb = 6, Rb = 7 };

const char* channel_json_name(Channel c);  // "l", "lfe", ...
const char* channel_label(Channel c);      // "L", "LFE", ...
std::optional<Channel> channel_from_json_name(std::string_view name);

enum class Layout { Surround51, Surround71 };

const char* layout_json_name(Layout layout);  // "surround51" / "surround71"
const char* layout_label(Layout layout);      // "5.1" / "7.1"
size_t layout_channel_count(Layout layout);   // 6 / 8
bool layout_has(Layout layout, Channel c);
// Position of a channel in the set's (and the prepared file's) channel order:
// 5.1 L R C LFE Ls Rs; 7.1 L R C LFE Lb Rb Ls Rs.
size_t layout_position(Layout layout, Channel c);
Channel channel_at(Layout layout, size_t position);

std::optional<Channel> match_channel_token(std::string_view token, bool seven_one);

struct ParsedTrackChannel {
  std::string path;
  std::string base_name;
  Channel channel;
};

Result<ParsedTrackChannel> parse_channel_from_path(const std::string& path, bool seven_one);

// The file name, or the whole path when there is none or it is not UTF-8.
std::string path_basename(const std::string& path);
// The file name when it exists and is UTF-8.
std::optional<std::string> utf8_file_name(const std::string& path);
// The file name without its extension, when it exists and is UTF-8.
std::optional<std::string> file_stem(const std::string& path);

}  // namespace vemra::multi_mono
