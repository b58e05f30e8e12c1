// The resources shipped in examples/ run in the real server as an owner would start
// them, and key binds of a script react to a client's key events.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "ClientSessionTest.h"
#include "Support/PostgresCluster.h"

namespace QuorrelTest
{
namespace
{

using QuorrelClient::Bytes;

// Key code written into the key event bodies below; the key test expects the script's SDLK_F1
// binds to fire for it.
constexpr uint32_t SDLK_F1 = 0x4000003A;

class CExampleResourcesTest : public CClientSessionTest
{
protected:
	// Copies examples/resources/<name> with all its files into the server's resources directory.
	// The parent is created first because copying a directory creates only the last level, not
	// missing parents.
	void CopyExample(const std::string& name)
	{
		const std::filesystem::path target = std::filesystem::path(m_Server.GetDirectory()) / "resources" / name;
		std::filesystem::create_directories(target.parent_path());
		std::filesystem::copy(std::filesystem::path(QUORREL_EXAMPLES_DIR) / "resources" / name, target,
			std::filesystem::copy_options::recursive);
	}
	// Runs the accounts example against the given database setting; the SQLite and PostgreSQL
	// tests share it.
	void PlayAccounts(const std::string& database);
};

// Only the multithreaded network mode is instantiated, so each test here runs once.
INSTANTIATE_TEST_SUITE_P(NetworkThread, CExampleResourcesTest, testing::Values("-multithreaded"), NetworkModeName);

// The body of a key event: flags, scan code, key code, modifiers, repeat count.
Bytes KeyEventBody(bool down, uint32_t keyCode, int32_t repeat)
{
	// Flags byte: 1 for a press, 0 for a release. The whole body is 15 bytes: the flag, two 4-byte
	// values, 2 modifier bytes and a 4-byte repeat count.
	Bytes body{static_cast<uint8_t>(down ? 1 : 0)};
	// Scan code 0x3A, then the key code, each least significant byte first: the key code
	// 0x4000003A goes out as 3A 00 00 40.
	for (uint32_t value : {0x3Au, keyCode})
		for (int i = 0; i < 4; ++i)
			body.push_back(static_cast<uint8_t>(value >> (8 * i)));
	body.push_back(0);
	body.push_back(0);
	// The repeat count is cast to unsigned so the shifts are well defined for any count; it is
	// also written least significant byte first.
	for (int i = 0; i < 4; ++i)
		body.push_back(static_cast<uint8_t>(static_cast<uint32_t>(repeat) >> (8 * i)));
	return body;
}

TEST_P(CExampleResourcesTest, WelcomeAndScoreboardGreetAnswerCommandsAndServeTheirClientParts)
{
	// Both examples are copied before the session starts, so the server finds them when it reads
	// the resource list.
	CopyExample("welcome");
	CopyExample("scoreboard");
	StartSession("<resources><resource src=\"welcome\"/><resource src=\"scoreboard\"/></resources>");
	EXPECT_TRUE(OutputHasLineWith("START: Resource welcome started."));
	EXPECT_TRUE(OutputHasLineWith("START: Resource scoreboard started."));

	CTestClient ada;
	CTestClient bo;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	ASSERT_TRUE(ada.WaitForChat("Welcome to").has_value());
	ASSERT_TRUE(AdmitAndJoin(bo, "Bo"));
	EXPECT_TRUE(ada.WaitForChat("Bo has joined the server.").has_value());
	// Bo holds the client parts of both started resources.
	ASSERT_EQ(bo.GetResources().size(), 2u);

	ASSERT_TRUE(bo.Command("players", ""));
	std::optional<QuorrelClient::tChatLine> line = bo.WaitForChat("online:");
	ASSERT_TRUE(line.has_value());
	// The list gives the count and each client by slot: Ada joined first and got slot 0, Bo got
	// slot 1.
	EXPECT_EQ(line->m_strText, "2 online: [0] Ada, [1] Bo");

	// pm takes the target slot first, so 0 addresses Ada.
	ASSERT_TRUE(bo.Command("pm", "0 see you at the docks"));
	EXPECT_TRUE(ada.WaitForChat("[PM from Bo] see you at the docks").has_value());
	ASSERT_TRUE(ada.Command("me", "waves"));
	EXPECT_TRUE(bo.WaitForChat("* Ada waves").has_value());
	// Ada is no administrator, so the kick is refused.
	ASSERT_TRUE(ada.Command("kick", "1"));
	EXPECT_TRUE(ada.WaitForChat("Only administrators can kick.").has_value());
	ASSERT_TRUE(ada.Command("score", ""));
	EXPECT_TRUE(ada.WaitForChat("Your score: 0").has_value());

	ASSERT_TRUE(bo.Quit());
	EXPECT_TRUE(ada.WaitForChat("Bo has left the server (quit).").has_value());
	// "rror" matches both "Error" and "error", so any error line in the server output fails the
	// test.
	EXPECT_EQ(m_Server.GetOutput().find("rror"), std::string::npos) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CExampleResourcesTest, FreeRoamSpawnsPlayersMakesVehiclesAndAnswersTheClientScript)
{
	CopyExample("freeroam");
	StartSession("<resources><resource src=\"freeroam\"/></resources>");
	ASSERT_TRUE(OutputHasLineWith("START: Resource freeroam started."));

	CTestClient ada;
	CTestClient bo;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	ASSERT_TRUE(AdmitAndJoin(bo, "Bo"));
	// Both players must exist with ids above zero before Bo can be expected to see Ada's.
	for (CTestClient* pClient : {&ada, &bo})
		ASSERT_TRUE(pClient->WaitUntil([pClient] { return pClient->GetPlayerId().value_or(-1) > 0; }))
			<< m_Server.GetOutput(true);
	const int32_t iAdaPlayer = *ada.GetPlayerId();
	// Spawn points lie close together: each sees the other's player.
	ASSERT_TRUE(bo.WaitUntil([&] {
		// Created elements from all of Bo's create lists, as (code, id) pairs.
		auto created = AllCreatedElements(bo);
		return std::find(created.begin(), created.end(), std::make_pair(30, iAdaPlayer)) != created.end();
	})) << m_Server.GetOutput(true);

	ASSERT_TRUE(ada.Command("car", "taxi"));
	std::optional<QuorrelClient::tChatLine> ready = ada.WaitForChat("Your taxi is ready");
	ASSERT_TRUE(ready.has_value()) << m_Server.GetOutput(true);
	// The id follows "vehicle ", which is 8 characters long. A reply ending in "vehicle 12" yields
	// 12, and stoi stops at the first non-digit.
	const int32_t iVehicle = std::stoi(ready->m_strText.substr(ready->m_strText.find("vehicle ") + 8));
	ASSERT_TRUE(bo.WaitUntil([&] {
		auto created = AllCreatedElements(bo);
		return std::find(created.begin(), created.end(), std::make_pair(38, iVehicle)) != created.end();
	})) << m_Server.GetOutput(true);

	// Ada walks; Bo sees her player move.
	ASSERT_TRUE(ada.MovePlayer(Vantor3D::CVector3D(6.5f, 1.0f, 3.0f)));
	// Waits for Bo's copy of Ada's player to take the new x. 6.5 is exact in float, so the
	// equality check is reliable.
	ASSERT_TRUE(bo.WaitUntil([&] {
		const QuorrelClient::tWorldElement* pAda = bo.GetWorld().Find(iAdaPlayer);
		return pAda && pAda->m_Motion.m_vecPosition.x == 6.5f;
	})) << m_Server.GetOutput(true);

	// Ada takes the driver's seat: Bo is told, and the vehicle's sync passes to Ada.
	ASSERT_TRUE(ada.SendPacket(QuorrelClient::PACKET_VEHICLE_SEAT_121,
		QuorrelClient::EncodeVehicleSeat(iAdaPlayer, iVehicle, 0, 0, 0)));
	EXPECT_NE(bo.WaitForPacket(QuorrelClient::PACKET_VEHICLE_SEAT_121), nullptr);
	// The syncer change arrives asynchronously, so the test waits for it rather than checking
	// once.
	EXPECT_TRUE(ada.WaitUntil([&] { return ada.IsSyncerOf(iVehicle); })) << m_Server.GetOutput(true);

	ASSERT_TRUE(ada.Chat("nice ride"));
	EXPECT_TRUE(bo.WaitForChat("Ada: nice ride").has_value());

	// world 7 moves Bo into another world, and pos then names that world in its answer.
	ASSERT_TRUE(bo.Command("world", "7"));
	EXPECT_TRUE(bo.WaitForChat("You are in world 7.").has_value());
	ASSERT_TRUE(bo.Command("pos", ""));
	EXPECT_TRUE(bo.WaitForChat(", world 7").has_value());

	Vantor3D::CArgumentArray arguments;
	arguments.AddNumber(1);
	ASSERT_TRUE(ada.NetworkEvent("freeroam:hello", arguments));
	ASSERT_TRUE(ada.WaitUntil([&ada] { return !ada.GetNetworkEvents().empty(); })) << m_Server.GetOutput(true);
	EXPECT_EQ(ada.GetNetworkEvents().front().m_strName, "freeroam:welcome");

	// Bo, now in another world, leaves Ada's view; quitting is announced to her.
	ASSERT_TRUE(ada.WaitUntil([&] { return !ada.GetWorld().Has(*bo.GetPlayerId()); })) << m_Server.GetOutput(true);
	ASSERT_TRUE(bo.Quit());
	// The quit shows up as a client event with m_bJoined false and Bo's name, which is separate
	// from the element leaving Ada's view.
	EXPECT_TRUE(ada.WaitUntil([&] {
		for (const QuorrelClient::tClientEvent& event : ada.GetClientEvents())
		{
			if (!event.m_bJoined && event.m_strName == "Bo")
				return true;
		}
		return false;
	}));
	EXPECT_EQ(m_Server.GetOutput().find("rror"), std::string::npos) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CExampleResourcesTest, PlaytimeInJavaScriptAnswersPlayersAndTheConsole)
{
	CopyExample("playtime");
	CopyExample("welcome");
	StartSession("<resources><resource src=\"welcome\"/><resource src=\"playtime\"/></resources>");
	// Both the start line and the script's own ready line must appear before any client joins.
	EXPECT_TRUE(OutputHasLineWith("START: Resource playtime started."));
	EXPECT_TRUE(OutputHasLineWith("playtime: ready"));

	CTestClient ada;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	ASSERT_TRUE(ada.Command("playtime", ""));
	EXPECT_TRUE(ada.WaitForChat("You have played ").has_value()) << m_Server.GetOutput(true);

	// Typed on the console, script commands answer the console.
	ASSERT_TRUE(m_Server.SendLine("playtime"));
	// The reply goes to the console, so it is awaited in the server output rather than in a
	// client's chat.
	EXPECT_TRUE(m_Server.WaitForLine("Ada: ")) << m_Server.GetOutput(true);
	// players, from the welcome example, also answers the console; only Ada is online.
	ASSERT_TRUE(m_Server.SendLine("players"));
	EXPECT_TRUE(m_Server.WaitForLine("1 online: [0] Ada")) << m_Server.GetOutput(true);

	ASSERT_TRUE(ada.Quit());
	// Her quit makes the script log her play time.
	EXPECT_TRUE(m_Server.WaitForLine("playtime: Ada played ")) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CExampleResourcesTest, SquirrelDeathmatchSpawnsCountsKillsMakesCratesAndAnswersStandings)
{
	CopyExample("deathmatch");
	StartSession("<resources><resource src=\"deathmatch\"/></resources>");
	ASSERT_TRUE(OutputHasLineWith("START: Resource deathmatch started.")) << m_Server.GetOutput(true);
	EXPECT_TRUE(OutputHasLineWith("deathmatch: ready (first to 10 kills)"));

	CTestClient ada;
	CTestClient bo;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	ASSERT_TRUE(ada.WaitForChat("Deathmatch: first to 10 kills wins.").has_value()) << m_Server.GetOutput(true);
	ASSERT_TRUE(AdmitAndJoin(bo, "Bo"));
	for (CTestClient* pClient : {&ada, &bo})
		ASSERT_TRUE(pClient->WaitUntil([pClient] { return pClient->GetPlayerId().value_or(-1) > 0; }))
			<< m_Server.GetOutput(true);

	ASSERT_TRUE(ada.Command("kills", ""));
	// The kill limit of 10 from the greeting also appears in the kill count.
	EXPECT_TRUE(ada.WaitForChat("Your kills: 0 of 10").has_value());
	ASSERT_TRUE(bo.Command("top", ""));
	EXPECT_TRUE(bo.WaitForChat("Leaders: ").has_value());

	// A crate is an object element that the other player sees.
	ASSERT_TRUE(ada.Command("crate", ""));
	std::optional<QuorrelClient::tChatLine> ready = ada.WaitForChat("Your crate is ready");
	ASSERT_TRUE(ready.has_value()) << m_Server.GetOutput(true);
	// 7 is the length of "object ": a reply ending in "object 5" gives 5.
	const int32_t iCrate = std::stoi(ready->m_strText.substr(ready->m_strText.find("object ") + 7));
	ASSERT_TRUE(bo.WaitUntil([&] {
		auto created = AllCreatedElements(bo);
		return std::find(created.begin(), created.end(), std::make_pair(134, iCrate)) != created.end();
	})) << m_Server.GetOutput(true);

	Vantor3D::CArgumentArray arguments;
	// An empty argument list; the reply uses the request's name.
	ASSERT_TRUE(bo.NetworkEvent("deathmatch:standings", arguments));
	ASSERT_TRUE(bo.WaitUntil([&bo] { return !bo.GetNetworkEvents().empty(); })) << m_Server.GetOutput(true);
	const QuorrelClient::tNetworkEvent& standings = bo.GetNetworkEvents().front();
	EXPECT_EQ(standings.m_strName, "deathmatch:standings");
	// Two arguments: the kill limit 10 and a nested array of four entries.
	ASSERT_EQ(standings.m_pArguments->GetArrayCount(), 2u);
	int32_t iLimit = 0;
	standings.m_pArguments->GetAt(0)->ToNumber(iLimit);
	EXPECT_EQ(iLimit, 10);
	ASSERT_TRUE(standings.m_pArguments->GetAt(1)->IsArray());
	EXPECT_EQ(static_cast<Vantor3D::CArgumentArray*>(standings.m_pArguments->GetAt(1))->GetArrayCount(), 4u);

	ASSERT_TRUE(ada.Quit());
	EXPECT_EQ(m_Server.GetOutput().find("rror"), std::string::npos) << m_Server.GetOutput(true);
	StopServer();
}

// Registration, login, money and the top ten; the same script on SQLite and, with one
// setting changed, on PostgreSQL.
void CExampleResourcesTest::PlayAccounts(const std::string& database)
{
	CopyExample("accounts");
	// The database setting is the only thing that differs between the two runs; the resource list
	// is the same.
	StartSession("<database>" + database + "</database><resources><resource src=\"accounts\"/></resources>");
	ASSERT_TRUE(m_Server.WaitForLine("accounts: ready")) << m_Server.GetOutput(true);

	CTestClient ada;
	CTestClient bo;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	ASSERT_TRUE(AdmitAndJoin(bo, "Bo"));
	ASSERT_TRUE(ada.Command("money", ""));
	// Commands that need an account give this answer before login.
	EXPECT_TRUE(ada.WaitForChat("Log in first").has_value());
	ASSERT_TRUE(ada.Command("register", "hunter22"));
	EXPECT_TRUE(ada.WaitForChat("Registered and logged in. You have 100 coins.").has_value()) << m_Server.GetOutput(true);
	// A second registration with the same name is refused.
	ASSERT_TRUE(ada.Command("register", "hunter22"));
	EXPECT_TRUE(ada.WaitForChat("exists already").has_value());
	ASSERT_TRUE(ada.Command("work", ""));
	// 100 starting coins plus 10 earned gives 110.
	EXPECT_TRUE(ada.WaitForChat("You earned 10 coins and now have 110.").has_value()) << m_Server.GetOutput(true);
	// Quotes and SQL in the password: the later login with the same text, and the top list still
	// holding both accounts, show that the password was stored as plain data.
	ASSERT_TRUE(bo.Command("register", "a'); DROP TABLE accounts; --"));
	EXPECT_TRUE(bo.WaitForChat("Registered and logged in.").has_value());
	ASSERT_TRUE(bo.Quit());

	// Bo rejoins as a new client under the same name; his account and its 100 coins persist.
	CTestClient bo2;
	ASSERT_TRUE(AdmitAndJoin(bo2, "Bo"));
	ASSERT_TRUE(bo2.Command("login", "wrong password"));
	EXPECT_TRUE(bo2.WaitForChat("Wrong name or password.").has_value());
	ASSERT_TRUE(bo2.Command("login", "a'); DROP TABLE accounts; --"));
	EXPECT_TRUE(bo2.WaitForChat("Welcome back! You have 100 coins.").has_value()) << m_Server.GetOutput(true);
	ASSERT_TRUE(bo2.Command("top", ""));
	// Ranked by coins, highest first, with names in lower case: ada 110, then bo 100.
	EXPECT_TRUE(bo2.WaitForChat("Top 2: 1. ada 110, 2. bo 100").has_value()) << m_Server.GetOutput(true);

	// The password never appears in the server output.
	EXPECT_EQ(m_Server.GetOutput().find("hunter22"), std::string::npos);
	EXPECT_EQ(m_Server.GetOutput().find("rror"), std::string::npos) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CExampleResourcesTest, AccountsRegisterLogInEarnAndRankOnSqlite)
{
	PlayAccounts("sqlite:server");
	// Only a bcrypt hash reaches the file.
	sqlite3* pDb = nullptr;
	// sqlite:server puts the database in data/server.db, which is opened read-only here.
	ASSERT_EQ(sqlite3_open_v2((m_Server.GetDirectory() + "/data/server.db").c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr),
		SQLITE_OK);
	sqlite3_stmt* pStatement = nullptr;
	ASSERT_EQ(sqlite3_prepare_v2(pDb, "SELECT password FROM accounts WHERE name = 'ada'", -1, &pStatement, nullptr), SQLITE_OK);
	ASSERT_EQ(sqlite3_step(pStatement), SQLITE_ROW);
	const std::string stored = reinterpret_cast<const char*>(sqlite3_column_text(pStatement, 0));
	// rfind at position 0 matches only a prefix, so the stored value must start with $2.
	EXPECT_EQ(stored.rfind("$2", 0), 0u) << stored;
	EXPECT_EQ(stored.find("hunter22"), std::string::npos);
	sqlite3_finalize(pStatement);
	sqlite3_close(pDb);
}

TEST_P(CExampleResourcesTest, AccountsRunUnchangedOnPostgres)
{
	// Without PostgreSQL binaries the test is skipped, not failed.
	if (!TestSupport::CPostgresCluster::BinariesPresent())
		GTEST_SKIP() << "PostgreSQL binaries not found in " << TestSupport::CPostgresCluster::BIN_DIR << "; skipped";
	TestSupport::CPostgresCluster cluster;
	// If Create fails, the test stops with the cluster's error text.
	ASSERT_TRUE(cluster.Create()) << cluster.m_Error;
	PlayAccounts(cluster.GetURL());
	// The connection URL is not echoed into the server output.
	EXPECT_EQ(m_Server.GetOutput().find("postgresql://"), std::string::npos);
}

// The example server.xml starts every example resource, and each of them starts.
TEST_P(CExampleResourcesTest, TheExampleConfigurationStartsEveryExample)
{
	std::string config;
	{
		// Reads the whole example server.xml into a string; the inner scope closes the file right
		// away.
		std::ifstream file(std::filesystem::path(QUORREL_EXAMPLES_DIR) / "server.xml");
		config.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
	}
	for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QUORREL_EXAMPLES_DIR) / "resources"))
	{
		const std::string name = entry.path().filename().string();
		// Each example directory must appear with exactly this spelling, including the space
		// before />.
		EXPECT_NE(config.find("<resource src=\"" + name + "\" />"), std::string::npos) << name;
		CopyExample(name);
	}
	const size_t uStart = config.find("<resources>");
	const size_t uEnd = config.find("</resources>");
	ASSERT_TRUE(uStart != std::string::npos && uEnd != std::string::npos);
	// 12 is the length of "</resources>", so the substring runs through the closing tag. With
	// <resources> at 100 and </resources> at 400, it takes 312 characters starting at 100.
	StartSession(config.substr(uStart, uEnd + 12 - uStart));
	// Six resources are expected to load with none failing.
	EXPECT_TRUE(OutputHasLineWith("6/6 Resources loaded, 0 failed")) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CExampleResourcesTest, KeyBindsFireForTheirStateAndRepeatsOnlyWhenAsked)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/keys/meta.xml",
		"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
	// Three binds on one key: one for presses, one for releases, and one for both states that also
	// takes repeats through its final true argument.
	ASSERT_TRUE(m_Server.WriteFile("resources/keys/server.lua",
		"bindKey(SDLK_F1, KEYSTATE_DOWN, function(e, client) print('down ' .. client.name .. ' ' .. e['repeat']) end)\n"
		"bindKey(SDLK_F1, KEYSTATE_UP, function(e, client) print('up ' .. client.name) end)\n"
		"bindKey(SDLK_F1, KEYSTATE_BOTH, function(e, client) print('held ' .. e['repeat']) end, true)\n"));
	StartSession("<resources><resource src=\"keys\"/></resources>");

	CTestClient ada;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	// A press with repeat 0, a press with repeat 3, then a release, each sent as packet 27.
	ASSERT_TRUE(ada.SendPacket(27, KeyEventBody(true, SDLK_F1, 0)));
	ASSERT_TRUE(ada.SendPacket(27, KeyEventBody(true, SDLK_F1, 3)));
	ASSERT_TRUE(ada.SendPacket(27, KeyEventBody(false, SDLK_F1, 0)));
	// A cut body is dropped without effect.
	ASSERT_TRUE(ada.SendPacket(27, Bytes{1, 0x3A}));
	// The chat line travels after the key packets, so once it comes back the server has handled
	// them.
	ASSERT_TRUE(ada.Chat("done"));
	ASSERT_TRUE(ada.WaitForChat("done").has_value());
	// Trace: the press with repeat 0 fires down and held 0. The repeat 3 fires only held 3,
	// because the down bind takes no repeats. The release fires up and held 0. So held 0 appears
	// twice, and "down Ada 3" never does.
	EXPECT_TRUE(WaitForExactLineCount("down Ada 0", 1)) << m_Server.GetOutput(true);
	EXPECT_TRUE(WaitForExactLineCount("held 3", 1));
	EXPECT_TRUE(WaitForExactLineCount("up Ada", 1));
	EXPECT_TRUE(WaitForExactLineCount("held 0", 2));
	EXPECT_FALSE(OutputHasLineWith("down Ada 3"));
	StopServer();
}

} // namespace
} // namespace QuorrelTest
