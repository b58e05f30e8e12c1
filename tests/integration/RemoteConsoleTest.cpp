// The remote console of the real server, driven by the remote-console client: logins,
// commands and where their output goes, bad frames, floods, HTTP on its port and the
// administrators' command-line program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "ClientSessionTest.h"
#include "HttpGet.h"
#include "RConClient.h"

namespace QuorrelClient
{

void PrintTo(const tRConLine& line, std::ostream* pStream)
{
	*pStream << "{" << static_cast<int>(line.m_ucType) << ", \"" << line.m_strText << "\"}";
}

} // namespace QuorrelClient

namespace QuorrelTest
{
namespace
{

using QuorrelClient::CRConClient;
using QuorrelClient::EncodeRConText;
using QuorrelClient::FrameRConMessage;
using QuorrelClient::tRConLine;
using Lines = std::vector<tRConLine>;

const char PASSWORD[] = "letmein";
const char NOT_AUTHENTICATED[] = "Not authenticated";
constexpr uint8_t INFO = 3;
constexpr uint8_t WARN = 4;
constexpr uint8_t ERROR = 5;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes)
{
	return std::vector<uint8_t>(bytes);
}

class CRemoteConsoleTest : public CClientSessionTest
{
protected:
	void SetUp() override
	{
		CClientSessionTest::SetUp();
		do
			m_usRConPort = CServerProcess::PickFreePort();
		while (m_usRConPort == m_usPort);
	}

	// Remote-console settings; an empty password leaves rconpassword out.
	std::string RCon(const std::string& password = PASSWORD) const
	{
		return "<rcon>true</rcon><rconport>" + std::to_string(m_usRConPort) + "</rconport>"
			+ (password.empty() ? "" : "<rconpassword>" + password + "</rconpassword>");
	}

	testing::AssertionResult Connect(CRConClient& console)
	{
		// Game clients of this thread stay serviced while the console waits.
		console.SetIdle([] { CTestClient::ServiceAll(Milliseconds(0)); });
		if (!console.Connect(LOCALHOST, m_usRConPort))
			return testing::AssertionFailure() << "no WebSocket connection to port " << m_usRConPort;
		return testing::AssertionSuccess();
	}

	testing::AssertionResult LogIn(CRConClient& console)
	{
		testing::AssertionResult connected = Connect(console);
		if (!connected)
			return connected;
		std::optional<bool> accepted = console.Login(PASSWORD);
		if (accepted != true)
			return testing::AssertionFailure() << "login " << (accepted ? "refused" : "unanswered");
		return testing::AssertionSuccess();
	}

	// The lines that `command` produced: a marker command follows it, and its reply
	// closes the command's output.
	Lines Run(CRConClient& console, const std::string& command)
	{
		const size_t uBefore = console.GetLines().size();
		const std::string marker = "marker" + std::to_string(m_uMarkers++);
		const std::string end = "Unable to find the resource " + marker + "!";
		EXPECT_TRUE(console.SendCommand(command));
		EXPECT_TRUE(console.SendCommand("/stop " + marker));
		if (!console.WaitForLine(end, uBefore))
		{
			ADD_FAILURE() << "no reply to the marker after " << command;
			return {};
		}
		const Lines& lines = console.GetLines();
		Lines produced;
		for (size_t i = uBefore; i < lines.size() && lines[i].m_strText != end; ++i)
			produced.push_back(lines[i]);
		return produced;
	}

