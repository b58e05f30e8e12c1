/*
 * Checks how server elements keep and announce their state: heading-to-rotation conversion,
 * vehicle orientation and initial state, model names, and which vehicle and ped changes send a
 * packet to the clients that have the element. ExpectPackets runs one action on a registered
 * element that exists only for client 0, and again on an unregistered copy. Each case therefore
 * checks the bytes client 0 receives, that client 1 receives none, and that the unregistered
 * element sends nothing. The last test checks the script events raised by Kill and OnSpawned and
 * the order they fire in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "Elements/ElementTestSupport.h"

using namespace Vantor3D;
using namespace ElementTest;

namespace
{

constexpr float PI = std::numbers::pi_v<float>;

TEST(ElementState, HeadingTurnsIntoADirectionAndBackWithinOneTurn)
{
	struct tCase
	{
		float m_fSet;
		CVector3D m_Rotation;
		float m_fRead;
	};
	// SetHeading(h) gives the rotation (sin h, 0, cos h), so PI/2 gives (1, 0, 0). GetHeading
	// reads back within [0, 2PI), which turns -PI/2 into 3PI/2 and 5PI/2 into PI/2.
	const tCase cases[] = {
		{0.0f, {0.0f, 0.0f, 1.0f}, 0.0f},
		{PI / 2, {1.0f, 0.0f, 0.0f}, PI / 2},
		{PI, {0.0f, 0.0f, -1.0f}, PI},
		{-PI / 2, {-1.0f, 0.0f, 0.0f}, 3 * PI / 2},
		{5 * PI / 2, {1.0f, 0.0f, 0.0f}, PI / 2},
	};
	CElementWorld world;
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_fSet);
		// New leaves the element unregistered, which is why no packet is expected at the end.
		Strong<CServerEntity> pEntity = world.New<CServerEntity>(ELEMENT_OBJECT);
		pEntity->SetHeading(test.m_fSet);
		CVector3D rotation;
		ASSERT_TRUE(pEntity->GetRotation(rotation));
		EXPECT_NEAR(rotation.x, test.m_Rotation.x, 1e-5f);
		EXPECT_EQ(rotation.y, 0.0f);
		EXPECT_NEAR(rotation.z, test.m_Rotation.z, 1e-5f);
		EXPECT_NEAR(pEntity->GetHeading(), test.m_fRead, 1e-5f);
		EXPECT_GE(pEntity->GetHeading(), 0.0f);
		EXPECT_LT(pEntity->GetHeading(), 2 * PI);
	}
	EXPECT_TRUE(world.m_Server.m_Sends.empty());
}

TEST(ElementState, VehicleOrientationFollowsRotationAndHeading)
{
	CElementWorld world;
	Strong<CServerVehicle> pVehicle = world.New<CServerVehicle>(ELEMENT_VEHICLE);
	// A rotation of PI about y gives the matrix with -1 in the first and last diagonal entries,
	// and GetRotation then returns the set rotation exactly.
	pVehicle->SetRotation(CVector3D(0.0f, PI, 0.0f));
	VectorTools::tOrientation expected = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
	for (size_t i = 0; i < expected.size(); ++i)
		EXPECT_NEAR(pVehicle->GetState().m_Orientation[i], expected[i], 1e-6f) << i;
	CVector3D rotation;
	pVehicle->GetRotation(rotation);
	EXPECT_EQ(rotation, CVector3D(0.0f, PI, 0.0f));

	pVehicle->SetFuel(3.0f);
	// SetInitialState resets the fuel to 50 and rewrites the orientation from the heading: it sets
	// only the first three entries (sin, 0, cos) and zeroes the rest.
	pVehicle->SetInitialState(PI / 2);
	EXPECT_EQ(pVehicle->GetFuel(), 50.0f);
	expected = {std::sin(PI / 2), 0, std::cos(PI / 2), 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(pVehicle->GetState().m_Orientation, expected);
}

TEST(ElementState, OnlyPedsAnnounceAModelChangeAndThenWithTheWholeName)
{
	// The name is 100 characters long, more than the 63 that GetModel keeps.
	const std::string longModel(100, 'q');
	for (int32_t type : {ELEMENT_ELEMENT, ELEMENT_PED, ELEMENT_PLAYER, ELEMENT_VEHICLE, ELEMENT_DUMMY, ELEMENT_OBJECT})
	{
		SCOPED_TRACE(type);
		CElementWorld world;
		world.AddClient(0);
		auto* pElement = world.Spawn<CServerEntity>(type);
		pElement->SetCreatedFor(world.Client(0), true);
		pElement->SetModel(longModel.c_str());
		EXPECT_EQ(std::string(pElement->GetModel()), longModel.substr(0, 63));
		std::vector<Bytes> expected;
		// Peds and players answer true to IsType(ELEMENT_PED), and their packet 119 carries the
		// element id and the full 100-character name rather than the stored 63.
		if (pElement->IsType(ELEMENT_PED))
			expected.push_back(CExpected(0).I32(pElement->GetId()).Str(longModel.c_str()).Body());
		EXPECT_EQ(world.SentTo(119, 0), expected);
	}
}

// Runs an action on a registered element that client 0 has and client 1 has not, and
// compares what client 0 received of one packet id (bodies after the element id).
template<class T>
void ExpectPackets(int32_t type, uint32_t packetId, const std::function<void(T*)>& action, const std::vector<Bytes>& tails)
{
	CElementWorld world;
	world.AddClient(0);
	world.AddClient(1);
	T* pElement = world.Spawn<T>(type);
	pElement->SetCreatedFor(world.Client(0), true);
	action(pElement);
	std::vector<Bytes> expected;
	for (const Bytes& tail : tails)
		expected.push_back(CExpected(0).I32(pElement->GetId()).Raw(tail).Body());
	EXPECT_EQ(world.SentTo(packetId, 0), expected);
	EXPECT_TRUE(world.SentTo(packetId, 1).empty());
	// This checks every recorded send, not only those with packetId.
	for (const auto& send : world.m_Server.m_Sends)
	{
		EXPECT_EQ(send.m_Priority, PACKETPRIORITY_LOW);
		EXPECT_EQ(send.m_Flags, PACKETFLAGS_RELIABLE);
		EXPECT_EQ(send.m_ucChannel, 0);
	}

	// A second world holds an element that is never registered, and the same action must record no
	// send there.
	CElementWorld unregistered;
	Strong<T> pLocal = unregistered.New<T>(type);
	action(pLocal);
	EXPECT_TRUE(unregistered.m_Server.m_Sends.empty());
}

TEST(ElementState, VehicleChangesGoToTheClientsThatHaveItOnlyWhenTheyChangeSomething)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct tCase
	{
		const char* m_pName;
		uint32_t m_uPacket;
		std::function<void(CServerVehicle*)> m_Action;
		std::vector<Bytes> m_Tails;
	};
	// Most actions run twice to show that repeats are dropped: a repeated or default value sends
	// nothing. So the speed limit sends only for 50, and the engine sends once for its first
	// turn-on even though the second call changes the second flag. Fix sends every time, and a NaN
	// fuel sends on both calls because NaN compares unequal even to itself.
	const tCase cases[] = {
		{"fix, even at full health", 129, [](CServerVehicle* p) { p->Fix(); p->Fix(); }, {{}, {}}},
		{"engine on, with both flags", 132, [](CServerVehicle* p) { p->SetEngine(true, false); p->SetEngine(true, true); }, {{1, 0}}},
		{"engine off while off", 132, [](CServerVehicle* p) { p->SetEngine(false, true); }, {}},
		{"siren", 133, [](CServerVehicle* p) { p->SetSiren(true); p->SetSiren(true); }, {{1}}},
		{"lights off while off", 135, [](CServerVehicle* p) { p->SetLights(false); }, {}},
		{"lights", 135, [](CServerVehicle* p) { p->SetLights(true); }, {{1}}},
		{"speed limit", 137, [](CServerVehicle* p) { p->SetSpeedLimit(1000.0f); p->SetSpeedLimit(50.0f); }, {CExpected(0).F32(50.0f).Body()}},
		{"fuel, a NaN every time", 138, [nan](CServerVehicle* p) { p->SetFuel(nan); p->SetFuel(nan); }, {CExpected(0).F32(nan).Body(), CExpected(0).F32(nan).Body()}},
		{"engine RPM", 139, [](CServerVehicle* p) { p->SetEngineRPM(900.0f); }, {CExpected(0).F32(900.0f).Body()}},
		{"wheel angle", 140, [](CServerVehicle* p) { p->SetWheelAngle(0.25f); p->SetWheelAngle(0.25f); }, {CExpected(0).F32(0.25f).Body()}},
		{"engine health unchanged", 141, [](CServerVehicle* p) { p->SetEngineHealth(100.0f); }, {}},
		{"engine health", 141, [](CServerVehicle* p) { p->SetEngineHealth(20.0f); }, {CExpected(0).F32(20.0f).Body()}},
		{"gear unchanged", 142, [](CServerVehicle* p) { p->SetGear(1); }, {}},
		{"gear", 142, [](CServerVehicle* p) { p->SetGear(3); }, {CExpected(0).I32(3).Body()}},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		ExpectPackets<CServerVehicle>(ELEMENT_VEHICLE, test.m_uPacket, test.m_Action, test.m_Tails);
	}
}

TEST(ElementState, VehicleChangesAreStored)
{
	CElementWorld world;
	Strong<CServerVehicle> pVehicle = world.New<CServerVehicle>(ELEMENT_VEHICLE);
	pVehicle->SetEngine(true, false);
	pVehicle->SetSiren(true);
	pVehicle->SetLights(true);
	pVehicle->SetSpeedLimit(5.0f);
	pVehicle->SetFuel(6.0f);
	pVehicle->SetEngineRPM(7.0f);
	pVehicle->SetWheelAngle(8.0f);
	pVehicle->SetEngineHealth(9.0f);
	pVehicle->SetGear(10);
	// Fix raises the health to 1000, above the 100 a new vehicle starts with, yet leaves the
	// engine health of 9 set just before it.
	pVehicle->Fix();
	EXPECT_TRUE(pVehicle->GetEngine());
	EXPECT_TRUE(pVehicle->GetSiren());
	EXPECT_TRUE(pVehicle->GetLights());
	EXPECT_EQ(pVehicle->GetSpeedLimit(), 5.0f);
	EXPECT_EQ(pVehicle->GetFuel(), 6.0f);
	EXPECT_EQ(pVehicle->GetEngineRPM(), 7.0f);
	EXPECT_EQ(pVehicle->GetWheelAngle(), 8.0f);
	EXPECT_EQ(pVehicle->GetEngineHealth(), 9.0f);
	EXPECT_EQ(pVehicle->GetGear(), 10);
	EXPECT_EQ(pVehicle->GetHealth(), 1000.0f);
}

TEST(ElementState, PedActionsGoToTheClientsThatHaveIt)
{
	struct tCase
	{
		const char* m_pName;
		uint32_t m_uPacket;
		std::function<void(CServerHuman*)> m_Action;
		std::vector<Bytes> m_Tails;
	};
	// The three slot fields match the three U16 values that GiveWeapon(5, 10, 20) sends.
	const tInventorySlot pistol{5, 10, 20};
	// GiveWeapon sends nothing when the weapon is already held, and TakeWeapon sends only when it
	// is held. ClearInventory sends one packet per slot, eight in all, each with that slot's
	// weapon or 0 when the slot is empty.
	const tCase cases[] = {
		{"kill", 109, [](CServerHuman* p) { p->Kill(); }, {{}}},
		{"shoot", 110, [](CServerHuman* p) { p->Shoot(true, CVector3D(1.0f, 2.0f, 3.0f)); },
			{CExpected(0).U8(1).F32(1.0f).F32(2.0f).F32(3.0f).Body()}},
		{"give a weapon", 115, [](CServerHuman* p) { p->GiveWeapon(5, 10, 20); }, {CExpected(0).U16(5).U16(10).U16(20).Body()}},
		{"give a weapon already held", 115, [pistol](CServerHuman* p) { p->SetInventoryItem(0, pistol); p->GiveWeapon(5, 1, 1); }, {}},
		{"take a weapon not held", 116, [](CServerHuman* p) { p->TakeWeapon(5); }, {}},
		{"take a held weapon", 116, [pistol](CServerHuman* p) { p->SetInventoryItem(3, pistol); p->TakeWeapon(5); }, {CExpected(0).U16(5).Body()}},
		{"clear takes each slot's weapon, 0 for an empty one", 116,
			[pistol](CServerHuman* p) { p->SetInventoryItem(0, pistol); p->ClearInventory(); },
			{CExpected(0).U16(5).Body(), CExpected(0).U16(0).Body(), CExpected(0).U16(0).Body(), CExpected(0).U16(0).Body(),
				CExpected(0).U16(0).Body(), CExpected(0).U16(0).Body(), CExpected(0).U16(0).Body(), CExpected(0).U16(0).Body()}},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		ExpectPackets<CServerHuman>(ELEMENT_PED, test.m_uPacket, test.m_Action, test.m_Tails);
	}
}

TEST(ElementState, KillReportsTheDeathAndSpawningTheSpawn)
{
	CElementWorld world;
	CServerHuman* pPed = world.Spawn<CServerHuman>(ELEMENT_PED);
	std::vector<std::string> seen;
	// OnPedDeath gets four arguments: the ped, weapon 10, the ped again and 0.
	world.AddHandler("OnPedDeath", [&](EventHandlers::CEvent*, const CArgumentArray& arguments) {
		ASSERT_EQ(arguments.GetArrayCount(), 4u);
		int32_t iWeapon = -1;
		int32_t iLast = -1;
		arguments.GetAt(1)->ToNumber(iWeapon);
		arguments.GetAt(3)->ToNumber(iLast);
		EXPECT_EQ(arguments.GetAt(0)->ToObject(), pPed);
		EXPECT_EQ(arguments.GetAt(2)->ToObject(), pPed);
		EXPECT_EQ(iWeapon, 10);
		EXPECT_EQ(iLast, 0);
		seen.push_back("death");
	});
	world.AddHandler("OnPedSpawn", [&](EventHandlers::CEvent*, const CArgumentArray& arguments) {
		ASSERT_EQ(arguments.GetArrayCount(), 1u);
		EXPECT_EQ(arguments.GetAt(0)->ToObject(), pPed);
		seen.push_back("spawn");
	});
	// Kill fires OnPedDeath and OnSpawned fires OnPedSpawn, and the seen list shows that they ran
	// in call order.
	pPed->Kill();
	pPed->OnSpawned();
	EXPECT_EQ(seen, (std::vector<std::string>{"death", "spawn"}));
}

} // namespace
