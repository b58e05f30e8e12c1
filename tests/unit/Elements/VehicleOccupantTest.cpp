/*
 * Checks how ped sync data drives vehicle seat tables. ReadBody feeds a ped's sync body to the
 * ped, which moves it to its vehicle's position, and the vehicle's four-seat table and GetOccupant
 * reflect the reported seat. COccupantWorld builds a fresh set of two vehicles, an object and two
 * peds. Its Sync helper writes a report, and its Occupants helper reads seats 0 to 3 back as
 * letters. Further tests cover stale entries, existence for clients, destroying a vehicle with
 * peds inside, and handing a vehicle's syncing to the driver's client.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Elements/ElementTestSupport.h"

using namespace Vantor3D;
using namespace ElementTest;

namespace
{

// Vehicles A at (10, 0, 0) and B at (20, 0, 0), an object O, peds P and Q at the origin.
class COccupantWorld
{
public:
	COccupantWorld()
	{
		// All of these are registered, so each has a network id that a sync report can name.
		m_Vehicles['A'] = m_World.Spawn<CServerVehicle>(ELEMENT_VEHICLE, CVector3D(10.0f, 0.0f, 0.0f));
		m_Vehicles['B'] = m_World.Spawn<CServerVehicle>(ELEMENT_VEHICLE, CVector3D(20.0f, 0.0f, 0.0f));
		m_pObject = m_World.Spawn<CServerEntity>(ELEMENT_OBJECT, CVector3D(30.0f, 0.0f, 0.0f));
		m_Peds['P'] = m_World.Spawn<CServerHuman>(ELEMENT_PED);
		m_Peds['Q'] = m_World.Spawn<CServerHuman>(ELEMENT_PED);
	}

	int32_t IdOf(char vehicle) const
	{
		// -1 is the vehicle id that marks a ped on foot.
		if (vehicle == '-')
			return -1;
		return vehicle == 'O' ? m_pObject->GetId() : m_Vehicles.at(vehicle)->GetId();
	}
	// The ped's syncer reports it in `vehicle` ('-' on foot, 'O' the object) and `seat`.
	void Sync(char ped, char vehicle, int8_t seat)
	{
		// Forty-eight zero bytes fill the twelve-float motion block, so the record itself puts the
		// ped at the origin ahead of the human tail.
		EXPECT_TRUE(ReadBody(m_Peds[ped], false, Concat(Bytes(48, 0), HumanSyncTail(IdOf(vehicle), seat))));
	}
	// GetOccupant of seats 0 to 3 as ped letters, '.' for none.
	std::string Occupants(char vehicle)
	{
		std::string seats;
		for (uint8_t seat = 0; seat < 4; ++seat)
		{
			CServerHuman* pPed = m_Vehicles[vehicle]->GetOccupant(seat);
			char letter = '.';
			// Checks every ped for a match, and a seat holding no listed ped stays '.'.
			for (const auto& [name, pCandidate] : m_Peds)
				letter = pCandidate == pPed ? name : letter;
			seats += letter;
		}
		return seats;
	}

	CElementWorld m_World;
	std::map<char, CServerVehicle*> m_Vehicles;
	std::map<char, CServerHuman*> m_Peds;
	CServerEntity* m_pObject = nullptr;
};

class VehicleOccupantTest : public ::testing::Test, public COccupantWorld
{
};

TEST_F(VehicleOccupantTest, PedSyncKeepsTheSeatTablesAndPutsThePedAtItsVehicle)
{
	struct tStep
	{
		char m_cPed;
		char m_cVehicle;
		int8_t m_cSeat;
	};
	struct tCase
	{
		const char* m_pName;
		std::vector<tStep> m_Steps;
		std::string m_A;
		std::string m_B;
		// P's position afterwards; the records themselves put it at the origin.
		float m_fX;
	};
	// A seat change within A keeps P in slot 1 without recording seat 3, and GetOccupant then
	// shows neither seat. Seat 5 is followed but lies outside the four-seat table. P's x of 0 in
	// the last case shows that naming the object moves no ped.
	const tCase cases[] = {
		{"a passenger seat is recorded", {{'P', 'A', 2}}, "..P.", "....", 10.0f},
		{"the driver's seat is recorded", {{'P', 'A', 0}}, "P...", "....", 10.0f},
		{"moving to another vehicle clears the old seat", {{'P', 'A', 1}, {'P', 'B', 2}}, "....", "..P.", 20.0f},
		{"a ped on foot is no longer an occupant", {{'P', 'A', 1}, {'P', '-', 0}}, "....", "....", 0.0f},
		{"a seat change within a vehicle keeps the old entry", {{'P', 'A', 1}, {'P', 'A', 3}}, "....", "....", 10.0f},
		{"a ped taking an occupied seat replaces the entry", {{'P', 'A', 1}, {'Q', 'A', 1}}, ".Q..", "....", 10.0f},
		{"leaving clears the old seat whoever holds it", {{'P', 'A', 1}, {'Q', 'A', 1}, {'P', 'B', 2}}, "....", "..P.", 20.0f},
		{"seats above 3 are followed but not recorded", {{'P', 'A', 5}}, "....", "....", 10.0f},
		{"an id that is no vehicle changes no table", {{'P', 'A', 1}, {'P', 'O', 2}}, "....", "....", 0.0f},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		// Each case gets a fresh world, so seats recorded in one case never reach the next.
		COccupantWorld fresh;
		for (const tStep& step : test.m_Steps)
			fresh.Sync(step.m_cPed, step.m_cVehicle, step.m_cSeat);
		EXPECT_EQ(fresh.Occupants('A'), test.m_A);
		EXPECT_EQ(fresh.Occupants('B'), test.m_B);
		CVector3D position;
		fresh.m_Peds['P']->GetPosition(position);
		EXPECT_EQ(position, CVector3D(test.m_fX, 0.0f, 0.0f));
	}
}

TEST_F(VehicleOccupantTest, ReportedVehicleIdIsKeptEvenWhenItNamesNoVehicle)
{
	Sync('P', 'A', 1);
	// The object's id is stored as P's vehicle id even though GetVehicle finds no vehicle, and A's
	// slot 1 still holds P.
	Sync('P', 'O', 2);
	EXPECT_EQ(m_Vehicles['A']->GetOccupantSlot(1), m_Peds['P']);
	EXPECT_EQ(m_Peds['P']->GetVehicleId(), m_pObject->GetId());
	EXPECT_EQ(m_Peds['P']->GetVehicle(), nullptr);
	EXPECT_TRUE(m_Peds['P']->IsInVehicle());
}

TEST_F(VehicleOccupantTest, AStaleEntryStaysRecordedButIsNotAnOccupant)
{
	Sync('P', 'A', 1);
	Sync('P', '-', 0);
	// GetOccupantSlot reads the raw entry, while GetOccupant returns nothing for P once P is on
	// foot.
	EXPECT_EQ(m_Vehicles['A']->GetOccupantSlot(1), m_Peds['P']);
	EXPECT_EQ(m_Vehicles['A']->GetOccupant(1), nullptr);
}

TEST_F(VehicleOccupantTest, SeatsOutsideTheTableGiveNoOccupant)
{
	Sync('P', 'A', 3);
	EXPECT_EQ(m_Vehicles['A']->GetOccupant(3), m_Peds['P']);
	EXPECT_EQ(m_Vehicles['A']->GetOccupant(4), nullptr);
	// static_cast<uint8_t>(-1) is seat 255, well past the last seat, 3.
	EXPECT_EQ(m_Vehicles['A']->GetOccupant(static_cast<uint8_t>(-1)), nullptr);
}

TEST_F(VehicleOccupantTest, APedInAVehicleExistsExactlyForTheClientsThatHaveTheVehicle)
{
	CTorvaneClient* pHas = m_World.AddClient(0);
	CTorvaneClient* pHasNot = m_World.AddClient(1);
	m_Vehicles['A']->SetCreatedFor(pHas, true);
	CServerHuman* pPed = m_Peds['P'];
	// P is first marked as not existing for pHas. Being in A, which pHas has, overrides that mark,
	// and going back on foot restores it. pHasNot, which lacks A, can have P only while P is on
	// foot.
	pPed->SetExistsFor(pHas, false);
	EXPECT_FALSE(pPed->CanExistForMachine(pHas));

	Sync('P', 'A', 1);
	EXPECT_TRUE(pPed->CanExistForMachine(pHas));
	EXPECT_FALSE(pPed->CanExistForMachine(pHasNot));

	Sync('P', '-', 0);
	EXPECT_FALSE(pPed->CanExistForMachine(pHas));
	EXPECT_TRUE(pPed->CanExistForMachine(pHasNot));
}

TEST_F(VehicleOccupantTest, DestroyingAVehicleDestroysTheAmbientPedsInsideOnly)
{
	CServerPlayer* pPlayer = m_World.Spawn<CServerPlayer>(ELEMENT_PLAYER);
	// The player is put in A's driver seat through a sync body as well.
	EXPECT_TRUE(ReadBody(pPlayer, false, Concat(Bytes(48, 0), HumanSyncTail(IdOf('A'), 0))));
	Sync('P', 'A', 1);
	Sync('Q', 'B', 1);
	int32_t iInside = m_Peds['P']->GetId();
	int32_t iElsewhere = m_Peds['Q']->GetId();
	int32_t iPlayer = pPlayer->GetId();
	CServerHuman* pOnFoot = m_World.Spawn<CServerHuman>(ELEMENT_PED);
	int32_t iOnFoot = pOnFoot->GetId();

	// Only P, the ambient ped in A, goes with A; the player in A, Q in B and the ped on foot all
	// remain.
	ASSERT_TRUE(m_World.m_Manager.DestroyObject(m_Vehicles['A'], true));
	CNetObjectMgr& manager = m_World.m_Manager;
	EXPECT_EQ(manager.FromId(iInside), nullptr);
	EXPECT_NE(manager.FromId(iElsewhere), nullptr);
	EXPECT_NE(manager.FromId(iPlayer), nullptr);
	EXPECT_NE(manager.FromId(iOnFoot), nullptr);
}

TEST_F(VehicleOccupantTest, DriversSeatHandsTheVehicleToTheDriversClient)
{
	enum eRule
	{
		// A ped got in: the driver's client becomes the forced syncer if the vehicle accepts it.
		GOT_IN,
		// A seat was taken: the driver's client syncs unless the syncer was forced.
		TOOK_SEAT,
	};
	struct tCase
	{
		const char* m_pName;
		eRule m_eRule;
		uint8_t m_ucSeat;
		// Client 1 syncs the vehicle beforehand, forced or not.
		bool m_bForcedBefore;
		bool m_bNetworked;
		bool m_bHandedOver;
		bool m_bForcedAfter;
	};
	// HandOverToDriver (GOT_IN) and TakeOverAsDriver (TOOK_SEAT) both act only for seat 0. GOT_IN
	// takes over even a forced syncer and forces the driver's client, but does nothing while the
	// vehicle lacks NETOBJECTFLAG_NETWORKED. TOOK_SEAT refuses when the syncer was forced and
	// otherwise hands over without forcing.
	const tCase cases[] = {
		{"getting into the driver's seat", GOT_IN, 0, false, true, true, true},
		{"getting in over a forced syncer", GOT_IN, 0, true, true, true, true},
		{"getting into a passenger seat", GOT_IN, 1, false, true, false, false},
		{"getting in where the client cannot sync", GOT_IN, 0, false, false, false, false},
		{"taking the driver's seat", TOOK_SEAT, 0, false, true, true, false},
		{"taking the seat of a forced vehicle", TOOK_SEAT, 0, true, true, false, true},
		{"taking a passenger seat", TOOK_SEAT, 2, false, true, false, false},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		CElementWorld world;
		CTorvaneClient* pDriver = world.AddClient(0);
		CTorvaneClient* pOther = world.AddClient(1);
		CServerVehicle* pVehicle = world.Spawn<CServerVehicle>(ELEMENT_VEHICLE);
		pVehicle->SetSyncer(pOther, test.m_bForcedBefore);
		pVehicle->SetFlag(NETOBJECTFLAG_NETWORKED, test.m_bNetworked);
		bool bDone = test.m_eRule == GOT_IN ? pVehicle->HandOverToDriver(pDriver, test.m_ucSeat)
											: pVehicle->TakeOverAsDriver(pDriver, test.m_ucSeat);
		EXPECT_EQ(bDone, test.m_bHandedOver);
		// When the handover is refused, client 1 stays the syncer.
		EXPECT_EQ(pVehicle->GetSyncer(), test.m_bHandedOver ? pDriver : pOther);
		EXPECT_EQ(pVehicle->HasFlag(NETOBJECTFLAG_FORCEDSYNCER), test.m_bForcedAfter);
	}
}

} // namespace
