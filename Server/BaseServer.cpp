/*
 * Builds the server object's owned parts and wires them together, defines the script events it
 * fires, tears the parts down, and fills the query snapshot. Construction makes the transport, the
 * object manager, then the resource manager with the scripting hub and its VMs, and finally
 * registers events, functions, commands and packets. The destructor stops the parts in an order
 * that keeps what each one uses alive while it stops. Quitting uses two flags: RequestQuit sets
 * one and then signals, the signal handler sets the other, and IsQuitting reads both.
 */
#include "BaseServer.h"

#include <csignal>
#include <cstring>

#include "RConServer.h"
#include "ServerConfiguration.h"
#include "ServerConsole.h"
#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorScripting.h"
#include "JSScripting/JSScripting.h"
#include "SquirrelScripting/SqScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Network/ENetServer.h"
#include "Network/HttpServer.h"
#include "Network/Packet.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;
using namespace Vantor3D::EventHandlers;
using namespace Vantor3D::TimerHandlers;

namespace
{

// At namespace scope, so the signal handler can set it without touching the server object.
std::atomic<bool> g_bSignalQuit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

} // namespace

// m_Admission only stores references to m_Settings and m_BanList, which are declared earlier and
// so already built; this object is both its host and its transport.
CBaseServer::CBaseServer()
	: CNetServerCompatibilityShim(new CENetServer), m_QuitSignal(false),
	  m_Admission(*this, *this, m_Settings, m_BanList)
{
	// The object manager is built on the transport that the base class was given.
	m_pManager = std::make_unique<CNetObjectMgr>(GetNetServer(), true);
	m_pMasterlist = std::make_unique<CMasterlistAnnouncer>(static_cast<IListingSource&>(*this), m_Settings);
	CreateScripting();
	m_pHTTPRequests = std::make_unique<CHTTPMgr>(GetContext(), tHTTPSettings());
	m_pDatabases = std::make_unique<CDatabaseMgr>(tDatabaseSettings());
	// Event types need the handlers that CreateScripting took from the resource manager, so these
	// calls must follow it.
	m_pManager->CreateEvents(m_pEventHandlers);
	m_Events.Create(*m_pEventHandlers);
	RegisterServerFunctions();
	RegisterClientClass();
	// The resource manager's commands first, then the server's own.
	m_pConsole = std::make_unique<CServerConsole>(static_cast<IConsoleHost&>(*this), GetCommandHandlers());
	m_pResourceMgr->RegisterCommands();
	m_pConsole->RegisterCommands();
	COperatorCommands::Register(GetCommandHandlers(), static_cast<IOperatorHost&>(*this));
	RegisterCorePackets();
}

CBaseServer::~CBaseServer()
{
	// The network thread may still call back; it must not reach a half-destroyed server.
	GetNetServer()->SetEventReceiver(nullptr);
	m_pConsole->StopInputThread();
	m_pConsole->ClearInput();
	m_pMasterlist->StopServer();
	m_pRConServer.reset();
	// Stop handlers of resources may still talk to clients, so resources go first.
	m_pResourceMgr->ClearAllResources();
	m_pHTTPRequests.reset();
	// Waits for queries still running, up to its bound.
	m_pDatabases.reset();
	// Elements go while their events and the transport still exist.
	m_pManager->Shutdown();
	if (m_pHttpServer)
		m_pHttpServer->StopServer();
	m_pHttpServer.reset();
	m_Admission.Stop();
	m_pConsoleClient = nullptr;
	// Machines are cleared after the console client reference is dropped and before the manager
	// that holds them goes.
	m_pManager->GetMachines().Clear();
	// With the hub and the registries; script functions go before the VMs that own them.
	m_pScripting = nullptr;
	m_pEventHandlers = nullptr;
	m_pTimerHandlers = nullptr;
	// The monitor was built with the resource manager and the hub, so it goes before them.
	m_pMonitor.reset();
	m_pResourceMgr.reset();
	m_pManager.reset();
}

void CBaseServer::CreateScripting()
{
	// The manager creates the hub with its built-ins and the registries that scripts share.
	m_pResourceMgr = std::make_unique<CServerResourceMgr>(static_cast<IResourceHost*>(this), GetContext());
	// These pointers belong to the resource manager; the destructor nulls them before resetting
	// it.
	m_pScripting = m_pResourceMgr->GetScripting();
	m_pEventHandlers = m_pResourceMgr->GetEventHandlers();
	m_pTimerHandlers = m_pResourceMgr->GetTimerHandlers();

	// Lua, JavaScript, then Squirrel.
	CScriptingVM* pLua = NewLuaScripting(m_pScripting);
	// Each VM is registered under its own id.
	m_pScripting->AddVM(pLua->GetId(), pLua);
	CScriptingVM* pJavaScript = NewJSScripting(m_pScripting);
	m_pScripting->AddVM(pJavaScript->GetId(), pJavaScript);
	CScriptingVM* pSquirrel = NewSqScripting(m_pScripting);
	m_pScripting->AddVM(pSquirrel->GetId(), pSquirrel);
	m_pMonitor = std::make_unique<CServerMonitor>(m_pResourceMgr.get(), m_pScripting);
}

