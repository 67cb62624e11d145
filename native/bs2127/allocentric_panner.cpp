#include "native/bs2127/allocentric_panner.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace vemra::bs2127 {

namespace {

double linspace(double lo, double hi, int n, int i) {
  return n == 1 ? lo : lo + (hi - lo) * i / (n - 1);
}

void normalise_or_zero(std::span<double> g) {
  double sum = 0;
  for (double x : g) sum += x * x;
  const double len = std::sqrt(sum);
  if (len <= 1e-16) {
    std::fill(g.begin(), g.end(), 0.0);
    return;
  }
  for (double& x : g) x /= len;
}

// Gain of a member at `mine` when v is bracketed by the nearest present values below and above.
double bracket_gain(double v, double mine, std::optional<double> lo, std::optional<double> hi) {
  if (!lo) return *hi == mine ? 1.0 : 0.0;
  if (!hi) return *lo == mine ? 1.0 : 0.0;
  if (mine < *lo || mine > *hi) return 0.0;
  if (*lo == *hi) return 1.0;
  const double t = (v - *lo) / (*hi - *lo);
  if (mine == *lo) return std::cos(t * kPi / 2);
  if (mine == *hi) return std::sin(t * kPi / 2);
  return 0.0;
}

}  // namespace

AllocentricPanner::AllocentricPanner(std::vector<Vec3> speakers) : speakers_(std::move(speakers)) {
  std::set<double> zs;
  for (const Vec3& s : speakers_) zs.insert(s.z);
  has_floor_ = zs.size() >= 3;
  nz_ = has_floor_ ? 40 : 20;
  grid_z_lo_ = has_floor_ ? -1.0 : 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const bool differ = std::any_of(speakers_.begin(), speakers_.end(),
                                    [&](const Vec3& s) { return s[axis] != speakers_[0][axis]; });
    if (differ) ++dims_;
  }
  const size_t n = speakers_.size();
  std::vector<std::vector<double>> lx(n, std::vector<double>(kNx)), ly(n, std::vector<double>(kNy)),
      lz(n, std::vector<double>(size_t(nz_)));
  for (size_t c = 0; c < n; ++c) {
    for (int i = 0; i < kNx; ++i) lx[c][size_t(i)] = std::log(axis_gain(0, c, linspace(-1, 1, kNx, i)));
    for (int i = 0; i < kNy; ++i) ly[c][size_t(i)] = std::log(axis_gain(1, c, linspace(-1, 1, kNy, i)));
    for (int i = 0; i < nz_; ++i) {
      const double z = linspace(grid_z_lo_, 1, nz_, i);
      lz[c][size_t(i)] = std::log(axis_gain(2, c, z)) + std::log(std::cos(3 * kPi * z / 7));
    }
  }
  ax_ = make_table(lx);
  ay_ = make_table(ly);
  az_ = make_table(lz);
}

AllocentricPanner::AxisTable AllocentricPanner::make_table(const std::vector<std::vector<double>>& per_speaker) {
  AxisTable t;
  t.count = per_speaker.empty() ? 0 : int(per_speaker[0].size());
  std::vector<std::vector<double>> unique;
  for (const auto& row : per_speaker) {
    auto it = std::find(unique.begin(), unique.end(), row);
    t.row_of.push_back(size_t(it - unique.begin()));
    if (it != unique.end()) continue;
    unique.push_back(row);
    int first = 0, last = t.count - 1;
    while (first < t.count && std::isinf(row[size_t(first)])) ++first;
    while (last >= 0 && std::isinf(row[size_t(last)])) --last;
    t.first.push_back(first);
    t.last.push_back(last);
    t.rows.insert(t.rows.end(), row.begin(), row.end());
  }
  return t;
}

// Z brackets over all loudspeakers, Y over those in the same plane, X over those in the same row.
double AllocentricPanner::axis_gain(int axis, size_t c, double v) const {
  const Vec3 me = speakers_[c];
  std::optional<double> lo, hi;
  for (const Vec3& s : speakers_) {
    if (axis < 2 && s.z != me.z) continue;
    if (axis < 1 && s.y != me.y) continue;
    const double val = s[axis];
    if (val <= v && (!lo || val > *lo)) lo = val;
    if (val >= v && (!hi || val < *hi)) hi = val;
  }
  return bracket_gain(v, me[axis], lo, hi);
}

void AllocentricPanner::point_gains(Vec3 p, std::span<double> out) const {
  for (size_t c = 0; c < speakers_.size(); ++c) out[c] = axis_gain(0, c, p.x) * axis_gain(1, c, p.y) * axis_gain(2, c, p.z);
}

