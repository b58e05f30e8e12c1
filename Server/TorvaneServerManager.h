// The game's element manager: the factory of its element classes.
#pragma once

#include <cstdint>

#include "ServerManager.h"

class CTorvaneServer;

class CTorvaneServerManager : public CServerManager
{
public:
	explicit CTorvaneServerManager(CTorvaneServer* pServer);
	// Without a server (tools, tests): the given transport and events.
	CTorvaneServerManager(Vantor3D::CNetServer* pNetServer, Vantor3D::EventHandlers::CEventHandlers* pEventHandlers);

	// A new element of an element type code (0 gives a plain entity), with one reference
	// for the caller, not registered and without an id; null for any other code.
	Vantor3D::CNetObject* Create(int32_t type) override;

	CTorvaneServer* GetGameServer() const { return m_pGameServer; }

private:
	CTorvaneServer* m_pGameServer = nullptr;
};
