#include "BaseServer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "RConServer.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorOS.h"
#include "Network/NetServer.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;

namespace
{

constexpr size_t CONSOLE_LINE_MAX = 255;
constexpr size_t INPUT_LINE_MAX = 4096;

} // namespace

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
	schedule.m_uStreamInterval = m_usStreamInterval;
	schedule.m_uSyncInterval = m_usSyncInterval;
	schedule.m_eSyncMethod = static_cast<eNetSyncMethod>(m_iSyncMethod);
	schedule.m_eSyncPriority = static_cast<ePacketPriority>(m_iSyncPacketPriority);
	schedule.m_eSyncFlags = static_cast<ePacketFlags>(m_uSyncPacketFlags);

	for (;;)
	{
		{
			CLockable::CLock lock(m_ServerLock);
			m_FrameTime.Advance(OS::GetPerformanceCounter());
			m_pTimerHandlers->Update(m_FrameTime.m_dDelta);
			if (m_pRConServer)
				m_pRConServer->Poll();

			if (IsQuitting() || m_QuitSignal.IsSignalled())
				return;

			UpdateNetwork();
			FinishPasswordChecks();
			if (m_bServerBrowser)
				ProcessServerListing();
			if (GetClientCount() > 0)
				m_pManager->Process(OS::GetMillisecondsSinceStart());

			OnProcess(&m_FrameTime);
			RefreshQuerySnapshot();
		}

		ProcessConsoleInput();

		std::this_thread::sleep_for(std::chrono::milliseconds(GetClientCount() > 0 ? 5 : 100));
	}
}

void CBaseServer::ProcessConsoleInput()
{
	if (m_InputQueue.Count() == 0 && m_InputQueue.IsSignalled())
		m_InputQueue.Pump();
	for (size_t i = 0; i < m_InputQueue.Count(); ++i)
	{
		char* pLine = static_cast<char*>(m_InputQueue.GetEvent(i));
		size_t uLength = strlen(pLine);
		while (uLength > 0 && (pLine[uLength - 1] == '\n' || pLine[uLength - 1] == '\r'))
			pLine[--uLength] = '\0';
		if (uLength == 0 || uLength > CONSOLE_LINE_MAX)
			continue;
		GetCommandHandlers().ConsoleCommandOnly(pLine, m_pConsoleClient, true);
	}
	m_InputQueue.Flush();
}

// ---- console input thread ----

bool CBaseServer::StartInputThread()
{
	struct CInputThread : public Thread
	{
		explicit CInputThread(CBaseServer* pServer) : Thread("InputThread"), m_pServer(pServer) {}
		int Main() override { return m_pServer->InputThreadMain(); }
		CBaseServer* m_pServer;
	};
	m_bInputThreadStop = false;
	m_pInputThread = std::make_unique<CInputThread>(this);
	if (!m_pInputThread->Start())
	{
		m_pInputThread.reset();
		return false;
	}
	return true;
}

void CBaseServer::StopInputThread()
{
	if (!m_pInputThread)
		return;
	m_bInputThreadStop = true;
	m_pInputThread->Join();
	m_pInputThread.reset();
}

// Reads standard input without blocking past 100 ms, so that a quit (from the
// console, a script or SIGINT) always ends the thread; at the end of input it
// only waits for the quit.
int CBaseServer::InputThreadMain()
{
	char szBuffer[INPUT_LINE_MAX];
	size_t uFilled = 0;
	bool bEndOfInput = false;

	auto pushLine = [this](const char* data, size_t length) {
		char* pLine = new char[length + 1];
		memcpy(pLine, data, length);
		pLine[length] = '\0';
		m_InputQueue.Push(pLine);
	};

	while (!m_bInputThreadStop.load() && !IsQuitting())
	{
		if (bEndOfInput)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			continue;
		}
		pollfd input = {STDIN_FILENO, POLLIN, 0};
		int iReady = poll(&input, 1, 100);
		if (iReady < 0 && errno != EINTR)
			bEndOfInput = true;
		if (iReady <= 0)
			continue;
		ssize_t iRead = read(STDIN_FILENO, szBuffer + uFilled, sizeof(szBuffer) - 1 - uFilled);
		if (iRead < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (iRead <= 0)
		{
			if (uFilled)
				pushLine(szBuffer, uFilled);
			uFilled = 0;
			bEndOfInput = true;
			continue;
		}
		uFilled += static_cast<size_t>(iRead);

		// Hand over every complete line; a line that fills the buffer goes as it is.
		size_t uStart = 0;
		for (size_t i = 0; i < uFilled; ++i)
		{
			if (szBuffer[i] == '\n')
			{
				pushLine(szBuffer + uStart, i + 1 - uStart);
				uStart = i + 1;
			}
		}
		if (uStart == 0 && uFilled == sizeof(szBuffer) - 1)
		{
			pushLine(szBuffer, uFilled);
			uStart = uFilled;
		}
		memmove(szBuffer, szBuffer + uStart, uFilled - uStart);
		uFilled -= uStart;
	}
	return 0;
}
