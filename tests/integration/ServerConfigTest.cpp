// server.xml as the real server reads it: settings that end start-up with the
// key prompt, and settings whose errors are only reported.
#include <sys/socket.h>

#include <optional>

#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

const char PROMPT[] = "Press any key to continue ...";

enum eConfigFile
{
	CONFIG_WITH_SETTINGS, // the test's server.xml with the case's settings
	CONFIG_RAW,           // the settings are the whole file
	CONFIG_NONE,          // no server.xml at all
};

struct tStartFailureCase
{
	const char* m_pName;
	eConfigFile m_eFile;
	const char* m_pSettings;
	std::vector<std::string> m_Arguments;
	const char* m_pError;
	bool m_bGamePortTaken = false;
	// The error comes after the configuration has scanned the resources.
	bool m_bAfterScan = false;
};

void PrintTo(const tStartFailureCase& test, std::ostream* pStream)
{
	*pStream << test.m_pName;
}

class CStartFailureTest : public CServerTest, public testing::WithParamInterface<tStartFailureCase>
{
};

TEST_P(CStartFailureTest, LogsOneErrorAndWaitsForAKeyBeforeExitingWithOne)
{
	const tStartFailureCase& test = GetParam();
	if (test.m_eFile == CONFIG_WITH_SETTINGS)
	{
		ASSERT_TRUE(m_Server.WriteConfig(Config(test.m_pSettings)));
	}
	else if (test.m_eFile == CONFIG_RAW)
	{
		ASSERT_TRUE(m_Server.WriteConfig(test.m_pSettings));
	}
	std::optional<CPortHolder> holder;
	if (test.m_bGamePortTaken)
	{
		holder.emplace(SOCK_DGRAM, m_usPort);
		ASSERT_TRUE(holder->IsHeld());
	}

	ASSERT_TRUE(m_Server.Start(test.m_Arguments));
	ASSERT_TRUE(m_Server.WaitForText(PROMPT)) << m_Server.GetOutput(true);
	EXPECT_TRUE(m_Server.IsRunning()) << "the prompt must wait for a key";
	ASSERT_TRUE(m_Server.SendRaw("k"));
	EXPECT_EQ(m_Server.WaitForExit(), 1);

	// A failure after the configuration was read follows the two start lines.
	std::string expected = test.m_bAfterScan || test.m_bGamePortTaken ? ScanOutput() : "";
	if (test.m_bGamePortTaken)
		expected += Green("Server is starting...") + Green("Multithreading: enabled");
	expected += Red(test.m_pError) + PROMPT + "\n";
	EXPECT_EQ(m_Server.GetOutput(), expected);
	// Standard input is a pipe, not a terminal.
	EXPECT_NE(m_Server.GetErrors().find("tcsetattr()"), std::string::npos) << m_Server.GetErrors();
}

const char MAX_PLAYERS_LOW[] = "The max players should at least be 1!";
const char MAX_PLAYERS_HIGH[] = "The max players should not be set to anything more than 127!";
const char STREAM_INTERVAL[] =
	"The streaminterval must be greater than or equal to 500 and less than or equal to 5000!";
const char NO_CONFIG[] = "I can't start because server.xml doesn't exist...";

INSTANTIATE_TEST_SUITE_P(Cases, CStartFailureTest,
	testing::Values(
		tStartFailureCase{"MaxPlayersNotANumber", CONFIG_WITH_SETTINGS, "<maxplayers>abc</maxplayers>", {},
			MAX_PLAYERS_LOW},
		tStartFailureCase{"MaxPlayersNegative", CONFIG_WITH_SETTINGS, "<maxplayers>-1</maxplayers>", {},
			MAX_PLAYERS_HIGH},
		tStartFailureCase{"MaxPlayersAbove127", CONFIG_WITH_SETTINGS, "<maxplayers>200</maxplayers>", {},
			MAX_PLAYERS_HIGH},
		tStartFailureCase{"RConPortEqualsHttpPort", CONFIG_WITH_SETTINGS,
			"<rcon>true</rcon><rconport>{port}</rconport>", {}, "The rconport and httpport cannot match!"},
		tStartFailureCase{"StreamIntervalBelow500", CONFIG_WITH_SETTINGS, "<streaminterval>499</streaminterval>",
			{}, STREAM_INTERVAL, false, true},
		tStartFailureCase{"StreamIntervalAbove5000", CONFIG_WITH_SETTINGS,
			"<streaminterval>5001</streaminterval>", {}, STREAM_INTERVAL, false, true},
		tStartFailureCase{"NoConfigFile", CONFIG_NONE, "", {}, NO_CONFIG},
		// The message names server.xml even when another file was asked for.
		tStartFailureCase{"NamedConfigFileMissing", CONFIG_WITH_SETTINGS, "", {"-config", "other.xml"}, NO_CONFIG},
		tStartFailureCase{"ConfigNotXml", CONFIG_RAW, "<config><port>22000</config", {},
			"I can't start because server.xml failed to parse..."},
		tStartFailureCase{"GamePortTaken", CONFIG_WITH_SETTINGS, "", {}, "Failed to start the server!", true}),
	[](const testing::TestParamInfo<tStartFailureCase>& info) { return std::string(info.param.m_pName); });

