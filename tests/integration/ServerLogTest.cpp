// The log file that the server writes beside its console output.
#include <sys/utsname.h>

#include <regex>

#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

const char RULE[] = "------------------------------------------------------------";
const char LOG_FILE[] = "logs/ServerLog.log";

// Expected opening lines of the log. The last detail line comes from uname on the machine running
// the test, e.g. "Linux x86_64".
std::vector<std::string> StartBanner()
{
	utsname name;
	EXPECT_EQ(uname(&name), 0);
	return {RULE, "--------------------- Logging Started ----------------------", RULE, "Vantor 1.2.0", "Platform: Linux",
		std::string(name.sysname) + " " + name.machine, RULE};
}

std::vector<std::string> EndBanner()
{
	return {RULE, "---------------------- Logging Ended -----------------------", RULE};
}

// Splits a log file into its lines; every line must end with "\r\n". A text
// mark in front of the first line is not part of it.
std::vector<std::string> LogLines(std::string content)
{
	// Drops a UTF-8 byte order mark so that the first line compares equal.
	if (content.starts_with("\xEF\xBB\xBF"))
		content.erase(0, 3);
	std::vector<std::string> lines;
	size_t uStart = 0;
	// For example, "a\r\nb\r\n" gives {"a", "b"} with uStart at 6, equal to the size. A trailing
	// "c" with no CRLF is dropped and fails the check below.
	for (size_t uEnd = content.find("\r\n"); uEnd != std::string::npos; uEnd = content.find("\r\n", uStart))
	{
		lines.push_back(content.substr(uStart, uEnd - uStart));
		uStart = uEnd + 2;
	}
	EXPECT_EQ(uStart, content.size()) << "the log ends inside a line";
	return lines;
}

void Append(std::vector<std::string>& lines, const std::vector<std::string>& more)
{
	lines.insert(lines.end(), more.begin(), more.end());
}

// The quiet resource scan of the configuration, with no resources.
const std::vector<std::string> SCAN = {"[INFO]    Scanning resources...", "[INFO]    Loading resources...",
	"[INFO]    0 resources in the resource cache"};

class CServerLogTest : public CServerTest
{
protected:
	// One logged run: start with `settings`, type `exit`.
	void RunOnce(const std::string& settings)
	{
		// The log path is prepended to every configuration; each test creates logs/ itself before
		// running.
		StartServerWithConfig("<logpath>logs</logpath>" + settings);
		StopServer();
	}

	std::vector<std::string> ReadLog()
	{
		std::string content;
		// EXPECT rather than ASSERT: a missing file yields no lines, so the later comparison fails
		// with a readable diff.
		EXPECT_TRUE(m_Server.ReadFile(LOG_FILE, content));
		return LogLines(content);
	}

	std::string Listening() const
	{
		// The expected listening line, tied to the port the fixture chose and to 32 players.
		return "Server is now listening on port " + std::to_string(m_usPort) + " max players 32...";
	}
};

TEST_F(CServerLogTest, RecordsBannersAndPrefixedLinesWithTimeStamps)
{
	ASSERT_TRUE(m_Server.MakeDirectory("logs"));
	RunOnce("<logtimestamp>T%Y</logtimestamp><resources><resource src=\"missing\"/></resources>");

	std::vector<std::string> expected = StartBanner();
	Append(expected, SCAN);
	Append(expected,
		{"[INFO]    Server is starting...", "[INFO]    Multithreading: enabled", "[INFO]    " + Listening(),
			"[INFO]    " + ListenerLine("game", m_usPort), "[INFO]    " + ListenerLine("http", m_usPort),
			"[INFO]    Starting resources...", "[ERROR]   Error loading resource missing: resource not found!",
			"[WARN]    0/1 Resources loaded, 1 failed", "[INFO]    Server shutting down..."});
	Append(expected, EndBanner());

	// Each line must be "<T", a four-digit year, "> " and then the message; the capture keeps only
	// the message for the comparison.
	const std::regex stamped("<T[0-9]{4}> (.*)");
	std::vector<std::string> lines;
	for (const std::string& line : ReadLog())
	{
		std::smatch match;
		ASSERT_TRUE(std::regex_match(line, match, stamped)) << line;
		lines.push_back(match[1]);
	}
	EXPECT_EQ(lines, expected);
}

TEST_F(CServerLogTest, EmptyTimeStampLeavesLinesBareAndRestartAppends)
{
	ASSERT_TRUE(m_Server.MakeDirectory("logs"));
	RunOnce("<logtimestamp></logtimestamp>");
	// Two runs into the same directory must leave both runs in the file, one after the other,
	// which shows the log is appended to, not truncated.
	RunOnce("<logtimestamp></logtimestamp>");

	std::vector<std::string> run = StartBanner();
	Append(run, SCAN);
	Append(run, {"[INFO]    Server is starting...", "[INFO]    Multithreading: enabled", "[INFO]    " + Listening(),
					"[INFO]    " + ListenerLine("game", m_usPort), "[INFO]    " + ListenerLine("http", m_usPort),
					"[INFO]    Starting resources...", "[INFO]    0/0 Resources loaded, 0 failed",
					"[INFO]    Server shutting down..."});
	Append(run, EndBanner());
	std::vector<std::string> expected = run;
	Append(expected, run);
	EXPECT_EQ(ReadLog(), expected);
}

TEST_F(CServerLogTest, WritesNoFileWithoutLogPath)
{
	StartServerWithConfig();
	StopServer();
	std::string content;
	// With no <logpath> given, no log file may appear in the server's directory.
	EXPECT_FALSE(m_Server.ReadFile("ServerLog.log", content));
}

} // namespace
} // namespace QuorrelTest
