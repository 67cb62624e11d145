#include "native/bs2127/point_source_panner.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vemra::bs2127 {

namespace {

struct Vertex {
  Vec3 nominal;
  Vec3 real;
  int channel;  // -1: virtual
  bool is_virtual;
};

constexpr double kExtraAzimuthTol = 1e-5;
constexpr double kHullTol = 1e-5;
constexpr double kTriangleTol = 1e-11;
constexpr double kRootTol = 1e-10;

std::optional<std::array<std::array<double, 3>, 3>> inverse3(const std::array<Vec3, 3>& rows) {
  const Vec3 a = rows[0], b = rows[1], c = rows[2];
  const Vec3 bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
  const double det = dot(a, bc);
  if (!(std::abs(det) > 1e-12)) return std::nullopt;
  // The inverse's columns are the cross products divided by the determinant.
  std::array<std::array<double, 3>, 3> inv{};
  for (int i = 0; i < 3; ++i) {
    inv[i][0] = bc[i] / det;
    inv[i][1] = ca[i] / det;
    inv[i][2] = ab[i] / det;
  }
  return inv;
}

// Vertices: real loudspeakers, fill loudspeakers under/over the middle layer, virtual poles.
std::vector<Vertex> build_vertices(const Layout& layout, size_t& channel_count) {
  std::vector<Vertex> vertices;
  struct Real {
    const Loudspeaker* spk;
    int channel;
  };
  std::vector<Real> reals;
  int ch = 0;
  for (const Loudspeaker& s : layout.channels) {
    if (s.is_lfe) continue;
    reals.push_back({&s, ch});
    vertices.push_back({cart(s.nominal_az, s.nominal_el, 1), cart(s.real_az, s.real_el, 1), ch, false});
    ++ch;
  }
  channel_count = size_t(ch);

  struct Layer {
    double el, lo, hi;
  };
  for (const Layer layer : {Layer{-30, -70, -10}, Layer{30, 10, 70}}) {
    double max_az = -1, el_sum = 0;
    int count = 0;
    for (const Real& r : reals) {
      if (r.spk->nominal_el >= layer.lo && r.spk->nominal_el <= layer.hi) {
        max_az = std::max(max_az, std::abs(r.spk->nominal_az));
        el_sum += r.spk->real_el;
        ++count;
      }
    }
    const double limit = count ? max_az + 40.0 : 0.0;
    const double real_el = count ? el_sum / count : layer.el;
    for (const Real& r : reals) {
      if (r.spk->nominal_el < -10 || r.spk->nominal_el > 10) continue;
      if (std::abs(r.spk->nominal_az) >= limit - kExtraAzimuthTol)
        vertices.push_back({cart(r.spk->nominal_az, layer.el, 1), cart(r.spk->real_az, real_el, 1), r.channel, false});
    }
  }

  vertices.push_back({{0, 0, -1}, {0, 0, -1}, -1, true});
  if (!layout.has("T+000") && !layout.has("UH+180")) vertices.push_back({{0, 0, 1}, {0, 0, 1}, -1, true});
  return vertices;
}

// Faces of the convex hull of the nominal directions; coplanar triangles form one facet.
std::vector<std::vector<int>> hull_facets(const std::vector<Vertex>& v) {
  std::vector<std::vector<int>> facets;
  const int n = int(v.size());
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b)
      for (int c = b + 1; c < n; ++c) {
        Vec3 normal = cross(v[b].nominal - v[a].nominal, v[c].nominal - v[a].nominal);
        const double len = norm(normal);
        if (len < 1e-9) continue;
        normal = (1.0 / len) * normal;
        double offset = dot(normal, v[a].nominal);
        if (offset < 0) {
          normal = -1.0 * normal;
          offset = -offset;
        }
        bool outside = false;
        std::vector<int> members;
        for (int k = 0; k < n && !outside; ++k) {
          const double d = dot(normal, v[k].nominal) - offset;
          if (d > kHullTol) outside = true;
          else if (d > -kHullTol) members.push_back(k);
        }
        if (outside) continue;
        if (std::find(facets.begin(), facets.end(), members) == facets.end()) facets.push_back(members);
      }
  return facets;
}

