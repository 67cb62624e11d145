// Gains of one object audioBlockFormat over a loudspeaker layout: screen handling, channel lock,
// divergence, extent, zone exclusion, then the direct/diffuse split.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "native/bs2127/allocentric_panner.h"
#include "native/bs2127/layout.h"
#include "native/bs2127/object_metadata.h"
#include "native/bs2127/polar_extent.h"
#include "native/bs2127/zone_exclusion.h"

namespace vemra::bs2127 {

struct BlockGains {
  std::vector<double> direct;   // one per layout channel, LFE included (always 0)
  std::vector<double> diffuse;
};

class ObjectGainCalculator {
 public:
  // reproduction_screen: the screen in the room; none disables screen scaling and edge lock.
  static std::variant<ObjectGainCalculator, std::string> create(const Layout& layout,
                                                                std::optional<Screen> reproduction_screen = default_screen());

  const Layout& layout() const { return layout_; }
  size_t channel_count() const { return layout_.channels.size(); }

  // Gains of one block, or an error text for metadata that cannot be rendered.
  std::variant<BlockGains, std::string> calculate(const ObjectBlock& block, const ObjectContext& object) const;

 private:
  ObjectGainCalculator(Layout layout, PolarExtentPanner extent, std::optional<Screen> screen,
                       std::optional<ScreenEdges> edges);

  Vec3 apply_screen(const ObjectBlock& block, const ObjectContext& object, Vec3 p, std::string& error) const;
  Vec3 lock_polar(Vec3 p, double max_distance, bool has_max) const;
  Vec3 lock_cube(Vec3 p, double max_distance, bool has_max, const std::vector<bool>& excluded) const;
  std::vector<double> polar_gains(const ObjectBlock& block, Vec3 p, const ObjectContext& object) const;
  std::vector<double> cube_gains(const ObjectBlock& block, Vec3 p, const std::vector<bool>& excluded) const;
  size_t lock_choice(const std::vector<size_t>& tied) const;

  Layout layout_;
  std::vector<size_t> panned_;  // layout indices of the non-LFE channels
  PolarExtentPanner extent_;
  AllocentricPanner cube_all_;  // every non-LFE loudspeaker: the usual case, built once
  ZoneDownmix downmix_;
  std::optional<Screen> screen_;
  std::optional<ScreenEdges> edges_;
  bool compensate_ = false;  // the layout has U+045
  std::vector<size_t> lock_priority_;  // rank of each panned channel, 0 = chosen first among ties
};

}  // namespace vemra::bs2127
