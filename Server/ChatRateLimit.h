// How many chat lines and commands each client slot may send: a bucket per slot that
// holds at most `limit` lines and refills by `limit` every WINDOW_MS. One flood
// cannot fill the log or everyone's chat, and a normal typist never meets it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CChatRateLimit
{
public:
	static constexpr uint64_t WINDOW_MS = 10000;
	static constexpr size_t SLOTS = 256;

	enum eVerdict
	{
		VERDICT_ALLOW,
		// Refused, and the first refusal since the last allowed line: tell the sender once.
		VERDICT_REFUSE_FIRST,
		VERDICT_REFUSE,
	};

	// A limit of 0 lets everything through.
	explicit CChatRateLimit(uint32_t limit = 0) : m_uLimit(limit) {}
	void SetLimit(uint32_t limit) { m_uLimit = limit; }
	uint32_t GetLimit() const { return m_uLimit; }

	eVerdict Take(int32_t iSlot, uint64_t uNowMs);
	// A new client in the slot starts with a full bucket.
	void Reset(int32_t iSlot);

private:
	struct tBucket
	{
		bool m_bUsed = false;
		bool m_bWarned = false;
		uint64_t m_uUnits = 0;
		uint64_t m_uLastMs = 0;
	};

	uint32_t m_uLimit;
	std::array<tBucket, SLOTS> m_Buckets{};
};
