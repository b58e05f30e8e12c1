// The remote console of the real server, driven by the remote-console client: logins,
// commands and where their output goes, bad frames, floods, HTTP on its port and the
// administrators' command-line program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ClientSessionTest.h"
#include "HttpGet.h"
#include "RConClient.h"

namespace QuorrelClient
{

// Google Test finds this printer by argument-dependent lookup, so it has to sit in QuorrelClient
// beside tRConLine. A failed comparison then shows each line as {type, "text"} rather than raw
// bytes.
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

// The password that every console logs in with in these tests, through LogIn and through the
// administrators' program's password file.
const char PASSWORD[] = "letmein";
const char NOT_AUTHENTICATED[] = "Not authenticated";
// These values are compared with tRConLine::m_ucType, and the administrators' program prints them
// as the [INFO], [WARN] and [ERROR] prefixes.
constexpr uint8_t INFO = 3;
constexpr uint8_t WARN = 4;
constexpr uint8_t ERROR = 5;
const char REFRESH_HINT[] =
	"Resources are found when the server starts; after adding one under resources/, run refresh to scan for it.";

// The reply to a resource command that names no resource.
Lines NotFound(const std::string& name)
{
	// A two-line reply: the error first, then the refresh hint. WaitForNotFound relies on this
	// order to know that the reply is complete.
	return {{ERROR, "Unable to find the resource " + name + "!"}, {INFO, REFRESH_HINT}};
}

// Builds a raw payload from a brace list, so FrameRConMessage can be given bytes that
// EncodeRConText would never produce.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes)
{
	return std::vector<uint8_t>(bytes);
}

// A session fixture whose server also runs the remote console on a second TCP port. It adds
// helpers to connect, log in and collect the output of a single command.
class CRemoteConsoleTest : public CClientSessionTest
{
protected:
	// The base SetUp has already chosen m_usPort. The loop keeps picking until the console's port
	// differs from it, so the console never asks for the game server's number.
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
		// For example, RCon("") with port 4000 gives only
		// "<rcon>true</rcon><rconport>4000</rconport>", which is the setup
		// RefusesEveryLoginWithoutAPassword needs.
		return "<rcon>true</rcon><rconport>" + std::to_string(m_usRConPort) + "</rconport>"
			+ (password.empty() ? "" : "<rconpassword>" + password + "</rconpassword>");
	}

	// The idle hook is set before connecting, so the connect wait also services this thread's game
	// clients. Every later wait on this console does the same.
	testing::AssertionResult Connect(CRConClient& console)
	{
		// Game clients of this thread stay serviced while the console waits.
		console.SetIdle([] { CTestClient::ServiceAll(Milliseconds(0)); });
		if (!console.Connect(LOCALHOST, m_usRConPort))
			return testing::AssertionFailure() << "no WebSocket connection to port " << m_usRConPort;
		return testing::AssertionSuccess();
	}

	// Login answers with an optional. An empty optional means no answer came and false means a
	// refusal, and the failure message tells the two apart.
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

	// Waits for the whole reply to `/stop name` (the error and the hint after it) from
	// line `from` on; false when it did not come.
	static bool WaitForNotFound(CRConClient& console, const std::string& name, size_t from = 0)
	{
		// Matching the error alone is not enough. The loop stops at i + 1 < size, so a match only
		// counts once a further line, the hint, has arrived. With lines [error, hint], i = 0
		// passes because 1 < 2. With [error] alone, it waits.
		const std::string end = "Unable to find the resource " + name + "!";
		return console.WaitUntil([&] {
			const Lines& lines = console.GetLines();
			for (size_t i = from; i + 1 < lines.size(); ++i)
			{
				if (lines[i].m_strText == end)
					return true;
			}
			return false;
		});
	}

