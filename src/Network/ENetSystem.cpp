// The ENet transport: host creation, raw datagram interception, servicing on the main
// thread or on "NetworkThread", and sending.
#include "ENetSystem.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "Engine/VantorCounters.h"
#include "Engine/VantorLog.h"
#include "Network/ENetServer.h"

namespace Vantor3D
{

namespace
{

void CountSent(size_t bytes)
{
	CountAdd(GetCounters().m_uPacketsOut, 1);
	CountAdd(GetCounters().m_uBytesOut, bytes);
}

std::once_flag g_ENetInitialised;
bool g_bENetReady = false;

bool InitialiseENet()
{
	std::call_once(g_ENetInitialised, [] {
		g_bENetReady = enet_initialize() == 0;
		if (g_bENetReady)
			atexit(enet_deinitialize);
	});
	return g_bENetReady;
}

// Empty means every interface; otherwise the first IPv4 address of a host-name look-up,
// else a dotted address.
bool ResolveBindAddress(const char* bindAddress, ENetAddress& address)
{
	address.host = ENET_HOST_ANY;
	if (!bindAddress || !*bindAddress)
		return true;
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo* pResults = nullptr;
	if (getaddrinfo(bindAddress, nullptr, &hints, &pResults) == 0)
	{
		for (addrinfo* pResult = pResults; pResult; pResult = pResult->ai_next)
		{
			if (pResult->ai_family == AF_INET && pResult->ai_addr && pResult->ai_addrlen >= sizeof(sockaddr_in))
			{
				address.host = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
				freeaddrinfo(pResults);
				return true;
			}
		}
		freeaddrinfo(pResults);
	}
	return enet_address_set_host_ip(&address, bindAddress) == 0;
}

enet_uint32 ToENetFlags(ePacketFlags flags)
{
	enet_uint32 uFlags = 0;
	if (flags & PACKETFLAGS_RELIABLE)
		uFlags |= ENET_PACKET_FLAG_RELIABLE;
	if (flags & PACKETFLAGS_UNSEQUENCED)
		uFlags |= ENET_PACKET_FLAG_UNSEQUENCED;
	return uFlags;
}

// The host while one raw datagram is handled; replies go to where it came from.
class CENetSocket : public INetSocket
{
public:
	explicit CENetSocket(ENetHost* pHost) : m_pHost(pHost) {}

	const uint8_t* GetData(size_t& length) override
	{
		length = m_pHost->receivedDataLength;
		return m_pHost->receivedData;
	}

