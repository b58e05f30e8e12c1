// The game-specific server: the base server plus the map name.
#pragma once

#include "BaseServer.h"

class CTorvaneServer : public CBaseServer
{
public:
	CTorvaneServer();

	bool ParseConfig(const CServerConfiguration& config) override;

	char m_szMapName[64] = {};
};
