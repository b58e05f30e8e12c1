#include "BaseServer.h"

#include <csignal>
#include <cstring>

#include "ServerCommands.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"
#include "Network/NetServer.h"
#include "Network/HttpServer.h"

using namespace Vantor3D;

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
	: m_QuitSignal(false), m_CommandHandlers(true), m_InputQueue(FinaliseInputEvent)
{
	RegisterServerCommands();
}

CBaseServer::~CBaseServer()
{
	StopInputThread();
	m_InputQueue.Clear();
	if (m_pHttpServer)
		m_pHttpServer->StopServer();
	m_pHttpServer.reset();
	m_pConsoleClient = nullptr;
	m_pNetServer.reset();
}

void CBaseServer::RegisterServerCommands()
{
	m_CommandHandlers.AddCommandHandler(new CSayCommandHandler(this), "say");
	m_CommandHandlers.AddCommandHandler(new CExitCommandHandler(this), "quit");
	m_CommandHandlers.AddCommandHandler(new CExitCommandHandler(this), "exit");
	m_CommandHandlers.SetUnhandledCommandHandler(new CUnhandledCommandHandler2(this));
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

size_t CBaseServer::GetClientCount() const
{
	return m_pNetServer ? m_pNetServer->GetConnectedPeerCount() : 0;
}

void CBaseServer::UserChat(CNetMachine* pMachine, const char* text, size_t length)
{
	if (!pMachine)
		return;
	std::string line = pMachine->GetName();
	line += ": ";
	line.append(text ? text : "", text ? strnlen(text, length) : 0);
	Context::Log("%s", line.c_str());
}

void CBaseServer::OnProcess(const FrameTimeInfo*)
{
}

// ---- hooks of the subsystems that plug in later ----

bool CBaseServer::LoadModules(const CElementChunk*)
{
	Context::LogWarn("This server has no native module support yet; the modules element is ignored.");
	return true;
}

bool CBaseServer::DefineScriptClasses()
{
	return true;
}

void CBaseServer::RefreshResources()
{
}

void CBaseServer::OnConfiguredResource(const char*, const char*)
{
}

bool CBaseServer::StartResource(const char*, bool& found)
{
	found = false;
	return false;
}

void CBaseServer::TriggerServerEvent(const char*)
{
}
