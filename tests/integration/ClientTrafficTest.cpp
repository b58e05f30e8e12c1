// Admitted clients talking to the real server: chat, quitting, slot reuse, the query
// protocol on the game port, and packets that a broken or hostile client sends.
#include <algorithm>

#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

constexpr uint32_t CHAT_COLOUR = 1;

void AppendU32(Bytes& bytes, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A chat body that announces `length` and carries `text`.
Bytes ChatBody(uint32_t length, const std::string& text)
{
	Bytes body;
	AppendU32(body, length);
	body.insert(body.end(), text.begin(), text.end());
	return body;
}

class CTrafficTest : public CClientSessionTest
{
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CTrafficTest, NetworkModes(), NetworkModeName);

TEST_P(CTrafficTest, BroadcastsPlayerChatAndConsoleSay)
{
	StartSession();
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));

	ASSERT_TRUE(alice.Chat("hi there"));
	for (CTestClient* pClient : {&bob, &alice})
	{
		std::optional<tChatLine> line = pClient->WaitForChat("hi there");
		ASSERT_TRUE(line.has_value());
		EXPECT_EQ(line->m_strText, "Alice: hi there");
		EXPECT_EQ(line->m_uColour, CHAT_COLOUR);
	}
	EXPECT_TRUE(WaitForExactLineCount("Alice: hi there", 1));

	ASSERT_TRUE(m_Server.SendLine("say hello"));
	for (CTestClient* pClient : {&alice, &bob})
	{
		std::optional<tChatLine> line = pClient->WaitForChat("hello");
		ASSERT_TRUE(line.has_value());
		EXPECT_EQ(line->m_strText, "Console: hello");
		EXPECT_EQ(line->m_uColour, CHAT_COLOUR);
	}
	EXPECT_TRUE(WaitForExactLineCount("Console: hello", 1));
	EXPECT_NE(m_Server.GetOutput().find(Green("Console: hello")), std::string::npos);
	EXPECT_EQ(alice.GetChat().size(), 2u);
	EXPECT_EQ(bob.GetChat().size(), 2u);
	StopServer();
}

TEST_P(CTrafficTest, AnnouncesLeaversAndReusesTheLowestFreeSlot)
{
	StartSession();
	CTestClient alice;
	CTestClient bob;
	CTestClient carol;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));
	ASSERT_TRUE(AdmitAndJoin(carol, "Carol"));
	ASSERT_EQ(carol.GetSlot(), 2);

	// A quit request: the server disconnects with the client's own reason.
	ASSERT_TRUE(bob.Quit(42));
	EXPECT_EQ(bob.WaitForDisconnect(), 42u);
	for (CTestClient* pClient : {&alice, &carol})
	{
		const tReceivedPacket* pLeft = pClient->WaitForPacket(PACKET_CLIENT_LEFT);
		ASSERT_NE(pLeft, nullptr);
		EXPECT_EQ(pLeft->m_Body, (Bytes{1, 0, 1, 0, 0, 0}));
		EXPECT_EQ(pClient->GetClients().count(1), 0u);
	}

	CTestClient dave;
	ASSERT_TRUE(Admit(dave, "Dave"));
	EXPECT_EQ(dave.GetSlot(), 1);

	// A quit whose reason cannot be read counts as the client's own disconnect.
	ASSERT_TRUE(dave.SendPacket(PACKET_QUIT, Bytes{1, 2}));
	EXPECT_EQ(dave.WaitForDisconnect(), DISCONNECT_QUIT);

	// A transport drop is a leave as well.
	carol.Disconnect();
	ASSERT_TRUE(alice.WaitUntil([&] { return alice.CountPackets(PACKET_CLIENT_LEFT) == 3; }));
	EXPECT_EQ(alice.GetClients().size(), 2u);

	CTestClient eve;
	ASSERT_TRUE(Admit(eve, "Eve"));
	EXPECT_EQ(eve.GetSlot(), 1);
	ASSERT_NE(eve.WaitForPacket(PACKET_CLIENT_TABLE), nullptr);
	EXPECT_EQ(eve.GetClients().size(), 3u);
	StopServer();
}

