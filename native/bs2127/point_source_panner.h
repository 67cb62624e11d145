// Point-source panner over a loudspeaker layout: triangles (VBAP), quadrilaterals and virtual
// loudspeakers above/below, on the convex hull of the nominal directions.
#pragma once
#include <array>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "native/bs2127/geometry.h"
#include "native/bs2127/layout.h"

namespace vemra::bs2127 {

class PointSourcePanner {
 public:
  // Errors name the layout and why its hull cannot be panned over.
  static std::variant<PointSourcePanner, std::string> create(const Layout& layout);

  // Number of outputs: the layout's non-LFE channels, in layout order.
  size_t channel_count() const { return channel_count_; }

  // Unit-norm, non-negative gains for the direction of p (any positive length). Returns false and
  // writes zeros when p has no direction (zero or not finite). Never allocates.
  bool gains(Vec3 p, std::span<double> out) const;

 private:
  static constexpr size_t kMaxVertices = 64;

  struct Triangle {
    std::array<int, 3> vertex;
    std::array<std::array<double, 3>, 3> inverse;  // of the matrix whose rows are the vertex vectors
  };
  struct VirtualPolygon {
    std::vector<int> ring;            // neighbours of the virtual vertex, in azimuth order
    std::vector<Triangle> triangles;  // (ring k, ring k+1, virtual vertex)
  };
  struct Quad {
    std::array<int, 4> vertex;  // perimeter order
    std::array<Vec3, 4> q;
  };
  struct Region {
    enum Kind { kVirtual, kTriangle, kQuad } kind;
    size_t index;
  };

  static bool solve_triangle(const Triangle& t, Vec3 p, std::array<double, 3>& g);
  bool pan_virtual(const VirtualPolygon& poly, Vec3 p, std::span<double> vertex_gains) const;
  bool pan_triangle(const Triangle& t, Vec3 p, std::span<double> vertex_gains) const;
  bool pan_quad(const Quad& q, Vec3 p, std::span<double> vertex_gains) const;

  size_t channel_count_ = 0;
  std::vector<int> vertex_channel_;  // panner output each vertex feeds; -1 for virtual vertices
  std::vector<VirtualPolygon> virtuals_;
  std::vector<Triangle> triangles_;
  std::vector<Quad> quads_;
  std::vector<Region> regions_;
};

}  // namespace vemra::bs2127
