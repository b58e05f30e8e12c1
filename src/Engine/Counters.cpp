/*
 * Sorts time samples into a histogram of fixed buckets using relaxed atomic counts, and provides
 * one process-wide counter set built on first use.
 */
#include "Engine/VantorCounters.h"

namespace Vantor3D
{

void tTimeHistogram::Add(uint64_t nanoseconds)
{
	double dSeconds = static_cast<double>(nanoseconds) / 1e9;
	size_t uBucket = 0;
	// Picks the first bucket whose bound is at least the sample in seconds; a sample above every
	// bound lands in the last bucket.
	while (uBucket < BUCKETS - 1 && dSeconds > BOUNDS[uBucket])
		++uBucket;
	m_rgBuckets[uBucket].fetch_add(1, std::memory_order_relaxed);
	m_uCount.fetch_add(1, std::memory_order_relaxed);
	m_uNanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed);
}

tCounters& GetCounters()
{
	static tCounters s_Counters;
	return s_Counters;
}

} // namespace Vantor3D
