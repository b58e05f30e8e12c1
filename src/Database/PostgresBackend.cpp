// PostgreSQL through libpq, on the connection's worker. Statements with values are
// prepared once per connection; results arrive as text and are typed by column type.
#include "Database/Database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Vantor3D
{

namespace
{

// Once this many statements are prepared, the next new text first deallocates all of them on the
// server.
constexpr size_t MAX_PREPARED_STATEMENTS = 64;

// Column type ids of the catalogue's built-in types.
constexpr Oid OID_BOOL = 16;
constexpr Oid OID_BYTEA = 17;
constexpr Oid OID_INT8 = 20;
constexpr Oid OID_INT2 = 21;
constexpr Oid OID_INT4 = 23;
constexpr Oid OID_OID = 26;
constexpr Oid OID_FLOAT4 = 700;
constexpr Oid OID_FLOAT8 = 701;
constexpr Oid OID_NUMERIC = 1700;

// libpq's messages end with a newline and may span lines; one line reads better in a log.
std::string OneLine(const char* text)
{
	std::string line(text ? text : "");
	// Trailing newlines and spaces are trimmed before inner newlines become spaces, so "a\nb\n"
	// becomes "a b".
	while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
		line.pop_back();
	for (char& c : line)
	{
		if (c == '\n')
			c = ' ';
	}
	return line;
}

void ReadValue(const char* pText, int length, Oid type, tDbValue& value)
{
	switch (type)
	{
	case OID_INT2:
	case OID_INT4:
	case OID_INT8:
	case OID_OID:
		value.m_eType = DBVALUE_INTEGER;
		value.m_iInteger = std::strtoll(pText, nullptr, 10);
		return;
	case OID_BOOL:
		value.m_eType = DBVALUE_INTEGER;
		// The text form of a boolean is "t" or "f"; it is stored as 1 or 0.
		value.m_iInteger = pText[0] == 't' ? 1 : 0;
		return;
	case OID_FLOAT4:
	case OID_FLOAT8:
		value.m_eType = DBVALUE_FLOAT;
		value.m_dFloat = std::strtod(pText, nullptr);
		return;
	case OID_NUMERIC:
	{
		// SUM and friends of integer columns are numeric; whole values stay integers.
		char* pEnd = nullptr;
		errno = 0;
		// A fraction or exponent stops strtoll before the end, and a value beyond long long sets
		// ERANGE; both fall to the float branch. "42" stays the integer 42, while "42.5" becomes
		// 42.5.
		const long long whole = std::strtoll(pText, &pEnd, 10);
		if (*pEnd == '\0' && errno == 0)
		{
			value.m_eType = DBVALUE_INTEGER;
			value.m_iInteger = whole;
		}
		else
		{
			value.m_eType = DBVALUE_FLOAT;
			value.m_dFloat = std::strtod(pText, nullptr);
		}
		return;
	}
	case OID_BYTEA:
	{
		size_t uLength = 0;
		// In text mode bytea arrives escaped. PQunescapeBytea returns new memory that PQfreemem
		// releases, and PQfreemem accepts null.
		unsigned char* pBytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(pText), &uLength);
		value.m_eType = DBVALUE_BYTES;
		if (pBytes)
			value.m_Data.assign(reinterpret_cast<const char*>(pBytes), uLength);
		PQfreemem(pBytes);
		return;
	}
	default:
		value.m_eType = DBVALUE_TEXT;
		// Any other type keeps its text, copied to the length PQgetlength reports.
		value.m_Data.assign(pText, static_cast<size_t>(length));
		return;
	}
}

class CPostgresBackend : public IDbBackend
{
public:
	explicit CPostgresBackend(std::string conninfo) : m_Conninfo(std::move(conninfo)) {}
	~CPostgresBackend() override { Disconnect(); }

	bool Connect(std::string& error) override
	{
		// Any earlier session is closed first, which also forgets its prepared statements.
		Disconnect();
		// libpq's own complaints about a malformed URL may quote it, password and all.
		char* pParseError = nullptr;
		// Parsing only finds the password for masking below. The parse error text is freed unread
		// because it may quote the URL.
		PQconninfoOption* pOptions = PQconninfoParse(m_Conninfo.c_str(), &pParseError);
		PQfreemem(pParseError);
		if (!pOptions)
		{
			error = "PostgreSQL: the connection URL is malformed";
			return false;
		}
		std::string password;
		for (PQconninfoOption* pOption = pOptions; pOption->keyword; ++pOption)
		{
			if (std::strcmp(pOption->keyword, "password") == 0 && pOption->val)
				password = pOption->val;
		}
		PQconninfoFree(pOptions);
		// The owner's text is expanded as dbname; the rest are defaults it may override.
		const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
		const char* values[] = {"5", "quorrel", m_Conninfo.c_str(), nullptr};
		// With expand_dbname set to 1, a dbname holding a URL or key=value string is parsed, and
		// its settings override the entries before it; anything it leaves unset keeps these
		// defaults.
		PGconn* pConn = PQconnectdbParams(keywords, values, 1);
		if (!pConn || PQstatus(pConn) != CONNECTION_OK)
		{
			error = "PostgreSQL: " + (pConn ? OneLine(PQerrorMessage(pConn)) : std::string("out of memory"));
			// Each occurrence of the password is replaced by "***". The empty check keeps find("")
			// from matching forever.
			for (size_t at; !password.empty() && (at = error.find(password)) != std::string::npos;)
				error.replace(at, password.size(), "***");
			PQfinish(pConn);
			return false;
		}
		// Notices (such as "table exists, skipping") are not errors; keep them out of stderr.
		PQsetNoticeProcessor(pConn, [](void*, const char*) {}, nullptr);
		// The handle and the cancel object are published together under m_CancelMutex, so Cancel
		// sees both or neither.
		std::lock_guard<std::mutex> lock(m_CancelMutex);
		m_pConn = pConn;
		// PQgetCancel makes a separate object that PQcancel can use from another thread while the
		// worker is blocked in a query.
		m_pCancel = PQgetCancel(pConn);
		return true;
	}

	bool IsConnected() const override { return m_pConn != nullptr; }

	bool Begin(std::string& error) override
	{
		tDbRowSet ignored;
		return Execute({"BEGIN", {}}, ignored, error);
	}

	bool Execute(const tDbStatement& statement, tDbRowSet& out, std::string& error) override
	{
		PGresult* pResult = nullptr;
		if (statement.m_Parameters.empty())
			pResult = PQexec(m_pConn, statement.m_SQL.c_str());
		else
		{
			const tPrepared* pPrepared = Prepare(statement.m_SQL, static_cast<int>(statement.m_Parameters.size()), error);
			if (!pPrepared)
				return false;
			std::vector<const char*> values;
			std::vector<int> lengths;
			std::vector<int> formats;
			// Lua drops a nil at the end of a list; values missing at the end are null.
			const size_t count = std::max(statement.m_Parameters.size(), pPrepared->m_uParameters);
			// texts is sized once and never grows, so the pointers taken into its strings stay
			// valid until PQexecPrepared.
			std::vector<std::string> texts(count);
			static const tDbValue null;
			for (size_t i = 0; i < count; ++i)
			{
				const tDbValue& value = i < statement.m_Parameters.size() ? statement.m_Parameters[i] : null;
				// Format 0 is text. Bytes go with format 1, binary, so they need no escaping; the
				// lengths array gives their size.
				int format = 0;
				switch (value.m_eType)
				{
				case DBVALUE_NULL:
					break;
				case DBVALUE_INTEGER:
					texts[i] = std::to_string(value.m_iInteger);
					break;
				case DBVALUE_FLOAT:
				{
					char buffer[32];
					snprintf(buffer, sizeof(buffer), "%.17g", value.m_dFloat);
					texts[i] = buffer;
					break;
				}
				case DBVALUE_TEXT:
					texts[i] = value.m_Data;
					break;
				case DBVALUE_BYTES:
					texts[i] = value.m_Data;
					format = 1;
					break;
				}
				values.push_back(value.m_eType == DBVALUE_NULL ? nullptr : texts[i].data());
				lengths.push_back(static_cast<int>(texts[i].size()));
				formats.push_back(format);
			}
			// The final 0 asks for text results, which ReadValue parses.
			pResult = PQexecPrepared(m_pConn, pPrepared->m_Name.c_str(), static_cast<int>(values.size()), values.data(),
				lengths.data(), formats.data(), 0);
		}
		const bool bOk = Read(pResult, out, error);
		PQclear(pResult);
		return bOk;
	}

	void Disconnect() override
	{
		std::lock_guard<std::mutex> lock(m_CancelMutex);
		if (m_pCancel)
			PQfreeCancel(m_pCancel);
		m_pCancel = nullptr;
		if (m_pConn)
			PQfinish(m_pConn);
		m_pConn = nullptr;
		// Prepared statements belong to the server session, so they are forgotten with it.
		m_Prepared.clear();
	}

	void Cancel() override
	{
		std::lock_guard<std::mutex> lock(m_CancelMutex);
		char buffer[256];
		if (m_pCancel)
			PQcancel(m_pCancel, buffer, sizeof(buffer));
	}

private:
	struct tPrepared
	{
		std::string m_Name;
		size_t m_uParameters = 0;
	};

	// The statement prepared for this text, preparing it when new.
	const tPrepared* Prepare(const std::string& sql, int iParameters, std::string& error)
	{
		// Statements are keyed by their exact SQL text, so texts that differ only in spacing are
		// prepared separately.
		auto found = m_Prepared.find(sql);
		if (found != m_Prepared.end())
			return &found->second;
		if (m_Prepared.size() >= MAX_PREPARED_STATEMENTS)
		{
			// Names keep rising from m_uPrepared after the reset, so a new name never repeats an
			// old one.
			PQclear(PQexec(m_pConn, "DEALLOCATE ALL"));
			m_Prepared.clear();
		}
		char szName[32];
		// Names run q1, q2, and so on for this object's lifetime.
		snprintf(szName, sizeof(szName), "q%llu", static_cast<unsigned long long>(++m_uPrepared));
		const std::string name = szName;
		PGresult* pResult = PQprepare(m_pConn, name.c_str(), sql.c_str(), iParameters, nullptr);
		tDbRowSet ignored;
		bool bOk = Read(pResult, ignored, error);
		PQclear(pResult);
		if (!bOk)
			return nullptr;
		tPrepared prepared{name, 0};
		// The server reports how many parameters the statement really uses, and Execute pads the
		// missing values up to that count.
		pResult = PQdescribePrepared(m_pConn, name.c_str());
		bOk = Read(pResult, ignored, error);
		if (bOk)
			prepared.m_uParameters = static_cast<size_t>(PQnparams(pResult));
		PQclear(pResult);
		if (!bOk)
			return nullptr;
		return &m_Prepared.emplace(sql, std::move(prepared)).first->second;
	}

	bool Read(PGresult* pResult, tDbRowSet& out, std::string& error)
	{
		// A null result from libpq is treated as a fatal error.
		const ExecStatusType status = pResult ? PQresultStatus(pResult) : PGRES_FATAL_ERROR;
		if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
		{
			// When the session has dropped, the handle is closed, so the worker's next job
			// reconnects through EnsureConnected.
			if (PQstatus(m_pConn) != CONNECTION_OK)
			{
				error = "PostgreSQL: the connection to the database was lost: " + OneLine(PQerrorMessage(m_pConn));
				Disconnect();
			}
			else
				error = "PostgreSQL: " + OneLine(pResult ? PQresultErrorMessage(pResult) : PQerrorMessage(m_pConn));
			return false;
		}
		out = tDbRowSet();
		const char* pChanges = PQcmdTuples(pResult);
		// PQcmdTuples gives the affected row count as text. It is empty for commands that have
		// none, which maps to 0.
		out.m_iChanges = pChanges && *pChanges ? std::strtoll(pChanges, nullptr, 10) : 0;
		if (status != PGRES_TUPLES_OK)
			return true;
		const int columns = PQnfields(pResult);
		const int rows = PQntuples(pResult);
		for (int c = 0; c < columns; ++c)
			out.m_Columns.emplace_back(PQfname(pResult, c));
		// A SELECT reports its row count in the command tag; it changed nothing.
		if (std::strncmp(PQcmdStatus(pResult), "SELECT", 6) == 0)
			out.m_iChanges = 0;
		out.m_Rows.resize(static_cast<size_t>(rows));
		for (int r = 0; r < rows; ++r)
		{
			std::vector<tDbValue>& row = out.m_Rows[static_cast<size_t>(r)];
			row.resize(static_cast<size_t>(columns));
			for (int c = 0; c < columns; ++c)
			{
				// A null column keeps the default-constructed tDbValue.
				if (!PQgetisnull(pResult, r, c))
					ReadValue(PQgetvalue(pResult, r, c), PQgetlength(pResult, r, c), PQftype(pResult, c), row[static_cast<size_t>(c)]);
			}
		}
		return true;
	}

	std::string m_Conninfo;
	PGconn* m_pConn = nullptr;
	PGcancel* m_pCancel = nullptr;
	std::mutex m_CancelMutex;
	std::unordered_map<std::string, tPrepared> m_Prepared;
	uint64_t m_uPrepared = 0;
};

} // namespace

std::unique_ptr<IDbBackend> NewPostgresBackend(const std::string& conninfo)
{
	return std::make_unique<CPostgresBackend>(conninfo);
}

} // namespace Vantor3D