	// The lines that `command` produced: a marker command follows it, and its reply
	// closes the command's output.
	Lines Run(CRConClient& console, const std::string& command)
	{
		// Lines from before this call are skipped. The marker gets a fresh number on each call, so
		// the reply to an earlier marker can never close this command's output.
		const size_t uBefore = console.GetLines().size();
		const std::string marker = "marker" + std::to_string(m_uMarkers++);
		const std::string end = "Unable to find the resource " + marker + "!";
		// The marker is sent straight after the command. This relies on the console answering
		// commands in the order they arrive.
		EXPECT_TRUE(console.SendCommand(command));
		EXPECT_TRUE(console.SendCommand("/stop " + marker));
		if (!WaitForNotFound(console, marker, uBefore))
		{
			ADD_FAILURE() << "no reply to the marker after " << command;
			return {};
		}
		const Lines& lines = console.GetLines();
		Lines produced;
		// The copy stops at the marker's error line, so neither that line nor its hint is counted.
		// A command that prints nothing gives an empty list.
		for (size_t i = uBefore; i < lines.size() && lines[i].m_strText != end; ++i)
			produced.push_back(lines[i]);
		return produced;
	}

	// Chosen in SetUp. RCon and every connect use it.
	uint16_t m_usRConPort = 0;
	// Counts the markers Run has used, so each marker name is unique within a test.
	size_t m_uMarkers = 0;
};

// Only the "-multithreaded" network mode is instantiated, so every remote-console test runs once,
// in that mode.
INSTANTIATE_TEST_SUITE_P(NetworkThread, CRemoteConsoleTest, testing::Values("-multithreaded"), NetworkModeName);

// The wrong passwords are: empty, a different letter case, a trailing space, a prefix, and the
// password followed by one NUL byte (an 8-byte string).
TEST_P(CRemoteConsoleTest, LoginNeedsTheRightPasswordAndMayBeRetried)
{
	StartSession(RCon());
	CRConClient console;
	ASSERT_TRUE(Connect(console));
	for (const std::string& wrong : {std::string(""), std::string("LetMeIn"), std::string("letmein "),
			 std::string("letmei"), std::string("letmein\0", 8)})
		EXPECT_EQ(console.Login(wrong), false) << "'" << wrong << "'";
	// The five refusals leave the console connected, but unauthenticated, as the command sent next
	// shows.
	ASSERT_TRUE(console.IsConnected()) << "a refusal keeps the connection";
	ASSERT_TRUE(console.SendCommand("/stop nothing"));
	EXPECT_EQ(console.WaitForLine(NOT_AUTHENTICATED), (tRConLine{ERROR, NOT_AUTHENTICATED}));

	EXPECT_EQ(console.Login(PASSWORD), true);
	EXPECT_EQ(Run(console, "/stop nothing"), NotFound("nothing"));

	// One console's login does not let another in.
	CRConClient other;
	ASSERT_TRUE(Connect(other));
	ASSERT_TRUE(other.SendCommand("/stop nothing"));
	EXPECT_EQ(other.WaitForLine(NOT_AUTHENTICATED), (tRConLine{ERROR, NOT_AUTHENTICATED}));
	// The other console holds exactly one line, its own refusal. Nothing from the first console's
	// session reaches it.
	EXPECT_EQ(other.GetLines().size(), 1u);
	StopServer();
}

TEST_P(CRemoteConsoleTest, RefusesEveryLoginWithoutAPassword)
{
	// No rconpassword is written. Every password, including the one other tests log in with, must
	// then be refused.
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

	// A 301-character command. Its whole text has to come back in the not-recognized warning.
	const std::string longLine = "/" + std::string(300, 'x');
	const struct
	{
		std::string m_strCommand;
		Lines m_Lines;
	} cases[] = {
		{"/foo bar", {{ERROR, NotRecognized("foo")}, {WARN, NotRecognized("/foo")}}},
		{"/FOO", {{ERROR, NotRecognized("FOO")}, {WARN, NotRecognized("/FOO")}}},
		{"/stop nothing", NotFound("nothing")},
		{"/START", {{ERROR, "No resource specified!"}}},
		{"/stopall", {{INFO, "Stopped 0 resources"}}},
		{"/", {{WARN, NotRecognized("/")}}},
		{"", {{WARN, NotRecognized("")}}},
		{longLine, {{WARN, NotRecognized(longLine)}}},
	};
	// Each case runs through Run on the first console only. That way, the second console and the
	// server's output can be checked afterwards for leaks.
	for (const auto& test : cases)
		EXPECT_EQ(Run(first, test.m_strCommand), test.m_Lines) << "'" << test.m_strCommand << "'";

	// The other console and the server's own console saw none of it.
	second.Service(Milliseconds(200));
	EXPECT_TRUE(second.GetLines().empty());
	EXPECT_FALSE(OutputHasLineWith("Unable to find the resource")) << m_Server.GetOutput(true);
	EXPECT_FALSE(OutputHasLineWith("Stopped 0 resources"));
	StopServer();
}

