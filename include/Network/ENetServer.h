// The ENet transport: one host on the game port, optionally serviced by a thread of
// its own while clients are connected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Network/NetServer.h"

namespace Vantor3D
{

class CENetSystem;

class CENetServer : public CNetServer
{
public:
	// ENet's protocol maximum; the peer table is sized from the player limit below it
	// (tTransportLimits), and one address holds at most a few of its peers.
	static constexpr size_t MAX_PEERS = 4095;
	// The largest packet sent or received. ENet's default is 32 MiB and a peer may make the
	// host reserve that for each fragmented packet it announces; game packets stay far below.
	static constexpr size_t MAX_PACKET_SIZE = 1024 * 1024;
	// Received data one peer may leave waiting for delivery (ENet's default is 32 MiB).
	static constexpr size_t MAX_WAITING_DATA = 4 * MAX_PACKET_SIZE;

	CENetServer();
	~CENetServer() override;
	CENetServer(const CENetServer&) = delete;
	CENetServer& operator=(const CENetServer&) = delete;

	bool Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread) override;
	void Disconnect(NetPeer peer, uint32_t reason) override;
	void Update() override;
	bool SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) override;
	bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) override;
	bool GetIPAddress(NetPeer peer, CIPAddress& out) override;
	uint32_t GetLastPing(NetPeer peer) override;
	size_t GetConnectedPeerCount() const override;
	// After it returns, no callback into the previous receiver is running or will run.
	void SetEventReceiver(INetServerEvents* pReceiver) override;
	void SetLimits(const tTransportLimits& limits) override;

	// True while "NetworkThread" services the host.
	bool IsNetworkThreadRunning() const;

private:
	std::unique_ptr<CENetSystem> m_pSystem;
};

} // namespace Vantor3D
