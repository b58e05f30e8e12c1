// A real ENet client on 127.0.0.1 and a shim that records what the transport delivers.
#pragma once

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Engine/VantorStream.h"
#include "Network/ENetServer.h"
#include "Network/NetServer.h"

namespace NetTest
{

using Bytes = std::vector<uint8_t>;

// Binds port 0 on loopback so the kernel picks a free port, reads it back with getsockname, then
// closes the socket so the server can bind it.
inline uint16_t FreeUdpPort()
{
	int iSocket = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
	socklen_t length = sizeof(address);
	getsockname(iSocket, reinterpret_cast<sockaddr*>(&address), &length);
	close(iSocket);
	return ntohs(address.sin_port);
}

// Builds the 8-byte header, magic then id in host byte order, then the body; e.g. id 42 with body
// {'h','i'} gives 10 bytes.
inline Bytes PacketBytes(uint32_t magic, uint32_t id, const Bytes& body)
{
	Bytes bytes(8);
	memcpy(bytes.data(), &magic, 4);
	memcpy(bytes.data() + 4, &id, 4);
	bytes.insert(bytes.end(), body.begin(), body.end());
	return bytes;
}

struct tReceived
{
	// The channel and ENet packet flags the packet arrived with, as the send tests compare them.
	uint8_t m_ucChannel;
	uint32_t m_uFlags;
	Bytes m_Data;
};

// One client host with one peer, compressing with ENet's range coder like the game client.
class CTestClient
{
public:
	CTestClient()
	{
		// A client host: no bound address, one peer, two channels, no bandwidth limits.
		m_pHost = enet_host_create(nullptr, 1, 2, 0, 0);
		if (m_pHost)
			enet_host_compress_with_range_coder(m_pHost);
	}
	~CTestClient()
	{
		if (m_pHost)
			enet_host_destroy(m_pHost);
	}
	CTestClient(const CTestClient&) = delete;
	CTestClient& operator=(const CTestClient&) = delete;

	bool Connect(uint16_t port)
	{
		ENetAddress address;
		enet_address_set_host_ip(&address, "127.0.0.1");
		address.port = port;
		// Asks for two channels with connect data 0; false if there is no host or ENet returns no
		// peer.
		m_pPeer = m_pHost ? enet_host_connect(m_pHost, &address, 2, 0) : nullptr;
		return m_pPeer != nullptr;
	}

	void Send(const Bytes& bytes, uint8_t channel = 0, uint32_t flags = ENET_PACKET_FLAG_RELIABLE)
	{
		// The flush puts the packet on the wire now instead of waiting for the next Service.
		enet_peer_send(m_pPeer, channel, enet_packet_create(bytes.data(), bytes.size(), flags));
		enet_host_flush(m_pHost);
	}

	// Completes only when a later Service sees the disconnect event.
	void Disconnect(uint32_t data) { enet_peer_disconnect(m_pPeer, data); }

	// Waits at most a millisecond for traffic, which paces the polling loops.
	void Service()
	{
		ENetEvent event;
		int iTimeout = 1;
		// After the first event the timeout drops to 0, so queued events are drained without
		// waiting again.
		while (enet_host_service(m_pHost, &event, iTimeout) > 0)
		{
			iTimeout = 0;
			switch (event.type)
			{
			case ENET_EVENT_TYPE_CONNECT:
				m_bConnected = true;
				break;
			case ENET_EVENT_TYPE_DISCONNECT:
				m_bConnected = false;
				m_bDisconnected = true;
				m_uDisconnectData = event.data;
				break;
			case ENET_EVENT_TYPE_RECEIVE:
				m_Received.push_back({event.channelID, event.packet->flags,
					Bytes(event.packet->data, event.packet->data + event.packet->dataLength)});
				// The bytes are copied first, then the packet is freed.
				enet_packet_destroy(event.packet);
				break;
			default:
				break;
			}
		}
	}

	uint16_t GetLocalPort() const
	{
		ENetAddress address{};
		// Reads back the port the host's socket is bound to.
		enet_socket_get_address(m_pHost->socket, &address);
		return address.port;
	}

