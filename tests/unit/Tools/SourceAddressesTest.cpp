/*
 * Checks the --sources range parser, the mapping from player index to source address, and the
 * loopback host test.
 */
#include <gtest/gtest.h>

#include "SourceAddresses.h"

using namespace QuorrelClient;

TEST(SourceAddresses, PlayersFillEachAddressUpToTheLimitThenTakeTheNext)
{
	tSourceRange range;
	std::string error;
	ASSERT_TRUE(ParseSourceRange("127.0.0.1-127.0.1.1", range, error)) << error;
	EXPECT_EQ(range.GetCount(), 257u);
	const struct
	{
		unsigned m_uIndex;
		const char* m_szAddress;
	} cases[] = {{0, "127.0.0.1"}, {15, "127.0.0.1"}, {16, "127.0.0.2"}, {126, "127.0.0.8"}, {16 * 255, "127.0.1.0"},
		{16 * 256, "127.0.1.1"}};
	for (const auto& entry : cases)
		EXPECT_EQ(GetSourceAddress(range, entry.m_uIndex, 16), entry.m_szAddress) << entry.m_uIndex;
	EXPECT_EQ(GetSourceAddress(range, 16 * 257, 16), "");
}

TEST(SourceAddresses, RefusesRangesOutsideTheLoopbackNetworkWithAReason)
{
	const char* bad[] = {"", "127.0.0.1-", "10.0.0.1", "127.0.0.0", "127.255.255.255", "127.0.0.9-127.0.0.2",
		"128.0.0.1", "127.0.0.1-128.0.0.1", "127.0.0.256", "localhost", "::1"};
	for (const char* text : bad)
	{
		tSourceRange range;
		std::string error;
		EXPECT_FALSE(ParseSourceRange(text, range, error)) << text;
		// Every refusal message must mention --sources.
		EXPECT_NE(error.find("--sources"), std::string::npos) << text;
	}
	tSourceRange single;
	std::string error;
	ASSERT_TRUE(ParseSourceRange("127.1.2.3", single, error));
	EXPECT_EQ(single.GetCount(), 1u);
}

TEST(SourceAddresses, RecognisesServersOnThisMachine)
{
	EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
	EXPECT_TRUE(IsLoopbackHost("127.3.2.1"));
	EXPECT_FALSE(IsLoopbackHost("192.0.2.1"));
	EXPECT_FALSE(IsLoopbackHost("name.invalid"));
}
