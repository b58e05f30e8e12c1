// What the HTTP file port and the remote-console port accept from the network: no file
// whose real location lies outside htdocs, no WebSocket on the file port, and no
// unmasked frame from a console client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "HttpGet.h"
#include "RConClient.h"
#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

namespace fs = std::filesystem;

// A TCP connection to 127.0.0.1 with bounded reads.
class CRawConnection
{
public:
	explicit CRawConnection(uint16_t port)
	{
		m_iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = htons(port);
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		m_bConnected = m_iFd >= 0 && connect(m_iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
	}
	~CRawConnection()
	{
		if (m_iFd >= 0)
			close(m_iFd);
	}

	bool IsConnected() const { return m_bConnected; }

	bool Send(const std::string& bytes)
	{
		return send(m_iFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
	}

	// Reads until `until` is in what arrived, the peer closes or the wait ends; what arrived.
	std::string ReadUntil(const std::string& until)
	{
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		while (!m_bClosed && (until.empty() || m_Received.find(until) == std::string::npos))
		{
			auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				break;
			pollfd fd = {m_iFd, POLLIN, 0};
			if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
				continue;
			char buffer[4096];
			ssize_t iRead = recv(m_iFd, buffer, sizeof(buffer), 0);
			if (iRead <= 0)
				m_bClosed = true;
			else
				m_Received.append(buffer, static_cast<size_t>(iRead));
		}
		return m_Received;
	}

	bool IsClosed() const { return m_bClosed; }

private:
	int m_iFd = -1;
	bool m_bConnected = false;
	bool m_bClosed = false;
	std::string m_Received;
};

std::string UpgradeRequest(const char* protocol)
{
	return std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
					   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
					   "Sec-WebSocket-Protocol: ")
		+ protocol + "\r\n\r\n";
}

// One binary frame with a short payload, masked (as a client must) or not.
std::string Frame(const std::vector<uint8_t>& payload, bool bMasked)
{
	std::string frame;
	frame += static_cast<char>(0x82);
	frame += static_cast<char>((bMasked ? 0x80 : 0) | payload.size());
	const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
	if (bMasked)
		frame.append(reinterpret_cast<const char*>(key), 4);
	for (size_t i = 0; i < payload.size(); ++i)
		frame += static_cast<char>(bMasked ? payload[i] ^ key[i % 4] : payload[i]);
	return frame;
}

class CWebInputTest : public CServerTest
{
protected:
	void SetUp() override
	{
		CServerTest::SetUp();
		do
			m_usRConPort = CServerProcess::PickFreePort();
		while (m_usRConPort == m_usPort);
	}

	std::string RCon() const
	{
		return "<rcon>true</rcon><rconport>" + std::to_string(m_usRConPort) + "</rconport><rconpassword>pw</rconpassword>";
	}

	// A secret beside htdocs and links from inside htdocs to it.
	void WriteLinkedTree()
	{
		ASSERT_TRUE(m_Server.WriteFile("secret/key.txt", "secret-marker"));
		ASSERT_TRUE(m_Server.WriteFile("secret/index.html", "secret-marker"));
		ASSERT_TRUE(m_Server.WriteFile("htdocs/public.txt", "public"));
		ASSERT_TRUE(m_Server.MakeDirectory("htdocs/indexed"));
		fs::create_symlink(m_Server.PathOf("secret/key.txt"), m_Server.PathOf("htdocs/key.txt"));
		fs::create_directory_symlink(m_Server.PathOf("secret"), m_Server.PathOf("htdocs/outside"));
		fs::create_symlink("../../secret/index.html", m_Server.PathOf("htdocs/indexed/index.html"));
		fs::create_symlink("public.txt", m_Server.PathOf("htdocs/alias.txt"));
	}

	void ExpectOnlyInsideServed(uint16_t port)
	{
		for (const char* pPath : {"/key.txt", "/outside/key.txt", "/outside/", "/indexed/", "/indexed/index.html"})
		{
			tHttpResponse response;
			// Refusing the request outright is as good as an error status.
			if (HttpGet(port, pPath, response))
			{
				EXPECT_EQ(response.m_iStatus, 403) << pPath;
				EXPECT_EQ(response.m_Body.find("secret-marker"), std::string::npos) << pPath;
			}
		}
		tHttpResponse response;
		ASSERT_TRUE(HttpGet(port, "/alias.txt", response));
		EXPECT_EQ(response.m_iStatus, 200);
		EXPECT_EQ(response.m_Body, "public");
		ASSERT_TRUE(HttpGet(port, "/sig", response));
		EXPECT_EQ(response.m_Body, "TRMP");
	}

	uint16_t m_usRConPort = 0;
};

TEST_F(CWebInputTest, FilePortServesNoLinkThatLeadsOutOfHtdocs)
{
	WriteLinkedTree();
	StartServerWithConfig();
	ExpectOnlyInsideServed(m_usPort);
	EXPECT_TRUE(m_Server.WaitForLine("HTTP: refused /outside/key.txt, which leads out of htdocs"))
		<< m_Server.GetOutput(true);
	StopServer();
}

TEST_F(CWebInputTest, ConsolePortServesNoLinkThatLeadsOutOfHtdocs)
{
	WriteLinkedTree();
	StartServerWithConfig(RCon());
	ExpectOnlyInsideServed(m_usRConPort);
	StopServer();
}

TEST_F(CWebInputTest, FilePortRefusesWebSocketUpgrades)
{
	StartServerWithConfig();
	for (const char* protocol : {"http", "rcon"})
	{
		CRawConnection connection(m_usPort);
		ASSERT_TRUE(connection.IsConnected());
		ASSERT_TRUE(connection.Send(UpgradeRequest(protocol)));
		std::string answer = connection.ReadUntil("\r\n\r\n");
		EXPECT_EQ(answer.find(" 101 "), std::string::npos) << protocol << ": " << answer;
	}
	StopServer();
}

TEST_F(CWebInputTest, ConsoleClosesTheConnectionOnAnUnmaskedFrame)
{
	StartServerWithConfig(RCon());
	const std::vector<uint8_t> login = QuorrelClient::FrameRConMessage(2, QuorrelClient::EncodeRConText("wrong"));
	for (bool bMasked : {true, false})
	{
		CRawConnection connection(m_usRConPort);
		ASSERT_TRUE(connection.IsConnected());
		ASSERT_TRUE(connection.Send(UpgradeRequest("rcon")));
		const std::string handshake = connection.ReadUntil("\r\n\r\n");
		ASSERT_NE(handshake.find(" 101 "), std::string::npos) << handshake;
		ASSERT_TRUE(connection.Send(Frame(login, bMasked)));
		// A masked login is answered (refused: wrong password) and the connection stays.
		const std::string answer = connection.ReadUntil(bMasked ? std::string("\x02\x00\x00\x00\x00", 5) : "");
		if (bMasked)
		{
			EXPECT_FALSE(connection.IsClosed());
			EXPECT_GT(answer.size(), handshake.size());
		}
		else
		{
			EXPECT_TRUE(connection.IsClosed());
			// Nothing but perhaps a close frame follows the handshake.
			const std::string after = answer.substr(handshake.size());
			EXPECT_TRUE(after.empty() || static_cast<uint8_t>(after[0]) == 0x88) << after.size();
			EXPECT_TRUE(m_Server.WaitForLine("Remote console: a client sent an unmasked frame; its connection is closed."));
		}
	}
	StopServer();
}

} // namespace
} // namespace QuorrelTest
