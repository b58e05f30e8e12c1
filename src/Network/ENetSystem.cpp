// The ENet transport: host creation, raw datagram interception, servicing on the main
// thread or on "NetworkThread", and sending.
#include "ENetSystem.h"

#include <malloc.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Engine/VantorContext.h"
#include "Engine/VantorCounters.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorOS.h"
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

// How often the peers are checked against their deadlines and caps.
constexpr uint64_t GUARD_INTERVAL_MS = 100;
// A peer being disconnected that does not answer is given up after this.
constexpr enet_uint32 DISCONNECT_TIMEOUT_MS = 3000;
// Freed send queues go back to the system once this much has been released.
constexpr size_t TRIM_THRESHOLD = 8 * 1024 * 1024;

enet_uint32 ToENetFlags(ePacketFlags flags)
{
	enet_uint32 uFlags = 0;
	if (flags & PACKETFLAGS_RELIABLE)
		uFlags |= ENET_PACKET_FLAG_RELIABLE;
	// Fragments of an unreliable packet would otherwise go reliably, and a client that
	// lags would make the server keep every one of them until acknowledged.
	else
		uFlags |= ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
	if (flags & PACKETFLAGS_UNSEQUENCED)
		uFlags |= ENET_PACKET_FLAG_UNSEQUENCED;
	return uFlags;
}

