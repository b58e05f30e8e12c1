// Resources in the real server: scripts that see players, the resource console
// commands, and what joining clients learn and download.
#include <cstring>

#include "Engine/VantorHash.h"
#include "HttpGet.h"
#include "ServerTest.h"
#include "TestClient.h"

namespace QuorrelTest
{
namespace
{

using QuorrelClient::CTestClient;

constexpr char LOCALHOST[] = "127.0.0.1";

// One server script, which runs on the server, plus one client script and one client file. Only
// the last two are meant to reach joining clients.
const char GREETER_META[] = "<meta author=\"tests\">"
							"<script src=\"server.lua\" type=\"server\" language=\"lua\"/>"
							"<script src=\"hud.lua\" type=\"client\" language=\"lua\"/>"
							"<file src=\"Logo.png\" type=\"client\"/>"
							"</meta>";

// Each handler prints one tagged line. The tests detect script events by waiting for these lines
// in the server's output.
const char GREETER_SCRIPT[] =
	"addEventHandler('OnPlayerJoin', function(e, client) print('greeter: join ' .. client.name) end)\n"
	"addEventHandler('OnPlayerChat', function(e, client, text) print('greeter: chat ' .. client.name .. ' ' .. text) end)\n"
	"addEventHandler('OnPlayerQuit', function(e, client) print('greeter: quit ' .. client.name) end)\n";

const char HUD_SCRIPT[] = "print('hud')";
// Sizes and checksums below are taken with strlen, so the terminating NUL is never part of the
// file.
const char LOGO[] = "\x89PNG logo bytes";

class CResourceServerTest : public CServerTest
{
protected:
	// Writes the four files of a greeter resource under any name, so one resource can appear under
	// different names in different tests.
	void WriteGreeter(const std::string& name = "greeter")
	{
		const std::string directory = "resources/" + name + "/";
		ASSERT_TRUE(m_Server.WriteFile(directory + "meta.xml", GREETER_META));
		ASSERT_TRUE(m_Server.WriteFile(directory + "server.lua", GREETER_SCRIPT));
		ASSERT_TRUE(m_Server.WriteFile(directory + "hud.lua", HUD_SCRIPT));
		ASSERT_TRUE(m_Server.WriteFile(directory + "Logo.png", LOGO));
	}

	// Admission and joining are reported as separate failures, so a failed test shows which of the
	// two steps stopped.
	testing::AssertionResult Join(CTestClient& client, const std::string& name)
	{
		QuorrelClient::tConnectRequest request;
		request.m_strName = name;
		if (!client.Connect(LOCALHOST, m_usPort, request).IsAccepted())
			return testing::AssertionFailure() << name << " was not admitted";
		if (!client.Join())
			return testing::AssertionFailure() << name << " did not finish joining";
		return testing::AssertionSuccess();
	}

	// Output arrives through a pipe, so the wait services the clients meanwhile.
	bool WaitForLineServicing(const std::string& text)
	{
		// Polls every 10 ms and services the game clients on each pass. It gives up and returns
		// false at WAIT_TIMEOUT.
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		while (!OutputHasLineWith(text))
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			CTestClient::ServiceAll(Milliseconds(10));
		}
		return true;
	}

