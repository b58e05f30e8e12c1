// The HTTP file server that the real server runs on its HTTP port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "HttpGet.h"
#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

// The value of header `name` (any letter case), or "" when absent.
std::string HeaderValue(const std::string& headers, const std::string& name)
{
	size_t uStart = 0;
	while (uStart < headers.size())
	{
		size_t uEnd = headers.find("\r\n", uStart);
		if (uEnd == std::string::npos)
			uEnd = headers.size();
		std::string line = headers.substr(uStart, uEnd - uStart);
		if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
		{
			size_t uValue = line.find_first_not_of(' ', name.size() + 1);
			return uValue == std::string::npos ? "" : line.substr(uValue);
		}
		uStart = uEnd + 2;
	}
	return "";
}

// A GET with one extra request header; the whole answer, read until the server closes
// the connection ("" on a failure or timeout).
std::string GetWithHeader(uint16_t port, const std::string& path, const std::string& header)
{
	auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
	int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (iFd < 0)
		return "";
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + header + "\r\n\r\n";
	std::string answer;
	bool bClosed = false;
	if (connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
		&& send(iFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
	{
		char buffer[4096];
		while (!bClosed)
		{
			auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
			pollfd fd = {iFd, POLLIN, 0};
			int iReady = poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
			if (iReady < 0 && errno == EINTR)
				continue;
			if (iReady <= 0)
				break;
			ssize_t iRead = recv(iFd, buffer, sizeof(buffer), 0);
			if (iRead < 0 && errno == EINTR)
				continue;
			if (iRead <= 0)
				bClosed = true;
			else
				answer.append(buffer, static_cast<size_t>(iRead));
		}
	}
	close(iFd);
	return bClosed ? answer : "";
}

TEST_F(CServerTest, HttpAnswersSignatureAndServesHtdocs)
{
	const std::string file = "client file\n";
	ASSERT_TRUE(m_Server.WriteFile("htdocs/hello.txt", file));
	StartServerWithConfig();

	tHttpResponse response;
	ASSERT_TRUE(HttpGet(m_usPort, "/sig", response));
	EXPECT_EQ(response.m_iStatus, 200);
	EXPECT_EQ(response.m_Body, "TRMP");

	ASSERT_TRUE(HttpGet(m_usPort, "/hello.txt", response));
	EXPECT_EQ(response.m_iStatus, 200);
	EXPECT_EQ(response.m_Body, file);

	ASSERT_TRUE(HttpGet(m_usPort, "/missing.txt", response));
	EXPECT_EQ(response.m_iStatus, 404);
	StopServer();
}

TEST_F(CServerTest, HttpServesNothingOutsideHtdocs)
{
	StartServerWithConfig("<servername>secret-marker</servername>");
	for (const char* pPath : {"/../server.xml", "/%2e%2e/server.xml", "/..%2fserver.xml", "//server.xml"})
	{
		tHttpResponse response;
		// Refusing the request outright is as good as an error status.
		if (HttpGet(m_usPort, pPath, response))
		{
			EXPECT_NE(response.m_iStatus, 200) << pPath;
			EXPECT_EQ(response.m_Body.find("secret-marker"), std::string::npos) << pPath;
		}
	}
	StopServer();
}

TEST_F(CServerTest, HttpNamesTheTypeOfEveryFileItServes)
{
	struct tCase
	{
		const char* m_File;
		const char* m_Type;
	};
	const tCase rgCases[] = {
		{"page.html", "text/html"},
		{"style.css", "text/css"},
		{"data.json", "application/json"},
		{"logo.png", "image/png"},
		{"photo.jpg", "image/jpeg"},
		{"notes.txt", "text/plain"},
		{"meta.xml", "application/xml"},
		{"client.lua", "text/x-lua"},
		{"client.nut", "text/plain"},
		{"bundle.zip", "application/zip"},
		{"archive.tar", "application/x-tar"},
		{"model.dff", "application/octet-stream"},
		{"README", "application/octet-stream"},
	};
	for (const tCase& test : rgCases)
		ASSERT_TRUE(m_Server.WriteFile(std::string("htdocs/resources/demo/") + test.m_File, test.m_File));
	StartServerWithConfig();
	for (const tCase& test : rgCases)
	{
		tHttpResponse response;
		ASSERT_TRUE(HttpGet(m_usPort, std::string("/resources/demo/") + test.m_File, response)) << test.m_File;
		EXPECT_EQ(response.m_iStatus, 200) << test.m_File;
		EXPECT_EQ(response.m_Body, test.m_File);
		EXPECT_EQ(HeaderValue(response.m_Headers, "Content-Type"), test.m_Type) << test.m_File;
	}
	StopServer();
}

TEST_F(CServerTest, HttpAnswersNotModifiedForAnUnchangedFile)
{
	ASSERT_TRUE(m_Server.WriteFile("htdocs/resources/demo/client.lua", "print('hello')\n"));
	StartServerWithConfig();
	tHttpResponse response;
	ASSERT_TRUE(HttpGet(m_usPort, "/resources/demo/client.lua", response));
	std::string tag = HeaderValue(response.m_Headers, "ETag");
	ASSERT_FALSE(tag.empty()) << response.m_Headers;

	std::string answer = GetWithHeader(m_usPort, "/resources/demo/client.lua", "If-None-Match: " + tag);
	EXPECT_EQ(answer.compare(0, 13, "HTTP/1.1 304 "), 0) << answer;
	EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "");

	answer = GetWithHeader(m_usPort, "/resources/demo/client.lua", "If-None-Match: \"other\"");
	EXPECT_EQ(answer.compare(0, 13, "HTTP/1.1 200 "), 0) << answer;
	EXPECT_NE(answer.find("print('hello')"), std::string::npos);
	StopServer();
}

TEST_F(CServerTest, HttpRefusesDirectoriesWithoutIndexAndListsNothing)
{
	ASSERT_TRUE(m_Server.WriteFile("htdocs/resources/demo/secret-name.lua", "x"));
	ASSERT_TRUE(m_Server.WriteFile("htdocs/site/index.html", "site index"));
	ASSERT_TRUE(m_Server.MakeDirectory("htdocs/empty"));
	StartServerWithConfig();
	for (const char* pPath : {"/resources", "/resources/", "/resources/demo", "/resources/demo/", "/empty/"})
	{
		tHttpResponse response;
		ASSERT_TRUE(HttpGet(m_usPort, pPath, response)) << pPath;
		EXPECT_GE(response.m_iStatus, 400) << pPath;
		EXPECT_EQ(response.m_Body.find("secret-name"), std::string::npos) << pPath;
	}
	tHttpResponse response;
	ASSERT_TRUE(HttpGet(m_usPort, "/site/", response));
	EXPECT_EQ(response.m_iStatus, 200);
	EXPECT_EQ(response.m_Body, "site index");
	StopServer();
}

TEST_F(CServerTest, HttpServerCanBeSwitchedOff)
{
	StartServerWithConfig("<httpserver>false</httpserver>");
	tHttpResponse response;
	EXPECT_FALSE(HttpGet(m_usPort, "/sig", response));
	StopServer();
}

TEST_F(CServerTest, FailsWithTheErrorAndItsCauseWhenTheHttpPortIsTaken)
{
	uint16_t usGamePort = CServerProcess::PickFreePort();
	ASSERT_NE(usGamePort, 0);
	CPortHolder holder(SOCK_STREAM, m_usPort);
	ASSERT_TRUE(holder.IsHeld());
	ASSERT_TRUE(m_Server.WriteConfig(Config()));
	ASSERT_TRUE(m_Server.Start({"-port", std::to_string(usGamePort)}));
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	EXPECT_EQ(m_Server.GetOutput(),
		ScanOutput() + Green("Server is starting...") + Green("Multithreading: enabled")
			+ Green("Server is now listening on port " + std::to_string(usGamePort) + " max players 32...")
			+ Red("Failed to start the HTTP server!")
			+ Red("Cannot listen for the HTTP server on TCP 127.0.0.1:" + std::to_string(m_usPort)
				+ ": Address already in use. Free that port or choose another with <httpport> in server.xml or "
				  "-httpport on the command line."));
}

} // namespace
} // namespace QuorrelTest
