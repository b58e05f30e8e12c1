/*
 * Checks the element factory of the game's element manager: Create maps each request code to one
 * server class, and a fresh element carries a fixed flag word, a single reference, no network id
 * and the manager's stream distances. Further tests check which codes Create rejects, how IsType
 * answers along the class tree, the starting state of peds and vehicles, and how StreamAll treats
 * dummies and force-synced elements at a distance. The fixture gives each test its own
 * CElementWorld, so no element or recorded send carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "Elements/ElementTestSupport.h"
#include "Elements/ServerDummy.h"
#include "Elements/ServerObject.h"

using namespace Vantor3D;
using namespace ElementTest;

namespace
{

class ElementFactoryTest : public ::testing::Test
{
protected:
	CElementWorld m_World;
};

TEST_F(ElementFactoryTest, EachTypeCodeGivesItsClassCodeAndFlagsUnregisteredWithTheConfiguredDistances)
{
	struct tCase
	{
		int32_t m_iRequested;
		int32_t m_iType;
		uint16_t m_usFlags;
		std::function<bool(CNetObject*)> m_IsClass;
	};
	// Request 0 is the only row whose reported type differs from the request: it yields a plain
	// CServerEntity of type 6, while 6 itself is rejected in the next test.
	const tCase cases[] = {
		{0, 6, 0x0970, [](CNetObject* p) { return typeid(*p) == typeid(CServerEntity); }},
		{14, 14, 0x0970, [](CNetObject* p) { return typeid(*p) == typeid(CServerHuman); }},
		{30, 30, 0x09F0, [](CNetObject* p) { return typeid(*p) == typeid(CServerPlayer); }},
		{38, 38, 0x0970, [](CNetObject* p) { return typeid(*p) == typeid(CServerVehicle); }},
		{70, 70, 0x0940, [](CNetObject* p) { return typeid(*p) == typeid(CServerDummy); }},
		{134, 134, 0x0970, [](CNetObject* p) { return typeid(*p) == typeid(CServerObject); }},
	};
	// This is set before the loop because each element is expected to take these distances when it
	// is created.
	m_World.m_Manager.SetStreamDistances(55.0f, 66.0f);
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_iRequested);
		// Adopt takes over the reference that Create returns without adding one, which is why the
		// count below reads 1.
		Strong<CNetObject> pElement = Strong<CNetObject>::Adopt(m_World.m_Manager.Create(test.m_iRequested));
		ASSERT_FALSE(pElement.IsNull());
		EXPECT_TRUE(test.m_IsClass(pElement));
		EXPECT_EQ(pElement->GetType(), test.m_iType);
		EXPECT_EQ(pElement->GetFlags().m_usBits, test.m_usFlags);
		EXPECT_EQ(pElement->GetRefCount(), 1);
		EXPECT_FALSE(pElement->IsRegistered());
		EXPECT_EQ(pElement->GetId(), INVALID_NETWORK_ID);
		EXPECT_EQ(pElement->GetStreamInDistance(), 55.0f);
		EXPECT_EQ(pElement->GetStreamOutDistance(), 66.0f);
		// IsType(requested) also holds for request 0, whose GetType reads 6.
		EXPECT_TRUE(pElement->IsType(test.m_iRequested));
		// The static_cast relies on every class in the table deriving from CServerEntity, and
		// every motion vector starts at zero.
		const tEntityMotion& motion = static_cast<CServerEntity*>(pElement.GetPointer())->GetMotion();
		EXPECT_EQ(motion.m_vecPosition, CVector3D());
		EXPECT_EQ(motion.m_vecVelocity, CVector3D());
		EXPECT_EQ(motion.m_vecRotation, CVector3D());
		EXPECT_EQ(motion.m_vecRotationVelocity, CVector3D());
	}
}

TEST_F(ElementFactoryTest, CodesOtherThanTheElementTypesGiveNoElement)
{
	for (int32_t type : {6, 22, -1, 1, 15, 31, 39, 71, 135, 1000})
	{
		SCOPED_TRACE(type);
		EXPECT_EQ(m_World.m_Manager.Create(type), nullptr);
	}
}

TEST_F(ElementFactoryTest, TypeCodesNestAlongTheClassTree)
{
	struct tCase
	{
		int32_t m_iType;
		int32_t m_iAsked;
		bool m_bExpected;
	};
	// An element answers true for its own code and for an ancestor's, and false for a sibling's.
	// For example, a vehicle (38) is an entity (6) but not a human (14), and an object (134) is
	// not a dummy (70).
	const tCase cases[] = {
		{0, 6, true}, {0, 14, false}, {14, 6, true}, {30, 14, true}, {38, 14, false}, {38, 6, true},
		{70, 6, true}, {134, 6, true}, {134, 70, false},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(std::to_string(test.m_iType) + " as " + std::to_string(test.m_iAsked));
		Strong<CNetObject> pElement = Strong<CNetObject>::Adopt(m_World.m_Manager.Create(test.m_iType));
		EXPECT_EQ(pElement->IsType(test.m_iAsked), test.m_bExpected);
	}
}

TEST_F(ElementFactoryTest, NewPedsAreHealthyOnFootAndNewVehiclesHaveTheirInitialDrivingState)
{
	for (int32_t type : {ELEMENT_PED, ELEMENT_PLAYER})
	{
		Strong<CServerHuman> pPed = m_World.New<CServerHuman>(type);
		EXPECT_EQ(pPed->GetHealth(), 200.0f);
		// A vehicle id of -1 goes with a ped on foot, and both slot 0 and slot 8 compare equal to
		// a default tInventorySlot.
		EXPECT_EQ(pPed->GetVehicleId(), -1);
		EXPECT_EQ(pPed->GetSeat(), 0);
		EXPECT_FALSE(pPed->IsInVehicle());
		EXPECT_FALSE(pPed->CanExitVehicle());
		EXPECT_EQ(pPed->GetInventoryItem(0), tInventorySlot());
		EXPECT_EQ(pPed->GetInventoryItem(8), tInventorySlot());
	}

	Strong<CServerVehicle> pVehicle = m_World.New<CServerVehicle>(ELEMENT_VEHICLE);
	tVehicleState expected;
	// Only the orientation differs from a default tVehicleState, and it starts as the identity
	// matrix.
	expected.m_Orientation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
	EXPECT_EQ(pVehicle->GetState(), expected);
	EXPECT_EQ(pVehicle->GetHealth(), 100.0f);
	EXPECT_EQ(pVehicle->GetEngineHealth(), 100.0f);
	EXPECT_EQ(pVehicle->GetFuel(), 50.0f);
	EXPECT_EQ(pVehicle->GetGear(), 1);
	EXPECT_EQ(pVehicle->GetSpeedLimit(), 1000.0f);
	EXPECT_EQ(pVehicle->GetState().m_ucStateByte1, 1);
	EXPECT_EQ(pVehicle->GetState().m_fStateFloat2, 1.0f);
	for (uint8_t seat = 0; seat < 4; ++seat)
		EXPECT_EQ(pVehicle->GetOccupant(seat), nullptr);
}

TEST_F(ElementFactoryTest, DummiesGetNoSyncerWhilePlayersStayWithTheirSyncerAtAnyDistance)
{
	CTorvaneClient* pClient = m_World.AddClient(0);
	// Client 0 gets a player at the origin, so the near elements sit 1 unit from it and the far
	// ones 1000 units away.
	ASSERT_NE(pClient->SpawnPlayer(CVector3D(), 0.0f, "me"), nullptr);
	auto* pDummy = m_World.Spawn<CServerDummy>(ELEMENT_DUMMY, CVector3D(1.0f, 0.0f, 0.0f));
	auto* pNearPed = m_World.Spawn<CServerHuman>(ELEMENT_PED, CVector3D(1.0f, 0.0f, 0.0f));
	auto* pFarPlayer = m_World.Spawn<CServerPlayer>(ELEMENT_PLAYER, CVector3D(1000.0f, 0.0f, 0.0f));
	auto* pFarPed = m_World.Spawn<CServerHuman>(ELEMENT_PED, CVector3D(1000.0f, 0.0f, 0.0f));
	// Forced syncing is what separates the far cases: the far player stays created for the client,
	// while the far ped does not.
	pFarPlayer->SetSyncer(pClient, true);
	pFarPed->SetSyncer(pClient, true);

	m_World.m_Manager.StreamAll();
	EXPECT_TRUE(pDummy->IsCreatedFor(pClient));
	EXPECT_EQ(pDummy->GetSyncer(), nullptr);
	EXPECT_FALSE(pDummy->CanSendSync());
	EXPECT_EQ(pNearPed->GetSyncer(), pClient);
	EXPECT_TRUE(pFarPlayer->IsCreatedFor(pClient));
	EXPECT_FALSE(pFarPed->IsCreatedFor(pClient));
}

} // namespace
