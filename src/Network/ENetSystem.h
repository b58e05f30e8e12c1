// The state of the ENet transport behind CENetServer. Lock order: the host mutex
// first, then the events-queue or pending-packets mutex inside it.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/VantorThreading.h"
#include "Network/AddressBudget.h"
#include "Network/NetServer.h"

namespace Vantor3D
{

struct tPendingPacket
{
	ePacketPriority m_Priority; // kept with the packet; ENet has no priorities
	ePacketFlags m_Flags;
	uint8_t m_ucChannel;
	ENetPeer* m_pPeer;
	ENetPacket* m_pPacket;
};

class CENetSystem
{
public:
	static constexpr uint32_t STATE_SERVER = 6;

	CENetSystem();
	~CENetSystem();
	CENetSystem(const CENetSystem&) = delete;
	CENetSystem& operator=(const CENetSystem&) = delete;

	bool Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread);
	void Disconnect(NetPeer peer, uint32_t reason);
	void Update();
	bool SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
	bool GetIPAddress(NetPeer peer, CIPAddress& out);
	uint32_t GetLastPing(NetPeer peer);
	size_t GetConnectedPeerCount() const { return static_cast<size_t>(m_ullConnectedPeers); }
	void SetEventReceiver(INetServerEvents* pReceiver);
	void SetLimits(const tTransportLimits& limits) { m_Limits = limits; }
	bool IsNetworkThreadRunning() const { return m_pThread != nullptr; }

private:
	// ENet callbacks; the host's compressor context is this system.
	static int ENET_CALLBACK Intercept(ENetHost* pHost, ENetEvent* pEvent);
	static size_t ENET_CALLBACK Compress(void* pContext, const ENetBuffer* pInBuffers, size_t inBufferCount,
		size_t inLimit, enet_uint8* pOutData, size_t outLimit);
	static size_t ENET_CALLBACK Decompress(void* pContext, const enet_uint8* pInData, size_t inLimit,
		enet_uint8* pOutData, size_t outLimit);
	static void ENET_CALLBACK DestroyCompressor(void* pContext);
	static int NetworkThreadMain(Thread* pThread, void* pData);

	bool IsOwnPeer(NetPeer peer) const;
	// One event from ENet: already received commands first, else a poll of the socket.
	int Service(ENetEvent* pEvent);
	void ProcessEvent(ENetEvent& event);
	// Returns how many queued events were delivered.
	size_t DeliverQueuedEvents();
	void QueueEvent(const ENetEvent& event);
	// Both under the host mutex.
	void FlushPendingPackets();
	void Dispatch(ENetPeer* pPeer, ENetPacket* pPacket, ePacketFlags flags, uint8_t channel);
	// Queues the packet unless the peer is over its soft cap and the packet may be lost.
	void SendToPeer(ENetPeer* pPeer, ENetPacket* pPacket, ePacketFlags flags, uint8_t channel);
	void StartNetworkThread();
	void StopNetworkThread();
	// Under the host mutex, a few times a second: handshakes past their deadline, queues
	// past their caps.
	void GuardPeers();
	// True when the datagram is a connect from an address over its budget.
	bool RefuseConnect(ENetHost* pHost);

	uint32_t m_uState = 0;
	bool m_bClientMode = false;
	bool m_bUseNetworkThread = false;
	bool m_bCompress = true;

	INetServerEvents* m_pReceiver = nullptr;
	ENetHost* m_pHost = nullptr;
	void* m_pRangeCoder = nullptr;
	uint64_t m_ullConnectedPeers = 0;

	std::unique_ptr<Thread> m_pThread;
	Signalable m_StopSignal{false};
	Signalable m_EventsAvailable{true};
	Signalable m_PacketsPending{true};
	CLockable m_EventsMutex;
	CLockable m_PendingMutex;
	CLockable m_HostMutex;

	std::vector<ENetEvent> m_Events;
	std::vector<tPendingPacket> m_PendingPackets;

	// What the transport watches per peer, by index in the host's peer table.
	struct tPeerGuard
	{
		uint64_t m_ullHandshakeSinceMs = 0;
		// Bytes waiting to be sent or acknowledged: counted at each guard round, grown by
		// each packet queued in between.
		size_t m_uQueuedBytes = 0;
		uint64_t m_ullOverHardCapSinceMs = 0;
	};

	tTransportLimits m_Limits;
	std::vector<tPeerGuard> m_PeerGuards;
	uint64_t m_ullLastGuardMs = 0;
	size_t m_uQueuedAtLastTrim = 0;
	// Touched only by the thread that services the host, under the host mutex.
	std::unique_ptr<CAddressBudget> m_pConnectBudget;
	uint64_t m_ullRefusedConnects = 0;
};

} // namespace Vantor3D
