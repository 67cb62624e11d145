#include "native/binaural/head_pose.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vemra::binaural {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;

float clamp_angle(float v, float limit) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -limit, limit);
}

Mat3 rot_z(double a) {  // counter-clockwise seen from above
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
Mat3 rot_x(double a) {  // front towards up
  const double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 rot_y(double a) {  // up towards right
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

}  // namespace

HeadPose clamp_pose(HeadPose p) {
  return {clamp_angle(p.yaw, 180.0f), clamp_angle(p.pitch, 90.0f), clamp_angle(p.roll, 180.0f)};
}

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

Mat3 transpose(const Mat3& m) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
  return r;
}

Vec3 rotate(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Turning right is clockwise seen from above, hence the negated yaw.
Mat3 pose_to_matrix(const HeadPose& p) {
  return multiply(multiply(rot_z(-p.yaw * kRad), rot_x(p.pitch * kRad)), rot_y(p.roll * kRad));
}

HeadPose matrix_to_pose(const Mat3& m) {
  // Columns are the head's right, front and up axes in world coordinates.
  const Vec3 front{m[0][1], m[1][1], m[2][1]};
  const double pitch = std::asin(std::clamp(front[2], -1.0, 1.0));
  double yaw, roll;
  if (std::abs(front[2]) < 1.0 - 1e-9) {
    yaw = std::atan2(front[0], front[1]);
    roll = std::atan2(-m[2][0], m[2][2]);
  } else {
    // Looking straight up or down: the up axis gives the heading, roll is 0.
    const Vec3 up{m[0][2], m[1][2], m[2][2]};
    yaw = front[2] > 0 ? std::atan2(-up[0], -up[1]) : std::atan2(up[0], up[1]);
    roll = 0.0;
  }
  return clamp_pose({static_cast<float>(yaw / kRad), static_cast<float>(pitch / kRad), static_cast<float>(roll / kRad)});
}

Vec3 direction(double azimuth_deg, double elevation_deg) {
  const double az = azimuth_deg * kRad, el = elevation_deg * kRad;
  return {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
}

}  // namespace vemra::binaural
