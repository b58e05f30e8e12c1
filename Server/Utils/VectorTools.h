// Conversions between the headings, Euler angles and orientation blocks of elements.
#pragma once

#include <array>

#include "Engine/VantorMath.h"

namespace VectorTools
{

// Nine floats, row by row, as the clients exchange a vehicle's orientation.
using tOrientation = std::array<float, 9>;

// The direction of a heading in radians: (sin h, 0, cos h).
Vantor3D::CVector3D DirectionFromHeading(float heading);
// The heading of a direction, in radians within [0, 2π).
float HeadingFromDirection(const Vantor3D::CVector3D& direction);
// The heading's direction in the first row, zero elsewhere.
tOrientation OrientationFromHeading(float heading);
// Only the diagonal is filled; a zero rotation gives the identity.
tOrientation OrientationFromEuler(const Vantor3D::CVector3D& rotation);

} // namespace VectorTools