TEST_P(CTrafficTest, AnswersQueriesOnTheGamePortFromTheCurrentState)
{
	StartSession("<servername>Query Server</servername><gamemode>Race</gamemode><mapname>Docks</mapname>"
				 "<maxplayers>20</maxplayers><rule name=\"website\" value=\"https://example.org\"/>"
				 "<rule name=\"difficulty\" value=\"hard\"/>");
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(Admit(bob, "Bob"));

	tQueryResult result;
	ASSERT_TRUE(QueryUntilClientCount(2, result)) << result.m_bAnswered;
	const tQueryReply& reply = result.m_Info;
	EXPECT_EQ(reply.m_ucVersion, 1);
	EXPECT_TRUE(reply.IsDetailed());
	EXPECT_EQ(reply.m_ucGameId, GAME_TORVANE_ONE);
	EXPECT_EQ(reply.m_ucSections, QUERY_SECTION_INFORMATION | QUERY_SECTION_PLAYERS | QUERY_SECTION_RULES);
	EXPECT_EQ(reply.m_ucInformation, 0x7F);
	EXPECT_EQ(reply.m_strGameTitle, "Rastan Reprisals: Multiplay");
	EXPECT_FALSE(reply.HasPassword());
	EXPECT_EQ(reply.m_strServerName, "Query Server");
	EXPECT_EQ(reply.m_strGameMode, "Race");
	EXPECT_EQ(reply.m_strMapName, "Docks");
	EXPECT_EQ(reply.m_ucPlayerLimit, 20);
	// The console is no player.
	ASSERT_EQ(reply.m_Players.size(), 2u);
	EXPECT_EQ(reply.m_Players[0].m_ucSlot, 0);
	EXPECT_EQ(reply.m_Players[0].m_strName, "Alice");
	EXPECT_EQ(reply.m_Players[1].m_ucSlot, 1);
	EXPECT_EQ(reply.m_Players[1].m_strName, "Bob");
	using tRules = std::vector<std::pair<std::string, std::string>>;
	EXPECT_EQ(reply.m_Rules, (tRules{{"Version", "1.6.0"}, {"website", "https://example.org"}, {"difficulty", "hard"}}));

	tQueryRequest plain;
	plain.m_ucType = 2;
	tQueryResult short_ = QueryServer(LOCALHOST, m_usPort, plain);
	ASSERT_TRUE(short_.m_bAnswered);
	EXPECT_EQ(short_.m_Reply, (Bytes{0xFF, 0xFF, 'F', 'G', 'P', 0, 1, 0x80}));

	// Garbage behind the query prefix is swallowed, and the game goes on.
	const Bytes garbage[] = {{0xFF, 0xFF, 'X', 'Y', 'Z', 0, 1, 1}, {0xFF, 0xFF, 'F', 'G', 'P', 0, 2, 2}, {0xFF, 0xFF, 'F', 'G', 'P', 0, 1, 1}};
	for (const Bytes& datagram : garbage)
		EXPECT_FALSE(QueryServer(LOCALHOST, m_usPort, datagram, Milliseconds(300)).m_bAnswered);
	ASSERT_TRUE(alice.Chat("after the garbage"));
	EXPECT_TRUE(bob.WaitForChat("Alice: after the garbage").has_value());
	StopServer();
}

