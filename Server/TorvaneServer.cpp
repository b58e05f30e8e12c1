#include "TorvaneServer.h"

#include "ServerConfiguration.h"

CTorvaneServer::CTorvaneServer()
{
	m_Games.Register(10, "torvane:one");
	m_Games.Register(11, "torvane:two");
	m_Games.Register(12, "torvane:three");
	m_Games.Register(13, "torvane:one_rm");
}

bool CTorvaneServer::ParseConfig(const CServerConfiguration& config)
{
	if (!CBaseServer::ParseConfig(config))
		return false;
	config.GetString("mapname", m_szMapName, sizeof(m_szMapName), "");
	return true;
}
