// The server-listing announcer against a stand-in listing service: what the server
// tells the listing, what it does with the listing's log lines, and its reconnect
// schedule when the listing drops, cannot be reached or cannot even be addressed.
#include <algorithm>

#include "ClientSessionTest.h"
#include "ListingStandIn.h"

namespace QuorrelTest
{
namespace
{

const char CONNECTING[] = "Connecting to the server listing...";
const char CONNECTED[] = "Connected to the server listing";
const char FAILED_TO_CONNECT[] = "Failed to connect to the server listing";
const char DISCONNECTED[] = "Disconnected from server listing";
const char CANNOT_START[] = "Failed connecting to the server listing!";

const char RENAMER_SCRIPT[] = "addCommandHandler('rename', function(command, text) server.name = text end)\n"
							  "addCommandHandler('mode', function(command, text) server.gameMode = text end)\n";

class CServerListingTest : public CClientSessionTest
{
protected:
	void SetUp() override
	{
		CClientSessionTest::SetUp();
		do
			m_usListingPort = CServerProcess::PickFreePort();
		while (m_usListingPort == m_usPort);
	}

	// The settings that announce the server to `url` ("{listing}" stands for the stand-in's port).
	std::string Listed(const std::string& url = "127.0.0.1:{listing}") const
	{
		std::string text = "<serverbrowser>true</serverbrowser><serverlistingurl>" + url + "</serverlistingurl>";
		const std::string placeholder = "{listing}";
		for (size_t uAt = text.find(placeholder); uAt != std::string::npos; uAt = text.find(placeholder, uAt))
			text.replace(uAt, placeholder.size(), std::to_string(m_usListingPort));
		return text;
	}

	// Waits while servicing the game clients of this thread, so that none times out.
	bool WaitServicing(const std::function<bool()>& condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			CTestClient::ServiceAll(Milliseconds(10));
		}
		return true;
	}

	std::optional<tListingMessage> WaitForMessage(uint32_t id, size_t nth = 0)
	{
		std::optional<tListingMessage> message;
		WaitServicing([&] { return (message = m_Listing.WaitForMessage(id, nth, Milliseconds(0))).has_value(); });
		return message;
	}

	tListedClient WaitForClientMessage(uint32_t id, size_t nth)
	{
		tListedClient client;
		std::optional<tListingMessage> message = WaitForMessage(id, nth);
		EXPECT_TRUE(message.has_value()) << "no message " << id << " #" << nth;
		if (message)
		{
			EXPECT_TRUE(ParseListedClient(id, message->m_Body, client)) << "message " << id << " #" << nth;
		}
		return client;
	}

	tListingDescription WaitForDescription(size_t nth)
	{
		tListingDescription description;
		std::optional<tListingMessage> message = WaitForMessage(0, nth);
		EXPECT_TRUE(message.has_value()) << "no description #" << nth;
		if (message)
		{
			EXPECT_TRUE(ParseListingDescription(message->m_Body, description)) << "description #" << nth;
		}
		return description;
	}

	// Output lines (colours stripped) about the server listing, in order.
	std::vector<std::string> ListingLines() const
	{
		std::vector<std::string> lines;
		for (const std::string& line : m_Server.GetLines())
		{
			// The start-up line that names the listing among the listeners is not its traffic.
			if (line.find("server listing") != std::string::npos && !line.starts_with("Listening: "))
				lines.push_back(line);
		}
		return lines;
	}

