// The global client and element functions, the Client members and the error texts of
// bad arguments.
#include "ElementScripting/ElementScriptFixture.h"

namespace ElementScriptTest
{
namespace
{

class ElementFunctions : public CElementScriptFixture
{
};

TEST_F(ElementFunctions, ClientListsLeaveOutTheConsoleAndClientsStillJoining)
{
	AddClient(0, "Alice");
	AddClient(4, "Bob");
	// Client 2 is added but marked as not yet joined, so the lists below must skip it.
	AddClient(2, "Pending")->m_bJoined = false;
	struct tCase
	{
		const char* m_pExpression;
		const char* m_pExpected;
	};
	// getClients lists only Alice and Bob in index order; getClient gives nil for the pending slot
	// 2, for the empty slot 5 and for 255, although the console itself reports index 255; on the
	// server localClient is the console and localPlayer is nil.
	const tCase cases[] = {
		{"#getClients() .. getClients()[1].name .. getClients()[2].name", "2AliceBob"},
		{"getClient(4).name .. getClient(4).index", "Bob4"},
		{"getClient(2)", "nil"},
		{"getClient(5)", "nil"},
		{"getClient(255)", "nil"},
		{"getConsole().name .. getConsole().index", "Console255"},
		{"localClient == getConsole() and getConsole().console", "true"},
		{"localPlayer", "nil"},
		{"getClient(0).player", "nil"},
	};
	for (const tCase& test : cases)
		EXPECT_EQ(Text(test.m_pExpression), test.m_pExpected) << test.m_pExpression;
}

TEST_F(ElementFunctions, ElementsAreFoundByTypeIdAndName)
{
	ASSERT_TRUE(Run("v = torvane.createVehicle('car', Vec3()) p = torvane.createPed('cop', Vec3())"
					" o = torvane.createObject('crate', Vec3(), Vec3()) v.name = 'bus'"));
	struct tCase
	{
		const char* m_pExpression;
		const char* m_pExpected;
	};
	// Type 0 returns all three elements, as ELEMENT_ENTITY does, in creation order; ped and player
	// counts join as "10"; unknown ids such as -1 and 9999 give nil rather than an error.
	const tCase cases[] = {
		{"#getElementsByType(0)", "3"},
		{"#getElementsByType(ELEMENT_ENTITY)", "3"},
		{"#getElementsByType(ELEMENT_PED) .. #getElementsByType(ELEMENT_PLAYER)", "10"},
		{"getElementsByType(ELEMENT_OBJECT)[1] == o", "true"},
		{"getElementsByType(0)[1] == v and getElementsByType(0)[3] == o", "true"},
		{"getElementFromId(p.id) == p", "true"},
		{"getElementFromId(-1)", "nil"},
		{"getElementFromId(9999)", "nil"},
		{"getElementFromName('bus') == v", "true"},
		{"getElementFromName('nobody')", "nil"},
	};
	for (const tCase& test : cases)
		EXPECT_EQ(Text(test.m_pExpression), test.m_pExpected) << test.m_pExpression;
}

TEST_F(ElementFunctions, DestroyingAndRegisteringGoThroughTheObjectManager)
{
	ASSERT_TRUE(Run("v = torvane.createVehicle('car', Vec3()) destroyed = nil"
					" addEventHandler('OnElementDestroy', function(event, element) destroyed = element end)"));
	EXPECT_EQ(Text("destroyElement(v)"), "true");
	// The handler received v, the destroyed element's id reads -1 and the count drops to 0, which
	// join as "-10".
	EXPECT_EQ(Text("destroyed == v and v.id .. getElementCount()"), "-10");
	// Destroying an element a second time returns false instead of raising an error.
	EXPECT_EQ(Text("destroyElement(v)"), "false");
	// The `and` chain yields the count only if registering succeeds and gives a positive id, so
	// "1" proves both.
	EXPECT_EQ(Text("registerNetObject(v) and v.id > 0 and getElementCount()"), "1");
	ASSERT_TRUE(Run("destroyElement(v)"));
	// addToWorld brings back an element destroyed again in the same way.
	EXPECT_EQ(Text("addToWorld(v) and v.id > 0 and getElementCount()"), "1");
}

TEST_F(ElementFunctions, ClientMembers)
{
	CTorvaneClient* pClient = AddClient(1, "Alice");
	ASSERT_TRUE(Run("c = getClient(1) p = torvane.createPlayer('me', Vec3())"));
	struct tCase
	{
		const char* m_pStatement;
		const char* m_pExpression;
		const char* m_pExpected;
	};
	// Rows share the client and run in order: the player is assigned before despawnPlayer, and
	// data is set before removeAllData; a fresh client reads game -1, console false, ping 0 and IP
	// 0.0.0.0.
	const tCase cases[] = {
		{"", "c.name .. c.index .. c.game .. tostring(c.console) .. c.ping", "Alice1-1false0"},
		{"", "c.ip", "0.0.0.0"},
		{"c.player = p", "c.player == p and p.name", "Alice"},
		{"c:setData('score', 3)", "c:getData('score')", "3"},
		{"c:removeAllData()", "c:getData('score')", "nil"},
		{"c.administrator = true", "c.administrator", "true"},
		{"c:despawnPlayer()", "tostring(c.player) .. getPlayerCount()", "nil0"},
	};
	for (const tCase& test : cases)
	{
		// Rows that only read have an empty statement, which Run must still accept.
		ASSERT_TRUE(Run(test.m_pStatement)) << test.m_pStatement;
		EXPECT_EQ(Text(test.m_pExpression), test.m_pExpected) << test.m_pStatement;
	}
	// Across all the rows, exactly one packet 34 went to everyone.
	EXPECT_EQ(SentToEveryone(34).size(), 1u);
	ASSERT_TRUE(Run("c:disconnect()"));
	ASSERT_EQ(m_pServer->m_pTransport->m_Disconnects.size(), 1u);
	// The disconnect reaches the transport once, for this client's peer, with the value 13.
	EXPECT_EQ(m_pServer->m_pTransport->m_Disconnects[0], std::make_pair(pClient->m_pPeer, 13u));
}

TEST_F(ElementFunctions, BadArgumentsRaiseTheirErrors)
{
	AddClient(0, "Alice");
	ASSERT_TRUE(Run("v = torvane.createVehicle('car', Vec3()) p = torvane.createPed('cop', Vec3())"));
	struct tCase
	{
		const char* m_pStatement;
		const char* m_pError;
	};
	// Argument numbers leave out the object a method is called on, so p:giveWeapon(3) misses
	// argument 2, and property writes report their value as argument 1; calling a method with a
	// dot on the wrong object reports 'this'; getClient accepts only 0 to 255.
	const tCase cases[] = {
		{"getClient(256)", "index out of bounds"},
		{"getClient(-1)", "index out of bounds"},
		{"getClient('one')", "Expected integer for argument 1"},
		{"getConsole():disconnect()", "Cannot disconnect the console"},
		{"destroyElement(getClient(0))", "Expected Element for argument 1"},
		{"getElementsByType()", "Expected integer for argument 1"},
		{"getElementFromName(5)", "Expected string for argument 1"},
		{"torvane.createPed(5, Vec3())", "Expected string for argument 1"},
		{"torvane.createVehicle('car', 5)", "Expected Vector3D for argument 2"},
		{"torvane.createVehicle('car', Vec3(), 'north')", "Expected number for argument 3"},
		{"torvane.createObject('crate', Vec3())", "Expected Vector3D for argument 3"},
		{"torvane.createDummyElement()", "Expected Vector3D for argument 1"},
		{"p:giveWeapon(3)", "Expected integer for argument 2"},
		{"p:giveWeapon(3, 1)", "Expected integer for argument 3"},
		{"v.fix(p)", "Vehicle expected for 'this'"},
		{"p.giveWeapon(v, 1, 1, 1)", "Ped expected for 'this'"},
		{"v.engine = 1", "Expected boolean for argument 1"},
		{"v.position = 'here'", "Expected Vector3D for argument 1"},
		{"v.syncer = 'Alice'", "Expected Client for argument 1"},
		{"v.parent = getClient(0)", "Expected Element for argument 1"},
		{"v:isCreatedFor(nil)", "Expected Client for argument 1"},
		{"getClient(0).player = getClient(0)", "Expected Element for argument 1"},
		{"triggerNetworkEvent('x', 5)", "Expected Client for argument 2"},
		{"torvane.hud.message(getClient(0), 'hi')", "Expected integer for argument 3"},
		{"torvane.fadeScreen(getClient(0), true)", "Expected integer for argument 3"},
		{"server.setCVar('x')", "Expected string for argument 2"},
	};
	for (const tCase& test : cases)
		EXPECT_EQ(ErrorOf(test.m_pStatement), test.m_pError) << test.m_pStatement;
	// Only v and p remain, because none of the failing creation calls made an element.
	EXPECT_EQ(Manager()->GetObjectCount(), 2u);
	// None of the failing giveWeapon calls sent packet 115, which a successful giveWeapon sends.
	EXPECT_EQ(Transport().Find(115).size(), 0u);
}

} // namespace
} // namespace ElementScriptTest
