// Outgoing HTTP requests of scripts against a small web server run by the test on
// 127.0.0.1: what the callbacks see, the limits, and requests that outlive their resource.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

// PIECES_SIZE stays under the 65536-byte cap set in the first test and splits into ten 6000-byte
// parts; BIG_SIZE passes that cap.
constexpr size_t PIECES_SIZE = 60000;
constexpr size_t BIG_SIZE = 300000;

// Routes: /hello, /echo (the method and the body), /redirect (to /hello), /pieces
// (60000 bytes written in parts), /big (300000 bytes), /slow (answers once released).
class CWebStandIn
{
public:
	// Release comes first so /slow handlers blocked on the condition variable can finish; the
	// acceptor is joined before the connection threads so no thread is added while they are being
	// joined.
	~CWebStandIn()
	{
		m_bStop = true;
		Release();
		if (m_Acceptor.joinable())
			m_Acceptor.join();
		std::lock_guard<std::mutex> lock(m_ThreadsMutex);
		for (std::thread& thread : m_Connections)
			thread.join();
		if (m_iListener >= 0)
			close(m_iListener);
	}

	bool Start()
	{
		// The port stays 0 from the zeroed address, so the kernel picks a free port, which
		// getsockname then reads back into address.
		m_iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (m_iListener < 0 || bind(m_iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
			|| listen(m_iListener, 128) != 0
			|| getsockname(m_iListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
			return false;
		m_usPort = ntohs(address.sin_port);
		// Started only after the port is known, so GetPort is valid as soon as Start returns true.
		m_Acceptor = std::thread([this] { Accept(); });
		return true;
	}

	uint16_t GetPort() const { return m_usPort; }
	size_t GetHeld() const { return m_uHeld; }
	// Lets every held /slow request answer.
	void Release()
	{
		std::lock_guard<std::mutex> lock(m_HoldMutex);
		m_bReleased = true;
		m_Released.notify_all();
	}

private:
	void Accept()
	{
		while (!m_bStop)
		{
			pollfd entry{m_iListener, POLLIN, 0};
			// The 50 ms poll lets the loop notice m_bStop within about that time instead of
			// blocking in accept.
			if (poll(&entry, 1, 50) <= 0)
				continue;
			int iClient = accept4(m_iListener, nullptr, nullptr, SOCK_CLOEXEC);
			if (iClient < 0)
				continue;
			std::lock_guard<std::mutex> lock(m_ThreadsMutex);
			// Each accepted connection gets its own thread, which serves one request and closes
			// the socket; all threads are kept for the destructor to join.
			m_Connections.emplace_back([this, iClient] {
				Serve(iClient);
				close(iClient);
			});
		}
	}

	static bool ReadRequest(int iClient, std::string& head, std::string& body)
	{
		std::string data;
		char buffer[4096];
		size_t uEnd;
		// Reads until the blank line that ends the head; anything read past it is already the
		// start of the body.
		while ((uEnd = data.find("\r\n\r\n")) == std::string::npos)
		{
			ssize_t got = recv(iClient, buffer, sizeof(buffer), 0);
			if (got <= 0)
				return false;
			data.append(buffer, static_cast<size_t>(got));
		}
		head = data.substr(0, uEnd);
		body = data.substr(uEnd + 4);
		size_t uLength = 0;
		// Only this exact spelling is found; without it the body is whatever arrived with the
		// head, so nothing more is read.
		const size_t uField = head.find("Content-Length: ");
		if (uField != std::string::npos)
			uLength = std::stoul(head.substr(uField + 16));
		// A close or error before the announced length is reached drops the request unanswered.
		while (body.size() < uLength)
		{
			ssize_t got = recv(iClient, buffer, sizeof(buffer), 0);
			if (got <= 0)
				return false;
			body.append(buffer, static_cast<size_t>(got));
		}
		return true;
	}

	static void Send(int iClient, const std::string& bytes)
	{
		size_t uSent = 0;
		while (uSent < bytes.size())
		{
			ssize_t sent = send(iClient, bytes.data() + uSent, bytes.size() - uSent, MSG_NOSIGNAL);
			// Gives up on the first failed or zero send; MSG_NOSIGNAL keeps a closed peer from
			// raising SIGPIPE.
			if (sent <= 0)
				return;
			uSent += static_cast<size_t>(sent);
		}
	}

	// `extra` must be complete header lines ending in CRLF, like the redirect's Location line,
	// because the blank line follows it directly.
	static std::string Answer(const std::string& status, const std::string& body, const std::string& extra = "")
	{
		return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size())
			+ "\r\nConnection: close\r\n" + extra + "\r\n" + body;
	}

	void Serve(int iClient)
	{
		std::string head, body;
		if (!ReadRequest(iClient, head, body))
			return;
		// Splits the request line at its first two spaces: "POST /echo HTTP/1.1" gives method POST
		// and path /echo.
		const std::string method = head.substr(0, head.find(' '));
		const size_t uPath = head.find(' ') + 1;
		const std::string path = head.substr(uPath, head.find(' ', uPath) - uPath);
		// /echo answers with the method, a space and the body, so a post of "a=1&b=2" gives "POST
		// a=1&b=2" (12 bytes), and an empty post arrives as a GET, giving "GET ".
		if (path == "/hello")
			Send(iClient, Answer("200 OK", "hello world"));
		else if (path == "/echo")
			Send(iClient, Answer("200 OK", method + " " + body));
		else if (path == "/redirect")
			Send(iClient, Answer("302 Found", "", "Location: /hello\r\n"));
		else if (path == "/pieces")
		{
			// The head goes out first, then ten separate sends of 6000 bytes, 'a' through 'j', so
			// the client can receive the body in more than one piece.
			Send(iClient, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(PIECES_SIZE) + "\r\nConnection: close\r\n\r\n");
			for (size_t i = 0; i < 10; ++i)
				Send(iClient, std::string(PIECES_SIZE / 10, static_cast<char>('a' + i)));
		}
		else if (path == "/big")
			Send(iClient, Answer("200 OK", std::string(BIG_SIZE, 'b')));
		else if (path == "/slow")
		{
			// Counted before waiting, so GetHeld shows the request while it is blocked; the count
			// is never decremented.
			++m_uHeld;
			std::unique_lock<std::mutex> lock(m_HoldMutex);
			// The predicate also honours a Release that came earlier, so a /slow request arriving
			// after Release answers at once.
			m_Released.wait(lock, [this] { return m_bReleased; });
			lock.unlock();
			Send(iClient, Answer("200 OK", "late"));
		}
		else
			Send(iClient, Answer("404 Not Found", ""));
	}

	int m_iListener = -1;
	uint16_t m_usPort = 0;
	// Written by the destructor and read by the acceptor thread; m_uHeld is likewise bumped on
	// connection threads and read by the test thread.
	std::atomic<bool> m_bStop{false};
	std::atomic<size_t> m_uHeld{0};
	std::thread m_Acceptor;
	std::mutex m_ThreadsMutex;
	std::vector<std::thread> m_Connections;
	std::mutex m_HoldMutex;
	std::condition_variable m_Released;
	bool m_bReleased = false;
};

// An HTTPS server whose certificate, made here, no authority signed: answers every
// request with "hello tls". Connections are served one after the other.
class CTlsStandIn
{
public:
	// The serving thread uses m_pContext for every connection, so it is joined before the context
	// is freed.
	~CTlsStandIn()
	{
		m_bStop = true;
		if (m_Thread.joinable())
			m_Thread.join();
		if (m_iListener >= 0)
			close(m_iListener);
		SSL_CTX_free(m_pContext);
	}

	bool Start()
	{
		EVP_PKEY* pKey = EVP_EC_gen("P-256");
		X509* pCertificate = X509_new();
		bool bOk = pKey && pCertificate && X509_set_version(pCertificate, 2)
			&& ASN1_INTEGER_set(X509_get_serialNumber(pCertificate), 1)
			&& X509_gmtime_adj(X509_getm_notBefore(pCertificate), 0)
			&& X509_gmtime_adj(X509_getm_notAfter(pCertificate), 3600) && X509_set_pubkey(pCertificate, pKey);
		X509_NAME* pName = pCertificate ? X509_get_subject_name(pCertificate) : nullptr;
		bOk = bOk && pName
			&& X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0)
			&& X509_set_issuer_name(pCertificate, pName) && X509_sign(pCertificate, pKey, EVP_sha256()) > 0;
		// Any failed step leaves bOk false and skips the steps after it; the certificate and key
		// are freed here in every case, once the context has been loaded with them.
		m_pContext = bOk ? SSL_CTX_new(TLS_server_method()) : nullptr;
		bOk = m_pContext && SSL_CTX_use_certificate(m_pContext, pCertificate) == 1
			&& SSL_CTX_use_PrivateKey(m_pContext, pKey) == 1;
		X509_free(pCertificate);
		EVP_PKEY_free(pKey);
		m_iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (!bOk || m_iListener < 0 || bind(m_iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
			|| listen(m_iListener, 16) != 0
			|| getsockname(m_iListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
			return false;
		m_usPort = ntohs(address.sin_port);
		m_Thread = std::thread([this] { Serve(); });
		return true;
	}

	uint16_t GetPort() const { return m_usPort; }

private:
	void Serve()
	{
		while (!m_bStop)
		{
			pollfd entry{m_iListener, POLLIN, 0};
			if (poll(&entry, 1, 50) <= 0)
				continue;
			int iClient = accept4(m_iListener, nullptr, nullptr, SOCK_CLOEXEC);
			if (iClient < 0)
				continue;
			// A 5-second receive timeout keeps a client that stalls in its handshake or request
			// from holding this single serving thread forever.
			timeval timeout{5, 0};
			setsockopt(iClient, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
			SSL* pSSL = SSL_new(m_pContext);
			SSL_set_fd(pSSL, iClient);
			if (SSL_accept(pSSL) == 1)
			{
				std::string request;
				char buffer[1024];
				int got;
				// Reads until the request head is complete or a read fails; the request itself is
				// ignored and the fixed answer is sent either way.
				while (request.find("\r\n\r\n") == std::string::npos && (got = SSL_read(pSSL, buffer, sizeof(buffer))) > 0)
					request.append(buffer, static_cast<size_t>(got));
				const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nhello tls";
				SSL_write(pSSL, answer.data(), static_cast<int>(answer.size()));
				SSL_shutdown(pSSL);
			}
			SSL_free(pSSL);
			close(iClient);
		}
	}

	SSL_CTX* m_pContext = nullptr;
	int m_iListener = -1;
	uint16_t m_usPort = 0;
	std::atomic<bool> m_bStop{false};
	std::thread m_Thread;
};

// fetch(tag, path, post, onData): queues a request and prints "web: <tag> queued <ok>",
// then on completion "web: <tag> result <code> status <status> pieces <n> size <bytes>
// body <first 20 bytes>".
const char FETCH_LUA[] = R"(
local base = 'http://127.0.0.1:{web}'
function fetch(tag, path, post, onData)
	local pieces, size, head = 0, 0, ''
	local ok = httpGet(path:find('://') and path or base .. path, post or '',
		onData or function(data)
			pieces = pieces + 1
			size = size + #data
			if #head < 20 then head = head .. data:sub(1, 20 - #head) end
		end,
		function(result, status)
			print(('web: %s result %d status %d pieces %d size %d body %s'):format(tag, result, status, pieces, size, head))
		end)
	print('web: ' .. tag .. ' queued ' .. tostring(ok))
	return ok
end
)";

// Each test gets a fresh CWebStandIn on its own port; its destructor releases any held /slow
// requests and joins its threads after the test.
class CHttpRequestTest : public CServerTest
{
protected:
	void SetUp() override
	{
		CServerTest::SetUp();
		ASSERT_TRUE(m_Web.Start());
	}

	// A resource `name` whose script runs FETCH_LUA and then `lua`.
	void WriteWebResource(const std::string& name, const std::string& lua)
	{
		// The placeholder is replaced in the test's own code as well as in FETCH_LUA, since the
		// slot test writes its URL with {web} directly.
		std::string code = std::string(FETCH_LUA) + lua;
		const std::string placeholder = "{web}";
		// The search resumes where the last replacement began; a port number holds no '{', so the
		// loop cannot match its own output.
		for (size_t uAt = code.find(placeholder); uAt != std::string::npos; uAt = code.find(placeholder, uAt))
			code.replace(uAt, placeholder.size(), std::to_string(m_Web.GetPort()));
		ASSERT_TRUE(m_Server.WriteFile("resources/" + name + "/meta.xml",
			"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
		ASSERT_TRUE(m_Server.WriteFile("resources/" + name + "/server.lua", code));
	}

	// Returned as an assertion result so that a failure prints the server's whole output beside
	// the missing line.
	testing::AssertionResult WaitFor(const std::string& line)
	{
		if (m_Server.WaitForLine(line))
			return testing::AssertionSuccess();
		return testing::AssertionFailure() << "no line '" << line << "' in\n" << m_Server.GetOutput(true);
	}

	CWebStandIn m_Web;
};

TEST_F(CHttpRequestTest, CallbacksSeeGetPostRedirectsPiecesAbortsAndLimits)
{
	// An onData returning 0 refuses the data and ends with a non-zero result, while one returning
	// the length it got takes all 300000 bytes of /big past the cap with result 0; custom handlers
	// leave the pieces and size counters at 0.
	WriteWebResource("web", R"(
		fetch('get', '/hello')
		fetch('post', '/echo', 'a=1&b=2')
		fetch('empty post', '/echo', '')
		fetch('redirect', '/redirect')
		fetch('pieces', '/pieces')
		fetch('refused', '/pieces', '', function(data) return 0 end)
		fetch('taken', '/big', '', function(data) return #data end)
		fetch('capped', '/big')
		fetch('timeout', '/slow')
		fetch('file', 'file:///etc/hostname')
	)");
	// The 1-second timeout lets the /slow request, released only at the end, fail as a timeout,
	// and the 65536-byte cap falls between /pieces (60000) and /big (300000).
	StartServerWithConfig("<httprequesttimeout>1</httprequesttimeout><httprequestmaxsize>65536</httprequestmaxsize>"
						  "<resources><resource src=\"web\"/></resources>");
	EXPECT_TRUE(WaitFor("web: get queued true"));
	const char* EXPECTED[] = {
		"web: get result 0 status 200 pieces 1 size 11 body hello world",
		"web: post result 0 status 200 pieces 1 size 12 body POST a=1&b=2",
		"web: empty post result 0 status 200 pieces 1 size 4 body GET ",
		"web: redirect result 0 status 200 pieces 1 size 11 body hello world",
		"web: refused result 23 status 200 pieces 0 size 0 body ",
		"web: timeout result 28 status 0 pieces 0 size 0 body ",
		"web: file result 1 status 0 pieces 0 size 0 body ",
	};
	for (const char* line : EXPECTED)
		EXPECT_TRUE(WaitFor(line));
	// Pieces arrive as the transfer goes; the cap ends a request that passes it.
	EXPECT_TRUE(WaitFor("web: pieces result 0 status 200 pieces "));
	EXPECT_TRUE(WaitFor("size 60000 body aaaaaaaaaaaaaaaaaaaa"));
	EXPECT_FALSE(OutputHasLineWith("web: pieces result 0 status 200 pieces 1 "));
	EXPECT_TRUE(WaitFor("web: capped result 23 status 200"));
	EXPECT_TRUE(WaitFor("delivered more than 65536 bytes and was aborted"));
	EXPECT_TRUE(WaitFor("web: taken result 0 status 200 pieces 0 size 0"));
	m_Web.Release();
	StopServer();
}

TEST_F(CHttpRequestTest, SlowTransfersLeaveFramesRunningAndStopWithTheirResource)
{
	WriteWebResource("web", R"(
		fetch('slow', '/slow')
		local ticks = 0
		setInterval(function() ticks = ticks + 1; print('web: tick ' .. ticks) end, 50)
	)");
	WriteWebResource("probe", "fetch('probe', '/hello')\n");
	StartServerWithConfig("<httpsverify>false</httpsverify><resources><resource src=\"web\"/></resources>");
	EXPECT_TRUE(OutputHasLineWith("httpsverify is off"));
	const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
	while (m_Web.GetHeld() == 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(Milliseconds(10));
	ASSERT_EQ(m_Web.GetHeld(), 1u);
	// Frames go on while the web server holds the answer.
	EXPECT_TRUE(WaitFor("web: tick 5"));

	ASSERT_TRUE(m_Server.SendLine("stop web"));
	EXPECT_TRUE(WaitFor("STOP: Resource web stopped."));
	// The held answer is released only after the resource has stopped, so no "web: slow result"
	// line may follow, while the probe shows that new requests are still served.
	m_Web.Release();
	ASSERT_TRUE(m_Server.SendLine("start probe"));
	EXPECT_TRUE(WaitFor("web: probe result 0 status 200"));
	EXPECT_FALSE(OutputHasLineWith("web: slow result"));
	StopServer();
}

TEST_F(CHttpRequestTest, RequestsBeyondTheThousandAndTwentyFourSlotsAreRefusedAndAllStopWithTheResource)
{
	// All 1024 /slow requests stay held and fill every slot, so the fetch that follows is refused.
	WriteWebResource("web", R"(
		local queued = 0
		for i = 1, 1024 do
			if httpGet('http://127.0.0.1:{web}/slow', '', function() end, function() print('web: completed') end) then
				queued = queued + 1
			end
		end
		print('web: queued ' .. queued)
		fetch('one more', '/hello')
	)");
	StartServerWithConfig("<resources><resource src=\"web\"/></resources>");
	EXPECT_TRUE(WaitFor("web: queued 1024"));
	EXPECT_TRUE(WaitFor("web: one more queued false"));
	WriteWebResource("probe", "fetch('probe', '/hello')\n");
	ASSERT_TRUE(m_Server.SendLine("refresh"));
	ASSERT_TRUE(m_Server.SendLine("stop web"));
	EXPECT_TRUE(WaitFor("STOP: Resource web stopped."));
	m_Web.Release();
	// The slots are free again, and none of the stopped requests calls back.
	ASSERT_TRUE(m_Server.SendLine("start probe"));
	EXPECT_TRUE(WaitFor("web: probe result 0 status 200"));
	StopServer();
	// Checked after StopServer, so the whole output up to shutdown is searched.
	EXPECT_FALSE(OutputHasLineWith("web: completed"));
}

TEST_F(CHttpRequestTest, CertificatesAreVerifiedUnlessTheOwnerTurnsItOff)
{
	CTlsStandIn tls;
	ASSERT_TRUE(tls.Start());
	const std::string url = "https://127.0.0.1:" + std::to_string(tls.GetPort()) + "/hello";
	WriteWebResource("web", "fetch('tls', '" + url + "')\n");
	StartServerWithConfig("<resources><resource src=\"web\"/></resources>");
	EXPECT_FALSE(OutputHasLineWith("httpsverify is off"));
	// libcurl's "peer certificate cannot be authenticated".
	EXPECT_TRUE(WaitFor("web: tls result 60 status 0 pieces 0 size 0"));
	StopServer();

	// Same resource and URL with verification off: the handshake completes and the fixed "hello
	// tls" answer arrives.
	StartServerWithConfig("<httpsverify>false</httpsverify><resources><resource src=\"web\"/></resources>");
	EXPECT_TRUE(OutputHasLineWith("httpsverify is off"));
	EXPECT_TRUE(WaitFor("web: tls result 0 status 200 pieces 1 size 9 body hello tls"));
	StopServer();
}

} // namespace
} // namespace QuorrelTest
