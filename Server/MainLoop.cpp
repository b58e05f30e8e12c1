/*
 * Runs the server's frame loop and gathers the figures the operator commands report. FrameTimeInfo
 * turns performance-counter ticks into a clamped, scaled delta and a count of fixed steps.
 * MainLoop copies the network schedule settings once. Each pass then advances the clock and runs
 * timers, HTTP requests, databases, the remote console, the network, admission, the server listing
 * and OnProcess while holding m_ServerLock. Console input is handled after the lock is released,
 * and the frame's work time is recorded before the loop sleeps. GetStatus reads these running
 * figures and resets the per-period sample, so each call starts a new period.
 */
#include "BaseServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "RConServer.h"
#include "ServerConsole.h"
#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorOS.h"
#include "Engine/VantorScriptClock.h"
#include "Network/HttpResponse.h"
#include "Network/NetServer.h"
#include "Scripting/Resource.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;

// ---- frame clock ----

void FrameTimeInfo::Initialise()
{
	m_dAccumulator = 0.0;
	m_uFrequency = OS::GetPerformanceFrequency();
	m_uLastCounter = OS::GetPerformanceCounter();
	m_uSteps = 0;
	// Fixed step of 1/60 s. Advance reports how many whole steps have accumulated.
	m_dFixedStep = 1.0 / 60.0;
	m_dDelta = 0.0;
	// Caps the time one Advance can count at 0.0625 s, so a long stall is not replayed all at
	// once.
	m_dMaxFrameTime = 0.0625;
	m_iLimit = 4;
	m_dTimeScale = 1.0;
}

void FrameTimeInfo::Advance(uint64_t now)
{
	double dElapsed = static_cast<double>(now - m_uLastCounter) / static_cast<double>(m_uFrequency);
	m_uLastCounter = now;
	m_dDelta = m_dTimeScale * std::min(m_dMaxFrameTime, dElapsed);
	m_dAccumulator += m_dDelta;
	double dSteps = std::floor(m_dAccumulator / m_dFixedStep);
	m_uSteps = static_cast<uint32_t>(dSteps);
	m_dAccumulator -= dSteps * m_dFixedStep;
}

// ---- main loop ----

void CBaseServer::MainLoop()
{
	tNetSchedule& schedule = m_pManager->GetSchedule();
	schedule.m_uStreamInterval = m_Settings.m_usStreamInterval;
	schedule.m_uSyncInterval = m_Settings.m_usSyncInterval;
	schedule.m_eSyncMethod = static_cast<eNetSyncMethod>(m_Settings.m_iSyncMethod);
	schedule.m_eSyncPriority = static_cast<ePacketPriority>(m_Settings.m_iSyncPacketPriority);
	schedule.m_eSyncFlags = static_cast<ePacketFlags>(m_Settings.m_uSyncPacketFlags);

	const double dFrequency = static_cast<double>(OS::GetPerformanceFrequency());
	m_uStartCounter = OS::GetPerformanceCounter();
	for (;;)
	{
		// Taken before the lock, so time spent waiting for m_ServerLock counts as frame work.
		const uint64_t uFrameStart = OS::GetPerformanceCounter();
		{
			CLockable::CLock lock(m_ServerLock);
			m_FrameTime.Advance(OS::GetPerformanceCounter());
			m_pTimerHandlers->Update(m_FrameTime.m_dDelta);
			m_pHTTPRequests->Process();
			m_pDatabases->Process();
			if (m_pRConServer)
				m_pRConServer->Poll();

			// Checked after timers, HTTP, databases and the remote console have run, but before
			// the network update. The final pass therefore still serves those.
			if (IsQuitting() || m_QuitSignal.IsSignalled())
				return;

			UpdateNetwork();
			m_Admission.FinishPasswordChecks();
			m_Admission.DropLatePeers(OS::GetMillisecondsSinceStart());
			if (m_Settings.m_bServerBrowser)
				m_pMasterlist->ProcessSchedule(m_FrameTime.m_dDelta);
			// The element manager is processed only while at least one client is connected.
			if (GetClientCount() > 0)
				m_pManager->Process(OS::GetMillisecondsSinceStart());

			OnProcess(&m_FrameTime);
			RefreshQuerySnapshot();
		}

		// Runs outside m_ServerLock.
		m_pConsole->ProcessInput();

		const double dWorkMs = static_cast<double>(OS::GetPerformanceCounter() - uFrameStart) * 1000.0 / dFrequency;
		// Moving average with weight 0.05: an average of 2 ms and a 12 ms frame give 2 + 10 × 0.05
		// = 2.5 ms.
		m_dFrameWorkAverage += (dWorkMs - m_dFrameWorkAverage) * 0.05;
		// A running maximum that nothing in this file resets.
		m_dFrameWorkLongest = std::max(m_dFrameWorkLongest, dWorkMs);
		m_pMonitor->OnFrame(static_cast<uint64_t>(dWorkMs * 1e6), CScriptClock::Now());
		if (m_pMonitor->HasNewSecond() && CMetricsPage::IsEnabled())
			PublishMetrics();
		m_FrameWorkSinceStatus.Add(dWorkMs);

		// Sleeps 5 ms with clients connected and 100 ms when idle.
		std::this_thread::sleep_for(std::chrono::milliseconds(GetClientCount() > 0 ? 5 : 100));
	}
}