	bool Send(Packet* pPacket) override
	{
		if (!pPacket)
			return false;
		ENetBuffer buffer;
		buffer.data = pPacket->GetData();
		buffer.dataLength = static_cast<size_t>(pPacket->GetLength());
		int iSent = enet_socket_send(m_pHost->socket, &m_pHost->receivedAddress, &buffer, 1);
		return iSent >= 0 && static_cast<size_t>(iSent) == buffer.dataLength;
	}

private:
	ENetHost* m_pHost;
};

} // namespace

CENetSystem::CENetSystem() = default;

CENetSystem::~CENetSystem()
{
	StopNetworkThread();
	if (m_pHost)
	{
		CLockable::CLock hostLock(m_HostMutex);
		FlushPendingPackets();
	}
	for (ENetEvent& event : m_Events)
	{
		if (event.type == ENET_EVENT_TYPE_RECEIVE && event.packet)
			enet_packet_destroy(event.packet);
	}
	m_Events.clear();
	for (tPendingPacket& pending : m_PendingPackets)
		enet_packet_destroy(pending.m_pPacket);
	m_PendingPackets.clear();
	// Closes the socket, resets every peer without a word to it and destroys the range coder.
	if (m_pHost)
		enet_host_destroy(m_pHost);
	m_pHost = nullptr;
}

// ---- Host creation

bool CENetSystem::Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread)
{
	m_bClientMode = false;
	m_bUseNetworkThread = useNetworkThread;
	if (m_pHost)
	{
		SetError("The transport is already listening");
		return false;
	}
	if (!InitialiseENet())
	{
		SetError("ENet could not be initialised");
		return false;
	}

	ENetAddress address;
	address.port = port;
	if (!ResolveBindAddress(bindAddress, address))
	{
		SetError("The bind address %s is neither a known host nor an IPv4 address", bindAddress);
		return false;
	}

	// No channel limit given: ENet allows its maximum of 255.
	ENetHost* pHost = enet_host_create(&address, CENetServer::MAX_PEERS, 0, 0, 0);
	if (!pHost)
	{
		SetError("Cannot open UDP port %hu", port);
		return false;
	}
	pHost->maximumPacketSize = CENetServer::MAX_PACKET_SIZE;
	pHost->maximumWaitingData = CENetServer::MAX_WAITING_DATA;
	pHost->duplicatePeers = CENetServer::MAX_PEERS_PER_ADDRESS;
	pHost->intercept = &CENetSystem::Intercept;

	m_pRangeCoder = enet_range_coder_create();
	if (!m_pRangeCoder)
	{
		enet_host_destroy(pHost);
		SetError("Out of memory for the range coder");
		return false;
	}
	ENetCompressor compressor;
	compressor.context = this;
	compressor.compress = &CENetSystem::Compress;
	compressor.decompress = &CENetSystem::Decompress;
	compressor.destroy = &CENetSystem::DestroyCompressor;
	enet_host_compress(pHost, &compressor);

	CLockable::CLock hostLock(m_HostMutex);
	m_pHost = pHost;
	m_uState = STATE_SERVER;
	return true;
}

// ---- ENet callbacks

int ENET_CALLBACK CENetSystem::Intercept(ENetHost* pHost, ENetEvent*)
{
	CENetSystem* pSelf = static_cast<CENetSystem*>(pHost->compressor.context);
	if (!pSelf || !pSelf->m_pReceiver || pHost->receivedDataLength < 2 || pHost->receivedData[0] != 0xFF
		|| pHost->receivedData[1] != 0xFF)
		return 0;
	CENetSocket socket(pHost);
	return pSelf->m_pReceiver->ReceiveDatagram(&socket) ? 1 : 0;
}

size_t ENET_CALLBACK CENetSystem::Compress(void* pContext, const ENetBuffer* pInBuffers, size_t inBufferCount,
	size_t inLimit, enet_uint8* pOutData, size_t outLimit)
{
	CENetSystem* pSelf = static_cast<CENetSystem*>(pContext);
	// 0 tells ENet to send the datagram uncompressed.
	if (!pSelf->m_bCompress || !pSelf->m_pRangeCoder)
		return 0;
	return enet_range_coder_compress(pSelf->m_pRangeCoder, pInBuffers, inBufferCount, inLimit, pOutData, outLimit);
}

size_t ENET_CALLBACK CENetSystem::Decompress(void* pContext, const enet_uint8* pInData, size_t inLimit,
	enet_uint8* pOutData, size_t outLimit)
{
	CENetSystem* pSelf = static_cast<CENetSystem*>(pContext);
	if (!pSelf->m_pRangeCoder)
		return 0;
	return enet_range_coder_decompress(pSelf->m_pRangeCoder, pInData, inLimit, pOutData, outLimit);
}

void ENET_CALLBACK CENetSystem::DestroyCompressor(void* pContext)
{
	CENetSystem* pSelf = static_cast<CENetSystem*>(pContext);
	if (pSelf->m_pRangeCoder)
		enet_range_coder_destroy(pSelf->m_pRangeCoder);
	pSelf->m_pRangeCoder = nullptr;
}

// ---- Servicing

