// Finding a whole multi-mono set beside one opened file, and the rule that a set's members agree.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/multi_mono/channel.h"
#include "app/multi_mono/wav_inspect.h"

namespace vemra::multi_mono {

struct SiblingGroup {
  Layout layout = Layout::Surround51;
  std::vector<std::string> paths;  // in the layout's channel order
  std::string base_name;

  nlohmann::ordered_json to_json() const;
};

inline constexpr size_t kSiblingScanLimit = 2000;

// Never an error: any failure means no group.
std::optional<SiblingGroup> scan_multi_mono_siblings(const std::string& path);

// Every entry must match the first in rate, encoding, bits, valid bits and length.
// Returns the first entry (the reference format).
Result<MonoWavInfo> verify_consistency(const std::vector<MonoWavInfo>& infos, const std::vector<std::string>& paths,
                                       bool seven_one);

}  // namespace vemra::multi_mono