const char TELLER_META[] = "<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";
// tell prints to the server's output and also messages the client that ran it. flood prints 1500
// lines, which is more than the cut-off checked further down.
const char TELLER_SCRIPT[] =
	"addCommandHandler('tell', function(command, parameters, client)\n"
	"  print('teller heard ' .. tostring(parameters))\n"
	"  messageClient('to ' .. client.name, client)\n"
	"end)\n"
	"addCommandHandler('flood', function(command, parameters, client)\n"
	"  for i = 1, 1500 do print('flood ' .. i) end\n"
	"end)\n";

TEST_P(CRemoteConsoleTest, RunsCommandsAsTheConsoleAndSendsBackTheLinesTheyCaused)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/teller/meta.xml", TELLER_META));
	ASSERT_TRUE(m_Server.WriteFile("resources/teller/server.lua", TELLER_SCRIPT));
	// A resource whose meta is valid but whose script is not Lua, so that starting it fails with a
	// reported cause.
	ASSERT_TRUE(m_Server.WriteFile("resources/broken/meta.xml", TELLER_META));
	ASSERT_TRUE(m_Server.WriteFile("resources/broken/server.lua", "this is not lua\n"));
	// The welcome resource is copied from the examples directory into this server's resources/, so
	// that a real example starts alongside the test's own resources.
	std::filesystem::copy(std::filesystem::path(QUORREL_EXAMPLES_DIR) / "resources" / "welcome",
		std::filesystem::path(m_Server.GetDirectory()) / "resources" / "welcome", std::filesystem::copy_options::recursive);
	StartSession(RCon() + "<resources><resource src=\"teller\"/><resource src=\"welcome\"/></resources>");
	CTestClient alice;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	CRConClient console;
	ASSERT_TRUE(LogIn(console));

	// say speaks as the console to every player; plain text without a slash changes nothing.
	EXPECT_EQ(Run(console, "hello"), Lines{});
	EXPECT_EQ(Run(console, "/say hi there"), (Lines{{INFO, "Console: hi there"}}));
	EXPECT_TRUE(alice.WaitForChat("Console: hi there").has_value());
	// Plain text without a slash is neither a command nor chat: none of Alice's chat lines may
	// contain "hello".
	for (const auto& line : alice.GetChat())
		EXPECT_EQ(line.m_strText.find("hello"), std::string::npos) << line.m_strText;

	// A script command answers the console that ran it, with what it printed.
	EXPECT_EQ(Run(console, "/tell me"), (Lines{{INFO, "teller heard me"}, {INFO, "to Console"}}));
	EXPECT_EQ(Run(console, "/players"), (Lines{{INFO, "1 online: [0] Alice"}}));
	// The same command typed on the server's own console answers there.
	ASSERT_TRUE(m_Server.SendLine("tell local"));
	EXPECT_TRUE(m_Server.WaitForLine("to Console")) << m_Server.GetOutput(true);

	// Why a resource failed to start comes back with the command.
	Lines started = Run(console, "/start broken");
	// The exact wording of the failure is left open. Only an error line that names "broken" is
	// required.
	EXPECT_TRUE(std::any_of(started.begin(), started.end(),
		[](const tRConLine& line) { return line.m_ucType == ERROR && line.m_strText.find("broken") != std::string::npos; }))
		<< testing::PrintToString(started);

	// A talkative command is cut at a bound and says where the rest is.
	Lines flood = Run(console, "/flood");
	// 1500 lines printed leaves 1000 kept and 500 left over. Adding the one warning gives 1001
	// lines, with "flood 1000" as the last kept line (index 999).
	ASSERT_EQ(flood.size(), 1001u);
	EXPECT_EQ(flood[999], (tRConLine{INFO, "flood 1000"}));
	EXPECT_EQ(flood[1000], (tRConLine{WARN, "500 more lines of this command are in the server log."}));
	StopServer();
}

