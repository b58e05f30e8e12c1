// Frame work times in buckets of 10 microseconds up to 100 ms (longer frames count in
// the last bucket), so that `status` can tell the median and the slow tail of a period
// without keeping every frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CFrameHistogram
{
public:
	void Add(double ms)
	{
		size_t uBucket = ms <= 0.0 ? 0 : static_cast<size_t>(ms / BUCKET_MS);
		++m_Counts[uBucket < BUCKETS ? uBucket : BUCKETS - 1];
		++m_uFrames;
	}
	// The upper edge of the bucket below which this share (0 to 1) of the frames stayed; 0 without frames.
	double GetPercentile(double share) const
	{
		if (m_uFrames == 0)
			return 0.0;
		uint64_t uWanted = static_cast<uint64_t>(share * static_cast<double>(m_uFrames));
		uint64_t uSeen = 0;
		for (size_t i = 0; i < BUCKETS; ++i)
		{
			uSeen += m_Counts[i];
			if (uSeen > uWanted || uSeen == m_uFrames)
				return static_cast<double>(i + 1) * BUCKET_MS;
		}
		return static_cast<double>(BUCKETS) * BUCKET_MS;
	}
	uint64_t GetFrames() const { return m_uFrames; }
	void Reset()
	{
		m_Counts.fill(0);
		m_uFrames = 0;
	}

private:
	static constexpr size_t BUCKETS = 10000;
	static constexpr double BUCKET_MS = 0.01;
	std::array<uint32_t, BUCKETS> m_Counts{};
	uint64_t m_uFrames = 0;
};
