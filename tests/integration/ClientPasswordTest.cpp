// A server with a join password: its checks, their place in the order of checks, and a
// burst of wrong passwords that must not hold up the players already in the game.
#include <memory>

#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

const char WRONG_PASSWORD[] = "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]";

class CPasswordTest : public CClientSessionTest
{
protected:
	void SetUp() override
	{
		CClientSessionTest::SetUp();
		StartSession("<password>open sesame</password>");
	}
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CPasswordTest, NetworkModes(), NetworkModeName);

TEST_P(CPasswordTest, AdmitsOnlyTheRightPasswordAndChecksItBeforeTheName)
{
	const char* wrong[] = {"", "open Sesame", "open sesame ", "open"};
	for (const char* pPassword : wrong)
		EXPECT_TRUE(ExpectRefused(Request("Alice", pPassword), DISCONNECT_WRONG_PASSWORD, WRONG_PASSWORD)) << pPassword;
	EXPECT_TRUE(ExpectRefused(Request("", "nope"), DISCONNECT_WRONG_PASSWORD, WRONG_PASSWORD));
	EXPECT_TRUE(ExpectRefused(Request("", "open sesame"), DISCONNECT_INVALID_NICKNAME,
		"CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"));

	CTestClient alice;
	EXPECT_TRUE(Admit(alice, Request("Alice", "open sesame")));
	tQueryResult query;
	ASSERT_TRUE(QueryUntilClientCount(1, query));
	EXPECT_TRUE(query.m_Info.HasPassword());
	StopServer();
}

TEST_P(CPasswordTest, KeepsChatFlowingWhileWrongPasswordsPileUp)
{
	CTestClient alice;
	ASSERT_TRUE(Admit(alice, Request("Alice", "open sesame")));
	ASSERT_TRUE(alice.Join());

	constexpr size_t BURST = 10;
	std::vector<std::unique_ptr<CTestClient>> intruders;
	for (size_t i = 0; i < BURST; ++i)
	{
		intruders.push_back(std::make_unique<CTestClient>());
		ASSERT_TRUE(intruders.back()->ConnectTransport(LOCALHOST, m_usPort));
	}
	for (size_t i = 0; i < BURST; ++i)
		ASSERT_TRUE(intruders[i]->SendConnectRequest(Request("Intruder" + std::to_string(i), "guess" + std::to_string(i))));

	// The lines go out right behind the burst, while its checks are queued.
	for (int i = 0; i < 5; ++i)
	{
		const std::string line = "Alice: still here " + std::to_string(i);
		ASSERT_TRUE(alice.Chat("still here " + std::to_string(i)));
		ASSERT_TRUE(alice.WaitForChat(line).has_value()) << line;
	}

	for (size_t i = 0; i < BURST; ++i)
		EXPECT_EQ(intruders[i]->WaitForDisconnect(), DISCONNECT_WRONG_PASSWORD) << i;
	EXPECT_TRUE(WaitForExactLineCount(WRONG_PASSWORD, BURST));
	EXPECT_EQ(CountExactLines(WRONG_PASSWORD), BURST);
	EXPECT_TRUE(alice.IsConnected());
	StopServer();
}

class CPasswordFloodTest : public CClientSessionTest
{
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CPasswordFloodTest, NetworkModes(), NetworkModeName);

// Checks are served one address at a time in turn: a player from another address waits
// for one check per flooding address, not for the whole flood.
TEST_P(CPasswordFloodTest, ServesAnotherAddressBeforeAFloodFromAFewIsThrough)
{
	StartSession("<password>open sesame</password><passwordworkers>1</passwordworkers>");
	constexpr size_t ADDRESSES = 4;
	constexpr size_t PER_ADDRESS = 5;
	std::vector<std::unique_ptr<CTestClient>> intruders;
	for (size_t i = 0; i < ADDRESSES * PER_ADDRESS; ++i)
	{
		intruders.push_back(std::make_unique<CTestClient>());
		intruders.back()->SetSourceAddress("127.0.0." + std::to_string(2 + i % ADDRESSES));
		ASSERT_TRUE(intruders.back()->ConnectTransport(LOCALHOST, m_usPort));
	}
	CTestClient alice;
	ASSERT_TRUE(alice.ConnectTransport(LOCALHOST, m_usPort));
	for (size_t i = 0; i < intruders.size(); ++i)
		ASSERT_TRUE(intruders[i]->SendConnectRequest(Request("Intruder" + std::to_string(i), "guess")));
	ASSERT_TRUE(alice.SendConnectRequest(Request("Alice", "open sesame")));

	for (auto& pIntruder : intruders)
		EXPECT_EQ(pIntruder->WaitForDisconnect(), DISCONNECT_WRONG_PASSWORD);
	ASSERT_TRUE(m_Server.WaitForLine("JOIN: Alice joined"));
	ASSERT_TRUE(WaitForExactLineCount("CONNECT: 127.0.0.2 revoked connection [WRONG PASSWORD]", PER_ADDRESS));
	size_t uRefusedBefore = 0;
	for (const std::string& line : m_Server.GetLines())
	{
		if (line.starts_with("JOIN: Alice joined"))
			break;
		uRefusedBefore += line.ends_with("revoked connection [WRONG PASSWORD]") ? 1 : 0;
	}
	// One round over the four addresses, and what was already running or checked before
	// Alice's request arrived.
	EXPECT_LE(uRefusedBefore, 2 * ADDRESSES) << m_Server.GetOutput(true);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
