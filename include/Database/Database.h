// Databases for scripts. Each connection has one worker thread that owns the backend
// (SQLite or PostgreSQL) and runs its queue of jobs in order; results wait on the
// connection until the main thread takes them in a frame and calls the scripts'
// callbacks there. Nothing of the scripting side is touched off the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/VantorThreading.h"

namespace Vantor3D
{

enum eDbValueType : uint8_t
{
	DBVALUE_NULL,
	DBVALUE_INTEGER,
	DBVALUE_FLOAT,
	DBVALUE_TEXT,
	DBVALUE_BYTES,
};

// A value bound to a statement or read from a row; text and bytes live in m_Data.
struct tDbValue
{
	eDbValueType m_eType = DBVALUE_NULL;
	int64_t m_iInteger = 0;
	double m_dFloat = 0.0;
	std::string m_Data;
};

struct tDbStatement
{
	std::string m_SQL;
	std::vector<tDbValue> m_Parameters;
};

struct tDbRowSet
{
	std::vector<std::string> m_Columns;
	std::vector<std::vector<tDbValue>> m_Rows;
	// Rows inserted, updated or deleted by a statement that writes.
	int64_t m_iChanges = 0;
};

struct tDbJob
{
	uint64_t m_uId = 0;
	// Statements of a transaction commit together or not at all.
	bool m_bTransaction = false;
	// Empty: only makes sure the connection is open.
	std::vector<tDbStatement> m_Statements;
};

struct tDbResult
{
	uint64_t m_uId = 0;
	bool m_bOk = false;
	std::string m_Error;
	// One per statement.
	std::vector<tDbRowSet> m_Sets;
};

// One database engine behind a connection; used by the worker thread only, except Cancel.
class IDbBackend
{
public:
	virtual ~IDbBackend() = default;
	// Opens (or reopens) the connection; false with a text that holds no secret.
	virtual bool Connect(std::string& error) = 0;
	virtual bool IsConnected() const = 0;
	virtual bool Execute(const tDbStatement& statement, tDbRowSet& out, std::string& error) = 0;
	virtual bool Begin(std::string& error) = 0;
	virtual void Disconnect() = 0;
	// From any thread: asks a running statement to stop early.
	virtual void Cancel() = 0;
};

// `path` is a file the caller has checked; the busy timeout bounds waits for a lock.
std::unique_ptr<IDbBackend> NewSqliteBackend(const std::string& path, uint32_t uBusyTimeoutMs);
// `conninfo` is a libpq URL or key=value string; it never reaches a log.
std::unique_ptr<IDbBackend> NewPostgresBackend(const std::string& conninfo);

// A backend with its worker thread and its queue.
class CDbConnection : private Thread
{
public:
	// A connection that cannot be opened is retried no sooner than this, doubling up to the maximum.
	static constexpr std::chrono::milliseconds FIRST_RETRY{100};
	static constexpr std::chrono::milliseconds MAX_RETRY{2000};

	CDbConnection(std::unique_ptr<IDbBackend> pBackend, std::string label);
	// Abandons queued jobs, cancels the running one and joins the worker.
	~CDbConnection();
	CDbConnection(const CDbConnection&) = delete;
	CDbConnection& operator=(const CDbConnection&) = delete;

	bool Start();
	// Queues a job and returns its id (never 0).
	uint64_t Submit(tDbJob job);
	// Moves the finished results to `out` (main thread).
	void TakeResults(std::vector<tDbResult>& out);
	// Blocks until the job has finished and returns its result, which TakeResults then skips.
	tDbResult Wait(uint64_t uId);
	// The worker ends once the queue is empty; with bAbandon it drops the queue and cancels
	// the running job. Returns the number of jobs that will not run to their end.
	size_t Stop(bool bAbandon);
	// Waits for the worker to end, at most until the deadline; true when it has ended.
	bool WaitEnded(std::chrono::steady_clock::time_point deadline);
	// Jobs queued or running.
	size_t GetOutstanding();
	const std::string& GetLabel() const { return m_Label; }

private:
	int Main() override;
	tDbResult Run(const tDbJob& job);
	bool EnsureConnected(std::string& error);

	std::unique_ptr<IDbBackend> m_pBackend;
	std::string m_Label;
	std::mutex m_Mutex;
	std::condition_variable m_Wake;
	std::condition_variable m_Done;
	std::deque<tDbJob> m_Queue;
	std::vector<tDbResult> m_Results;
	uint64_t m_uNextId = 1;
	bool m_bBusy = false;
	bool m_bStopping = false;
	bool m_bAbandon = false;
	bool m_bEnded = false;
	bool m_bJoined = false;
	// Worker only.
	std::chrono::steady_clock::time_point m_NextAttempt{};
	std::chrono::milliseconds m_Retry = FIRST_RETRY;
	std::string m_LastConnectError;
};

} // namespace Vantor3D
