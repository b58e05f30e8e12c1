// One sync round of the object manager: 127 joined clients, each with the same 500
// moving elements created for it, every element's record (identifier and a 92-byte
// body, the size of a ped's) going to every client: 63,500 records per round. The
// baseline is what a minimal relay does for the same deliveries: copy records of the
// same size into one packet per client and hand it to ENet (packet created and
// released; the socket is left out of both sides).
#include <benchmark/benchmark.h>

#include <enet/enet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Engine/VantorMath.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetServer.h"
#include "Network/Packet.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;

namespace
{

constexpr int CLIENTS = 127;
constexpr int ELEMENTS = 500;
constexpr size_t BODY_SIZE = 92;
// u16 length, i32 type, i32 id, body.
constexpr size_t RECORD_SIZE = 2 + 8 + BODY_SIZE;

// Hands every packet to ENet as the transport would, then lets it go.
class CENetHandingServer : public CNetServer
{
public:
	bool Initialise(uint16_t, const char*, bool) override { return true; }
	void Disconnect(NetPeer, uint32_t) override {}
	void Update() override {}
	bool SendPacket(NetPeer, Packet* pPacket, ePacketPriority, ePacketFlags, uint8_t) override
	{
		ENetPacket* pENetPacket = enet_packet_create(pPacket->GetData(), pPacket->GetLength(), 0);
		benchmark::DoNotOptimize(pENetPacket);
		enet_packet_destroy(pENetPacket);
		return true;
	}
	bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel) override
	{
		return SendPacket(nullptr, pPacket, priority, flags, channel);
	}
	bool GetIPAddress(NetPeer, CIPAddress&) override { return true; }
	uint32_t GetLastPing(NetPeer) override { return 0; }
	size_t GetConnectedPeerCount() const override { return CLIENTS; }
	void SetEventReceiver(INetServerEvents*) override {}
};

// Its sync body: the position and padding up to a ped's body size.
class CMovingElement : public CNetObject
{
public:
	using CNetObject::CNetObject;
	void SetPosition(const CVector3D& position) override { m_vecPosition = position; }
	bool GetPosition(CVector3D& out) override
	{
		out = m_vecPosition;
		return true;
	}
	bool WriteSyncPacket(Stream* pStream) override
	{
		uint8_t body[BODY_SIZE] = {};
		memcpy(body, &m_vecPosition, sizeof(float) * 3);
		return pStream->Write(body, sizeof(body)) == sizeof(body);
	}
	CVector3D m_vecPosition;
};

class CWorld
{
public:
	CWorld() : m_Events(nullptr), m_Manager(&m_Server, true)
	{
		m_Manager.CreateEvents(&m_Events);
		for (int i = 0; i < CLIENTS + ELEMENTS; ++i)
		{
			Strong<CMovingElement> pElement = Strong<CMovingElement>::Adopt(new CMovingElement(&m_Manager));
			pElement->SetType(6);
			pElement->SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, true);
			pElement->SetStreamInDistance(1000.0f);
			pElement->SetStreamOutDistance(1100.0f);
			pElement->SetPosition(CVector3D(static_cast<float>(i % 50), static_cast<float>(i / 50), 0.0f));
			if (!m_Manager.RegisterNetObject(pElement))
				return;
			if (i < CLIENTS)
			{
				// Players give their client a position and are not synced themselves.
				pElement->SetFlag(NETOBJECTFLAG_NETWORKED, false);
				Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(new CNetMachine(&m_Manager));
				pMachine->m_iIndex = i;
				pMachine->m_pPeer = reinterpret_cast<NetPeer>(static_cast<uintptr_t>(0x100 + i));
				pMachine->m_bJoined = true;
				pMachine->m_bReady = true;
				m_Manager.GetMachines().SetMachine(i, pMachine);
				pMachine->SetPlayer(pElement);
			}
			else
				m_Elements.push_back(pElement);
		}
		m_Manager.StreamAll();
		m_bReady = true;
	}
	~CWorld() { m_Manager.Shutdown(); }

	void Move(int round)
	{
		for (CMovingElement* pElement : m_Elements)
			pElement->m_vecPosition.z = static_cast<float>(round % 7);
	}

	CENetHandingServer m_Server;
	EventHandlers::CEventHandlers m_Events;
	CNetObjectMgr m_Manager;
	std::vector<Strong<CMovingElement>> m_Elements;
	bool m_bReady = false;
};

void SyncRound(benchmark::State& state)
{
	CWorld world;
	if (!world.m_bReady)
	{
		state.SkipWithError("the world could not be built");
		return;
	}
	int iRound = 0;
	for (auto _ : state)
	{
		world.Move(++iRound);
		world.m_Manager.SendSyncToAll(PACKETPRIORITY_LOW, PACKETFLAGS_NONE);
	}
	state.SetItemsProcessed(state.iterations() * CLIENTS * ELEMENTS);
}
BENCHMARK(SyncRound)->Unit(benchmark::kMillisecond);

void RelaySyncRound(benchmark::State& state)
{
	std::vector<uint8_t> records(ELEMENTS * RECORD_SIZE, 0x5A);
	std::vector<uint8_t> packet(PACKET_HEADER_SIZE + 2 + records.size());
	for (auto _ : state)
	{
		for (int c = 0; c < CLIENTS; ++c)
		{
			memcpy(packet.data() + PACKET_HEADER_SIZE + 2, records.data(), records.size());
			ENetPacket* pENetPacket = enet_packet_create(packet.data(), packet.size(), 0);
			benchmark::DoNotOptimize(pENetPacket);
			enet_packet_destroy(pENetPacket);
		}
	}
	state.SetItemsProcessed(state.iterations() * CLIENTS * ELEMENTS);
}
BENCHMARK(RelaySyncRound)->Name("Baseline_SyncRound")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
