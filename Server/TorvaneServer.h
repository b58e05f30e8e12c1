// The game-specific server: the base server plus the map name.
#pragma once

#include "BaseServer.h"

class CTorvaneServer : public CBaseServer
{
public:
	CTorvaneServer();

	bool ParseConfig(const CServerConfiguration& config) override;
	void ProcessPacket(Vantor3D::NetPeer peer, uint32_t id, Vantor3D::Stream* pStream) override;
	void OnPlayerJoin(Vantor3D::CNetMachine* pMachine) override;
	// Packet 101 to that client, or to everyone when null.
	void SendMapName(Vantor3D::CNetMachine* pMachine) override;
	const char* GetMapName() const override { return m_szMapName; }

	char m_szMapName[64] = {};
};
