// The web connection layer with a real WebSocket client on 127.0.0.1: the framing of
// client messages, messages in several frames, oversized messages, and a stop asked
// for while the manager is being polled.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "Engine/VantorStream.h"
#include "Network/WebConnection.h"
#include "RConClient.h"

using namespace Vantor3D;
using QuorrelClient::CRConClient;
using QuorrelClient::FrameRConMessage;
using QuorrelClient::Milliseconds;

namespace
{

// A packet with this id makes the recording server stop itself from inside ProcessPacket.
constexpr uint32_t STOP_ID = 99;
// Message limit handed to WebConnection: a framed message of exactly 1024 bytes still passes, and
// one byte more closes the connection.
constexpr size_t MAX_MESSAGE = 1024;

// Binding port 0 on loopback lets the system choose a free port, which getsockname reads back. The
// socket is closed before returning, and 0 means no port was found.
uint16_t FreeTcpPort()
{
	int iFd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
		|| getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
		address.sin_port = 0;
	close(iFd);
	return ntohs(address.sin_port);
}

struct tPacket
{
	uint32_t m_uId;
	std::vector<uint8_t> m_Body;

	bool operator==(const tPacket&) const = default;
};

class CRecordingConnection : public WebConnection
{
public:
	CRecordingConnection() : WebConnection(MAX_MESSAGE) {}
	// The stop test calls StopServer twice without harm, so stopping here also covers a server
	// that the test already stopped.
	~CRecordingConnection() override { StopServer(); }

	std::vector<tPacket> m_Packets;
	size_t m_uConnects = 0;
	size_t m_uDisconnects = 0;
	// Whether the manager was still there right after StopServer inside the callback.
	bool m_bActiveAfterStop = false;

protected:
	void ProcessPacket(lws*, uint32_t id, Stream* pStream) override
	{
		tPacket packet{id, {}};
		uint8_t byte;
		// Reads one byte at a time until the stream runs out, so the body's length need not be
		// known.
		while (pStream->Read(&byte, 1) == 1)
			packet.m_Body.push_back(byte);
		m_Packets.push_back(packet);
		if (id == STOP_ID)
		{
			StopServer();
			// Read right after the stop call, while the poll that delivered this packet is still
			// running.
			m_bActiveAfterStop = IsActive();
		}
	}
	void OnPlayerConnect(lws*) override { ++m_uConnects; }
	void OnPlayerDisconnect(lws*) override { ++m_uDisconnects; }
};

class CWebConnectionTest : public testing::Test
{
protected:
	void SetUp() override
	{
		m_usPort = FreeTcpPort();
		ASSERT_NE(m_usPort, 0);
		ASSERT_TRUE(m_Server.Listen(m_usPort, "test", nullptr));
		// The client's waits poll the server on this thread, so one thread drives both ends.
		m_Client.SetIdle([this] { m_Server.Poll(); });
		ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_usPort, Milliseconds(5000)));
		// Every test starts with exactly one connected client.
		ASSERT_TRUE(m_Client.WaitUntil([this] { return m_Server.m_uConnects == 1; }, Milliseconds(5000)));
	}

	CRecordingConnection m_Server;
	CRConClient m_Client;
	uint16_t m_usPort = 0;
};

TEST_F(CWebConnectionTest, PassesOnlyFramedMessagesWithTheirBody)
{
	const std::vector<uint8_t> body = {1, 2, 3};
	const std::vector<uint8_t> framed = FrameRConMessage(7, body);
	std::vector<uint8_t> wrongMarker = framed;
	// Byte 0 is the frame marker, and byte 4 lies in the magic. The header is nine bytes (marker,
	// four magic bytes, four id bytes), which is why the seven-byte case holds only two bytes of
	// the id.
	wrongMarker[0] = 0x82;
	std::vector<uint8_t> wrongMagic = framed;
	wrongMagic[4] ^= 0x01;
	const struct
	{
		const char* m_pName;
		std::vector<uint8_t> m_Bytes;
		size_t m_uFragments;
	} cases[] = {
		{"wrong marker", wrongMarker, 1},
		{"wrong magic", wrongMagic, 1},
		{"two bytes of id", std::vector<uint8_t>(framed.begin(), framed.begin() + 7), 1},
		{"marker alone", {0x86}, 1},
		{"empty", {}, 1},
		{"framed", framed, 1},
		{"framed in four frames", framed, 4},
		{"id without body", FrameRConMessage(8, {}), 1},
	};
	for (const auto& test : cases)
		ASSERT_TRUE(m_Client.SendRaw(test.m_Bytes, test.m_uFragments)) << test.m_pName;
	// All cases go over one connection, yet only the two framed copies of id 7 and the empty id 8
	// arrive. So malformed messages are dropped without closing the connection.
	const std::vector<tPacket> expected = {{7, body}, {7, body}, {8, {}}};
	ASSERT_TRUE(m_Client.WaitUntil([&] { return m_Server.m_Packets.size() >= expected.size(); }, Milliseconds(5000)));
	// A short extra service gives any wrongly accepted message time to arrive before the exact
	// comparison.
	m_Client.Service(Milliseconds(50));
	EXPECT_EQ(m_Server.m_Packets, expected);
}

TEST_F(CWebConnectionTest, ClosesAConnectionWhoseMessageIsTooLong)
{
	for (size_t uFragments : {1, 5})
	{
		CRConClient sender;
		sender.SetIdle([this] { m_Server.Poll(); });
		ASSERT_TRUE(sender.Connect("127.0.0.1", m_usPort, Milliseconds(5000)));
		// The 1024-byte body plus the nine-byte header makes 1033 bytes, over the limit whether it
		// is sent whole or in five frames.
		ASSERT_TRUE(sender.SendRaw(FrameRConMessage(1, std::vector<uint8_t>(MAX_MESSAGE, 'x')), uFragments));
		EXPECT_TRUE(sender.WaitForClose(Milliseconds(5000))) << uFragments;
		// 1009 is the WebSocket close code for a message that is too big.
		EXPECT_EQ(sender.GetCloseCode(), 1009) << uFragments;
	}
	// Both senders were dropped while m_Client stayed connected.
	EXPECT_EQ(m_Server.m_uDisconnects, 2u);
	EXPECT_TRUE(m_Server.m_Packets.empty());
	// A message just inside the limit still passes.
	ASSERT_TRUE(m_Client.SendRaw(FrameRConMessage(1, std::vector<uint8_t>(MAX_MESSAGE - 9, 'x'))));
	EXPECT_TRUE(m_Client.WaitUntil([&] { return m_Server.m_Packets.size() == 1; }, Milliseconds(5000)));
}

TEST_F(CWebConnectionTest, StopAskedForWhilePollingWaitsForThePollToReturn)
{
	ASSERT_TRUE(m_Client.SendRaw(FrameRConMessage(STOP_ID, {})));
	ASSERT_TRUE(m_Client.WaitUntil([&] { return !m_Server.m_Packets.empty(); }, Milliseconds(5000)));
	// The manager stays active until the poll that ran the callback returns.
	EXPECT_TRUE(m_Server.m_bActiveAfterStop);
	EXPECT_FALSE(m_Server.IsActive());
	EXPECT_TRUE(m_Client.WaitForClose(Milliseconds(5000)));
	// Stopping again, and polling a stopped manager, do nothing.
	m_Server.StopServer();
	m_Server.Poll();
	EXPECT_FALSE(m_Server.IsActive());
}

} // namespace
