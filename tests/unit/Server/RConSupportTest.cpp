// The remote console's guards: the login limit per address and the Origin check of a
// WebSocket upgrade.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RConSupport.h"

namespace
{

TEST(LoginLimiterTest, AllowsAFewFailuresThenMakesEachAttemptWaitLonger)
{
	CLoginLimiter limiter;
	const std::string ADDRESS = "10.0.0.1";
	uint64_t uNow = 1000;
	uint64_t uWait = 0;
	// Each of the first FREE_FAILURES - 1 failures is free: Record returns 0 and the address may
	// try again at once.
	for (uint32_t i = 0; i + 1 < CLoginLimiter::FREE_FAILURES; ++i)
	{
		ASSERT_TRUE(limiter.MayTry(ADDRESS, uNow, uWait));
		EXPECT_EQ(limiter.Record(ADDRESS, false, uNow), 0u);
	}
	// The failure that uses up the free ones starts the delay; each later one doubles it.
	std::vector<uint64_t> delays;
	for (int i = 0; i < 4; ++i)
	{
		ASSERT_TRUE(limiter.MayTry(ADDRESS, uNow, uWait));
		// Record returns the delay it starts, and MayTry reports the same value through uWait
		// while it refuses.
		uint64_t uStarted = limiter.Record(ADDRESS, false, uNow);
		ASSERT_FALSE(limiter.MayTry(ADDRESS, uNow, uWait));
		EXPECT_EQ(uWait, uStarted);
		delays.push_back(uWait);
		// One millisecond before the wait ends the address is still refused. The clock then moves
		// exactly to the end of the wait so the next pass may try.
		EXPECT_FALSE(limiter.MayTry(ADDRESS, uNow + uWait - 1, uWait));
		uNow += delays.back();
	}
	EXPECT_EQ(delays, (std::vector<uint64_t>{1000, 2000, 4000, 8000}));
	// Another address is not slowed.
	EXPECT_TRUE(limiter.MayTry("10.0.0.2", uNow, uWait));
	// Success starts afresh.
	limiter.Record(ADDRESS, true, uNow);
	EXPECT_TRUE(limiter.MayTry(ADDRESS, uNow, uWait));
}

TEST(LoginLimiterTest, TheDelayHasACeilingAndIsForgottenAfterAQuietWhile)
{
	CLoginLimiter limiter;
	uint64_t uNow = 0;
	uint64_t uWait = 0;
	// Forty failures at time 0 leave the wait at MAX_DELAY_MS rather than a further doubled value.
	// FORGET_AFTER_MS later, with no attempts in between, the address may try again.
	for (int i = 0; i < 40; ++i)
		limiter.Record("a", false, uNow);
	ASSERT_FALSE(limiter.MayTry("a", uNow, uWait));
	EXPECT_EQ(uWait, CLoginLimiter::MAX_DELAY_MS);
	EXPECT_TRUE(limiter.MayTry("a", uNow + CLoginLimiter::FORGET_AFTER_MS, uWait));
}

TEST(LoginLimiterTest, AFloodOfAddressesDoesNotGrowTheTableWithoutBound)
{
	CLoginLimiter limiter;
	uint64_t uWait = 0;
	// Each of the MAX_ADDRESSES + 10 addresses records FREE_FAILURES failures, enough to start its
	// delay, at a time equal to its index. So addr0 is the oldest entry and addr(MAX_ADDRESSES +
	// 9) is the newest.
	for (size_t i = 0; i < CLoginLimiter::MAX_ADDRESSES + 10; ++i)
		for (uint32_t k = 0; k < CLoginLimiter::FREE_FAILURES; ++k)
			limiter.Record("addr" + std::to_string(i), false, i);
	// The newest addresses still wait; the oldest were dropped to make room.
	EXPECT_FALSE(limiter.MayTry("addr" + std::to_string(CLoginLimiter::MAX_ADDRESSES + 9), CLoginLimiter::MAX_ADDRESSES + 9, uWait));
	EXPECT_TRUE(limiter.MayTry("addr0", CLoginLimiter::MAX_ADDRESSES + 9, uWait));
}

TEST(OriginTest, OnlyAPageOfTheConsolesOwnHostAndPortMayOpenIt)
{
	struct tCase
	{
		const char* m_szOrigin;
		const char* m_szHost;
		bool m_bAllowed;
	};
	// The origin must name the same host and port as the given host, with the host compared
	// without regard to case. A longer host that merely starts with the expected text is refused.
	// So are the literal null, file and extension origins, and an empty host.
	const tCase CASES[] = {
		{"http://127.0.0.1:23000", "127.0.0.1:23000", true},
		{"https://Admin.Example.org", "admin.example.org", true},
		{"http://127.0.0.1:23001", "127.0.0.1:23000", false},
		{"http://evil.example", "127.0.0.1:23000", false},
		{"http://127.0.0.1:23000.evil.example", "127.0.0.1:23000", false},
		{"null", "127.0.0.1:23000", false},
		{"file://", "", false},
		{"chrome-extension://abc", "abc", false},
		{"http://127.0.0.1:23000", "", false},
	};
	for (const tCase& test : CASES)
		EXPECT_EQ(IsSameOrigin(test.m_szOrigin, test.m_szHost), test.m_bAllowed) << test.m_szOrigin << " to " << test.m_szHost;
}

} // namespace
