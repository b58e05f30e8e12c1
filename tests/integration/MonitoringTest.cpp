// What an operator watches the server with: /metrics (parsed by the Prometheus client's
// own parser), the script timings of `perf`, the administration panel's files on the
// remote-console port with their security headers, the Origin check of the console's
// WebSocket, the log feed, and the console over TLS.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "ClientSessionTest.h"
#include "HttpGet.h"
#include "RConClient.h"

namespace QuorrelTest
{
namespace
{

// Runs the server with its remote console on a second port and exercises it with raw HTTP, the
// RCon client, OpenSSL and an external Python parser. SetUp picks the console port, and RCon
// builds the settings that turn the console on; each test passes those to StartSession along with
// its own switches. Scrape polls /metrics until the busy resource's script time appears. The page
// is then written to a file and read by parse_metrics.py, and its printed samples are searched.
// Header and HttpsGet fill tHttpResponse for the checks on status, headers and body.
const char PASSWORD[] = "letmein";
// Sent as a Bearer token. A request without it, or with "wrong", gets 401.
const char TOKEN[] = "scrape-token";

const char BUSY_META[] = "<meta author=\"tests\"><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";
// Every 20 ms (the setInterval period) the timer sums 1 to 20000, so the resource builds up the
// script time that Scrape waits for.
const char BUSY_SCRIPT[] =
	"local n = 0\n"
	"setInterval(function() for i = 1, 20000 do n = n + i end end, 20)\n";

// Runs a command and returns its standard output; `status` gets the exit status.
std::string RunCommand(const std::string& command, int& status)
{
	// The command's stderr is merged into its stdout by "2>&1". status is -1 when popen fails or
	// the child did not exit normally, for example when killed by a signal.
	std::string output;
	FILE* pPipe = popen((command + " 2>&1").c_str(), "r");
	if (!pPipe)
	{
		status = -1;
		return output;
	}
	char buffer[4096];
	size_t uRead = 0;
	while ((uRead = fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
		output.append(buffer, uRead);
	int iStatus = pclose(pPipe);
	status = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
	return output;
}

// Lowercases a copy only to find the name, so the name passed in must be lowercase. tolower keeps
// the length, so the value is cut from the original headers with its case kept.
std::string Header(const tHttpResponse& response, const std::string& name)
{
	std::string lower = response.m_Headers;
	for (char& c : lower)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	// The leading "\r\n" forces a match at the start of a line, so "content-type" cannot match
	// inside "x-content-type-options:".
	std::string key = "\r\n" + name + ":";
	size_t uAt = lower.find(key);
	if (uAt == std::string::npos)
		return "";
	size_t uStart = uAt + key.size();
	size_t uEnd = response.m_Headers.find("\r\n", uStart);
	std::string value = response.m_Headers.substr(uStart, uEnd - uStart);
	return value.substr(value.find_first_not_of(' '));
}

// A GET over TLS without checking the certificate (the test made it itself).
bool HttpsGet(uint16_t port, const std::string& path, tHttpResponse& response)
{
	// With no verification mode set, the OpenSSL client context accepts the self-made certificate.
	SSL_CTX* pContext = SSL_CTX_new(TLS_client_method());
	if (!pContext)
		return false;
	int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// A 15-second receive timeout ends a read from a server that goes silent.
	timeval timeout = {15, 0};
	setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	bool bOk = connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
	// SSL is set up only after the TCP connect succeeds. "Connection: close" makes the server end
	// the stream, which ends the SSL_read loop.
	SSL* pSsl = bOk ? SSL_new(pContext) : nullptr;
	std::string answer;
	if (pSsl && SSL_set_fd(pSsl, iFd) == 1 && SSL_connect(pSsl) == 1)
	{
		std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
		SSL_write(pSsl, request.data(), static_cast<int>(request.size()));
		char buffer[4096];
		int iRead = 0;
		while ((iRead = SSL_read(pSsl, buffer, sizeof(buffer))) > 0)
			answer.append(buffer, static_cast<size_t>(iRead));
	}
	if (pSsl)
		SSL_free(pSsl);
	close(iFd);
	SSL_CTX_free(pContext);
	// A response must start with "HTTP/" and contain a blank line. For "HTTP/1.1 200 OK", the
	// number after the first space gives 200.
	size_t uHeaderEnd = answer.find("\r\n\r\n");
	if (answer.compare(0, 5, "HTTP/") != 0 || uHeaderEnd == std::string::npos)
		return false;
	response.m_iStatus = atoi(answer.c_str() + answer.find(' ') + 1);
	// Keeping the last header's "\r\n" lets Header find where the final value ends. The status
	// line at the front means every real header follows a "\r\n".
	response.m_Headers = answer.substr(0, uHeaderEnd + 2);
	response.m_Body = answer.substr(uHeaderEnd + 4);
	return true;
}

class CMonitoringTest : public CClientSessionTest
{
protected:
	// Draws again until the console port differs from the game server's HTTP port.
	void SetUp() override
	{
		CClientSessionTest::SetUp();
		do
			m_usRConPort = CServerProcess::PickFreePort();
		while (m_usRConPort == m_usPort);
	}

	std::string RCon() const
	{
		return "<rcon>true</rcon><rconport>" + std::to_string(m_usRConPort) + "</rconport><rconpassword>" + PASSWORD
			+ "</rconpassword>";
	}

	// The page once the frame loop has published script time of the busy resource.
	std::string Scrape(uint16_t port, const std::string& token)
	{
		std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
			+ (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") + "\r\n";
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		tHttpResponse response;
		// Each attempt first services the test clients for 100 ms. The body is returned once the
		// status is 200 and the busy resource's series is present. On timeout, ADD_FAILURE records
		// a non-fatal failure and "" is returned, which the caller then asserts against.
		while (std::chrono::steady_clock::now() < deadline)
		{
			CTestClient::ServiceAll(Milliseconds(100));
			if (HttpExchange(port, request, response) && response.m_iStatus == 200
				&& response.m_Body.find("quorrel_script_seconds_total{resource=\"busy\"") != std::string::npos)
				return response.m_Body;
		}
		ADD_FAILURE() << "no script time in /metrics: " << response.m_iStatus << "\n" << response.m_Body;
		return "";
	}

	uint16_t m_usRConPort = 0;
};

// This suite runs only in the "-multithreaded" network mode.
INSTANTIATE_TEST_SUITE_P(NetworkThread, CMonitoringTest, testing::Values("-multithreaded"), NetworkModeName);

TEST_P(CMonitoringTest, MetricsParseWithThePrometheusParserAndNeedTheirToken)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/busy/meta.xml", BUSY_META));
	ASSERT_TRUE(m_Server.WriteFile("resources/busy/server.lua", BUSY_SCRIPT));
	StartSession(RCon() + "<metrics>true</metrics><metricstoken>" + TOKEN
		+ "</metricstoken><resources><resource src=\"busy\"/></resources>");
	CTestClient ada;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	CTestClient refused;
	// A second join with the same nickname is what makes the nickname_in_use refusal counter read
	// 1.0.
	ASSERT_FALSE(Admit(refused, "Ada"));

	tHttpResponse response;
	// No token gives 401, and so does the wrong one.
	ASSERT_TRUE(HttpGet(m_usPort, "/metrics", response));
	EXPECT_EQ(response.m_iStatus, 401);
	ASSERT_TRUE(HttpExchange(m_usPort, "GET /metrics HTTP/1.1\r\nAuthorization: Bearer wrong\r\nConnection: close\r\n\r\n", response));
	EXPECT_EQ(response.m_iStatus, 401);

	// On the HTTP port and on the remote-console port alike.
	for (uint16_t port : {m_usPort, m_usRConPort})
	{
		std::string page = Scrape(port, TOKEN);
		ASSERT_FALSE(page.empty());
		// No address of a player or of the server is revealed.
		EXPECT_EQ(page.find("127.0.0.1"), std::string::npos);

		std::string path = m_Server.PathOf("metrics.txt");
		// The temporary ofstream flushes and closes at the end of this statement, before the
		// parser reads the file.
		std::ofstream(path) << page;
		int iStatus = 0;
		// A nonzero exit status means the parser rejected the page, and both its output and the
		// page are shown.
		std::string samples = RunCommand("/usr/bin/python3 " QUORREL_SOURCE_DIR "/tests/integration/parse_metrics.py " + path, iStatus);
		ASSERT_EQ(iStatus, 0) << samples << "\n" << page;
		// The parser prints samples as name{labels} value. For example, the one joined player
		// gives "quorrel_players{} 1.0".
		for (const char* pSample : {"quorrel_players{} 1.0", "quorrel_connections_admitted_total{} 1.0",
				 "quorrel_connections_refused_total{reason=nickname_in_use} 1.0", "quorrel_frame_seconds_bucket{le=+Inf}",
				 "quorrel_streaming_round_seconds_count{}", "quorrel_sync_round_seconds_count{}",
				 "quorrel_packets_total{direction=in}", "quorrel_packet_bytes_total{direction=out}",
				 "quorrel_script_seconds_total{language=Lua,resource=busy}", "quorrel_resident_memory_bytes{}",
				 "quorrel_elements{type=player}", "quorrel_http_requests_total{}", "quorrel_query_requests_total{}"})
			EXPECT_NE(samples.find(pSample), std::string::npos) << pSample << "\n" << samples;
	}

	// The same timings on the console.
	ASSERT_TRUE(m_Server.SendLine("perf"));
	// perf prints the resource name padded to a column, followed by the language.
	EXPECT_TRUE(m_Server.WaitForLine("busy                     Lua")) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CMonitoringTest, MetricsAreOffUnlessTurnedOn)
{
	// Metrics are not enabled in the configuration, so /metrics answers 404.
	StartSession(RCon());
	tHttpResponse response;
	ASSERT_TRUE(HttpGet(m_usPort, "/metrics", response));
	EXPECT_EQ(response.m_iStatus, 404);
	StopServer();
}

TEST_P(CMonitoringTest, ThePanelServesOnlyItsOwnFilesWithAStrictPolicy)
{
	// Beside htdocs, as the configuration (which holds the password) is.
	ASSERT_TRUE(m_Server.WriteFile("secret.txt", "not for the panel"));
	StartSession(RCon());

	tHttpResponse response;
	// The bare /admin path is redirected with 301 to /admin/.
	ASSERT_TRUE(HttpGet(m_usRConPort, "/admin", response));
	EXPECT_EQ(response.m_iStatus, 301);
	EXPECT_EQ(Header(response, "location"), "/admin/");

	struct tCase
	{
		const char* m_szPath;
		int m_iStatus;
		const char* m_szType;
	};
	// A status of 0 accepts any status, because only the body is checked. A null type skips the
	// header checks, so those apply only to the four panel files.
	const tCase CASES[] = {
		{"/admin/", 200, "text/html"},
		{"/admin/index.html", 200, "text/html"},
		{"/admin/panel.js", 200, "text/javascript"},
		{"/admin/panel.css", 200, "text/css"},
		{"/admin/secret.txt", 404, nullptr},
		{"/admin/../secret.txt", 0, nullptr},
		{"/admin/%2e%2e/secret.txt", 0, nullptr},
		{"/admin/..%2fsecret.txt", 0, nullptr},
		{"/admin//etc/passwd", 404, nullptr},
		{"/admin/../../server.xml", 0, nullptr},
		{"/admin/%2e%2e/%2e%2e/server.xml", 0, nullptr},
	};
	for (const tCase& test : CASES)
	{
		ASSERT_TRUE(HttpGet(m_usRConPort, test.m_szPath, response)) << test.m_szPath;
		// Whatever the path, no response may carry the outside file, the password or the
		// configuration.
		EXPECT_EQ(response.m_Body.find("not for the panel"), std::string::npos) << test.m_szPath;
		EXPECT_EQ(response.m_Body.find(PASSWORD), std::string::npos) << test.m_szPath;
		EXPECT_EQ(response.m_Body.find("<config>"), std::string::npos) << test.m_szPath;
		if (test.m_iStatus)
		{
			EXPECT_EQ(response.m_iStatus, test.m_iStatus) << test.m_szPath;
		}
		if (!test.m_szType)
			continue;
		EXPECT_TRUE(Header(response, "content-type").starts_with(test.m_szType)) << test.m_szPath << response.m_Headers;
		std::string policy = Header(response, "content-security-policy");
		for (const char* pDirective : {"default-src 'none'", "script-src 'self'", "frame-ancestors 'none'"})
			EXPECT_NE(policy.find(pDirective), std::string::npos) << pDirective << " in " << policy;
		// No policy directive may contain "unsafe".
		EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
		EXPECT_EQ(Header(response, "x-content-type-options"), "nosniff");
	}
	StopServer();
}

TEST_P(CMonitoringTest, TheConsoleWebSocketRefusesPagesOfOtherSites)
{
	StartSession(RCon());
	const std::string host = "127.0.0.1:" + std::to_string(m_usRConPort);
	struct tCase
	{
		std::string m_Origin;
		bool m_bAccepted;
	};
	// No Origin header and the console's own host:port are accepted. Another site, another port on
	// the same address, and the literal "null" are refused.
	const tCase CASES[] = {
		{"", true},
		{"http://" + host, true},
		{"http://evil.example", false},
		{"http://127.0.0.1:1", false},
		{"null", false},
	};
	for (const tCase& test : CASES)
	{
		std::string request = "GET / HTTP/1.1\r\nHost: " + host
			+ "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
			  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: rcon\r\n"
			+ (test.m_Origin.empty() ? "" : "Origin: " + test.m_Origin + "\r\n") + "\r\n";
		tHttpResponse response;
		// 101 (Switching Protocols) is the only status that counts as accepting the WebSocket.
		bool bAnswered = HttpExchange(m_usRConPort, request, response, WAIT_TIMEOUT, true);
		EXPECT_EQ(bAnswered && response.m_iStatus == 101, test.m_bAccepted) << "'" << test.m_Origin << "' " << response.m_Headers;
	}
	// The server logs the page it refused.
	EXPECT_TRUE(OutputHasLineWith("Remote console: refused a WebSocket from the page http://evil.example"))
		<< m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CMonitoringTest, ALogFeedBringsEveryLogLineToTheConsoleThatAskedForIt)
{
	StartSession(RCon());
	QuorrelClient::CRConClient fed;
	QuorrelClient::CRConClient other;
	for (QuorrelClient::CRConClient* pConsole : {&fed, &other})
	{
		// While a console waits, the idle callback keeps the test clients serviced.
		pConsole->SetIdle([] { CTestClient::ServiceAll(Milliseconds(0)); });
		ASSERT_TRUE(pConsole->Connect(LOCALHOST, m_usRConPort));
		ASSERT_EQ(pConsole->Login(PASSWORD), std::optional<bool>(true));
	}
	// Only the fed console asks for the feed; other stays an ordinary console.
	ASSERT_TRUE(fed.SendCommand("/logfeed"));
	EXPECT_TRUE(fed.WaitForLine("Log feed on").has_value());

	CTestClient ada;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	EXPECT_TRUE(fed.WaitUntil([&] {
		for (const auto& line : fed.GetLines())
			if (line.m_strText.find("JOIN: Ada joined") != std::string::npos)
				return true;
		return false;
	}));
	// other is serviced for 200 ms and still must not have seen Ada's join line.
	other.Service(Milliseconds(200));
	for (const auto& line : other.GetLines())
		EXPECT_EQ(line.m_strText.find("JOIN: Ada"), std::string::npos) << line.m_strText;

	// Typed on the server's own console, it explains where it works.
	ASSERT_TRUE(m_Server.SendLine("logfeed"));
	EXPECT_TRUE(m_Server.WaitForLine("logfeed sends the server's log lines to a remote console"));
	StopServer();
}

TEST_P(CMonitoringTest, AfterAFewWrongPasswordsAnAddressMustWaitWhilePlayersStillJoin)
{
	StartSession(RCon());
	QuorrelClient::CRConClient console;
	ASSERT_TRUE(console.Connect(LOCALHOST, m_usRConPort));
	// Five wrong passwords, each answered with false.
	for (int i = 0; i < 5; ++i)
		ASSERT_EQ(console.Login("wrong" + std::to_string(i)), std::optional<bool>(false));
	EXPECT_TRUE(m_Server.WaitForLine("Remote console: another wrong password from 127.0.0.1")) << m_Server.GetOutput(true);
	// Right at once, it is refused unchecked, from any connection of that address.
	QuorrelClient::CRConClient second;
	ASSERT_TRUE(second.Connect(LOCALHOST, m_usRConPort));
	// The right password is refused at once from a new connection, because the wait applies to the
	// address.
	EXPECT_EQ(second.Login(PASSWORD), std::optional<bool>(false));
	CTestClient ada;
	// Game players can still join during the wait.
	EXPECT_TRUE(AdmitAndJoin(ada, "Ada"));
	// After the wait it is accepted.
	const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
	std::optional<bool> accepted;
	// Logs in again every 250 ms until it is accepted or WAIT_TIMEOUT passes.
	while (accepted != true && std::chrono::steady_clock::now() < deadline)
	{
		second.Service(Milliseconds(250));
		accepted = second.Login(PASSWORD);
	}
	EXPECT_EQ(accepted, std::optional<bool>(true));
	StopServer();
}

TEST_P(CMonitoringTest, AHashAndSlotNamesTheSlotWhateverPlayersAreCalled)
{
	StartSession();
	CTestClient one;
	CTestClient bob;
	// The player named "1" is in slot 0 and Bob in slot 1. "#1" therefore selects Bob's slot, not
	// the player called "1".
	ASSERT_TRUE(AdmitAndJoin(one, "1"));
	ASSERT_TRUE(AdmitAndJoin(bob, "Bob"));
	ASSERT_TRUE(m_Server.SendLine("kickplayer #1"));
	EXPECT_TRUE(m_Server.WaitForLine("Kicked Bob (slot 1, 127.0.0.1)")) << m_Server.GetOutput(true);
	EXPECT_EQ(bob.WaitForDisconnect(), std::optional<uint32_t>(13));
	// No one sits in slot 7, and the reply quotes the argument.
	ASSERT_TRUE(m_Server.SendLine("kickplayer #7"));
	EXPECT_TRUE(m_Server.WaitForLine("No player is called or sits in slot '#7'")) << m_Server.GetOutput(true);
	StopServer();
}

TEST_P(CMonitoringTest, WithACertificateTheConsoleAndPanelSpeakTLS)
{
	int iStatus = 0;
	std::string output = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '"
			+ m_Server.PathOf("rcon.key") + "' -out '" + m_Server.PathOf("rcon.crt") + "'",
		iStatus);
	ASSERT_EQ(iStatus, 0) << output;
	StartSession(RCon() + "<rconcert>rcon.crt</rconcert><rconkey>rcon.key</rconkey><metrics>true</metrics>");

	tHttpResponse response;
	ASSERT_TRUE(HttpsGet(m_usRConPort, "/admin/", response));
	EXPECT_EQ(response.m_iStatus, 200);
	EXPECT_NE(response.m_Body.find("<title>"), std::string::npos);
	ASSERT_TRUE(HttpsGet(m_usRConPort, "/metrics", response));
	EXPECT_EQ(response.m_iStatus, 200);
	// Plain HTTP is not answered on a TLS port.
	EXPECT_FALSE(HttpGet(m_usRConPort, "/admin/", response, Milliseconds(2000)) && response.m_iStatus == 200);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