TEST_F(CServerTest, ReadsTheConfigFileNamedOnTheCommandLine)
{
	ASSERT_TRUE(m_Server.WriteFile("other.xml", Config("<maxplayers>5</maxplayers>")));
	StartServer({"-config", "other.xml"});
	StopServer();
	EXPECT_EQ(m_Server.GetOutput(), StartOutput(m_usPort, 5) + Green("Server shutting down..."));
}

struct tToleratedCase
{
	const char* m_pName;
	const char* m_pSettings;
	std::vector<std::string> m_Errors;
	int m_iMaxPlayers = 32;
	// The errors come after the configuration has scanned the resources.
	bool m_bAfterScan = false;
};

void PrintTo(const tToleratedCase& test, std::ostream* pStream)
{
	*pStream << test.m_pName;
}

class CToleratedConfigTest : public CServerTest, public testing::WithParamInterface<tToleratedCase>
{
};

TEST_P(CToleratedConfigTest, ReportsErrorsAndStartsAnyway)
{
	const tToleratedCase& test = GetParam();
	StartServerWithConfig(test.m_pSettings);
	StopServer();
	std::string errors;
	for (const std::string& error : test.m_Errors)
		errors += Red(error);
	std::string expected = test.m_bAfterScan ? ScanOutput() + errors : errors + ScanOutput();
	expected += RunOutput(m_usPort, test.m_iMaxPlayers) + Green("Server shutting down...");
	EXPECT_EQ(m_Server.GetOutput(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CToleratedConfigTest,
	testing::Values(tToleratedCase{"StreamInterval500", "<streaminterval>500</streaminterval>", {}},
		tToleratedCase{"StreamInterval5000", "<streaminterval>5000</streaminterval>", {}},
		tToleratedCase{"MaxPlayers1", "<maxplayers>1</maxplayers>", {}, 1},
		tToleratedCase{"MaxPlayers127", "<maxplayers>127</maxplayers>", {}, 127},
		tToleratedCase{"SettingNamesIgnoreCase", "<MaxPlayers>7</MaxPlayers>", {}, 7},
		tToleratedCase{"RConOffWithSamePorts", "<rcon>false</rcon><rconport>{port}</rconport>", {}},
		tToleratedCase{"SyncMethodInCapitals", "<syncmethod>REPLAY</syncmethod>", {}},
		tToleratedCase{"SyncMethodUnknown", "<syncmethod>bogus</syncmethod>",
			{"Invalid syncmethod specified, using interval!"}},
		tToleratedCase{"SyncPriorityUnknown", "<syncpacketpriority>bogus</syncpacketpriority>",
			{"Invalid syncpriority specified, using low!"}},
		// CVars are read before rules, each in document order.
		tToleratedCase{"IncompleteCVarsAndRules",
			"<rule value=\"1\"/><rule name=\"mode\"/><cvar value=\"1\"/><cvar name=\"gravity\"/>"
			"<cvar name=\"ok\" value=\"1\"/><rule name=\"ok\" value=\"1\"/>",
			{"CVar in config without name attribute!", "CVar gravity in config without value attribute!",
				"Rule in config without name attribute!", "Rule mode in config without value attribute!"},
			32, true}),
	[](const testing::TestParamInfo<tToleratedCase>& info) { return std::string(info.param.m_pName); });

} // namespace
} // namespace QuorrelTest
