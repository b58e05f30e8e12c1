/*
 * Replaces the network object manager, shutting the old one down before the new one takes over.
 */
#include "BaseServer.h"

#include "Engine/VantorLog.h"

using namespace Vantor3D;

void CBaseServer::SetManager(std::unique_ptr<CNetObjectMgr> pManager)
{
	VASSERT(pManager && GetMachines().GetPlayerCount() == 0 && m_pConsoleClient.IsNull());
	if (!pManager)
		return;
	m_pManager->Shutdown();
	m_pManager = std::move(pManager);
}
