/*
 * Computes where a walker is along a list of points at a given time. The constructor sums the leg
 * lengths once; PlaceAt turns elapsed seconds into a distance and walks the legs to find the one
 * that distance falls on. PositionAt and VelocityAt both go through PlaceAt, so position and
 * velocity agree.
 */
#include "Path.h"

#include <algorithm>
#include <cmath>

using namespace Vantor3D;

namespace QuorrelClient
{

CPath::CPath(std::vector<CVector3D> points, float speed, bool loop)
	: m_Points(std::move(points)), m_fSpeed(speed > 0.0f && std::isfinite(speed) ? speed : 0.0f), m_bLoop(loop)
{
	for (size_t i = 1; i < m_Points.size(); ++i)
		m_fLength += (m_Points[i] - m_Points[i - 1]).Length();
	if (m_bLoop && m_Points.size() > 1)
		m_fLength += (m_Points.front() - m_Points.back()).Length();
}

CPath::tPlace CPath::PlaceAt(double seconds) const
{
	tPlace place;
	if (m_Points.empty())
		return place;
	place.m_vecPosition = m_Points.front();
	// The negated comparison also sends NaN seconds to the first point.
	if (m_fLength <= 0.0f || m_fSpeed <= 0.0f || !(seconds > 0.0))
		return place;

	double dDistance = seconds * m_fSpeed;
	if (m_bLoop)
		dDistance = std::fmod(dDistance, static_cast<double>(m_fLength));
	else if (dDistance >= m_fLength)
	{
		place.m_vecPosition = m_Points.back();
		return place;
	}
	size_t uLegs = m_bLoop ? m_Points.size() : m_Points.size() - 1;
	for (size_t i = 0; i < uLegs; ++i)
	{
		const CVector3D& from = m_Points[i];
		const CVector3D& to = m_Points[(i + 1) % m_Points.size()];
		float fLeg = (to - from).Length();
		// Rounding may leave a sliver past the last leg; it ends there.
		if (fLeg <= 0.0f || (dDistance >= fLeg && i + 1 < uLegs))
		{
			dDistance -= fLeg;
			continue;
		}
		CVector3D direction = (to - from) * (1.0f / fLeg);
		// The distance is clamped to the leg so a rounding remainder cannot push the position past
		// its end.
		float fAlong = static_cast<float>(std::min(dDistance, static_cast<double>(fLeg)));
		place.m_vecPosition = from + direction * fAlong;
		place.m_vecDirection = direction;
		place.m_bMoving = true;
		return place;
	}
	return place;
}

CVector3D CPath::PositionAt(double seconds) const
{
	return PlaceAt(seconds).m_vecPosition;
}

CVector3D CPath::VelocityAt(double seconds) const
{
	tPlace place = PlaceAt(seconds);
	// Velocity is the leg's unit direction times the speed, and zero once the walk has ended.
	return place.m_bMoving ? place.m_vecDirection * m_fSpeed : CVector3D();
}

} // namespace QuorrelClient
