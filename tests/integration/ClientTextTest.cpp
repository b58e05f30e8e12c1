// Text that clients send, as the operator sees it: control characters never reach a
// log or console line, and a client that floods chat or commands is slowed down.
#include "ClientSessionTest.h"
#include "Engine/VantorArguments.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

// Checks how the server shows text that clients send, using a real server process and headless
// clients. Handled() sends an empty network event named after a marker and waits for the server's
// "not bound serverside" line about it. Because one client's packets are handled in order, that
// line shows that everything the client sent earlier has been handled. Only after that do the
// tests count output lines, so they do not count them too early.
class CClientTextTest : public CClientSessionTest
{
protected:
	// Packets of one client are handled in order: once the line of this unbound network
	// event is out, everything the client sent before it has been handled.
	testing::AssertionResult Handled(CTestClient& client, const std::string& marker)
	{
		Vantor3D::CArgumentArray arguments;
		if (!client.NetworkEvent(marker, arguments))
			return testing::AssertionFailure() << "could not send " << marker;
		// The wait ends once the count reaches 1, so calling this twice with the same marker in
		// one session would return at once.
		if (!WaitForExactLineCount("Network event " + marker + " not bound serverside", 1))
			return testing::AssertionFailure() << "no line for " << marker << " in\n" << m_Server.GetOutput(true);
		return testing::AssertionSuccess();
	}
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CClientTextTest, NetworkModes(), NetworkModeName);

TEST_P(CClientTextTest, ShowsControlCharactersOfClientTextAsQuestionMarks)
{
	ASSERT_TRUE(m_Server.MakeDirectory("logs"));
	// The log is written under logs, where the first test reads it back after StopServer.
	StartSession("<logpath>logs</logpath><logtimestamp></logtimestamp>");
	CTestClient mallory;
	ASSERT_TRUE(AdmitAndJoin(mallory, "Mal\033[2Jlory"));

	ASSERT_TRUE(mallory.Chat("hi\nJOIN: Admin joined in slot 0\r\033[31mred\x7f\tend"));
	Vantor3D::CArgumentArray arguments;
	ASSERT_TRUE(mallory.NetworkEvent("fake\nWARN", arguments));
	ASSERT_TRUE(Handled(mallory, "marker"));

	const std::string chat = "Mal?[2Jlory: hi?JOIN: Admin joined in slot 0??[31mred?\tend";
	EXPECT_EQ(CountExactLines(chat), 1u) << m_Server.GetOutput(true);
	EXPECT_EQ(CountExactLines("Network event fake?WARN not bound serverside"), 1u);
	// No line of its own means the embedded newline did not let the client forge a server line.
	EXPECT_EQ(CountExactLines("JOIN: Admin joined in slot 0"), 0u);
	const std::string raw = m_Server.GetOutput();
	EXPECT_EQ(raw.find("\033[2J"), std::string::npos);
	EXPECT_EQ(raw.find('\r'), std::string::npos);
	StopServer();

	std::string log;
	ASSERT_TRUE(m_Server.ReadFile("logs/ServerLog.log", log));
	// The log keeps the same cleaned text, after an [INFO] prefix and with a CRLF ending.
	EXPECT_NE(log.find("[INFO]    " + chat + "\r\n"), std::string::npos) << log;
	EXPECT_EQ(log.find('\033'), std::string::npos);
	EXPECT_EQ(log.find("\nJOIN: Admin"), std::string::npos);
}

TEST_P(CClientTextTest, DropsChatAndCommandsOverTheLimitAndTellsTheSenderOnce)
{
	StartSession("<chatlimit>3</chatlimit>");
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));

	// Commands count against the chat limit too: one (1), nosuchcommand (2), two (3), so three,
	// four and five are over the limit of 3.
	ASSERT_TRUE(alice.Chat("one"));
	ASSERT_TRUE(alice.Command("nosuchcommand", ""));
	ASSERT_TRUE(alice.Chat("two"));
	for (const char* text : {"three", "four", "five"})
		ASSERT_TRUE(alice.Chat(text));
	ASSERT_TRUE(Handled(alice, "marker"));

	EXPECT_EQ(CountExactLines("Alice: one"), 1u);
	EXPECT_EQ(CountExactLines("Alice: two"), 1u);
	for (const char* text : {"three", "four", "five"})
		EXPECT_EQ(CountExactLines(std::string("Alice: ") + text), 0u) << text;
	// Three lines are dropped, but the operator gets a single warning.
	EXPECT_EQ(CountExactLines("CHAT: Alice is over the chat limit; their lines are dropped"), 1u);

	std::optional<tChatLine> notice = alice.WaitForChat("too fast");
	ASSERT_TRUE(notice.has_value());
	EXPECT_EQ(notice->m_strText,
		"You are sending messages too fast (more than 3 in 10 seconds); they are dropped until you slow down.");
	ASSERT_TRUE(bob.WaitForChat("Alice: two").has_value());
	size_t uNotices = 0;
	for (const tChatLine& line : alice.GetChat())
		uNotices += line.m_strText.find("too fast") != std::string::npos ? 1 : 0;
	EXPECT_EQ(uNotices, 1u);
	for (const tChatLine& line : bob.GetChat())
		EXPECT_EQ(line.m_strText.find("too fast"), std::string::npos) << line.m_strText;

	// Someone else's allowance is their own.
	ASSERT_TRUE(bob.Chat("bob speaks"));
	EXPECT_TRUE(WaitForExactLineCount("Bob: bob speaks", 1));
	StopServer();
}

} // namespace
} // namespace QuorrelTest