	// Sends a console line and waits for the reply.
	testing::AssertionResult Type(const std::string& line, const std::string& reply)
	{
		if (!m_Server.SendLine(line))
			return testing::AssertionFailure() << "cannot type " << line;
		if (!WaitForLineServicing(reply))
			return testing::AssertionFailure() << "no reply '" << reply << "' to '" << line << "' in\n"
											   << m_Server.GetOutput(true);
		return testing::AssertionSuccess();
	}
};

TEST_F(CResourceServerTest, ScriptsSeePlayersJoinChatAndQuitAndClientsGetTheClientParts)
{
	WriteGreeter();
	StartServerWithConfig("<resources><resource src=\"greeter\"/></resources>");
	EXPECT_TRUE(OutputHasLineWith("1/1 Resources loaded, 0 failed"));
	EXPECT_TRUE(OutputHasLineWith("START: Resource greeter started."));

	CTestClient client;
	ASSERT_TRUE(Join(client, "Ada"));
	// Only hud.lua is listed among the scripts. server.lua is not sent to the client.
	ASSERT_EQ(client.GetResources().size(), 1u);
	const QuorrelClient::tResourceInfo& info = client.GetResources()[0];
	EXPECT_EQ(info.m_strName, "greeter");
	ASSERT_EQ(info.m_Scripts.size(), 1u);
	EXPECT_EQ(info.m_Scripts[0].m_ucKind, 1);
	EXPECT_EQ(info.m_Scripts[0].m_strPath, "/resources/greeter/hud.lua");
	EXPECT_EQ(info.m_Scripts[0].m_strContent, HUD_SCRIPT);
	ASSERT_EQ(info.m_Files.size(), 1u);
	EXPECT_EQ(info.m_Files[0].m_strName, "Logo.png");
	// The published name is built from "logo.png" in lower case, while the listed file name keeps
	// its original "Logo.png".
	EXPECT_EQ(info.m_Files[0].m_strHash, Vantor3D::PublishedFileName("logo.png"));
	EXPECT_EQ(info.m_Files[0].m_uSize, strlen(LOGO));
	Vantor3D::CRC32Hash checksum;
	checksum.AddData(LOGO, strlen(LOGO));
	EXPECT_EQ(info.m_Files[0].m_uChecksum, checksum.Get());

	tHttpResponse response;
	// The file is fetched by its published name from the game port's HTTP server, and must come
	// back byte for byte as written.
	ASSERT_TRUE(HttpGet(m_usPort, "/resources/greeter/" + info.m_Files[0].m_strHash, response));
	EXPECT_EQ(response.m_iStatus, 200);
	EXPECT_EQ(response.m_Body, LOGO);

	EXPECT_TRUE(WaitForLineServicing("greeter: join Ada"));
	ASSERT_TRUE(client.Chat("hello there"));
	EXPECT_TRUE(WaitForLineServicing("greeter: chat Ada hello there"));
	ASSERT_TRUE(client.Quit());
	EXPECT_TRUE(WaitForLineServicing("greeter: quit Ada"));

	// Running resources are stopped as the server object goes, after the shutdown line.
	ASSERT_TRUE(m_Server.SendLine("exit"));
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	EXPECT_TRUE(m_Server.GetOutput().ends_with(Green("Server shutting down...") + Green("STOP: Stopping resource greeter...")
		+ Green("STOP: Resource greeter stopped.")))
		<< m_Server.GetOutput(true);
}

TEST_F(CResourceServerTest, ConsoleCommandsStartStopAndTellConnectedClients)
{
	WriteGreeter("race");
	StartServerWithConfig();
	CTestClient client;
	ASSERT_TRUE(Join(client, "Bo"));
	// A type-8 packet has already arrived on joining, while no resource is running yet.
	ASSERT_NE(client.FindPacket(8), nullptr);
	EXPECT_TRUE(client.GetResources().empty());

	// The name is typed as "Race". The client later lists it as "race", so the lookup ignores
	// letter case.
	ASSERT_TRUE(Type("start Race", "Started resource Race"));
	// A second type-8 packet must arrive after the start. The restart checked further down brings
	// the count to 4.
	ASSERT_TRUE(client.WaitUntil([&] { return client.CountPackets(8) == 2; }));
	ASSERT_EQ(client.GetResources().size(), 1u);
	EXPECT_EQ(client.GetResources()[0].m_strName, "race");
	ASSERT_TRUE(Type("start race", "Failed to start resource race"));
	EXPECT_NE(m_Server.GetOutput().find(Red("Failed to start resource race")), std::string::npos);

	ASSERT_TRUE(Type("stop race", "Stopped resource race"));
	const QuorrelClient::tReceivedPacket* pStopped = client.WaitForPacket(9);
	ASSERT_NE(pStopped, nullptr);
	// The body is exactly four bytes, which are read as one uint32_t in host byte order.
	ASSERT_EQ(pStopped->m_Body.size(), 4u);
	uint32_t uKey;
	memcpy(&uKey, pStopped->m_Body.data(), sizeof(uKey));
	// The key is HashName of the name in upper case with true as its second argument, even though
	// the resource was stopped as "race".
	EXPECT_EQ(uKey, Vantor3D::HashName("RACE", true));

	// A resource that is not running cannot be restarted. It has to be started first.
	ASSERT_TRUE(Type("restart race", "Failed to restart resource race"));
	ASSERT_TRUE(Type("start race", "START: Resource race started."));
	ASSERT_TRUE(Type("restart race", "Restarted resource race"));
	ASSERT_TRUE(client.WaitUntil([&] { return client.CountPackets(8) == 4; }));
	ASSERT_TRUE(Type("stop", "No resource specified!"));
	ASSERT_TRUE(Type("stop nothing", "Unable to find the resource nothing!"));

	ASSERT_TRUE(m_Server.WriteFile("resources/later/meta.xml", "<meta/>"));
	ASSERT_TRUE(Type("refresh", "Found new resource later"));
	// The cache now holds two resources: race and the newly found later.
	EXPECT_TRUE(WaitForLineServicing("2 resources in the resource cache"));
	// Only race is running at this point, so one resource is stopped.
	ASSERT_TRUE(Type("stopall", "Stopped 1 resources"));
	StopServer();
}

TEST_F(CResourceServerTest, ArchivesDependenciesBrokenScriptsAndWhatAStoppedResourceLeavesBehind)
{
	// "base" is a directory; "packed" an archive that depends on it and registers a
	// command, an event handler, a timer and a key bind; "broken" has a syntax error.
	ASSERT_TRUE(m_Server.WriteFile("resources/base/meta.xml", GREETER_META));
	ASSERT_TRUE(m_Server.WriteFile("resources/base/server.lua", "print('base: running')"));
	ASSERT_TRUE(m_Server.WriteFile("resources/base/hud.lua", HUD_SCRIPT));
	ASSERT_TRUE(m_Server.WriteFile("resources/base/Logo.png", LOGO));
	ASSERT_TRUE(m_Server.WriteFile("packing/meta.xml",
		"<meta><dependency src=\"base\"/><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
	ASSERT_TRUE(m_Server.WriteFile("packing/server.lua",
		"addCommandHandler('packed', function(c, p, client) print('packed: command from ' .. client.name) end)\n"
		"addEventHandler('OnPlayerChat', function(e, client, text) print('packed: chat ' .. text) end)\n"
		"setInterval(function() print('packed: tick') end, 50)\n"
		"bindKey(SDLK_F1, KEYSTATE_DOWN, function(e, client) print('packed: key') end)\n"));
	// tar archives meta.xml and server.lua from packing/ into resources/packed.tar, in ustar
	// format.
	const std::string command = "tar --format=ustar -C '" + m_Server.GetDirectory() + "/packing' -cf '"
		+ m_Server.GetDirectory() + "/resources/packed.tar' meta.xml server.lua";
	ASSERT_EQ(std::system(command.c_str()), 0);
	ASSERT_TRUE(m_Server.WriteFile("resources/broken/meta.xml",
		"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
	ASSERT_TRUE(m_Server.WriteFile("resources/broken/server.lua", "this is not lua"));
	StartServerWithConfig("<resources><resource src=\"packed\"/><resource src=\"broken\"/></resources>");

	// The dependency started first; the broken resource is named with its cause, and the rest run.
	const std::string output = m_Server.GetOutput(true);
	// base's print has to come before packed's start line in the output.
	EXPECT_LT(output.find("base: running"), output.find("START: Resource packed started."));
	EXPECT_NE(output.find("SCRIPT ERROR: /resources/broken/server.lua:1:"), std::string::npos) << output;
	EXPECT_TRUE(OutputHasLineWith("Error loading resource broken!"));
	// The failed resource counts in the tally: one loaded and one failed.
	EXPECT_TRUE(OutputHasLineWith("1/2 Resources loaded, 1 failed")) << output;
	EXPECT_TRUE(WaitForLineServicing("packed: tick"));

	CTestClient client;
	ASSERT_TRUE(Join(client, "Ada"));
	// Key F1 down: flags, scan code, key code, modifiers, repeat count.
	const uint8_t key[] = {1, 0x3A, 0, 0, 0, 0x3A, 0, 0, 0x40, 0, 0, 0, 0, 0, 0};
	// A command, a chat line and a key packet each reach one of the handlers packed registered.
	ASSERT_TRUE(client.Command("packed", ""));
	ASSERT_TRUE(client.Chat("hello"));
	ASSERT_TRUE(client.SendPacket(27, key));
	EXPECT_TRUE(WaitForLineServicing("packed: command from Ada"));
	EXPECT_TRUE(WaitForLineServicing("packed: chat hello"));
	EXPECT_TRUE(WaitForLineServicing("packed: key"));

	ASSERT_TRUE(Type("stop packed", "Stopped resource packed"));
	// Lines from here on are the ones that must carry nothing from packed.
	const size_t uLines = m_Server.GetLines().size();
	ASSERT_TRUE(client.Command("packed", ""));
	ASSERT_TRUE(client.SendPacket(27, key));
	ASSERT_TRUE(client.Chat("anyone?"));
	EXPECT_TRUE(WaitForLineServicing("Ada: anyone?")) << m_Server.GetOutput(true);
	// A few timer periods: nothing of packed may run any more.
	client.Service(std::chrono::milliseconds(300));
	const std::vector<std::string> lines = m_Server.GetLines();
	for (size_t i = uLines; i < lines.size(); ++i)
		EXPECT_EQ(lines[i].find("packed:"), std::string::npos) << lines[i];
	// base's line is still in the output after packed is stopped.
	EXPECT_TRUE(OutputHasLineWith("base: running"));
	StopServer();
}

} // namespace
} // namespace QuorrelTest