	CListingStandIn m_Listing;
	uint16_t m_usListingPort = 0;
};

INSTANTIATE_TEST_SUITE_P(NetworkThread, CServerListingTest, testing::Values("-multithreaded"), NetworkModeName);

TEST_P(CServerListingTest, DescribesTheServerThenReportsClientsAndRenames)
{
	ASSERT_TRUE(m_Listing.Start(m_usListingPort));
	ASSERT_TRUE(m_Server.WriteFile("resources/renamer/meta.xml",
		"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
	ASSERT_TRUE(m_Server.WriteFile("resources/renamer/server.lua", RENAMER_SCRIPT));
	StartSession(Listed("lister:s3cret@127.0.0.1:{listing}")
		+ "<servername>Listed</servername><gamemode>Race</gamemode><password>pw</password>"
		  "<maxplayers>7</maxplayers><minclientversion>1.2.3.4</minclientversion>"
		  "<resources><resource src=\"renamer\"/></resources>");
	ASSERT_TRUE(m_Server.WaitForLine(CONNECTED)) << m_Server.GetOutput(true);
	EXPECT_NE(m_Server.GetOutput().find(Green(CONNECTING) + Green(CONNECTED)), std::string::npos);
	// Start-up names the listing among the listeners, without its credentials.
	EXPECT_TRUE(OutputHasLineWith("Listening: server listing, announced to 127.0.0.1:" + std::to_string(m_usListingPort)))
		<< m_Server.GetOutput(true);
	EXPECT_EQ(m_Server.GetOutput().find("s3cret"), std::string::npos);

	tListingDescription description = WaitForDescription(0);
	EXPECT_EQ(description.m_ucFlags, 0x0F) << "password and console bits set";
	EXPECT_EQ(description.m_ucOne, 1);
	EXPECT_EQ(description.m_strGame, "torvane:one");
	EXPECT_EQ(description.m_uVersion, 5u);
	EXPECT_EQ(description.m_uPort, m_usPort);
	EXPECT_EQ(description.m_uPlayerLimit, 7u);
	EXPECT_EQ(description.m_uClientCount, 0u);
	EXPECT_EQ(description.m_Clients, (std::vector<tListedClient>{{255, "Console", "torvane:one"}}));
	EXPECT_EQ(description.m_strServerName, "Listed");
	EXPECT_EQ(description.m_strGameMode, "Race");
	EXPECT_EQ(std::vector<uint32_t>(description.m_MinimumVersion, description.m_MinimumVersion + 3),
		(std::vector<uint32_t>{1, 2, 3}));

	std::vector<tListingHandshake> handshakes = m_Listing.GetHandshakes();
	ASSERT_EQ(handshakes.size(), 1u);
	EXPECT_EQ(handshakes[0].m_strProtocol, "ws_serverlisting3");
	EXPECT_TRUE(handshakes[0].m_strUserAgent.starts_with("Vantor3D/1.2.0 (")) << handshakes[0].m_strUserAgent;
	EXPECT_TRUE(handshakes[0].m_strUserAgent.ends_with(") QuorrelServer/1.6.0")) << handshakes[0].m_strUserAgent;
	EXPECT_EQ(handshakes[0].m_strAuthorization, "Basic bGlzdGVyOnMzY3JldA==");

	auto request = [](const std::string& name) {
		tConnectRequest result = Request(name, "pw");
		std::copy_n(std::begin({1u, 2u, 3u, 4u}), 4, result.m_Version);
		return result;
	};
	CTestClient alice;
	CTestClient bob;
	ASSERT_TRUE(Admit(alice, request("Alice")));
	ASSERT_TRUE(Admit(bob, request("Bob")));
	EXPECT_EQ(WaitForClientMessage(1, 0), (tListedClient{0, "Alice", "torvane:one"}));
	EXPECT_EQ(WaitForClientMessage(1, 1), (tListedClient{1, "Bob", "torvane:one"}));
	ASSERT_TRUE(alice.Quit());
	EXPECT_EQ(WaitForClientMessage(2, 0), (tListedClient{0, "", ""}));

	ASSERT_TRUE(m_Server.SendLine("rename New Name"));
	ASSERT_TRUE(m_Server.SendLine("mode Deathmatch"));
	std::optional<tListingMessage> name = WaitForMessage(4);
	std::optional<tListingMessage> mode = WaitForMessage(3);
	ASSERT_TRUE(name && mode);
	EXPECT_EQ(ParseListingText(name->m_Body), "New Name");
	EXPECT_EQ(ParseListingText(mode->m_Body), "Deathmatch");

	std::vector<uint32_t> ids;
	for (const tListingMessage& message : m_Listing.GetMessages())
	{
		ids.push_back(message.m_uId);
		EXPECT_EQ(message.m_uConnection, 0u);
	}
	EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 1, 2, 4, 3}));
	StopServer();
}

TEST_P(CServerListingTest, ReconnectsWithAFreshDescriptionAfterTheListingDrops)
{
	ASSERT_TRUE(m_Listing.Start(m_usListingPort));
	StartSession(Listed() + "<servername>Listed</servername>");
	ASSERT_TRUE(m_Server.WaitForLine(CONNECTED)) << m_Server.GetOutput(true);
	EXPECT_EQ(WaitForDescription(0).m_uClientCount, 0u);
	CTestClient bob;
	ASSERT_TRUE(Admit(bob, "Bob"));
	WaitForClientMessage(1, 0);

	m_Listing.DropConnections();
	ASSERT_TRUE(WaitForExactLineCount(DISCONNECTED, 1)) << m_Server.GetOutput(true);
	EXPECT_NE(m_Server.GetOutput().find(Green(DISCONNECTED)), std::string::npos);
	ASSERT_TRUE(WaitForExactLineCount(CONNECTED, 2)) << m_Server.GetOutput(true);

	tListingDescription description = WaitForDescription(1);
	EXPECT_EQ(description.m_uClientCount, 1u);
	EXPECT_EQ(description.m_Clients,
		(std::vector<tListedClient>{{0, "Bob", "torvane:one"}, {255, "Console", "torvane:one"}}));
	EXPECT_EQ(m_Listing.GetMessages().back().m_uConnection, 1u);
	EXPECT_EQ(ListingLines(), (std::vector<std::string>{CONNECTING, CONNECTED, DISCONNECTED, CONNECTING, CONNECTED}));
	EXPECT_TRUE(bob.IsConnected());
	StopServer();
}

