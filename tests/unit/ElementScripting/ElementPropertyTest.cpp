// Scripts read and write the properties of elements; the writes that clients must
// learn of reach the clients that have the element.
#include "ElementScripting/ElementScriptFixture.h"

#include "Elements/ServerVehicle.h"

namespace ElementScriptTest
{
namespace
{

class ElementProperties : public CElementScriptFixture
{
protected:
	// Every test starts with a vehicle v, a ped p and a dummy d; a failed assertion here stops the
	// test before its body runs.
	void SetUp() override
	{
		CElementScriptFixture::SetUp();
		ASSERT_TRUE(Run("v = torvane.createVehicle('car', Vec3()) p = torvane.createPed('cop', Vec3())"
						" d = torvane.createDummyElement(Vec3())"));
	}
};

// A statement to run, an expression to read afterwards and the text it must produce;
// WritesReadBack and SyncerFollowsTheForcedFlag both use it.
struct tRoundTrip
{
	const char* m_pWrite;
	const char* m_pRead;
	const char* m_pExpected;
};

TEST_F(ElementProperties, WritesReadBack)
{
	// Rows run in order on the same three elements, so later rows see earlier writes; whole
	// numbers read back as "4" or "3" but "-1.0" or "80.0" when the property stores a float.
	const tRoundTrip cases[] = {
		// Element
		{"v.dimension = 4", "v.dimension", "4"},
		{"v.name = 'bus'", "v.name .. tostring(getElementFromName('bus') == v)", "bustrue"},
		{"v.name = 'bus' v.name = nil", "tostring(v.name) .. tostring(getElementFromName('bus'))", "nilnil"},
		{"v.streamInDistance = 12.5", "v.streamInDistance", "12.5"},
		{"v.streamOutDistance = -1", "v.streamOutDistance", "-1.0"},
		{"v.position = Vec3(1, 2, 3)", "v.position", "X: 1.000 Y: 2.000 Z: 3.000"},
		{"v.rotation = Vec3(0.5, 0, 0)", "v:getRotation()", "X: 0.500 Y: 0.000 Z: 0.000"},
		{"v:setRotation(Vec3(0, 0.5, 0))", "v.rotation", "X: 0.000 Y: 0.500 Z: 0.000"},
		{"d.parent = v", "tostring(d.parent == v) .. #v.children", "true1"},
		{"d.parent = v d.parent = nil", "tostring(d.parent) .. #v.children", "nil0"},
		{"v.resource = nil", "v.resource", "nil"},
		{"v.resource = nil v.resource = thisResource", "v.resource == thisResource", "true"},
		{"v:setData('k', 5)", "v:getData('k')", "5"},
		{"v:setData('k', 5) v:removeData('k')", "v:getData('k')", "nil"},
		{"v:setData('k', 5) v:removeAllData()", "v:getData('k')", "nil"},
		// Entity
		{"v.heading = math.pi", "math.abs(v.heading - math.pi) < 1e-6", "true"},
		{"v.model = 'bus'", "v.modelIndex", "bus"},
		{"v.modelIndex = 'van'", "v.model", "van"},
		{"v.velocity = Vec3(1, 2, 3)", "v.velocity", "X: 1.000 Y: 2.000 Z: 3.000"},
		{"v.turnVelocity = Vec3(4, 5, 6)", "v.rotationVelocity", "X: 4.000 Y: 5.000 Z: 6.000"},
		// Vehicle
		{"v.engine = true", "v.engine", "true"},
		{"v.siren = true", "v.siren", "true"},
		{"v.lights = true", "v.lights", "true"},
		{"v.fuel = 12.5", "v.fuel", "12.5"},
		{"v.wheelAngle = 0.5", "v.wheelAngle", "0.5"},
		{"v.speedLimit = 80", "v.speedLimit", "80.0"},
		{"v.engineRPM = 2500", "v.engineRPM", "2500.0"},
		{"v.engineHealth = 75", "v.engineHealth", "75.0"},
		{"v.gear = 3", "v.gear", "3"},
		{"v.engine = true v:setEngineState(false, true)", "v.engine", "false"},
		{"", "#v:getOccupants() .. tostring(v:getOccupant(0)) .. tostring(v:getOccupant(-1))", "0nilnil"},
		// Ped
		{"p.skin = 'medic'", "p.model", "medic"},
		{"", "p.health", "200.0"},
		{"", "tostring(p.vehicle) .. p.seat .. p.animationState", "nil00"},
		{"", "tostring(p.isEnteringVehicle) .. tostring(p.isExitingVehicle)", "falsefalse"},
		// Flags
		{"v.netFlags.transient = true", "v.netFlags.transient", "true"},
		{"", "tostring(v.netFlags.registered) .. tostring(v.netFlags.deleting)", "truefalse"},
		{"", "tostring(d.netFlags.findSyncer) .. tostring(v.netFlags.findSyncer)", "falsetrue"},
	};
	for (const tRoundTrip& test : cases)
	{
		// An empty write is accepted, so read-only rows just check the state left by earlier rows.
		ASSERT_TRUE(Run(test.m_pWrite)) << test.m_pWrite;
		EXPECT_EQ(Text(test.m_pRead), test.m_pExpected) << test.m_pWrite;
	}
	// Confirms from C++ that the script writes reached the object: the transient flag is set and
	// the gear is 3.
	auto* pVehicle = dynamic_cast<CNetObject*>(Eval("v")->ToObject());
	EXPECT_TRUE(pVehicle->HasFlag(NETOBJECTFLAG_TRANSIENT));
	EXPECT_EQ(static_cast<CServerVehicle*>(pVehicle)->GetGear(), 3);
}

TEST_F(ElementProperties, ReadOnlyPropertiesRefuseWrites)
{
	const char* properties[] = {"v.id", "v.type", "v.isLocal", "v.isSyncer", "v.isOwner", "v.children", "v.netFlags",
		"p.vehicle", "p.seat", "p.health", "p.animationState", "p.isEnteringVehicle", "v.netFlags.registered",
		"v.netFlags.deleting"};
	for (const char* property : properties)
	{
		// Takes the text after the last dot, so "v.netFlags.registered" gives "registered", as it
		// appears in the error.
		std::string name = std::string(property).substr(std::string(property).rfind('.') + 1);
		EXPECT_EQ(ErrorOf(std::string(property) + " = 1"), "property '" + name + "' readonly") << property;
	}
}

TEST_F(ElementProperties, ChangesReachTheClientsThatHaveTheElement)
{
	CNetMachine* pClient = AddClient(0, "Alice");
	// Bob never has the elements created for him, so nothing should reach him.
	AddClient(1, "Bob");
	auto* pVehicle = dynamic_cast<CNetObject*>(Eval("v")->ToObject());
	auto* pPed = dynamic_cast<CNetObject*>(Eval("p")->ToObject());
	// Marks both elements as created for Alice only, which is what lets the writes below reach
	// her.
	pVehicle->SetCreatedFor(pClient, true);
	pPed->SetCreatedFor(pClient, true);
	const int32_t v = pVehicle->GetId();
	const int32_t p = pPed->GetId();

	struct tCase
	{
		const char* m_pStatement;
		uint32_t m_uPacket;
		Bytes m_Body;
	};
	// Each body starts with the element's id; flags go as single bytes, so engine = true sends 1
	// and 1 while setEngineState(false, false) sends 0 and 0, and fix sends only the id.
	const tCase cases[] = {
		{"v.engine = true", 132, CExpected(0).I32(v).U8(1).U8(1).Body()},
		{"v:setEngineState(false, false)", 132, CExpected(0).I32(v).U8(0).U8(0).Body()},
		{"v.siren = true", 133, CExpected(0).I32(v).U8(1).Body()},
		{"v.lights = true", 135, CExpected(0).I32(v).U8(1).Body()},
		{"v.speedLimit = 80", 137, CExpected(0).I32(v).F32(80.0f).Body()},
		{"v.fuel = 12.5", 138, CExpected(0).I32(v).F32(12.5f).Body()},
		{"v.engineRPM = 2500", 139, CExpected(0).I32(v).F32(2500.0f).Body()},
		{"v.wheelAngle = 0.5", 140, CExpected(0).I32(v).F32(0.5f).Body()},
		{"v.engineHealth = 75", 141, CExpected(0).I32(v).F32(75.0f).Body()},
		{"v.gear = 3", 142, CExpected(0).I32(v).I32(3).Body()},
		{"v:fix()", 129, CExpected(0).I32(v).Body()},
		{"p:giveWeapon(3, 10, 20)", 115, CExpected(0).I32(p).U16(3).U16(10).U16(20).Body()},
		{"p.skin = 'medic'", 119, CExpected(0).I32(p).Str("medic").Body()},
	};
	for (const tCase& test : cases)
	{
		// Clearing before each row means the count below sees only that row's sends.
		Transport().m_Sends.clear();
		ASSERT_TRUE(Run(test.m_pStatement)) << test.m_pStatement;
		EXPECT_EQ(SentTo(test.m_uPacket, 0), std::vector<Bytes>{test.m_Body}) << test.m_pStatement;
		// Exactly one send in total, so Bob, who lacks the elements, got nothing.
		EXPECT_EQ(Transport().m_Sends.size(), 1u) << test.m_pStatement;
	}
	// Unchanged values send nothing.
	Transport().m_Sends.clear();
	// siren, fuel and gear repeat the last values sent, and giveWeapon with weapon 0 also sends
	// nothing.
	ASSERT_TRUE(Run("v.siren = true v.fuel = 12.5 v.gear = 3 p:giveWeapon(0, 1, 1)"));
	EXPECT_TRUE(Transport().m_Sends.empty());
}

TEST_F(ElementProperties, SyncerFollowsTheForcedFlag)
{
	AddClient(0, "Alice");
	AddClient(3, "Carol");
	// syncer accepts a client index, a Client or nil, and syncerId reads -1 when there is none;
	// once setSyncer forces client 0, assigning client 3 is ignored, but setSyncer without the
	// flag replaces the syncer and clears the flag; only after the console becomes syncer does
	// isSyncer read true.
	const tRoundTrip cases[] = {
		{"v.syncer = 3", "v.syncerId .. v.syncer.name", "3Carol"},
		{"v.syncer = nil", "v.syncerId .. tostring(v.syncer)", "-1nil"},
		{"v.syncerId = 0", "v.syncer == getClient(0)", "true"},
		{"v.syncer = getClient(3)", "v.syncerId .. tostring(v.netFlags.forcedSyncer)", "3false"},
		{"v:setSyncer(getClient(0), true)", "v.syncerId .. tostring(v.netFlags.forcedSyncer)", "0true"},
		// A forced syncer stays when assigned, but setSyncer replaces it.
		{"v.syncer = getClient(3)", "v.syncerId", "0"},
		{"v:setSyncer(getClient(3))", "v.syncerId .. tostring(v.netFlags.forcedSyncer)", "3false"},
		{"", "tostring(v.isSyncer) .. tostring(v.isLocal) .. tostring(v.isOwner)", "falsefalsetrue"},
		{"v:setSyncer(getConsole())", "v.isSyncer", "true"},
	};
	for (const tRoundTrip& test : cases)
	{
		ASSERT_TRUE(Run(test.m_pWrite)) << test.m_pWrite;
		EXPECT_EQ(Text(test.m_pRead), test.m_pExpected) << test.m_pWrite;
	}
}

TEST_F(ElementProperties, ExistenceForAClientCanBeSetAndCleared)
{
	CNetMachine* pClient = AddClient(0, "Alice");
	auto* pVehicle = dynamic_cast<CNetObject*>(Eval("v")->ToObject());
	// An element exists for a client by default.
	EXPECT_EQ(Text("v:existsFor(getClient(0))"), "true");
	ASSERT_TRUE(Run("v:setExistsFor(getClient(0), false)"));
	EXPECT_FALSE(pVehicle->ExistsFor(pClient));
	EXPECT_EQ(Text("v:existsFor(getClient(0))"), "false");
	// Marks the element as created through C++, independent of the existence flag just cleared.
	pVehicle->SetCreatedFor(pClient, true);
	EXPECT_EQ(Text("v:isCreatedFor(getClient(0))"), "true");
	// Clearing gives every client the default existence again.
	ASSERT_TRUE(Run("v:setExistsFor(getClient(0), false) v:clearExistsFor()"));
	// clearExistsFor undoes the earlier setExistsFor false, so the client has the element again.
	EXPECT_TRUE(pVehicle->ExistsFor(pClient));
}

} // namespace
} // namespace ElementScriptTest
