// One streaming round of the object manager in a full world: 16,384 registered
// elements, 127 of them the players of 127 joined clients, spread over a square map.
// The round is measured in its steady state (everything already streamed in or out),
// against a bare loop doing the same 127 x 16,384 distance comparisons (Baseline_*).
// MemoryPerElement reports the heap bytes that one registered element costs.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Engine/VantorMath.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetServer.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;

namespace
{

constexpr int CLIENTS = 127;
// One element for each slot the manager allows, so the world is full.
constexpr size_t ELEMENTS = CNetObjectMgr::MAX_OBJECTS;
constexpr float MAP_SIZE = 6000.0f;
// Stream-out exceeds stream-in: an element between 300 and 350 units away keeps whatever state it
// had, rather than switching at a single boundary.
constexpr float STREAM_IN = 300.0f;
constexpr float STREAM_OUT = 350.0f;

// Sends go nowhere: the round's own work is what is measured.
class CDiscardingNetServer : public CNetServer
{
public:
	bool Initialise(uint16_t, const char*, bool) override { return true; }
	void Disconnect(NetPeer, uint32_t) override {}
	void Update() override {}
	bool SendPacket(NetPeer, Packet*, ePacketPriority, ePacketFlags, uint8_t) override { return true; }
	bool SendEveryonePacket(Packet*, ePacketPriority, ePacketFlags, uint8_t) override { return true; }
	bool GetIPAddress(NetPeer, CIPAddress&) override { return true; }
	uint32_t GetLastPing(NetPeer) override { return 0; }
	// Reports one peer per joined client machine.
	size_t GetConnectedPeerCount() const override { return CLIENTS; }
	void SetEventReceiver(INetServerEvents*) override {}
};

class CPositionedElement : public CNetObject
{
public:
	using CNetObject::CNetObject;
	void SetPosition(const CVector3D& position) override { m_vecPosition = position; }
	bool GetPosition(CVector3D& out) override
	{
		out = m_vecPosition;
		return true;
	}
	CVector3D m_vecPosition;
};

std::vector<CVector3D> SpreadPositions(size_t count)
{
	// The fixed seed 7 gives StreamingRound and BareStreamingRound the same positions; every z is
	// 0, so distances lie in the plane.
	std::mt19937 random(7);
	std::uniform_real_distribution<float> coordinate(-MAP_SIZE / 2, MAP_SIZE / 2);
	std::vector<CVector3D> positions;
	positions.reserve(count);
	for (size_t i = 0; i < count; ++i)
		positions.emplace_back(coordinate(random), coordinate(random), 0.0f);
	return positions;
}

class CWorld
{
public:
	// Members are constructed in declaration order, so m_Server exists before m_Manager takes its
	// address; the console machine is registered first and made the local machine.
	CWorld() : m_Events(nullptr), m_Manager(&m_Server, true)
	{
		m_Manager.CreateEvents(&m_Events);
		m_pConsole = Strong<CNetMachine>::Adopt(new CNetMachine(&m_Manager));
		m_pConsole->m_bConsole = true;
		m_pConsole->m_iIndex = CNetMachine::CONSOLE_INDEX;
		m_Manager.GetMachines().SetMachine(CNetMachine::CONSOLE_INDEX, m_pConsole);
		m_Manager.GetMachines().m_iOurMachine = CNetMachine::CONSOLE_INDEX;

		// Element i sits at m_Positions[i]; elements 0 to 126 also become the players of machines
		// 0 to 126, matching the baseline, which takes positions[c] as client c's player.
		m_Positions = SpreadPositions(ELEMENTS);
		for (size_t i = 0; i < ELEMENTS; ++i)
		{
			Strong<CPositionedElement> pElement = NewElement(m_Positions[i]);
			// A failed registration returns early with m_bReady still false, and the benchmark is
			// then skipped.
			if (!m_Manager.RegisterNetObject(pElement))
				return;
			if (i < CLIENTS)
			{
				Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(new CNetMachine(&m_Manager));
				pMachine->m_iIndex = static_cast<int32_t>(i);
				// Gives each machine its own non-null peer handle, from 0x100 for client 0 up to
				// 0x17E for client 126.
				pMachine->m_pPeer = reinterpret_cast<NetPeer>(static_cast<uintptr_t>(0x100 + i));
				pMachine->m_bJoined = true;
				pMachine->m_bReady = true;
				m_Manager.GetMachines().SetMachine(static_cast<int32_t>(i), pMachine);
				pMachine->SetPlayer(pElement);
			}
		}
		m_bReady = true;
	}
	// Shutdown runs before the members are destroyed, while the server and events it was given
	// still exist.
	~CWorld() { m_Manager.Shutdown(); }