bool CENetSystem::IsOwnPeer(NetPeer peer) const
{
	if (!peer || !m_pHost)
		return false;
	const ENetPeer* pPeer = static_cast<const ENetPeer*>(peer);
	return pPeer >= m_pHost->peers && pPeer < m_pHost->peers + m_pHost->peerCount;
}

int CENetSystem::Service(ENetEvent* pEvent)
{
	int iResult = enet_host_check_events(m_pHost, pEvent);
	if (iResult == 0)
		iResult = enet_host_service(m_pHost, pEvent, 0);
	return iResult;
}

void CENetSystem::Update()
{
	if (m_EventsAvailable.IsSignalled())
	{
		// A thread stopped during delivery may have queued more before it ended; those
		// come before anything serviced here.
		while (DeliverQueuedEvents() > 0 && !m_pThread)
		{
		}
	}
	if (m_pThread || !m_pHost)
		return;

	CLockable::CLock hostLock(m_HostMutex);
	FlushPendingPackets();
	ENetEvent event;
	// A connection may start the thread; it takes over the host from then on.
	while (!m_pThread && Service(&event) > 0)
		ProcessEvent(event);
}

size_t CENetSystem::DeliverQueuedEvents()
{
	std::vector<ENetEvent> events;
	{
		CLockable::CLock eventsLock(m_EventsMutex);
		events.swap(m_Events);
	}
	for (ENetEvent& event : events)
		ProcessEvent(event);
	return events.size();
}

void CENetSystem::ProcessEvent(ENetEvent& event)
{
	switch (event.type)
	{
	case ENET_EVENT_TYPE_CONNECT:
		++m_ullConnectedPeers;
		// A running thread cleared it when it queued the event; writing it here would race.
		if (!m_pThread)
			event.peer->data = nullptr;
		if (m_pReceiver)
			m_pReceiver->OnConnect(event.peer);
		if (m_bUseNetworkThread && !m_pThread)
			StartNetworkThread();
		break;

	case ENET_EVENT_TYPE_DISCONNECT:
		if (m_ullConnectedPeers > 0)
			--m_ullConnectedPeers;
		if (m_ullConnectedPeers == 0 && m_pThread)
			StopNetworkThread();
		if (m_pReceiver)
			m_pReceiver->OnDisconnect(event.peer, event.data);
		break;

	case ENET_EVENT_TYPE_RECEIVE:
		CountAdd(GetCounters().m_uPacketsIn, 1);
		CountAdd(GetCounters().m_uBytesIn, event.packet->dataLength);
		if (m_pReceiver)
			m_pReceiver->PacketEvent(event.peer, event.packet->data, event.packet->dataLength);
		enet_packet_destroy(event.packet);
		event.packet = nullptr;
		break;

	default:
		break;
	}
}

void CENetSystem::QueueEvent(const ENetEvent& event)
{
	if (event.type == ENET_EVENT_TYPE_NONE)
		return;
	if (event.type == ENET_EVENT_TYPE_CONNECT)
		event.peer->data = nullptr;
	{
		CLockable::CLock eventsLock(m_EventsMutex);
		m_Events.push_back(event);
	}
	m_EventsAvailable.Signal();
}

// ---- Network thread

int CENetSystem::NetworkThreadMain(Thread*, void* pData)
{
	CENetSystem* pSelf = static_cast<CENetSystem*>(pData);
	while (!pSelf->m_StopSignal.IsSignalled())
	{
		{
			CLockable::CLock hostLock(pSelf->m_HostMutex);
			pSelf->FlushPendingPackets();
			ENetEvent event;
			while (pSelf->Service(&event) > 0)
				pSelf->QueueEvent(event);
		}
		// Sleeps 5 ms between rounds, waking at once when asked to stop.
		pSelf->m_StopSignal.Wait(5);
	}
	return 0;
}

void CENetSystem::StartNetworkThread()
{
	m_pThread = std::make_unique<CThreadCB>("NetworkThread", &CENetSystem::NetworkThreadMain, this);
	if (!m_pThread->Start())
		m_pThread.reset();
}

