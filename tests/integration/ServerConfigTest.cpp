// server.xml as the real server reads it: settings that end start-up (with the key
// prompt when a person sits at a terminal), settings whose errors are only reported,
// and values read differently from what was written.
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
	// The start of the line that explains the error, right after it; none when empty.
	std::string m_Explanation = {};
};

void PrintTo(const tStartFailureCase& test, std::ostream* pStream)
{
	*pStream << test.m_pName;
}

class CStartFailureTest : public CServerTest, public testing::WithParamInterface<tStartFailureCase>
{
};

TEST_P(CStartFailureTest, LogsTheErrorAndItsCauseAndExitsWithOneWithoutAPromptOnAPipe)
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

	// Standard input is an open pipe: nobody can press a key, so nothing waits for one.
	ASSERT_TRUE(m_Server.Start(test.m_Arguments));
	EXPECT_EQ(m_Server.WaitForExit(), 1);

	// A failure after the configuration was read follows the two start lines.
	std::string expected = test.m_bAfterScan || test.m_bGamePortTaken ? ScanOutput() : "";
	if (test.m_bGamePortTaken)
		expected += Green("Server is starting...") + Green("Multithreading: enabled");
	expected += Red(test.m_pError);
	const std::string output = m_Server.GetOutput();
	ASSERT_TRUE(output.starts_with(expected)) << m_Server.GetOutput(true);
	const std::string rest = output.substr(expected.size());
	if (test.m_Explanation.empty())
		EXPECT_EQ(rest, "");
	else
	{
		EXPECT_TRUE(rest.starts_with("\033[31;1m" + WithPort(test.m_Explanation, m_usPort))) << rest;
		EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
	}
	EXPECT_EQ(output.find(PROMPT), std::string::npos);
	EXPECT_EQ(m_Server.GetErrors().find("tcsetattr"), std::string::npos) << m_Server.GetErrors();
}

TEST_F(CServerTest, WaitsForAKeyAfterAFailedStartOnlyAtATerminal)
{
	ASSERT_TRUE(m_Server.WriteConfig("<config><port>22000</config"));
	m_Server.UseTerminalInput(true);
	ASSERT_TRUE(m_Server.Start());
	ASSERT_TRUE(m_Server.WaitForText(PROMPT)) << m_Server.GetOutput(true);
	EXPECT_TRUE(m_Server.IsRunning()) << "the prompt must wait for a key";
	ASSERT_TRUE(m_Server.SendRaw("k"));
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	EXPECT_TRUE(m_Server.GetOutput().ends_with(std::string(PROMPT) + "\n")) << m_Server.GetOutput(true);
	EXPECT_EQ(m_Server.GetErrors().find("tcsetattr"), std::string::npos) << m_Server.GetErrors();

	// -noinput is a service: no prompt even at a terminal.
	ASSERT_TRUE(m_Server.Start({"-noinput"}));
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	EXPECT_EQ(m_Server.GetOutput().find(PROMPT), std::string::npos) << m_Server.GetOutput(true);
}

const char MAX_PLAYERS_LOW[] = "The max players should at least be 1!";
const char MAX_PLAYERS_HIGH[] = "The max players should not be set to anything more than 127!";
const char STREAM_INTERVAL[] =
	"The streaminterval must be greater than or equal to 500 and less than or equal to 5000!";
const char NO_CONFIG[] = "I can't start because server.xml doesn't exist...";
const char PARSE_FAILED[] = "I can't start because server.xml failed to parse...";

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
		tStartFailureCase{"ConfigNotXml", CONFIG_RAW, "<config><port>22000</config", {}, PARSE_FAILED, false, false,
			"server.xml line 1: an element is malformed or cut short (the parser says: "},
		tStartFailureCase{"ConfigAttributeWithoutQuotes", CONFIG_RAW,
			"<config>\n<port>22000</port>\n<resource src=x/>\n</config>\n", {}, PARSE_FAILED, false, false,
			"server.xml line 3: an attribute is malformed (its value needs quotes) (the parser says: "},
		tStartFailureCase{"ConfigEmpty", CONFIG_RAW, "", {}, PARSE_FAILED, false, false,
			"server.xml: the file is empty; it needs one root element with the settings inside."},
		tStartFailureCase{"GamePortTaken", CONFIG_WITH_SETTINGS, "", {}, "Failed to start the server!", true, false,
			"Cannot listen for the game on UDP 127.0.0.1:{port}: Address already in use. Free that port or choose "
			"another with <port> in server.xml or -port on the command line."}),
	[](const testing::TestParamInfo<tStartFailureCase>& info) { return std::string(info.param.m_pName); });

TEST_F(CServerTest, ReadsTheConfigFileNamedOnTheCommandLine)
{
	ASSERT_TRUE(m_Server.WriteFile("other.xml", Config("<maxplayers>5</maxplayers>")));
	StartServer({"-config", "other.xml"});
	StopServer();
	EXPECT_EQ(m_Server.GetOutput(), StartOutput(m_usPort, 5) + Green("Server shutting down..."));
}

TEST_F(CServerTest, WarnsAboutValuesReadDifferentlyFromWhatWasWritten)
{
	uint16_t usRConPort = CServerProcess::PickFreePort();
	while (usRConPort == m_usPort)
		usRConPort = CServerProcess::PickFreePort();
	ASSERT_TRUE(m_Server.WriteFile("resources/odd/meta.xml",
		"<meta><script src=\"server.py\" type=\"server\" language=\"python\"/></meta>"));
	ASSERT_TRUE(m_Server.WriteFile("resources/odd/server.py", "print('hi')\n"));
	const std::string port = std::to_string(m_usPort);
	ASSERT_TRUE(m_Server.WriteConfig("<config><bindip>127.0.0.1</bindip><port>" + port + "x</port><httpport>" + port
		+ "</httpport><maxplayers>12 players</maxplayers><game>torvane:nine</game><rcon>true</rcon><rconport>"
		+ std::to_string(usRConPort) + "</rconport><serverbrowser>yes</serverbrowser>"
		  "<multithreaded>True</multithreaded></config>"));
	StartServer();
	StopServer();
	for (const std::string& warning : {
			 "server.xml: <port> is \"" + port + "x\", which the server reads as " + port + ".",
			 std::string("server.xml: <maxplayers> is \"12 players\", which the server reads as 12."),
			 std::string("server.xml: <serverbrowser> is \"yes\", which is not true, false, 1 or 0; the server uses false."),
			 std::string("server.xml: <multithreaded> is \"True\", which is not true, false, 1 or 0; the server uses true."),
			 std::string("server.xml: <game> is \"torvane:nine\", which is no game the server knows (torvane:one, "
						 "torvane:two, torvane:three, torvane:one_rm); every client will be refused for the wrong game."),
			 std::string("server.xml: <rcon> is on but <rconpassword> is missing, so the remote console refuses every "
						 "login."),
		 })
		EXPECT_NE(m_Server.GetOutput().find(Yellow(warning)), std::string::npos) << warning << "\n" << m_Server.GetOutput(true);
	// The languages named are those the server has a VM for.
	EXPECT_NE(m_Server.GetOutput().find("script server.py in resource odd has the language \"python\", which this "
										"server does not run; the languages are lua, javascript"),
		std::string::npos)
		<< m_Server.GetOutput(true);
	// Every listener is named with its address and port.
	for (const std::string& line : {ListenerLine("game", m_usPort), ListenerLine("http", m_usPort),
			 ListenerLine("rcon", usRConPort)})
		EXPECT_NE(m_Server.GetOutput().find(Green(line)), std::string::npos) << line << "\n" << m_Server.GetOutput(true);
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
