#include "native/bs2127/object_gains.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <tuple>

#include "native/bs2127/point_conversion.h"

namespace vemra::bs2127 {

namespace {

constexpr double kLockTol = 1e-5;

Vec3 clip_cube(Vec3 p) { return {clip(p.x, -1, 1), clip(p.y, -1, 1), clip(p.z, -1, 1)}; }

bool finite_all(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::optional<std::string> check_finite(const ObjectBlock& b, const ObjectContext& o) {
  auto position_ok = [](const Position& p) {
    if (const auto* q = std::get_if<PolarPosition>(&p)) return finite_all({q->azimuth, q->elevation, q->distance});
    const auto& c = std::get<CartesianPosition>(p);
    return finite_all({c.x, c.y, c.z});
  };
  if (!position_ok(b.position)) return "object position is not a finite number";
  if (o.position_offset && !position_ok(*o.position_offset)) return "object positionOffset is not a finite number";
  if (!finite_all({b.width, b.height, b.depth, b.gain, b.diffuse, o.gain}))
    return "object width, height, depth, gain or diffuse is not a finite number";
  if (b.channel_lock && b.channel_lock->max_distance && !std::isfinite(*b.channel_lock->max_distance))
    return "channelLock maxDistance is not a finite number";
  if (b.divergence) {
    const auto& d = *b.divergence;
    if (!std::isfinite(d.value) || (d.azimuth_range && !std::isfinite(*d.azimuth_range)) ||
        (d.position_range && !std::isfinite(*d.position_range)))
      return "objectDivergence is not a finite number";
  }
  for (const auto& z : b.zone_exclusion) {
    if (const auto* c = std::get_if<CartesianZone>(&z)) {
      if (!finite_all({c->min_x, c->min_y, c->min_z, c->max_x, c->max_y, c->max_z}))
        return "zoneExclusion zone is not a finite number";
    } else {
      const auto& p = std::get<PolarZone>(z);
      if (!finite_all({p.min_elevation, p.max_elevation, p.min_azimuth, p.max_azimuth}))
        return "zoneExclusion zone is not a finite number";
    }
  }
  return std::nullopt;
}

// The block position with the object's offset added (offsets apply to positions of their own form).
std::variant<Position, std::string> offset_position(const Position& pos, const std::optional<Position>& offset) {
  if (!offset) return pos;
  if (const auto* p = std::get_if<PolarPosition>(&pos)) {
    const auto* o = std::get_if<PolarPosition>(&*offset);
    if (!o) return std::string("a Cartesian positionOffset cannot move a polar position");
    PolarPosition r{p->azimuth + o->azimuth, p->elevation + o->elevation, p->distance + o->distance};
    if (r.azimuth < -180 || r.azimuth > 180 || r.elevation < -90 || r.elevation > 90 || r.distance < 0)
      return std::string("positionOffset moves the object outside the allowed range");
    return Position{r};
  }
  const auto& c = std::get<CartesianPosition>(pos);
  const auto* o = std::get_if<CartesianPosition>(&*offset);
  if (!o) return std::string("a polar positionOffset cannot move a Cartesian position");
  return Position{CartesianPosition{c.x + o->x, c.y + o->y, c.z + o->z}};
}

Vec3 to_vector(const Position& pos) {
  if (const auto* p = std::get_if<PolarPosition>(&pos)) return cart(p->azimuth, p->elevation, p->distance);
  const auto& c = std::get<CartesianPosition>(pos);
  return clip_cube({c.x, c.y, c.z});
}

}  // namespace

std::variant<ObjectGainCalculator, std::string> ObjectGainCalculator::create(const Layout& layout,
                                                                            std::optional<Screen> screen) {
  auto panner = PointSourcePanner::create(layout);
  if (auto* e = std::get_if<std::string>(&panner)) return *e;
  std::optional<ScreenEdges> edges;
  if (screen) {
    auto e = screen_edges(*screen);
    if (auto* err = std::get_if<std::string>(&e)) return "reproduction " + *err;
    edges = std::get<ScreenEdges>(e);
  }
  return ObjectGainCalculator(layout, PolarExtentPanner(std::get<PointSourcePanner>(panner)), screen, edges);
}

ObjectGainCalculator::ObjectGainCalculator(Layout layout, PolarExtentPanner extent, std::optional<Screen> screen,
                                           std::optional<ScreenEdges> edges)
    : layout_(std::move(layout)),
      panned_(layout_.non_lfe_indices()),
      extent_(std::move(extent)),
      cube_all_([this] {
        std::vector<Vec3> cubes;
        for (size_t i : panned_) cubes.push_back(layout_.channels[i].cube);
        return cubes;
      }()),
      downmix_(layout_),
      screen_(std::move(screen)),
      edges_(edges),
      compensate_(layout_.has("U+045")) {
  // Among equally near channels the lowest, then the most central one wins.
  std::vector<size_t> order(panned_.size());
  std::iota(order.begin(), order.end(), 0);
  auto key = [&](size_t c) {
    const Loudspeaker& s = layout_.channels[panned_[c]];
    return std::make_tuple(std::abs(s.real_el), s.real_el, std::abs(s.real_az), s.real_az);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  lock_priority_.resize(order.size());
  for (size_t r = 0; r < order.size(); ++r) lock_priority_[order[r]] = r;
}

Vec3 ObjectGainCalculator::apply_screen(const ObjectBlock& block, const ObjectContext& object, Vec3 p,
                                        std::string& error) const {
  if (!edges_) return p;
  const bool cube = block.cartesian;
  auto to_polar = [&](Vec3 v) { return cube ? polar_from_cube(v) : polar_of(v); };
  auto from_polar = [&](Polar q) {
    if (!cube) return cart(q.az, q.el, q.dist);
    if (compensate_) q = compensate_position(q);
    return cube_from_polar(q.az, q.el, q.dist);
  };
  if (block.screen_ref) {
    auto ref = screen_edges(object.reference_screen ? *object.reference_screen : default_screen());
    if (auto* e = std::get_if<std::string>(&ref)) {
      error = "reference " + *e;
      return p;
    }
    const ScreenScaler scaler{std::get<ScreenEdges>(ref), *edges_};
    Polar q = to_polar(p);
    q.az = scaler.azimuth(q.az);
    q.el = scaler.elevation(q.el);
    p = from_polar(q);
  }
  const ScreenEdgeLock& lock = block.screen_edge_lock;
  if (lock.present()) {
    Polar q = to_polar(p);
    if (lock.horizontal == "left") q.az = edges_->left;
    if (lock.horizontal == "right") q.az = edges_->right;
    if (lock.vertical == "top") q.el = edges_->top;
    if (lock.vertical == "bottom") q.el = edges_->bottom;
    p = from_polar(q);
  }
  return p;
}

size_t ObjectGainCalculator::lock_choice(const std::vector<size_t>& tied) const {
  return *std::min_element(tied.begin(), tied.end(),
                           [&](size_t a, size_t b) { return lock_priority_[a] < lock_priority_[b]; });
}

Vec3 ObjectGainCalculator::lock_polar(Vec3 p, double max_distance, bool has_max) const {
  std::vector<size_t> candidates;
  std::vector<double> dist(panned_.size());
  for (size_t c = 0; c < panned_.size(); ++c) {
    const Loudspeaker& s = layout_.channels[panned_[c]];
    dist[c] = norm(p - cart(s.real_az, s.real_el, 1));
    if (!has_max || dist[c] < max_distance + kLockTol) candidates.push_back(c);
  }
  if (candidates.empty()) return p;
  double best = dist[candidates[0]];
  for (size_t c : candidates) best = std::min(best, dist[c]);
  std::vector<size_t> tied;
  for (size_t c : candidates)
    if (dist[c] < best + kLockTol) tied.push_back(c);
  const Loudspeaker& s = layout_.channels[panned_[lock_choice(tied)]];
  return cart(s.real_az, s.real_el, 1);
}

Vec3 ObjectGainCalculator::lock_cube(Vec3 p, double max_distance, bool has_max,
                                     const std::vector<bool>& excluded) const {
  std::vector<size_t> candidates;
  std::vector<double> dist(panned_.size()), weighted(panned_.size());
  for (size_t c = 0; c < panned_.size(); ++c) {
    if (excluded[c]) continue;
    const Vec3 d = p - layout_.channels[panned_[c]].cube;
    dist[c] = norm(d);
    // Sideways errors matter least, height errors most.
    weighted[c] = std::sqrt(d.x * d.x / 16 + 4 * d.y * d.y + 32 * d.z * d.z);
    if (!has_max || dist[c] < max_distance + kLockTol) candidates.push_back(c);
  }
  if (candidates.empty()) return p;
  double best = weighted[candidates[0]];
  for (size_t c : candidates) best = std::min(best, weighted[c]);
  std::vector<size_t> tied;
  for (size_t c : candidates)
    if (weighted[c] < best + kLockTol) tied.push_back(c);
  return layout_.channels[panned_[lock_choice(tied)]].cube;
}

std::vector<double> ObjectGainCalculator::polar_gains(const ObjectBlock& block, Vec3 p,
                                                      const ObjectContext& object) const {
  const size_t n = panned_.size();
  std::vector<double> out(n), scratch(3 * n);
  extent_.gains(p, block.width, block.height, block.depth, out, scratch);
  return out;
}

std::vector<double> ObjectGainCalculator::cube_gains(const ObjectBlock& block, Vec3 p,
                                                     const std::vector<bool>& excluded) const {
  const bool all = std::none_of(excluded.begin(), excluded.end(), [](bool b) { return b; });
  std::optional<AllocentricPanner> remaining;
  if (!all) {
    std::vector<Vec3> speakers;
    for (size_t c = 0; c < panned_.size(); ++c)
      if (!excluded[c]) speakers.push_back(layout_.channels[panned_[c]].cube);
    remaining.emplace(std::move(speakers));
  }
  const AllocentricPanner& panner = all ? cube_all_ : *remaining;
  std::vector<double> g(panner.channel_count()), scratch(8 * panner.channel_count());
  if (block.width == 0 && block.height == 0 && block.depth == 0) panner.point_gains(p, g);
  else panner.extent_gains(p, {block.width, block.height, block.depth}, g, scratch);
  std::vector<double> out(panned_.size(), 0.0);
  for (size_t c = 0, k = 0; c < panned_.size(); ++c)
    if (!excluded[c]) out[c] = g[k++];
  return out;
}

std::variant<BlockGains, std::string> ObjectGainCalculator::calculate(const ObjectBlock& block,
                                                                      const ObjectContext& object) const {
  if (auto e = check_finite(block, object)) return *e;
  auto moved = offset_position(block.position, object.position_offset);
  if (auto* e = std::get_if<std::string>(&moved)) return *e;
  Vec3 p = to_vector(std::get<Position>(moved));

  std::string error;
  p = apply_screen(block, object, p, error);
  if (!error.empty()) return error;

  std::vector<bool> excluded(panned_.size(), false);
  if (block.cartesian) {
    excluded = excluded_channels(layout_, block.zone_exclusion);
    complete_cube_rows(layout_, excluded);
  }

  if (block.channel_lock) {
    const auto& lock = *block.channel_lock;
    const double max_d = lock.max_distance.value_or(0);
    p = block.cartesian ? lock_cube(p, max_d, lock.max_distance.has_value(), excluded)
                        : lock_polar(p, max_d, lock.max_distance.has_value());
  }

  // Divergence: a centre and two side copies, weighted in power.
  struct Part {
    Vec3 p;
    double weight;
  };
  std::array<Part, 3> parts{};
  size_t part_count = 1;
  parts[0] = {p, 1.0};
  if (block.divergence && block.divergence->value != 0) {
    const double v = block.divergence->value;
    const double side = v / (v + 1), centre = (1 - v) / (v + 1);
    if (block.cartesian) {
      const double r = block.divergence->position_range.value_or(0);
      parts = {Part{clip_cube(p), centre}, Part{clip_cube(p + Vec3{r, 0, 0}), side},
               Part{clip_cube(p - Vec3{r, 0, 0}), side}};
    } else {
      const double range = radians(block.divergence->azimuth_range.value_or(object.bs2076_2_or_later ? 0.0 : 45.0));
      const Polar q = polar_of(p);
      const LocalBasis b = local_basis(q.az, q.el);
      const Vec3 left = q.dist * (std::cos(range) * b.forward - std::sin(range) * b.right);
      const Vec3 right = q.dist * (std::cos(range) * b.forward + std::sin(range) * b.right);
      parts = {Part{p, centre}, Part{left, side}, Part{right, side}};
    }
    part_count = 3;
  }

  std::vector<double> g(panned_.size(), 0.0);
  for (size_t k = 0; k < part_count; ++k) {
    const auto pg = block.cartesian ? cube_gains(block, parts[k].p, excluded) : polar_gains(block, parts[k].p, object);
    for (size_t c = 0; c < g.size(); ++c) g[c] += parts[k].weight * pg[c] * pg[c];
  }
  for (double& x : g) x = std::sqrt(x);

  if (!block.cartesian) downmix_.apply(g, excluded_channels(layout_, block.zone_exclusion));

  const double gain = block.gain * (object.mute ? 0.0 : object.gain);
  BlockGains out{std::vector<double>(channel_count(), 0.0), std::vector<double>(channel_count(), 0.0)};
  // Outside 0..1 the split has no meaning and would give NaN: hold it to the range.
  const double split = clip(block.diffuse, 0.0, 1.0);
  const double direct = std::sqrt(1 - split), diffuse = std::sqrt(split);
  for (size_t c = 0; c < panned_.size(); ++c) {
    const double v = std::isnan(g[c]) ? 0.0 : g[c] * gain;
    out.direct[panned_[c]] = v * direct;
    out.diffuse[panned_[c]] = v * diffuse;
  }
  return out;
}

}  // namespace vemra::bs2127
