// Vectors, ADM angle conventions and the small numeric helpers every part of the calculator shares.
// Angles are degrees unless a name says otherwise; X right, Y front, Z up; azimuth positive left.
#pragma once
#include <array>
#include <cmath>
#include <span>

namespace vemra::bs2127 {

inline constexpr double kPi = 3.14159265358979323846;

inline double radians(double deg) { return deg * kPi / 180.0; }
inline double degrees(double rad) { return rad * 180.0 / kPi; }

struct Vec3 {
  double x = 0, y = 0, z = 0;
  double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(Vec3 a) { return std::sqrt(dot(a, a)); }

// Polar (ADM) to Cartesian.
inline Vec3 cart(double az, double el, double dist) {
  const double a = radians(az), e = radians(el);
  return {-dist * std::sin(a) * std::cos(e), dist * std::cos(a) * std::cos(e), dist * std::sin(e)};
}
inline double azimuth_of(Vec3 v) { return -degrees(std::atan2(v.x, v.y)); }
inline double elevation_of(Vec3 v) { return degrees(std::atan2(v.z, std::hypot(v.x, v.y))); }

struct Polar {
  double az = 0, el = 0, dist = 0;
};
inline Polar polar_of(Vec3 v) { return {azimuth_of(v), elevation_of(v), norm(v)}; }

// Right, forward and up unit vectors of a direction; a local (a, b, c) is a*right + b*forward + c*up.
struct LocalBasis {
  Vec3 right, forward, up;
};
inline LocalBasis local_basis(double az, double el) {
  return {cart(az - 90.0, 0.0, 1.0), cart(az, el, 1.0), cart(az, el + 90.0, 1.0)};
}

// Piecewise-linear interpolation through increasing knots, clamped at both ends.
double interp(double x, std::span<const double> xs, std::span<const double> ys);
inline double interp(double x, std::initializer_list<double> xs, std::initializer_list<double> ys) {
  return interp(x, std::span<const double>(xs.begin(), xs.size()), std::span<const double>(ys.begin(), ys.size()));
}

inline double clip(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

// Is angle x on the arc that runs anticlockwise (increasing azimuth) from start to end?
bool inside_angle_range(double x, double start, double end, double tol = 0.0);

// The representative of y (mod 360) in [x, x + 360).
double relative_angle(double x, double y);

}  // namespace vemra::bs2127
