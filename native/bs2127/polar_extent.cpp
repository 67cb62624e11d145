#include "native/bs2127/polar_extent.h"

#include <algorithm>
#include <cmath>

namespace vemra::bs2127 {

namespace {

void normalise(std::span<double> g) {
  double sum = 0;
  for (double x : g) sum += x * x;
  const double len = std::sqrt(sum);
  for (double& x : g) x /= len;
}

}  // namespace

PolarExtentPanner::PolarExtentPanner(const PointSourcePanner& panner) : panner_(panner) {
  // Rows every 5 degrees with about one point per 5 degrees of circumference.
  for (int r = 0; r <= 36; ++r) {
    const double el = -90.0 + 5.0 * r;
    int count = int(std::lround(72.0 * std::cos(radians(el))));
    if (count == 0) count = 1;
    for (int k = 0; k < count; ++k) grid_.push_back(cart(360.0 * k / count, el, 1.0));
  }
  const size_t n = panner_.channel_count();
  grid_gains_.resize(grid_.size() * n);
  for (size_t i = 0; i < grid_.size(); ++i) panner_.gains(grid_[i], std::span<double>(&grid_gains_[i * n], n));
}

double PolarExtentPanner::extent_at_distance(double extent, double distance) {
  const double s = 0.2 + 0.8 * extent / 360.0;
  const double e1 = 4.0 * degrees(std::atan2(s, 1.0));
  return interp(4.0 * degrees(std::atan2(s, distance)), {0.0, e1, 360.0}, {0.0, extent, 360.0});
}

void PolarExtentPanner::gains(Vec3 p, double width, double height, double depth, std::span<double> out,
                              std::span<double> scratch) const {
  const size_t n = channel_count();
  const double d = norm(p);
  if (depth == 0) {
    spread(p, extent_at_distance(width, d), extent_at_distance(height, d), out, scratch);
    return;
  }
  std::span<double> near(scratch.data() + 2 * n, n);
  const double far_d = d + depth / 2, near_d = std::max(0.0, d - depth / 2);
  spread(p, extent_at_distance(width, far_d), extent_at_distance(height, far_d), out, scratch.first(2 * n));
  spread(p, extent_at_distance(width, near_d), extent_at_distance(height, near_d), near, scratch.first(2 * n));
  for (size_t c = 0; c < n; ++c) out[c] = std::sqrt((out[c] * out[c] + near[c] * near[c]) / 2);
}

void PolarExtentPanner::spread(Vec3 p, double width, double height, std::span<double> out,
                               std::span<double> scratch) const {
  const size_t n = channel_count();
  const double amount = interp(std::max(width, height), {0.0, 10.0}, {0.0, 1.0});
  std::span<double> point(scratch.data(), n), spread_g(scratch.data() + n, n);
  std::fill(out.begin(), out.end(), 0.0);
  if (1 - amount > 1e-10) {
    panner_.gains(p, point);
    for (size_t c = 0; c < n; ++c) out[c] += (1 - amount) * point[c] * point[c];
  }
  if (amount > 1e-10) {
    spread_sources(p, std::max(width, 5.0), std::max(height, 5.0), spread_g);
    for (size_t c = 0; c < n; ++c) out[c] += amount * spread_g[c] * spread_g[c];
  }
  for (double& g : out) g = std::sqrt(g);
}

void PolarExtentPanner::spread_sources(Vec3 p, double width, double height, std::span<double> out) const {
  const size_t n = channel_count();
  double w = radians(width) / 2, h = radians(height) / 2;
  const double len = norm(p);
  const Vec3 dir = len < 1e-10 ? Vec3{0, 1, 0} : (1.0 / len) * p;
  double az = azimuth_of(dir);
  const double el = elevation_of(dir);
  if (std::abs(el) > 90.0 - 1e-5) az = 0;
  const LocalBasis basis = local_basis(az, el);
  Vec3 b0 = basis.right, b1 = basis.forward, b2 = basis.up;

  const double radius = std::min(w, h);
  if (h > w) {
    std::swap(w, h);
    std::swap(b0, b2);
  }
  // Long shapes wrap round so that their ends meet behind the listener.
  const double w_meet = interp(w, {0.0, kPi / 2, kPi}, {0.0, kPi / 2, kPi + h});
  w = interp(h, {0.0, kPi / 4, kPi / 2, kPi}, {w_meet, w_meet, w, w});
  const double centre_angle = w - radius;
  const Vec3 c_plus = std::sin(centre_angle) * b0 + std::cos(centre_angle) * b1;
  const Vec3 c_minus = std::sin(-centre_angle) * b0 + std::cos(centre_angle) * b1;
  const double fade = radians(10.0);
  // Points further from the source direction than the shape's reach plus the fade have weight 0;
  // the bound holds while the band is shorter than a quarter turn. A small margin keeps rounding
  // from dropping a point whose weight is not exactly 0.
  const double reach = centre_angle + radius + fade + 1e-9;
  const bool cull = centre_angle < kPi / 2 && reach < kPi;
  const double min_dot = cull ? std::cos(reach) : -2.0;

  std::fill(out.begin(), out.end(), 0.0);
  for (size_t i = 0; i < grid_.size(); ++i) {
    const Vec3 v = grid_[i];
    if (dot(v, b1) < min_dot) continue;
    const double k0 = clip(dot(v, b0), -1, 1), k1 = clip(dot(v, b1), -1, 1), k2 = clip(dot(v, b2), -1, 1);
    double dist;
    if (std::abs(std::atan2(k0, k1)) <= centre_angle) {
      dist = std::abs(std::asin(k2)) - radius;
    } else {
      dist = std::min(std::acos(clip(dot(v, c_plus), -1, 1)), std::acos(clip(dot(v, c_minus), -1, 1))) - radius;
    }
    const double weight = interp(dist, {0.0, fade}, {1.0, 0.0});
    if (weight == 0) continue;
    const double* g = &grid_gains_[i * n];
    for (size_t c = 0; c < n; ++c) out[c] += weight * g[c];
  }
  normalise(out);
}

}  // namespace vemra::bs2127
