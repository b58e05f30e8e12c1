// Process-wide counters for monitoring: the transport, the query protocol, the HTTP
// servers, admission and the object manager's rounds add to them from whichever thread
// they run on; the monitor reads them. Relaxed atomics: a reader may see one counter a
// moment ahead of another, never a torn value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Vantor3D
{

// Durations in fixed buckets, for a Prometheus histogram.
struct tTimeHistogram
{
	// Upper bounds in seconds; the last bucket (+Inf) is implied.
	static constexpr double BOUNDS[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1.0};
	static constexpr size_t BUCKETS = sizeof(BOUNDS) / sizeof(BOUNDS[0]) + 1;

	void Add(uint64_t nanoseconds);

	// Not cumulative: each bucket counts the durations above the bound before it.
	std::atomic<uint64_t> m_rgBuckets[BUCKETS] = {};
	std::atomic<uint64_t> m_uCount{0};
	std::atomic<uint64_t> m_uNanoseconds{0};
};

struct tCounters
{
	static constexpr size_t MAX_REASON = 32;

	// Game packets through the transport, with their bytes (ENet's own framing not counted).
	std::atomic<uint64_t> m_uPacketsIn{0};
	std::atomic<uint64_t> m_uBytesIn{0};
	std::atomic<uint64_t> m_uPacketsOut{0};
	std::atomic<uint64_t> m_uBytesOut{0};
	std::atomic<uint64_t> m_uQueryRequests{0};
	std::atomic<uint64_t> m_uHttpRequests{0};
	// Connect requests admitted, and refused by disconnect reason code.
	std::atomic<uint64_t> m_uAdmitted{0};
	std::atomic<uint64_t> m_rgRefused[MAX_REASON] = {};
	tTimeHistogram m_StreamRounds;
	tTimeHistogram m_SyncRounds;

	void AddRefused(uint32_t reason) { m_rgRefused[reason < MAX_REASON ? reason : 0].fetch_add(1, std::memory_order_relaxed); }
};

tCounters& GetCounters();

inline void CountAdd(std::atomic<uint64_t>& counter, uint64_t value)
{
	counter.fetch_add(value, std::memory_order_relaxed);
}

} // namespace Vantor3D
