#include "native/bs2127/zone_exclusion.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vemra::bs2127 {

namespace {

constexpr double kEps = 1e-6;

bool in_zone(const Loudspeaker& s, const ExclusionZone& zone) {
  if (const auto* c = std::get_if<CartesianZone>(&zone)) {
    const Vec3 p = cart(s.nominal_az, s.nominal_el, 1);
    return c->min_x - kEps < p.x && p.x < c->max_x + kEps && c->min_y - kEps < p.y && p.y < c->max_y + kEps &&
           c->min_z - kEps < p.z && p.z < c->max_z + kEps;
  }
  const auto& z = std::get<PolarZone>(zone);
  const double el = s.nominal_el;
  return el - kEps < z.max_elevation && el + kEps > z.min_elevation &&
         (std::abs(el) > 90 - kEps || inside_angle_range(s.nominal_az, z.min_azimuth, z.max_azimuth, kEps));
}

int layer_of(double el) { return el < -10 ? 0 : el < 10 ? 1 : el < 75 ? 2 : 3; }
double sign_dead_zone(double v) { return v > kEps ? 1.0 : v < -kEps ? -1.0 : 0.0; }

}  // namespace

std::vector<bool> excluded_channels(const Layout& layout, const std::vector<ExclusionZone>& zones) {
  std::vector<bool> out;
  for (size_t i : layout.non_lfe_indices()) {
    const Loudspeaker& s = layout.channels[i];
    out.push_back(std::any_of(zones.begin(), zones.end(), [&](const ExclusionZone& z) { return in_zone(s, z); }));
  }
  return out;
}

void complete_cube_rows(const Layout& layout, std::vector<bool>& excluded) {
  const auto idx = layout.non_lfe_indices();
  const std::vector<bool> direct = excluded;
  for (size_t i = 0; i < idx.size(); ++i) {
    const Vec3 p = layout.channels[idx[i]].cube;
    if (!direct[i] || std::abs(p.x) != 1 || std::abs(p.y) == 1) continue;
    for (size_t j = 0; j < idx.size(); ++j) {
      const Vec3 q = layout.channels[idx[j]].cube;
      if (q.y == p.y && q.z == p.z) excluded[j] = true;
    }
  }
  if (std::all_of(excluded.begin(), excluded.end(), [](bool b) { return b; }))
    std::fill(excluded.begin(), excluded.end(), false);
}

ZoneDownmix::ZoneDownmix(const Layout& layout) {
  static constexpr int kLayerPriority[4][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {3, 2, 0, 1}, {3, 2, 1, 0}};
  const auto idx = layout.non_lfe_indices();
  const size_t n = idx.size();
  std::vector<Vec3> pos;
  std::vector<int> layer;
  for (size_t i : idx) {
    pos.push_back(cart(layout.channels[i].nominal_az, layout.channels[i].nominal_el, 1));
    layer.push_back(layer_of(layout.channels[i].nominal_el));
  }
  groups_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    using Key = std::array<double, 4>;
    struct Group {
      Key key;
      std::vector<size_t> members;
    };
    std::vector<Group> groups;
    for (size_t j = 0; j < n; ++j) {
      const Key key = {double(kLayerPriority[layer[i]][layer[j]]),
                       std::abs(sign_dead_zone(pos[i].y) - sign_dead_zone(pos[j].y)), norm(pos[i] - pos[j]),
                       std::abs(pos[i].y - pos[j].y)};
      auto same = [&](const Group& g) {
        for (int k = 0; k < 4; ++k)
          if (std::abs(g.key[size_t(k)] - key[size_t(k)]) >= kEps) return false;
        return true;
      };
      auto it = std::find_if(groups.begin(), groups.end(), same);
      if (it != groups.end()) it->members.push_back(j);
      else groups.push_back({key, {j}});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
    for (auto& g : groups) groups_[i].push_back(std::move(g.members));
  }
}

void ZoneDownmix::apply(std::span<double> gains, const std::vector<bool>& excluded) const {
  const size_t n = groups_.size();
  const size_t count = size_t(std::count(excluded.begin(), excluded.end(), true));
  if (count == 0 || count == n) return;
  std::vector<double> power(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (const auto& group : groups_[i]) {
      const size_t kept = size_t(std::count_if(group.begin(), group.end(), [&](size_t j) { return !excluded[j]; }));
      if (kept == 0) continue;
      for (size_t j : group)
        if (!excluded[j]) power[j] += gains[i] * gains[i] / double(kept);
      break;
    }
  }
  for (size_t j = 0; j < n; ++j) gains[j] = std::sqrt(power[j]);
}

}  // namespace vemra::bs2127
