// Admission of game clients by the real server: the handshake packets and every refusal.
#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

class CAdmissionTest : public CClientSessionTest
{
};

// Every test in the suite runs once for each mode from NetworkModes(), and each run is named by
// NetworkModeName.
INSTANTIATE_TEST_SUITE_P(NetworkModes, CAdmissionTest, NetworkModes(), NetworkModeName);

TEST_P(CAdmissionTest, AdmitsJoinsAndAnnouncesClientsWithHandshakeInOrder)
{
	// Each configured value here is checked below against the matching handshake packet.
	StartSession("<servername>Session Server</servername><gamemode>Deathmatch</gamemode><mapname>Harbour</mapname>"
				 "<httpurl>http://files.example/</httpurl><syncinterval>40</syncinterval><syncmethod>replay</syncmethod>"
				 "<cvar name=\"weather\" value=\"sunny\"/>");

	CTestClient alice;
	ASSERT_TRUE(Admit(alice, "Alice"));
	ASSERT_NE(alice.WaitForPacket(PACKET_CLIENT_TABLE), nullptr);
	EXPECT_EQ(PacketIds(alice), (std::vector<uint32_t>{PACKET_MAP_NAME, PACKET_CVARS, PACKET_ACCEPT, PACKET_GAME_MODE,
									PACKET_SERVER_NAME, PACKET_CLIENT_TABLE}));
	EXPECT_TRUE(alice.GetParseFailures().empty());
	EXPECT_EQ(alice.GetMapName(), "Harbour");
	EXPECT_EQ(alice.GetCVars(), (tCVars{{"weather", "sunny"}}));
	const tAccept& accept = *alice.GetAccept();
	EXPECT_EQ(accept.m_iSlot, 0);
	// The accept packet carries the server's own port as its HTTP port.
	EXPECT_EQ(accept.m_usHttpPort, m_usPort);
	EXPECT_EQ(accept.m_strHttpUrl, "http://files.example/");
	EXPECT_EQ(accept.m_usSyncInterval, 40);
	EXPECT_EQ(accept.m_ucReserved, 0);
	// The configured syncmethod replay is expected to reach the client as method 2.
	EXPECT_EQ(accept.m_ucSyncMethod, 2);
	EXPECT_EQ(alice.GetGameMode(), "Deathmatch");
	EXPECT_EQ(alice.GetServerName(), "Session Server");

	// The table holds the newcomer and the console, which is an administrator.
	EXPECT_EQ(alice.GetPlayerLimit(), 32);
	ASSERT_EQ(alice.GetClients().size(), 2u);
	const tMachineRecord& self = alice.GetClients().at(0);
	EXPECT_EQ(self.m_strName, "Alice");
	EXPECT_EQ(self.m_ucFlags, 0);
	EXPECT_EQ(self.m_ucGameId, GAME_TORVANE_ONE);
	// A player id of -1 means no player has been spawned yet.
	EXPECT_EQ(self.m_iPlayerId, -1);
	EXPECT_TRUE(self.m_Data.empty());
	// The console sits in the table under slot 255, apart from the player slots, which start at 0.
	const tMachineRecord& console = alice.GetClients().at(255);
	EXPECT_EQ(console.m_strName, "Console");
	EXPECT_EQ(console.m_ucFlags, tMachineRecord::FLAG_ADMINISTRATOR | tMachineRecord::FLAG_CONSOLE);
	EXPECT_EQ(console.m_ucGameId, GAME_TORVANE_ONE);

	CTestClient bob;
	ASSERT_TRUE(Admit(bob, "Bob"));
	ASSERT_NE(bob.WaitForPacket(PACKET_CLIENT_TABLE), nullptr);
	EXPECT_EQ(bob.GetSlot(), 1);
	EXPECT_EQ(PacketIds(bob), (std::vector<uint32_t>{PACKET_MAP_NAME, PACKET_CVARS, PACKET_ACCEPT, PACKET_GAME_MODE,
								  PACKET_SERVER_NAME, PACKET_CLIENT_TABLE}));
	// Bob's table holds three entries: Alice, Bob himself and the console.
	ASSERT_EQ(bob.GetClients().size(), 3u);
	EXPECT_EQ(bob.GetClients().at(0).m_strName, "Alice");
	EXPECT_EQ(bob.GetClients().at(1).m_strName, "Bob");

	// Alice learns of Bob from a joined packet, not from a new client table.
	ASSERT_NE(alice.WaitForPacket(PACKET_CLIENT_JOINED), nullptr);
	ASSERT_EQ(alice.GetClientEvents().size(), 1u);
	EXPECT_TRUE(alice.GetClientEvents()[0].m_bJoined);
	EXPECT_EQ(alice.GetClientEvents()[0].m_iSlot, 1);
	EXPECT_EQ(alice.GetClients().at(1).m_strName, "Bob");
	EXPECT_EQ(alice.GetClients().at(1).m_ucGameId, GAME_TORVANE_ONE);

	alice.ClearReceived();
	ASSERT_TRUE(alice.Join());
	EXPECT_EQ(PacketIds(alice), (std::vector<uint32_t>{PACKET_RESOURCES, PACKET_PLAYER, PACKET_JOIN_COMPLETE}));
	// This session runs no resources, so the resource list stays empty and no player is spawned.
	EXPECT_TRUE(alice.GetResources().empty());
	EXPECT_EQ(alice.GetPlayerId(), -1);
	EXPECT_TRUE(alice.GetParseFailures().empty());

	// Exact-line counting checks that each of the two admissions logged its connect attempt once.
	EXPECT_EQ(CountExactLines("CONNECT: 127.0.0.1 is attempting to connect"), 2u);
	StopServer();
}