bool IsHandshaking(const ENetPeer& peer)
{
	return peer.state == ENET_PEER_STATE_CONNECTING || peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT
		|| peer.state == ENET_PEER_STATE_CONNECTION_PENDING || peer.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

bool IsDisconnecting(const ENetPeer& peer)
{
	return peer.state == ENET_PEER_STATE_DISCONNECT_LATER || peer.state == ENET_PEER_STATE_DISCONNECTING
		|| peer.state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT;
}

size_t CountQueued(const ENetList& list)
{
	size_t uBytes = 0;
	for (ENetListIterator it = enet_list_begin(&list); it != enet_list_end(&list); it = enet_list_next(it))
	{
		const ENetOutgoingCommand* pCommand = reinterpret_cast<const ENetOutgoingCommand*>(it);
		uBytes += sizeof(ENetOutgoingCommand) + pCommand->fragmentLength;
	}
	return uBytes;
}

// Bytes the host holds for a peer: waiting to go out, or sent and not yet acknowledged.
size_t CountQueued(const ENetPeer& peer)
{
	return CountQueued(peer.outgoingCommands) + CountQueued(peer.sentReliableCommands);
}

// The first two bytes of every ENet datagram: the peer id with flags and session bits. A
// connect is the only datagram addressed to no peer.
bool IsConnectDatagram(const ENetHost& host)
{
	if (host.receivedDataLength < sizeof(enet_uint16))
		return false;
	const enet_uint16 usPeerID =
		static_cast<enet_uint16>((host.receivedData[0] << 8) | host.receivedData[1]) & ENET_PROTOCOL_MAXIMUM_PEER_ID;
	return usPeerID == ENET_PROTOCOL_MAXIMUM_PEER_ID;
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

	uint32_t GetSourceIPv4() override { return m_pHost->receivedAddress.host; }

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

	// Room for every player and for connects in progress; a connect beyond it is ignored
	// by ENet until a handshake finishes or runs out of time.
	const size_t uPeers = std::clamp<size_t>(m_Limits.m_uMaxPlayers + m_Limits.m_uPendingPeers, 1, CENetServer::MAX_PEERS);
	const size_t uChannels = std::clamp<size_t>(m_Limits.m_uChannels, 1, ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT);
	ENetHost* pHost = enet_host_create(&address, uPeers, uChannels, 0, 0);
	if (!pHost)
	{
		SetError("Cannot open UDP port %hu", port);
		return false;
	}
	pHost->maximumPacketSize = CENetServer::MAX_PACKET_SIZE;
	pHost->maximumWaitingData = CENetServer::MAX_WAITING_DATA;
	pHost->duplicatePeers = std::clamp<size_t>(m_Limits.m_uPeersPerAddress, 1, uPeers);
	pHost->intercept = &CENetSystem::Intercept;
	m_PeerGuards.assign(pHost->peerCount, tPeerGuard());
	// A few thousand buckets: a flood from many addresses still meets a budget of its own.
	m_pConnectBudget = std::make_unique<CAddressBudget>(4096, m_Limits.m_dConnectsPerSecond, m_Limits.m_dConnectBurst);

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

// Every datagram passes here before ENet parses it: queries go to the receiver, and a
// connect from an address over its budget is dropped before ENet creates a peer.
int ENET_CALLBACK CENetSystem::Intercept(ENetHost* pHost, ENetEvent*)
{
	CENetSystem* pSelf = static_cast<CENetSystem*>(pHost->compressor.context);
	if (!pSelf)
		return 0;
	if (pSelf->m_pReceiver && pHost->receivedDataLength >= 2 && pHost->receivedData[0] == 0xFF
		&& pHost->receivedData[1] == 0xFF)
	{
		CENetSocket socket(pHost);
		if (pSelf->m_pReceiver->ReceiveDatagram(&socket))
			return 1;
	}
	return pSelf->RefuseConnect(pHost) ? 1 : 0;
}

bool CENetSystem::RefuseConnect(ENetHost* pHost)
{
	if (!m_pConnectBudget || !IsConnectDatagram(*pHost))
		return false;
	if (m_pConnectBudget->Take(pHost->receivedAddress.host, 1.0, OS::GetMillisecondsSinceStart()))
		return false;
	++m_ullRefusedConnects;
	return true;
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
	if (!m_pThread)
		GuardPeers();
}

void CENetSystem::GuardPeers()
{
	const uint64_t ullNow = OS::GetMillisecondsSinceStart();
	if (ullNow - m_ullLastGuardMs < GUARD_INTERVAL_MS)
		return;
	m_ullLastGuardMs = ullNow;
	size_t uTotalQueued = 0;
	for (size_t i = 0; i < m_pHost->peerCount && i < m_PeerGuards.size(); ++i)
	{
		ENetPeer& peer = m_pHost->peers[i];
		tPeerGuard& guard = m_PeerGuards[i];
		if (IsHandshaking(peer))
		{
			if (guard.m_ullHandshakeSinceMs == 0)
				guard.m_ullHandshakeSinceMs = ullNow;
			// Never reported to the server, so dropped without a word: a connect whose
			// verification nobody acknowledges is most likely from a forged address.
			else if (ullNow - guard.m_ullHandshakeSinceMs > m_Limits.m_uHandshakeTimeoutMs)
			{
				enet_peer_reset(&peer);
				guard = tPeerGuard();
			}
			continue;
		}
		guard.m_ullHandshakeSinceMs = 0;
		if (IsDisconnecting(peer) && peer.timeoutMaximum > DISCONNECT_TIMEOUT_MS)
			enet_peer_timeout(&peer, 0, DISCONNECT_TIMEOUT_MS, DISCONNECT_TIMEOUT_MS);
		if (peer.state != ENET_PEER_STATE_CONNECTED)
		{
			guard = tPeerGuard();
			continue;
		}
		guard.m_uQueuedBytes = CountQueued(peer);
		uTotalQueued += guard.m_uQueuedBytes;
		if (m_Limits.m_uHardQueueBytes == 0 || guard.m_uQueuedBytes <= m_Limits.m_uHardQueueBytes)
		{
			guard.m_ullOverHardCapSinceMs = 0;
			continue;
		}
		if (guard.m_ullOverHardCapSinceMs == 0)
			guard.m_ullOverHardCapSinceMs = ullNow;
		else if (ullNow - guard.m_ullOverHardCapSinceMs > m_Limits.m_uHardQueueGraceMs)
		{
			char szAddress[64] = {};
			enet_address_get_host_ip(&peer.address, szAddress, sizeof(szAddress));
			Context::LogWarn("NETWORK: %s:%hu disconnected: %zu bytes queued for it for more than %u ms (it does not "
							 "keep up)",
				szAddress, peer.address.port, guard.m_uQueuedBytes, m_Limits.m_uHardQueueGraceMs);
			// Drops the queues at once; the disconnect event follows when the peer answers
			// or the short time-out above runs out.
			enet_peer_disconnect(&peer, 0);
			enet_peer_timeout(&peer, 0, DISCONNECT_TIMEOUT_MS, DISCONNECT_TIMEOUT_MS);
			guard = tPeerGuard();
		}
	}
	// Queues of lagging peers are many small blocks; once they are gone, hand the memory back.
	if (uTotalQueued + TRIM_THRESHOLD < m_uQueuedAtLastTrim)
		malloc_trim(0);
	if (uTotalQueued + TRIM_THRESHOLD < m_uQueuedAtLastTrim || uTotalQueued > m_uQueuedAtLastTrim)
		m_uQueuedAtLastTrim = uTotalQueued;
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
			pSelf->GuardPeers();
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
			if (pEach->state == ENET_PEER_STATE_CONNECTED)
				SendToPeer(pEach, pPacket, flags, channel);
		}
	}
	else if (IsOwnPeer(pPeer))
	{
		SendToPeer(pPeer, pPacket, flags, channel);
	}
	if (pPacket->referenceCount == 0)
		enet_packet_destroy(pPacket);
}

void CENetSystem::SendToPeer(ENetPeer* pPeer, ENetPacket* pPacket, ePacketFlags flags, uint8_t channel)
{
	const size_t uIndex = static_cast<size_t>(pPeer - m_pHost->peers);
	if (uIndex >= m_PeerGuards.size())
		return;
	tPeerGuard& guard = m_PeerGuards[uIndex];
	// Over the soft cap, what may be lost is lost first: the next sync supersedes it.
	if (!(flags & PACKETFLAGS_RELIABLE) && m_Limits.m_uSoftQueueBytes != 0 && guard.m_uQueuedBytes > m_Limits.m_uSoftQueueBytes)
		return;
	if (enet_peer_send(pPeer, channel, pPacket) == 0)
	{
		guard.m_uQueuedBytes += sizeof(ENetOutgoingCommand) + pPacket->dataLength;
		CountSent(pPacket->dataLength);
	}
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