void CENetSystem::StopNetworkThread()
{
	if (!m_pThread)
		return;
	m_StopSignal.Signal();
	m_pThread->Join();
	m_pThread.reset();
	m_StopSignal.Reset();
}

// ---- Sending

bool CENetSystem::SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel)
{
	if (!m_pHost)
		return false;
	if (!pPacket)
		return false;
	// Out of memory: nothing was queued, and the caller must know.
	ENetPacket* pENetPacket =
		enet_packet_create(pPacket->GetData(), static_cast<size_t>(pPacket->GetLength()), ToENetFlags(flags));
	if (!pENetPacket)
		return false;

	if (!m_pThread)
	{
		CLockable::CLock hostLock(m_HostMutex);
		Dispatch(static_cast<ENetPeer*>(peer), pENetPacket, flags, channel);
		return true;
	}
	{
		CLockable::CLock pendingLock(m_PendingMutex);
		m_PendingPackets.push_back({priority, flags, channel, static_cast<ENetPeer*>(peer), pENetPacket});
	}
	m_PacketsPending.Signal();
	return true;
}

void CENetSystem::FlushPendingPackets()
{
	if (!m_PacketsPending.IsSignalled())
		return;
	std::vector<tPendingPacket> pending;
	{
		CLockable::CLock pendingLock(m_PendingMutex);
		pending.swap(m_PendingPackets);
	}
	for (tPendingPacket& entry : pending)
		Dispatch(entry.m_pPeer, entry.m_pPacket, entry.m_Flags, entry.m_ucChannel);
}

void CENetSystem::Dispatch(ENetPeer* pPeer, ENetPacket* pPacket, ePacketFlags flags, uint8_t channel)
{
	// ENet refuses a peer that is not connected, a channel the peer has not opened and a
	// packet above the host's maximum; such a packet stays unreferenced.
	if (flags & PACKETFLAGS_EVERYONE)
	{
		for (ENetPeer* pEach = m_pHost->peers; pEach < m_pHost->peers + m_pHost->peerCount; ++pEach)
		{
			if (pEach->state == ENET_PEER_STATE_CONNECTED && enet_peer_send(pEach, channel, pPacket) == 0)
				CountSent(pPacket->dataLength);
		}
	}
	else if (IsOwnPeer(pPeer))
	{
		if (enet_peer_send(pPeer, channel, pPacket) == 0)
			CountSent(pPacket->dataLength);
	}
	if (pPacket->referenceCount == 0)
		enet_packet_destroy(pPacket);
}

// ---- Peers

void CENetSystem::Disconnect(NetPeer peer, uint32_t reason)
{
	CLockable::CLock hostLock(m_HostMutex);
	if (!IsOwnPeer(peer))
		return;
	enet_peer_disconnect(static_cast<ENetPeer*>(peer), reason);
}

bool CENetSystem::GetIPAddress(NetPeer peer, CIPAddress& out)
{
	out = CIPAddress();
	out.m_usFamily = AF_INET;
	if (peer)
	{
		const ENetPeer* pPeer = static_cast<const ENetPeer*>(peer);
		out.m_usPort = pPeer->address.port;
		out.SetIPv4(pPeer->address.host);
	}
	return true;
}

uint32_t CENetSystem::GetLastPing(NetPeer peer)
{
	CLockable::CLock hostLock(m_HostMutex);
	if (!IsOwnPeer(peer))
		return 0xFFFFFFFF;
	return static_cast<ENetPeer*>(peer)->lastRoundTripTime;
}

void CENetSystem::SetEventReceiver(INetServerEvents* pReceiver)
{
	// The servicing thread calls ReceiveDatagram under the host mutex.
	CLockable::CLock hostLock(m_HostMutex);
	m_pReceiver = pReceiver;
}

} // namespace Vantor3D