TEST_P(CAdmissionTest, RefusesEachBadRequestWithItsCodeAndWarning)
{
	StartSession("<minclientversion>1.2.0.0</minclientversion>");
	// Every request is of the minimum version unless the case changes it.
	auto with = [](const std::string& name, auto change) {
		tConnectRequest request = Request(name);
		request.m_Version[1] = 2;
		change(request);
		return request;
	};
	auto plain = [&](const std::string& name) { return with(name, [](tConnectRequest&) {}); };
	CTestClient alice;
	ASSERT_TRUE(Admit(alice, plain("Alice")));

	struct tCase
	{
		const char* m_pWhat;
		tConnectRequest m_Request;
		uint32_t m_uReason;
		std::string m_strLine;
	};
	const tCase cases[] = {
		{"older protocol", with("Bob", [](tConnectRequest& r) { r.m_uProtocolVersion = 4; }), DISCONNECT_UNSUPPORTED_CLIENT,
			"CONNECT: 127.0.0.1 (4) revoked connection [UNSUPPORTED CLIENT]"},
		{"newer protocol", with("Bob", [](tConnectRequest& r) { r.m_uProtocolVersion = 6; }), DISCONNECT_UNSUPPORTED_CLIENT,
			"CONNECT: 127.0.0.1 (6) revoked connection [UNSUPPORTED CLIENT]"},
		{"version below in the last part",
			with("Bob", [](tConnectRequest& r) { r.m_Version[0] = 1, r.m_Version[1] = 1, r.m_Version[2] = 9, r.m_Version[3] = 9; }),
			DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
		{"version below in the first part",
			with("Bob", [](tConnectRequest& r) { r.m_Version[0] = 0, r.m_Version[1] = 9, r.m_Version[2] = 9, r.m_Version[3] = 9; }),
			DISCONNECT_UNSUPPORTED_CLIENT, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
		{"empty name", plain(""), DISCONNECT_INVALID_NICKNAME, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
		{"32-byte name", plain(std::string(32, 'n')), DISCONNECT_INVALID_NICKNAME,
			"CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
		{"other game", with("Bob", [](tConnectRequest& r) { r.m_ucGameId = GAME_TORVANE_ONE + 1; }), DISCONNECT_WRONG_GAME,
			"CONNECT: Bob revoked connection [WRONG GAME]"},
		{"console's name", plain("Console"), DISCONNECT_NICKNAME_IN_USE, "CONNECT: Console revoked connection [NICKNAME IN USE]"},
		{"joined name in other case", plain("aLICE"), DISCONNECT_NICKNAME_IN_USE,
			"CONNECT: aLICE revoked connection [NICKNAME IN USE]"},
	};
	// The case name is printed with any failure, so the failing refusal can be identified.
	for (const tCase& test : cases)
		EXPECT_TRUE(ExpectRefused(test.m_Request, test.m_uReason, test.m_strLine)) << test.m_pWhat;

	// Versions compare part by part as unsigned numbers; a password is ignored by a
	// server without one; 31 bytes is the longest name.
	const tConnectRequest accepted[] = {
		plain("Equal"),
		with("Newer", [](tConnectRequest& r) { r.m_Version[0] = 2; }),
		with("Huge", [](tConnectRequest& r) { r.m_Version[0] = 0xFFFFFFFFu; }),
		with("Passworded", [](tConnectRequest& r) { r.m_Version[0] = 2, r.m_strPassword = "anything"; }),
		with(std::string(31, 'n'), [](tConnectRequest& r) { r.m_Version[0] = 2; }),
	};
	// uLeft counts the clients that have gone so far, so each wait looks for one more CLIENT_LEFT
	// than the wait before it.
	size_t uLeft = 0;
	for (const tConnectRequest& request : accepted)
	{
		CTestClient client;
		EXPECT_TRUE(Admit(client, request));
		EXPECT_EQ(client.GetSlot(), 1) << request.m_strName;
		client.Disconnect();
		// Gone before the next one asks, so that each takes slot 1.
		++uLeft;
		EXPECT_TRUE(alice.WaitUntil([&] { return alice.CountPackets(PACKET_CLIENT_LEFT) == uLeft; }));
	}

	// No refused client was ever announced: Alice saw only the accepted ones come and go.
	std::vector<std::string> seen;
	// Each event becomes + or - followed by the name, so the expected sequence is +Equal, -Equal,
	// +Newer and so on, in order.
	for (const tClientEvent& event : alice.GetClientEvents())
		seen.push_back((event.m_bJoined ? "+" : "-") + event.m_strName);
	std::vector<std::string> expected;
	for (const tConnectRequest& request : accepted)
		expected.insert(expected.end(), {"+" + request.m_strName, "-" + request.m_strName});
	EXPECT_EQ(seen, expected);
	StopServer();
}

// A request cut short inside its name is a name that could not be read, not a shorter
// name; a missing game byte is no game.
TEST_P(CAdmissionTest, RefusesARequestCutShortInItsNameOrGame)
{
	StartSession("");
	// Cutting 2 bytes ends the request inside the name. Cutting 1 byte drops only the final game
	// byte, which leaves the name Bob readable, as its log line shows.
	const Bytes whole = EncodeConnectRequest(Request("Bob"));
	struct tCase
	{
		const char* m_pWhat;
		size_t m_uCut;
		uint32_t m_uReason;
		std::string m_strLine;
	};
	const tCase cases[] = {
		{"name cut", 2, DISCONNECT_INVALID_NICKNAME, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
		{"game byte missing", 1, DISCONNECT_WRONG_GAME, "CONNECT: Bob revoked connection [WRONG GAME]"},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pWhat);
		// Lines are counted before each case because earlier cases may have logged the same line,
		// and each case must add exactly one.
		const size_t uBefore = CountExactLines(test.m_strLine);
		CTestClient client;
		ASSERT_TRUE(client.ConnectTransport(LOCALHOST, m_usPort));
		// The connect packet is sent directly over the transport rather than through Admit, so the
		// truncated bytes reach the server unchanged.
		ASSERT_TRUE(client.SendPacket(PACKET_CONNECT, Bytes(whole.begin(), whole.end() - static_cast<long>(test.m_uCut))));
		EXPECT_EQ(client.WaitForDisconnect(), test.m_uReason);
		EXPECT_TRUE(WaitForExactLineCount(test.m_strLine, uBefore + 1)) << m_Server.GetOutput(true);
	}
	StopServer();
}

TEST_P(CAdmissionTest, RefusesClientWhenPlayerLimitIsReached)
{
	StartSession("<maxplayers>2</maxplayers>");
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	// Admitted but not joined still counts.
	ASSERT_TRUE(Admit(bob, "Bob"));
	// Alice and Bob take both of the two slots, so Carol is refused.
	EXPECT_TRUE(ExpectRefused(Request("Carol"), DISCONNECT_SERVER_FULL, "CONNECT: Carol revoked connection [SERVER FULL]"));

	bob.Disconnect();
	ASSERT_NE(alice.WaitForPacket(PACKET_CLIENT_LEFT), nullptr);
	CTestClient carol;
	EXPECT_TRUE(Admit(carol, "Carol"));
	// Carol takes slot 1, which Bob's departure freed.
	EXPECT_EQ(carol.GetSlot(), 1);
	StopServer();
}

TEST_P(CAdmissionTest, AdmitsSameNamesWhenDuplicatesAreAllowed)
{
	// With duplicate names allowed, an exact repeat, a case variant and the console's name are all
	// admitted, each in the next slot counting up from 0.
	StartSession("<duplicatenames>true</duplicatenames>");
	CTestClient clients[4];
	const char* names[] = {"Alice", "Alice", "aLICE", "Console"};
	for (size_t i = 0; i < std::size(clients); ++i)
	{
		EXPECT_TRUE(Admit(clients[i], names[i]));
		EXPECT_EQ(clients[i].GetSlot(), static_cast<int32_t>(i));
	}
	StopServer();
}

} // namespace
} // namespace QuorrelTest
