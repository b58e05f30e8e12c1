#include "BaseServer.h"

#include <csignal>
#include <cstring>

#include "RConServer.h"
#include "ServerCommands.h"
#include "ServerListing.h"
#include "ServerConfiguration.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorScripting.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Network/ENetServer.h"
#include "Network/HttpServer.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;
using namespace Vantor3D::EventHandlers;
using namespace Vantor3D::TimerHandlers;

namespace
{

std::atomic<bool> g_bSignalQuit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void FinaliseInputEvent(void* pItem)
{
	delete[] static_cast<char*>(pItem);
}

} // namespace

CBaseServer::CBaseServer()
	: CNetServerCompatibilityShim(new CENetServer), m_QuitSignal(false), m_InputQueue(FinaliseInputEvent)
{
	m_pManager = std::make_unique<CNetObjectMgr>(GetNetServer(), true);
	m_pMasterlist = std::make_unique<CMasterlistAnnouncer>(this);
	CreateScripting();
	m_pManager->CreateEvents(m_pEventHandlers);
	CreateServerEvents();
	RegisterServerFunctions();
	RegisterClientClass();
	RegisterServerCommands();
}

CBaseServer::~CBaseServer()
{
	// The network thread may still call back; it must not reach a half-destroyed server.
	GetNetServer()->SetEventReceiver(nullptr);
	StopInputThread();
	m_InputQueue.Clear();
	m_pMasterlist->StopServer();
	m_pRConServer.reset();
	// Stop handlers of resources may still talk to clients, so resources go first.
	m_pResourceMgr->ClearAllResources();
	// Elements go while their events and the transport still exist.
	m_pManager->Shutdown();
	if (m_pHttpServer)
		m_pHttpServer->StopServer();
	m_pHttpServer.reset();
	m_PasswordVerifier.Stop();
	m_pConsoleClient = nullptr;
	m_pManager->GetMachines().Clear();
	// With the hub and the registries; script functions go before the VMs that own them.
	m_pScripting = nullptr;
	m_pEventHandlers = nullptr;
	m_pTimerHandlers = nullptr;
	m_pResourceMgr.reset();
	m_pManager.reset();
}

void CBaseServer::CreateScripting()
{
	// The manager creates the hub with its built-ins and the registries that scripts share.
	m_pResourceMgr = std::make_unique<CServerResourceMgr>(this, GetContext());
	m_pScripting = m_pResourceMgr->GetScripting();
	m_pEventHandlers = m_pResourceMgr->GetEventHandlers();
	m_pTimerHandlers = m_pResourceMgr->GetTimerHandlers();

	// Lua first; the JavaScript and Squirrel VMs join here, in that order, when they exist.
	CScriptingVM* pLua = NewLuaScripting(m_pScripting);
	m_pScripting->AddVM(pLua->GetId(), pLua);
	CScriptingVM* pJavaScript = NewJSScripting(m_pScripting);
	m_pScripting->AddVM(pJavaScript->GetId(), pJavaScript);
}

void CBaseServer::CreateServerEvents()
{
	CEventHandlers& events = *m_pEventHandlers;
	m_pOnPlayerConnect = events.CreateEventType("OnPlayerConnect", "Called when a player is attempting to connect", 1, true);
	m_pOnPlayerJoin = events.CreateEventType("OnPlayerJoin", "Called when a player has connected and is joining", 1, false);
	m_pOnPlayerJoined = events.CreateEventType("OnPlayerJoined", "Called when the player has joined the game", 1, false);
	m_pOnPlayerQuit = events.CreateEventType("OnPlayerQuit", "Called when a player disconnects", 2, false);
	m_pOnPlayerChat = events.CreateEventType("OnPlayerChat", "Called when a player chats", 2, true);
	m_pOnPlayerCommand = events.CreateEventType("OnPlayerCommand", "Called when a player types a command", 3, true);
	m_pOnProcess = events.CreateEventType("OnProcess", "Called every process", 1, false);
	m_pOnServerStart = events.CreateEventType("OnServerStart", "Called when the server finished the start sequence", 0, false);
}

void CBaseServer::RegisterServerCommands()
{
	CCommandHandlers& commands = GetCommandHandlers();
	m_pResourceMgr->RegisterCommands();
	commands.AddCommandHandler(new CSayCommandHandler(this), "say");
	commands.AddCommandHandler(new CExitCommandHandler(this), "quit");
	commands.AddCommandHandler(new CExitCommandHandler(this), "exit");
	commands.SetUnhandledCommandHandler(new CUnhandledCommandHandler2(this));
}

void CBaseServer::RequestQuit()
{
	m_bQuit = true;
	m_QuitSignal.Signal();
}

void CBaseServer::SignalQuitFromSignalHandler()
{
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
	CArguments arguments(1);
	arguments.AddNumber(pFrame->m_dDelta);
	m_pOnProcess->Trigger(arguments);
}

void CBaseServer::TriggerServerStart()
{
	CArguments arguments;
	m_pOnServerStart->Trigger(arguments);
}

// ---- hooks of the subsystems that plug in later ----

bool CBaseServer::LoadModules(const CElementChunk*)
{
	Context::LogWarn("This server has no native module support yet; the modules element is ignored.");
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
	if (pResource && privileged)
		pResource->SetPrivileged(CServerConfiguration::ParseBool(privileged, pResource->IsPrivileged()));
}

bool CBaseServer::StartResource(const char* name, bool& found)
{
	Strong<CResource> pResource = m_pResourceMgr->FindResourceByName(name);
	found = !pResource.IsNull();
	return found && pResource->Start();
}
