// The server's resource manager: publishes client files, tells clients which
// resources run and provides the resource console commands.
#pragma once

#include "Scripting/ResourceMgr.h"

namespace Vantor3D
{
class Packet;
}

// What the resource manager asks of the server.
class IResourceHost
{
public:
	virtual ~IResourceHost() = default;
	// To every connected client, low priority, reliable, channel 0.
	virtual void SendToEveryone(Vantor3D::Packet& packet) = 0;
	// The elements that a stopping resource made.
	virtual void DestroyObjectsOfResource(Vantor3D::CResource* pResource) = 0;
};

class CServerResourceMgr : public Vantor3D::CNetGameResourceMgr
{
public:
	// `pHost` may be null: a manager without a server publishes nothing.
	CServerResourceMgr(IResourceHost* pHost, Vantor3D::Context* pContext);
	~CServerResourceMgr() override;

	// Packet 8 with the resource's client information when it runs, else packet 9 with its key.
	void RefreshResourceState(Vantor3D::CResource* pResource) override;
	void RemoveThingsAssociatedWithResource(Vantor3D::CResource* pResource) override;

	// start, stop, restart, stopall and refresh (console only).
	void RegisterCommands();

private:
	IResourceHost* m_pHost;
};
