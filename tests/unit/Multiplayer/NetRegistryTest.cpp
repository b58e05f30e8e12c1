/*
 * Exercises CNetObjectMgr's registry through a CNetWorld fixture that owns the manager and a
 * recording server: id allocation and wrap-around, the slot limit, parent links read from create
 * bodies, destruction and what it broadcasts, cancellation and refusal, per-resource cleanup and
 * the wire form of data maps. gtest builds a fresh fixture for every test, so ids, slots and
 * recorded sends start empty each time. Results are checked through lookups such as FromId,
 * FromName and GetObjectAt and through the sends the server captured.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Multiplayer/NetTestSupport.h"
#include "Scripting/Resource.h"

using namespace Vantor3D;
using namespace NetTest;

namespace
{

class NetRegistryTest : public ::testing::Test
{
protected:
	CNetObjectMgr& Manager() { return m_World.m_Manager; }
	CRecordingNetServer& Server() { return m_World.m_Server; }

	// The delete packets that went to everyone, as id lists.
	std::vector<std::vector<int32_t>> DeletesToEveryone() const
	{
		// Only sends flagged m_bEveryone count, so deletes addressed to a single client are left
		// out; each kept send becomes one inner list, in the order it was sent.
		std::vector<std::vector<int32_t>> lists;
		for (const auto& send : m_World.m_Server.Find(12))
		{
			if (send.m_bEveryone)
				lists.push_back(ListedIds(send.m_Data));
		}
		return lists;
	}

	CNetWorld m_World;
};

TEST_F(NetRegistryTest, IdsStartAtOneAndStartAgainOnceTheLastObjectIsGone)
{
	std::vector<CTestElement*> elements;
	for (int i = 0; i < 3; ++i)
		elements.push_back(m_World.Spawn());
	EXPECT_EQ(elements[0]->GetId(), 1);
	EXPECT_EQ(elements[2]->GetId(), 3);
	EXPECT_EQ(Manager().FromId(2), elements[1]);
	EXPECT_EQ(Manager().GetObjectCount(), 3u);

	ASSERT_TRUE(Manager().DestroyObject(elements[1], true));
	EXPECT_EQ(Manager().FromId(2), nullptr);
	// Destroying id 2 does not make 2 the next id: with objects still registered the counter keeps
	// climbing, so the fourth spawn gets 4.
	EXPECT_EQ(m_World.Spawn()->GetId(), 4) << "the counter goes on while objects remain";

	Manager().DestroyAllObjects();
	EXPECT_EQ(Manager().GetObjectCount(), 0u);
	// Once every object is gone the counter starts again, so the next spawn is back at 1.
	EXPECT_EQ(m_World.Spawn()->GetId(), 1);
	// A negative id looks up to nullptr.
	EXPECT_EQ(Manager().FromId(-1), nullptr);
}

TEST_F(NetRegistryTest, TheCounterSkipsIdsInUseAndStartsAgainAtOneAfterTheAllocatedRange)
{
	CTestElement* pHolder = m_World.Spawn();
	// The holder is put on the top allocated id by hand, so the counter must step over it; the
	// empty loop below advances the counter only through its own NextAvailableId calls, stopping
	// once one returns MAX_ALLOCATED_ID - 1.
	pHolder->SetId(CNetObjectMgr::MAX_ALLOCATED_ID);
	// Bring the counter to the end of its range.
	while (Manager().NextAvailableId() < CNetObjectMgr::MAX_ALLOCATED_ID - 1)
	{
	}
	// With MAX_ALLOCATED_ID taken by the holder, the next spawn gets MAX_ALLOCATED_ID + 1, and the
	// ones after wrap back to 1 and then 2.
	EXPECT_EQ(m_World.Spawn()->GetId(), CNetObjectMgr::MAX_ALLOCATED_ID + 1);
	EXPECT_EQ(m_World.Spawn()->GetId(), 1);
	EXPECT_EQ(m_World.Spawn()->GetId(), 2);
}

TEST_F(NetRegistryTest, RegistrationFailsWhenAllSlotsAreTakenAndTheObjectStaysWithoutId)
{
	for (size_t i = 0; i < CNetObjectMgr::MAX_OBJECTS; ++i)
	{
		// Plain CNetObjects fill every slot; the loop index in the message shows which
		// registration failed if one does.
		Strong<CNetObject> pObject = Strong<CNetObject>::Adopt(new CNetObject(&Manager()));
		ASSERT_TRUE(Manager().RegisterNetObject(pObject)) << i;
	}
	Strong<CNetObject> pExtra = Strong<CNetObject>::Adopt(new CNetObject(&Manager()));
	// With MAX_OBJECTS registered the extra object is refused and left unregistered, still holding
	// INVALID_NETWORK_ID.
	EXPECT_FALSE(Manager().RegisterNetObject(pExtra));
	EXPECT_EQ(pExtra->GetId(), INVALID_NETWORK_ID);
	EXPECT_FALSE(pExtra->IsRegistered());

	// A freed slot is taken again.
	ASSERT_TRUE(Manager().DestroyObject(Manager().GetObjectAt(10), true));
	// Freeing the object at slot 10 lets the extra register, and it takes exactly that slot.
	EXPECT_TRUE(Manager().RegisterNetObject(pExtra));
	EXPECT_EQ(Manager().GetObjectAt(10), pExtra);
	// Registering an already registered object again still returns true and takes no second slot,
	// so the count stays at MAX_OBJECTS.
	EXPECT_TRUE(Manager().RegisterNetObject(pExtra)) << "registering twice is harmless";
	EXPECT_EQ(Manager().GetObjectCount(), CNetObjectMgr::MAX_OBJECTS);
}

// A create body that names a parent, as a client-created element arrives.
void ReadParentId(CNetObject* pObject, int32_t parentId)
{
	// Fields are written in the order ReadCreatePacket reads them; only the second int32, the
	// parent id, varies here.
	Packet body;
	CBinaryWriter writer(&body);
	writer.WriteInt32(-1);
	writer.WriteInt32(parentId);
	writer.WriteInt32(0);
	writer.WriteString("");
	writer.WriteUInt16(0);
	// Writing leaves the position at the end, so the body is rewound before it is read.
	body.Rewind();
	// ASSERT_TRUE in a void helper returns only from the helper; the calling test carries on even
	// if the read failed.
	ASSERT_TRUE(pObject->ReadCreatePacket(&body));
}

TEST_F(NetRegistryTest, RegistrationAttachesObjectsToParentsNamedInTheirCreateBodyInEitherOrder)
{
	for (bool bParentFirst : {true, false})
	{
		// Both elements are built unregistered so the test controls which one registers first.
		Strong<CTestElement> pParent = m_World.NewElement();
		Strong<CTestElement> pChild = m_World.NewElement();
		// The parent keeps the id it came with.
		pParent->SetId(500);
		// The child reads parent id 500 before either is registered; the link is made at
		// registration, whichever of the two arrives second.
		ReadParentId(pChild, 500);
		if (bParentFirst)
		{
			ASSERT_TRUE(Manager().RegisterNetObject(pParent));
			EXPECT_EQ(pChild->GetParent(), nullptr);
			ASSERT_TRUE(Manager().RegisterNetObject(pChild));
		}
		else
		{
			ASSERT_TRUE(Manager().RegisterNetObject(pChild));
			EXPECT_EQ(pChild->GetParent(), nullptr);
			ASSERT_TRUE(Manager().RegisterNetObject(pParent));
		}
		// In both orders the child ends up under the parent and the parent holds exactly one
		// child.
		EXPECT_EQ(pChild->GetParent(), pParent) << bParentFirst;
		EXPECT_EQ(pParent->GetChildCount(), 1u);
		// Clearing the manager lets the second pass reuse id 500 and start from empty.
		Manager().DestroyAllObjects();
	}
}

TEST_F(NetRegistryTest, DestroyingTellsEveryoneDestroysTheChildrenAndClearsThePlayerOfItsClient)
{
	CNetMachine* pClient = m_World.AddClient(0, CVector3D());
	CTestElement* pPlayer = m_World.PlayerOf(0);
	// The strong reference keeps the player object alive after destruction so its leftover state
	// can be checked below; the weak reference shows that destruction clears weak links even so.
	Strong<CTestElement> pHeld = pPlayer;
	Strong<CTestElement> pChild = m_World.Spawn();
	ASSERT_TRUE(pChild->SetParent(pPlayer));
	int32_t iPlayerId = pPlayer->GetId();
	int32_t iChildId = pChild->GetId();
	pPlayer->SetName("player");
	CArgumentInteger value(1);
	pPlayer->SetData("k", &value, false);
	pPlayer->SetCreatedFor(pClient, true);
	Weak<CTestElement> pWeak = pPlayer;
	// Sends from setup are dropped so only the destruction traffic is inspected.
	Server().m_Sends.clear();

	ASSERT_TRUE(Manager().DestroyObject(pPlayer, true));
	// The player and its child go out as two separate broadcasts, the parent's first.
	EXPECT_EQ(DeletesToEveryone(), (std::vector<std::vector<int32_t>>{{iPlayerId}, {iChildId}}));
	EXPECT_FALSE(pChild->IsRegistered());
	EXPECT_EQ(Manager().FromId(iChildId), nullptr);
	EXPECT_EQ(pClient->GetPlayer(), nullptr);
	EXPECT_EQ(Server().Find(26).size(), 1u);
	// Client 0 is also sent a 5 packet carrying -1, matching its player being cleared.
	EXPECT_EQ(Server().Find(5, CNetWorld::PeerOf(0)).front().m_Data, CExpected(5).I32(-1).Get());

	EXPECT_TRUE(pWeak.IsNull());
	// Destruction strips the object of its id, registration, per-client creation state, data, name
	// lookup and children, and leaves the deleting flag set.
	EXPECT_EQ(pHeld->GetId(), INVALID_NETWORK_ID);
	EXPECT_FALSE(pHeld->IsRegistered());
	EXPECT_TRUE(pHeld->HasFlag(NETOBJECTFLAG_DELETING));
	EXPECT_EQ(pHeld->GetLowestCreatedFor(), -1);
	EXPECT_EQ(pHeld->GetMachineState(0), 0x04);
	EXPECT_EQ(pHeld->GetDataMap().GetCount(), 0u);
	EXPECT_EQ(Manager().FromName("player"), nullptr);
	EXPECT_EQ(pHeld->GetChildCount(), 0u);
	// An object already marked as deleting cannot be destroyed twice; the call returns false.
	EXPECT_FALSE(Manager().DestroyObject(pHeld, true)) << "already deleted";
}

TEST_F(NetRegistryTest, ACancelledDestroyEventStopsOnlyTheDestructionOfAnObjectWithoutId)
{
	int iCalls = 0;
	// The handler cancels every OnElementDestroy it sees and counts them.
	m_World.AddHandler("OnElementDestroy", [&](EventHandlers::CEvent* pEvent, const CArgumentArray&) {
		++iCalls;
		Cancel(pEvent);
	});
	CTestElement* pRegistered = m_World.Spawn();
	int32_t iId = pRegistered->GetId();
	// A registered object is destroyed even though its destroy event was cancelled.
	EXPECT_TRUE(Manager().DestroyObject(pRegistered, true));
	EXPECT_EQ(Manager().FromId(iId), nullptr);

	Strong<CTestElement> pLoose = m_World.NewElement();
	// An object that never got an id is kept when the event is cancelled, and is not marked as
	// deleting.
	EXPECT_FALSE(Manager().DestroyObject(pLoose, true));
	EXPECT_FALSE(pLoose->HasFlag(NETOBJECTFLAG_DELETING));
	// With the third argument true the destruction goes ahead despite the cancelled event; the
	// event still fires, so the three DestroyObject calls give three handler calls.
	EXPECT_TRUE(Manager().DestroyObject(pLoose, true, true));
	EXPECT_EQ(iCalls, 3);
}

TEST_F(NetRegistryTest, AnObjectThatRefusesDeletionStaysAndAChildThatRefusesIsDetached)
{
	CTestElement* pParent = m_World.Spawn();
	CTestElement* pStubborn = m_World.Spawn();
	pStubborn->m_bCanBeDeleted = false;
	// Refusing deletion wins even with the third argument true: the call returns false and the
	// object stays registered.
	EXPECT_FALSE(Manager().DestroyObject(pStubborn, true, true));
	EXPECT_TRUE(pStubborn->IsRegistered());

	ASSERT_TRUE(pStubborn->SetParent(pParent));
	// When its parent is destroyed the refusing child survives, still registered but detached from
	// the destroyed parent.
	EXPECT_TRUE(Manager().DestroyObject(pParent, true));
	EXPECT_TRUE(pStubborn->IsRegistered());
	EXPECT_EQ(pStubborn->GetParent(), nullptr);
	// Deletion is allowed again before the fixture's world is torn down.
	pStubborn->m_bCanBeDeleted = true;
}

TEST_F(NetRegistryTest, EventHandlersBoundToADestroyedObjectAreRemoved)
{
	CTestElement* pElement = m_World.Spawn();
	CTestElement* pOther = m_World.Spawn();
	auto noop = [](EventHandlers::CEvent*, const CArgumentArray&) {};
	// Each handler is bound to one element; destroying pElement removes its handler and leaves
	// pOther's.
	m_World.AddHandler("OnElementStreamIn", noop, pElement);
	m_World.AddHandler("OnElementStreamIn", noop, pOther);
	EventHandlers::CEventType* pType = m_World.m_Events.GetEventType("OnElementStreamIn");
	ASSERT_EQ(pType->GetHandlerCount(), 2u);
	Manager().DestroyObject(pElement, true);
	EXPECT_EQ(pType->GetHandlerCount(), 1u);
}

TEST_F(NetRegistryTest, StoppingAResourceDestroysTheObjectsItCreated)
{
	// The resources are built without a parent resource; only their names differ.
	Strong<CResource> pMine = Strong<CResource>::Adopt(new CResource(nullptr, "mine"));
	Strong<CResource> pTheirs = Strong<CResource>::Adopt(new CResource(nullptr, "theirs"));
	CTestElement* pA = m_World.Spawn();
	CTestElement* pB = m_World.Spawn();
	CTestElement* pC = m_World.Spawn();
	pA->SetResource(pMine);
	pB->SetResource(pTheirs);
	pC->SetResource(pMine);
	int32_t iB = pB->GetId();
	// Only A and C belong to pMine, so one object, B, remains and keeps its id.
	Manager().DestroyObjectsOfResource(pMine);
	EXPECT_EQ(Manager().GetObjectCount(), 1u);
	EXPECT_EQ(Manager().FromId(iB), pB);
}

TEST_F(NetRegistryTest, DataMapsLeaveOutValuesWithoutWireFormAndReadElementReferences)
{
	CTestElement* pElement = m_World.Spawn();
	Strong<CArgumentMap> pData = Strong<CArgumentMap>::Adopt(new CArgumentMap);
	pData->Set("n", new CArgumentInteger(3));
	// A bare CArgumentObject has no wire form, while the element's own CreateArgument does;
	// "plain" is left out of both the size and the written bytes.
	pData->Set("plain", new CArgumentObject(pElement));
	pData->Set("e", pElement->CreateArgument());
	size_t uSize = 0;
	ASSERT_TRUE(CNetObjectMgr::GetDataSize(pData, uSize));
	Packet wire;
	ASSERT_TRUE(CNetObjectMgr::WriteData(&wire, pData));
	EXPECT_EQ(wire.GetLength(), uSize);
	// Two encodable entries of seven bytes each plus two more give 16, and GetDataSize agrees with
	// the bytes WriteData produced.
	EXPECT_EQ(uSize, 2u + (2 + 1 + 4) + (2 + 1 + 4));

	wire.Rewind();
	Strong<CArgumentMap> pRead = Strong<CArgumentMap>::Adopt(new CArgumentMap);
	// Reading runs on the manager instance, unlike the static size and write calls, and the
	// element reference comes back as the same registered object while "plain" stays absent.
	ASSERT_TRUE(Manager().ReadData(&wire, pRead));
	EXPECT_EQ(pRead->GetCount(), 2u);
	EXPECT_EQ(pRead->Get("e")->ToObject(), pElement);
	EXPECT_EQ(pRead->Get("plain"), nullptr);
}

} // namespace
