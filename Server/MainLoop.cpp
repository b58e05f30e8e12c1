#include "BaseServer.h"

#include <cmath>
#include <thread>

#include "RConServer.h"
#include "ServerConsole.h"
#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorOS.h"
#include "Network/NetServer.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;

// ---- frame clock ----

void FrameTimeInfo::Initialise()
{
	m_dAccumulator = 0.0;
	m_uFrequency = OS::GetPerformanceFrequency();
	m_uLastCounter = OS::GetPerformanceCounter();
	m_uSteps = 0;
	m_dFixedStep = 1.0 / 60.0;
	m_dDelta = 0.0;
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

	for (;;)
	{
		{
			CLockable::CLock lock(m_ServerLock);
			m_FrameTime.Advance(OS::GetPerformanceCounter());
			m_pTimerHandlers->Update(m_FrameTime.m_dDelta);
			m_pHTTPRequests->Process();
			if (m_pRConServer)
				m_pRConServer->Poll();

			if (IsQuitting() || m_QuitSignal.IsSignalled())
				return;

			UpdateNetwork();
			m_Admission.FinishPasswordChecks();
			if (m_Settings.m_bServerBrowser)
				m_pMasterlist->ProcessSchedule(m_FrameTime.m_dDelta);
			if (GetClientCount() > 0)
				m_pManager->Process(OS::GetMillisecondsSinceStart());

			OnProcess(&m_FrameTime);
			RefreshQuerySnapshot();
		}

		m_pConsole->ProcessInput();

		std::this_thread::sleep_for(std::chrono::milliseconds(GetClientCount() > 0 ? 5 : 100));
	}
}