TEST_P(CRemoteConsoleTest, OperatorCommandsListStatusKickAndBan)
{
	StartSession(RCon());
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));
	CRConClient console;
	ASSERT_TRUE(LogIn(console));

	Lines help = Run(console, "/help");
	// Each command must appear as a help line that starts with two spaces, then the command's
	// name, then a space. The trailing space means "start" is not matched by "startall", for
	// example.
	for (const char* pCommand : {"help", "status", "playerlist", "kickplayer", "banplayer", "say", "start", "refresh",
			 "dumpdoc", "exit"})
		EXPECT_TRUE(std::any_of(help.begin(), help.end(),
			[&](const tRConLine& line) { return line.m_strText.starts_with(std::string("  ") + pCommand + " "); }))
			<< pCommand << testing::PrintToString(help);

	Lines status = Run(console, "/status");
	// Only the first two lines are fixed. Uptime, frame time and memory vary from run to run, so
	// they are checked by prefix and in any position.
	ASSERT_GE(status.size(), 5u) << testing::PrintToString(status);
	EXPECT_EQ(status[0], (tRConLine{INFO, "Players: 2/32"}));
	EXPECT_EQ(status[1], (tRConLine{INFO, "Resources: 0 running of 0"}));
	for (const char* pStart : {"Uptime: ", "Frame time: ", "Memory: "})
		EXPECT_TRUE(std::any_of(status.begin(), status.end(),
			[&](const tRConLine& line) { return line.m_strText.starts_with(pStart); }))
			<< pStart;

	Lines list = Run(console, "/playerlist");
	// One row per player in slot order, then the count line.
	ASSERT_EQ(list.size(), 3u) << testing::PrintToString(list);
	EXPECT_TRUE(list[0].m_strText.find(" 0  Alice  127.0.0.1") != std::string::npos) << list[0].m_strText;
	EXPECT_TRUE(list[1].m_strText.find(" 1  Bob  127.0.0.1") != std::string::npos) << list[1].m_strText;
	EXPECT_EQ(list[2], (tRConLine{INFO, "2 players"}));

	EXPECT_EQ(Run(console, "/kickplayer nobody"),
		(Lines{{ERROR, "No player is called or sits in slot 'nobody'; playerlist lists them."}}));
	EXPECT_EQ(Run(console, "/kickplayer"), (Lines{{ERROR, "Usage: kickplayer <name|slot>"}}));

	// By name in any letter case, and by slot.
	auto hasLineStarting = [](const Lines& lines, const std::string& start) {
		return std::any_of(
			lines.begin(), lines.end(), [&](const tRConLine& line) { return line.m_strText.starts_with(start); });
	};
	// The name is given in lower case, so this also checks that the lookup ignores letter case.
	Lines kicked = Run(console, "/kickplayer alice");
	EXPECT_TRUE(hasLineStarting(kicked, "Kicked Alice (slot 0, 127.0.0.1)")) << testing::PrintToString(kicked);
	EXPECT_EQ(alice.WaitForDisconnect(), std::optional<uint32_t>(13));
	// The server hears the disconnect once the client has acknowledged it.
	const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
	// The game clients are serviced while waiting. Without that, the kicked client never
	// acknowledges the disconnect, and the QUIT line would not appear before the deadline.
	while (!OutputHasLineWith("QUIT: Alice left slot 0 from 127.0.0.1 (reason ")
		&& std::chrono::steady_clock::now() < deadline)
		CTestClient::ServiceAll(Milliseconds(10));
	EXPECT_TRUE(OutputHasLineWith("QUIT: Alice left slot 0 from 127.0.0.1 (reason ")) << m_Server.GetOutput(true);
	// Bob's JOIN line must still be present.
	EXPECT_TRUE(OutputHasLineWith("JOIN: Bob joined in slot 1 from 127.0.0.1")) << m_Server.GetOutput(true);

	// Here the player is named by slot number instead of by name.
	Lines banned = Run(console, "/banplayer 1");
	EXPECT_TRUE(hasLineStarting(banned, "Banned Bob (slot 1, 127.0.0.1)")) << testing::PrintToString(banned);
	EXPECT_EQ(bob.WaitForDisconnect(), std::optional<uint32_t>(7));
	// The address stays banned.
	CTestClient again;
	// The new client connects from the same loopback address as Bob, so the ban on that address
	// turns it away.
	EXPECT_FALSE(Admit(again, "Again"));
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
		{PASSWORD, true, NotFound("held")[0]},
		{"wrong", false, {ERROR, NOT_AUTHENTICATED}},
	};
	// Covers both outcomes. An accepted password lets the held command run and answer with its
	// error. A refused one makes the command answer "Not authenticated".
	for (const auto& test : cases)
	{
		CRConClient console;
		ASSERT_TRUE(Connect(console));
		// Sent back to back: the command must not overtake the password's check.
		ASSERT_TRUE(console.SendPassword(test.m_pPassword));
		ASSERT_TRUE(console.SendCommand("/stop held"));
		ASSERT_TRUE(console.WaitUntil([&] { return !console.GetLines().empty(); })) << test.m_pPassword;
		// Exactly one login answer must come back, matching the single password sent.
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

	// As these tests use it, frame id 1 carries a command and id 2 a password. Every bad frame
	// below is derived from this valid one.
	const std::vector<uint8_t> command = FrameRConMessage(1, EncodeRConText("/stop bad"));
	std::vector<uint8_t> wrongMarker = command;
	// Only the first byte, the marker, is replaced. Everything after it stays valid.
	wrongMarker[0] = 0x82;
	std::vector<uint8_t> wrongMagic = command;
	// XOR with 0xFF changes every bit of the second byte, so it can never equal the valid value.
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
	// None of these frames may produce a line. The check further down that the lines equal exactly
	// NotFound("good") shows they were all dropped without a reply.
	for (const std::vector<uint8_t>& frame : frames)
		ASSERT_TRUE(console.SendRaw(frame));
	// A password that cannot be read is a failed login, not a dropped frame.
	ASSERT_TRUE(console.SendRaw(FrameRConMessage(2, Bytes({0x10, 'x'}))));
	// A message may come in several frames.
	ASSERT_TRUE(console.SendRaw(FrameRConMessage(1, EncodeRConText("/stop good")), 4));

	ASSERT_TRUE(WaitForNotFound(console, "good"));
	EXPECT_EQ(console.GetLines(), NotFound("good"));
	// The true comes from LogIn and the false from the unreadable password. Dropped frames add no
	// answer.
	EXPECT_EQ(console.GetLoginAnswers(), (std::vector<bool>{true, false}));
	EXPECT_EQ(Run(console, "/stop still"), NotFound("still"))
		<< "a failed login does not undo an earlier one";
	// Everything the server sent back could be parsed by the client.
	EXPECT_EQ(console.GetMalformedCount(), 0u);
	StopServer();
}

