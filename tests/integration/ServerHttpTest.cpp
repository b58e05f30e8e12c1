// The HTTP file server that the real server runs on its HTTP port.
#include <sys/socket.h>

#include "HttpGet.h"
#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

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

TEST_F(CServerTest, HttpServerCanBeSwitchedOff)
{
	StartServerWithConfig("<httpserver>false</httpserver>");
	tHttpResponse response;
	EXPECT_FALSE(HttpGet(m_usPort, "/sig", response));
	StopServer();
}

TEST_F(CServerTest, FailsWithOneErrorWhenTheHttpPortIsTaken)
{
	uint16_t usGamePort = CServerProcess::PickFreePort();
	ASSERT_NE(usGamePort, 0);
	CPortHolder holder(SOCK_STREAM, m_usPort);
	ASSERT_TRUE(holder.IsHeld());
	ASSERT_TRUE(m_Server.WriteConfig(Config()));
	ASSERT_TRUE(m_Server.Start({"-port", std::to_string(usGamePort)}));
	ASSERT_TRUE(m_Server.WaitForText("Press any key to continue ..."));
	ASSERT_TRUE(m_Server.SendRaw("k"));
	EXPECT_EQ(m_Server.WaitForExit(), 1);
	EXPECT_EQ(m_Server.GetOutput(),
		Green("Server is starting...") + Green("Multithreading: enabled")
			+ Green("Server is now listening on port " + std::to_string(usGamePort) + " max players 32...")
			+ Red("Failed to start the HTTP server!") + "Press any key to continue ...\n");
}

} // namespace
} // namespace QuorrelTest