void tServerEvents::Create(CEventHandlers& events)
{
	// Arguments are name, description, parameter count, a flag, and the parameter text; the flag
	// is true only for connect, chat and command.
	m_pOnPlayerConnect = events.CreateEventType("OnPlayerConnect", "Called when a player is attempting to connect", 1, true,
		"string address");
	m_pOnPlayerJoin = events.CreateEventType("OnPlayerJoin", "Called when a player has connected and is joining", 1, false,
		"Client client");
	m_pOnPlayerJoined = events.CreateEventType("OnPlayerJoined", "Called when the player has joined the game", 1, false,
		"Client client");
	m_pOnPlayerQuit = events.CreateEventType("OnPlayerQuit", "Called when a player disconnects", 2, false,
		"Client client, integer reason");
	m_pOnPlayerChat = events.CreateEventType("OnPlayerChat", "Called when a player chats", 2, true,
		"Client client, string text");
	m_pOnPlayerCommand = events.CreateEventType("OnPlayerCommand", "Called when a player types a command", 3, true,
		"Client client, string command, string parameters");
	m_pOnProcess = events.CreateEventType("OnProcess", "Called every process", 1, false,
		"number delta");
	m_pOnServerStart = events.CreateEventType("OnServerStart", "Called when the server finished the start sequence", 0, false,
		"");
}

void CBaseServer::SendToEveryone(Packet& packet)
{
	// Every broadcast the resource manager asks for goes reliable at low priority.
	SendEveryonePacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
}

void CBaseServer::DestroyObjectsOfResource(CResource* pResource)
{
	// Each part is checked for null, so this still works when some parts are missing.
	if (m_pManager)
		m_pManager->DestroyObjectsOfResource(pResource);
	if (m_pHTTPRequests)
		m_pHTTPRequests->CancelRequestsOf(pResource);
	if (m_pDatabases)
		m_pDatabases->CloseConnectionsOf(pResource);
}

void CBaseServer::Say(CNetMachine* pSpeaker, const char* text, size_t length)
{
	UserChat(pSpeaker, text, length);
}

void CBaseServer::RequestQuit()
{
	// The flag is set before the signal, so a waiter woken by the signal already sees it.
	m_bQuit = true;
	m_QuitSignal.Signal();
}

void CBaseServer::SignalQuitFromSignalHandler()
{
	// Only a store on a flag that the static_assert requires to be lock-free.
	g_bSignalQuit.store(true);
}

bool CBaseServer::IsQuitting() const
{
	return m_bQuit.load() || g_bSignalQuit.load();
}

bool CBaseServer::ReceiveDatagram(INetSocket* pSocket)
{
	return m_QueryHandler.ReceiveDatagram(pSocket);
}

void CBaseServer::OnProcess(const FrameTimeInfo* pFrame)
{
	// One argument: the frame's delta.
	CArguments arguments(1);
	arguments.AddNumber(pFrame->m_dDelta);
	m_Events.m_pOnProcess->Trigger(arguments);
}

void CBaseServer::TriggerServerStart()
{
	CArguments arguments;
	m_Events.m_pOnServerStart->Trigger(arguments);
}

// ---- hooks of the subsystems that plug in later ----

bool CBaseServer::LoadModules(const CElementChunk* pModules)
{
	// Always reports success, whatever the resource manager did.
	m_pResourceMgr->LoadModules(pModules);
	return true;
}

bool CBaseServer::DefineScriptClasses()
{
	return m_pScripting->DefineAllClasses();
}

void CBaseServer::RefreshResources()
{
	m_pResourceMgr->RefreshResources(false);
}

void CBaseServer::OnConfiguredResource(const char* name, const char* privileged)
{
	CResource* pResource = m_pResourceMgr->FindResourceByName(name);
	// A missing privileged attribute leaves the flag unchanged; otherwise the current value is
	// passed to ParseBool as its fallback.
	if (pResource && privileged)
		pResource->SetPrivileged(CServerConfiguration::ParseBool(privileged, pResource->IsPrivileged()));
}

bool CBaseServer::StartResource(const char* name, bool& found)
{
	Strong<CResource> pResource = m_pResourceMgr->FindResourceByName(name);
	// found is set even when Start then fails, so callers can tell a missing name from a failed
	// start.
	found = !pResource.IsNull();
	return found && pResource->Start();
}

// ---- the element manager and the query snapshot ----

void CBaseServer::SetManager(std::unique_ptr<CNetObjectMgr> pManager)
{
	// A null manager returns with no change after the assertion; otherwise the old manager is shut
	// down before it is replaced.
	VASSERT(pManager && GetMachines().GetPlayerCount() == 0 && m_pConsoleClient.IsNull());
	if (!pManager)
		return;
	m_pManager->Shutdown();
	m_pManager = std::move(pManager);
}

// The snapshot the query handler answers from, rewritten every frame. The source is
// kept across frames so that filling it does not allocate once its lists have grown.
void CBaseServer::RefreshQuerySnapshot()
{
	tQuerySource& source = m_QuerySource;
	source.m_iGameId = m_Settings.m_iGameId;
	source.m_bPassworded = m_Settings.m_Password.IsSet();
	source.m_szServerName = m_Settings.m_szServerName;
	source.m_szGameMode = m_Settings.m_szGameMode;
	source.m_szMapName = GetMapName();
	source.m_uClientCount = static_cast<uint32_t>(m_uClientCount);
	source.m_uPlayerLimit = static_cast<uint32_t>(m_Settings.m_iMaxPlayers);
	source.m_Players.clear();
	CNetMachines& machines = GetMachines();
	// Only slots below the console index are listed, so the console never shows as a player.
	for (int32_t i = 0; i < CNetMachine::CONSOLE_INDEX; ++i)
	{
		if (CNetMachine* pMachine = machines.GetMachine(i))
			source.m_Players.push_back(tQueryPlayer{static_cast<uint32_t>(i), pMachine->GetName()});
	}
	source.m_Rules.clear();
	for (const CRules::tRule& rule : m_Rules.GetRules())
		source.m_Rules.push_back(tQueryRule{rule.m_Name.c_str(), rule.m_Value.c_str()});
	// The handler gets the snapshot only after every field and list has been filled.
	m_QueryHandler.Refresh(source);
}
