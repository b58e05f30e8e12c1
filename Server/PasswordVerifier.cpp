#include "PasswordVerifier.h"

#include <cstring>

#include "Engine/VantorHash.h"
#include "Engine/VantorThreading.h"

using namespace Vantor3D;

CPasswordVerifier::~CPasswordVerifier()
{
	Stop();
}

void CPasswordVerifier::Stop()
{
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bStop = true;
		m_Jobs.clear();
	}
	m_JobReady.notify_all();
	if (m_pThread)
	{
		m_pThread->Join();
		m_pThread.reset();
	}
}

uint64_t CPasswordVerifier::Submit(const std::string& password, const std::string& stored)
{
	if (!m_pThread)
	{
		m_bStop = false;
		m_pThread = std::make_unique<CThreadCB>("PasswordCheck",
			[](Thread*, void* pData) { return static_cast<CPasswordVerifier*>(pData)->WorkerMain(); }, this);
		if (!m_pThread->Start())
		{
			m_pThread.reset();
			return 0;
		}
	}
	uint64_t uTicket;
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		uTicket = m_uNextTicket++;
		m_Jobs.push_back(tJob{uTicket, password, stored});
	}
	m_JobReady.notify_one();
	return uTicket;
}

void CPasswordVerifier::TakeResults(std::vector<tResult>& out)
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	out.insert(out.end(), m_Results.begin(), m_Results.end());
	m_Results.clear();
}

size_t CPasswordVerifier::GetPendingCount()
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return m_Jobs.size() + m_uRunning;
}

int CPasswordVerifier::WorkerMain()
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	for (;;)
	{
		m_JobReady.wait(lock, [this] { return m_bStop || !m_Jobs.empty(); });
		if (m_bStop)
			return 0;
		tJob job = std::move(m_Jobs.front());
		m_Jobs.pop_front();
		++m_uRunning;
		lock.unlock();
		bool bMatches = VerifyPassword(job.m_Password.c_str(), job.m_Stored.c_str());
		lock.lock();
		--m_uRunning;
		m_Results.push_back(tResult{job.m_uTicket, bMatches});
	}
}