TEST_P(CTrafficTest, SurvivesMalformedPacketsSilently)
{
	StartSession();
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));
	// The join line may still be on its way through the server's output.
	ASSERT_TRUE(m_Server.WaitForLine("JOIN: Bob joined"));
	const size_t uLinesBefore = m_Server.GetLines().size();

	const std::string longest(4096, 'x');
	struct tBad
	{
		uint32_t m_uId;
		Bytes m_Body;
	};
	const tBad packets[] = {
		{PACKET_CHAT, ChatBody(0, "")},
		{PACKET_CHAT, ChatBody(4097, std::string(4097, 'y'))},
		{PACKET_CHAT, ChatBody(10, "abc")},
		{PACKET_CHAT, ChatBody(4, std::string("\0abc", 4))},
		{PACKET_CHAT, Bytes{1, 0}},
		{PACKET_CHAT, ChatBody(0xFFFFFFFFu, "z")},
		{PACKET_COMMAND, EncodeCommand("exit", std::string(300, 'p'))},
		{PACKET_COMMAND, EncodeCommand("", "")},
		{PACKET_COMMAND, ChatBody(5000, "exit")},
		{PACKET_COMMAND, ChatBody(4, "exi")},
		// Console-only: a client without rights cannot stop the server.
		{PACKET_COMMAND, EncodeCommand("exit", "")},
		{PACKET_COMMAND, EncodeCommand("say", "from a command")},
		{40, Bytes{1, 2, 3, 4}},
		{250, Bytes{}},
		{0xFFFFFFFFu, Bytes{}},
		{PACKET_CONNECT, EncodeConnectRequest(Request("Mallory"))},
		{PACKET_READY, Bytes{}},
		{PACKET_READY, Bytes{1}},
	};
	for (const tBad& packet : packets)
		ASSERT_TRUE(alice.SendPacket(packet.m_uId, packet.m_Body));
	const Bytes raw[] = {{0x02}, {0x02, 0x34, 0x52}, {0x01, 0x34, 0x52, 0x54, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'w'}};
	for (const Bytes& payload : raw)
		ASSERT_TRUE(alice.SendRaw(payload));
	ASSERT_TRUE(alice.SendPacket(PACKET_CHAT, ChatBody(4096, longest)));

	// A peer without a slot is heard only when it asks for one; its earlier packets are
	// handled first, as they come on the same channel.
	CTestClient mallory;
	ASSERT_TRUE(mallory.ConnectTransport(LOCALHOST, m_usPort));
	ASSERT_TRUE(mallory.SendPacket(PACKET_JOINED, {}));
	ASSERT_TRUE(mallory.Chat("sneaky"));
	ASSERT_TRUE(mallory.SendPacket(PACKET_QUIT, EncodeQuit(3)));
	ASSERT_TRUE(mallory.SendConnectRequest(Request("Mallory")));
	ASSERT_NE(mallory.WaitForPacket(PACKET_CLIENT_TABLE), nullptr);
	EXPECT_EQ(mallory.GetSlot(), 2);
	// Broadcast chat reaches every connected peer; nothing else came before admission.
	std::vector<uint32_t> ids = PacketIds(mallory);
	std::erase(ids, PACKET_CHAT);
	EXPECT_EQ(ids, (std::vector<uint32_t>{PACKET_MAP_NAME, PACKET_CVARS, PACKET_ACCEPT, PACKET_GAME_MODE,
						PACKET_SERVER_NAME, PACKET_CLIENT_TABLE}));

	ASSERT_TRUE(alice.Chat("still here"));
	ASSERT_TRUE(bob.WaitForChat("Alice: still here").has_value());
	ASSERT_EQ(bob.GetChat().size(), 2u);
	EXPECT_EQ(bob.GetChat()[0].m_strText, "Alice: " + longest);
	EXPECT_TRUE(alice.IsConnected());
	EXPECT_TRUE(m_Server.IsRunning());

	ASSERT_TRUE(WaitForExactLineCount("Alice: still here", 1));
	std::vector<std::string> lines = m_Server.GetLines();
	lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(uLinesBefore));
	std::sort(lines.begin(), lines.end());
	// The log cuts lines to its 4096-byte buffer; the clients got the whole line.
	const std::string logged = ("Alice: " + longest).substr(0, 4095);
	EXPECT_TRUE(lines == (std::vector<std::string>{"Alice: still here", logged, "CONNECT: 127.0.0.1 is attempting to connect",
							 "JOIN: Mallory joined in slot 2 from 127.0.0.1"}))
		<< m_Server.GetOutput(true).substr(0, 2000);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
