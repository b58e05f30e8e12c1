/*
 * A thin facade that forwards every call to one CENetSystem, which it creates in its constructor
 * and owns for its whole life; it keeps no state of its own.
 */
#include "Network/ENetServer.h"

#include "ENetSystem.h"

namespace Vantor3D
{

CENetServer::CENetServer() : m_pSystem(std::make_unique<CENetSystem>())
{
}

// Defined here, where CENetSystem is a complete type, as the unique_ptr's deleter requires.
CENetServer::~CENetServer() = default;

bool CENetServer::Initialise(uint16_t port, const char* bindAddress, bool useNetworkThread)
{
	return m_pSystem->Initialise(port, bindAddress, useNetworkThread);
}

void CENetServer::Disconnect(NetPeer peer, uint32_t reason)
{
	m_pSystem->Disconnect(peer, reason);
}

void CENetServer::Update()
{
	m_pSystem->Update();
}

bool CENetServer::SendPacket(NetPeer peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel)
{
	return m_pSystem->SendPacket(peer, pPacket, priority, flags, channel);
}

bool CENetServer::SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel)
{
	// A broadcast uses the same send path with no peer, and the added flag makes Dispatch send to
	// each connected peer.
	return m_pSystem->SendPacket(nullptr, pPacket, priority, flags | PACKETFLAGS_EVERYONE, channel);
}

bool CENetServer::GetIPAddress(NetPeer peer, CIPAddress& out)
{
	return m_pSystem->GetIPAddress(peer, out);
}

uint32_t CENetServer::GetLastPing(NetPeer peer)
{
	return m_pSystem->GetLastPing(peer);
}

size_t CENetServer::GetConnectedPeerCount() const
{
	return m_pSystem->GetConnectedPeerCount();
}

void CENetServer::SetEventReceiver(INetServerEvents* pReceiver)
{
	m_pSystem->SetEventReceiver(pReceiver);
}

void CENetServer::SetLimits(const tTransportLimits& limits)
{
	m_pSystem->SetLimits(limits);
}

bool CENetServer::IsNetworkThreadRunning() const
{
	return m_pSystem->IsNetworkThreadRunning();
}

} // namespace Vantor3D