TEST_P(CRemoteConsoleTest, ClosesOnlyTheConnectionThatSendsAnOversizedMessage)
{
	StartSession(RCon());
	CRConClient admin;
	ASSERT_TRUE(LogIn(admin));
	// 5000 characters of command text, encoded and framed as one message.
	const std::vector<uint8_t> oversized = FrameRConMessage(1, EncodeRConText("/" + std::string(5000, 'x')));
	// The message goes whole once, then split over 8 fragments, so a size check made per fragment
	// alone would not pass this test.
	for (size_t uFragments : {1, 8})
	{
		CRConClient sender;
		ASSERT_TRUE(Connect(sender));
		ASSERT_TRUE(sender.SendRaw(oversized, uFragments));
		EXPECT_TRUE(sender.WaitForClose()) << uFragments;
		// 1009 is the WebSocket close code for a message too big to process.
		EXPECT_EQ(sender.GetCloseCode(), 1009) << uFragments;
	}
	// The logged-in console on its own connection keeps working after both closes.
	EXPECT_EQ(Run(admin, "/stop x"), NotFound("x"));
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
		// Plain TCP sockets that connect and never write a byte. They are held open until the end
		// of the test.
		int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = htons(m_usRConPort);
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
		silent.push_back(iFd);
	}
	// Four consoles each send five guesses back to back, which queues 20 password checks at once.
	constexpr size_t INTRUDERS = 4;
	constexpr size_t GUESSES = 5;
	std::vector<std::unique_ptr<CRConClient>> intruders;
	for (size_t i = 0; i < INTRUDERS; ++i)
	{
		intruders.push_back(std::make_unique<CRConClient>());
		ASSERT_TRUE(Connect(*intruders.back()));
		for (size_t j = 0; j < GUESSES; ++j)
			ASSERT_TRUE(intruders.back()->SendPassword("guess" + std::to_string(j)));
		// A short servicing pass so each batch of guesses leaves the client before the next
		// console connects.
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
	EXPECT_EQ(Run(admin, "/stop x"), NotFound("x"));

	for (size_t i = 0; i < INTRUDERS; ++i)
	{
		CRConClient& intruder = *intruders[i];
		// Each intruder must eventually get an answer to every guess, and every answer must be a
		// refusal.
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
		// HttpGet targets the console's port, not the game port, so the same HTTP answers are
		// expected there.
		ASSERT_TRUE(HttpGet(m_usRConPort, test.m_pPath, response)) << test.m_pPath;
		EXPECT_EQ(response.m_iStatus, test.m_iStatus) << test.m_pPath;
		EXPECT_EQ(response.m_Body, test.m_pBody) << test.m_pPath;
	}
	tHttpResponse listing;
	ASSERT_TRUE(HttpGet(m_usRConPort, "/notes/", listing));
	// The directory exists and holds hello.txt, but asking for it must not give a 200.
	EXPECT_NE(listing.m_iStatus, 200) << "no directory listings";
	StopServer();
}

