/*
 * Unit tests for CNetObject and CArgumentNetObject, built on the CNetWorld helper, which bundles a
 * manager, a recording server and numbered client machines with known peers. The fixture adds
 * clients 0 to 3 and leaves client 3 unjoined. Objects shared with clients 0, 2 and 3 should
 * therefore send change packets only to 0 and 2. Tests pin the default state, the type-bit check,
 * syncer, existence and parent rules, and the per-change packets. They also cover the create body
 * round trip through WriteCreatePacket and ReadCreatePacket, including bodies that are cut short
 * or malformed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Multiplayer/NetObjectArgument.h"
#include "Multiplayer/NetTestSupport.h"

using namespace Vantor3D;
using namespace NetTest;

namespace
{

class NetObjectTest : public ::testing::Test
{
protected:
	NetObjectTest()
	{
		for (int32_t i = 0; i < 4; ++i)
			m_World.AddMachine(i);
		// Client 3 stays unjoined, so it must get nothing even when it has the object.
		m_World.Client(3)->m_bJoined = false;
	}

	CNetObjectMgr& Manager() { return m_World.m_Manager; }
	CRecordingNetServer& Server() { return m_World.m_Server; }

	// A registered element that clients 0, 2 and 3 have.
	CTestElement* SpawnShared()
	{
		// Spawn registers the element, so it has an id for the change packets to carry.
		CTestElement* pElement = m_World.Spawn();
		for (int32_t i : {0, 2, 3})
			pElement->SetCreatedFor(m_World.Client(i), true);
		return pElement;
	}

	CNetWorld m_World;
};

TEST_F(NetObjectTest, ANewObjectHasDefaultFlagsNoSyncerAndMayExistEverywhere)
{
	Strong<CNetObject> pObject = Strong<CNetObject>::Adopt(new CNetObject(&Manager()));
	// The exact default bit pattern is pinned here, so any change to the default flags shows up in
	// this test.
	EXPECT_EQ(pObject->GetFlags().m_usBits, 0x0930);
	EXPECT_EQ(pObject->GetId(), INVALID_NETWORK_ID);
	EXPECT_EQ(pObject->GetDimension(), 0);
	EXPECT_EQ(pObject->GetSyncer(), nullptr);
	EXPECT_EQ(pObject->GetSyncerId(), -1);
	EXPECT_EQ(pObject->GetLowestCreatedFor(), -1);
	EXPECT_EQ(pObject->GetName(), nullptr);
	EXPECT_EQ(pObject->GetStreamInDistance(), 0.0f);
	EXPECT_TRUE(std::isinf(pObject->GetStreamOutDistance()));
	// All 256 machine slots start in state 0x04; after SetCreatedFor the state becomes 0x05, as
	// checked further down.
	for (int32_t i = 0; i < 256; ++i)
		ASSERT_EQ(pObject->GetMachineState(i), 0x04) << i;
	CVector3D position;
	// With no position, both the position query and the distance query report failure.
	EXPECT_FALSE(pObject->GetPosition(position));
	float fDistance;
	EXPECT_FALSE(pObject->GetDistanceToMachine(m_World.Client(0), fDistance));
}

TEST_F(NetObjectTest, IsTypeTestsTheBitsOfTheBaseTypes)
{
	struct tCase
	{
		int32_t m_iType;
		int32_t m_iAsked;
		bool m_bExpected;
	};
	// The object matches when every bit of the asked type is set in its own type, and type 0
	// matches anything. For example, 30 (11110) contains 14 (01110), but 38 (100110) lacks the 8
	// bit of 14.
	const tCase cases[] = {
		{6, 0, true}, {134, 0, true}, {14, 14, true}, {30, 14, true}, {38, 14, false}, {134, 6, true}, {6, 14, false},
	};
	Strong<CNetObject> pObject = Strong<CNetObject>::Adopt(new CNetObject(&Manager()));
	for (const tCase& c : cases)
	{
		pObject->SetType(c.m_iType);
		EXPECT_EQ(pObject->IsType(c.m_iAsked), c.m_bExpected) << c.m_iType << " as " << c.m_iAsked;
	}
}

TEST_F(NetObjectTest, AForcedSyncerIsNotChangedBySyncerIndexAndAnIndexOutOfRangeClearsIt)
{
	CTestElement* pElement = m_World.Spawn();
	// A forced syncer ignores SetSyncerId, so the syncer stays at index 1.
	pElement->SetSyncer(m_World.Client(1), true);
	pElement->SetSyncerId(2);
	EXPECT_EQ(pElement->GetSyncerId(), 1);

	pElement->SetSyncer(m_World.Client(1), false);
	pElement->SetSyncerId(2);
	EXPECT_EQ(pElement->GetSyncerId(), 2);
	// -1 and 256 lie outside the table, and 40 is inside it but holds no machine; each one clears
	// the syncer.
	for (int32_t index : {-1, 256, 40})
	{
		pElement->SetSyncerId(2);
		pElement->SetSyncerId(index);
		EXPECT_EQ(pElement->GetSyncer(), nullptr) << index;
	}
}

TEST_F(NetObjectTest, MovingTheSyncerOffATransientObjectClearsAlwaysExistForSyncer)
{
	// The case is run once with the syncer moved to another client and once with it removed.
	for (CNetMachine* pNext : {m_World.Client(2), static_cast<CNetMachine*>(nullptr)})
	{
		CTestElement* pElement = m_World.Spawn();
		pElement->SetFlag(NETOBJECTFLAG_TRANSIENT, true);
		pElement->SetFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true);
		pElement->SetSyncer(m_World.Client(1), true);
		EXPECT_TRUE(pElement->HasFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER));
		// Moving the syncer without forcing drops both the forced flag and, on a transient object,
		// the always-exist flag.
		pElement->SetSyncer(pNext, false);
		EXPECT_FALSE(pElement->HasFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER)) << (pNext ? "other" : "none");
		EXPECT_FALSE(pElement->HasFlag(NETOBJECTFLAG_FORCEDSYNCER));
	}
	// Without transient the flag stays.
	CTestElement* pElement = m_World.Spawn();
	pElement->SetFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true);
	pElement->SetSyncer(m_World.Client(1), false);
	pElement->SetSyncer(nullptr, false);
	EXPECT_TRUE(pElement->HasFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER));
}

TEST_F(NetObjectTest, CanExistForMachineNeedsNetworkedDefaultExistanceAndExistsFor)
{
	struct tCase
	{
		uint16_t m_usCleared;
		bool m_bExistsFor;
		bool m_bExpected;
	};
	const tCase cases[] = {
		{0, true, true},
		{0, false, false},
		{NETOBJECTFLAG_DEFAULTEXISTANCE, true, false},
		{NETOBJECTFLAG_NETWORKED, true, false},
	};
	CNetMachine* pClient = m_World.Client(1);
	for (const tCase& c : cases)
	{
		Strong<CNetObject> pObject = Strong<CNetObject>::Adopt(new CNetObject(&Manager()));
		// One default flag is cleared per case (0 clears none), so each case shows that this flag
		// is required.
		pObject->GetFlags().m_usBits &= static_cast<uint16_t>(~c.m_usCleared);
		pObject->SetExistsFor(pClient, c.m_bExistsFor);
		EXPECT_EQ(pObject->CanExistForMachine(pClient), c.m_bExpected) << c.m_usCleared << c.m_bExistsFor;
		// Other machines are unaffected unless a flag was cleared, since the flags apply to every
		// machine.
		EXPECT_TRUE(pObject->CanExistForMachine(m_World.Client(2)) || c.m_usCleared) << "other machines keep theirs";
		// ClearExistsFor resets the per-machine setting back to true.
		pObject->ClearExistsFor();
		EXPECT_EQ(pObject->ExistsFor(pClient), true);
	}
}

TEST_F(NetObjectTest, ClearingTheLowestCreatedForMovesToTheNextMachineThatHasTheObject)
{
	CTestElement* pElement = m_World.Spawn();
	// Machines are added out of order (2, 1, 3) to show that the lowest index is kept, not the
	// first one added.
	pElement->SetCreatedFor(m_World.Client(2), true);
	pElement->SetCreatedFor(m_World.Client(1), true);
	pElement->SetCreatedFor(m_World.Client(3), true);
	EXPECT_EQ(pElement->GetLowestCreatedFor(), 1);
	EXPECT_EQ(pElement->GetMachineState(1), 0x05);
	pElement->SetCreatedFor(m_World.Client(1), false);
	EXPECT_EQ(pElement->GetLowestCreatedFor(), 2);
	// Removing a higher index leaves the lowest at 2; removing the last machine gives -1.
	pElement->SetCreatedFor(m_World.Client(3), false);
	EXPECT_EQ(pElement->GetLowestCreatedFor(), 2);
	pElement->SetCreatedFor(m_World.Client(2), false);
	EXPECT_EQ(pElement->GetLowestCreatedFor(), -1);
}

TEST_F(NetObjectTest, AnObjectThatOnlySyncsDetachedIsNotSyncedToAClientThatHasItsParent)
{
	CTestElement* pParent = m_World.Spawn();
	CTestElement* pChild = m_World.Spawn();
	pChild->SetFlag(NETOBJECTFLAG_ONLYSYNCIFDETACHED, true);
	ASSERT_TRUE(pChild->SetParent(pParent));
	pChild->SetSyncer(m_World.Client(0), false);
	// Client 1 has the parent, so it already has the attached child through it.
	pParent->SetCreatedFor(m_World.Client(1), true);

	// The form taking no argument also returns false in this setup.
	EXPECT_FALSE(pChild->CanSendSync());
	EXPECT_FALSE(pChild->CanSendSync(m_World.Client(1)));
	EXPECT_TRUE(pChild->CanSendSync(m_World.Client(2)));
	EXPECT_FALSE(pChild->CanSendSync(m_World.Client(0))) << "never to its own syncer";
	// After detaching, client 1 is a valid target.
	pChild->SetParent(nullptr);
	EXPECT_TRUE(pChild->CanSendSync(m_World.Client(1)));
	pChild->SetSyncer(nullptr, false);
	EXPECT_FALSE(pChild->CanSendSync(m_World.Client(1))) << "nothing to relay without a syncer";
}

TEST_F(NetObjectTest, ChangesReachTheJoinedClientsThatHaveTheObject)
{
	struct tCase
	{
		const char* m_szName;
		std::function<void(CTestElement*, CTestElement*)> m_Change;
		uint32_t m_uPacket;
		// The body after the u16 1 and the object's id; null when nothing may be sent.
		std::function<Bytes(CTestElement*)> m_Body;
	};
	CArgumentInteger seven(7);
	// Each case gives the change, the packet id to filter on, and the expected body after the
	// count and object id. A null body means nothing may be sent.
	const tCase cases[] = {
		{"syncer", [&](CTestElement* p, CTestElement*) { p->SetSyncer(m_World.Client(1), false); }, 13,
			[](CTestElement*) { return CExpected(0).I32(1).Body(); }},
		{"parent", [](CTestElement* p, CTestElement* q) { p->SetParent(q); }, 15,
			[](CTestElement* q) { return CExpected(0).I32(q->GetId()).Body(); }},
		{"name", [](CTestElement* p, CTestElement*) { p->SetName("crate"); }, 18,
			[](CTestElement*) { return CExpected(0).Str("crate").Body(); }},
		{"data", [&](CTestElement* p, CTestElement*) { p->SetData("k", &seven, true); }, 22,
			[](CTestElement*) { return CExpected(0).U16(1).Str("k").U8(ARGUMENT_INTEGER).I32(7).Body(); }},
		{"data removed",
			[&](CTestElement* p, CTestElement*) {
				// The key is set unsynced, yet removing it still sends packet 22 with a nil tag.
				p->SetData("k", &seven, false);
				p->RemoveData("k");
			},
			22, [](CTestElement*) { return CExpected(0).U16(1).Str("k").U8(ARGUMENT_NIL).Body(); }},
		{"data cleared", [](CTestElement* p, CTestElement*) { p->ClearData(); }, 23,
			[](CTestElement*) { return Bytes(); }},
		{"dimension", [](CTestElement* p, CTestElement*) { p->SetDimension(5); }, 28,
			[](CTestElement*) { return CExpected(0).I32(5).Body(); }},
		{"same dimension", [](CTestElement* p, CTestElement*) { p->SetDimension(0); }, 28, nullptr},
		{"missing key", [](CTestElement* p, CTestElement*) { p->RemoveData("missing"); }, 22, nullptr},
		{"unsynced data", [&](CTestElement* p, CTestElement*) { p->SetData("k", &seven, false); }, 22, nullptr},
		{"same parent", [](CTestElement* p, CTestElement*) { p->SetParent(nullptr); }, 15, nullptr},
	};
	for (const tCase& c : cases)
	{
		// Each case gets a fresh shared element, and the sends are cleared after spawning, so only
		// the change itself is recorded.
		CTestElement* pElement = SpawnShared();
		CTestElement* pOther = m_World.Spawn();
		Server().m_Sends.clear();
		c.m_Change(pElement, pOther);

		std::vector<NetPeer> peers;
		// Only sends with the case's packet id are checked, so other packets are not counted here.
		for (const auto& send : Server().Find(c.m_uPacket))
		{
			EXPECT_FALSE(send.m_bEveryone) << c.m_szName;
			EXPECT_EQ(send.m_Priority, PACKETPRIORITY_LOW) << c.m_szName;
			EXPECT_EQ(send.m_Flags, PACKETFLAGS_RELIABLE) << c.m_szName;
			EXPECT_EQ(send.m_ucChannel, 0) << c.m_szName;
			if (c.m_Body)
			{
				EXPECT_EQ(send.m_Data, CExpected(c.m_uPacket).U16(1).I32(pElement->GetId()).Raw(c.m_Body(pOther)).Get())
					<< c.m_szName;
			}
			peers.push_back(send.m_pPeer);
		}
		std::vector<NetPeer> expected;
		if (c.m_Body)
			expected = {CNetWorld::PeerOf(0), CNetWorld::PeerOf(2)};
		EXPECT_EQ(peers, expected) << c.m_szName;
	}
}

TEST_F(NetObjectTest, AnObjectWithoutIdSendsNoChangePackets)
{
	// NewElement returns an element without an id, so no change below may produce a packet.
	Strong<CTestElement> pElement = m_World.NewElement();
	pElement->SetCreatedFor(m_World.Client(0), true);
	pElement->SetName("x");
	pElement->SetDimension(3);
	pElement->SetSyncer(m_World.Client(0), false);
	pElement->ClearData();
	EXPECT_TRUE(Server().m_Sends.empty());
	// A name lookup still finds the element even though it has no id.
	EXPECT_EQ(Manager().FromName("x"), pElement);
}

TEST_F(NetObjectTest, AFullParentRefusesAChildAndTheChildKeepsItsOldParent)
{
	CTestElement* pFull = SpawnShared();
	for (size_t i = 0; i < CNetObject::MAX_CHILDREN; ++i)
		ASSERT_TRUE(m_World.Spawn()->SetParent(pFull));
	CTestElement* pOld = m_World.Spawn();
	CTestElement* pChild = SpawnShared();
	ASSERT_TRUE(pChild->SetParent(pOld));
	Server().m_Sends.clear();

	// The refused move sends nothing and leaves the old parent and the full parent's count
	// unchanged.
	EXPECT_FALSE(pChild->SetParent(pFull));
	EXPECT_EQ(pChild->GetParent(), pOld);
	EXPECT_EQ(pFull->GetChildCount(), CNetObject::MAX_CHILDREN);
	EXPECT_TRUE(Server().m_Sends.empty());
	EXPECT_FALSE(pChild->SetParent(pOld)) << "already its parent";
	// pOld is pChild's parent, so making pOld a child of pChild would create a loop, and it is
	// refused.
	EXPECT_FALSE(pOld->SetParent(pChild)) << "an object cannot become its own ancestor";
	EXPECT_FALSE(pChild->SetParent(pChild));

	pOld->SetDimension(4);
	// The root dimension comes from the topmost ancestor, while the child keeps its own dimension
	// of 0.
	EXPECT_EQ(pChild->GetRootDimension(), 4);
	EXPECT_EQ(pChild->GetDimension(), 0);
	ASSERT_TRUE(pChild->SetParent(nullptr));
	EXPECT_EQ(pOld->GetChildCount(), 0u);
	EXPECT_EQ(pChild->GetRootDimension(), 0);
}

TEST_F(NetObjectTest, WritesTheCreateBodyAndReadsItBack)
{
	CTestElement* pParent = m_World.Spawn();
	CTestElement* pElement = m_World.Spawn();
	pElement->SetSyncer(m_World.Client(2), false);
	ASSERT_TRUE(pElement->SetParent(pParent));
	pElement->SetDimension(7);
	pElement->SetName("crate");
	CArgumentString text("hi");
	ASSERT_TRUE(pElement->SetData("a", &text, false));
	// CreateArgument gives a reference argument that goes on the wire as the element's id.
	Strong<CArgument> pReference = Strong<CArgument>::Adopt(pParent->CreateArgument());
	ASSERT_TRUE(pElement->SetData("p", pReference, false));
	// A plain object has no wire form: it is kept but left out of the body.
	Strong<CArgument> pPlain = Strong<CArgument>::Adopt(new CArgumentObject(m_World.Client(1)));
	ASSERT_TRUE(pElement->SetData("local", pPlain, false));

	Packet body;
	ASSERT_TRUE(pElement->WriteCreatePacket(&body));
	Bytes written(body.GetData(), body.GetData() + body.GetLength());
	// Map order is unspecified; accept either order of the two entries.
	Bytes head = CExpected(0).I32(2).I32(pParent->GetId()).I32(7).Str("crate").U16(2).Body();
	Bytes entryA = CExpected(0).Str("a").U8(ARGUMENT_STRING).Str("hi").Body();
	Bytes entryP = CExpected(0).Str("p").U8(ARGUMENT_NETOBJECT).I32(pParent->GetId()).Body();
	Bytes first = CExpected(0).Raw(head).Raw(entryA).Raw(entryP).Body();
	Bytes second = CExpected(0).Raw(head).Raw(entryP).Raw(entryA).Body();
	EXPECT_TRUE(written == first || written == second);

	// A fresh element without an id reads the body back.
	Strong<CTestElement> pCopy = m_World.NewElement();
	body.Rewind();
	ASSERT_TRUE(pCopy->ReadCreatePacket(&body));
	EXPECT_EQ(pCopy->GetSyncerId(), 2);
	EXPECT_EQ(pCopy->GetDimension(), 7);
	EXPECT_STREQ(pCopy->GetName(), "crate");
	EXPECT_STREQ(pCopy->GetData("a")->ToString(), "hi");
	CArgument* pRead = pCopy->GetData("p");
	ASSERT_NE(pRead, nullptr);
	// The reference entry resolves to the parent through the manager.
	EXPECT_EQ(pRead->ToObject(), pParent);
	EXPECT_EQ(pCopy->GetData("local"), nullptr);
	pCopy->SetName(nullptr);
	pCopy->SetSyncer(nullptr, false);
}

TEST_F(NetObjectTest, ACreateBodyThatIsCutShortOrHasAnUnknownTypeFailsToRead)
{
	// The uncut body; the cases below are cut prefixes of it or variants with a bad type tag.
	Bytes whole = CExpected(0).I32(-1).I32(-1).I32(0).Str("n").U16(1).Str("k").U8(ARGUMENT_INTEGER).I32(9).Body();
	struct tCase
	{
		const char* m_szName;
		Bytes m_Body;
	};
	std::vector<tCase> cases;
	// Cut points fall at the start, inside the first and third integers, past the three integers,
	// and one byte short of the end.
	for (size_t uCut : {size_t(0), size_t(3), size_t(11), size_t(13), size_t(15), whole.size() - 1})
		cases.push_back({"cut", Bytes(whole.begin(), whole.begin() + static_cast<long>(uCut))});
	// A tag of 99, not a known type, and a script-reference tag must both fail to read.
	cases.push_back({"unknown tag", CExpected(0).I32(-1).I32(-1).I32(0).Str("").U16(1).Str("k").U8(99).Body()});
	cases.push_back({"script reference", CExpected(0).I32(-1).I32(-1).I32(0).Str("").U16(1).Str("k").U8(ARGUMENT_LUAREF).Body()});
	cases.push_back({"huge name", CExpected(0).I32(-1).I32(-1).I32(0).U8(0xFF).U8(0xFF).U8(0x7F).Body()});

	for (const tCase& c : cases)
	{
		Strong<CTestElement> pElement = m_World.NewElement();
		Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
			new CMemoryStream(const_cast<uint8_t*>(c.m_Body.data()), c.m_Body.size(), CMemoryStream::MODE_READ));
		EXPECT_FALSE(pElement->ReadCreatePacket(pStream)) << c.m_szName << " " << c.m_Body.size();
		pElement->SetName(nullptr);
	}
	Strong<CTestElement> pElement = m_World.NewElement();
	Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(whole.data(), whole.size(), CMemoryStream::MODE_READ));
	// The same body uncut reads successfully, so each failure above comes from its damage.
	EXPECT_TRUE(pElement->ReadCreatePacket(pStream));
	pElement->SetName(nullptr);
}

TEST_F(NetObjectTest, AnElementReferenceTravelsAsItsIdAndResolvesThroughTheManager)
{
	CTestElement* pElement = m_World.Spawn();
	Strong<CArgument> pValue = Strong<CArgument>::Adopt(pElement->CreateArgument());
	EXPECT_EQ(pValue->GetType(), ARGUMENT_NETOBJECT);
	EXPECT_EQ(pValue->ToObject(), pElement);
	size_t uSize = 0;
	ASSERT_TRUE(pValue->GetSize(uSize));
	// A reference takes four bytes, the size of one int32 id.
	EXPECT_EQ(uSize, 4u);

	struct tCase
	{
		int32_t m_iId;
		CNetObject* m_pExpected;
	};
	// Ids with no registered object resolve to null but keep the id, and writing the reference
	// back gives the same four bytes.
	const tCase cases[] = {{pElement->GetId(), pElement}, {-5, nullptr}, {999, nullptr}};
	for (const tCase& c : cases)
	{
		Packet wire;
		CBinaryWriter(&wire).WriteInt32(c.m_iId);
		wire.Rewind();
		CArgumentNetObject read(&Manager(), nullptr);
		ASSERT_TRUE(read.Read(&wire));
		EXPECT_EQ(read.GetNetObject(), c.m_pExpected) << c.m_iId;
		EXPECT_EQ(read.GetId(), c.m_iId);
		Packet again;
		ASSERT_TRUE(read.Write(&again));
		EXPECT_EQ(Bytes(again.GetData(), again.GetData() + 4), CExpected(0).I32(c.m_iId).Body());
	}
	Strong<CArgument> pClone = Strong<CArgument>::Adopt(pValue->Clone());
	EXPECT_EQ(pClone->ToObject(), pElement);
	Packet cut;
	CArgumentNetObject empty(&Manager(), nullptr);
	// Reading from an empty packet fails, since there is no id to read.
	EXPECT_FALSE(empty.Read(&cut));
}

// A value of a kind that cannot be copied, like a script reference.
class CUncopyableArgument : public CArgument
{
public:
	CUncopyableArgument() : CArgument(ARGUMENT_LUAREF) {}
};

TEST_F(NetObjectTest, DataThatCannotBeCopiedIsRefusedAndNilRemovesTheKey)
{
	CTestElement* pElement = m_World.Spawn();
	CArgumentInteger number(7);
	ASSERT_TRUE(pElement->SetData("k", &number, false));
	CUncopyableArgument uncopyable;
	// The refusal leaves the stored 7 in place.
	EXPECT_FALSE(pElement->SetData("k", &uncopyable, false));
	EXPECT_EQ(static_cast<CArgumentInteger*>(pElement->GetData("k"))->GetValue(), 7);
	// A later change to the caller's value does not reach the element's stored copy.
	number.SetValue(8);
	EXPECT_EQ(static_cast<CArgumentInteger*>(pElement->GetData("k"))->GetValue(), 7) << "a copy is stored";
	CArgument nil;
	// Storing a nil argument removes the key instead of storing it.
	EXPECT_TRUE(pElement->SetData("k", &nil, false));
	EXPECT_EQ(pElement->GetData("k"), nullptr);
}

} // namespace
