#include "native/binaural/head_pose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "native/binaural/hrir_grid.h"

namespace vemra::binaural {
namespace {

void expect_vec(const Vec3& a, const Vec3& b, double tol = 1e-9) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST(HeadPose, AxesFollowTheStatedConvention) {
  const Vec3 front{0, 1, 0};
  // Turning right faces positive azimuth; looking up raises the gaze; a
  // right roll drops the right ear.
  expect_vec(rotate(pose_to_matrix({30, 0, 0}), front), direction(30, 0));
  expect_vec(rotate(pose_to_matrix({0, 40, 0}), front), direction(0, 40));
  expect_vec(rotate(pose_to_matrix({0, 0, 90}), Vec3{1, 0, 0}), Vec3{0, 0, -1});
  expect_vec(direction(-30, 0), Vec3{-0.5, std::sqrt(3.0) / 2, 0});
}

TEST(HeadPose, MatrixRoundTrip) {
  const HeadPose poses[] = {{0, 0, 0},     {30, 0, 0},    {-120, 45, 0}, {10, -20, 30},
                            {179, 89, -170}, {-45, -60, 90}, {90, 90, 0},   {-60, -90, 0}};
  for (const auto& p : poses) {
    const HeadPose q = matrix_to_pose(pose_to_matrix(p));
    EXPECT_NEAR(q.yaw, p.yaw, 1e-3) << p.yaw << " " << p.pitch << " " << p.roll;
    EXPECT_NEAR(q.pitch, p.pitch, 1e-3);
    EXPECT_NEAR(q.roll, p.roll, 1e-3);
  }
}

TEST(DirectionGrid, NearestPointIsWithinHalfAStep) {
  const DirectionGrid grid;
  EXPECT_GT(grid.size(), 1500u);
  // Every speaker direction of the bed is a grid point.
  for (double az : {-145.0, -100.0, -30.0, 0.0, 30.0, 100.0, 145.0}) expect_vec(grid.point(grid.nearest(direction(az, 0))), direction(az, 0), 1e-9);
  for (double az : {-135.0, -45.0, 45.0, 135.0}) expect_vec(grid.point(grid.nearest(direction(az, 45))), direction(az, 45), 1e-9);
  // Arbitrary directions land within ~3.6 degrees (half the diagonal of a 5 degree cell).
  for (int i = 0; i < 2000; ++i) {
    const Vec3 d = direction(std::fmod(i * 37.7, 360.0) - 180.0, std::fmod(i * 13.3, 180.0) - 90.0);
    const Vec3 p = grid.point(grid.nearest(d));
    const double cosang = d[0] * p[0] + d[1] * p[1] + d[2] * p[2];
    EXPECT_GT(cosang, std::cos(3.6 * M_PI / 180.0)) << i;
  }
  // A zero vector falls back to straight ahead.
  expect_vec(grid.point(grid.nearest({0, 0, 0})), Vec3{0, 1, 0});
}

}  // namespace
}  // namespace vemra::binaural
