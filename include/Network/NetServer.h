// The server side of the game transport, as the rest of the server sees it: the
// abstract transport, the events it calls back, addresses and raw datagram sockets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "Network/Packet.h"

namespace Vantor3D
{

class Stream;

// An opaque transport peer (an ENet peer on this transport).
typedef void* NetPeer;

// A socket address: family 2 (IPv4) with the port in host byte order and the address in
// network byte order; IPv6 keeps its address at byte 8.
struct CIPAddress
{
	uint16_t m_usFamily = AF_INET;
	uint16_t m_usPort = 0;
	// IPv4: 4 bytes at offset 0 (byte 4 of the record); IPv6: 16 bytes at offset 4 (byte 8).
	uint8_t m_rgAddress[124] = {};

	uint32_t GetIPv4() const;
	void SetIPv4(uint32_t networkOrder);
	// The numeric address without the port, cut to size - 1 characters; false when it
	// cannot be rendered.
	bool ToString(char* buffer, size_t size) const;
};

// A raw datagram being handled (server-browser queries).
class INetSocket
{
public:
	virtual ~INetSocket() = default;
	virtual const uint8_t* GetData(size_t& length) = 0;
	// Sends the packet's whole byte content to where the current datagram came from.
	virtual bool Send(Packet* pPacket) = 0;
	// The IPv4 address the current datagram came from, in network byte order.
	virtual uint32_t GetSourceIPv4() { return 0; }
};

// What the transport allows a hostile network; server.xml sets them, the defaults suit an
// internet server. A 0 rate or a 0 byte cap switches that limit off.
struct tTransportLimits
{
	// Admitted players; the peer table holds these plus room for connects in progress.
	size_t m_uMaxPlayers = 32;
	size_t m_uPendingPeers = 64;
	// Channels a peer may open: the protocol uses 0 (everything) and 1 (sync).
	size_t m_uChannels = 2;
	// Connections one address may hold at once.
	size_t m_uPeersPerAddress = 16;
	// New connections one address may start: a burst, then a steady rate per second.
	double m_dConnectBurst = 16;
	double m_dConnectsPerSecond = 4;
	// An ENet connect that is not completed within this is dropped without a word.
	uint32_t m_uHandshakeTimeoutMs = 2000;
	// Bytes queued for one peer (waiting to be sent or to be acknowledged): above the
	// soft cap unreliable packets for it are dropped; above the hard cap for longer than
	// the grace time the peer is disconnected.
	size_t m_uSoftQueueBytes = 64 * 1024;
	size_t m_uHardQueueBytes = 256 * 1024;
	uint32_t m_uHardQueueGraceMs = 3000;
};

class INetServerEvents
{
public:
	virtual ~INetServerEvents() = default;
	virtual void PacketEvent(NetPeer peer, const void* data, size_t length) = 0;
	virtual void OnConnect(NetPeer peer) = 0;
	virtual void OnDisconnect(NetPeer peer, uint32_t reason) = 0;
	// Runs on the thread that services the host; true consumes the datagram.
	virtual bool ReceiveDatagram(INetSocket*) { return false; }
};

class CNetServer
{
public:
	virtual ~CNetServer() = default;

	// Opens the UDP host on the port; false when the address cannot be resolved or bound.
	virtual bool Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread) = 0;
	virtual void Disconnect(NetPeer peer, uint32_t reason) = 0;
	// Services the transport and delivers its events on the calling (main) thread.
	virtual void Update() = 0;
	// False when no host exists or the packet cannot be created (out of memory).
	virtual bool SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) = 0;
	virtual bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) = 0;
	virtual bool GetIPAddress(NetPeer peer, CIPAddress& out) = 0;
	// Milliseconds; 0xFFFFFFFF for a null peer.
	virtual uint32_t GetLastPing(NetPeer peer) = 0;
	virtual size_t GetConnectedPeerCount() const = 0;
	virtual void SetEventReceiver(INetServerEvents* pReceiver) = 0;
	// Before Initialise; the host is sized from them.
	virtual void SetLimits(const tTransportLimits&) {}
};

// Turns raw transport events into the three calls a game server overrides.
class CNetServerCompatibilityShim : public INetServerEvents
{
public:
	// Takes ownership of the transport and becomes its event receiver.
	explicit CNetServerCompatibilityShim(CNetServer* pNetServer);
	~CNetServerCompatibilityShim() override;

	void PacketEvent(NetPeer peer, const void* data, size_t length) override;
	void OnConnect(NetPeer peer) override;
	void OnDisconnect(NetPeer peer, uint32_t reason) override;

	// Reads the header (a wrong magic drops the packet) and calls the three-argument form.
	void ProcessPacket(NetPeer peer, Stream* pStream);
	virtual void ProcessPacket(NetPeer peer, uint32_t id, Stream* pStream);
	virtual bool OnPlayerConnect(NetPeer peer);
	virtual void OnPlayerDisconnect(NetPeer peer, uint32_t reason);

	bool InitAsServer(uint16_t port, const char* bindAddress, bool useNetworkThread);
	bool InitAsServer(uint16_t port, const char* bindAddress, bool useNetworkThread, const tTransportLimits& limits);
	void UpdateNetwork();
	bool SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
	bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
	void DisconnectPeer(NetPeer peer, uint32_t reason);
	bool GetPeerIP(NetPeer peer, CIPAddress& out);
	bool GetPeerIP(NetPeer peer, char* buffer, size_t size);

	CNetServer* GetNetServer() const { return m_pNetServer; }

protected:
	CNetServer* m_pNetServer;
};

} // namespace Vantor3D
