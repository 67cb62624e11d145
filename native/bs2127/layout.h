// BS.2051 loudspeaker layouts with the positions object rendering needs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/bs2127/geometry.h"

namespace vemra::bs2127 {

struct Loudspeaker {
  std::string name;  // BS.2051 name with an ASCII '-', e.g. "M-030"
  double nominal_az = 0, nominal_el = 0;
  double real_az = 0, real_el = 0;  // the installed position; nominal unless told otherwise
  bool is_lfe = false;
  Vec3 cube;  // position in the allocentric (cube) room
};

struct Layout {
  std::string name;
  std::vector<Loudspeaker> channels;  // output order, LFE included

  std::optional<size_t> index_of(std::string_view channel) const;
  bool has(std::string_view channel) const { return index_of(channel).has_value(); }
  // Output indices of the channels that take part in panning.
  std::vector<size_t> non_lfe_indices() const;
};

// "0+2+0", "0+5+0", "2+5+0", "4+5+0", "4+5+1", "3+7+0", "4+9+0", "9+10+3", "0+7+0", "4+7+0";
// nothing for other names. The two-channel 0+2+0 serves DirectSpeakers mapping and the cube
// panner only: the point-source panner needs loudspeakers around the listener.
std::optional<Layout> bs2051_layout(std::string_view name);
std::vector<std::string> bs2051_layout_names();

}  // namespace vemra::bs2127
