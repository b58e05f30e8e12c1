// Turns transport events into the game server's calls, checking each packet's header.
#include <cstdint>

#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"
#include "Network/NetServer.h"
#include "Network/PacketReader.h"

namespace Vantor3D
{

// The shim registers itself to receive the transport's events, and it owns the transport, which
// the destructor deletes.
CNetServerCompatibilityShim::CNetServerCompatibilityShim(CNetServer* pNetServer) : m_pNetServer(pNetServer)
{
	if (m_pNetServer)
		m_pNetServer->SetEventReceiver(this);
}

CNetServerCompatibilityShim::~CNetServerCompatibilityShim()
{
	if (m_pNetServer)
	{
		// Clearing the receiver first means the transport holds no pointer to this shim while it
		// is being deleted.
		m_pNetServer->SetEventReceiver(nullptr);
		delete m_pNetServer;
		m_pNetServer = nullptr;
	}
}

// Null data gives an empty stream, which fails the header read and is dropped.
void CNetServerCompatibilityShim::PacketEvent(NetPeer peer, const void* data, size_t length)
{
	// Read-only: the bytes stay the transport's.
	Strong<Stream> pStream = Strong<Stream>::Adopt(
		new CMemoryStream(const_cast<void*>(data), data ? length : 0, CMemoryStream::MODE_READ));
	// The stream wraps the transport's bytes, which are only used during this call.
	ProcessPacket(peer, pStream);
}

void CNetServerCompatibilityShim::OnConnect(NetPeer peer)
{
	OnPlayerConnect(peer);
}

void CNetServerCompatibilityShim::OnDisconnect(NetPeer peer, uint32_t reason)
{
	OnPlayerDisconnect(peer, reason);
}

// Every packet starts with a 4-byte magic and a 4-byte id. A failed read or a wrong magic drops
// the packet silently. The id overload then reads the payload from the same stream, positioned
// just after the header.
void CNetServerCompatibilityShim::ProcessPacket(NetPeer peer, Stream* pStream)
{
	uint32_t uMagic = 0;
	uint32_t uId = 0;
	CPacketReader reader(pStream);
	if (!reader.Read(uMagic).Ok() || uMagic != PACKET_MAGIC || !reader.Read(uId).Ok())
		return;
	ProcessPacket(peer, uId, pStream);
}

// This default hook ignores every packet, so a derived class overrides it to act on the id.
void CNetServerCompatibilityShim::ProcessPacket(NetPeer, uint32_t, Stream*)
{
}

// The default accepts the player, but OnConnect discards the returned value.
bool CNetServerCompatibilityShim::OnPlayerConnect(NetPeer)
{
	return true;
}

void CNetServerCompatibilityShim::OnPlayerDisconnect(NetPeer, uint32_t)
{
}

// ---- Forwards to the transport

bool CNetServerCompatibilityShim::InitAsServer(uint16_t port, const char* bindAddress, bool useNetworkThread)
{
	// Returns false when there is no transport.
	return m_pNetServer && m_pNetServer->Initialise(port, bindAddress, useNetworkThread);
}

bool CNetServerCompatibilityShim::InitAsServer(
	uint16_t port, const char* bindAddress, bool useNetworkThread, const tTransportLimits& limits)
{
	if (!m_pNetServer)
		return false;
	// The limits are set before Initialise, so they are in force from the first connection.
	m_pNetServer->SetLimits(limits);
	return m_pNetServer->Initialise(port, bindAddress, useNetworkThread);
}

void CNetServerCompatibilityShim::UpdateNetwork()
{
	if (m_pNetServer)
		m_pNetServer->Update();
}

bool CNetServerCompatibilityShim::SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority,
	ePacketFlags flags, uint8_t channel)
{
	return m_pNetServer && m_pNetServer->SendPacket(peer, pPacket, priority, flags, channel);
}

bool CNetServerCompatibilityShim::SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
	uint8_t channel)
{
	return m_pNetServer && m_pNetServer->SendEveryonePacket(pPacket, priority, flags, channel);
}

void CNetServerCompatibilityShim::DisconnectPeer(NetPeer peer, uint32_t reason)
{
	if (m_pNetServer)
		m_pNetServer->Disconnect(peer, reason);
}

bool CNetServerCompatibilityShim::GetPeerIP(NetPeer peer, CIPAddress& out)
{
	return m_pNetServer && m_pNetServer->GetIPAddress(peer, out);
}

// Returns false if there is no transport, the peer is unknown, the family has no text form, or the
// buffer is null or zero-sized.
bool CNetServerCompatibilityShim::GetPeerIP(NetPeer peer, char* buffer, size_t size)
{
	CIPAddress address;
	return GetPeerIP(peer, address) && address.ToString(buffer, size);
}

} // namespace Vantor3D
