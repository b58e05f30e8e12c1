// Fixture shared by the tests that start a server: its own directory, its own
// port on 127.0.0.1 and a check that the sanitizers stayed quiet.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace QuorrelTest
{

inline std::string Green(const std::string& text)
{
	return "\033[32;1m" + text + "\033[0;0m\n";
}

inline std::string Yellow(const std::string& text)
{
	return "\033[33;1m" + text + "\033[0;0m\n";
}

inline std::string Red(const std::string& text)
{
	return "\033[31;1m" + text + "\033[0;0m\n";
}

inline std::string NotRecognized(const std::string& command)
{
	return "'" + command + "' is not recognized as an internal or external command, operable program or batch file.";
}

// Replaces every "{port}" in `text` with `port`.
inline std::string WithPort(std::string text, uint16_t port)
{
	const std::string placeholder = "{port}";
	for (size_t uAt = text.find(placeholder); uAt != std::string::npos; uAt = text.find(placeholder, uAt))
		text.replace(uAt, placeholder.size(), std::to_string(port));
	return text;
}

class CServerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		m_usPort = CServerProcess::PickFreePort();
		ASSERT_NE(m_usPort, 0);
	}

	void TearDown() override
	{
		EXPECT_FALSE(m_Server.HasSanitizerReport()) << m_Server.GetErrors();
	}

	// A server.xml on 127.0.0.1 with the test's port for game and HTTP, and
	// `settings` (where "{port}" stands for that port) inside the root.
	std::string Config(const std::string& settings = "") const
	{
		return WithPort("<config>\n<bindip>127.0.0.1</bindip>\n<port>{port}</port>\n<httpport>{port}</httpport>\n"
						+ settings + "\n</config>\n",
			m_usPort);
	}

	// Starts the server and waits for the resource summary that ends start-up.
	void StartServer(const std::vector<std::string>& arguments = {})
	{
		ASSERT_TRUE(m_Server.Start(arguments));
		ASSERT_TRUE(m_Server.WaitForLine("Resources loaded,")) << m_Server.GetOutput(true) << m_Server.GetErrors();
	}

	void StartServerWithConfig(const std::string& settings = "", const std::vector<std::string>& arguments = {})
	{
		ASSERT_TRUE(m_Server.WriteConfig(Config(settings)));
		StartServer(arguments);
	}

	// Types `exit` and expects the normal shutdown; running resources stop after its line.
	void StopServer()
	{
		ASSERT_TRUE(m_Server.SendLine("exit"));
		EXPECT_EQ(m_Server.WaitForExit(), 0);
		ASSERT_NE(m_Server.GetOutput().find(Green("Server shutting down...")), std::string::npos) << m_Server.GetOutput(true);
		const std::vector<std::string> lines = m_Server.GetLines();
		auto it = std::find(lines.rbegin(), lines.rend(), "Server shutting down...");
		ASSERT_NE(it, lines.rend()) << m_Server.GetOutput(true);
		for (auto after = lines.begin() + (lines.rend() - it); after != lines.end(); ++after)
			EXPECT_TRUE(after->starts_with("STOP: ")) << *after;
	}

	// The quiet resource scan that reading the configuration runs.
	static std::string ScanOutput(int iResources = 0)
	{
		return Green("Scanning resources...") + Green("Loading resources...")
			+ Green(std::to_string(iResources) + " resources in the resource cache");
	}

	// The console output of a start without resources on `port` (and `httpPort`, when it differs).
	static std::string StartOutput(
		uint16_t port, int iMaxPlayers = 32, const char* pMultithreading = "enabled", uint16_t httpPort = 0)
	{
		return ScanOutput() + RunOutput(port, iMaxPlayers, pMultithreading, httpPort);
	}

	// What follows the configuration in a start without resources.
	static std::string RunOutput(
		uint16_t port, int iMaxPlayers = 32, const char* pMultithreading = "enabled", uint16_t httpPort = 0)
	{
		return Green("Server is starting...") + Green(std::string("Multithreading: ") + pMultithreading)
			+ Green("Server is now listening on port " + std::to_string(port) + " max players "
				+ std::to_string(iMaxPlayers) + "...")
			+ ListenerOutput(port, httpPort ? httpPort : port) + Green("Starting resources...")
			+ Green("0/0 Resources loaded, 0 failed");
	}

	// The lines that name the game and HTTP listeners on 127.0.0.1.
	static std::string ListenerOutput(uint16_t port, uint16_t httpPort)
	{
		return Green(ListenerLine("game", port)) + Green(ListenerLine("http", httpPort));
	}

	// "game", "http" or "rcon" (every interface).
	static std::string ListenerLine(const std::string& kind, uint16_t port)
	{
		if (kind == "game")
			return "Listening: game and server queries on UDP 127.0.0.1:" + std::to_string(port);
		if (kind == "http")
			return "Listening: HTTP (client files) on TCP 127.0.0.1:" + std::to_string(port);
		return "Listening: remote console (WebSocket) on TCP 0.0.0.0:" + std::to_string(port) + " (every interface)";
	}

	bool OutputHasLineWith(const std::string& text) const
	{
		for (const std::string& line : m_Server.GetLines())
		{
			if (line.find(text) != std::string::npos)
				return true;
		}
		return false;
	}

	CServerProcess m_Server;
	uint16_t m_usPort = 0;
};

} // namespace QuorrelTest