TEST_P(CRemoteConsoleTest, StartUpFailsWhenItsPortIsTakenAndSaysWhy)
{
	// The console's TCP port is held before the server starts, so the console's listen fails at
	// startup.
	CPortHolder holder(SOCK_STREAM, m_usRConPort);
	ASSERT_TRUE(holder.IsHeld());
	ASSERT_TRUE(m_Server.WriteConfig(Config(RCon())));
	ASSERT_TRUE(m_Server.Start({GetParam()}));
	// Exit status 1 and two red lines at the very end of the output, naming the port, the cause
	// and both ways to change the setting.
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	const std::string port = std::to_string(m_usRConPort);
	EXPECT_TRUE(m_Server.GetOutput().ends_with(Red("Failed to start the RCon server!")
		+ Red("Cannot listen for the remote console on TCP 0.0.0.0:" + port
			+ " (every interface): Address already in use. Free that port or choose another with <rconport> in "
			  "server.xml or -rconport on the command line.")))
		<< m_Server.GetOutput(true);
}

TEST_P(CRemoteConsoleTest, NamesTheTwoSettingsWhenTheHttpServerFindsItsPortTakenByTheRemoteConsole)
{
	// server.xml refuses equal ports; the command line can still make them meet.
	ASSERT_TRUE(m_Server.WriteConfig(Config(RCon())));
	// -rconport takes the number of m_usPort, which the expected message below names as the HTTP
	// port too. The two servers then ask for one TCP port.
	ASSERT_TRUE(m_Server.Start({GetParam(), "-rconport", std::to_string(m_usPort)}));
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	EXPECT_TRUE(m_Server.GetOutput().ends_with(Red("Failed to start the HTTP server!")
		+ Red("httpport and rconport are both TCP port " + std::to_string(m_usPort)
			+ ": the remote console holds it, so the HTTP server cannot listen there. Give them different values.")))
		<< m_Server.GetOutput(true);
}

