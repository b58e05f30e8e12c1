/*
 * Token-bucket rate limits: CAddressBudget holds a fixed table of buckets picked by a hash of an
 * IPv4 address, so colliding addresses share one budget, while CTotalBudget is a single bucket.
 * Each Take refills the level for the elapsed time, up to burst, then withdraws the cost only if
 * the level covers it.
 */
#include "Network/AddressBudget.h"

#include <algorithm>

namespace Vantor3D
{

namespace
{

double Refill(double level, double perSecond, double burst, uint64_t fromMs, uint64_t nowMs)
{
	// For example, level 2, 10 per second, burst 5 and 150 ms elapsed give 3.5; a clock that has
	// not advanced leaves the level as it is.
	if (nowMs <= fromMs)
		return level;
	return std::min(burst, level + perSecond * static_cast<double>(nowMs - fromMs) / 1000.0);
}

} // namespace

CAddressBudget::CAddressBudget(size_t buckets, double perSecond, double burst)
	: m_Buckets(std::max<size_t>(buckets, 1)), m_dPerSecond(perSecond), m_dBurst(burst)
{
}

void CAddressBudget::Configure(double perSecond, double burst)
{
	m_dPerSecond = perSecond;
	m_dBurst = burst;
	// Every bucket is forgotten and starts full again on its next use.
	for (tBucket& bucket : m_Buckets)
		bucket = tBucket();
}

CAddressBudget::tBucket& CAddressBudget::Find(uint32_t address)
{
	// Fibonacci hashing spreads neighbouring addresses (one /24) over the table.
	const uint64_t ullHash = (static_cast<uint64_t>(address) * 0x9E3779B97F4A7C15ull) >> 32;
	return m_Buckets[ullHash % m_Buckets.size()];
}

bool CAddressBudget::Take(uint32_t address, double cost, uint64_t nowMs)
{
	if (IsUnlimited())
		return true;
	tBucket& bucket = Find(address);
	if (!bucket.m_bUsed)
	{
		bucket.m_bUsed = true;
		bucket.m_dLevel = m_dBurst;
		bucket.m_ullUpdatedMs = nowMs;
	}
	bucket.m_dLevel = Refill(bucket.m_dLevel, m_dPerSecond, m_dBurst, bucket.m_ullUpdatedMs, nowMs);
	// The timestamp never moves back.
	bucket.m_ullUpdatedMs = std::max(bucket.m_ullUpdatedMs, nowMs);
	// A refused take leaves the level untouched.
	if (bucket.m_dLevel < cost)
		return false;
	bucket.m_dLevel -= cost;
	return true;
}

void CTotalBudget::Configure(double perSecond, double burst)
{
	m_dPerSecond = perSecond;
	m_dBurst = burst;
	m_dLevel = burst;
}

bool CTotalBudget::Take(double cost, uint64_t nowMs)
{
	// A non-positive rate disables the total limit.
	if (m_dPerSecond <= 0.0)
		return true;
	m_dLevel = Refill(m_dLevel, m_dPerSecond, m_dBurst, m_ullUpdatedMs, nowMs);
	m_ullUpdatedMs = std::max(m_ullUpdatedMs, nowMs);
	if (m_dLevel < cost)
		return false;
	m_dLevel -= cost;
	return true;
}

} // namespace Vantor3D
