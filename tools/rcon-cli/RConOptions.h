// Command line of the remote-console program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tRConOptions
{
	std::string m_strHost = "127.0.0.1";
	uint16_t m_usPort = 23000;
	// Set when given by --password or --password-file; otherwise the environment or a prompt.
	bool m_bHasPassword = false;
	std::string m_strPassword;
	unsigned m_uWaitMs = 1000;
	unsigned m_uTimeoutMs = 10000;
	std::vector<std::string> m_Commands;
	bool m_bHelp = false;
};

// False with a message in `error` when an option is unknown, its value is bad or a
// password file cannot be read.
bool ParseRConOptions(int argc, char** argv, tRConOptions& out, std::string& error);
const char* GetRConUsage();
// A command as typed ("start race") in the form the server runs ("/start race").
std::string AsConsoleCommand(const std::string& line);
