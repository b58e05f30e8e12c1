/*
 * Keeps the server's database connections by number, each with its owning resource, one
 * CDbConnection worker and the callbacks waiting on its jobs. Open checks the URL, builds a SQLite
 * or PostgreSQL backend and starts the worker. Submit queues a job whose callback Process later
 * runs on the calling thread, while Run blocks until the result is ready. Close stops a connection
 * but lets its queued jobs finish, parking the worker in m_Closing until Process or Shutdown sees
 * it end. Shutdown refuses new opens, closes every connection and abandons whatever has not ended
 * within the configured wait.
 */
#include "Database/DatabaseMgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Engine/VantorContext.h"

namespace Vantor3D
{

namespace
{

// Longest SQLite database name IsSafeName accepts, counted before any ".db" is added.
constexpr size_t MAX_NAME_LENGTH = 64;

bool StartsWith(const std::string& text, const char* prefix)
{
	// compare clamps a count that runs past the end, so a text shorter than the prefix simply
	// compares unequal.
	return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool EndsWith(const std::string& text, const char* suffix)
{
	const size_t n = std::strlen(suffix);
	// The size check comes first because text.size() - n would wrap around for a text shorter than
	// the suffix.
	return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

CDatabaseMgr::CDatabaseMgr(const tDatabaseSettings& settings) : m_Settings(settings)
{
}

CDatabaseMgr::~CDatabaseMgr()
{
	// Shutdown closes anything still open and waits out the closing workers, so no worker is left
	// running unjoined.
	Shutdown();
}

bool CDatabaseMgr::IsSafeName(const std::string& name)
{
	// A leading '.' refuses hidden names and "." itself, and ".." is refused anywhere. Since '/'
	// is never allowed, the name can only be a file directly inside the data directory.
	if (name.empty() || name.size() > MAX_NAME_LENGTH || name[0] == '.' || name.find("..") != std::string::npos)
		return false;
	for (char c : name)
	{
		const bool bAllowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
			|| c == '-' || c == '.';
		if (!bAllowed)
			return false;
	}
	return true;
}

uint32_t CDatabaseMgr::Open(const std::string& givenURL, const CResource* pOwner, std::string& error)
{
	// An empty URL falls back to the configured default, which then goes through the same checks.
	const std::string& url = givenURL.empty() ? m_Settings.m_DefaultURL : givenURL;
	if (m_bShutDown)
	{
		error = "the server is shutting down";
		return 0;
	}
	// Only open entries count toward the limit; connections waiting in m_Closing do not.
	if (m_Entries.size() >= m_Settings.m_uMaxConnections)
	{
		error = "too many open database connections (at most " + std::to_string(m_Settings.m_uMaxConnections) + ")";
		return 0;
	}
	auto pEntry = std::make_unique<tEntry>();
	pEntry->m_pOwner = pOwner;
	std::string label;
	std::unique_ptr<IDbBackend> pBackend;
	if (StartsWith(url, "sqlite:"))
	{
		// 7 is the length of "sqlite:", so "sqlite:scores" yields the name "scores".
		const std::string name = url.substr(7);
		if (!IsSafeName(name))
		{
			error = "the SQLite database name must be a plain file name in the data directory (letters, digits, '_', "
					"'-' and '.', no path)";
			return 0;
		}
		if (m_Settings.m_DataDirectory.empty())
		{
			error = "the server has no data directory for SQLite databases";
			return 0;
		}
		// EEXIST is accepted so an existing directory is reused. Only the last path component is
		// created, with mode 0750.
		if (mkdir(m_Settings.m_DataDirectory.c_str(), 0750) != 0 && errno != EEXIST)
		{
			error = "the data directory cannot be created: " + std::string(strerror(errno));
			return 0;
		}
		const bool bHasExtension = EndsWith(name, ".db") || EndsWith(name, ".sqlite") || EndsWith(name, ".sqlite3");
		// Example: "scores" becomes DIR/scores.db, while "scores.sqlite3" is used as given.
		const std::string path = m_Settings.m_DataDirectory + "/" + name + (bHasExtension ? "" : ".db");
		struct stat info;
		// lstat does not follow a link, so a symbolic link is seen as itself and refused. A
		// missing file passes, and SQLite creates it.
		if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
		{
			error = "the SQLite database " + name + " is not a regular file (symbolic links are refused)";
			return 0;
		}
		pBackend = NewSqliteBackend(path, m_Settings.m_uBusyTimeoutMs);
		label = "sqlite:" + name;
	}
	else if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://"))
	{
		pBackend = NewPostgresBackend(url);
		pEntry->m_bPostgres = true;
		// The URL may hold a password; logs name the connection by its number only.
		label = "postgresql connection " + std::to_string(m_uNextId);
	}
	else
	{
		error = "unknown database URL; use sqlite:NAME or postgresql://...";
		return 0;
	}
	pEntry->m_pConnection = std::make_unique<CDbConnection>(std::move(pBackend), label);
	// On a failed start the entry is dropped and m_uNextId is not advanced, so the next open gets
	// the same number.
	if (!pEntry->m_pConnection->Start())
	{
		error = "the database thread could not be started";
		return 0;
	}
	const uint32_t uId = m_uNextId++;
	m_Entries.emplace(uId, std::move(pEntry));
	return uId;
}

const char* CDatabaseMgr::GetBackendName(uint32_t uConnection) const
{
	auto found = m_Entries.find(uConnection);
	if (found == m_Entries.end())
		return nullptr;
	return found->second->m_bPostgres ? "postgresql" : "sqlite";
}

bool CDatabaseMgr::Submit(uint32_t uConnection, tDbJob job, DbCallback callback)
{
	auto found = m_Entries.find(uConnection);
	if (found == m_Entries.end())
		return false;
	const uint64_t uJob = found->second->m_pConnection->Submit(std::move(job));
	// A job with no callback still runs; Process takes its result and drops it because no callback
	// matches its id.
	if (callback)
		found->second->m_Callbacks.emplace(uJob, std::move(callback));
	return true;
}

bool CDatabaseMgr::Run(uint32_t uConnection, tDbJob job, tDbResult& result)
{
	auto found = m_Entries.find(uConnection);
	if (found == m_Entries.end())
		return false;
	CDbConnection* pConnection = found->second->m_pConnection.get();
	// Blocks the caller until the worker has run this job, after every job queued before it.
	result = pConnection->Wait(pConnection->Submit(std::move(job)));
	return true;
}

void CDatabaseMgr::Close(uint32_t uConnection)
{
	auto found = m_Entries.find(uConnection);
	if (found == m_Entries.end())
		return;
	// The entry leaves the map before Stop, so a callback that looks this number up during Process
	// finds it gone.
	std::unique_ptr<tEntry> pEntry = std::move(found->second);
	m_Entries.erase(found);
	// Stop(false) lets the worker finish every queued job, but their results are no longer
	// delivered because the callbacks left with the entry.
	pEntry->m_pConnection->Stop(false);
	m_Closing.push_back(std::move(pEntry->m_pConnection));
}

void CDatabaseMgr::CloseConnectionsOf(const CResource* pResource)
{
	// The numbers are gathered first because Close erases from m_Entries, which would invalidate
	// the loop's iterator.
	std::vector<uint32_t> ids;
	for (const auto& entry : m_Entries)
	{
		if (entry.second->m_pOwner == pResource)
			ids.push_back(entry.first);
	}
	for (uint32_t uId : ids)
		Close(uId);
}

void CDatabaseMgr::Process()
{
	// The numbers are copied because a callback may open or close connections and change m_Entries
	// during the loop.
	std::vector<uint32_t> ids;
	ids.reserve(m_Entries.size());
	for (const auto& entry : m_Entries)
		ids.push_back(entry.first);
	std::vector<tDbResult> results;
	for (uint32_t uId : ids)
	{
		auto found = m_Entries.find(uId);
		if (found == m_Entries.end())
			continue;
		results.clear();
		found->second->m_pConnection->TakeResults(results);
		for (tDbResult& result : results)
		{
			// A callback may close this connection; its later callbacks are then dropped.
			found = m_Entries.find(uId);
			if (found == m_Entries.end())
				break;
			auto callback = found->second->m_Callbacks.find(result.m_uId);
			if (callback == found->second->m_Callbacks.end())
				continue;
			// The callback is moved out and erased before it is called, so a callback that submits
			// or closes never meets its own entry.
			DbCallback call = std::move(callback->second);
			found->second->m_Callbacks.erase(callback);
			call(result);
		}
	}

	// Passing now as the deadline makes WaitEnded a poll. An ended worker is joined and dropped;
	// the others are checked again on the next Process.
	const auto now = std::chrono::steady_clock::now();
	for (size_t i = 0; i < m_Closing.size();)
	{
		if (m_Closing[i]->WaitEnded(now))
			m_Closing.erase(m_Closing.begin() + static_cast<std::ptrdiff_t>(i));
		else
			++i;
	}
}

size_t CDatabaseMgr::Shutdown()
{
	m_bShutDown = true;
	std::vector<uint32_t> ids;
	for (const auto& entry : m_Entries)
		ids.push_back(entry.first);
	for (uint32_t uId : ids)
		Close(uId);
	// All closing connections share one deadline, so the total wait is bounded by
	// m_uShutdownWaitMs rather than by that times their count.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Settings.m_uShutdownWaitMs);
	size_t uAbandoned = 0;
	for (auto& pConnection : m_Closing)
	{
		if (pConnection->WaitEnded(deadline))
			continue;
		// Stop(true) clears the queue and cancels the running query. It returns the queued count
		// plus one if a query was running.
		const size_t uLost = pConnection->Stop(true);
		uAbandoned += uLost;
		// An idle worker that had not yet woken up abandons nothing.
		if (uLost > 0)
			Context::LogWarn("Database: abandoned %zu unfinished queries on %s after waiting %u ms", uLost,
			pConnection->GetLabel().c_str(), m_Settings.m_uShutdownWaitMs);
	}
	// Abandoned connections cancel their running query and end soon; the destructor joins them.
	m_Closing.clear();
	return uAbandoned;
}

} // namespace Vantor3D