// ---- status for the operator ----

namespace
{

// Returns 0 if the file cannot be opened or has no VmRSS line. The status text then shows "Memory:
// unknown".
size_t ResidentKilobytes()
{
	FILE* pFile = fopen("/proc/self/status", "r");
	if (!pFile)
		return 0;
	char szLine[256];
	size_t uKB = 0;
	while (fgets(szLine, sizeof(szLine), pFile))
	{
		if (sscanf(szLine, "VmRSS: %zu kB", &uKB) == 1)
			break;
	}
	fclose(pFile);
	return uKB;
}

} // namespace

tOperatorStatus CBaseServer::GetStatus()
{
	tOperatorStatus status;
	status.m_uPlayers = GetClientCount();
	status.m_iMaxPlayers = m_Settings.m_iMaxPlayers;
	for (const Strong<CResource>& pResource : m_pResourceMgr->GetResources())
	{
		++status.m_uResources;
		if (pResource->IsRunning())
			++status.m_uResourcesRunning;
	}
	// Uptime stays 0 until MainLoop has set m_uStartCounter.
	if (m_uStartCounter)
		status.m_dUptimeSeconds = static_cast<double>(OS::GetPerformanceCounter() - m_uStartCounter)
			/ static_cast<double>(OS::GetPerformanceFrequency());
	status.m_dFrameAverageMs = m_dFrameWorkAverage;
	status.m_dFrameLongestMs = m_dFrameWorkLongest;
	// Each reading starts a new period, so that a load test can read the frames of its window.
	status.m_uPeriodFrames = m_FrameWorkSinceStatus.GetFrames();
	status.m_dPeriodMedianMs = m_FrameWorkSinceStatus.GetPercentile(0.5);
	status.m_dPeriodP99Ms = m_FrameWorkSinceStatus.GetPercentile(0.99);
	m_FrameWorkSinceStatus.Reset();
	status.m_uResidentKB = ResidentKilobytes();
	status.m_dFrameP50Ms = m_pMonitor->GetFramePercentileMs(0.5);
	status.m_dFrameP99Ms = m_pMonitor->GetFramePercentileMs(0.99);
	status.m_dBytesInPerSecond = m_pMonitor->GetBytesInPerSecond();
	status.m_dBytesOutPerSecond = m_pMonitor->GetBytesOutPerSecond();
	return status;
}

uint32_t CBaseServer::GetPing(CNetMachine* pClient)
{
	// Returns 0 when the client, its peer or the network server is missing.
	return pClient && pClient->m_pPeer && m_pNetServer ? m_pNetServer->GetLastPing(pClient->m_pPeer) : 0;
}

std::vector<tResourceTiming> CBaseServer::GetScriptTimings()
{
	return m_pMonitor->GetTimings().Get();
}

std::vector<tOperatorResource> CBaseServer::GetResourceList()
{
	std::vector<tOperatorResource> resources;
	for (const Strong<CResource>& pResource : m_pResourceMgr->GetResources())
	{
		tOperatorResource resource;
		resource.m_Name = pResource->GetName();
		// "starting" takes precedence over "running".
		resource.m_szState = pResource->IsStarting() ? "starting" : pResource->IsRunning() ? "running" : "stopped";
		resources.push_back(std::move(resource));
	}
	std::sort(resources.begin(), resources.end(),
		[](const tOperatorResource& a, const tOperatorResource& b) { return a.m_Name < b.m_Name; });
	return resources;
}

void CBaseServer::PublishMetrics()
{
	tMonitorFacts facts;
	facts.m_Status = GetStatus();
	facts.m_pElements = m_pManager.get();
	CMetricsPage::Publish(m_pMonitor->RenderMetrics(facts));
}

void CBaseServer::DisconnectClient(CNetMachine* pClient, uint32_t reason)
{
	// The console client is never disconnected.
	if (pClient && !pClient->m_bConsole)
		DisconnectPeer(pClient->m_pPeer, reason);
}

void CBaseServer::BanAddress(const char* address)
{
	m_BanList.Ban(address, 0);
}
