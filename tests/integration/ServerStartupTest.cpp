// Start-up, shutdown, the console and the command line of the real server.
#include <signal.h>

#include <algorithm>

#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

// Parameterised by the console command that stops the server.
class CConsoleStopTest : public CServerTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(CConsoleStopTest, StartsListeningAndStopsCleanly)
{
	StartServerWithConfig();
	// A taken UDP port shows that the server has bound its game port.
	EXPECT_TRUE(CServerProcess::IsUdpPortTaken(m_usPort));
	ASSERT_TRUE(m_Server.SendLine(GetParam()));
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	// The raw output, colours included, must match exactly, so nothing else may be printed between
	// start-up and shutdown.
	EXPECT_EQ(m_Server.GetOutput(), StartOutput(m_usPort) + Green("Server shutting down..."));
}

INSTANTIATE_TEST_SUITE_P(Commands, CConsoleStopTest, testing::Values("exit", "quit"));

TEST_F(CServerTest, StopsCleanlyOnSigintAndIgnoresASecondOne)
{
	StartServerWithConfig();
	ASSERT_TRUE(m_Server.Signal(SIGINT));
	// The second signal's result is not checked because the server may already be gone; the exit
	// status must still be 0.
	m_Server.Signal(SIGINT);
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	EXPECT_EQ(m_Server.GetOutput(), StartOutput(m_usPort) + Green("Server shutting down..."));
}

class CStopSignalTest : public CServerTest, public testing::WithParamInterface<int>
{
};

// SIGTERM is what systemd and container runtimes send: resources stop (and save), the
// log closes with its end banner, the exit status is 0.
TEST_P(CStopSignalTest, StopsResourcesAndClosesTheLogAsAService)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/saver/meta.xml",
		"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
	ASSERT_TRUE(m_Server.WriteFile("resources/saver/server.lua",
		"addEventHandler('OnResourceStop', function() print('saver: saved') end)\n"));
	ASSERT_TRUE(m_Server.MakeDirectory("logs"));
	// With -noinput, only the signal can stop the server.
	StartServerWithConfig("<logpath>logs</logpath><resources><resource src=\"saver\"/></resources>", {"-noinput"});
	ASSERT_TRUE(m_Server.Signal(GetParam()));
	m_Server.Signal(GetParam());
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	const std::vector<std::string> lines = m_Server.GetLines();
	// The stop handler's print must come after the shutdown line, which shows the resources stop
	// during shutdown.
	auto shutdown = std::find(lines.begin(), lines.end(), "Server shutting down...");
	ASSERT_NE(shutdown, lines.end()) << m_Server.GetOutput(true);
	EXPECT_NE(std::find(shutdown, lines.end(), "saver: saved"), lines.end()) << m_Server.GetOutput(true);
	std::string log;
	ASSERT_TRUE(m_Server.ReadFile("logs/ServerLog.log", log));
	EXPECT_NE(log.find("saver: saved"), std::string::npos) << log;
	EXPECT_NE(log.rfind("Logging Ended"), std::string::npos) << log;
}

// Names the instances Sigint and Sigterm instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Signals, CStopSignalTest, testing::Values(SIGINT, SIGTERM),
	[](const testing::TestParamInfo<int>& info) { return std::string(info.param == SIGINT ? "Sigint" : "Sigterm"); });

TEST_F(CServerTest, SigintStopsServerWhoseConsoleInputIsClosed)
{
	ASSERT_TRUE(m_Server.WriteConfig(Config()));
	ASSERT_TRUE(m_Server.Start());
	// The console reaches end-of-file at once, and the server must keep running until the signal.
	m_Server.CloseStdin();
	// Waiting for the resource summary makes the signal arrive after start-up has finished.
	ASSERT_TRUE(m_Server.WaitForLine("Resources loaded,"));
	ASSERT_TRUE(m_Server.Signal(SIGINT));
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	EXPECT_TRUE(m_Server.GetOutput().ends_with(Green("Server shutting down...")));
}

TEST_F(CServerTest, NoInputLeavesTheConsoleUnread)
{
	StartServerWithConfig("", {"-noinput"});
	ASSERT_TRUE(m_Server.SendLine("foo"));
	ASSERT_TRUE(m_Server.SendLine("exit"));
	// `exit` is never read, so only the signal can end this server.
	ASSERT_TRUE(m_Server.Signal(SIGINT));
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	// No not-recognised message may quote foo, which shows the console was never read.
	EXPECT_FALSE(OutputHasLineWith("'foo'"));
}

TEST_F(CServerTest, ReportsUnknownConsoleCommandInRed)
{
	StartServerWithConfig();
	ASSERT_TRUE(m_Server.SendLine("foo"));
	ASSERT_TRUE(m_Server.WaitForLine(NotRecognized("foo")));
	EXPECT_NE(m_Server.GetOutput().find(Red(NotRecognized("foo"))), std::string::npos) << m_Server.GetOutput(true);
	StopServer();
}

TEST_F(CServerTest, RunsConsoleLinesUpTo255CharactersOnly)
{
	// A 255-character line still runs and a 256-character line is dropped whole. The trailing foo
	// is a marker: once its message appears, the earlier lines have been handled.
	const std::string longest(255, 'a');
	const std::string tooLong(256, 'b');
	StartServerWithConfig();
	ASSERT_TRUE(m_Server.SendLine(longest));
	ASSERT_TRUE(m_Server.SendLine(tooLong));
	ASSERT_TRUE(m_Server.SendLine("foo"));
	ASSERT_TRUE(m_Server.WaitForLine(NotRecognized("foo")));
	StopServer();
	EXPECT_TRUE(OutputHasLineWith(NotRecognized(longest)));
	// No message may quote any part of the over-long line.
	EXPECT_FALSE(OutputHasLineWith("'bbb"));
}

