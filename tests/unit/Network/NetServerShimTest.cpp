/*
 * Drives the network compatibility shim through a transport that does nothing. CNullNetServer
 * keeps the event receiver it is given and sets a caller's flag when destroyed. That lets the
 * tests see that the shim registers itself with the transport and deletes it along with itself.
 * CRecordingShim overrides the packet and player callbacks to store what reaches them, and the
 * tests feed it raw packets and transport events directly. A last test checks CIPAddress::ToString
 * for IPv4, IPv6 and an unknown family, with buffers down to zero bytes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/VantorStream.h"
#include "Network/NetServer.h"

using namespace Vantor3D;

namespace
{

using Bytes = std::vector<uint8_t>;

// A transport that only remembers who receives its events.
class CNullNetServer : public CNetServer
{
public:
	explicit CNullNetServer(bool* pDestroyed) : m_pDestroyed(pDestroyed) {}
	// Setting the flag through a pointer lets a test see the deletion after the object is gone, so
	// the flag must outlive the transport.
	~CNullNetServer() override { *m_pDestroyed = true; }

	bool Initialise(uint16_t, const char*, bool) override { return true; }
	void Disconnect(NetPeer, uint32_t) override {}
	void Update() override {}
	bool SendPacket(NetPeer, Packet*, ePacketPriority, ePacketFlags, uint8_t) override { return true; }
	bool SendEveryonePacket(Packet*, ePacketPriority, ePacketFlags, uint8_t) override { return true; }
	// Every peer gets the same fixed address and port, so GetPeerIP can be checked even with a
	// null peer.
	bool GetIPAddress(NetPeer, CIPAddress& out) override
	{
		out.m_usPort = 4000;
		out.SetIPv4(htonl(0x0A000102));
		return true;
	}
	uint32_t GetLastPing(NetPeer) override { return 0; }
	size_t GetConnectedPeerCount() const override { return 0; }
	// The shim's constructor is expected to call this with itself; the second test compares
	// m_pReceiver against the shim.
	void SetEventReceiver(INetServerEvents* pReceiver) override { m_pReceiver = pReceiver; }

	INetServerEvents* m_pReceiver = nullptr;
	bool* m_pDestroyed;
};

class CRecordingShim : public CNetServerCompatibilityShim
{
public:
	explicit CRecordingShim(CNetServer* pServer) : CNetServerCompatibilityShim(pServer) {}

	void ProcessPacket(NetPeer peer, uint32_t id, Stream* pStream) override
	{
		// Takes everything from the current position to the end, which is the body once the shim
		// has consumed the header; for a header-only packet the size is zero and no read is made.
		Bytes body(static_cast<size_t>(pStream->GetLength() - pStream->Tell()));
		if (!body.empty())
			pStream->Read(body.data(), body.size());
		m_Packets.push_back({peer, id, body});
	}
	bool OnPlayerConnect(NetPeer peer) override
	{
		m_Events.push_back("connect " + std::to_string(reinterpret_cast<uintptr_t>(peer)));
		return false;
	}
	void OnPlayerDisconnect(NetPeer peer, uint32_t reason) override
	{
		m_Events.push_back("disconnect " + std::to_string(reinterpret_cast<uintptr_t>(peer)) + " "
			+ std::to_string(reason));
	}

	struct tPacket
	{
		NetPeer m_pPeer;
		uint32_t m_uId;
		Bytes m_Body;
	};
	std::vector<tPacket> m_Packets;
	std::vector<std::string> m_Events;
};

TEST(NetServerShimTest, PassesOnlyPacketsWithTheMagicAndAWholeIdWithTheBodyAfterTheHeader)
{
	struct tCase
	{
		const char* m_szName;
		Bytes m_Bytes;
		bool m_bProcessed;
	};
	// A valid packet is four magic bytes, then the id as four bytes least significant first (7
	// here), then the body, so a kept body always starts at byte 8. The byte-swapped case shows
	// the magic is compared byte by byte. The two short cases show that a packet under eight bytes
	// is dropped, even when it holds the whole magic.
	const tCase cases[] = {
		{"valid", {0x02, 0x34, 0x52, 0x54, 0x07, 0x00, 0x00, 0x00, 0xAA, 0xBB}, true},
		{"header only", {0x02, 0x34, 0x52, 0x54, 0x07, 0x00, 0x00, 0x00}, true},
		{"wrong magic", {0x02, 0x34, 0x52, 0x55, 0x07, 0x00, 0x00, 0x00, 0xAA}, false},
		{"byte-swapped magic", {0x54, 0x52, 0x34, 0x02, 0x07, 0x00, 0x00, 0x00}, false},
		{"short id", {0x02, 0x34, 0x52, 0x54, 0x07, 0x00, 0x00}, false},
		{"short magic", {0x02, 0x34, 0x52}, false},
		{"empty", {}, false},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szName);
		bool bDestroyed = false;
		// A fresh shim per case keeps earlier packets out of m_Packets, and the shim takes over
		// the transport allocated here.
		CRecordingShim shim(new CNullNetServer(&bDestroyed));
		// Any non-null value works, since the peer is only carried through and compared.
		NetPeer peer = reinterpret_cast<NetPeer>(0x10);
		shim.PacketEvent(peer, c.m_Bytes.data(), c.m_Bytes.size());
		ASSERT_EQ(shim.m_Packets.size(), c.m_bProcessed ? 1u : 0u);
		if (c.m_bProcessed)
		{
			EXPECT_EQ(shim.m_Packets[0].m_pPeer, peer);
			EXPECT_EQ(shim.m_Packets[0].m_uId, 7u);
			EXPECT_EQ(shim.m_Packets[0].m_Body, Bytes(c.m_Bytes.begin() + 8, c.m_Bytes.end()));
		}
	}
}

TEST(NetServerShimTest, TurnsTransportEventsIntoPlayerCallsAndOwnsTheTransport)
{
	bool bDestroyed = false;
	CNullNetServer* pServer = new CNullNetServer(&bDestroyed);
	{
		CRecordingShim shim(pServer);
		// Constructing the shim is enough to make it the transport's event receiver.
		EXPECT_EQ(pServer->m_pReceiver, &shim);
		shim.OnConnect(reinterpret_cast<NetPeer>(1));
		shim.OnDisconnect(reinterpret_cast<NetPeer>(1), 6);
		EXPECT_EQ(shim.m_Events, (std::vector<std::string>{"connect 1", "disconnect 1 6"}));

		char text[16];
		ASSERT_TRUE(shim.GetPeerIP(nullptr, text, sizeof(text)));
		EXPECT_STREQ(text, "10.0.1.2");
		EXPECT_FALSE(bDestroyed);
	}
	// The transport lives as long as the shim: it is alive inside the block and deleted at its
	// end.
	EXPECT_TRUE(bDestroyed);
}

TEST(NetServerShimTest, DefaultCallbacksAcceptAndConsumeNothing)
{
	bool bDestroyed = false;
	CNetServerCompatibilityShim shim(new CNullNetServer(&bDestroyed));
	// With nothing overridden, the base class accepts a connecting player, and its ReceiveDatagram
	// reports false.
	EXPECT_TRUE(shim.OnPlayerConnect(nullptr));
	EXPECT_FALSE(shim.ReceiveDatagram(nullptr));
}

TEST(IPAddressTest, RendersTheNumericAddressCutToTheBuffer)
{
	CIPAddress v4;
	v4.m_usPort = 2302;
	v4.SetIPv4(htonl(0xC0A80A0B));
	EXPECT_EQ(v4.GetIPv4(), htonl(0xC0A80A0B));
	// The IPv4 address lies at byte 4 of the record, in network byte order.
	EXPECT_EQ(reinterpret_cast<const uint8_t*>(&v4)[4], 192);

	CIPAddress v6;
	v6.m_usFamily = AF_INET6;
	// The IPv6 address is written straight into the record at byte 8, where ToString is expected
	// to read it.
	inet_pton(AF_INET6, "2001:db8::1", reinterpret_cast<uint8_t*>(&v6) + 8);

	CIPAddress other;
	// A family that is neither IPv4 nor IPv6 makes ToString fail.
	other.m_usFamily = 99;

	struct tCase
	{
		const CIPAddress* m_pAddress;
		size_t m_uSize;
		bool m_bResult;
		const char* m_szText;
	};
	// The text is cut to the buffer size and always terminated: 14 bytes fit the 13 characters
	// plus the terminator, 8 keep 7 characters, and 1 leaves only the terminator. A size of zero
	// leaves no room even for that, so ToString fails.
	const tCase cases[] = {
		{&v4, 64, true, "192.168.10.11"},
		{&v4, 14, true, "192.168.10.11"},
		{&v4, 8, true, "192.168"},
		{&v4, 1, true, ""},
		{&v4, 0, false, nullptr},
		{&v6, 64, true, "2001:db8::1"},
		{&other, 64, false, nullptr},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_uSize);
		char buffer[64];
		// Filling the buffer with 'x' makes a missing terminator show up as trailing characters in
		// the comparison.
		memset(buffer, 'x', sizeof(buffer));
		EXPECT_EQ(c.m_pAddress->ToString(buffer, c.m_uSize), c.m_bResult);
		if (c.m_szText)
		{
			EXPECT_STREQ(buffer, c.m_szText);
		}
	}
}

} // namespace
