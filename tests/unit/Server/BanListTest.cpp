/*
 * Tests CBanList, which matches banned address strings exactly and gives each ban an optional
 * expiry, and also the four server natives that wrap the list. The fixture injects a clock lambda
 * that reads m_iNow, so a test moves time by assigning that field. A duration of 0 means
 * permanent. BanFunctionsTest registers the natives into a "server" namespace bound to the same
 * list and calls them through CallReflected, so native results and list state can be checked
 * together.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "BanList.h"
#include "Engine/VantorNative.h"
#include "Scripting/NativeCallHelpers.h"

using namespace Vantor3D;
using namespace ScriptingTest;

namespace
{

class BanListTest : public testing::Test
{
protected:
	int32_t m_iNow = 1000;
	// The lambda reads m_iNow on each call, so assigning the field moves the list's clock.
	CBanList m_List{[this] { return m_iNow; }};
};

TEST_F(BanListTest, BansLastUntilTheirExpiryAndExpiredOnesAreRemovedWhenAsked)
{
	struct tCase
	{
		const char* m_szName;
		int32_t m_iBanAt;
		int32_t m_iDuration;
		int32_t m_iCheckAt;
		bool m_bBanned;
	};
	// Expiry is ban time plus duration, and a ban holds while the clock is before it: 1000 + 60000
	// = 61000, so the address is banned at 60999 but not at 61000. A duration of -1000 also gives
	// 0, yet the ban stays timed and is already over. Across the wrap, INT32_MAX - 10 + 60000
	// lands on INT32_MIN + 59989, so INT32_MIN + 100 is still before expiry and INT32_MIN + 60000
	// is after it.
	const tCase cases[] = {
		{"permanent, much later", 1000, 0, INT32_MAX, true},
		{"permanent, clock wrapped negative", 1000, 0, INT32_MIN, true},
		{"one minute, same instant", 1000, 60000, 1000, true},
		{"one minute, last millisecond", 1000, 60000, 60999, true},
		{"one minute, at expiry", 1000, 60000, 61000, false},
		{"one minute, long after", 1000, 60000, 500000, false},
		{"negative duration", 1000, -5, 1000, false},
		{"negative duration landing on 0 stays timed", 1000, -1000, 1000, false},
		{"one minute across the clock wrap, before expiry", INT32_MAX - 10, 60000, INT32_MIN + 100, true},
		{"one minute across the clock wrap, after expiry", INT32_MAX - 10, 60000, INT32_MIN + 60000, false},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szName);
		m_List.UnbanAll();
		m_iNow = c.m_iBanAt;
		m_List.Ban("10.0.0.1", c.m_iDuration);
		m_iNow = c.m_iCheckAt;
		EXPECT_EQ(m_List.IsBanned("10.0.0.1"), c.m_bBanned);
		// The first check that finds the ban expired also drops the entry.
		EXPECT_EQ(m_List.Unban("10.0.0.1"), c.m_bBanned);
	}
}

TEST_F(BanListTest, UnbanReportsAnExpiredEntryThatNobodyAskedAbout)
{
	// Nothing checks the ban after it expires, so the expired entry is still in the list and Unban
	// reports it once.
	m_List.Ban("10.0.0.1", 10);
	m_iNow += 100;
	EXPECT_TRUE(m_List.Unban("10.0.0.1"));
	EXPECT_FALSE(m_List.Unban("10.0.0.1"));
	EXPECT_FALSE(m_List.Unban("10.0.0.2"));
}

TEST_F(BanListTest, SecondBanReplacesTheFirst)
{
	// A later ban replaces the earlier duration in either direction, and the address keeps a
	// single entry.
	m_List.Ban("10.0.0.1", 0);
	m_List.Ban("10.0.0.1", 100);
	m_iNow += 100;
	EXPECT_FALSE(m_List.IsBanned("10.0.0.1"));

	m_List.Ban("10.0.0.1", 100);
	m_List.Ban("10.0.0.1", 0);
	m_iNow += 1000000;
	EXPECT_TRUE(m_List.IsBanned("10.0.0.1"));
	EXPECT_EQ(m_List.GetCount(), 1u);
}

TEST_F(BanListTest, MatchesTheAddressTextExactly)
{
	m_List.Ban("10.0.0.1", 0);
	m_List.Ban("192.168.1.5:2301", 0);
	m_List.Ban("010.000.000.002", 0);
	EXPECT_TRUE(m_List.IsBanned("10.0.0.1"));
	// Addresses are not normalized: a port, leading zeros, whitespace, empty text and null all
	// fail to match.
	for (const char* address : std::initializer_list<const char*>{"10.0.0.10", "10.0.0.1:2301", "010.0.0.1", " 10.0.0.1", "192.168.1.5", "10.0.0.2", "", nullptr})
		EXPECT_FALSE(m_List.IsBanned(address)) << (address ? address : "(null)");
}

TEST_F(BanListTest, UnbanAllEmptiesTheList)
{
	m_List.Ban("10.0.0.1", 0);
	m_List.Ban("10.0.0.2", 60000);
	m_List.UnbanAll();
	EXPECT_FALSE(m_List.IsBanned("10.0.0.1"));
	EXPECT_FALSE(m_List.IsBanned("10.0.0.2"));
	EXPECT_EQ(m_List.GetCount(), 0u);
}

TEST(BanListEngineClock, TimedBansRunOnTheEngineClockByDefault)
{
	// The default constructor uses the engine clock. A 600000 ban is still running right after it
	// is set, and -1 has already expired.
	CBanList list;
	list.Ban("10.0.0.1", 600000);
	list.Ban("10.0.0.2", -1);
	EXPECT_TRUE(list.IsBanned("10.0.0.1"));
	EXPECT_FALSE(list.IsBanned("10.0.0.2"));
}

class BanFunctionsTest : public BanListTest
{
protected:
	// m_Server is built before this body runs. Each native gets &m_List as its user data.
	BanFunctionsTest() { RegisterBanFunctions(&m_Server, &m_List); }

	template<class... T>
	tNativeResult Call(const char* name, T... values)
	{
		CArguments arguments;
		(AddValue(arguments, values), ...);
		return CallReflected(nullptr, nullptr, m_Server.GetFunction(name), arguments);
	}

	ReflectedNamespace m_Server{"server"};
};

TEST_F(BanFunctionsTest, RegistersTheFourFunctionsWithTheirMasks)
{
	// With the mask "s|i", banIP can be called without a duration, as the next test does.
	const std::pair<const char*, const char*> expected[] = {
		{"banIP", "s|i"}, {"unbanIP", "s"}, {"unbanAllIPs", ""}, {"isIPBanned", "s"}};
	for (const auto& [name, mask] : expected)
	{
		const ReflectedFunction* pFunction = m_Server.GetFunction(name);
		ASSERT_NE(pFunction, nullptr) << name;
		EXPECT_STREQ(pFunction->m_Function.GetMask(), mask);
		EXPECT_EQ(pFunction->m_pUserData, &m_List);
	}
}

TEST_F(BanFunctionsTest, BanWithoutDurationOrWithNullIsPermanent)
{
	tNativeResult result = Call("banIP", "10.0.0.1");
	ASSERT_TRUE(result.m_bSucceeded) << result.m_Error;
	// banIP returns no value.
	EXPECT_FALSE(result.m_pValue);
	ASSERT_TRUE(Call("banIP", "10.0.0.2", nullptr).m_bSucceeded);
	m_iNow = INT32_MAX;
	EXPECT_TRUE(Call("isIPBanned", "10.0.0.1").IsTrue());
	EXPECT_TRUE(Call("isIPBanned", "10.0.0.2").IsTrue());
}

TEST_F(BanFunctionsTest, ScriptsBanForAWhileAndUnban)
{
	ASSERT_TRUE(Call("banIP", "10.0.0.1", 60000).m_bSucceeded);
	EXPECT_TRUE(Call("isIPBanned", "10.0.0.1").IsTrue());
	m_iNow += 60000;
	// At expiry the check reports false and drops the entry, so unbanIP then finds nothing.
	EXPECT_TRUE(Call("isIPBanned", "10.0.0.1").IsFalse());
	EXPECT_TRUE(Call("unbanIP", "10.0.0.1").IsFalse());

	ASSERT_TRUE(Call("banIP", "10.0.0.1", 0).m_bSucceeded);
	EXPECT_TRUE(Call("unbanIP", "10.0.0.1").IsTrue());
	EXPECT_TRUE(Call("isIPBanned", "10.0.0.1").IsFalse());

	ASSERT_TRUE(Call("banIP", "10.0.0.1").m_bSucceeded);
	ASSERT_TRUE(Call("banIP", "10.0.0.2").m_bSucceeded);
	tNativeResult cleared = Call("unbanAllIPs");
	ASSERT_TRUE(cleared.m_bSucceeded);
	EXPECT_FALSE(cleared.m_pValue);
	EXPECT_EQ(m_List.GetCount(), 0u);
}

TEST_F(BanFunctionsTest, WrongArgumentsFailWithTheArgumentErrorAndBanNothing)
{
	struct tCase
	{
		const char* m_szName;
		tNativeResult m_Result;
		const char* m_szError;
	};
	// Every call runs while the array is being initialized. Passing nil to isIPBanned fails the
	// same string check as a missing argument.
	const tCase cases[] = {
		{"duration not a number", Call("banIP", "10.0.0.1", "notanumber"), "Expected integer for argument 2"},
		{"address not a string", Call("banIP", 5, 0), "Expected string for argument 1"},
		{"no address", Call("banIP"), "Expected string for argument 1"},
		{"unban without address", Call("unbanIP"), "Expected string for argument 1"},
		{"query without address", Call("isIPBanned", nullptr), "Expected string for argument 1"},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szName);
		EXPECT_FALSE(c.m_Result.m_bSucceeded);
		EXPECT_EQ(c.m_Result.m_Error, c.m_szError);
	}
	// None of the failed calls added an entry.
	EXPECT_EQ(m_List.GetCount(), 0u);
}

} // namespace
