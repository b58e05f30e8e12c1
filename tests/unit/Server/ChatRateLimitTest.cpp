/*
 * Exercises the per-slot chat limiter with every timestamp given in milliseconds, so refills are
 * deterministic. Each slot holds up to its limit of lines and regains them over time. The first
 * refusal of a flood returns VERDICT_REFUSE_FIRST and later ones return VERDICT_REFUSE. Reset
 * refills a slot, a limit of zero lets every line through, and slot -1 is answered with
 * VERDICT_ALLOW.
 */
#include <gtest/gtest.h>

#include "ChatRateLimit.h"

namespace
{

using eVerdict = CChatRateLimit::eVerdict;

struct tStep
{
	uint64_t m_uAtMs;
	int32_t m_iSlot;
	eVerdict m_eExpected;
};

// A limit of 2 lines per 10 seconds: one line comes back every 5 seconds.
TEST(ChatRateLimitTest, RefillsOneLinePerShareOfTheWindowAndWarnsOncePerFlood)
{
	CChatRateLimit limit(2);
	// Slot 1 at 4 ms draws on its own allowance. Slot 0 is still refused at 4999 and allowed again
	// at 5002, once one line has come back. After a minute it takes only two lines, because the
	// allowance stops at the limit.
	const tStep steps[] = {
		{0, 0, CChatRateLimit::VERDICT_ALLOW},
		{1, 0, CChatRateLimit::VERDICT_ALLOW},
		{2, 0, CChatRateLimit::VERDICT_REFUSE_FIRST},
		{3, 0, CChatRateLimit::VERDICT_REFUSE},
		{4, 1, CChatRateLimit::VERDICT_ALLOW},
		{4999, 0, CChatRateLimit::VERDICT_REFUSE},
		{5002, 0, CChatRateLimit::VERDICT_ALLOW},
		{5003, 0, CChatRateLimit::VERDICT_REFUSE_FIRST},
		{60000, 0, CChatRateLimit::VERDICT_ALLOW},
		{60001, 0, CChatRateLimit::VERDICT_ALLOW},
		{60002, 0, CChatRateLimit::VERDICT_REFUSE_FIRST},
	};
	for (const tStep& step : steps)
		EXPECT_EQ(limit.Take(step.m_iSlot, step.m_uAtMs), step.m_eExpected) << "at " << step.m_uAtMs;
}

TEST(ChatRateLimitTest, NewClientInASlotStartsFullAndZeroMeansNoLimit)
{
	CChatRateLimit limit(1);
	EXPECT_EQ(limit.Take(7, 0), CChatRateLimit::VERDICT_ALLOW);
	EXPECT_EQ(limit.Take(7, 1), CChatRateLimit::VERDICT_REFUSE_FIRST);
	limit.Reset(7);
	EXPECT_EQ(limit.Take(7, 2), CChatRateLimit::VERDICT_ALLOW);

	limit.SetLimit(0);
	for (int i = 0; i < 100; ++i)
		EXPECT_EQ(limit.Take(7, 3), CChatRateLimit::VERDICT_ALLOW);
	EXPECT_EQ(CChatRateLimit(5).Take(-1, 0), CChatRateLimit::VERDICT_ALLOW);
}

} // namespace
