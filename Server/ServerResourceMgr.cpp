/*
 * Gives the server's resource manager its console commands and tells connected clients about
 * resource state changes through the host interface. Each console command is a
 * CResourceCommandHandler bound to one command kind at registration. It finds the named resource,
 * starts, stops or restarts it, and logs the outcome. On success it sends the new state with
 * RefreshResourceState, then calls CollectGarbage. CReloadManifest wraps a start or restart so a
 * directory resource rereads its manifest, and it clears that flag when it leaves scope. With a
 * null host, no packets are sent and no host elements are destroyed.
 */
#include "ServerResourceMgr.h"

#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Network/Packet.h"
#include "Network/Protocol.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/DocumentationDump.h"
#include "Scripting/Resource.h"

using namespace Vantor3D;

namespace
{

// Follows "Unable to find the resource": resources are only found by a scan.
const char REFRESH_HINT[] = "Resources are found when the server starts; after adding one under resources/, run "
							"refresh to scan for it.";

// Selects what a shared handler does; each command name in RegisterCommands is bound to one value.
enum eResourceCommand
{
	RESOURCE_COMMAND_START,
	RESOURCE_COMMAND_STOP,
	RESOURCE_COMMAND_RESTART,
	RESOURCE_COMMAND_STOPALL,
	RESOURCE_COMMAND_REFRESH,
};

class CResourceCommandHandler : public CCommandHandler
{
public:
	CResourceCommandHandler(CServerResourceMgr* pManager, eResourceCommand command)
		: m_pManager(pManager), m_eCommand(command)
	{
	}

	void Execute(const char* command, const char* parameters, CBaseObject* client) override;

private:
	Logger* GetLogger() const { return m_pHandlers->GetLogger(); }
	// The named resource, or null after the reply that says why.
	CResource* FindNamed(const char* parameters) const;
	void StartResource(const char* name);
	void StopResource(const char* name);
	void RestartResource(const char* name);
	void StopAll();

	CServerResourceMgr* m_pManager;
	eResourceCommand m_eCommand;
};

// The typed command name and the calling client are ignored; the behaviour comes only from the
// kind given at construction.
void CResourceCommandHandler::Execute(const char*, const char* parameters, CBaseObject*)
{
	switch (m_eCommand)
	{
	case RESOURCE_COMMAND_START:
		StartResource(parameters);
		break;
	case RESOURCE_COMMAND_STOP:
		StopResource(parameters);
		break;
	case RESOURCE_COMMAND_RESTART:
		RestartResource(parameters);
		break;
	case RESOURCE_COMMAND_STOPALL:
		StopAll();
		break;
	case RESOURCE_COMMAND_REFRESH:
		m_pManager->RefreshResources(true);
		break;
	}
}

CResource* CResourceCommandHandler::FindNamed(const char* parameters) const
{
	// Null and empty parameters both count as no name given.
	if (!parameters || parameters[0] == '\0')
	{
		GetLogger()->Log(LOGTYPE_ERROR, "No resource specified!");
		return nullptr;
	}
	CResource* pResource = m_pManager->FindResourceByName(parameters);
	if (!pResource)
	{
		GetLogger()->LogFormatted(LOGTYPE_ERROR, "Unable to find the resource %s!", parameters);
		GetLogger()->Log(LOGTYPE_INFO, REFRESH_HINT);
	}
	return pResource;
}

// The manifest of a directory resource is read again, so that edits take effect.
class CReloadManifest
{
public:
	explicit CReloadManifest(CResource* pResource) : m_pResource(pResource)
	{
		// The flag is set unless the resource has only an archive path, that is, when it has a
		// directory path or neither path.
		if (!pResource->GetDirectoryPath().empty() || pResource->GetArchivePath().empty())
			pResource->SetReloadManifest(true);
	}
	// The destructor clears the flag unconditionally, and the Strong reference keeps the resource
	// alive until then, so the flag lasts only as long as the wrapped call.
	~CReloadManifest() { m_pResource->SetReloadManifest(false); }
	CReloadManifest(const CReloadManifest&) = delete;
	CReloadManifest& operator=(const CReloadManifest&) = delete;

private:
	Strong<CResource> m_pResource;
};

void CResourceCommandHandler::StartResource(const char* name)
{
	// Held as a Strong reference for the whole command, across Start and the state refresh that
	// follows.
	Strong<CResource> pResource = FindNamed(name);
	if (pResource.IsNull())
		return;
	bool bStarted = false;
	// A resource that is already running or starting is not started again, and that case is logged
	// as a failure.
	if (!pResource->IsRunning() && !pResource->IsStarting())
	{
		CReloadManifest reload(pResource);
		bStarted = pResource->Start();
	}
	if (bStarted)
	{
		GetLogger()->LogFormatted(LOGTYPE_INFO, "Started resource %s", name);
		m_pManager->RefreshResourceState(pResource);
	}
	else
	{
		GetLogger()->LogFormatted(LOGTYPE_ERROR, "Failed to start resource %s", name);
	}
	// Runs on success and failure alike, once a resource was found.
	m_pManager->CollectGarbage();
}

void CResourceCommandHandler::StopResource(const char* name)
{
	Strong<CResource> pResource = FindNamed(name);
	if (pResource.IsNull())
		return;
	// Stop is attempted only on a running resource, so a stopped one reports failure.
	if (pResource->IsRunning() && pResource->Stop(false))
	{
		GetLogger()->LogFormatted(LOGTYPE_INFO, "Stopped resource %s", name);
		m_pManager->RefreshResourceState(pResource);
	}
	else
	{
		GetLogger()->LogFormatted(LOGTYPE_ERROR, "Failed to stop resource %s", name);
	}
	m_pManager->CollectGarbage();
}

void CResourceCommandHandler::RestartResource(const char* name)
{
	Strong<CResource> pResource = FindNamed(name);
	if (pResource.IsNull())
		return;
	if (pResource->IsRunning())
	{
		bool bRestarted;
		{
			// The inner scope ends CReloadManifest before the state is sent, so the flag is
			// already cleared when clients are told.
			CReloadManifest reload(pResource);
			bRestarted = pResource->Restart();
		}
		// Whatever happened, clients learn the state it is in now.
		m_pManager->RefreshResourceState(pResource);
		if (bRestarted)
			GetLogger()->LogFormatted(LOGTYPE_INFO, "Restarted resource %s", name);
		else
			GetLogger()->LogFormatted(LOGTYPE_ERROR, "Failed to restart resource %s", name);
	}
	else
	{
		GetLogger()->LogFormatted(LOGTYPE_ERROR, "Failed to restart resource %s", name);
	}
	m_pManager->CollectGarbage();
}

void CResourceCommandHandler::StopAll()
{
	int iStopped = 0;
	// Counts only resources that were running and stopped successfully; garbage is collected once,
	// after the whole loop.
	for (CResource* pResource : m_pManager->GetResources())
	{
		if (pResource->IsRunning() && pResource->Stop(false))
			++iStopped;
	}
	m_pManager->CollectGarbage();
	GetLogger()->LogFormatted(LOGTYPE_INFO, "Stopped %d resources", iStopped);
}

} // namespace

