#include "app/multi_mono/channel.h"

#include <algorithm>
#include <initializer_list>

#include "app/multi_mono/text.h"

namespace vemra::multi_mono {

namespace {

struct ChannelNames {
  const char* json;
  const char* label;
};
constexpr ChannelNames kNames[8] = {{"l", "L"},     {"r", "R"},   {"c", "C"},   {"lfe", "LFE"},
                                    {"ls", "Ls"},   {"rs", "Rs"}, {"lb", "Lb"}, {"rb", "Rb"}};

struct TokenRow {
  Channel channel;
  std::initializer_list<std::string_view> tokens;
};

const TokenRow kTokens51[] = {
    {Channel::L, {"l", "fl", "left"}},
    {Channel::R, {"r", "fr", "right"}},
    {Channel::C, {"c", "fc", "ctr", "center", "centre"}},
    {Channel::Lfe, {"lfe", "sub", "woofer"}},
    {Channel::Ls, {"ls", "sl", "bl", "lss", "lsurround", "surroundl", "leftsurround", "surroundleft", "left_surround",
                   "surround_left"}},
    {Channel::Rs, {"rs", "sr", "br", "rss", "rsurround", "surroundr", "rightsurround", "surroundright",
                   "right_surround", "surround_right"}},
};

const TokenRow kTokens71[] = {
    {Channel::L, {"l", "fl", "left"}},
    {Channel::R, {"r", "fr", "right"}},
    {Channel::C, {"c", "fc", "ctr", "center", "centre"}},
    {Channel::Lfe, {"lfe", "sub", "woofer"}},
    {Channel::Ls, {"ls", "sl", "lss", "sil", "sideleft", "leftside", "side_left", "left_side"}},
    {Channel::Rs, {"rs", "sr", "rss", "sir", "sideright", "rightside", "side_right", "right_side"}},
    {Channel::Lb, {"lb", "bl", "lrs", "lsr", "lbs", "backleft", "leftback", "rearleft", "back_left", "left_back",
                   "rear_left"}},
    {Channel::Rb, {"rb", "br", "rrs", "rsr", "rbs", "backright", "rightback", "rearright", "back_right",
                   "right_back", "rear_right"}},
};

// 7.1 position of each channel value: L R C LFE Lb Rb Ls Rs.
constexpr size_t kPosition71[8] = {0, 1, 2, 3, 6, 7, 4, 5};
constexpr Channel kOrder71[8] = {Channel::L,  Channel::R,  Channel::C,  Channel::Lfe,
                                 Channel::Lb, Channel::Rb, Channel::Ls, Channel::Rs};

// Trailing white space, then trailing " -._", then white space on both ends.
std::string_view clean_base(std::string_view s) {
  s = trim_end(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '-' || s.back() == '.' || s.back() == '_')) s.remove_suffix(1);
  return trim(s);
}

std::optional<std::string_view> file_name_view(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string_view stem_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

const char* channel_json_name(Channel c) { return kNames[static_cast<size_t>(c)].json; }
const char* channel_label(Channel c) { return kNames[static_cast<size_t>(c)].label; }

std::optional<Channel> channel_from_json_name(std::string_view name) {
  for (size_t i = 0; i < 8; ++i)
    if (name == kNames[i].json) return static_cast<Channel>(i);
  return std::nullopt;
}

const char* layout_json_name(Layout layout) { return layout == Layout::Surround71 ? "surround71" : "surround51"; }
const char* layout_label(Layout layout) { return layout == Layout::Surround71 ? "7.1" : "5.1"; }
size_t layout_channel_count(Layout layout) { return layout == Layout::Surround71 ? 8 : 6; }
bool layout_has(Layout layout, Channel c) { return layout == Layout::Surround71 || static_cast<size_t>(c) < 6; }

size_t layout_position(Layout layout, Channel c) {
  return layout == Layout::Surround71 ? kPosition71[static_cast<size_t>(c)] : static_cast<size_t>(c);
}

Channel channel_at(Layout layout, size_t position) {
  return layout == Layout::Surround71 ? kOrder71[position] : static_cast<Channel>(position);
}

std::optional<Channel> match_channel_token(std::string_view token, bool seven_one) {
  const std::string t = ascii_lower(trim(token));
  auto find = [&](const auto& table) -> std::optional<Channel> {
    for (const TokenRow& row : table)
      if (std::find(row.tokens.begin(), row.tokens.end(), t) != row.tokens.end()) return row.channel;
    return std::nullopt;
  };
  return seven_one ? find(kTokens71) : find(kTokens51);
}

std::optional<std::string> utf8_file_name(const std::string& path) {
  auto name = file_name_view(path);
  if (!name || !is_utf8(*name)) return std::nullopt;
  return std::string(*name);
}

std::optional<std::string> file_stem(const std::string& path) {
  auto name = file_name_view(path);
  if (!name || !is_utf8(*name)) return std::nullopt;
  return std::string(stem_of(*name));
}

std::string path_basename(const std::string& path) { return utf8_file_name(path).value_or(path); }

Result<ParsedTrackChannel> parse_channel_from_path(const std::string& path, bool seven_one) {
  const auto name = utf8_file_name(path);
  if (!name) {
    return MultiMonoError{ErrorCode::CorruptWav, path_basename(path), std::nullopt,
                          cat("Invalid file path: ", path)};
  }
  const std::string_view stem = trim(stem_of(*name));
  auto result = [&](std::string_view base, Channel c) { return ParsedTrackChannel{path, std::string(base), c}; };

  // Bracket form: "Mix (LFE)", "Mix [Ls]", "Mix {R}".
  if (!stem.empty()) {
    const char close = stem.back();
    const char open = close == ')' ? '(' : close == ']' ? '[' : close == '}' ? '{' : 0;
    if (open) {
      const size_t at = stem.rfind(open);
      if (at != std::string_view::npos) {
        const auto token = stem.substr(at + 1, stem.size() - at - 2);
        if (auto c = match_channel_token(token, seven_one)) {
          const auto base = clean_base(stem.substr(0, at));
          if (!base.empty()) return result(base, *c);
        }
      }
    }
  }
  // Separator form: "Mix_L", "Mix-R", "Mix.C", "Mix Ls".
  for (const char sep : {'_', '-', '.', ' '}) {
    const size_t at = stem.rfind(sep);
    if (at == std::string_view::npos) continue;
    if (auto c = match_channel_token(stem.substr(at + 1), seven_one)) {
      const auto base = clean_base(stem.substr(0, at));
      if (!base.empty()) return result(base, *c);
    }
  }
  return MultiMonoError{ErrorCode::NoChannelToken, *name, std::nullopt,
                        cat("Could not identify ", seven_one ? "7.1" : "5.1", " channel token in filename: '", *name,
                            "'")};
}

}  // namespace vemra::multi_mono
