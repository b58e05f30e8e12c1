/*
 * A per-slot token bucket counted in integer units, with one line costing WINDOW_MS units.
 */
#include "ChatRateLimit.h"

#include <algorithm>

CChatRateLimit::eVerdict CChatRateLimit::Take(int32_t iSlot, uint64_t uNowMs)
{
	// A limit of 0, or a slot outside the table, always allows the line.
	if (m_uLimit == 0 || iSlot < 0 || static_cast<size_t>(iSlot) >= SLOTS)
		return VERDICT_ALLOW;
	tBucket& bucket = m_Buckets[static_cast<size_t>(iSlot)];
	// In units of 1/WINDOW_MS of a line, so that the refill is exact in integers.
	const uint64_t uFull = static_cast<uint64_t>(m_uLimit) * WINDOW_MS;
	// A slot's first line, or its first after a Reset, starts with a full bucket.
	if (!bucket.m_bUsed)
	{
		bucket = tBucket();
		bucket.m_bUsed = true;
		bucket.m_uUnits = uFull;
		bucket.m_uLastMs = uNowMs;
	}
	// A clock that has not moved forward adds nothing.
	if (uNowMs > bucket.m_uLastMs)
	{
		// Elapsed time is capped at one window, and refill is `limit` units per ms. For example,
		// with a limit of 5 the bucket is full at 50000 units; after 2000 ms it gains 10000 units,
		// which is one line.
		const uint64_t uElapsed = std::min<uint64_t>(uNowMs - bucket.m_uLastMs, WINDOW_MS);
		bucket.m_uUnits = std::min(uFull, bucket.m_uUnits + uElapsed * m_uLimit);
		bucket.m_uLastMs = uNowMs;
	}
	if (bucket.m_uUnits >= WINDOW_MS)
	{
		bucket.m_uUnits -= WINDOW_MS;
		// An allowed line clears the warning, so the next refusal warns again.
		bucket.m_bWarned = false;
		return VERDICT_ALLOW;
	}
	if (bucket.m_bWarned)
		return VERDICT_REFUSE;
	bucket.m_bWarned = true;
	return VERDICT_REFUSE_FIRST;
}

void CChatRateLimit::Reset(int32_t iSlot)
{
	if (iSlot >= 0 && static_cast<size_t>(iSlot) < SLOTS)
		m_Buckets[static_cast<size_t>(iSlot)] = tBucket();
}