	Strong<CPositionedElement> NewElement(const CVector3D& position)
	{
		Strong<CPositionedElement> pElement = Strong<CPositionedElement>::Adopt(new CPositionedElement(&m_Manager));
		pElement->SetType(6);
		pElement->SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, true);
		pElement->SetStreamInDistance(STREAM_IN);
		pElement->SetStreamOutDistance(STREAM_OUT);
		pElement->SetPosition(position);
		return pElement;
	}

	CDiscardingNetServer m_Server;
	EventHandlers::CEventHandlers m_Events;
	CNetObjectMgr m_Manager;
	Strong<CNetMachine> m_pConsole;
	std::vector<CVector3D> m_Positions;
	bool m_bReady = false;
};

void StreamingRound(benchmark::State& state)
{
	CWorld world;
	if (!world.m_bReady)
	{
		state.SkipWithError("the world could not be built");
		return;
	}
	// An untimed first round streams everything in, so the timed rounds measure the steady state.
	world.m_Manager.StreamAll();
	for (auto _ : state)
		world.m_Manager.StreamAll();
	// 127 × 16,384 = 2,080,768 client-element comparisons per round.
	state.SetItemsProcessed(state.iterations() * CLIENTS * static_cast<int64_t>(ELEMENTS));
}
BENCHMARK(StreamingRound)->Unit(benchmark::kMillisecond);

// The same comparisons, client by element, over plain arrays.
void BareStreamingRound(benchmark::State& state)
{
	const std::vector<CVector3D> positions = SpreadPositions(ELEMENTS);
	// One in/out flag per client-element pair, stored at c × ELEMENTS + e.
	std::vector<uint8_t> streamed(CLIENTS * ELEMENTS, 0);
	for (auto _ : state)
	{
		for (int c = 0; c < CLIENTS; ++c)
		{
			const CVector3D& player = positions[static_cast<size_t>(c)];
			for (size_t e = 0; e < ELEMENTS; ++e)
			{
				const float dx = positions[e].x - player.x;
				const float dy = positions[e].y - player.y;
				const float dz = positions[e].z - player.z;
				// The squared distance is compared with squared limits, which avoids a square
				// root: 90,000 to stream in and 122,500 to stream out. E.g. a distance of 320
				// units gives 102,400, which neither streams the element in nor out, so it keeps
				// its state.
				const float distance = dx * dx + dy * dy + dz * dz;
				uint8_t& in = streamed[static_cast<size_t>(c) * ELEMENTS + e];
				// The first iteration does the streaming in; later iterations see the same steady
				// state as StreamingRound.
				if (!in && distance < STREAM_IN * STREAM_IN)
					in = 1;
				else if (in && distance > STREAM_OUT * STREAM_OUT)
					in = 0;
			}
		}
		benchmark::DoNotOptimize(streamed.data());
	}
	state.SetItemsProcessed(state.iterations() * CLIENTS * static_cast<int64_t>(ELEMENTS));
}
BENCHMARK(BareStreamingRound)->Name("Baseline_StreamingRound")->Unit(benchmark::kMillisecond);

// Heap bytes per registered element (the element object, its per-client state and
// what registration adds), read from the allocator.
void MemoryPerElement(benchmark::State& state)
{
	for (auto _ : state)
	{
		CDiscardingNetServer server;
		EventHandlers::CEventHandlers events(nullptr);
		CNetObjectMgr manager(&server, true);
		// Sampled after the server, events and manager exist, so only the registrations are
		// counted; uordblks is glibc's count of allocated bytes in use.
		const size_t uBefore = mallinfo2().uordblks;
		std::vector<Strong<CPositionedElement>> elements;
		constexpr size_t COUNT = 10000;
		for (size_t i = 0; i < COUNT; ++i)
		{
			Strong<CPositionedElement> pElement = Strong<CPositionedElement>::Adopt(new CPositionedElement(&manager));
			pElement->SetType(6);
			manager.RegisterNetObject(pElement);
		}
		const size_t uAfter = mallinfo2().uordblks;
		// Growth averaged over 10,000 registrations: e.g. a growth of 2,400,000 bytes reports 240.
		state.counters["bytes_per_element"] = static_cast<double>(uAfter - uBefore) / COUNT;
		manager.Shutdown();
	}
}
// A single iteration, because the counter is a memory reading rather than a time.
BENCHMARK(MemoryPerElement)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
