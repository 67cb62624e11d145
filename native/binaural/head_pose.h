// Head orientation shared by the binaural renderer and the head-tracker bridge.
//
// Frame: x to the listener's right, y to the front, z up (the ADM cube).
// Sign convention, the one used everywhere in this program:
//   yaw   > 0  the head turns right (towards positive azimuth, e.g. slot R),
//   pitch > 0  the head looks up,
//   roll  > 0  the head tilts its right ear down.
// Degrees throughout. A speaker straight ahead of a head at yaw -30 sits at
// azimuth -30 (slot L).
#pragma once
#include <array>

namespace vemra::binaural {

struct HeadPose {
  float yaw = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
};

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;  // row-major

// Yaw and roll to -180..180, pitch to -90..90; NaN becomes 0.
HeadPose clamp_pose(HeadPose p);

// Rotation taking head coordinates to world coordinates.
Mat3 pose_to_matrix(const HeadPose& p);
// Inverse of pose_to_matrix for pitch inside (-90, 90); at +-90 roll is folded into yaw.
HeadPose matrix_to_pose(const Mat3& m);

Mat3 multiply(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& m);
Vec3 rotate(const Mat3& m, const Vec3& v);

// Unit vector for an azimuth (degrees, negative to the left) and elevation (degrees, up).
Vec3 direction(double azimuth_deg, double elevation_deg);

}  // namespace vemra::binaural
