// The worker of one connection: takes jobs in order, keeps the backend connected with
// back-off, and leaves each result for the main thread.
#include "Database/Database.h"

#include <algorithm>

namespace Vantor3D
{

// The worker thread drives the backend; Stop calls its Cancel from the caller's thread.
CDbConnection::CDbConnection(std::unique_ptr<IDbBackend> pBackend, std::string label)
	: Thread("Database"), m_pBackend(std::move(pBackend)), m_Label(std::move(label))
{
}

CDbConnection::~CDbConnection()
{
	// Abandoning first makes the worker leave at its next check, so the join does not wait for the
	// queue to drain.
	Stop(true);
	if (IsStarted() && !m_bJoined)
		Join();
}

bool CDbConnection::Start()
{
	return Thread::Start();
}

uint64_t CDbConnection::Submit(tDbJob job)
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	// Ids are assigned under the lock in submission order, so every submitted job, even a refused
	// one, has a unique id its result can be matched by.
	job.m_uId = m_uNextId++;
	const uint64_t uId = job.m_uId;
	// After Stop the job is not queued. A failure result is posted at once, so Wait and Process
	// still get an answer for its id.
	if (m_bStopping)
	{
		m_Results.push_back({uId, false, "the database connection is closed", {}});
		return uId;
	}
	m_Queue.push_back(std::move(job));
	m_Wake.notify_one();
	return uId;
}

void CDbConnection::TakeResults(std::vector<tDbResult>& out)
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	for (tDbResult& result : m_Results)
		out.push_back(std::move(result));
	m_Results.clear();
}

tDbResult CDbConnection::Wait(uint64_t uId)
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	for (;;)
	{
		// The result may already have been pushed before Wait was called, so the list is searched
		// before sleeping.
		auto found = std::find_if(m_Results.begin(), m_Results.end(), [uId](const tDbResult& r) { return r.m_uId == uId; });
		if (found != m_Results.end())
		{
			tDbResult result = std::move(*found);
			m_Results.erase(found);
			return result;
		}
		const bool bQueued = std::any_of(m_Queue.begin(), m_Queue.end(), [uId](const tDbJob& j) { return j.m_uId == uId; });
		// A job that is neither queued nor running and has no result was abandoned or already
		// collected, so waiting for it would never end.
		if (m_bEnded || (!bQueued && !m_bBusy))
			return {uId, false, "the database connection is closed", {}};
		m_Done.wait(lock);
	}
}

size_t CDbConnection::Stop(bool bAbandon)
{
	size_t uLost = 0;
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bStopping = true;
		if (bAbandon)
		{
			m_bAbandon = true;
			// Example: 3 queued jobs plus one running gives 4.
			uLost = m_Queue.size() + (m_bBusy ? 1 : 0);
			m_Queue.clear();
		}
		m_Wake.notify_one();
		m_Done.notify_all();
	}
	if (bAbandon)
		m_pBackend->Cancel();
	return uLost;
}

bool CDbConnection::WaitEnded(std::chrono::steady_clock::time_point deadline)
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	if (!m_Done.wait_until(lock, deadline, [this] { return m_bEnded; }))
		return false;
	lock.unlock();
	if (IsStarted() && !m_bJoined)
	{
		// Join runs without m_Mutex held, because the worker takes that lock as its last step.
		Join();
		m_bJoined = true;
	}
	return true;
}

size_t CDbConnection::GetOutstanding()
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return m_Queue.size() + (m_bBusy ? 1 : 0);
}

int CDbConnection::Main()
{
	for (;;)
	{
		tDbJob job;
		{
			std::unique_lock<std::mutex> lock(m_Mutex);
			m_Wake.wait(lock, [this] { return m_bStopping || !m_Queue.empty(); });
			// Without abandon, a stopping worker keeps taking jobs until the queue is empty, so
			// Stop(false) finishes what was submitted.
			if (m_Queue.empty() || m_bAbandon)
				break;
			job = std::move(m_Queue.front());
			m_Queue.pop_front();
			m_bBusy = true;
		}
		// The job runs without the lock, so Submit, TakeResults and Stop are not held up
		// meanwhile.
		tDbResult result = Run(job);
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bBusy = false;
		m_Results.push_back(std::move(result));
		m_Done.notify_all();
	}
	// Disconnect runs before m_bEnded is set, so once WaitEnded reports the end the backend is
	// already closed.
	m_pBackend->Disconnect();
	std::lock_guard<std::mutex> lock(m_Mutex);
	m_bEnded = true;
	m_Done.notify_all();
	return 0;
}

bool CDbConnection::EnsureConnected(std::string& error)
{
	if (m_pBackend->IsConnected())
		return true;
	const auto now = std::chrono::steady_clock::now();
	// While the server is away, queued jobs fail at once instead of each waiting for a connect.
	if (now < m_NextAttempt)
	{
		error = "the database is unavailable (" + m_LastConnectError + "); retrying";
		return false;
	}
	if (m_pBackend->Connect(error))
	{
		m_Retry = FIRST_RETRY;
		return true;
	}
	m_LastConnectError = error;
	// The wait doubles after each failure up to MAX_RETRY: with a first retry of d, attempts wait
	// d, 2d, 4d and so on. A successful connect resets it.
	m_NextAttempt = now + m_Retry;
	m_Retry = std::min(m_Retry * 2, MAX_RETRY);
	error = "could not connect to the database: " + error;
	return false;
}

tDbResult CDbConnection::Run(const tDbJob& job)
{
	tDbResult result;
	result.m_uId = job.m_uId;
	// A failed connect leaves m_bOk false and m_Sets empty, with the reason in m_Error.
	if (!EnsureConnected(result.m_Error))
		return result;
	if (job.m_bTransaction && !m_pBackend->Begin(result.m_Error))
		return result;
	// One row set per statement in order, so m_Sets[i] belongs to m_Statements[i].
	result.m_Sets.resize(job.m_Statements.size());
	for (size_t i = 0; i < job.m_Statements.size(); ++i)
	{
		if (m_pBackend->Execute(job.m_Statements[i], result.m_Sets[i], result.m_Error))
			continue;
		if (job.m_bTransaction)
		{
			std::string ignored;
			// The rollback is skipped when the failure dropped the connection; the open
			// transaction ends with that session.
			if (m_pBackend->IsConnected())
				m_pBackend->Execute({"ROLLBACK", {}}, result.m_Sets[i], ignored);
			result.m_Error = "statement " + std::to_string(i + 1) + " of the transaction failed, nothing was written: "
				+ result.m_Error;
		}
		// Sets are cleared on any failure, so a caller sees either every statement's rows or none.
		result.m_Sets.clear();
		return result;
	}
	if (job.m_bTransaction)
	{
		tDbRowSet commit;
		if (!m_pBackend->Execute({"COMMIT", {}}, commit, result.m_Error))
		{
			std::string ignored;
			if (m_pBackend->IsConnected())
				m_pBackend->Execute({"ROLLBACK", {}}, commit, ignored);
			result.m_Error = "the transaction could not be committed, nothing was written: " + result.m_Error;
			result.m_Sets.clear();
			return result;
		}
	}
	result.m_bOk = true;
	return result;
}

} // namespace Vantor3D
