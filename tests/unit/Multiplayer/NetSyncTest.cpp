/*
 * Tests the sync traffic of CNetObjectMgr: how outbound sync is relayed under each schedule method
 * and when Process streams and syncs, the layout of a sync record and which objects it leaves out,
 * and how inbound sync, delete and syncer-request packets are read and what they change, damaged
 * input included. The fixture sets up two clients with objects A and B, streams once and clears
 * the sends, so each test starts from that state. Receive feeds hand-built bytes to a manager
 * handler as if they came from a client.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Multiplayer/NetTestSupport.h"

using namespace Vantor3D;
using namespace NetTest;

namespace
{

using Ids = std::vector<int32_t>;

// Two clients at the origin: A is synced by client 0, B (forced) by client 1; both
// clients have both.
class NetSyncTest : public ::testing::Test
{
protected:
	NetSyncTest()
	{
		m_World.AddClient(0, CVector3D());
		m_World.AddClient(1, CVector3D());
		m_pA = m_World.Spawn(CVector3D(1.0f, 0.0f, 0.0f));
		m_pB = m_World.Spawn(CVector3D(2.0f, 0.0f, 0.0f));
		m_pB->SetSyncer(m_World.Client(1), true);
		m_World.Stream();
		// Client 0 got A first and so syncs it; the tests below rely on this.
		EXPECT_EQ(m_pA->GetSyncerId(), 0);
		// The setup round's sends are dropped.
		Server().m_Sends.clear();
	}

	CNetObjectMgr& Manager() { return m_World.m_Manager; }
	CRecordingNetServer& Server() { return m_World.m_Server; }

	// Sync lists sent so far, by client, as id lists.
	std::map<int32_t, Ids> SyncLists() const
	{
		// A client that was sent no sync list has no key at all, which lets an expected map such
		// as {} or {{1, ...}} match exactly.
		std::map<int32_t, Ids> lists;
		for (int32_t i : {0, 1})
		{
			for (const auto& send : m_World.m_Server.Find(4, CNetWorld::PeerOf(i)))
			{
				Ids ids = ListedIds(send.m_Data);
				// Ids from several packets to one client are joined in send order.
				lists[i].insert(lists[i].end(), ids.begin(), ids.end());
			}
		}
		return lists;
	}

	static Bytes Record(int32_t type, int32_t id, const Bytes& body, int lengthOverride = -1)
	{
		// The length counts the two int32 fields plus the body, so a 12-byte Position body gives
		// 20; lengthOverride writes a wrong length on purpose.
		uint16_t usLength = static_cast<uint16_t>(lengthOverride >= 0 ? lengthOverride : 8 + static_cast<int>(body.size()));
		return CExpected(0).U16(usLength).I32(type).I32(id).Raw(body).Body();
	}
	// Twelve bytes: x followed by two zero floats.
	static Bytes Position(float x) { return CExpected(0).F32(x).F32(0.0f).F32(0.0f).Body(); }

	// Taking a member pointer lets one helper drive the sync, delete and syncer-request handlers
	// alike.
	void Receive(void (CNetObjectMgr::*handler)(CNetMachine*, Stream*), int32_t from, const Bytes& body)
	{
		// The stream reads over this local copy, which lives until the handler returns.
		Bytes copy = body;
		Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
			new CMemoryStream(copy.data(), copy.size(), CMemoryStream::MODE_READ));
		(Manager().*handler)(m_World.Client(from), pStream);
	}

	CNetWorld m_World;
	CTestElement* m_pA = nullptr;
	CTestElement* m_pB = nullptr;
};

TEST_F(NetSyncTest, SyncIsRelayedEveryIntervalOrInAnswerToTheClientsSyncOrNotAtAll)
{
	struct tCase
	{
		eNetSyncMethod m_eMethod;
		std::map<int32_t, Ids> m_OnInterval;
		std::map<int32_t, Ids> m_OnReceive;
	};
	// Each client is relayed the object the other syncs: client 0 gets B, client 1 gets A.
	// Interval sends both on Process and nothing in answer; replay sends nothing on Process but
	// answers client 0's sync with B; none sends nothing either way.
	const int32_t a = m_pA->GetId();
	const int32_t b = m_pB->GetId();
	const tCase cases[] = {
		{NETSYNC_INTERVAL, {{0, {b}}, {1, {a}}}, {}},
		{NETSYNC_REPLAY, {}, {{0, {b}}}},
		{NETSYNC_NONE, {}, {}},
	};
	uint64_t uNow = 1;
	for (const tCase& c : cases)
	{
		tNetSchedule& schedule = Manager().GetSchedule();
		schedule.m_eSyncMethod = c.m_eMethod;
		schedule.m_eSyncPriority = PACKETPRIORITY_HIGH;
		schedule.m_eSyncFlags = PACKETFLAGS_UNSEQUENCED;
		Server().m_Sends.clear();
		// Time moves 5000 forward per case so each Process call runs later than the last.
		uNow += 5000;
		Manager().Process(uNow);
		EXPECT_EQ(SyncLists(), c.m_OnInterval) << c.m_eMethod;

		Server().m_Sends.clear();
		Receive(&CNetObjectMgr::ProcessSyncPacket, 0,
			CExpected(0).U16(1).Raw(Record(6, a, Position(42.0f))).Body());
		// The incoming position is applied under every method.
		EXPECT_EQ(m_pA->m_vecPosition.x, 42.0f);
		EXPECT_EQ(SyncLists(), c.m_OnReceive) << c.m_eMethod;

		// Whatever sync goes out uses channel 1 and the schedule's priority and flags.
		for (const auto& send : Server().Find(4))
		{
			EXPECT_EQ(send.m_ucChannel, 1);
			EXPECT_EQ(send.m_Priority, PACKETPRIORITY_HIGH);
			EXPECT_EQ(send.m_Flags, PACKETFLAGS_UNSEQUENCED);
		}
	}
}

TEST_F(NetSyncTest, ASyncRecordCarriesTheIdentifierAndTheSyncBody)
{
	// Client 1 syncs B itself, so its list holds only A, at its spawn position 1.
	Manager().SendSync(m_World.Client(1), PACKETPRIORITY_LOW, PACKETFLAGS_NONE);
	auto sends = Server().Find(4, CNetWorld::PeerOf(1));
	ASSERT_EQ(sends.size(), 1u);
	EXPECT_EQ(sends[0].m_Data, CExpected(4).U16(1).Raw(Record(6, m_pA->GetId(), Position(1.0f))).Get());
}

TEST_F(NetSyncTest, SyncLeavesOutObjectsTheClientLacksSyncsItselfOrThatSendNoSync)
{
	// pFar at 900 was never created for either client, and B sends no sync; client 0 is left with
	// nothing and gets no packet, client 1 gets only A.
	CTestElement* pFar = m_World.Spawn(CVector3D(900.0f, 0.0f, 0.0f));
	pFar->SetSyncer(m_World.Client(1), false);
	m_pB->SetFlag(NETOBJECTFLAG_SENDSYNC, false);
	Manager().SendSyncToAll(PACKETPRIORITY_LOW, PACKETFLAGS_NONE);
	EXPECT_EQ(SyncLists(), (std::map<int32_t, Ids>{{1, {m_pA->GetId()}}})) << "an empty list is not sent";

	// With A's syncer removed, nothing is left to relay to anyone.
	m_pA->SetSyncer(nullptr, false);
	Server().m_Sends.clear();
	Manager().SendSyncToAll(PACKETPRIORITY_LOW, PACKETFLAGS_NONE);
	EXPECT_TRUE(Server().m_Sends.empty()) << "an object without syncer has nothing to relay";
}

TEST_F(NetSyncTest, TheScheduleStreamsEveryStreamIntervalAndSyncsEverySyncInterval)
{
	tNetSchedule& schedule = Manager().GetSchedule();
	schedule.m_uStreamInterval = 1000;
	schedule.m_uSyncInterval = 30;
	// This call sets the baseline time at 1 for both intervals.
	Manager().Process(1);
	// Spawned after the baseline, so only a later stream creates it.
	CTestElement* pLate = m_World.Spawn();
	struct tStep
	{
		uint64_t m_uNow;
		bool m_bStreamed;
		size_t m_uSyncPackets;
	};
	// At 20 neither interval has passed; at 32 sync goes to both clients; at 1001 sync goes again
	// but 1000 elapsed is not yet enough to stream; at 1002 the stream runs, while sync, last sent
	// at 1001, is not due.
	const tStep steps[] = {{20, false, 0}, {32, false, 2}, {1001, false, 2}, {1002, true, 0}};
	for (const tStep& step : steps)
	{
		Server().m_Sends.clear();
		Manager().Process(step.m_uNow);
		EXPECT_EQ(pLate->IsCreatedFor(m_World.Client(0)), step.m_bStreamed) << step.m_uNow;
		EXPECT_EQ(Server().Find(4).size(), step.m_uSyncPackets) << step.m_uNow;
	}
}

TEST_F(NetSyncTest, InboundSyncAppliesEachRecordAndSkipsWhatItCannotUse)
{
	const int32_t a = m_pA->GetId();
	const int32_t b = m_pB->GetId();
	struct tCase
	{
		const char* m_szName;
		Bytes m_Body;
		float m_fA;
		float m_fB;
	};
	const tCase cases[] = {
		{"two records", CExpected(0).U16(2).Raw(Record(6, a, Position(5.0f))).Raw(Record(6, b, Position(6.0f))).Body(),
			5.0f, 6.0f},
		{"unknown id skipped by its length",
			CExpected(0).U16(2).Raw(Record(6, 999, Bytes(5, 0xEE))).Raw(Record(6, b, Position(6.0f))).Body(), 1.0f,
			6.0f},
		{"negative id skipped",
			CExpected(0).U16(2).Raw(Record(6, -1, Position(9.0f))).Raw(Record(6, b, Position(6.0f))).Body(), 1.0f, 6.0f},
		{"a short body cannot read into the next record",
			CExpected(0).U16(2).Raw(Record(6, a, Bytes(4, 0))).Raw(Record(6, b, Position(6.0f))).Body(), 1.0f, 6.0f},
		{"a longer body is skipped past",
			CExpected(0).U16(2).Raw(Record(6, a, CExpected(0).Raw(Position(5.0f)).U8(7).Body())).Raw(Record(6, b, Position(6.0f))).Body(),
			5.0f, 6.0f},
		{"length below eight ends the packet",
			CExpected(0).U16(2).Raw(Record(6, a, Position(5.0f), 7)).Raw(Record(6, b, Position(6.0f))).Body(), 1.0f, 2.0f},
		{"length beyond the packet ends it",
			CExpected(0).U16(2).Raw(Record(6, b, Position(6.0f))).Raw(Record(6, a, Position(5.0f), 300)).Body(), 1.0f,
			6.0f},
		{"fewer records than counted", CExpected(0).U16(3).Raw(Record(6, a, Position(5.0f))).Body(), 5.0f, 2.0f},
		{"no count", Bytes(1, 0), 1.0f, 2.0f},
	};
	for (const tCase& c : cases)
	{
		// Positions are reset so each case is judged alone.
		m_pA->m_vecPosition = CVector3D(1.0f, 0.0f, 0.0f);
		m_pB->m_vecPosition = CVector3D(2.0f, 0.0f, 0.0f);
		// Any client's record is taken, whoever syncs the object.
		Receive(&CNetObjectMgr::ProcessSyncPacket, 1, c.m_Body);
		// Walking the cases: an unknown or negative id is skipped by its length; a body too short
		// for a position is not applied, and reading resumes at the next record; an extra byte
		// after a position is skipped; a length below 8 or past the packet end stops reading,
		// keeping any record before it; a count above the records present applies what is there; a
		// body without a full count changes nothing.
		EXPECT_EQ(m_pA->m_vecPosition.x, c.m_fA) << c.m_szName;
		EXPECT_EQ(m_pB->m_vecPosition.x, c.m_fB) << c.m_szName;
	}
}

TEST_F(NetSyncTest, AClientHandingObjectsBackLosesThemAndTheSyncerLosesWhatOnlyItKeeps)
{
	const int32_t a = m_pA->GetId();
	const int32_t b = m_pB->GetId();
	// Handed back by client 0: A and B are no longer created for it.
	Receive(&CNetObjectMgr::ProcessDeletePacket, 0, CExpected(0).U16(3).I32(a).I32(12345).I32(b).Body());
	EXPECT_FALSE(m_pA->IsCreatedFor(m_World.Client(0)));
	EXPECT_FALSE(m_pB->IsCreatedFor(m_World.Client(0)));
	EXPECT_TRUE(m_pA->IsCreatedFor(m_World.Client(1)));

	// The syncer hands back an object that always exists for it: it is destroyed, and the
	// rest of the packet is not read.
	m_pB->SetFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true);
	// Reading stops at B, so A, listed second, stays created for client 1.
	Receive(&CNetObjectMgr::ProcessDeletePacket, 1, CExpected(0).U16(2).I32(b).I32(a).Body());
	EXPECT_EQ(Manager().FromId(b), nullptr);
	EXPECT_TRUE(m_pA->IsCreatedFor(m_World.Client(1)));

	// A transient object handed back by its last client is destroyed.
	m_pA->SetFlag(NETOBJECTFLAG_TRANSIENT, true);
	// Client 0 already dropped A, so client 1 is its last holder and handing it back destroys the
	// transient object.
	Receive(&CNetObjectMgr::ProcessDeletePacket, 1, CExpected(0).U16(1).I32(a).Body());
	EXPECT_EQ(Manager().FromId(a), nullptr);

	// Cut bodies are survived.
	Receive(&CNetObjectMgr::ProcessDeletePacket, 1, CExpected(0).U16(5).I32(1).Body());
	// No expectation follows: a count larger than its ids and an empty body only have to be
	// handled without failing.
	Receive(&CNetObjectMgr::ProcessDeletePacket, 1, Bytes());
}

TEST_F(NetSyncTest, AClientMayAskToSyncAnObjectWhoseSyncerIsNotForced)
{
	struct tCase
	{
		const char* m_szName;
		std::function<void()> m_Setup;
		std::function<Bytes()> m_Body;
		int32_t m_iExpected;
	};
	// The cases capture the fixture through [&] and are built before the loop, but their lambdas
	// run inside it, after each reset.
	const tCase cases[] = {
		{"free", [] {}, [&] { return CExpected(0).I32(m_pA->GetId()).Body(); }, 1},
		{"forced", [&] { m_pA->SetSyncer(m_World.Client(0), true); }, [&] { return CExpected(0).I32(m_pA->GetId()).Body(); },
			0},
		{"not networked", [&] { m_pA->SetFlag(NETOBJECTFLAG_NETWORKED, false); },
			[&] { return CExpected(0).I32(m_pA->GetId()).Body(); }, 0},
		{"unknown", [] {}, [] { return CExpected(0).I32(7777).Body(); }, 0},
		{"negative", [] {}, [] { return CExpected(0).I32(-3).Body(); }, 0},
		{"cut", [] {}, [] { return Bytes(3, 0); }, 0},
	};
	for (const tCase& c : cases)
	{
		// Every case starts with A synced by client 0, not forced, and networked.
		m_pA->SetSyncer(m_World.Client(0), false);
		m_pA->SetFlag(NETOBJECTFLAG_NETWORKED, true);
		c.m_Setup();
		// Client 1 asks for A; it takes over only in the free case, and a forced, non-networked,
		// unknown, negative or cut request leaves client 0 in place.
		Receive(&CNetObjectMgr::ProcessSyncerRequest, 1, c.m_Body());
		EXPECT_EQ(m_pA->GetSyncerId(), c.m_iExpected) << c.m_szName;
	}
}

} // namespace
