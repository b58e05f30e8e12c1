/*
 * Tests the engine context's console and file logging, its user agent and assertion reports, the
 * Logger base class, and the OS timer and error helpers. Each fixture test gets a fresh temporary
 * directory and a new Context installed as VGlobal.m_pContext, with that directory mounted into
 * the context's file system. The static Context::Log* calls and the file log under logs/ then work
 * through this context. Console output is checked with gtest's stdout capture. The file log is
 * read back only after the context is deleted, which writes the end banner.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorFileSystem.h"
#include "Engine/VantorOS.h"

using namespace Vantor3D;

namespace
{

// Reads the whole file in binary mode, so the \r\n line ends and the leading byte order mark reach
// the checks unchanged.
std::string ReadFile(const std::string& path)
{
	std::ifstream file(path, std::ios::binary);
	std::stringstream contents;
	contents << file.rdbuf();
	return contents.str();
}

class ContextTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char szTemplate[] = "/tmp/contextXXXXXX";
		// mkdtemp replaces the XXXXXX in place, so szTemplate then holds the name of the directory
		// it created.
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_Directory = szTemplate;
		m_pContext = new Context;
		// The static Context::Log* calls in these tests take no context argument, so this global
		// must point at the fresh instance before any of them runs.
		VGlobal.m_pContext = m_pContext;
		// The trailing slash joins the mount root to virtual paths, so the file log's logs
		// directory lands under m_Directory, where LogPath looks.
		m_pContext->GetFileSystem()->Mount(new CMountedPath((m_Directory + "/").c_str()));
	}

	void TearDown() override
	{
		// m_pContext is already null when a test deleted the context itself; deleting null does
		// nothing.
		delete m_pContext;
		std::system(("rm -rf " + m_Directory).c_str());
	}

	std::string LogPath() const { return m_Directory + "/logs/ServerLog.log"; }

	std::string m_Directory;
	Context* m_pContext = nullptr;
};

} // namespace

TEST_F(ContextTest, ConsoleLinesAreColouredByType)
{
	// NONE and INFO share one prefix. Every console line ends with the same reset sequence
	// followed by a line feed.
	struct
	{
		eLogType type;
		const char* colour;
	} cases[] = {
		{LOGTYPE_NONE, "\033[32;1m"},
		{LOGTYPE_INFO, "\033[32;1m"},
		{LOGTYPE_WARN, "\033[33;1m"},
		{LOGTYPE_ERROR, "\033[31;1m"},
		{LOGTYPE_CRITICAL, "\033[37;41m"},
	};
	for (const auto& c : cases)
	{
		testing::internal::CaptureStdout();
		Context::LogMessage(c.type, "hello %d", 5);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.colour) + "hello 5\033[0;0m\n");
	}
}

TEST_F(ContextTest, OneTrailingLineFeedIsRemoved)
{
	// Of the two trailing line feeds only one is stripped. The other stays before the reset
	// sequence, and the logger adds its own line feed after it.
	testing::internal::CaptureStdout();
	Context::Log("two\n\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[32;1mtwo\n\033[0;0m\n");
}

TEST_F(ContextTest, FileLogHasBannersPrefixesAndTimeStamps)
{
	// With "%Y" the stamp holds the year, which the last check finds as "<2". The type prefixes
	// follow "> ".
	m_pContext->GetFileLog().SetTimeStampFormat("%Y");
	testing::internal::CaptureStdout();
	ASSERT_TRUE(m_pContext->GetFileLog().Start(m_pContext->GetFileSystem(), "logs"));
	Context::Log("info line");
	Context::LogWarn("warn line");
	Context::LogMessage(LOGTYPE_NONE, "plain line");
	// Clearing the format drops the stamp, so the ERROR and CRITICAL lines start right after the
	// previous line break. Prefixes are ten characters wide: "[INFO]" gets four blanks, while
	// "[CRITICAL]" fills all ten.
	m_pContext->GetFileLog().SetTimeStampFormat("");
	Context::LogError("error line");
	Context::LogMessage(LOGTYPE_CRITICAL, "critical line");
	testing::internal::GetCapturedStdout();
	// Deleting the context closes the file log and writes the "Logging Ended" banner. m_pContext
	// is cleared so that TearDown's delete does nothing.
	delete m_pContext;
	m_pContext = nullptr;

	std::string contents = ReadFile(LogPath());
	ASSERT_GE(contents.size(), 3u);
	// The log file opens with the UTF-8 byte order mark.
	EXPECT_EQ(contents.substr(0, 3), "\xEF\xBB\xBF");
	EXPECT_NE(contents.find("--------------------- Logging Started ----------------------\r\n"), std::string::npos);
	EXPECT_NE(contents.find("> Vantor 1.2.0\r\n"), std::string::npos);
	EXPECT_NE(contents.find("> Platform: Linux\r\n"), std::string::npos);
	EXPECT_NE(contents.find("> [INFO]    info line\r\n"), std::string::npos);
	EXPECT_NE(contents.find("> [WARN]    warn line\r\n"), std::string::npos);
	EXPECT_NE(contents.find("> plain line\r\n"), std::string::npos);
	EXPECT_NE(contents.find("\r\n[ERROR]   error line\r\n"), std::string::npos);
	EXPECT_NE(contents.find("\r\n[CRITICAL]critical line\r\n"), std::string::npos);
	EXPECT_NE(contents.find("\r\n---------------------- Logging Ended -----------------------\r\n"), std::string::npos);
	EXPECT_NE(contents.find("<2"), std::string::npos); // the year
}

TEST_F(ContextTest, RestartingAppendsANewBlock)
{
	testing::internal::CaptureStdout();
	for (int i = 0; i < 2; ++i)
	{
		// Each pass's CFileLog closes at the end of its scope. The second Start then reopens the
		// same ServerLog.log and appends a second block instead of truncating the first.
		CFileLog log;
		ASSERT_TRUE(log.Start(m_pContext->GetFileSystem(), "logs"));
		log.Print("run %d", i);
	}
	testing::internal::GetCapturedStdout();
	std::string contents = ReadFile(LogPath());
	size_t uFirst = contents.find("Logging Started");
	ASSERT_NE(uFirst, std::string::npos);
	// Searching from one past the first match proves that two start banners exist.
	EXPECT_NE(contents.find("Logging Started", uFirst + 1), std::string::npos);
	EXPECT_LT(contents.find("run 0"), contents.find("run 1"));
}

TEST_F(ContextTest, WithoutALogPathNoFileIsCreated)
{
	// An empty log path makes Start fail and leaves no file open, yet console logging still
	// prints.
	EXPECT_FALSE(m_pContext->GetFileLog().Start(m_pContext->GetFileSystem(), ""));
	EXPECT_FALSE(m_pContext->GetFileLog().IsOpen());
	testing::internal::CaptureStdout();
	Context::Log("console only");
	EXPECT_NE(testing::internal::GetCapturedStdout().find("console only"), std::string::npos);
}

TEST_F(ContextTest, LongMessagesAreCutAtTheBuffer)
{
	std::string huge(10000, 'x');
	testing::internal::CaptureStdout();
	Context::Log("%s", huge.c_str());
	std::string out = testing::internal::GetCapturedStdout();
	// The 10000 characters come out as 4095 between the colour prefix and the reset suffix.
	EXPECT_EQ(out.size(), strlen("\033[32;1m") + 4095 + strlen("\033[0;0m\n"));
}

TEST_F(ContextTest, UserAgentPartsAreJoinedWithOneBlank)
{
	m_pContext->AddUserAgent("Vantor3D/1.2.0");
	m_pContext->AddUserAgent("(Linux x86_64)");
	EXPECT_STREQ(m_pContext->GetUserAgent(), "Vantor3D/1.2.0 (Linux x86_64)");
}

TEST_F(ContextTest, AssertionReportsFollowTheSwitch)
{
	// The global switch is saved and restored before the checks run, so a failing check cannot
	// leave it changed for later tests.
	bool bAsserts = g_bAsserts;
	g_bAsserts = false;
	testing::internal::CaptureStdout();
	VASSERT(1 == 2);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	g_bAsserts = true;
	testing::internal::CaptureStdout();
	VASSERT(1 == 2);
	std::string out = testing::internal::GetCapturedStdout();
	g_bAsserts = bAsserts;
	// The report names the source file without its extension.
	EXPECT_NE(out.find("Assertion failed!\n\nFile: tests/unit/Engine/ContextTest\nFunction: "), std::string::npos);
	EXPECT_NE(out.find("Expression: 1 == 2"), std::string::npos);
}

TEST(Logger, ForwardsFormattedTextToTheLog)
{
	// Records each Log call. This shows that LogFormatted expands the format and forwards exactly
	// one line, with the type unchanged.
	struct CCapture : public Logger
	{
		void Log(eLogType type, const char* text) override
		{
			m_Lines.emplace_back(type, text);
		}
		std::vector<std::pair<eLogType, std::string>> m_Lines;
	} capture;
	capture.LogFormatted(LOGTYPE_WARN, "%s=%d", "x", 3);
	ASSERT_EQ(capture.m_Lines.size(), 1u);
	EXPECT_EQ(capture.m_Lines[0].first, LOGTYPE_WARN);
	EXPECT_EQ(capture.m_Lines[0].second, "x=3");
}

TEST(OS, CounterIsMonotonicAndErrorTextIsBounded)
{
	OS::Initialise();
	uint64_t uFirst = OS::GetPerformanceCounter();
	EXPECT_GE(OS::GetPerformanceCounter(), uFirst);
	// The frequency is in ticks per second, so it reflects either nanosecond or microsecond
	// resolution.
	EXPECT_TRUE(OS::GetPerformanceFrequency() == 1000000000ull || OS::GetPerformanceFrequency() == 1000000ull);

	std::string huge(5000, 'e');
	SetError("%s", huge.c_str());
	// A 5000-character message is cut to 1023 characters.
	EXPECT_EQ(strlen(GetError()), 1023u);
}
