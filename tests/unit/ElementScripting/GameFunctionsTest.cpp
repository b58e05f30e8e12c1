// The game's namespace, its hud, the server settings, CVars and defines as scripts
// see them.
#include "ElementScripting/ElementScriptFixture.h"

namespace ElementScriptTest
{
namespace
{

// Every test here starts with Alice in slot 0 and Bob in slot 1; the per-client cases target slot
// 1, so SentTo(id, 1) isolates them.
class GameFunctions : public CElementScriptFixture
{
protected:
	void SetUp() override
	{
		CElementScriptFixture::SetUp();
		AddClient(0, "Alice");
		AddClient(1, "Bob");
	}
};

TEST_F(GameFunctions, EachFunctionSendsItsPacket)
{
	struct tCase
	{
		const char* m_pStatement;
		uint32_t m_uPacket;
		bool m_bEveryone;
		Bytes m_Body;
	};
	// The cases mix the torvane and game names. The two fadeScreen cases show the argument layout:
	// true is sent as U8(1) before two I32s, while a number in that position goes out as its own
	// U8, here 3, and the missing last argument is sent as I32 0.
	const tCase cases[] = {
		{"torvane.createExplosion(Vec3(1, 2, 3), 4, 5.5)", 102, true,
			CExpected(0).F32(1).F32(2).F32(3).F32(4).F32(5.5f).Body()},
		{"game.changePlayerMap(getClient(1), 'harbour')", 101, false, CExpected(0).Str("harbour").Body()},
		{"torvane.fadeScreen(getClient(1), true, -2, 7)", 107, false, CExpected(0).U8(1).I32(-2).I32(7).Body()},
		{"torvane.fadeScreen(getClient(1), 3, 1000)", 107, false, CExpected(0).U8(3).I32(1000).I32(0).Body()},
		{"torvane.hud.message(getClient(1), 'hello', 9)", 103, false, CExpected(0).Str("hello").I32(9).Body()},
		{"torvane.hud.announce(getClient(1), 'go', 2.5)", 104, false, CExpected(0).Str("go").F32(2.5f).Body()},
		{"game.hud.enableMap(getClient(1), true)", 105, false, CExpected(0).U8(1).Body()},
		{"torvane.hud.showCountdown(getClient(1), 3)", 106, false, CExpected(0).U8(3).Body()},
	};
	for (const tCase& test : cases)
	{
		// Sends are cleared per case, so the check for exactly one send covers only this
		// statement.
		Transport().m_Sends.clear();
		ASSERT_TRUE(Run(test.m_pStatement)) << test.m_pStatement;
		ASSERT_EQ(Transport().m_Sends.size(), 1u) << test.m_pStatement;
		std::vector<Bytes> sent = test.m_bEveryone ? SentToEveryone(test.m_uPacket) : SentTo(test.m_uPacket, 1);
		EXPECT_EQ(sent, std::vector<Bytes>{test.m_Body}) << test.m_pStatement;
		// Both broadcast and per-client sends must carry the reliable flag.
		EXPECT_EQ(Transport().m_Sends[0].m_Flags & PACKETFLAGS_RELIABLE, PACKETFLAGS_RELIABLE);
	}
	// changePlayerMap goes to one client only and leaves the server's own map name empty.
	EXPECT_EQ(Text("torvane.mapName"), "");
}

TEST_F(GameFunctions, ChangeMapKeepsAtMost63CharactersAndTellsEveryone)
{
	ASSERT_TRUE(Run("torvane.changeMap('docks')"));
	// The name set through torvane reads back through game.
	EXPECT_EQ(Text("game.mapName"), "docks");
	EXPECT_EQ(SentToEveryone(101), std::vector<Bytes>{CExpected(0).Str("docks").Body()});
	ASSERT_TRUE(Run("torvane.changeMap(string.rep('m', 100))"));
	// 100 'm' characters go in and only 63 are kept.
	EXPECT_EQ(Text("#torvane.mapName"), "63");
}

TEST_F(GameFunctions, ServerSettingsAreReadOnly)
{
	// The settings are written on the server object directly; the cases not set here read the
	// server's defaults.
	m_pServer->m_Settings.m_usSyncInterval = 45;
	m_pServer->m_Settings.m_iSyncMethod = 2;
	m_pServer->m_Settings.m_MinClientVersion[0] = 1;
	m_pServer->m_Settings.m_MinClientVersion[1] = 2;
	m_pServer->m_Settings.m_MinClientVersion[2] = 3;
	m_pServer->m_Settings.m_MinClientVersion[3] = 4;
	snprintf(m_pServer->m_Settings.m_szBindIP, sizeof(m_pServer->m_Settings.m_szBindIP), "127.0.0.1");
	struct tCase
	{
		const char* m_pExpression;
		const char* m_pExpected;
	};
	const tCase cases[] = {
		{"server.syncInterval .. server.syncMethod", "452"},
		{"server.minClientVersion", "1.2.3"},
		{"server.bindIP", "127.0.0.1"},
		{"server.rcon and 1 or 0", "0"},
		{"server.rconPort .. ' ' .. server.httpPort", "23000 22000"},
		{"tostring(server.httpServer) .. tostring(server.listed) .. tostring(server.duplicateNames)",
			"truefalsefalse"},
		{"server.streamInDistance .. ' ' .. server.streamOutDistance", "100.0 200.0"},
		{"server.syncLocalEntities", "false"},
		{"server.logPath", ""},
	};
	for (const tCase& test : cases)
		EXPECT_EQ(Text(test.m_pExpression), test.m_pExpected) << test.m_pExpression;
	// Assigning to any server property fails with the readonly error, which ErrorOf returns
	// without its position.
	EXPECT_EQ(ErrorOf("server.syncInterval = 5"), "property 'syncInterval' readonly");
}

TEST_F(GameFunctions, CVarsAreSetAndSentUnlessReadOnly)
{
	m_pServer->m_CVars.Set("Fixed", "yes");
	m_pServer->m_CVars.Find("Fixed")->m_bReadOnly = true;
	ASSERT_TRUE(Run("server.setCVar('speed', 3) server.setCVar('mode', 'race')"));
	// CVar names are matched without regard to case: 'SPEED' finds 'speed'. The number 3 comes
	// back as "3", and an unknown name gives nil.
	EXPECT_EQ(Text("server.getCVar('SPEED') .. server.getCVar('mode') .. tostring(server.getCVar('none'))"),
		"3racenil");
	// Each successful set broadcasts one packet 30, so two sets give two bodies.
	EXPECT_EQ(SentToEveryone(30).size(), 2u);
	EXPECT_EQ(ErrorOf("server.setCVar('fixed', 'no')"), "CVar fixed is read-only");
	EXPECT_EQ(Text("server.getCVar('Fixed')"), "yes");
	// The refused set on 'fixed', which finds 'Fixed' whatever the case, changes neither the value
	// nor the count of broadcasts.
	EXPECT_EQ(SentToEveryone(30).size(), 2u);
}

TEST_F(GameFunctions, SetPasswordReplacesTheJoinPassword)
{
	ASSERT_TRUE(Run("server.setPassword('secret')"));
	EXPECT_TRUE(m_pServer->m_Settings.m_Password.IsSet());
	EXPECT_TRUE(m_pServer->m_Settings.m_Password.Verify("secret"));
	ASSERT_TRUE(Run("server.setPassword('')"));
	// An empty string clears the password instead of setting an empty one.
	EXPECT_FALSE(m_pServer->m_Settings.m_Password.IsSet());
}

TEST_F(GameFunctions, DefinesHaveTheirValues)
{
	struct tCase
	{
		const char* m_pName;
		const char* m_pValue;
	};
	// The concatenated cases compare several defines at once as one string, so "0123" means the
	// four chat types are 0, 1, 2 and 3 in that order.
	const tCase cases[] = {
		{"INVALID_NETWORK_ID", "-1"},
		{"INVALID_CLIENT_ID", "-1"},
		{"ELEMENT_ELEMENT", "0"},
		{"ELEMENT_ENTITY", "6"},
		{"ELEMENT_PED", "14"},
		{"ELEMENT_PLAYER", "30"},
		{"ELEMENT_VEHICLE", "38"},
		{"ELEMENT_DUMMY", "70"},
		{"ELEMENT_OBJECT", "134"},
		{"SERVER_VERSION_MAJOR .. SERVER_VERSION_MINOR .. SERVER_VERSION_PATCH", "160"},
		{"GAME_UNKNOWN", "0"},
		{"GAME_TORVANE_ONE .. GAME_TORVANE_TWO .. GAME_TORVANE_THREE .. GAME_TORVANE_ONE_RM", "10111213"},
		{"GAME_RASTAN_ONE .. GAME_RASTAN_TWO .. GAME_RASTAN_THREE .. GAME_RASTAN_FOUR .. GAME_RASTAN_FOUR_EXT", "12356"},
		{"CHAT_TYPE_NONE .. CHAT_TYPE_CHAT .. CHAT_TYPE_INFO .. CHAT_TYPE_DEBUG", "0123"},
	};
	for (const tCase& test : cases)
		EXPECT_EQ(Text(test.m_pName), test.m_pValue) << test.m_pName;
}

} // namespace
} // namespace ElementScriptTest
