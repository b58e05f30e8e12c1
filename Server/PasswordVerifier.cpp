/*
 * Runs bcrypt checks on a pool of threads that the first Submit starts, capped at MAX_WORKERS.
 * Jobs wait in a per-source deque in m_Sources, and m_Turns lists the sources that are ready. A
 * worker takes the front source, runs one of its jobs outside the lock, pushes the result and
 * requeues the source if more jobs wait. The caller's thread collects results with TakeResults and
 * matches them by ticket. Stop wakes and joins the workers.
 */
#include "PasswordVerifier.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Engine/VantorHash.h"
#include "Engine/VantorThreading.h"

using namespace Vantor3D;

namespace
{

// More workers than cores only make each check slower.
constexpr size_t MAX_WORKERS = 16;

} // namespace

CPasswordVerifier::CPasswordVerifier(size_t workers)
{
	SetWorkerCount(workers);
}

CPasswordVerifier::~CPasswordVerifier()
{
	Stop();
}

void CPasswordVerifier::SetWorkerCount(size_t workers)
{
	// Running workers stay as they are.
	if (!m_Workers.empty())
		return;
	if (workers == 0)
		workers = std::max<size_t>(1, std::thread::hardware_concurrency());
	m_uWorkerCount = std::min(workers, MAX_WORKERS);
}

void CPasswordVerifier::Stop()
{
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bStop = true;
		m_Sources.clear();
		m_Turns.clear();
		m_uWaiting = 0;
	}
	m_JobReady.notify_all();
	for (std::unique_ptr<Thread>& pWorker : m_Workers)
		pWorker->Join();
	m_Workers.clear();
}

bool CPasswordVerifier::StartWorkers()
{
	// Reset so that a Submit after Stop starts a fresh pool.
	m_bStop = false;
	for (size_t i = 0; i < m_uWorkerCount; ++i)
	{
		auto pWorker = std::make_unique<CThreadCB>("PasswordCheck",
			[](Thread*, void* pData) { return static_cast<CPasswordVerifier*>(pData)->WorkerMain(); }, this);
		// Starting stops at the first thread that fails; success needs only one worker, so the
		// pool may be smaller than m_uWorkerCount.
		if (!pWorker->Start())
			break;
		m_Workers.push_back(std::move(pWorker));
	}
	return !m_Workers.empty();
}

uint64_t CPasswordVerifier::Submit(const std::string& source, const std::string& password, const std::string& stored)
{
	if (m_Workers.empty() && !StartWorkers())
		return 0;
	uint64_t uTicket;
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		// Tickets start at 1, which leaves 0 free to mean that no worker could start.
		uTicket = m_uNextTicket++;
		tSource& entry = m_Sources[source];
		// A source joins m_Turns only when it is idle. A source whose check is running is requeued
		// by that worker when it finishes, so it never holds two places in line.
		if (entry.m_Jobs.empty() && !entry.m_bChecking)
			m_Turns.push_back(source);
		entry.m_Jobs.push_back(tJob{uTicket, password, stored});
		++m_uWaiting;
	}
	m_JobReady.notify_one();
	return uTicket;
}

void CPasswordVerifier::Cancel(uint64_t ticket)
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	for (auto it = m_Sources.begin(); it != m_Sources.end(); ++it)
	{
		std::deque<tJob>& jobs = it->second.m_Jobs;
		auto job = std::find_if(jobs.begin(), jobs.end(), [ticket](const tJob& each) { return each.m_uTicket == ticket; });
		if (job == jobs.end())
			continue;
		jobs.erase(job);
		--m_uWaiting;
		// A source whose check is running stays in the map, because its worker looks it up again
		// afterwards.
		if (jobs.empty() && !it->second.m_bChecking)
		{
			m_Turns.erase(std::remove(m_Turns.begin(), m_Turns.end(), it->first), m_Turns.end());
			m_Sources.erase(it);
		}
		return;
	}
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
	// Counts queued and running checks alike.
	return m_uWaiting + m_uRunning;
}

int CPasswordVerifier::WorkerMain()
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	for (;;)
	{
		m_JobReady.wait(lock, [this] { return m_bStop || !m_Turns.empty(); });
		if (m_bStop)
			return 0;
		// Moved out before pop_front, because the front element is destroyed by it.
		const std::string source = std::move(m_Turns.front());
		m_Turns.pop_front();
		tSource& entry = m_Sources[source];
		tJob job = std::move(entry.m_Jobs.front());
		entry.m_Jobs.pop_front();
		entry.m_bChecking = true;
		--m_uWaiting;
		++m_uRunning;
		lock.unlock();
		// The lock is released for the slow bcrypt call, so Submit, Cancel and other workers can
		// proceed meanwhile.
		bool bMatches = VerifyPassword(job.m_Password.c_str(), job.m_Stored.c_str());
		lock.lock();
		--m_uRunning;
		m_Results.push_back(tResult{job.m_uTicket, bMatches});
		if (m_bStop)
			return 0;
		// Back to the end of the line: every other address is served before its next check.
		auto it = m_Sources.find(source);
		// The source may no longer be in the map; then there is nothing to requeue.
		if (it == m_Sources.end())
			continue;
		it->second.m_bChecking = false;
		if (it->second.m_Jobs.empty())
			m_Sources.erase(it);
		else
		{
			// With A holding jobs a1 and a2 and B holding b1, the line is A, B. A worker runs a1
			// and then puts A behind B, so b1 is served before a2.
			m_Turns.push_back(source);
			m_JobReady.notify_one();
		}
	}
}
