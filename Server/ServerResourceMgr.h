// The server's resource manager: publishes client files, tells clients which
// resources run and provides the resource console commands.
#pragma once

#include "Scripting/ResourceMgr.h"

class CBaseServer;

class CServerResourceMgr : public Vantor3D::CNetGameResourceMgr
{
public:
	CServerResourceMgr(CBaseServer* pServer, Vantor3D::Context* pContext);
	~CServerResourceMgr() override;

	// Packet 8 with the resource's client information when it runs, else packet 9 with its key.
	void RefreshResourceState(Vantor3D::CResource* pResource) override;
	void RemoveThingsAssociatedWithResource(Vantor3D::CResource* pResource) override;

	// start, stop, restart, stopall and refresh (console only).
	void RegisterCommands();

	CBaseServer* GetServer() const { return m_pServer; }

private:
	CBaseServer* m_pServer;
};
