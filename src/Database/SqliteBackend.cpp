// SQLite through libsqlite3: WAL journal, foreign keys on, a busy timeout, and the
// statements scripts repeat kept prepared.
#include "Database/Database.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace Vantor3D
{

namespace
{

// Prepared statements kept per connection; the cache is emptied when it is full.
constexpr size_t MAX_CACHED_STATEMENTS = 64;

// An empty or whitespace-only rest counts as the end of the SQL, both for the statement loop and
// for deciding what to cache.
bool IsBlank(const char* p)
{
	while (*p && std::isspace(static_cast<unsigned char>(*p)))
		++p;
	return *p == '\0';
}

class CSqliteBackend : public IDbBackend
{
public:
	CSqliteBackend(std::string path, uint32_t uBusyTimeoutMs) : m_Path(std::move(path)), m_uBusyTimeoutMs(uBusyTimeoutMs) {}
	~CSqliteBackend() override { Disconnect(); }

	bool Connect(std::string& error) override
	{
		sqlite3* pDb = nullptr;
		// The name was checked; NOFOLLOW refuses a symbolic link put in its place.
		const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
		if (sqlite3_open_v2(m_Path.c_str(), &pDb, flags, nullptr) != SQLITE_OK)
		{
			error = std::string("SQLite: ") + (pDb ? sqlite3_errmsg(pDb) : "out of memory");
			// A handle may come back even on failure and must still be closed; closing null is
			// harmless.
			sqlite3_close_v2(pDb);
			return false;
		}
		// With extended codes on, Fail masks with 0xFF to recover the primary code.
		sqlite3_extended_result_codes(pDb, 1);
		// Each statement waits up to this many milliseconds for another connection's lock before
		// failing with SQLITE_BUSY.
		sqlite3_busy_timeout(pDb, static_cast<int>(m_uBusyTimeoutMs));
		char* pMessage = nullptr;
		// WAL lets readers on other connections go on while one writes. Foreign keys are off by
		// default in SQLite, so each connection turns them on.
		if (sqlite3_exec(pDb, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, &pMessage) != SQLITE_OK)
		{
			error = std::string("SQLite: ") + (pMessage ? pMessage : sqlite3_errmsg(pDb));
			sqlite3_free(pMessage);
			sqlite3_close_v2(pDb);
			return false;
		}
		std::lock_guard<std::mutex> lock(m_HandleMutex);
		m_pDb = pDb;
		return true;
	}

	bool IsConnected() const override { return m_pDb != nullptr; }

	bool Begin(std::string& error) override
	{
		// Takes the write lock at once, so a transaction waits for it (up to the busy
		// timeout) before it has done anything.
		tDbRowSet ignored;
		return Execute({"BEGIN IMMEDIATE", {}}, ignored, error);
	}

	bool Execute(const tDbStatement& statement, tDbRowSet& out, std::string& error) override
	{
		const char* pSQL = statement.m_SQL.c_str();
		const char* pEnd = pSQL + statement.m_SQL.size();
		// One text may hold several statements. Each pass prepares one and pTail moves past it, so
		// "CREATE ...; INSERT ..." runs as two steps.
		while (pSQL < pEnd && !IsBlank(pSQL))
		{
			const char* pTail = nullptr;
			sqlite3_stmt* pStatement = nullptr;
			bool bCached = false;
			auto cached = m_Cache.find(statement.m_SQL);
			// The cache is keyed by the whole text, so it is consulted only on the first pass.
			if (pSQL == statement.m_SQL.c_str() && cached != m_Cache.end())
			{
				pStatement = cached->second;
				pTail = pEnd;
				bCached = true;
			}
			else if (sqlite3_prepare_v3(m_pDb, pSQL, static_cast<int>(pEnd - pSQL), SQLITE_PREPARE_PERSISTENT, &pStatement,
						 &pTail)
				!= SQLITE_OK)
				return Fail(error);
			if (!pStatement)
			{
				pSQL = pTail;
				continue;
			}
			// Only a text that is exactly one statement with nothing after it is cached.
			if (!bCached && pSQL == statement.m_SQL.c_str() && IsBlank(pTail))
			{
				// When the cache is full, all of it is finalized, not just one entry.
				if (m_Cache.size() >= MAX_CACHED_STATEMENTS)
					ClearCache();
				m_Cache.emplace(statement.m_SQL, pStatement);
				bCached = true;
			}
			// Every statement in the text gets the same values. out keeps the rows of the last
			// statement that had columns and the changes of the last one that could write.
			const bool bOk = Bind(pStatement, statement.m_Parameters, error) && Step(pStatement, out, error);
			// Reset and clear leave a cached statement ready for the next call, carrying no values
			// from this one.
			sqlite3_reset(pStatement);
			sqlite3_clear_bindings(pStatement);
			if (!bCached)
				sqlite3_finalize(pStatement);
			if (!bOk)
				return false;
			pSQL = pTail;
		}
		return true;
	}

	void Disconnect() override
	{
		// Cached statements are finalized first; otherwise sqlite3_close_v2 would defer the close
		// until they were.
		ClearCache();
		std::lock_guard<std::mutex> lock(m_HandleMutex);
		if (m_pDb)
			sqlite3_close_v2(m_pDb);
		m_pDb = nullptr;
	}

	void Cancel() override
	{
		std::lock_guard<std::mutex> lock(m_HandleMutex);
		// sqlite3_interrupt makes the running step fail. The lock keeps the handle from being
		// closed while this happens.
		if (m_pDb)
			sqlite3_interrupt(m_pDb);
	}

private:
	bool Fail(std::string& error)
	{
		const int code = sqlite3_errcode(m_pDb);
		error = std::string("SQLite: ") + sqlite3_errmsg(m_pDb);
		if ((code & 0xFF) == SQLITE_BUSY)
			error += " (another connection held the lock longer than the busy timeout of " + std::to_string(m_uBusyTimeoutMs)
				+ " ms)";
		return false;
	}

	// "$N", "?N" and ":N" take the N-th value, so one text of SQL serves SQLite and
	// PostgreSQL; a bare "?" takes the value of its position.
	bool Bind(sqlite3_stmt* pStatement, const std::vector<tDbValue>& values, std::string& error)
	{
		const int count = sqlite3_bind_parameter_count(pStatement);
		for (int i = 1; i <= count; ++i)
		{
			size_t index = static_cast<size_t>(i);
			if (const char* pName = sqlite3_bind_parameter_name(pStatement, i))
			{
				char* pDigitsEnd = nullptr;
				// pName + 1 skips the sigil, so "$2" reads 2 and takes values[1], while "$x" or
				// "$0" is refused.
				const long number = std::strtol(pName + 1, &pDigitsEnd, 10);
				if (pDigitsEnd == pName + 1 || *pDigitsEnd != '\0' || number < 1)
				{
					error = std::string("SQLite: parameter ") + pName + " is not numbered; write $1, $2, ...";
					return false;
				}
				index = static_cast<size_t>(number);
			}
			// Lua drops a nil at the end of a list; values missing at the end are null.
			static const tDbValue null;
			// Example: one value bound to "$1, $2" leaves $2 null.
			const tDbValue& value = index <= values.size() ? values[index - 1] : null;
			int rc = SQLITE_OK;
			switch (value.m_eType)
			{
			case DBVALUE_NULL:
				rc = sqlite3_bind_null(pStatement, i);
				break;
			case DBVALUE_INTEGER:
				rc = sqlite3_bind_int64(pStatement, i, value.m_iInteger);
				break;
			case DBVALUE_FLOAT:
				rc = sqlite3_bind_double(pStatement, i, value.m_dFloat);
				break;
			case DBVALUE_TEXT:
				// SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may change after
				// binding.
				rc = sqlite3_bind_text64(pStatement, i, value.m_Data.data(), value.m_Data.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
				break;
			case DBVALUE_BYTES:
				rc = sqlite3_bind_blob64(pStatement, i, value.m_Data.data(), value.m_Data.size(), SQLITE_TRANSIENT);
				break;
			}
			if (rc != SQLITE_OK)
				return Fail(error);
		}
		return true;
	}

	bool Step(sqlite3_stmt* pStatement, tDbRowSet& out, std::string& error)
	{
		const int columns = sqlite3_column_count(pStatement);
		if (columns > 0)
		{
			out = tDbRowSet();
			for (int c = 0; c < columns; ++c)
				out.m_Columns.emplace_back(sqlite3_column_name(pStatement, c));
		}
		for (;;)
		{
			const int rc = sqlite3_step(pStatement);
			if (rc == SQLITE_DONE)
				break;
			if (rc != SQLITE_ROW)
				return Fail(error);
			// The row starts with columns default values, so a NULL column, handled by the default
			// branch, keeps its default.
			std::vector<tDbValue>& row = out.m_Rows.emplace_back(static_cast<size_t>(columns));
			for (int c = 0; c < columns; ++c)
			{
				tDbValue& value = row[static_cast<size_t>(c)];
				switch (sqlite3_column_type(pStatement, c))
				{
				case SQLITE_INTEGER:
					value.m_eType = DBVALUE_INTEGER;
					value.m_iInteger = sqlite3_column_int64(pStatement, c);
					break;
				case SQLITE_FLOAT:
					value.m_eType = DBVALUE_FLOAT;
					value.m_dFloat = sqlite3_column_double(pStatement, c);
					break;
				case SQLITE_TEXT:
					value.m_eType = DBVALUE_TEXT;
					value.m_Data.assign(reinterpret_cast<const char*>(sqlite3_column_text(pStatement, c)),
						static_cast<size_t>(sqlite3_column_bytes(pStatement, c)));
					break;
				case SQLITE_BLOB:
				{
					value.m_eType = DBVALUE_BYTES;
					const void* pData = sqlite3_column_blob(pStatement, c);
					if (pData)
						value.m_Data.assign(static_cast<const char*>(pData), static_cast<size_t>(sqlite3_column_bytes(pStatement, c)));
					break;
				}
				default:
					break;
				}
			}
		}
		// For a statement that can write, this records the rows changed by the most recent insert,
		// update or delete on this handle.
		if (!sqlite3_stmt_readonly(pStatement))
			out.m_iChanges = sqlite3_changes64(m_pDb);
		return true;
	}

	void ClearCache()
	{
		for (auto& entry : m_Cache)
			sqlite3_finalize(entry.second);
		m_Cache.clear();
	}

	std::string m_Path;
	uint32_t m_uBusyTimeoutMs;
	sqlite3* m_pDb = nullptr;
	// Guards the handle against Cancel from another thread while it is opened or closed.
	std::mutex m_HandleMutex;
	std::unordered_map<std::string, sqlite3_stmt*> m_Cache;
};

} // namespace

std::unique_ptr<IDbBackend> NewSqliteBackend(const std::string& path, uint32_t uBusyTimeoutMs)
{
	return std::make_unique<CSqliteBackend>(path, uBusyTimeoutMs);
}

} // namespace Vantor3D