TEST_F(CServerTest, SurvivesConsoleLineLongerThanItsInputBuffer)
{
	StartServerWithConfig();
	// Ten thousand characters, far more than one console line; the server must still handle the
	// next command afterwards.
	ASSERT_TRUE(m_Server.SendLine(std::string(10000, 'c')));
	ASSERT_TRUE(m_Server.SendLine("foo"));
	ASSERT_TRUE(m_Server.WaitForLine(NotRecognized("foo")));
	StopServer();
}

TEST_F(CServerTest, ReplaysOnlySlashLinesEndedByLineFeedFromCommandFile)
{
	// A line without a slash goes to `say`, which has no speaker here; the last
	// line has no line feed and must not run.
	ASSERT_TRUE(m_Server.WriteFile("commandline.txt", "/foo\r\nbar\n/baz"));
	StartServerWithConfig();
	ASSERT_TRUE(m_Server.WaitForLine(NotRecognized("foo")));
	StopServer();
	// The replayed command is reported in red, the same as one typed at the console.
	EXPECT_NE(m_Server.GetOutput().find(Red(NotRecognized("foo"))), std::string::npos);
	EXPECT_FALSE(OutputHasLineWith("bar"));
	EXPECT_FALSE(OutputHasLineWith("'baz'"));
}

TEST_F(CServerTest, ExitInCommandFileStopsTheServer)
{
	ASSERT_TRUE(m_Server.WriteFile("commandline.txt", "/exit\n"));
	ASSERT_TRUE(m_Server.WriteConfig(Config()));
	ASSERT_TRUE(m_Server.Start());
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	// The output is exactly start-up plus shutdown, so /exit ran without any message of its own.
	EXPECT_EQ(m_Server.GetOutput(), StartOutput(m_usPort) + Green("Server shutting down..."));
}

TEST_F(CServerTest, ReportsMissingResourceAndWarnsInSummary)
{
	// The element without `src` is skipped and not counted.
	StartServerWithConfig("<resources><resource src=\"missing\"/><resource/></resources>");
	StopServer();
	EXPECT_NE(m_Server.GetOutput().find(Green("Starting resources...")
				  + Red("Error loading resource missing: resource not found!")
				  + Yellow("0/1 Resources loaded, 1 failed")),
		std::string::npos)
		<< m_Server.GetOutput(true);
}

// One command-line case: the configuration snippet, the arguments, and the values expected in the
// start-up output.
struct tCommandLineCase
{
	const char* m_pName;
	const char* m_pSettings;
	std::vector<std::string> m_Arguments; // "{port}" stands for a second free port
	bool m_bOtherPort;                    // the game port is that second port
	int m_iMaxPlayers;
	const char* m_pMultithreading;
};

// Lets googletest print a case by its name in failure messages instead of dumping raw bytes.
void PrintTo(const tCommandLineCase& test, std::ostream* pStream)
{
	*pStream << test.m_pName;
}

class CCommandLineTest : public CServerTest, public testing::WithParamInterface<tCommandLineCase>
{
};

TEST_P(CCommandLineTest, OverridesConfiguration)
{
	const tCommandLineCase& test = GetParam();
	// A second free port, substituted for "{port}" in the arguments by WithPort.
	uint16_t usOtherPort = CServerProcess::PickFreePort();
	ASSERT_NE(usOtherPort, 0);
	std::vector<std::string> arguments;
	for (const std::string& argument : test.m_Arguments)
		arguments.push_back(WithPort(argument, usOtherPort));

	StartServerWithConfig(test.m_pSettings, arguments);
	uint16_t usGamePort = test.m_bOtherPort ? usOtherPort : m_usPort;
	EXPECT_TRUE(CServerProcess::IsUdpPortTaken(usGamePort));
	StopServer();
	// The configured port is still passed alongside the expected game port, so the remaining
	// start-up lines are checked against it.
	EXPECT_EQ(m_Server.GetOutput(),
		StartOutput(usGamePort, test.m_iMaxPlayers, test.m_pMultithreading, m_usPort) + Green("Server shutting down..."));
}

INSTANTIATE_TEST_SUITE_P(Options, CCommandLineTest,
	testing::Values(tCommandLineCase{"Port", "", {"-port", "{port}"}, true, 32, "enabled"},
		tCommandLineCase{"OptionNamesIgnoreCase", "", {"-PORT", "{port}"}, true, 32, "enabled"},
		tCommandLineCase{"TrailingPortWithoutValue", "", {"-port"}, false, 32, "enabled"},
		// 200 is refused in server.xml but not on the command line.
		tCommandLineCase{"MaxPlayersWithoutRangeCheck", "<maxplayers>8</maxplayers>", {"-maxplayers", "200"}, false,
			200, "enabled"},
		tCommandLineCase{"DisableMultithreaded", "", {"-disablemultithreaded"}, false, 32, "disabled"},
		tCommandLineCase{"MultithreadedBeatsConfig", "<multithreaded>false</multithreaded>", {"-multithreaded"},
			false, 32, "enabled"},
		tCommandLineCase{"UnknownAndIgnoredOptions", "", {"-allowadmin", "-bogus", "7"}, false, 32, "enabled"}),
	[](const testing::TestParamInfo<tCommandLineCase>& info) { return std::string(info.param.m_pName); });

} // namespace
} // namespace QuorrelTest