TEST_P(CServerListingTest, LogsWhatTheListingSaysAndDropsWhatItCannotRead)
{
	ASSERT_TRUE(m_Listing.Start(m_usListingPort));
	StartSession(Listed());
	ASSERT_TRUE(m_Server.WaitForLine(CONNECTED)) << m_Server.GetOutput(true);
	ASSERT_TRUE(m_Listing.WaitForConnections(1));
	const size_t uLinesBefore = m_Server.GetLines().size();

	const std::vector<std::vector<uint8_t>> unreadable = {
		{},
		{9, 1, 2},
		{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
		{5},
		{5, 5},
		{5, 5, 10, 'c', 'u', 't'},
	};
	for (const std::vector<uint8_t>& bytes : unreadable)
		m_Listing.SendToAll(bytes);

	struct tLine
	{
		uint32_t m_uType;
		std::string m_strSent;
		std::string m_strLogged;
	};
	const std::vector<tLine> lines = {
		{5, "the listing reports an error", Red("the listing reports an error")},
		{3, "the listing says hello", Green("the listing says hello")},
		{4, "the listing warns", Yellow("the listing warns")},
		{5, "bad\x1b[31mcolour\nline", Red("bad?[31mcolour?line")},
	};
	for (const tLine& line : lines)
		m_Listing.SendToAll(ListingLogLine(line.m_uType, line.m_strSent));

	ASSERT_TRUE(m_Server.WaitForLine("colour?line")) << m_Server.GetOutput(true);
	for (const tLine& line : lines)
		EXPECT_NE(m_Server.GetOutput().find(line.m_strLogged), std::string::npos) << line.m_strSent;
	EXPECT_EQ(m_Server.GetLines().size(), uLinesBefore + lines.size()) << m_Server.GetOutput(true);
	EXPECT_EQ(m_Listing.GetOpenConnections(), 1u);
	StopServer();
}

TEST_P(CServerListingTest, RetriesAListingThatCannotBeReached)
{
	// Nothing listens on the listing port; "localhost" goes through the name lookup first.
	const struct
	{
		const char* m_pUrl;
		size_t m_uAttempts;
	} cases[] = {{"127.0.0.1:{listing}", 2}, {"localhost:{listing}", 1}};
	for (const auto& test : cases)
	{
		SCOPED_TRACE(test.m_pUrl);
		ASSERT_TRUE(m_Server.WriteConfig(Config(Listed(test.m_pUrl))));
		StartServer({GetParam()});
		ASSERT_TRUE(WaitForExactLineCount(FAILED_TO_CONNECT, test.m_uAttempts)) << m_Server.GetOutput(true);
		EXPECT_NE(m_Server.GetOutput().find(Red(FAILED_TO_CONNECT)), std::string::npos);
		std::vector<std::string> expected;
		for (size_t i = 0; i < test.m_uAttempts; ++i)
		{
			expected.push_back(CONNECTING);
			expected.push_back(FAILED_TO_CONNECT);
		}
		std::vector<std::string> lines = ListingLines();
		lines.resize(std::min(lines.size(), expected.size()));
		EXPECT_EQ(lines, expected);
		StopServer();
	}
}

TEST_P(CServerListingTest, ReportsAListingAddressThatCannotBeUsed)
{
	for (const char* pUrl : {"127.0.0.1:notaport", "127.0.0.1:70000", ":80"})
	{
		SCOPED_TRACE(pUrl);
		ASSERT_TRUE(m_Server.WriteConfig(Config(Listed(pUrl))));
		StartServer({GetParam()});
		ASSERT_TRUE(m_Server.WaitForLine(CANNOT_START)) << m_Server.GetOutput(true);
		EXPECT_NE(m_Server.GetOutput().find(Green(CONNECTING) + Red(CANNOT_START)), std::string::npos);
		StopServer();
		EXPECT_EQ(ListingLines(), (std::vector<std::string>{CONNECTING, CANNOT_START}));
	}
}

TEST_P(CServerListingTest, StaysSilentUnlessTheServerBrowserSettingIsTrue)
{
	ASSERT_TRUE(m_Listing.Start(m_usListingPort));
	for (const char* pSetting : {"", "<serverbrowser>false</serverbrowser>", "<serverbrowser>yes</serverbrowser>"})
	{
		SCOPED_TRACE(pSetting);
		ASSERT_TRUE(m_Server.WriteConfig(
			Config(std::string(pSetting) + "<serverlistingurl>127.0.0.1:" + std::to_string(m_usListingPort)
				+ "</serverlistingurl>")));
		StartServer({GetParam()});
		// Frames have run once the console has answered.
		ASSERT_TRUE(m_Server.SendLine("nothing"));
		ASSERT_TRUE(m_Server.WaitForLine(NotRecognized("nothing")));
		EXPECT_TRUE(ListingLines().empty());
		StopServer();
	}
	EXPECT_TRUE(m_Listing.GetHandshakes().empty());
}

} // namespace
} // namespace QuorrelTest
