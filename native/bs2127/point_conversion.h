// Mapping between polar positions and positions in the allocentric cube (sector-wise, so that the
// loudspeaker directions land on the cube corners and edges).
#pragma once
#include "native/bs2127/geometry.h"

namespace vemra::bs2127 {

Vec3 cube_from_polar(double az, double el, double dist);
Polar polar_from_cube(Vec3 p);

// Moves azimuths so that screen-related positions line up with the upper loudspeakers at +-45
// degrees; applied only for layouts that have a U+045 channel.
Polar compensate_position(Polar p);

}  // namespace vemra::bs2127
