/*
 * Tests how each stream round decides, per client, which objects to create and which to delete:
 * the stream-in and stream-out distances, dimensions and parents, exists-for overrides, the
 * always-exist-for-syncer rule, client readiness, cancellable stream events, syncer choice and
 * hand-over, transient objects and clients leaving, plus the bytes of a create record. Round
 * clears the recorded sends, runs one stream and returns the ids listed in the 11 and 12 packets
 * to one client. The last test runs two identical seeded worlds, one with a stream-in handler and
 * one without, and demands the same sends from both.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Multiplayer/NetTestSupport.h"

using namespace Vantor3D;
using namespace NetTest;

namespace
{

using Ids = std::vector<int32_t>;

class NetStreamingTest : public ::testing::Test
{
protected:
	CNetObjectMgr& Manager() { return m_World.m_Manager; }
	CRecordingNetServer& Server() { return m_World.m_Server; }

	// Streams once and returns what the client was sent: created ids, deleted ids.
	std::pair<Ids, Ids> Round(int32_t index)
	{
		// Clearing first makes the lists hold only this round's sends.
		Server().m_Sends.clear();
		m_World.Stream();
		return {m_World.Listed(11, index), m_World.Listed(12, index)};
	}

	CNetWorld m_World;
};

TEST_F(NetStreamingTest, StreamsInBelowTheStreamInDistanceAndOutBeyondTheStreamOutDistance)
{
	struct tStep
	{
		// Each step is one round: the distance the element is placed at, and what the client
		// should hold and have been sent after it.
		float m_fDistance;
		bool m_bCreated;
		bool m_bSentCreate;
		bool m_bSentDelete;
	};
	// Stream-in 100, stream-out 200; both comparisons are strict.
	const tStep steps[] = {
		{150.0f, false, false, false},
		{100.0f, false, false, false},
		{99.0f, true, true, false},
		{150.0f, true, false, false},
		{200.0f, true, false, false},
		{201.0f, false, false, true},
		{150.0f, false, false, false},
		{10.0f, true, true, false},
	};
	// The client stands at the origin and the element moves along y, so each m_fDistance is the
	// exact distance. Walking the steps: 100 is not below 100 so nothing streams in, 99 does; 200
	// is not beyond 200 so it stays, 201 streams out; back at 150 it stays out, since only
	// dropping below 100 brings it in again.
	m_World.AddClient(0, CVector3D(0.0f, 0.0f, 0.0f));
	CTestElement* pElement = m_World.Spawn();
	for (const tStep& step : steps)
	{
		pElement->SetPosition(CVector3D(0.0f, step.m_fDistance, 0.0f));
		auto [created, deleted] = Round(0);
		EXPECT_EQ(pElement->IsCreatedFor(m_World.Client(0)), step.m_bCreated) << step.m_fDistance;
		// A create is sent only in the round the object streams in, not in later rounds where it
		// merely stays.
		EXPECT_EQ(created, step.m_bSentCreate ? Ids{pElement->GetId()} : Ids{}) << step.m_fDistance;
		EXPECT_EQ(deleted, step.m_bSentDelete ? Ids{pElement->GetId()} : Ids{}) << step.m_fDistance;
	}
}

TEST_F(NetStreamingTest, OnlyObjectsOnTheClientsDimensionStreamIn)
{
	struct tCase
	{
		const char* m_szName;
		int32_t m_iObjectDimension;
		bool m_bHasPlayer;
		bool m_bOnAllDimensions;
		bool m_bExpected;
	};
	const tCase cases[] = {
		{"same", 3, true, false, true},
		{"other", 4, true, false, false},
		{"other, all dimensions", 4, true, true, true},
		{"no player", 0, false, false, false},
		{"no player, minus one", -1, false, false, true},
		{"no player, all dimensions", 9, false, true, true},
	};
	for (const tCase& c : cases)
	{
		// A fresh world per case keeps one case's creation state out of the next.
		CNetWorld world;
		// With a player the client sits in dimension 3; AddMachine gives a bare machine with no
		// player.
		CNetMachine* pClient =
			c.m_bHasPlayer ? world.AddClient(0, CVector3D(), 3) : world.AddMachine(0);
		CTestElement* pElement = world.Spawn(CVector3D(), c.m_iObjectDimension);
		// Without a player there is no distance; these objects stream regardless of it.
		pElement->SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, false);
		pElement->SetFlag(NETOBJECTFLAG_ONALLDIMENSIONS, c.m_bOnAllDimensions);
		world.Stream();
		// Same dimension or all dimensions streams in; without a player only dimension -1 or
		// all-dimensions objects are created.
		EXPECT_EQ(pElement->IsCreatedFor(pClient), c.m_bExpected) << c.m_szName;
	}
}

TEST_F(NetStreamingTest, AnObjectFollowsTheDimensionOfItsParentInAndOut)
{
	m_World.AddClient(0, CVector3D(), 2);
	CTestElement* pParent = m_World.Spawn(CVector3D(), 1);
	// The child's own dimension 0 is ignored once it has a parent; it follows the parent's 1, then
	// 2, then 5.
	CTestElement* pChild = m_World.Spawn(CVector3D(), 0);
	ASSERT_TRUE(pChild->SetParent(pParent));
	EXPECT_EQ(Round(0).first, Ids{});
	pParent->SetDimension(2);
	// Parent and child stream in together, listed parent first.
	EXPECT_EQ(Round(0).first, (Ids{pParent->GetId(), pChild->GetId()}));
	pParent->SetDimension(5);
	// Moving the parent off the client's dimension streams both out in the same order.
	EXPECT_EQ(Round(0).second, (Ids{pParent->GetId(), pChild->GetId()}));
}

TEST_F(NetStreamingTest, ObjectsThatMayNotExistForAClientStreamOut)
{
	CNetMachine* pClient = m_World.AddClient(0, CVector3D());
	CTestElement* pElement = m_World.Spawn();
	Round(0);
	ASSERT_TRUE(pElement->IsCreatedFor(pClient));
	// Forbidding the object for this client streams it out, and the next round does not recreate
	// it.
	pElement->SetExistsFor(pClient, false);
	EXPECT_EQ(Round(0).second, Ids{pElement->GetId()});
	EXPECT_EQ(Round(0).first, Ids{});
	// Lifting the override brings it back on the following round.
	pElement->ClearExistsFor();
	EXPECT_EQ(Round(0).first, Ids{pElement->GetId()});
	// Turning off networking streams it out as well.
	pElement->SetFlag(NETOBJECTFLAG_NETWORKED, false);
	EXPECT_EQ(Round(0).second, Ids{pElement->GetId()});
}

TEST_F(NetStreamingTest, TheSyncerKeepsAnObjectThatAlwaysExistsForItAtAnyDistance)
{
	m_World.AddClient(0, CVector3D());
	m_World.AddClient(1, CVector3D());
	// At 5000 the element is far past either distance for both clients at the origin.
	CTestElement* pElement = m_World.Spawn(CVector3D(5000.0f, 0.0f, 0.0f));
	pElement->SetFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true);
	// The forced syncer, client 1, gets the element at any distance; client 0 does not get it.
	pElement->SetSyncer(m_World.Client(1), true);
	m_World.Stream();
	EXPECT_FALSE(pElement->IsCreatedFor(m_World.Client(0)));
	EXPECT_TRUE(pElement->IsCreatedFor(m_World.Client(1)));
	// A second round does not stream it out for the syncer.
	m_World.Stream();
	EXPECT_TRUE(pElement->IsCreatedFor(m_World.Client(1)));
}

TEST_F(NetStreamingTest, OnlyJoinedReadyClientsGetObjects)
{
	CNetMachine* pNotReady = m_World.AddClient(0, CVector3D());
	CNetMachine* pNotJoined = m_World.AddClient(1, CVector3D());
	// One client is not ready and the other not joined; the element ignores distance and
	// dimension, so only those two states decide.
	pNotReady->m_bReady = false;
	pNotJoined->m_bJoined = false;
	CTestElement* pElement = m_World.Spawn();
	pElement->SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, false);
	pElement->SetFlag(NETOBJECTFLAG_ONALLDIMENSIONS, true);
	Server().m_Sends.clear();
	m_World.Stream();
	// -1 means no client has it; no packet of any kind goes out, and the console is not given the
	// object either.
	EXPECT_EQ(pElement->GetLowestCreatedFor(), -1);
	EXPECT_TRUE(Server().m_Sends.empty());
	EXPECT_FALSE(pElement->IsCreatedFor(m_World.m_pConsole));
}

TEST_F(NetStreamingTest, ACreateRecordCarriesTheIdentifierTheCreateBodyAndTheSyncBody)
{
	CNetMachine* pClient = m_World.AddClient(0, CVector3D());
	CTestElement* pElement = m_World.Spawn(CVector3D(1.0f, 2.0f, 3.0f));
	pElement->SetName("box");
	m_World.Stream();
	// Exactly one create packet goes to client 0, sent low priority, reliable, on channel 0.
	auto sends = Server().Find(11, CNetWorld::PeerOf(0));
	ASSERT_EQ(sends.size(), 1u);
	EXPECT_EQ(sends[0].m_Priority, PACKETPRIORITY_LOW);
	EXPECT_EQ(sends[0].m_Flags, PACKETFLAGS_RELIABLE);
	EXPECT_EQ(sends[0].m_ucChannel, 0);
	// The record holds a 6, the element id, the syncer id, the create body with the name "box",
	// and then the three position floats 1, 2, 3, the same layout the sync tests build with
	// Position.
	Bytes record = CExpected(0)
					   .I32(6)
					   .I32(pElement->GetId())
					   .I32(0) // the client becomes the syncer
					   .I32(-1)
					   .I32(0)
					   .Str("box")
					   .U16(0)
					   .F32(1.0f)
					   .F32(2.0f)
					   .F32(3.0f)
					   .Body();
	// The packet wraps the record as a list of one, the record preceded by its uint16 length.
	EXPECT_EQ(sends[0].m_Data,
		CExpected(11).U16(1).U16(static_cast<uint16_t>(record.size())).Raw(record).Get());
	EXPECT_EQ(pElement->GetSyncer(), pClient);
	// Since the syncer id travels in the create body, no separate 13 packet is sent.
	EXPECT_TRUE(Server().Find(13).empty()) << "the new syncer learns it from the create body";
}

TEST_F(NetStreamingTest, AClientIsToldItsPlayerOnceThePlayerHasBeenCreatedThere)
{
	m_World.AddClient(0, CVector3D());
	CTestElement* pPlayer = m_World.PlayerOf(0);
	// Networking is switched on for the player so that it streams to its client.
	pPlayer->SetFlag(NETOBJECTFLAG_NETWORKED, true);
	Server().m_Sends.clear();
	m_World.Stream();
	const auto& sends = Server().m_Sends;
	// Two sends in this order: the create, then the 5 packet naming the player's id, so the client
	// learns its player only after the player exists there.
	ASSERT_EQ(sends.size(), 2u);
	EXPECT_EQ(sends[0].GetId(), 11u);
	EXPECT_EQ(sends[1].m_Data, CExpected(5).I32(pPlayer->GetId()).Get());
}

TEST_F(NetStreamingTest, CancelledStreamEventsKeepTheObjectWhereItIsUntilTheNextRound)
{
	m_World.AddClient(0, CVector3D());
	CTestElement* pElement = m_World.Spawn();
	CTestElement* pOther = m_World.Spawn();
	bool bCancel = true;
	int iOtherEvents = 0;
	// The handler checks it runs only for pElement and client 0, and cancels while bCancel is set.
	auto handler = [&](EventHandlers::CEvent* pEvent, const CArgumentArray& arguments) {
		EXPECT_EQ(arguments.GetAt(0)->ToObject(), pElement) << "bound to the element";
		EXPECT_EQ(arguments.GetAt(1)->ToObject(), m_World.Client(0));
		if (bCancel)
			Cancel(pEvent);
	};
	m_World.AddHandler("OnElementStreamIn", handler, pElement);
	m_World.AddHandler("OnElementStreamOut", handler, pElement);
	m_World.AddHandler("OnElementStreamIn", [&](EventHandlers::CEvent*, const CArgumentArray&) { ++iOtherEvents; }, pOther);

	// The cancelled stream-in keeps pElement away in the first round while pOther streams in.
	EXPECT_EQ(Round(0).first, Ids{pOther->GetId()});
	bCancel = false;
	// Once allowed, pElement streams in the next round; pOther is not sent again and its handler
	// has fired only once.
	EXPECT_EQ(Round(0).first, Ids{pElement->GetId()});
	EXPECT_EQ(iOtherEvents, 1);

	bCancel = true;
	// At 500 the element is beyond stream-out, but the cancelled stream-out keeps it created until
	// a round where the event is allowed.
	pElement->SetPosition(CVector3D(500.0f, 0.0f, 0.0f));
	EXPECT_EQ(Round(0).second, Ids{});
	EXPECT_TRUE(pElement->IsCreatedFor(m_World.Client(0)));
	bCancel = false;
	EXPECT_EQ(Round(0).second, Ids{pElement->GetId()});
}

TEST_F(NetStreamingTest, TheFirstClientToGetAnObjectSyncsItUnlessItIsForcedOrWantsNoSyncer)
{
	m_World.AddClient(0, CVector3D());
	m_World.AddClient(1, CVector3D());
	CTestElement* pFree = m_World.Spawn();
	CTestElement* pForced = m_World.Spawn();
	// pForced is forced to client 1 before the first round, so the first-come rule does not apply
	// to it.
	pForced->SetSyncer(m_World.Client(1), true);
	CTestElement* pDummy = m_World.Spawn();
	// With no syncer search and no sync, the dummy gets no syncer, yet it is still created for
	// clients.
	pDummy->SetFlag(NETOBJECTFLAG_FINDSYNCER, false);
	pDummy->SetFlag(NETOBJECTFLAG_SENDSYNC, false);
	m_World.Stream();
	// Client 0 gets the free object first and becomes its syncer.
	EXPECT_EQ(pFree->GetSyncerId(), 0);
	EXPECT_EQ(pForced->GetSyncerId(), 1);
	EXPECT_EQ(pDummy->GetSyncer(), nullptr);
	EXPECT_TRUE(pDummy->IsCreatedFor(m_World.Client(1)));
}

TEST_F(NetStreamingTest, WhenTheSyncerStreamsOutTheSearchHandsTheObjectToTheLowestClientThatHasIt)
{
	for (bool bFindSyncer : {true, false})
	{
		CNetWorld world;
		world.AddClient(0, CVector3D(0.0f, 0.0f, 0.0f));
		world.AddClient(1, CVector3D(300.0f, 0.0f, 0.0f));
		world.AddClient(2, CVector3D(150.0f, 0.0f, 0.0f));
		// The element at x 60 is 60 from client 0, 240 from client 1 and 90 from client 2; only
		// distances under 100 stream in, so clients 0 and 2 get it and client 1 does not.
		CTestElement* pElement = world.Spawn(CVector3D(60.0f, 0.0f, 0.0f));
		pElement->SetFlag(NETOBJECTFLAG_FINDSYNCER, bFindSyncer);
		// Client 0 is made the syncer without forcing, so the search may move the object to
		// another client.
		pElement->SetSyncer(world.Client(0), false);
		world.Stream();
		ASSERT_TRUE(pElement->IsCreatedFor(world.Client(0)));
		ASSERT_TRUE(pElement->IsCreatedFor(world.Client(2)));

		ASSERT_FALSE(pElement->IsCreatedFor(world.Client(1)));

		// At -500 client 0 is 560 away, past the stream-out distance; DeleteFarAwayStuff drops the
		// object for it and clears its syncer at once.
		world.PlayerOf(0)->SetPosition(CVector3D(-500.0f, 0.0f, 0.0f));
		world.m_Manager.DeleteFarAwayStuff(world.Client(0));
		EXPECT_EQ(pElement->GetSyncer(), nullptr);
		world.Stream();
		// With the search on, the next round picks client 2, the lowest client that has the
		// object, since client 1 never got it; with the search off the object stays without
		// syncer.
		EXPECT_EQ(pElement->GetSyncerId(), bFindSyncer ? 2 : -1) << bFindSyncer;
	}
}

TEST_F(NetStreamingTest, ATransientObjectIsDestroyedWhenItStreamsOutForItsLastClient)
{
	m_World.AddClient(0, CVector3D());
	m_World.AddClient(1, CVector3D());
	CTestElement* pElement = m_World.Spawn();
	// A transient object is destroyed once no client holds it.
	pElement->SetFlag(NETOBJECTFLAG_TRANSIENT, true);
	int32_t iId = pElement->GetId();
	m_World.Stream();
	m_World.PlayerOf(0)->SetPosition(CVector3D(1000.0f, 0.0f, 0.0f));
	// Client 0 leaving range yields an ordinary per-client delete, and the object survives because
	// client 1 still holds it.
	EXPECT_EQ(Round(0).second, Ids{iId});
	EXPECT_NE(Manager().FromId(iId), nullptr);

	m_World.PlayerOf(1)->SetPosition(CVector3D(1000.0f, 0.0f, 0.0f));
	// When client 1, the last holder, leaves range the object is destroyed, and instead of a
	// delete to that client one delete goes to everyone.
	EXPECT_EQ(Round(1).second, Ids{}) << "its id went to everyone instead";
	EXPECT_EQ(Manager().FromId(iId), nullptr);
	auto deletes = Server().Find(12);
	ASSERT_EQ(deletes.size(), 1u);
	EXPECT_TRUE(deletes[0].m_bEveryone);
	EXPECT_EQ(ListedIds(deletes[0].m_Data), Ids{iId});
}

TEST_F(NetStreamingTest, AClientLeavingHandsItsObjectsOverAndDropsItsState)
{
	CNetMachine* pLeaving = m_World.AddClient(0, CVector3D());
	m_World.AddClient(1, CVector3D());
	m_World.AddClient(2, CVector3D());
	CTestElement* pShared = m_World.Spawn();
	CTestElement* pTransient = m_World.Spawn();
	pTransient->SetFlag(NETOBJECTFLAG_TRANSIENT, true);
	// The transient object exists only for client 0, so releasing that client leaves it no holder.
	pTransient->SetExistsFor(m_World.Client(1), false);
	pTransient->SetExistsFor(m_World.Client(2), false);
	int32_t iTransient = pTransient->GetId();
	int32_t iPlayer = m_World.PlayerOf(0)->GetId();
	m_World.Stream();
	ASSERT_EQ(pShared->GetSyncer(), pLeaving);
	// The shared object gets an exists-for override for the leaving client, part of the per-client
	// state the release resets.
	pShared->SetExistsFor(pLeaving, false);

	// The strong reference keeps the released machine alive for the checks after release.
	Strong<CNetMachine> pHold = pLeaving;
	Server().m_Sends.clear();
	// Release clears the syncer, resets the object's state for slot 0, destroys the transient
	// object and the client's player, and clears the client's player pointer.
	Manager().ReleaseMachine(pLeaving);
	EXPECT_EQ(pShared->GetSyncer(), nullptr);
	EXPECT_EQ(pShared->GetMachineState(0), 0x04);
	// Client 1 is now the lowest client that has the shared object.
	EXPECT_EQ(pShared->GetLowestCreatedFor(), 1);
	EXPECT_EQ(Manager().FromId(iTransient), nullptr);
	EXPECT_EQ(Manager().FromId(iPlayer), nullptr);
	EXPECT_EQ(pLeaving->GetPlayer(), nullptr);
	// The clients that have the object hear that it has no syncer.
	auto syncerChanges = Server().Find(13);
	// One no-syncer notice each for clients 1 and 2, each a list of one record holding the id and
	// -1.
	ASSERT_EQ(syncerChanges.size(), 2u);
	EXPECT_EQ(syncerChanges[0].m_Data, CExpected(13).U16(1).I32(pShared->GetId()).I32(-1).Get());

	// Emptying slot 0 removes the machine, after which the next round gives the shared object to
	// client 1, the lowest remaining holder.
	Manager().GetMachines().SetMachine(0, nullptr);
	m_World.Stream();
	EXPECT_EQ(pShared->GetSyncerId(), 1);
}

} // namespace

namespace
{

// Two identical worlds, one of them watched by a stream-in handler that does nothing:
// the unwatched one streams through the per-round prefilter, the watched one through the
// plain per-client scan. Whatever the world does, both must send exactly the same.
class CTwinWorlds
{
public:
	// Seeded once, so both worlds get the same random sequence for a given seed.
	explicit CTwinWorlds(uint32_t seed) : m_Random(seed)
	{
		// Only the watched world has a stream-in handler; it does nothing, so any difference in
		// sends comes from how the round is computed.
		m_Watched.AddHandler("OnElementStreamIn", [](EventHandlers::CEvent*, const CArgumentArray&) {});
	}

	float Coordinate() { return std::uniform_real_distribution<float>(-300.0f, 300.0f)(m_Random); }
	// count must be at least 1; the result lies in 0 to count - 1.
	int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_Random); }

	void Build(int clients, int elements)
	{
		for (int i = 0; i < clients; ++i)
		{
			// Every random value is drawn once and given to both worlds, so the draws stay in step
			// and the worlds stay identical.
			const CVector3D position(Coordinate(), Coordinate(), 0.0f);
			for (CNetWorld* pWorld : {&m_Plain, &m_Watched})
				pWorld->AddClient(i, position, 0);
		}
		for (int i = 0; i < elements; ++i)
		{
			const CVector3D position(Coordinate(), Coordinate(), 0.0f);
			// One element in four goes to dimension 1, the rest to 0.
			const int32_t iDimension = Pick(4) == 0 ? 1 : 0;
			// Kind 0 streams regardless of distance, 1 is on all dimensions, 2 always exists for
			// its syncer, 3 is transient, 4 has no syncer search, and 5 keeps plain distance
			// streaming with search.
			const int iKind = Pick(6);
			for (CNetWorld* pWorld : {&m_Plain, &m_Watched})
			{
				Strong<CTestElement> pElement = pWorld->NewElement(position, iDimension);
				pElement->SetFlag(NETOBJECTFLAG_DISTANCESTREAMING, iKind != 0);
				pElement->SetFlag(NETOBJECTFLAG_ONALLDIMENSIONS, iKind == 1);
				pElement->SetFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, iKind == 2);
				pElement->SetFlag(NETOBJECTFLAG_TRANSIENT, iKind == 3);
				pElement->SetFlag(NETOBJECTFLAG_FINDSYNCER, iKind != 4);
				// The elements were built unregistered, so each is registered with its own world's
				// manager here.
				EXPECT_TRUE(pWorld->m_Manager.RegisterNetObject(pElement));
			}
		}
	}

	// Moves some players and elements, and changes some dimensions, in both worlds alike.
	void Stir(int clients)
	{
		for (int i = 0; i < clients; ++i)
		{
			const CVector3D position(Coordinate(), Coordinate(), 0.0f);
			// One client in five swaps between dimensions 0 and 1 per stir; 1 - d keeps players
			// within those two since they start at 0.
			const bool bSwitch = Pick(5) == 0;
			for (CNetWorld* pWorld : {&m_Plain, &m_Watched})
			{
				pWorld->PlayerOf(i)->SetPosition(position);
				if (bSwitch)
					pWorld->PlayerOf(i)->SetDimension(1 - pWorld->PlayerOf(i)->GetDimension());
			}
		}
	}

	std::mt19937 m_Random;
	CNetWorld m_Plain;
	CNetWorld m_Watched;
};

TEST(NetStreamingRounds, ThePrefilteredRoundSendsExactlyWhatThePlainScanSends)
{
	for (uint32_t seed : {1u, 2u, 3u})
	{
		CTwinWorlds worlds(seed);
		constexpr int CLIENTS = 6;
		// Six clients and 200 elements on a square 600 wide, run for 12 rounds with a stir after
		// each.
		worlds.Build(CLIENTS, 200);
		for (int round = 0; round < 12; ++round)
		{
			worlds.m_Plain.Stream();
			worlds.m_Watched.Stream();
			worlds.Stir(CLIENTS);
		}
		const auto& plain = worlds.m_Plain.m_Server.m_Sends;
		const auto& watched = worlds.m_Watched.m_Server.m_Sends;
		ASSERT_EQ(plain.size(), watched.size()) << "seed " << seed;
		for (size_t i = 0; i < plain.size(); ++i)
		{
			// Sends are compared one by one, in order, by peer and bytes.
			EXPECT_EQ(plain[i].m_pPeer, watched[i].m_pPeer) << "seed " << seed << ", send " << i;
			EXPECT_EQ(plain[i].m_Data, watched[i].m_Data) << "seed " << seed << ", send " << i;
		}
		// More than 20 sends ensures the comparison had something to compare.
		EXPECT_GT(plain.size(), 20u) << "the world hardly streamed anything";
	}
}

} // namespace
