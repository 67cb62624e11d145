#include "native/bs2127/layout.h"

#include <array>
#include <cmath>
#include <limits>

#include "native/bs2127/point_conversion.h"

namespace vemra::bs2127 {

namespace {

struct Entry {
  const char* name;
  double az, el;
  bool lfe;
  double x, y, z;
};

struct Table {
  const char* layout;
  std::vector<Entry> entries;
};

// BS.2051 gives the screen loudspeakers no cube position: theirs follows from their direction by
// the standard's polar-to-cube point mapping.
constexpr double kFromDirection = std::numeric_limits<double>::quiet_NaN();

// LFE channels carry BS.2051's placeholder direction; object rendering never pans to them.
// M+SC/M-SC have no fixed direction in BS.2051 either: they sit at its placeholder of 15 degrees.
const std::vector<Table>& tables() {
  static const std::vector<Table> all = {
      {"0+2+0", {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}}},
      {"0+5+0",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+110", 110, 0, false, -1, -1, 0},
        {"M-110", -110, 0, false, 1, -1, 0}}},
      {"2+5+0",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+110", 110, 0, false, -1, -1, 0},
        {"M-110", -110, 0, false, 1, -1, 0}, {"U+030", 30, 30, false, -1, 1, 1},
        {"U-030", -30, 30, false, 1, 1, 1}}},
      {"4+5+0",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+110", 110, 0, false, -1, -1, 0},
        {"M-110", -110, 0, false, 1, -1, 0}, {"U+030", 30, 30, false, -1, 1, 1},
        {"U-030", -30, 30, false, 1, 1, 1}, {"U+110", 110, 30, false, -1, -1, 1},
        {"U-110", -110, 30, false, 1, -1, 1}}},
      {"4+5+1",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+110", 110, 0, false, -1, -1, 0},
        {"M-110", -110, 0, false, 1, -1, 0}, {"U+030", 30, 30, false, -1, 1, 1},
        {"U-030", -30, 30, false, 1, 1, 1}, {"U+110", 110, 30, false, -1, -1, 1},
        {"U-110", -110, 30, false, 1, -1, 1}, {"B+000", 0, -30, false, 0, 1, -1}}},
      {"3+7+0",
       {{"M+000", 0, 0, false, 0, 1, 0}, {"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0},
        {"U+045", 45, 30, false, -1, 1, 1}, {"U-045", -45, 30, false, 1, 1, 1},
        {"M+090", 90, 0, false, -1, 0, 0}, {"M-090", -90, 0, false, 1, 0, 0},
        {"M+135", 135, 0, false, -1, -1, 0}, {"M-135", -135, 0, false, 1, -1, 0},
        {"UH+180", 180, 45, false, 0, -1, 1}, {"LFE1", 45, -30, true, -1, 1, -1},
        {"LFE2", -45, -30, true, 1, 1, -1}}},
      {"9+10+3",
       {{"M+060", 60, 0, false, -1, 0.414214, 0}, {"M-060", -60, 0, false, 1, 0.414214, 0},
        {"M+000", 0, 0, false, 0, 1, 0}, {"LFE1", 45, -30, true, -1, 1, -1},
        {"M+135", 135, 0, false, -1, -1, 0}, {"M-135", -135, 0, false, 1, -1, 0},
        {"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0},
        {"M+180", 180, 0, false, 0, -1, 0}, {"LFE2", -45, -30, true, 1, 1, -1},
        {"M+090", 90, 0, false, -1, 0, 0}, {"M-090", -90, 0, false, 1, 0, 0},
        {"U+045", 45, 30, false, -1, 1, 1}, {"U-045", -45, 30, false, 1, 1, 1},
        {"U+000", 0, 30, false, 0, 1, 1}, {"T+000", 0, 90, false, 0, 0, 1},
        {"U+135", 135, 30, false, -1, -1, 1}, {"U-135", -135, 30, false, 1, -1, 1},
        {"U+090", 90, 30, false, -1, 0, 1}, {"U-090", -90, 30, false, 1, 0, 1},
        {"U+180", 180, 30, false, 0, -1, 1}, {"B+000", 0, -30, false, 0, 1, -1},
        {"B+045", 45, -30, false, -1, 1, -1}, {"B-045", -45, -30, false, 1, 1, -1}}},
      {"0+7+0",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+090", 90, 0, false, -1, 0, 0},
        {"M-090", -90, 0, false, 1, 0, 0}, {"M+135", 135, 0, false, -1, -1, 0},
        {"M-135", -135, 0, false, 1, -1, 0}}},
      {"4+9+0",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+090", 90, 0, false, -1, 0, 0},
        {"M-090", -90, 0, false, 1, 0, 0}, {"M+135", 135, 0, false, -1, -1, 0},
        {"M-135", -135, 0, false, 1, -1, 0}, {"U+045", 45, 30, false, -1, 1, 1},
        {"U-045", -45, 30, false, 1, 1, 1}, {"U+135", 135, 30, false, -1, -1, 1},
        {"U-135", -135, 30, false, 1, -1, 1}, {"M+SC", 15, 0, false, kFromDirection, 0, 0},
        {"M-SC", -15, 0, false, kFromDirection, 0, 0}}},
      {"4+7+0",
       {{"M+030", 30, 0, false, -1, 1, 0}, {"M-030", -30, 0, false, 1, 1, 0}, {"M+000", 0, 0, false, 0, 1, 0},
        {"LFE1", 45, -30, true, -1, 1, -1}, {"M+090", 90, 0, false, -1, 0, 0},
        {"M-090", -90, 0, false, 1, 0, 0}, {"M+135", 135, 0, false, -1, -1, 0},
        {"M-135", -135, 0, false, 1, -1, 0}, {"U+045", 45, 30, false, -1, 1, 1},
        {"U-045", -45, 30, false, 1, 1, 1}, {"U+135", 135, 30, false, -1, -1, 1},
        {"U-135", -135, 30, false, 1, -1, 1}}},
  };
  return all;
}

}  // namespace

std::optional<size_t> Layout::index_of(std::string_view channel) const {
  for (size_t i = 0; i < channels.size(); ++i)
    if (channels[i].name == channel) return i;
  return std::nullopt;
}

std::vector<size_t> Layout::non_lfe_indices() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < channels.size(); ++i)
    if (!channels[i].is_lfe) out.push_back(i);
  return out;
}

std::optional<Layout> bs2051_layout(std::string_view name) {
  for (const Table& t : tables()) {
    if (name != t.layout) continue;
    Layout layout{t.layout, {}};
    for (const Entry& e : t.entries) {
      const Vec3 cube = std::isnan(e.x) ? cube_from_polar(e.az, e.el, 1) : Vec3{e.x, e.y, e.z};
      layout.channels.push_back({e.name, e.az, e.el, e.az, e.el, e.lfe, cube});
    }
    return layout;
  }
  return std::nullopt;
}

std::vector<std::string> bs2051_layout_names() {
  std::vector<std::string> names;
  for (const Table& t : tables()) names.emplace_back(t.layout);
  return names;
}

}  // namespace vemra::bs2127
