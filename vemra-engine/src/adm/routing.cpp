#include "vemra-engine/src/adm/routing.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vemra::adm {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kHalfPower = 0.70710677f;

double wrap_azimuth(double a) {
  double w = std::fmod(a + 180.0, 360.0);
  if (w < 0) w += 360.0;
  return w - 180.0;
}

std::string compact_lower(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::optional<Routes> bed_routes(std::string_view channel_format_name) {
  struct Bed {
    const char* names[4];
    Routes routes;
  };
  static const Bed kBeds[] = {
      {{"l", "left", "roomcentricleft"}, {{L, 1}}},
      {{"r", "right", "roomcentricright"}, {{R, 1}}},
      {{"c", "center", "centre", "roomcentriccenter"}, {{C, 1}}},
      {{"lfe", "roomcentriclfe"}, {{LFE, 1}}},
      {{"ls", "lss", "leftsidesurround", "roomcentricleftsidesurround"}, {{Ls, 1}}},
      {{"rs", "rss", "rightsidesurround", "roomcentricrightsidesurround"}, {{Rs, 1}}},
      {{"lrs", "leftrearsurround", "roomcentricleftrearsurround"}, {{Lrs, 1}}},
      {{"rrs", "rightrearsurround", "roomcentricrightrearsurround"}, {{Rrs, 1}}},
      {{"lts", "lefttopsurround", "roomcentriclefttopsurround"}, {{Ltf, kHalfPower}, {Ltr, kHalfPower}}},
      {{"rts", "righttopsurround", "roomcentricrighttopsurround"}, {{Rtf, kHalfPower}, {Rtr, kHalfPower}}},
  };
  const std::string key = compact_lower(channel_format_name);
  for (const auto& bed : kBeds)
    for (const char* n : bed.names)
      if (n && key == n) return bed.routes;
  return std::nullopt;
}

bool is_lfe_label(std::string_view label) {
  const std::string key = compact_lower(label);
  return key == "lfe" || key == "lfe1" || key == "lfe2";
}

Routes layer_routes(std::span<const RingSpeaker> ring, double azimuth, float gain) {
  if (ring.empty()) return {};
  const double a = wrap_azimuth(azimuth);
  auto pan = [&](const RingSpeaker& lower, double lo, const RingSpeaker& upper, double hi) -> std::optional<Routes> {
    const double g = a < lo ? a + 360.0 : a;
    if (!(lo - 1e-4 <= g && g <= hi + 1e-4)) return std::nullopt;
    const double t = std::clamp((g - lo) / std::max(hi - lo, 1e-6), 0.0, 1.0);
    if (t <= 1e-6) return Routes{{lower.slot, gain}};
    if (t >= 0.999999) return Routes{{upper.slot, gain}};
    return Routes{{lower.slot, float(gain * std::cos(t * kPi / 2))}, {upper.slot, float(gain * std::sin(t * kPi / 2))}};
  };
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    if (auto r = pan(ring[i], ring[i].azimuth, ring[i + 1], ring[i + 1].azimuth)) return *r;
  if (auto r = pan(ring.back(), ring.back().azimuth, ring.front(), ring.front().azimuth + 360.0)) return *r;
  return {};
}

Routes spread_routes(std::span<const RingSpeaker> ring, float gain) {
  Routes routes;
  if (ring.empty()) return routes;
  const float each = float(gain / std::sqrt(double(ring.size())));
  for (const RingSpeaker& s : ring) routes.push_back({s.slot, each});
  return routes;
}

namespace {

// A layer's routes for the horizontal position (x, y). A position without a direction (the
// room centre, or straight overhead) spreads over the whole ring; within kCentreRadius of it the
// panned and the spread routes are mixed by power, so a source moving through it moves smoothly.
Routes position_routes(std::span<const RingSpeaker> ring, double x, double y, float gain) {
  const double r = std::hypot(x, y);
  const double azimuth = r > 0 ? wrap_azimuth(std::atan2(x, y) * 180.0 / kPi) : 0.0;
  if (r >= kCentreRadius) return layer_routes(ring, azimuth, gain);
  const double w = r / kCentreRadius;
  std::array<double, kSlotCount> power{};
  if (w > 0)
    for (const Route& route : layer_routes(ring, azimuth, gain)) power[route.slot] += w * route.gain * route.gain;
  for (const Route& route : spread_routes(ring, gain)) power[route.slot] += (1 - w) * route.gain * route.gain;
  Routes routes;
  for (const RingSpeaker& s : ring)
    if (power[s.slot] > 0) routes.push_back({s.slot, float(std::sqrt(power[s.slot]))});
  return routes;
}

}  // namespace

Routes object_routes(const Position& p, float gain) {
  const double h = std::clamp(double(p.z), 0.0, 1.0);
  Routes routes;
  const double ear = gain * std::sqrt(std::max(1.0 - h * h, 0.0));
  if (ear > 1e-6) routes = position_routes(kEarRing, p.x, p.y, float(ear));
  const double height = gain * h;
  if (height > 1e-6) {
    Routes top = position_routes(kHeightRing, p.x, p.y, float(height));
    routes.insert(routes.end(), top.begin(), top.end());
  }
  return routes;
}

BlockRenderMeta block_render_meta(const AdmBlock& block) {
  BlockRenderMeta meta;
  meta.channel_lock_max_distance = block.channel_lock_max_distance;
  meta.divergence = block.divergence;
  meta.divergence_azimuth_range = block.divergence_azimuth_range;
  meta.channel_lock = block.channel_lock;
  constexpr float kTol = 1e-6f;
  for (size_t s = 0; s < kSlotCount; ++s) {
    const Position& p = kSlotPositions[s];
    for (const Zone& z : block.zones) {
      if (p.x >= z.min_x - kTol && p.x <= z.max_x + kTol && p.y >= z.min_y - kTol && p.y <= z.max_y + kTol &&
          p.z >= z.min_z - kTol && p.z <= z.max_z + kTol) {
        meta.excluded[s] = true;
        break;
      }
    }
  }
  meta.excluded[LFE] = true;
  return meta;
}

Routes source_routes(const Position& p, const BlockRenderMeta& meta, float gain) {
  if (meta.channel_lock) {
    std::optional<size_t> nearest;
    double best = 0;
    for (size_t s = 0; s < kSlotCount; ++s) {
      if (meta.excluded[s]) continue;
      const Position& q = kSlotPositions[s];
      const double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (!nearest || d2 < best) {
        nearest = s;
        best = d2;
      }
    }
    if (nearest && (!meta.channel_lock_max_distance || std::sqrt(best) <= *meta.channel_lock_max_distance))
      return {{Slot(*nearest), gain}};
  }
  Routes routes = object_routes(p, gain);
  const bool hits_excluded = std::any_of(routes.begin(), routes.end(), [&](const Route& r) { return meta.excluded[r.slot]; });
  if (!hits_excluded) return routes;
  double before = 0, after = 0;
  Routes kept;
  for (const Route& r : routes) {
    before += double(r.gain) * r.gain;
    if (!meta.excluded[r.slot]) {
      kept.push_back(r);
      after += double(r.gain) * r.gain;
    }
  }
  if (kept.empty() || after < 1e-12) return routes;
  const double scale = std::sqrt(before / after);
  for (Route& r : kept) r.gain = float(r.gain * scale);
  return kept;
}

Routes object_routes_with_meta(const Position& p, const BlockRenderMeta& meta, float gain) {
  const double d = std::clamp(double(meta.divergence.value_or(0)), 0.0, 1.0);
  if (d <= 1e-6) return source_routes(p, meta, gain);
  const double range = meta.divergence_azimuth_range.value_or(45.0f) * kPi / 180.0;
  struct Source {
    Position p;
    double gain;
  };
  auto rotate = [&](double th) {
    return Position{float(p.x * std::cos(th) + p.y * std::sin(th)), float(p.y * std::cos(th) - p.x * std::sin(th)), p.z};
  };
  const Source sources[3] = {
      {p, gain * std::sqrt(std::max(1.0 - d, 0.0))},
      {rotate(-range), gain * std::sqrt(d / 2)},
      {rotate(range), gain * std::sqrt(d / 2)},
  };
  std::array<double, kSlotCount> power{};
  for (const Source& s : sources) {
    if (!(s.gain > 1e-9)) continue;
    for (const Route& r : source_routes(s.p, meta, float(s.gain))) power[r.slot] += double(r.gain) * r.gain;
  }
  Routes routes;
  for (size_t s = 0; s < kSlotCount; ++s)
    if (power[s] > 1e-12) routes.push_back({Slot(s), float(std::sqrt(power[s]))});
  return routes;
}

void add_routes(std::vector<float>& matrix, uint32_t row, const Routes& routes) {
  const size_t base = size_t(row) * kSlotCount;
  for (const Route& r : routes)
    if (r.slot < kSlotCount && base + r.slot < matrix.size()) matrix[base + r.slot] += r.gain;
}

}  // namespace vemra::adm