CServerResourceMgr::CServerResourceMgr(IResourceHost* pHost, Context* pContext)
	: CNetGameResourceMgr(pContext), m_pHost(pHost)
{
	// Marks this manager and its command and network handlers as server-side.
	m_bServerSide = true;
	GetCommandHandlers()->SetServerSide(true);
	GetNetworkHandlers()->SetSourceFirst(true);
	// The key-bind registry is marked server-side here once it needs it.
}

CServerResourceMgr::~CServerResourceMgr()
{
	// While this class is whole, so that stopping reaches its own clean-up.
	ClearAllResources();
}

// Each handler gets this manager and one command kind; dumpdoc has its own handler type.
void CServerResourceMgr::RegisterCommands()
{
	CCommandHandlers* pCommands = GetCommandHandlers();
	pCommands->AddCommandHandler(new CResourceCommandHandler(this, RESOURCE_COMMAND_START), "start");
	pCommands->AddCommandHandler(new CResourceCommandHandler(this, RESOURCE_COMMAND_STOP), "stop");
	pCommands->AddCommandHandler(new CResourceCommandHandler(this, RESOURCE_COMMAND_RESTART), "restart");
	pCommands->AddCommandHandler(new CResourceCommandHandler(this, RESOURCE_COMMAND_STOPALL), "stopall");
	pCommands->AddCommandHandler(new CResourceCommandHandler(this, RESOURCE_COMMAND_REFRESH), "refresh");
	pCommands->AddCommandHandler(new CDumpDocumentationCommandHandler(this), "dumpdoc");
}

void CServerResourceMgr::RefreshResourceState(CResource* pResource)
{
	if (!pResource || !m_pHost)
		return;
	// A running resource is sent as a list of one, a count of 1 followed by its client
	// information; a stopped one is sent as the key of its name only.
	if (pResource->IsRunning())
	{
		Packet packet(PACKET_RESOURCES);
		CBinaryWriter(&packet).WriteUInt32(1);
		pResource->WriteClientInfo(&packet);
		m_pHost->SendToEveryone(packet);
	}
	else
	{
		Packet packet(PACKET_RESOURCE_STOPPED);
		CBinaryWriter(&packet).WriteUInt32(GetKey(pResource->GetName()));
		m_pHost->SendToEveryone(packet);
	}
}

void CServerResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource)
{
	// The host's elements of the resource are destroyed before the base class removes its own
	// associations.
	if (m_pHost)
		m_pHost->DestroyObjectsOfResource(pResource);
	CNetGameResourceMgr::RemoveThingsAssociatedWithResource(pResource);
}
