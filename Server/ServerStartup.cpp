/*
 * Brings up the server's listeners and its console client from the settings already read, then
 * starts the resources named in server.xml. Each Start method returns false only when its listener
 * cannot start. It then drops the half-built listener, logs the failure and lets
 * StartupDiagnostics explain the port and the reason. A disabled service returns true without
 * creating anything. StartConfiguredResources uses up m_ResourcesToStart, so a second call starts
 * nothing.
 */
#include "BaseServer.h"

#include <cstring>

#include "RConServer.h"
#include "StartupDiagnostics.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorFileSystem.h"
#include "Engine/VantorStream.h"
#include "Network/HttpResponse.h"
#include "Network/HttpServer.h"

using namespace Vantor3D;

bool CBaseServer::StartNetwork()
{
	// The command line may have changed the player limit since server.xml was read.
	tTransportLimits limits = m_Settings.m_TransportLimits;
	// Only this copy gets the current m_iMaxPlayers; the stored m_TransportLimits stay as they
	// were read.
	limits.m_uMaxPlayers = static_cast<size_t>(m_Settings.m_iMaxPlayers);
	m_QueryHandler.SetLimits(m_Settings.m_QueryLimits);
	if (!InitAsServer(m_Settings.m_usPort, m_Settings.m_szBindIP, m_Settings.m_bMultithreaded, limits))
	{
		Context::LogError("Failed to start the server!");
		StartupDiagnostics::ExplainBindFailure(StartupDiagnostics::LISTENER_GAME, m_Settings);
		return false;
	}
	Context::Log("Server is now listening on port %hu max players %d...", m_Settings.m_usPort, m_Settings.m_iMaxPlayers);
	return true;
}

bool CBaseServer::StartRemoteConsole()
{
	// Metrics are handled before the m_bRCon check, so they are enabled even when the remote
	// console is off.
	if (m_Settings.m_bMetrics)
	{
		CMetricsPage::Enable(m_Settings.m_MetricsToken);
		PublishMetrics();
	}
	if (!m_Settings.m_bRCon)
		return true;
	m_pRConServer = std::make_unique<CRConServer>(
		&GetCommandHandlers(), m_Settings.m_RConPassword.GetRecord(), static_cast<IConsoleHost*>(this));
	if (!m_pRConServer->StartServer(m_Settings.m_usRConPort, m_Settings.m_RConCert, m_Settings.m_RConKey))
	{
		// Reset so that a console that failed to start leaves m_pRConServer null instead of a
		// half-started server.
		m_pRConServer.reset();
		Context::LogError("Failed to start the RCon server!");
		StartupDiagnostics::ExplainBindFailure(StartupDiagnostics::LISTENER_RCON, m_Settings);
		return false;
	}
	return true;
}

bool CBaseServer::StartHttpServer()
{
	if (!m_Settings.m_bHTTPServer)
		return true;
	m_pHttpServer = std::make_unique<CHttpServer>();
	if (!m_pHttpServer->StartServer(m_Settings.m_szBindIP, m_Settings.m_usHTTPPort))
	{
		// Reset for the same reason: after a failure m_pHttpServer is null.
		m_pHttpServer.reset();
		Context::LogError("Failed to start the HTTP server!");
		StartupDiagnostics::ExplainBindFailure(StartupDiagnostics::LISTENER_HTTP, m_Settings);
		return false;
	}
	return true;
}

void CBaseServer::CreateConsoleClient()
{
	// Built through NewMachine, so the console gets the game's own client class, with the game
	// name and id of an admitted client.
	m_pConsoleClient.New(NewMachine(m_pManager.get()));
	m_pConsoleClient->m_GameName = m_Settings.m_GameName;
	m_pConsoleClient->m_iGame = m_Settings.m_iGameId;
	m_pConsoleClient->m_iIndex = CNetMachine::CONSOLE_INDEX;
	m_pConsoleClient->m_bAdministrator = true;
	m_pConsoleClient->m_bConsole = true;
	m_pConsoleClient->SetName("Console");
	// The console takes its fixed slot in the machine list and becomes the local machine.
	GetMachines().SetMachine(CNetMachine::CONSOLE_INDEX, m_pConsoleClient);
	GetMachines().m_iOurMachine = CNetMachine::CONSOLE_INDEX;
}

void CBaseServer::StartConfiguredResources()
{
	Context::Log("Starting resources...");
	int iLoaded = 0;
	int iFailed = 0;
	// Names are tried once each, in file order. A missing resource and one that fails to start
	// both count as failures, but they are logged differently.
	for (const std::string& name : m_Settings.m_ResourcesToStart)
	{
		bool bFound = false;
		bool bStarted = StartResource(name.c_str(), bFound);
		if (!bFound)
		{
			Context::LogError("Error loading resource %s: resource not found!", name.c_str());
			++iFailed;
		}
		else if (!bStarted)
		{
			Context::LogError("Error loading resource %s!", name.c_str());
			++iFailed;
		}
		else
		{
			++iLoaded;
		}
	}
	// A warning when anything failed. For example, three names with one missing give "2/3
	// Resources loaded, 1 failed".
	Context::LogMessage(iFailed ? LOGTYPE_WARN : LOGTYPE_INFO, "%i/%i Resources loaded, %i failed", iLoaded,
		static_cast<int>(m_Settings.m_ResourcesToStart.size()), iFailed);
	// Emptied after the attempt, so a resource is never started twice from this list.
	m_Settings.m_ResourcesToStart.clear();
}