void AllocentricPanner::extent_gains(Vec3 p, Vec3 size0, std::span<double> out, std::span<double> scratch) const {
  const size_t n = speakers_.size();
  if (!has_floor_) p.z = std::max(0.0, p.z);

  auto size_map = [](double v) {
    return interp(std::min(v, 1.0), {0.0, 0.2, 0.5, 0.75, 1.0}, {0.0, 0.3, 1.0, 1.8, 2.8});
  };
  const double sx = std::max(size_map(size0.x), 2.0 / (kNx - 1));
  const double sy = std::max(size_map(size0.y), 2.0 / (kNy - 1));
  const double sz = std::max(size_map(size0.z), 2.0 / (nz_ - 1));

  bool same_yz = true, same_z = true;
  for (const Vec3& s : speakers_) {
    same_z = same_z && s.z == speakers_[0].z;
    same_yz = same_yz && s.z == speakers_[0].z && s.y == speakers_[0].y;
  }
  double s;
  if (same_yz) {
    s = sx;
  } else if (same_z) {
    s = 0.75 * std::max(sx, sy) + 0.25 * std::min(sx, sy);
  } else {
    std::array<double, 3> sorted = {sx, sy, sz};
    std::sort(sorted.begin(), sorted.end());
    s = (6.0 / 9.0) * sorted[2] + (2.0 / 9.0) * sorted[1] + (1.0 / 9.0) * sorted[0];
  }
  const double power = s <= 0.5 ? 6.0 : 6.0 - 4.0 * (s - 0.5) / (2.8 - 0.5);

  // Size of the source relative to the nearest wall decides how much the inside counts.
  const std::array<double, 6> walls = {p.x + 1, 1 - p.x, p.y + 1, 1 - p.y, p.z + 1, 1 - p.z};
  double db = walls[0];
  for (int i = 1; i < 2 * dims_; ++i) db = std::min(db, walls[size_t(i)]);
  auto hsize = [&](double sigma) {
    if (db >= 2 * sigma && db >= 0.4) {
      const double nn = std::max(2 * sigma, 0.4);
      return std::cbrt(nn * nn * nn / (0.32 * sigma));
    }
    return std::cbrt(db / 2 * (db / 0.4) * (db / 0.4));
  };
  double mu;
  if (dims_ <= 1) mu = std::pow(hsize(sx), 3);
  else if (dims_ == 2) mu = std::pow(hsize(sx) * hsize(sy), 1.5);
  else mu = hsize(sx) * hsize(sy) * hsize(sz);

  // Logarithms of the grid weights 10^-min(d^4, 6.5) (the Z taper is in the Z gain table).
  const double ln10 = std::log(10.0);
  std::array<double, kNx> lwx;
  std::array<double, kNy> lwy;
  std::array<double, 40> lwz;
  for (int i = 0; i < kNx; ++i) {
    const double d = 1.5 * (linspace(-1, 1, kNx, i) - p.x) / (2 * sx);
    lwx[size_t(i)] = -std::min(d * d * d * d, 6.5) * ln10;
  }
  for (int i = 0; i < kNy; ++i) {
    const double d = 1.5 * (linspace(-1, 1, kNy, i) - p.y) / (2 * sy);
    lwy[size_t(i)] = -std::min(d * d * d * d, 6.5) * ln10;
  }
  for (int i = 0; i < nz_; ++i) {
    const double d = 1.5 * (linspace(grid_z_lo_, 1, nz_, i) - p.z) / sz;
    lwz[size_t(i)] = -std::min(d * d * d * d, 6.5) * ln10;
  }

  double* fx = scratch.data();
  double* fy = fx + n;
  double* fz = fy + n;
  double* bx = fz + n;
  double* by = bx + n;
  double* bz = by + n;
  std::span<double> inside(bz + n, n), point(bz + 2 * n, n);
  const double floor_value = std::pow(10.0, -6.5);
  // Sum over the grid of (gain * weight)^P, and the two end terms, once per distinct row.
  auto axis_sums = [&](const AxisTable& t, const double* lw, double* total, double* ends) {
    const size_t rows = t.first.size();
    std::vector<double> row_total(rows), row_ends(rows);
    for (size_t r = 0; r < rows; ++r) {
      const double* row = &t.rows[r * size_t(t.count)];
      double sum = 0;
      for (int i = t.first[r]; i <= t.last[r]; ++i) sum += std::exp(power * (row[i] + lw[i]));
      row_total[r] = sum < floor_value ? 0 : sum;
      row_ends[r] = std::exp(power * (row[0] + lw[0])) + std::exp(power * (row[t.count - 1] + lw[t.count - 1]));
    }
    for (size_t c = 0; c < n; ++c) {
      total[c] = row_total[t.row_of[c]];
      ends[c] = row_ends[t.row_of[c]];
    }
  };
  axis_sums(ax_, lwx.data(), fx, bx);
  axis_sums(ay_, lwy.data(), fy, by);
  axis_sums(az_, lwz.data(), fz, bz);
  for (size_t c = 0; c < n; ++c) {
    inside[c] = fx[c] * fy[c] * fz[c];
  }
  normalise_or_zero(inside);
  for (size_t c = 0; c < n; ++c) {
    const double boundary = bx[c] * fy[c] * fz[c] + fx[c] * by[c] * fz[c] + fx[c] * fy[c] * bz[c];
    out[c] = std::pow(boundary + mu * inside[c], 1.0 / power);
  }
  normalise_or_zero(out);

  // Small sources fade into the point source.
  if (s < 0.2) {
    const double a = std::cos(s * kPi / 0.4), b = std::sin(s * kPi / 0.4);
    point_gains(p, point);
    for (size_t c = 0; c < n; ++c) out[c] = a * point[c] + b * out[c];
    normalise_or_zero(out);
  }
}

}  // namespace vemra::bs2127