	ENetHost* m_pHost = nullptr;
	ENetPeer* m_pPeer = nullptr;
	bool m_bConnected = false;
	bool m_bDisconnected = false;
	uint32_t m_uDisconnectData = 0;
	std::vector<tReceived> m_Received;
};

// Owns a CENetServer and records every call, with the thread it came on.
class CRecordingShim : public Vantor3D::CNetServerCompatibilityShim
{
public:
	struct tPacket
	{
		Vantor3D::NetPeer m_pPeer;
		uint32_t m_uId;
		Bytes m_Body;
	};

	CRecordingShim() : CNetServerCompatibilityShim(new Vantor3D::CENetServer) {}

	// The cast holds because the constructor always passes a CENetServer.
	Vantor3D::CENetServer* Server() const { return static_cast<Vantor3D::CENetServer*>(m_pNetServer); }

	void PacketEvent(Vantor3D::NetPeer peer, const void* data, size_t length) override
	{
		Note();
		// Counted before the base class filters by magic, so dropped packets are counted too.
		++m_uPacketEvents;
		CNetServerCompatibilityShim::PacketEvent(peer, data, length);
	}
	void ProcessPacket(Vantor3D::NetPeer peer, uint32_t id, Vantor3D::Stream* pStream) override
	{
		// The body is whatever remains after the stream's current position; the base ProcessPacket
		// is not called.
		Bytes body(static_cast<size_t>(pStream->GetLength() - pStream->Tell()));
		if (!body.empty())
			pStream->Read(body.data(), body.size());
		m_Packets.push_back({peer, id, body});
	}
	bool OnPlayerConnect(Vantor3D::NetPeer peer) override
	{
		Note();
		m_Connects.push_back(peer);
		return true;
	}
	void OnPlayerDisconnect(Vantor3D::NetPeer peer, uint32_t reason) override
	{
		Note();
		m_Disconnects.push_back({peer, reason});
	}
	// Answers datagrams that start 0xFF 0xFF with "RE" and the datagram.
	bool ReceiveDatagram(Vantor3D::INetSocket* pSocket) override
	{
		// Held across the reply, so that whoever saw the reply then sees the record.
		std::lock_guard<std::mutex> lock(m_DatagramMutex);
		size_t uLength = 0;
		const uint8_t* pData = pSocket->GetData(uLength);
		m_Datagrams.push_back(Bytes(pData, pData + uLength));
		m_DatagramThread = std::this_thread::get_id();
		Vantor3D::Packet reply;
		// The reply is "RE" followed by the datagram, e.g. FF FF 'Q' gives five bytes.
		reply.Write("RE", 2);
		reply.Write(pData, uLength);
		// Records whether the socket accepted the reply.
		m_bReplySent = pSocket->Send(&reply);
		return true;
	}

	size_t GetDatagramCount()
	{
		std::lock_guard<std::mutex> lock(m_DatagramMutex);
		return m_Datagrams.size();
	}

	// Every callback except ReceiveDatagram must come on the thread that calls Update.
	void Note()
	{
		// Any callback arriving on a thread other than the constructing thread is flagged.
		if (std::this_thread::get_id() != m_CallingThread)
			m_bForeignThread = true;
	}

	// Captured at construction, so the shim must be built on the thread that later calls
	// UpdateNetwork.
	std::thread::id m_CallingThread = std::this_thread::get_id();
	bool m_bForeignThread = false;
	size_t m_uPacketEvents = 0;
	std::vector<tPacket> m_Packets;
	std::vector<Vantor3D::NetPeer> m_Connects;
	std::vector<std::pair<Vantor3D::NetPeer, uint32_t>> m_Disconnects;

	std::mutex m_DatagramMutex;
	std::vector<Bytes> m_Datagrams;
	std::thread::id m_DatagramThread;
	bool m_bReplySent = false;
};

// Runs the server and the clients until the condition holds; false after the deadline.
template<class Predicate>
bool PumpUntil(CRecordingShim& shim, const std::vector<CTestClient*>& clients, Predicate predicate,
	std::chrono::seconds limit = std::chrono::seconds(10))
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	// The predicate is checked first, so one that already holds returns true without any pumping.
	while (!predicate())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		shim.UpdateNetwork();
		for (CTestClient* pClient : clients)
			pClient->Service();
		// With no clients, Service's one-millisecond wait is missing, so this sleep paces the loop
		// instead.
		if (clients.empty())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

} // namespace NetTest
