// Reproduction and reference screens: their edges, and moving screen-related positions from the
// screen they were authored for to the one in the room.
#pragma once
#include <optional>
#include <string>
#include <variant>

#include "native/bs2127/geometry.h"

namespace vemra::bs2127 {

struct PolarScreen {
  double aspect_ratio = 1.78;
  double centre_az = 0, centre_el = 0, centre_dist = 1;
  double width_azimuth = 58;
};
struct CartesianScreen {
  double aspect_ratio = 1.78;
  Vec3 centre{0, 1, 0};
  double width_x = 0;
};
using Screen = std::variant<PolarScreen, CartesianScreen>;

inline Screen default_screen() { return PolarScreen{}; }

struct ScreenEdges {
  double left, right, bottom, top;  // azimuths and elevations in degrees
};

// Edges, or an error text when the screen is not a proper rectangle in front of the listener.
std::variant<ScreenEdges, std::string> screen_edges(const Screen& screen);

// Maps angles between screens: the screen area is stretched, the rest of the sphere follows.
struct ScreenScaler {
  ScreenEdges reference, reproduction;
  double azimuth(double az) const;
  double elevation(double el) const;
};

}  // namespace vemra::bs2127
