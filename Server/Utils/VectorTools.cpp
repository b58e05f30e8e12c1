/*
 * Converts between a heading in radians and a horizontal direction vector, and builds nine-float
 * orientation blocks from a heading or from Euler angles, the heading version reusing the
 * direction conversion.
 */
#include "Utils/VectorTools.h"

#include <cmath>
#include <numbers>

using namespace Vantor3D;

namespace VectorTools
{

CVector3D DirectionFromHeading(float heading)
{
	return CVector3D(std::sin(heading), 0.0f, std::cos(heading));
}

float HeadingFromDirection(const CVector3D& direction)
{
	constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
	// atan2(x, z) inverts DirectionFromHeading: the direction (1, 0, 0) gives π/2, since sin(π/2)
	// = 1 and cos(π/2) = 0.
	float fHeading = std::atan2(direction.x, direction.z);
	// Shifts (-π, 0) up by 2π, so (-1, 0, 0) gives 3π/2 rather than -π/2.
	if (fHeading < 0.0f)
		fHeading += TWO_PI;
	// atan2 of a tiny negative angle rounds up to 2π, which is outside the range.
	return fHeading >= TWO_PI ? 0.0f : fHeading;
}

tOrientation OrientationFromHeading(float heading)
{
	CVector3D direction = DirectionFromHeading(heading);
	return {direction.x, direction.y, direction.z, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
}

tOrientation OrientationFromEuler(const CVector3D& rotation)
{
	float fCosX = std::cos(rotation.x);
	float fCosY = std::cos(rotation.y);
	float fCosZ = std::cos(rotation.z);
	tOrientation orientation{};
	orientation[0] = fCosY * fCosZ;
	orientation[4] = fCosX * fCosZ;
	orientation[8] = fCosX * fCosY;
	return orientation;
}

} // namespace VectorTools
