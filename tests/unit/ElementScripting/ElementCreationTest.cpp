// Scripts create every element type, the elements belong to the calling resource and
// go when it stops; spawnPlayer gives a client its player.
#include "ElementScripting/ElementScriptFixture.h"

#include <cmath>

#include "Elements/ServerVehicle.h"
#include "Scripting/Resource.h"

namespace ElementScriptTest
{
namespace
{

// Adds nothing to the fixture, so these tests report under their own suite name while sharing its
// server, resource and script helpers.
class ElementCreation : public CElementScriptFixture
{
};

TEST_F(ElementCreation, EachCreationFunctionMakesARegisteredElementOfTheCallingResource)
{
	// One row per creation call: the script to run, the type id the element must report, the class
	// name given to is_a, and the model expected back, which is empty for the dummy because its
	// call takes no model.
	struct tCase
	{
		const char* m_pCreate;
		int32_t m_iType;
		const char* m_pClass;
		const char* m_pModel;
	};
	const tCase cases[] = {
		{"torvane.createVehicle('car', Vec3(1, 2, 3), 0.5)", 38, "Vehicle", "car"},
		{"game.createPed('cop', Vec3(1, 2, 3))", 14, "Ped", "cop"},
		{"torvane.createPlayer('bot', Vec3(1, 2, 3), 1)", 30, "Player", "bot"},
		{"torvane.createObject('crate', Vec3(1, 2, 3), Vec3(0.25, 0.5, 1))", 134, "Object", "crate"},
		{"torvane.createDummyElement(Vec3(1, 2, 3))", 70, "Dummy", ""},
	};
	for (const tCase& test : cases)
	{
		// Tags every failure in this iteration with the creation expression, because the
		// assertions below do not name the row themselves.
		SCOPED_TRACE(test.m_pCreate);
		// Each row reassigns the global e, but the elements made by earlier rows stay in the
		// world, so the counts after the loop see all five.
		ASSERT_TRUE(Run(std::string("e = ") + test.m_pCreate));
		// Eval runs twice: once to check that the script produced a value, then to take its
		// object; dynamic_cast yields null for a non-network object, which the next assertion
		// stops on.
		CNetObject* pElement = Eval("e") ? dynamic_cast<CNetObject*>(Eval("e")->ToObject()) : nullptr;
		ASSERT_NE(pElement, nullptr);
		EXPECT_TRUE(pElement->IsRegistered());
		EXPECT_EQ(pElement->GetType(), test.m_iType);
		// The element must belong to the resource that ran the script;
		// StoppingTheResourceDestroysItsElementsButNotSpawnedPlayers relies on this.
		EXPECT_EQ(pElement->GetResource(), m_pResource);
		EXPECT_EQ(Text("e.id"), std::to_string(pElement->GetId()));
		EXPECT_EQ(Text("e.type"), std::to_string(test.m_iType));
		// Every created type, the dummy included, must match ELEMENT_ENTITY, and is_a must accept
		// the class named in the row.
		EXPECT_EQ(Text("e:isType(ELEMENT_ENTITY) and e:is_a(torvane." + std::string(test.m_pClass) + ")"), "true");
		EXPECT_EQ(Text("e.resource == thisResource"), "true");
		EXPECT_EQ(Text("e.position"), "X: 1.000 Y: 2.000 Z: 3.000");
		EXPECT_EQ(Text("e.model"), test.m_pModel);
		EXPECT_EQ(Text("getElementFromId(e.id) == e"), "true");
	}
	// Five elements exist after the loop: all five match ELEMENT_ENTITY, getPeds counts both the
	// ped and the player (2), and there is one player and one vehicle.
	EXPECT_EQ(Text("#getElements() .. ' ' .. #getElementsByType(ELEMENT_ENTITY) .. ' ' .. #getPeds() .. ' ' .. "
				   "#getPlayers() .. ' ' .. #getVehicles()"),
		"5 5 2 1 1");
	// The values are joined with no separator, so "integer5211" is math.type of the count followed
	// by 5, 2, 1 and 1; "integer" rules out a float count.
	EXPECT_EQ(Text("math.type(getElementCount()) .. getElementCount() .. getPedCount() .. getPlayerCount() .. "
				   "getVehicleCount()"),
		"integer5211");
}

TEST_F(ElementCreation, HeadingsAndRotationsFollowTheCreationRules)
{
	// The vehicle and the ped receive a heading of pi/2, while the object receives a rotation
	// vector.
	ASSERT_TRUE(Run("v = torvane.createVehicle('car', Vec3(), math.pi / 2)"
					" p = torvane.createPed('cop', Vec3(), math.pi / 2)"
					" o = torvane.createObject('crate', Vec3(), Vec3(0.25, 0.5, 1))"));
	auto* pVehicle = dynamic_cast<CServerVehicle*>(Eval("v")->ToObject());
	const VectorTools::tOrientation& orientation = pVehicle->GetState().m_Orientation;
	// Near comparisons allow for float rounding, but every element from the fourth on must be
	// exactly zero.
	EXPECT_NEAR(orientation[0], 1.0f, 1e-6f);
	EXPECT_NEAR(orientation[2], 0.0f, 1e-6f);
	for (size_t i = 3; i < orientation.size(); ++i)
		EXPECT_EQ(orientation[i], 0.0f) << i;
	// A vehicle created without a fuel argument starts with 50.
	EXPECT_EQ(pVehicle->GetState().m_fFuel, 50.0f);
	// The vehicle and the ped report the same rotation for the same heading, and the sign of Z's
	// zero shows in the text.
	EXPECT_EQ(Text("v.rotation"), "X: 1.000 Y: 0.000 Z: -0.000");
	EXPECT_EQ(Text("p.rotation"), "X: 1.000 Y: 0.000 Z: -0.000");
	EXPECT_EQ(Text("math.abs(p.heading - math.pi / 2) < 1e-6"), "true");
	EXPECT_EQ(Text("o.rotation"), "X: 0.250 Y: 0.500 Z: 1.000");
}

TEST_F(ElementCreation, PedsAndPlayersAreSpawnedWithTheirEvent)
{
	// Only createPed 'a' and createPlayer 'c' fire OnPedSpawn, while the vehicle and the object do
	// not, so the list reads "a,c" in creation order.
	ASSERT_TRUE(Run("spawned = {} addEventHandler('OnPedSpawn', function(event, ped) spawned[#spawned + 1] = ped.model end)"
					" torvane.createPed('a', Vec3()) torvane.createVehicle('b', Vec3())"
					" torvane.createPlayer('c', Vec3()) torvane.createObject('d', Vec3(), Vec3())"));
	EXPECT_EQ(Text("table.concat(spawned, ',')"), "a,c");
}

TEST_F(ElementCreation, ModelsKeepTheirFirst63Characters)
{
	ASSERT_TRUE(Run("e = torvane.createVehicle(string.rep('m', 100), Vec3())"));
	// # gives the string's length, so a 100-character model is cut down to 63.
	EXPECT_EQ(Text("#e.model"), "63");
}

TEST_F(ElementCreation, StoppingTheResourceDestroysItsElementsButNotSpawnedPlayers)
{
	CTorvaneClient* pClient = AddClient(0, "Alice");
	CResource* pOther = StartResource("other", "torvane.createVehicle('theirs', Vec3())");
	ASSERT_NE(pOther, nullptr);
	ASSERT_TRUE(Run("torvane.createVehicle('car', Vec3()) torvane.createPed('cop', Vec3())"
					" torvane.createDummyElement(Vec3()) spawnPlayer(getClient(0), Vec3(), 0, 'me')"));
	// Five objects: the other resource's vehicle plus the vehicle, ped, dummy and spawned player
	// made here.
	ASSERT_EQ(Manager()->GetObjectCount(), 5u);

	ASSERT_TRUE(m_pResource->Stop(false));
	// Two objects remain after stopping: the other resource's vehicle and the spawned player.
	EXPECT_EQ(Manager()->GetObjectCount(), 2u);
	ASSERT_NE(pClient->GetPlayer(), nullptr);
	// The spawned player survives without a resource, which is why stopping the resource left it
	// in place.
	EXPECT_EQ(pClient->GetPlayer()->GetResource(), nullptr);
	size_t uVehicles = 0;
	// Walks every slot up to GetObjectSlotEnd; some slots can be empty, hence the null check.
	for (size_t i = 0; i < Manager()->GetObjectSlotEnd(); ++i)
	{
		CNetObject* pElement = Manager()->GetObjectAt(i);
		if (pElement && pElement->IsType(ELEMENT_VEHICLE))
		{
			++uVehicles;
			EXPECT_EQ(pElement->GetResource(), pOther);
		}
	}
	EXPECT_EQ(uVehicles, 1u);
}

TEST_F(ElementCreation, SpawnPlayerGivesTheClientAForcedPlayerAndTellsEveryone)
{
	CTorvaneClient* pClient = AddClient(2, "Alice");
	ASSERT_TRUE(Run("spawned = nil addEventHandler('OnPedSpawn', function(event, ped) spawned = ped end)"
					" result = spawnPlayer(getClient(2), Vec3(5, 6, 7), math.pi, 'skin')"));
	CNetObject* pPlayer = pClient->GetPlayer();
	ASSERT_NE(pPlayer, nullptr);
	EXPECT_EQ(pPlayer->GetType(), ELEMENT_PLAYER);
	EXPECT_EQ(pPlayer->GetSyncer(), pClient);
	EXPECT_TRUE(pPlayer->HasFlag(NETOBJECTFLAG_FORCEDSYNCER));
	EXPECT_EQ(Text("result"), "nil");
	// The `and` yields the name only if the spawned ped is the client's player, and that name is
	// the client's "Alice", not the model.
	EXPECT_EQ(Text("spawned == getClient(2).player and spawned.name"), "Alice");
	EXPECT_EQ(Text("spawned.model .. ' ' .. tostring(spawned.position)"), "skin X: 5.000 Y: 6.000 Z: 7.000");
	EXPECT_EQ(Text("getClientFromPlayerElement(spawned) == getClient(2)"), "true");

	// Packet 26 goes to everyone exactly once, and its body holds 1, the client index 2 and the
	// new player's id.
	EXPECT_EQ(SentToEveryone(26), std::vector<Bytes>{CExpected(0).U16(1).I32(2).I32(pPlayer->GetId()).Body()});

	// The client learns its player's id once the element exists there.
	Manager()->StreamAll();
	// After StreamAll, client 2's peer receives exactly one packet 11, and it lists only its
	// player's id.
	const auto created = Transport().Find(11, PeerOf(2));
	ASSERT_EQ(created.size(), 1u);
	EXPECT_EQ(NetTest::ListedIds(created[0].m_Data), std::vector<int32_t>{pPlayer->GetId()});
	// Packet 5 reaches client 2 twice: first -1, which the Lua definitions name
	// INVALID_NETWORK_ID, then the player's id.
	EXPECT_EQ(SentTo(5, 2), (std::vector<Bytes>{CExpected(0).I32(-1).Body(), CExpected(0).I32(pPlayer->GetId()).Body()}));
}

TEST_F(ElementCreation, SpawnPlayerWithoutEveryArgumentCreatesNothing)
{
	AddClient(0, "Alice");
	// Each call breaks one argument: the skin is missing, the heading is a string, or the client
	// is nil.
	const char* calls[] = {
		"spawnPlayer(getClient(0), Vec3(), 0)",
		"spawnPlayer(getClient(0), Vec3(), 'north', 'skin')",
		"spawnPlayer(nil, Vec3(), 0, 'skin')",
	};
	for (const char* call : calls)
		EXPECT_NE(ErrorOf(call), "") << call;
	// None of the failing calls leaves an element behind.
	EXPECT_EQ(Manager()->GetObjectCount(), 0u);
}

} // namespace
} // namespace ElementScriptTest