	uint16_t m_usRConPort = 0;
	size_t m_uMarkers = 0;
};

INSTANTIATE_TEST_SUITE_P(NetworkThread, CRemoteConsoleTest, testing::Values("-multithreaded"), NetworkModeName);

TEST_P(CRemoteConsoleTest, LoginNeedsTheRightPasswordAndMayBeRetried)
{
	StartSession(RCon());
	CRConClient console;
	ASSERT_TRUE(Connect(console));
	for (const std::string& wrong : {std::string(""), std::string("LetMeIn"), std::string("letmein "),
			 std::string("letmei"), std::string("letmein\0", 8)})
		EXPECT_EQ(console.Login(wrong), false) << "'" << wrong << "'";
	ASSERT_TRUE(console.IsConnected()) << "a refusal keeps the connection";
	ASSERT_TRUE(console.SendCommand("/stop nothing"));
	EXPECT_EQ(console.WaitForLine(NOT_AUTHENTICATED), (tRConLine{ERROR, NOT_AUTHENTICATED}));

	EXPECT_EQ(console.Login(PASSWORD), true);
	EXPECT_EQ(Run(console, "/stop nothing"), (Lines{{ERROR, "Unable to find the resource nothing!"}}));

	// One console's login does not let another in.
	CRConClient other;
	ASSERT_TRUE(Connect(other));
	ASSERT_TRUE(other.SendCommand("/stop nothing"));
	EXPECT_EQ(other.WaitForLine(NOT_AUTHENTICATED), (tRConLine{ERROR, NOT_AUTHENTICATED}));
	EXPECT_EQ(other.GetLines().size(), 1u);
	StopServer();
}

TEST_P(CRemoteConsoleTest, RefusesEveryLoginWithoutAPassword)
{
	StartSession(RCon(""));
	CRConClient console;
	ASSERT_TRUE(Connect(console));
	for (const char* pPassword : {"", PASSWORD, "anything"})
		EXPECT_EQ(console.Login(pPassword), false) << pPassword;
	ASSERT_TRUE(console.SendCommand("/stopall"));
	EXPECT_EQ(console.WaitForLine(NOT_AUTHENTICATED), (tRConLine{ERROR, NOT_AUTHENTICATED}));
	StopServer();
}

TEST_P(CRemoteConsoleTest, AnswersOnlyTheConsoleThatSentTheCommand)
{
	StartSession(RCon());
	CTestClient alice;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	CRConClient first;
	CRConClient second;
	ASSERT_TRUE(LogIn(first));
	ASSERT_TRUE(LogIn(second));

	const std::string longLine = "/" + std::string(300, 'x');
	const struct
	{
		std::string m_strCommand;
		Lines m_Lines;
	} cases[] = {
		{"/foo bar", {{ERROR, NotRecognized("foo")}, {WARN, NotRecognized("/foo")}}},
		{"/FOO", {{ERROR, NotRecognized("FOO")}, {WARN, NotRecognized("/FOO")}}},
		{"hello", {}},
		{"/say hi", {}},
		{"/stop nothing", {{ERROR, "Unable to find the resource nothing!"}}},
		{"/START", {{ERROR, "No resource specified!"}}},
		{"/stopall", {{INFO, "Stopped 0 resources"}}},
		{"/", {{WARN, NotRecognized("/")}}},
		{"", {{WARN, NotRecognized("")}}},
		{longLine, {{WARN, NotRecognized(longLine)}}},
	};
	for (const auto& test : cases)
		EXPECT_EQ(Run(first, test.m_strCommand), test.m_Lines) << "'" << test.m_strCommand << "'";

	// The other console and the server's own console saw none of it, and no player heard "say".
	second.Service(Milliseconds(200));
	EXPECT_TRUE(second.GetLines().empty());
	EXPECT_FALSE(OutputHasLineWith("Unable to find the resource")) << m_Server.GetOutput(true);
	EXPECT_FALSE(OutputHasLineWith("Stopped 0 resources"));
	ASSERT_TRUE(alice.Chat("still here"));
	ASSERT_TRUE(alice.WaitForChat("Alice: still here").has_value());
	for (const auto& line : alice.GetChat())
		EXPECT_EQ(line.m_strText.find("hi"), std::string::npos) << line.m_strText;
	StopServer();
}

TEST_P(CRemoteConsoleTest, HoldsMessagesBehindALoginUntilItIsChecked)
{
	StartSession(RCon());
	const struct
	{
		const char* m_pPassword;
		bool m_bAccepted;
		tRConLine m_Line;
	} cases[] = {
		{PASSWORD, true, {ERROR, "Unable to find the resource held!"}},
		{"wrong", false, {ERROR, NOT_AUTHENTICATED}},
	};
	for (const auto& test : cases)
	{
		CRConClient console;
		ASSERT_TRUE(Connect(console));
		// Sent back to back: the command must not overtake the password's check.
		ASSERT_TRUE(console.SendPassword(test.m_pPassword));
		ASSERT_TRUE(console.SendCommand("/stop held"));
		ASSERT_TRUE(console.WaitUntil([&] { return console.GetLines().size() == 1; })) << test.m_pPassword;
		EXPECT_EQ(console.GetLoginAnswers(), std::vector<bool>{test.m_bAccepted}) << test.m_pPassword;
		EXPECT_EQ(console.GetLines()[0], test.m_Line) << test.m_pPassword;
	}
	StopServer();
}

TEST_P(CRemoteConsoleTest, DropsFramesThatDoNotMatchTheFraming)
{
	StartSession(RCon());
	CRConClient console;
	ASSERT_TRUE(LogIn(console));

	const std::vector<uint8_t> command = FrameRConMessage(1, EncodeRConText("/stop bad"));
	std::vector<uint8_t> wrongMarker = command;
	wrongMarker[0] = 0x82;
	std::vector<uint8_t> wrongMagic = command;
	wrongMagic[1] ^= 0xFF;
	const std::vector<std::vector<uint8_t>> frames = {
		wrongMarker,
		wrongMagic,
		// The right marker and magic, but only two bytes of id.
		std::vector<uint8_t>(command.begin(), command.begin() + 7),
		{},
		FrameRConMessage(3, EncodeRConText("/stop bad")),
		// Texts whose length runs past the message, or never ends.
		FrameRConMessage(1, Bytes({0x10, '/', 's'})),
		FrameRConMessage(1, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})),
	};
	for (const std::vector<uint8_t>& frame : frames)
		ASSERT_TRUE(console.SendRaw(frame));
	// A password that cannot be read is a failed login, not a dropped frame.
	ASSERT_TRUE(console.SendRaw(FrameRConMessage(2, Bytes({0x10, 'x'}))));
	// A message may come in several frames.
	ASSERT_TRUE(console.SendRaw(FrameRConMessage(1, EncodeRConText("/stop good")), 4));

	ASSERT_TRUE(console.WaitForLine("Unable to find the resource good!"));
	EXPECT_EQ(console.GetLines(), (Lines{{ERROR, "Unable to find the resource good!"}}));
	EXPECT_EQ(console.GetLoginAnswers(), (std::vector<bool>{true, false}));
	EXPECT_EQ(Run(console, "/stop still"), (Lines{{ERROR, "Unable to find the resource still!"}}))
		<< "a failed login does not undo an earlier one";
	EXPECT_EQ(console.GetMalformedCount(), 0u);
	StopServer();
}