// Runs a shell command line; its exit status and everything it printed.
std::pair<int, std::string> RunShell(const std::string& line)
{
	// The braces group the whole line, including any pipeline in it, so that 2>&1 merges stderr
	// from every part into what popen reads.
	std::string command = "{ " + line + "; } 2>&1";
	FILE* pPipe = popen(command.c_str(), "r");
	// A failed popen reports status -1 and no output.
	if (!pPipe)
		return {-1, ""};
	std::string output;
	char buffer[4096];
	for (size_t uRead; (uRead = fread(buffer, 1, sizeof(buffer), pPipe)) > 0;)
		output.append(buffer, uRead);
	int iStatus = pclose(pPipe);
	// A process that did not exit normally, for example one killed by a signal, is reported as -1.
	return {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, output};
}

TEST_P(CRemoteConsoleTest, TheAdministratorsProgramRunsCommandsAndReportsRefusals)
{
	StartSession(RCon());
	// The file ends in a newline. The program has to cope with that, since PASSWORD itself has
	// none.
	ASSERT_TRUE(m_Server.WriteFile("good-password", std::string(PASSWORD) + "\n"));
	ASSERT_TRUE(m_Server.WriteFile("bad-password", "nope\n"));
	const std::string good = "--password-file " + m_Server.PathOf("good-password");
	const std::string bad = "--password-file " + m_Server.PathOf("bad-password");
	const std::string program = std::string(QUORREL_RCON_BINARY) + " --port ";
	// --wait 1500 is passed to every call that reaches the live console. The unreachable case and
	// the bad-port case build their command from program alone.
	const std::string port = program + std::to_string(m_usRConPort) + " --wait 1500";
	// A port picked as free, on which this test starts nothing, so the program has nothing to
	// reach there.
	uint16_t usClosed = CServerProcess::PickFreePort();

	const struct
	{
		std::string m_strCommand;
		int m_iStatus;
		std::string m_strOutput;
	} cases[] = {
		{port + " " + good + " 'foo bar' '/stop nothing'", 4,
			"[ERROR]   " + NotRecognized("foo") + "\n[WARN]    " + NotRecognized("/foo")
				+ "\n[ERROR]   Unable to find the resource nothing!\n[INFO]    " + REFRESH_HINT + "\n"},
		{"printf 'start\\n' | " + port + " " + good, 4,
			"[ERROR]   No resource specified!\n"},
		{port + " " + good + " 'stopall' 'say from the program'", 0,
			"[INFO]    Stopped 0 resources\n[INFO]    Console: from the program\n"},
		{port + " " + bad + " foo", 3, "quorrel-rcon: the password was refused\n"},
		{program + std::to_string(usClosed) + " " + good + " foo", 1,
			"quorrel-rcon: cannot reach the remote console at 127.0.0.1:" + std::to_string(usClosed) + "\n"},
		{program + "0 " + good, 2, "quorrel-rcon: bad port: 0\n"},
	};
	for (const auto& test : cases)
	{
		std::pair<int, std::string> result = RunShell(test.m_strCommand);
		EXPECT_EQ(result.first, test.m_iStatus) << test.m_strCommand << "\n" << result.second;
		// Only the start of the output is compared, so anything the program prints after the
		// expected lines does not fail the case.
		EXPECT_TRUE(result.second.starts_with(test.m_strOutput)) << test.m_strCommand << "\n" << result.second;
	}
	StopServer();
}

} // namespace
} // namespace QuorrelTest