// Corners of a planar facet in order around its centre.
std::vector<int> perimeter_order(const std::vector<Vertex>& v, std::vector<int> members) {
  Vec3 centre;
  for (int m : members) centre = centre + v[m].nominal;
  centre = (1.0 / double(members.size())) * centre;
  const Vec3 normal = centre;  // the facet faces away from the origin
  const Vec3 e1 = v[members[0]].nominal - centre;
  const Vec3 e2 = cross(normal, e1);
  std::sort(members.begin(), members.end(), [&](int a, int b) {
    const Vec3 da = v[a].nominal - centre, db = v[b].nominal - centre;
    return std::atan2(dot(da, e2), dot(da, e1)) < std::atan2(dot(db, e2), dot(db, e1));
  });
  return members;
}

// The usable root in [0, 1] of c2 x^2 + c1 x + c0 = 0, if any.
std::optional<double> unit_root(double c2, double c1, double c0) {
  std::array<double, 2> candidates{};
  int count = 0;
  if (c2 == 0) {
    if (c1 == 0) return std::nullopt;
    candidates[count++] = -c0 / c1;
  } else {
    const double disc = c1 * c1 - 4 * c2 * c0;
    if (disc < 0) {
      if (std::sqrt(-disc) / (2 * std::abs(c2)) >= kRootTol) return std::nullopt;
      candidates[count++] = -c1 / (2 * c2);
    } else {
      // Cancellation-free: the small root keeps its precision when c2 is nearly zero.
      const double q = -0.5 * (c1 + std::copysign(std::sqrt(disc), c1));
      if (q == 0) {
        candidates[count++] = 0.0;
      } else {
        candidates[count++] = q / c2;
        candidates[count++] = c0 / q;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    const double r = candidates[i];
    if (r > -kRootTol && r < 1 + kRootTol) return clip(r, 0.0, 1.0);
  }
  return std::nullopt;
}

std::optional<double> quad_parameter(Vec3 q0, Vec3 q1, Vec3 q2, Vec3 q3, Vec3 p) {
  const double c2 = dot(cross(q1 - q0, q2 - q3), p);
  const double c1 = dot(cross(q0, q2 - q3) + cross(q1 - q0, q3), p);
  const double c0 = dot(cross(q0, q3), p);
  return unit_root(c2, c1, c0);
}

}  // namespace

std::variant<PointSourcePanner, std::string> PointSourcePanner::create(const Layout& layout) {
  PointSourcePanner panner;
  std::vector<Vertex> v = build_vertices(layout, panner.channel_count_);
  if (panner.channel_count_ < 3) return "layout " + layout.name + " has too few loudspeakers for the point-source panner";
  if (v.size() > kMaxVertices) return "layout " + layout.name + " has too many loudspeakers";
  for (const Vertex& x : v) panner.vertex_channel_.push_back(x.channel);

  const std::vector<std::vector<int>> facets = hull_facets(v);
  auto make_triangle = [&](int a, int b, int c) -> std::optional<Triangle> {
    auto inv = inverse3({v[a].real, v[b].real, v[c].real});
    if (!inv) return std::nullopt;
    return Triangle{{a, b, c}, *inv};
  };

  for (int vi = 0; vi < int(v.size()); ++vi) {
    if (!v[vi].is_virtual) continue;
    VirtualPolygon poly;
    for (const auto& f : facets) {
      if (std::find(f.begin(), f.end(), vi) == f.end()) continue;
      for (int m : f)
        if (m != vi && std::find(poly.ring.begin(), poly.ring.end(), m) == poly.ring.end()) poly.ring.push_back(m);
    }
    std::sort(poly.ring.begin(), poly.ring.end(),
              [&](int a, int b) { return azimuth_of(v[a].nominal) < azimuth_of(v[b].nominal); });
    const size_t n = poly.ring.size();
    if (n < 3) return "layout " + layout.name + ": a virtual loudspeaker has fewer than three neighbours";
    for (size_t k = 0; k < n; ++k) {
      auto t = make_triangle(poly.ring[k], poly.ring[(k + 1) % n], vi);
      if (!t) return "layout " + layout.name + ": degenerate triangle at a virtual loudspeaker";
      poly.triangles.push_back(*t);
    }
    panner.regions_.push_back({Region::kVirtual, panner.virtuals_.size()});
    panner.virtuals_.push_back(std::move(poly));
  }

  for (const auto& f : facets) {
    if (std::any_of(f.begin(), f.end(), [&](int m) { return v[m].is_virtual; })) continue;
    if (f.size() == 3) {
      auto t = make_triangle(f[0], f[1], f[2]);
      if (!t) return "layout " + layout.name + ": degenerate triangle";
      panner.regions_.push_back({Region::kTriangle, panner.triangles_.size()});
      panner.triangles_.push_back(*t);
    } else if (f.size() == 4) {
      const std::vector<int> ring = perimeter_order(v, f);
      Quad q{{ring[0], ring[1], ring[2], ring[3]}, {v[ring[0]].real, v[ring[1]].real, v[ring[2]].real, v[ring[3]].real}};
      panner.regions_.push_back({Region::kQuad, panner.quads_.size()});
      panner.quads_.push_back(q);
    } else {
      return "layout " + layout.name + " has a hull face with " + std::to_string(f.size()) + " corners";
    }
  }
  return panner;
}

bool PointSourcePanner::solve_triangle(const Triangle& t, Vec3 p, std::array<double, 3>& g) {
  for (int j = 0; j < 3; ++j) g[j] = p.x * t.inverse[0][j] + p.y * t.inverse[1][j] + p.z * t.inverse[2][j];
  return g[0] >= -kTriangleTol && g[1] >= -kTriangleTol && g[2] >= -kTriangleTol;
}

bool PointSourcePanner::pan_triangle(const Triangle& t, Vec3 p, std::span<double> vertex_gains) const {
  std::array<double, 3> g;
  if (!solve_triangle(t, p, g)) return false;
  const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  for (int k = 0; k < 3; ++k) vertex_gains[t.vertex[k]] = clip(g[k] / len, 0.0, 1.0);
  return true;
}

bool PointSourcePanner::pan_virtual(const VirtualPolygon& poly, Vec3 p, std::span<double> vertex_gains) const {
  const size_t n = poly.ring.size();
  for (size_t k = 0; k < n; ++k) {
    std::array<double, 3> g;
    if (!solve_triangle(poly.triangles[k], p, g)) continue;
    const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    double a = clip(g[0] / len, 0.0, 1.0), b = clip(g[1] / len, 0.0, 1.0), c = clip(g[2] / len, 0.0, 1.0);
    // The virtual loudspeaker's share goes equally to every neighbour.
    const double share = c / std::sqrt(double(n));
    for (int m : poly.ring) vertex_gains[m] = share;
    vertex_gains[poly.ring[k]] += a;
    vertex_gains[poly.ring[(k + 1) % n]] += b;
    return true;
  }
  return false;
}

bool PointSourcePanner::pan_quad(const Quad& quad, Vec3 p, std::span<double> vertex_gains) const {
  const auto& q = quad.q;
  const auto x = quad_parameter(q[0], q[1], q[2], q[3], p);
  if (!x) return false;
  const auto y = quad_parameter(q[1], q[2], q[3], q[0], p);
  if (!y) return false;
  const std::array<double, 4> g = {(1 - *x) * (1 - *y), *x * (1 - *y), *x * *y, (1 - *x) * *y};
  // The antipodal direction solves the same equations; keep only the front side.
  if (dot(g[0] * q[0] + g[1] * q[1] + g[2] * q[2] + g[3] * q[3], p) <= 0) return false;
  const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3]);
  for (int k = 0; k < 4; ++k) vertex_gains[quad.vertex[k]] = g[k] / len;
  return true;
}

bool PointSourcePanner::gains(Vec3 p, std::span<double> out) const {
  std::fill(out.begin(), out.end(), 0.0);
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || norm(p) < 1e-12) return false;
  std::array<double, kMaxVertices> vertex_gains{};
  std::span<double> vg(vertex_gains.data(), vertex_channel_.size());
  bool found = false;
  for (const Region& r : regions_) {
    switch (r.kind) {
      case Region::kVirtual: found = pan_virtual(virtuals_[r.index], p, vg); break;
      case Region::kTriangle: found = pan_triangle(triangles_[r.index], p, vg); break;
      case Region::kQuad: found = pan_quad(quads_[r.index], p, vg); break;
    }
    if (found) break;
  }
  if (!found) return false;
  for (size_t k = 0; k < vg.size(); ++k)
    if (vertex_channel_[k] >= 0) out[size_t(vertex_channel_[k])] += vg[k];
  double sum = 0;
  for (double g : out) sum += g * g;
  const double len = std::sqrt(sum);
  if (!(len > 0)) return false;
  for (double& g : out) g /= len;
  return true;
}

}  // namespace vemra::bs2127
