#include "native/bs2127/geometry.h"

namespace vemra::bs2127 {

double interp(double x, std::span<const double> xs, std::span<const double> ys) {
  const size_t n = xs.size();
  if (x <= xs[0]) return ys[0];
  if (x >= xs[n - 1]) return ys[n - 1];
  size_t j = 0;
  while (j + 2 < n && x >= xs[j + 1]) ++j;
  // Repeated knots: the later segment wins, as at a step.
  if (xs[j + 1] == xs[j]) return ys[j + 1];
  const double slope = (ys[j + 1] - ys[j]) / (xs[j + 1] - xs[j]);
  return slope * (x - xs[j]) + ys[j];
}

namespace {
// Brings a far-off angle to within two turns of the reference first, so the exact stepping below is
// bounded even for absurd inputs.
double near_turns(double a, double ref) {
  if (std::abs(a - ref) > 720.0) a -= 360.0 * std::trunc((a - ref) / 360.0);
  return a;
}
}  // namespace

bool inside_angle_range(double x, double start, double end, double tol) {
  if (!std::isfinite(x) || !std::isfinite(start) || !std::isfinite(end)) return false;
  end = near_turns(end, start);
  x = near_turns(x, start);
  while (end - 360.0 >= start) end -= 360.0;
  while (end < start) end += 360.0;
  const double lo = start - tol;
  while (x - 360.0 >= lo) x -= 360.0;
  while (x < lo) x += 360.0;
  return x <= end + tol;
}

double relative_angle(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return x;
  y = near_turns(y, x);
  while (y - 360.0 >= x) y -= 360.0;
  while (y < x) y += 360.0;
  return y;
}

}  // namespace vemra::bs2127