TEST_P(CRemoteConsoleTest, ClosesOnlyTheConnectionThatSendsAnOversizedMessage)
{
	StartSession(RCon());
	CRConClient admin;
	ASSERT_TRUE(LogIn(admin));
	const std::vector<uint8_t> oversized = FrameRConMessage(1, EncodeRConText("/" + std::string(5000, 'x')));
	for (size_t uFragments : {1, 8})
	{
		CRConClient sender;
		ASSERT_TRUE(Connect(sender));
		ASSERT_TRUE(sender.SendRaw(oversized, uFragments));
		EXPECT_TRUE(sender.WaitForClose()) << uFragments;
		EXPECT_EQ(sender.GetCloseCode(), 1009) << uFragments;
	}
	EXPECT_EQ(Run(admin, "/stop x"), (Lines{{ERROR, "Unable to find the resource x!"}}));
	StopServer();
}

TEST_P(CRemoteConsoleTest, SilentPeersAndPasswordBurstsHoldUpNeitherPlayersNorConsoles)
{
	StartSession(RCon());
	CTestClient alice;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));

	// Connected, and never a word.
	std::vector<int> silent;
	for (int i = 0; i < 3; ++i)
	{
		int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = htons(m_usRConPort);
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
		silent.push_back(iFd);
	}
	constexpr size_t INTRUDERS = 4;
	constexpr size_t GUESSES = 5;
	std::vector<std::unique_ptr<CRConClient>> intruders;
	for (size_t i = 0; i < INTRUDERS; ++i)
	{
		intruders.push_back(std::make_unique<CRConClient>());
		ASSERT_TRUE(Connect(*intruders.back()));
		for (size_t j = 0; j < GUESSES; ++j)
			ASSERT_TRUE(intruders.back()->SendPassword("guess" + std::to_string(j)));
		intruders.back()->Service(Milliseconds(5));
	}

	// The chat goes round while the guesses are being checked.
	for (int i = 0; i < 5; ++i)
	{
		const std::string text = "still here " + std::to_string(i);
		ASSERT_TRUE(alice.Chat(text));
		ASSERT_TRUE(alice.WaitForChat("Alice: " + text).has_value()) << text;
	}
	CRConClient admin;
	ASSERT_TRUE(LogIn(admin));
	EXPECT_EQ(Run(admin, "/stop x"), (Lines{{ERROR, "Unable to find the resource x!"}}));

	for (size_t i = 0; i < INTRUDERS; ++i)
	{
		CRConClient& intruder = *intruders[i];
		ASSERT_TRUE(intruder.WaitUntil([&] { return intruder.GetLoginAnswers().size() == GUESSES; })) << i;
		EXPECT_EQ(intruder.GetLoginAnswers(), std::vector<bool>(GUESSES, false)) << i;
	}
	for (int iFd : silent)
		close(iFd);
	EXPECT_TRUE(alice.IsConnected());
	StopServer();
}

