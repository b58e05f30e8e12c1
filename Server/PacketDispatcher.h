// One table from packet id to handler. The generic server fills the core ids, the game
// server its own; a packet meets exactly one handler, after the one check every id
// shares: only a peer without a machine may send the connect request, and only a peer
// with one may send anything else. Ids without a handler are ignored.
#pragma once

#include <array>
#include <cstdint>

#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Network/NetServer.h"
#include "Network/Protocol.h"

// What a handler gets: the sender (null only for the connect request) and the body.
struct tIncomingPacket
{
	Vantor3D::NetPeer m_pPeer;
	Vantor3D::CNetMachine* m_pMachine;
	uint32_t m_uId;
	Vantor3D::Stream* m_pStream;
};

class CPacketDispatcher
{
public:
	// `Handler` is a member function of `T` taking `const tIncomingPacket&`.
	template<auto Handler, class T>
	void Set(uint32_t id, T* pTarget)
	{
		if (id >= Vantor3D::PACKET_ID_LIMIT)
			return;
		m_Handlers[id] = {[](void* pTarget, const tIncomingPacket& packet) { (static_cast<T*>(pTarget)->*Handler)(packet); },
			pTarget};
	}

	// The stream is held for the call: a handler may drop the last other reference.
	void Dispatch(Vantor3D::CNetMachines& machines, Vantor3D::NetPeer peer, uint32_t id, Vantor3D::Stream* pStream) const
	{
		if (id >= Vantor3D::PACKET_ID_LIMIT || !m_Handlers[id].m_pFunction)
			return;
		Vantor3D::Strong<Vantor3D::Stream> pHold = pStream;
		Vantor3D::CNetMachine* pMachine = machines.GetMachineFromPeer(peer);
		if ((id == Vantor3D::PACKET_CONNECT) == (pMachine != nullptr))
			return;
		const tHandler& handler = m_Handlers[id];
		handler.m_pFunction(handler.m_pTarget, tIncomingPacket{peer, pMachine, id, pStream});
	}

private:
	struct tHandler
	{
		void (*m_pFunction)(void*, const tIncomingPacket&) = nullptr;
		void* m_pTarget = nullptr;
	};

	std::array<tHandler, Vantor3D::PACKET_ID_LIMIT> m_Handlers{};
};
