// A walk along a list of points at a constant speed, as a function of time, so that a
// headless player can move the way a person would: steadily, and with a velocity that
// matches its steps.
#pragma once

#include <vector>

#include "Engine/VantorMath.h"

namespace QuorrelClient
{

class CPath
{
public:
	CPath() = default;
	// `speed` in units per second. A looped path goes from its last point back to its
	// first and on; any other stops at its last point.
	CPath(std::vector<Vantor3D::CVector3D> points, float speed, bool loop = false);

	// Where the walker is `seconds` after starting at the first point; the origin
	// for a path without points.
	Vantor3D::CVector3D PositionAt(double seconds) const;
	// Speed along the current leg; zero once the walk has ended or cannot move.
	Vantor3D::CVector3D VelocityAt(double seconds) const;
	// The length of one walk, with the leg back to the start when looped.
	float GetLength() const { return m_fLength; }
	bool IsEmpty() const { return m_Points.empty(); }

private:
	struct tPlace
	{
		Vantor3D::CVector3D m_vecPosition;
		Vantor3D::CVector3D m_vecDirection;
		bool m_bMoving = false;
	};
	tPlace PlaceAt(double seconds) const;

	std::vector<Vantor3D::CVector3D> m_Points;
	float m_fSpeed = 0.0f;
	bool m_bLoop = false;
	float m_fLength = 0.0f;
};

} // namespace QuorrelClient
