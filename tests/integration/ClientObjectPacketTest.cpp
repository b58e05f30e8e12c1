// Object packets from an admitted client reach the object manager: records about
// elements that do not exist change nothing, the first malformed packet gives one warning,
// and the session goes on.
#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

class CObjectPacketTest : public CClientSessionTest
{
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CObjectPacketTest, NetworkModes(), NetworkModeName);

// Little-endian pieces of a body.
Bytes Le(std::initializer_list<std::pair<uint32_t, int>> fields)
{
	Bytes bytes;
	for (const auto& [value, width] : fields)
	{
		for (int i = 0; i < width; ++i)
			bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
	}
	return bytes;
}

TEST_P(CObjectPacketTest, SurvivesObjectPacketsAboutUnknownElementsAndWarnsOnceAboutMalformedOnes)
{
	StartSession();
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));
	// The join line may still be on its way through the server's output.
	ASSERT_TRUE(m_Server.WaitForLine("JOIN: Bob joined"));
	const size_t uLinesBefore = m_Server.GetLines().size();

	struct tPacket
	{
		uint32_t m_uId;
		Bytes m_Body;
	};
	const tPacket packets[] = {
		// One sync record of 12 bytes for an element that does not exist: skipped by its length.
		{PACKET_SYNC, Le({{1, 2}, {12, 2}, {6, 4}, {77, 4}, {0, 4}})},
		// A record length below its identifier.
		{PACKET_SYNC, Le({{2, 2}, {7, 2}, {6, 4}, {77, 4}})},
		{PACKET_HAND_BACK, Le({{2, 2}, {5, 4}, {0xFFFFFFFFu, 4}})},
		{PACKET_HAND_BACK, Le({{3, 2}, {5, 4}})},
		{PACKET_SYNCER_REQUEST, Le({{1, 4}})},
		{PACKET_SYNCER_REQUEST, Le({{1, 2}})},
	};
	for (const tPacket& packet : packets)
		ASSERT_TRUE(alice.SendPacket(packet.m_uId, packet.m_Body));
	ASSERT_TRUE(alice.Chat("still here"));
	ASSERT_TRUE(bob.WaitForChat("Alice: still here").has_value());
	EXPECT_TRUE(alice.IsConnected());

	ASSERT_TRUE(WaitForExactLineCount("Alice: still here", 1));
	std::vector<std::string> lines = m_Server.GetLines();
	lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(uLinesBefore));
	EXPECT_EQ(lines, (std::vector<std::string>{"Malformed sync packet from Alice (0); further malformed object packets "
											   "from this client are dropped silently",
						 "Alice: still here"}));
	StopServer();
}

} // namespace
} // namespace QuorrelTest
