/*
 * Runs a real CENetServer behind a recording shim on a free loopback port, once serviced by Update
 * alone and once with a network thread, and drives it with real ENet clients over 127.0.0.1. Each
 * parameterised test connects clients through the fixture, then calls PumpUntil to update the
 * server and service the clients until a predicate holds. The tests check connect, packet and
 * disconnect callbacks, filtering by magic, send flags and channels, peer addresses, raw datagrams
 * starting 0xFF 0xFF, size limits and when the network thread runs. The host tests build a
 * CENetServer directly, and the last test swaps ENet's allocator so that creating one packet
 * fails.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <string>

#include "ENetTestSupport.h"

using namespace Vantor3D;
using namespace NetTest;

namespace
{

// Counts the threads of this process whose name in /proc/self/task/<tid>/comm equals `name`, so it
// works only on Linux; returns 0 when the task directory cannot be opened.
size_t CountThreadsNamed(const char* name)
{
	size_t uCount = 0;
	DIR* pDir = opendir("/proc/self/task");
	if (!pDir)
		return 0;
	while (dirent* pEntry = readdir(pDir))
	{
		std::ifstream comm(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
		std::string line;
		if (std::getline(comm, line) && line == name)
			++uCount;
	}
	closedir(pDir);
	return uCount;
}

// Appends the body after the packet's header and returns the same packet.
Packet* MakePacket(Packet& packet, const Bytes& body)
{
	packet.Write(body.data(), body.size());
	return &packet;
}

// A listening server in one of the two modes: serviced by Update alone, or by
// "NetworkThread" while someone is connected.
class ENetServerTest : public ::testing::TestWithParam<bool>
{
protected:
	void SetUp() override
	{
		// A fresh port per test; the third Initialise argument is the test parameter, which
		// selects the threaded mode.
		m_usPort = FreeUdpPort();
		ASSERT_TRUE(m_Shim.InitAsServer(m_usPort, "127.0.0.1", GetParam()));
	}

	bool Pump(const std::vector<CTestClient*>& clients, std::function<bool()> predicate)
	{
		// Uses PumpUntil's default ten-second limit.
		return PumpUntil(m_Shim, clients, predicate);
	}

	// Connects the client and waits until both sides know; returns the server's peer.
	NetPeer Connect(CTestClient& client)
	{
		// Only a connect recorded after this point counts, so an earlier client's connect cannot
		// satisfy the wait; the result is null if none arrives.
		size_t uBefore = m_Shim.m_Connects.size();
		EXPECT_TRUE(client.Connect(m_usPort));
		EXPECT_TRUE(Pump({&client}, [&] { return client.m_bConnected && m_Shim.m_Connects.size() > uBefore; }));
		return m_Shim.m_Connects.size() > uBefore ? m_Shim.m_Connects.back() : nullptr;
	}

	void DisconnectAll(const std::vector<CTestClient*>& clients)
	{
		// Waits for exactly one more disconnect per client, e.g. 1 recorded plus 2 clients means
		// waiting for 3.
		size_t uExpected = m_Shim.m_Disconnects.size() + clients.size();
		for (CTestClient* pClient : clients)
			pClient->Disconnect(0);
		EXPECT_TRUE(Pump(clients, [&] { return m_Shim.m_Disconnects.size() == uExpected; }));
	}

	uint16_t m_usPort = 0;
	CRecordingShim m_Shim;
};

// The name generator makes the output show the mode, e.g. Modes/ENetServerTest.X/NetworkThread.
INSTANTIATE_TEST_SUITE_P(Modes, ENetServerTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return info.param ? "NetworkThread" : "SingleThreaded"; });

TEST_P(ENetServerTest, DeliversConnectPacketsAndDisconnectThroughUpdateOnTheCallingThread)
{
	CTestClient client;
	NetPeer peer = Connect(client);
	ASSERT_NE(peer, nullptr);
	EXPECT_EQ(m_Shim.Server()->GetConnectedPeerCount(), 1u);

	client.Send(PacketBytes(PACKET_MAGIC, 42, {'h', 'i'}));
	ASSERT_TRUE(Pump({&client}, [&] { return !m_Shim.m_Packets.empty(); }));
	EXPECT_EQ(m_Shim.m_Packets[0].m_pPeer, peer);
	EXPECT_EQ(m_Shim.m_Packets[0].m_uId, 42u);
	EXPECT_EQ(m_Shim.m_Packets[0].m_Body, (Bytes{'h', 'i'}));

	client.Disconnect(6);
	ASSERT_TRUE(Pump({&client}, [&] { return !m_Shim.m_Disconnects.empty(); }));
	EXPECT_EQ(m_Shim.m_Disconnects[0].first, peer);
	EXPECT_EQ(m_Shim.m_Disconnects[0].second, 6u);
	EXPECT_EQ(m_Shim.Server()->GetConnectedPeerCount(), 0u);
	// Even in threaded mode, no connect, packet or disconnect callback ran off the test thread.
	EXPECT_FALSE(m_Shim.m_bForeignThread);
}

TEST_P(ENetServerTest, DropsPacketsWithAWrongMagicBeforeProcessPacket)
{
	CTestClient client;
	ASSERT_NE(Connect(client), nullptr);
	// A full 8-byte header with a wrong magic.
	client.Send(PacketBytes(0x54523403, 7, {1}));
	// Three bytes, shorter than a header.
	client.Send({0x02, 0x34, 0x52});
	client.Send(PacketBytes(PACKET_MAGIC, 8, {2}));
	ASSERT_TRUE(Pump({&client}, [&] { return !m_Shim.m_Packets.empty(); }));
	// Reliable on one channel: the bad ones were handled first.
	EXPECT_EQ(m_Shim.m_uPacketEvents, 3u);
	ASSERT_EQ(m_Shim.m_Packets.size(), 1u);
	EXPECT_EQ(m_Shim.m_Packets[0].m_uId, 8u);
}

TEST_P(ENetServerTest, SendsWithTheFlagsAndChannelAskedForToTheRightPeers)
{
	CTestClient first, second;
	NetPeer firstPeer = Connect(first);
	ASSERT_NE(Connect(second), nullptr);

	struct tCase
	{
		ePacketFlags m_Flags;
		uint8_t m_ucChannel;
		uint32_t m_uENetFlags;
	};
	// Each case pairs the flags and channel asked for with the ENet flags the client should see;
	// PACKETFLAGS_NONE should arrive with no flags.
	const tCase cases[] = {
		{PACKETFLAGS_RELIABLE, 0, ENET_PACKET_FLAG_RELIABLE},
		{PACKETFLAGS_RELIABLE, 1, ENET_PACKET_FLAG_RELIABLE},
		{PACKETFLAGS_UNSEQUENCED, 0, ENET_PACKET_FLAG_UNSEQUENCED},
		{PACKETFLAGS_NONE, 1, 0},
	};
	for (uint32_t i = 0; i < std::size(cases); ++i)
	{
		SCOPED_TRACE(i);
		const tCase& c = cases[i];
		// Id 100 + i and body i make each case's bytes distinct, so Arrived cannot match an
		// earlier case's packet.
		Packet packet(100 + i);
		packet.Write(&i, sizeof(i));
		const Bytes expected(packet.GetData(), packet.GetData() + packet.GetLength());
		// Finds the first received packet with the expected bytes and passes only if it came on
		// the expected channel with the expected flags.
		auto Arrived = [&](CTestClient& client) {
			for (const tReceived& received : client.m_Received)
			{
				if (received.m_Data == expected)
					return received.m_ucChannel == c.m_ucChannel && received.m_uFlags == c.m_uENetFlags;
			}
			return false;
		};
		// Unreliable traffic may be thinned by ENet's throttle, so it is offered again until seen.
		for (int iAttempt = 0; iAttempt < 50 && !(Arrived(first) && Arrived(second)); ++iAttempt)
		{
			ASSERT_TRUE(m_Shim.SendEveryonePacket(&packet, PACKETPRIORITY_LOW, c.m_Flags, c.m_ucChannel));
			// A false result after one second is not fatal here; the outer loop sends again, up to
			// 50 times.
			PumpUntil(m_Shim, {&first, &second}, [&] { return Arrived(first) && Arrived(second); },
				std::chrono::seconds(1));
		}
		EXPECT_TRUE(Arrived(first) && Arrived(second));
	}

	// To one peer only: a reliable packet to the first, then a reliable marker to everyone
	// on the same channel. The second client gets the marker and nothing before it.
	first.m_Received.clear();
	second.m_Received.clear();
	// Both packets are header only, 8 bytes each.
	Packet single(200), marker(201);
	ASSERT_TRUE(m_Shim.SendPacket(firstPeer, &single, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	ASSERT_TRUE(m_Shim.SendEveryonePacket(&marker, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	// The first client gets two packets (single, then marker); the second only the marker.
	ASSERT_TRUE(Pump({&first, &second}, [&] { return first.m_Received.size() == 2 && !second.m_Received.empty(); }));
	EXPECT_EQ(first.m_Received[0].m_Data, PacketBytes(PACKET_MAGIC, 200, {}));
	EXPECT_EQ(second.m_Received[0].m_Data, PacketBytes(PACKET_MAGIC, 201, {}));
	DisconnectAll({&first, &second});
}

TEST_P(ENetServerTest, DisconnectsAPeerWithTheReasonAsData)
{
	CTestClient client;
	NetPeer peer = Connect(client);
	ASSERT_NE(peer, nullptr);
	// 13 should reach the client as the disconnect event's data.
	m_Shim.DisconnectPeer(peer, 13);
	ASSERT_TRUE(Pump({&client}, [&] { return client.m_bDisconnected && !m_Shim.m_Disconnects.empty(); }));
	EXPECT_EQ(client.m_uDisconnectData, 13u);
	EXPECT_EQ(m_Shim.Server()->GetConnectedPeerCount(), 0u);
}

TEST_P(ENetServerTest, ReportsThePeersAddress)
{
	CTestClient client;
	NetPeer peer = Connect(client);
	ASSERT_NE(peer, nullptr);
	CIPAddress address;
	// The port must be the client's own local port, since both ends are on loopback.
	ASSERT_TRUE(m_Shim.GetPeerIP(peer, address));
	EXPECT_EQ(address.m_usFamily, AF_INET);
	EXPECT_EQ(address.m_usPort, client.GetLocalPort());
	char text[64];
	ASSERT_TRUE(m_Shim.GetPeerIP(peer, text, sizeof(text)));
	EXPECT_STREQ(text, "127.0.0.1");
	// 0xFFFFFFFF is the value returned when there is no host, as the host tests below show.
	EXPECT_NE(m_Shim.Server()->GetLastPing(peer), 0xFFFFFFFFu);
	DisconnectAll({&client});
}

TEST_P(ENetServerTest, HandsFFFFDatagramsToReceiveDatagramAndAnswersTheSender)
{
	// With the thread on, the host is serviced by it only while someone is connected.
	CTestClient client;
	if (GetParam())
	{
		ASSERT_NE(Connect(client), nullptr);
	}

	int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(iSocket, 0);
	// A 1000-microsecond receive timeout keeps recv in the predicate from stalling the pump loop.
	timeval timeout{0, 1000};
	setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	sockaddr_in server{};
	server.sin_family = AF_INET;
	server.sin_port = htons(m_usPort);
	server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// One byte 0xFF lacks the two-byte 0xFF 0xFF prefix; the three-byte query has it.
	const uint8_t single[] = {0xFF};
	const uint8_t query[] = {0xFF, 0xFF, 'Q'};
	sendto(iSocket, single, sizeof(single), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
	sendto(iSocket, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));

	Bytes reply;
	bool bAnswered = PumpUntil(m_Shim, {&client}, [&] {
		uint8_t buffer[64];
		ssize_t iLength = recv(iSocket, buffer, sizeof(buffer), 0);
		if (iLength > 0)
			reply.assign(buffer, buffer + iLength);
		return !reply.empty();
	});
	close(iSocket);
	ASSERT_TRUE(bAnswered);
	// The reply is "RE" followed by the whole query, five bytes.
	EXPECT_EQ(reply, (Bytes{'R', 'E', 0xFF, 0xFF, 'Q'}));
	// Taken so that the shim's records are read only after ReceiveDatagram has finished with them.
	std::lock_guard<std::mutex> lock(m_Shim.m_DatagramMutex);
	// The one-byte datagram came first and was left to ENet.
	ASSERT_EQ(m_Shim.m_Datagrams.size(), 1u);
	EXPECT_TRUE(m_Shim.m_bReplySent);
	// The datagram arrives on another thread exactly when the network thread is on.
	EXPECT_EQ(m_Shim.m_DatagramThread != m_Shim.m_CallingThread, GetParam());
}

TEST_P(ENetServerTest, SendingToEveryoneWithNobodyConnectedSucceedsAndSendsNothing)
{
	// A header-only packet of 8 bytes.
	Packet packet(9);
	EXPECT_TRUE(m_Shim.SendEveryonePacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	// Sending to a null peer also returns true.
	EXPECT_TRUE(m_Shim.SendPacket(nullptr, &packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	m_Shim.UpdateNetwork();
	// The sanitizer's leak check at exit proves the unaccepted packets were freed.
	EXPECT_EQ(m_Shim.Server()->GetConnectedPeerCount(), 0u);
}

TEST_P(ENetServerTest, RefusesPacketsAboveTheMaximumSizeInBothDirections)
{
	CTestClient client;
	NetPeer peer = Connect(client);
	ASSERT_NE(peer, nullptr);

	// Outgoing: ENet refuses the oversize packet at once, so the next one on the channel arrives first.
	Packet oversize(50), small(51);
	// The body alone is MAX_PACKET_SIZE bytes, so with the 8-byte header the packet is 8 bytes
	// over the limit.
	Bytes filler(CENetServer::MAX_PACKET_SIZE, 0x5A);
	MakePacket(oversize, filler);
	// SendPacket still reports success for the oversize packet.
	ASSERT_TRUE(m_Shim.SendPacket(peer, &oversize, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	ASSERT_TRUE(m_Shim.SendPacket(peer, &small, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	ASSERT_TRUE(Pump({&client}, [&] { return !client.m_Received.empty(); }));
	EXPECT_EQ(client.m_Received[0].m_Data, PacketBytes(PACKET_MAGIC, 51, {}));

	// Incoming: a packet of exactly the maximum arrives; one byte more is never acknowledged.
	Bytes largest = PacketBytes(PACKET_MAGIC, 60, Bytes(CENetServer::MAX_PACKET_SIZE - 8, 0x33));
	client.Send(largest, 1);
	ASSERT_TRUE(Pump({&client}, [&] { return !m_Shim.m_Packets.empty(); }));
	EXPECT_EQ(m_Shim.m_Packets[0].m_Body.size(), CENetServer::MAX_PACKET_SIZE - 8);

	// Here 8 + (MAX_PACKET_SIZE - 7) is one byte over the limit.
	client.Send(PacketBytes(PACKET_MAGIC, 61, Bytes(CENetServer::MAX_PACKET_SIZE - 7, 0x33)), 0);
	uint32_t uLostBefore = client.m_pPeer->packetsLost;
	// The client's ENet peer counts the unacknowledged packet as lost; the server must still hold
	// only the first packet.
	ASSERT_TRUE(Pump({&client}, [&] { return client.m_pPeer->packetsLost > uLostBefore; }));
	EXPECT_EQ(m_Shim.m_Packets.size(), 1u);
}

TEST_P(ENetServerTest, RunsTheNetworkThreadOnlyWhileSomeoneIsConnected)
{
	const bool bThreaded = GetParam();
	// No thread before anyone connects, in either mode.
	EXPECT_FALSE(m_Shim.Server()->IsNetworkThreadRunning());
	CTestClient first, second;
	ASSERT_NE(Connect(first), nullptr);
	EXPECT_EQ(m_Shim.Server()->IsNetworkThreadRunning(), bThreaded);
	// The thread names itself once it runs.
	EXPECT_TRUE(PumpUntil(m_Shim, {}, [&] { return CountThreadsNamed("NetworkThread") == (bThreaded ? 1u : 0u); }));
	ASSERT_NE(Connect(second), nullptr);

	DisconnectAll({&first});
	// The second client is still connected, so a threaded server keeps its thread.
	EXPECT_EQ(m_Shim.Server()->IsNetworkThreadRunning(), bThreaded);
	DisconnectAll({&second});
	// With the last peer gone the thread stops and no longer appears in /proc.
	EXPECT_FALSE(m_Shim.Server()->IsNetworkThreadRunning());
	EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0u);

	// A new connection starts it again.
	CTestClient third;
	ASSERT_NE(Connect(third), nullptr);
	EXPECT_EQ(m_Shim.Server()->IsNetworkThreadRunning(), bThreaded);
	EXPECT_FALSE(m_Shim.m_bForeignThread);
}

TEST(ENetServerHostTest, ResolvesTheBindAddressOrFails)
{
	struct tCase
	{
		const char* m_szAddress;
		bool m_bListens;
	};
	// An empty or null address and both loopback names should listen; the reserved .invalid domain
	// cannot resolve.
	const tCase cases[] = {
		{"", true},
		{nullptr, true},
		{"127.0.0.1", true},
		{"localhost", true},
		{"not-an-address.invalid", false},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szAddress ? c.m_szAddress : "(null)");
		CENetServer server;
		EXPECT_EQ(server.Initialise(FreeUdpPort(), c.m_szAddress, false), c.m_bListens);
		Packet packet(1);
		// Sending to everyone returns true only when a host exists, matching Initialise's result.
		EXPECT_EQ(server.SendEveryonePacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0), c.m_bListens);
	}
}

TEST(ENetServerHostTest, WithoutAHostSendsNothingAndHasNoPing)
{
	CENetServer server;
	Packet packet(1);
	EXPECT_FALSE(server.SendPacket(nullptr, &packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	EXPECT_FALSE(server.SendEveryonePacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	// Without Initialise there is no host, so no send succeeds and the ping is 0xFFFFFFFF; Update
	// then does nothing harmful.
	EXPECT_EQ(server.GetLastPing(nullptr), 0xFFFFFFFFu);
	server.Update();
	EXPECT_EQ(server.GetConnectedPeerCount(), 0u);
}

TEST(ENetServerHostTest, RefusesAPortThatIsTaken)
{
	uint16_t usPort = FreeUdpPort();
	CENetServer first, second;
	ASSERT_TRUE(first.Initialise(usPort, "127.0.0.1", false));
	// The second bind to the same port fails and leaves that server without a host.
	EXPECT_FALSE(second.Initialise(usPort, "127.0.0.1", false));
	EXPECT_EQ(second.GetLastPing(nullptr), 0xFFFFFFFFu);
}

// ENet allocates a packet's data separately; a body of this size cannot be allocated.
constexpr size_t UNALLOCATABLE_SIZE = 77777;

void* FailingMalloc(size_t size)
{
	// Fails only for that one size, so every other ENet allocation still works.
	return size == UNALLOCATABLE_SIZE ? nullptr : malloc(size);
}

// Replaces ENet's out-of-memory callback so a failed allocation returns null instead of aborting.
void NoAbort()
{
}

TEST_P(ENetServerTest, ReportsFailureWhenThePacketCannotBeCreated)
{
	CTestClient client;
	NetPeer peer = Connect(client);
	ASSERT_NE(peer, nullptr);
	Packet small(100);
	EXPECT_TRUE(m_Shim.Server()->SendPacket(peer, &small, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));

	Packet large(101);
	// A body of UNALLOCATABLE_SIZE - 8 bytes makes the packet exactly UNALLOCATABLE_SIZE long, the
	// size ENet must allocate for its data.
	large.Write(Bytes(UNALLOCATABLE_SIZE - PACKET_HEADER_SIZE).data(), UNALLOCATABLE_SIZE - PACKET_HEADER_SIZE);
	ENetCallbacks failing = {FailingMalloc, free, NoAbort};
	ASSERT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &failing), 0);
	const bool bSent = m_Shim.Server()->SendPacket(peer, &large, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
	// The standard callbacks are restored before the result is checked, so no later code runs with
	// the failing allocator.
	ENetCallbacks standard = {malloc, free, abort};
	ASSERT_EQ(enet_initialize_with_callbacks(ENET_VERSION, &standard), 0);
	EXPECT_FALSE(bSent);
	// A null packet is refused as well.
	EXPECT_FALSE(m_Shim.Server()->SendPacket(peer, nullptr, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
}

} // namespace
