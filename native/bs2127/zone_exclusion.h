// Which loudspeakers an object's exclusion zones switch off, and where their energy goes instead.
#pragma once
#include <span>
#include <vector>

#include "native/bs2127/layout.h"
#include "native/bs2127/object_metadata.h"

namespace vemra::bs2127 {

// Flags over the layout's non-LFE channels (layout order), decided on nominal directions.
std::vector<bool> excluded_channels(const Layout& layout, const std::vector<ExclusionZone>& zones);

// Adds the allocentric rule: excluding a side loudspeaker off the cube corners takes its whole
// left-right row with it. Then, if nothing would remain, nothing is excluded.
void complete_cube_rows(const Layout& layout, std::vector<bool>& excluded);

// Sends the power of excluded channels to their nearest remaining group (same layer first, then
// same side front/back, then nearest), in equal shares.
class ZoneDownmix {
 public:
  explicit ZoneDownmix(const Layout& layout);
  // In place over the non-LFE gains; nothing changes when nothing or everything is excluded.
  void apply(std::span<double> gains, const std::vector<bool>& excluded) const;
  // Groups of channel i, best first (for tests and diagnostics).
  const std::vector<std::vector<size_t>>& groups(size_t i) const { return groups_[i]; }

 private:
  std::vector<std::vector<std::vector<size_t>>> groups_;
};

}  // namespace vemra::bs2127
