#include "native/bs2127/screen.h"

namespace vemra::bs2127 {

std::variant<ScreenEdges, std::string> screen_edges(const Screen& screen) {
  Vec3 centre, xv, zv;
  if (const auto* p = std::get_if<PolarScreen>(&screen)) {
    centre = cart(p->centre_az, p->centre_el, p->centre_dist);
    const double w = p->centre_dist * std::tan(radians(p->width_azimuth / 2));
    const double h = w / p->aspect_ratio;
    const LocalBasis b = local_basis(p->centre_az, p->centre_el);
    xv = w * b.right;
    zv = h * b.up;
  } else {
    const auto& c = std::get<CartesianScreen>(screen);
    centre = c.centre;
    const double w = c.width_x / 2;
    const double h = w / c.aspect_ratio;
    xv = {w, 0, 0};
    zv = {0, 0, h};
  }
  const ScreenEdges e{azimuth_of(centre - xv), azimuth_of(centre + xv), elevation_of(centre - zv),
                      elevation_of(centre + zv)};
  const bool finite = std::isfinite(e.left) && std::isfinite(e.right) && std::isfinite(e.bottom) && std::isfinite(e.top);
  if (!finite || e.right > e.left || azimuth_of(centre - zv) - azimuth_of(centre + zv) > 1e-3)
    return std::string("screen is not a valid rectangle in front of the listener");
  return e;
}

double ScreenScaler::azimuth(double az) const {
  return interp(az, {-180.0, reference.right, reference.left, 180.0},
                {-180.0, reproduction.right, reproduction.left, 180.0});
}

double ScreenScaler::elevation(double el) const {
  return interp(el, {-90.0, reference.bottom, reference.top, 90.0},
                {-90.0, reproduction.bottom, reproduction.top, 90.0});
}

}  // namespace vemra::bs2127
