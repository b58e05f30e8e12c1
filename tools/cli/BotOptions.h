// Command line of the bot program.
#pragma once

#include <cstdint>
#include <string>

struct tBotOptions
{
	std::string m_strHost = "127.0.0.1";
	uint16_t m_usPort = 22000;
	unsigned m_uPlayers = 1;
	std::string m_strName = "bot";
	std::string m_strPassword;
	uint8_t m_ucGameId = 10;
	double m_dDuration = 5.0;
	std::string m_strChat;
	std::string m_strCommand;
	bool m_bQuery = false;
	bool m_bJoin = true;
	bool m_bHelp = false;
};

// False with a message in `error` when an option is unknown or its value is bad.
bool ParseBotOptions(int argc, char** argv, tBotOptions& out, std::string& error);
const char* GetBotUsage();
