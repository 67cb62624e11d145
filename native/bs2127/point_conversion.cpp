#include "native/bs2127/point_conversion.h"

#include <array>

namespace vemra::bs2127 {

namespace {

struct Sector {
  double az;           // azimuth of the direction that maps to the corner
  double corner_az;    // azimuth of the corner itself
  double x, y;
};
constexpr std::array<Sector, 5> kSectors = {{
    {0, 0, 0, 1},
    {-30, -45, 1, 1},
    {-110, -135, 1, -1},
    {110, 135, -1, -1},
    {30, 45, -1, 1},
}};

struct SectorPair {
  const Sector* left;
  const Sector* right;
};

SectorPair find_sector(double az, bool by_corner) {
  for (size_t k = 0; k < kSectors.size(); ++k) {
    const Sector& l = kSectors[k];
    const Sector& r = kSectors[(k + 1) % kSectors.size()];
    if (by_corner ? inside_angle_range(az, r.corner_az, l.corner_az) : inside_angle_range(az, r.az, l.az))
      return {&l, &r};
  }
  return {&kSectors[0], &kSectors[1]};  // not reached for finite angles
}

double sign(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

}  // namespace

Vec3 cube_from_polar(double az, double el, double dist) {
  double z, r;
  if (std::abs(el) > 30.0) {
    const double el_t = 45.0 + 45.0 * (std::abs(el) - 30.0) / 60.0;
    z = dist * sign(el);
    r = dist * std::tan(radians(90.0 - el_t));
  } else {
    const double el_t = 45.0 * el / 30.0;
    z = dist * std::tan(radians(el_t));
    r = dist;
  }
  const SectorPair s = find_sector(az, false);
  const double a = relative_angle(s.right->az, az);
  const double left = relative_angle(s.right->az, s.left->az);
  const double mid = (left + s.right->az) / 2;
  const double half = s.right->az - mid;
  const double t = 0.5 + 0.5 * std::tan(radians(a - mid)) / std::tan(radians(half));
  const double pos = std::atan2(t, 1 - t) * 2 / kPi;
  return {r * (s.left->x + (s.right->x - s.left->x) * pos), r * (s.left->y + (s.right->y - s.left->y) * pos), z};
}

Polar polar_from_cube(Vec3 p) {
  if (std::abs(p.x) < 1e-10 && std::abs(p.y) < 1e-10) {
    if (std::abs(p.z) < 1e-10) return {0, 0, 0};
    return {0, sign(p.z) * 90.0, std::abs(p.z)};
  }
  const SectorPair s = find_sector(azimuth_of({p.x, p.y, 0}), true);
  // Solve (x, y) = gl * left corner + gr * right corner.
  const double det = s.left->x * s.right->y - s.right->x * s.left->y;
  const double gl = (p.x * s.right->y - s.right->x * p.y) / det;
  const double gr = (s.left->x * p.y - p.x * s.left->y) / det;
  const double r = gl + gr;
  const double left = relative_angle(s.right->az, s.left->az);
  const double mid = (left + s.right->az) / 2;
  const double half = s.right->az - mid;
  const double u = gr / r;
  const double c = std::cos(u * kPi / 2), sn = std::sin(u * kPi / 2);
  const double t = sn / (c + sn);
  const double az = relative_angle(-180.0, mid + degrees(std::atan(2 * (t - 0.5) * std::tan(radians(half)))));
  const double el_t = degrees(std::atan(p.z / r));
  if (std::abs(el_t) > 45.0) return {az, sign(el_t) * (30.0 + 60.0 * (std::abs(el_t) - 45.0) / 45.0), std::abs(p.z)};
  return {az, 30.0 * el_t / 45.0, r};
}

Polar compensate_position(Polar p) {
  const double ar = interp(p.el, {0.0, 30.0, 90.0}, {30.0, 20.0, 30.0});
  p.az = interp(p.az, {-180.0, -30.0, 30.0, 180.0}, {-180.0, -ar, ar, 180.0});
  return p;
}

}  // namespace vemra::bs2127
