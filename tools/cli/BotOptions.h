// Command line of the bot program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/VantorMath.h"
#include "SourceAddresses.h"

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
	// Points the players walk, in a loop, once they have their player element.
	std::vector<Vantor3D::CVector3D> m_Path;
	// Units per second.
	float m_fSpeed = 5.0f;
	bool m_bHelp = false;
	// Loopback source addresses the players are spread over; set by --sources.
	QuorrelClient::tSourceRange m_Sources;
	bool m_bSourcesGiven = false;
	// Players per source address: the server's limit of peers per address.
	unsigned m_uPerAddress = 16;
};

// False with a message in `error` when an option is unknown or its value is bad.
bool ParseBotOptions(int argc, char** argv, tBotOptions& out, std::string& error);
const char* GetBotUsage();
// "x,y,z" points separated by ';' or spaces; false unless each has three finite numbers.
bool ParsePathPoints(const char* text, std::vector<Vantor3D::CVector3D>& out);