TEST_P(CRemoteConsoleTest, AnswersHttpOnItsPortLikeTheFileServer)
{
	ASSERT_TRUE(m_Server.WriteFile("htdocs/notes/hello.txt", "hello"));
	StartSession(RCon());
	const struct
	{
		const char* m_pPath;
		int m_iStatus;
		const char* m_pBody;
	} cases[] = {
		{"/sig", 200, "TRMP"},
		{"/SIG", 200, "TRMP"},
		{"/notes/hello.txt", 200, "hello"},
	};
	for (const auto& test : cases)
	{
		tHttpResponse response;
		ASSERT_TRUE(HttpGet(m_usRConPort, test.m_pPath, response)) << test.m_pPath;
		EXPECT_EQ(response.m_iStatus, test.m_iStatus) << test.m_pPath;
		EXPECT_EQ(response.m_Body, test.m_pBody) << test.m_pPath;
	}
	tHttpResponse listing;
	ASSERT_TRUE(HttpGet(m_usRConPort, "/notes/", listing));
	EXPECT_NE(listing.m_iStatus, 200) << "no directory listings";
	StopServer();
}

TEST_P(CRemoteConsoleTest, StartUpFailsWhenItsPortIsTaken)
{
	CPortHolder holder(SOCK_STREAM, m_usRConPort);
	ASSERT_TRUE(holder.IsHeld());
	ASSERT_TRUE(m_Server.WriteConfig(Config(RCon())));
	ASSERT_TRUE(m_Server.Start({GetParam()}));
	ASSERT_TRUE(m_Server.WaitForText("Press any key to continue ...")) << m_Server.GetOutput(true);
	ASSERT_TRUE(m_Server.SendRaw("k"));
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	EXPECT_NE(m_Server.GetOutput().find(Red("Failed to start the RCon server!") + "Press any key"), std::string::npos)
		<< m_Server.GetOutput(true);
}

// Runs a shell command line; its exit status and everything it printed.
std::pair<int, std::string> RunShell(const std::string& line)
{
	std::string command = "{ " + line + "; } 2>&1";
	FILE* pPipe = popen(command.c_str(), "r");
	if (!pPipe)
		return {-1, ""};
	std::string output;
	char buffer[4096];
	for (size_t uRead; (uRead = fread(buffer, 1, sizeof(buffer), pPipe)) > 0;)
		output.append(buffer, uRead);
	int iStatus = pclose(pPipe);
	return {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, output};
}

TEST_P(CRemoteConsoleTest, TheAdministratorsProgramRunsCommandsAndReportsRefusals)
{
	StartSession(RCon());
	ASSERT_TRUE(m_Server.WriteFile("good-password", std::string(PASSWORD) + "\n"));
	ASSERT_TRUE(m_Server.WriteFile("bad-password", "nope\n"));
	const std::string good = "--password-file " + m_Server.PathOf("good-password");
	const std::string bad = "--password-file " + m_Server.PathOf("bad-password");
	const std::string program = std::string(QUORREL_RCON_BINARY) + " --port ";
	const std::string port = program + std::to_string(m_usRConPort) + " --wait 1500";
	uint16_t usClosed = CServerProcess::PickFreePort();

	const struct
	{
		std::string m_strCommand;
		int m_iStatus;
		std::string m_strOutput;
	} cases[] = {
		{port + " " + good + " 'foo bar' '/stop nothing'", 0,
			"[ERROR]   " + NotRecognized("foo") + "\n[WARN]    " + NotRecognized("/foo")
				+ "\n[ERROR]   Unable to find the resource nothing!\n"},
		{"printf 'start\\n' | " + port + " " + good, 0,
			"[ERROR]   No resource specified!\n"},
		{port + " " + bad + " foo", 3, "quorrel-rcon: the password was refused\n"},
		{program + std::to_string(usClosed) + " " + good + " foo", 1,
			"quorrel-rcon: cannot reach the remote console at 127.0.0.1:" + std::to_string(usClosed) + "\n"},
		{program + "0 " + good, 2, "quorrel-rcon: bad port: 0\n"},
	};
	for (const auto& test : cases)
	{
		std::pair<int, std::string> result = RunShell(test.m_strCommand);
		EXPECT_EQ(result.first, test.m_iStatus) << test.m_strCommand << "\n" << result.second;
		EXPECT_TRUE(result.second.starts_with(test.m_strOutput)) << test.m_strCommand << "\n" << result.second;
	}
	StopServer();
}

} // namespace
} // namespace QuorrelTest
