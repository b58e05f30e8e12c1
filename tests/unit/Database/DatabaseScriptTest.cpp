// The db namespace from scripts against the real engines: one suite, run on an SQLite
// file in a temporary data directory and on a throw-away PostgreSQL cluster.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Database/DatabaseMgr.h"
#include "JSScripting/JSScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "SquirrelScripting/SqScripting.h"
#include "Scripting/DatabaseFunctions.h"
#include "Support/PostgresCluster.h"
#include "Support/ScriptTestSupport.h"

namespace TestSupport
{

namespace
{

using tLines = std::vector<std::string>;

enum eBackend
{
	BACKEND_SQLITE,
	BACKEND_POSTGRES,
};

// One cluster per test process, started by the first test that needs it.
class CPostgresEnvironment : public testing::Environment
{
public:
	void TearDown() override { m_pCluster.reset(); }

	static CPostgresCluster* Get(std::string& error)
	{
		if (!s_pInstance->m_pCluster && s_pInstance->m_Error.empty())
		{
			auto pCluster = std::make_unique<CPostgresCluster>();
			if (pCluster->Create())
				s_pInstance->m_pCluster = std::move(pCluster);
			else
				s_pInstance->m_Error = pCluster->m_Error;
		}
		error = s_pInstance->m_Error;
		return s_pInstance->m_pCluster.get();
	}

	static CPostgresEnvironment* s_pInstance;

private:
	std::unique_ptr<CPostgresCluster> m_pCluster;
	std::string m_Error;
};

CPostgresEnvironment* CPostgresEnvironment::s_pInstance =
	static_cast<CPostgresEnvironment*>(testing::AddGlobalTestEnvironment(new CPostgresEnvironment));

class CDatabaseScriptTest : public testing::TestWithParam<eBackend>, protected CScriptFixture
{
protected:
	void SetUp() override
	{
		char szTemplate[] = "/tmp/quorrel-db-XXXXXX";
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_Directory = szTemplate;
		if (GetParam() == BACKEND_POSTGRES)
		{
			if (!CPostgresCluster::BinariesPresent())
				GTEST_SKIP() << "PostgreSQL binaries not found in " << CPostgresCluster::BIN_DIR << "; PostgreSQL half skipped";
			std::string error;
			m_pCluster = CPostgresEnvironment::Get(error);
			ASSERT_NE(m_pCluster, nullptr) << error;
			m_URL = m_pCluster->GetURL();
		}
		else
			m_URL = "sqlite:test";
		tDatabaseSettings settings;
		settings.m_DataDirectory = m_Directory + "/data";
		settings.m_DefaultURL = m_URL;
		settings.m_uBusyTimeoutMs = 300;
		settings.m_uShutdownWaitMs = 300;
		m_pDatabases = std::make_unique<CDatabaseMgr>(settings);
		SetUpHub(NewLuaScripting,
			[this](CScripting* pScripting) { RegisterDatabaseFunctions(pScripting->m_Global, m_pDatabases.get()); });
		// Each test starts from an empty table of its own backend.
		ASSERT_TRUE(Run("local c = db.open() c:querySync('DROP TABLE IF EXISTS t') "
						"c:querySync('CREATE TABLE t (n BIGINT UNIQUE, f DOUBLE PRECISION, s TEXT, b " +
			std::string(GetParam() == BACKEND_POSTGRES ? "BYTEA" : "BLOB") + ")') c:close()"));
	}

	void TearDown() override
	{
		// Callbacks hold script functions; they go before the VM.
		m_pDatabases.reset();
		if (m_pScripting)
			TearDownHub(HasFailure(), m_pScriptEnvironment);
		if (!m_Directory.empty() && std::system(("rm -rf '" + m_Directory + "'").c_str()) != 0)
			ADD_FAILURE() << "could not remove " << m_Directory;
	}

	bool Run(const std::string& code) { return CScriptFixture::Run(code, "db.lua"); }

	// Lets frames pass until `count` lines were recorded, at most ten seconds.
	tLines Await(size_t count)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (m_State.m_Recorded.size() < count && std::chrono::steady_clock::now() < deadline)
		{
			m_pDatabases->Process();
			usleep(2000);
		}
		tLines lines = m_State.m_Recorded;
		m_State.m_Recorded.clear();
		return lines;
	}

	// A whole Lua chunk that records "<error or ok>|<rows as a|b;a|b>" for `sql` with `values`.
	static std::string RecordQuery(const std::string& sql, const std::string& values = "{}")
	{
		return "conn:query([[" + sql + "]], " + values + R"(, function(err, rows, changes)
			if err then record('error ' .. err) return end
			local parts = {}
			for _, row in ipairs(rows) do
				local cells = {}
				for _, k in ipairs({'n', 'f', 's', 'c'}) do
					if row[k] ~= nil then cells[#cells + 1] = k .. '=' .. tostring(row[k]) .. ':' .. (math.type(row[k]) or type(row[k])) end
				end
				parts[#parts + 1] = table.concat(cells, ',')
			end
			record('ok ' .. table.concat(parts, ';') .. ' changes ' .. tostring(changes))
		end))";
	}

	std::string m_Directory;
	std::string m_URL;
	CPostgresCluster* m_pCluster = nullptr;
	std::unique_ptr<CDatabaseMgr> m_pDatabases;
};

std::string BackendName(const testing::TestParamInfo<eBackend>& info)
{
	return info.param == BACKEND_POSTGRES ? "PostgreSQL" : "SQLite";
}

TEST_P(CDatabaseScriptTest, StoresAndReadsTypedValuesThroughBoundParameters)
{
	ASSERT_TRUE(Run("conn = db.open()\n" + RecordQuery("INSERT INTO t (n, f, s) VALUES ($1, $2, $3)", "{7, 2.5, \"x'); DROP TABLE t; --\"}")
		+ RecordQuery("INSERT INTO t (n, f, s) VALUES ($2, $1, $3)", "{0.25, 3000000000, nil}")
		+ RecordQuery("SELECT n, f, s FROM t ORDER BY n")
		+ RecordQuery("SELECT count(*) AS c FROM t WHERE s = $1", "{\"x'); DROP TABLE t; --\"}")));
	EXPECT_EQ(Await(4), (tLines{"ok  changes 1", "ok  changes 1",
		"ok n=7:integer,f=2.5:float,s=x'); DROP TABLE t; --:string;n=3000000000:integer,f=0.25:float changes 0",
		"ok c=1:integer changes 0"}));
}

TEST_P(CDatabaseScriptTest, ReportsQueryErrorsAndKeepsServing)
{
	ASSERT_TRUE(Run("conn = db.open()\n" + RecordQuery("SELEC nonsense") + RecordQuery("INSERT INTO t (n) VALUES ($1)", "{1}")
		+ RecordQuery("INSERT INTO t (n) VALUES ($1)", "{1}") + RecordQuery("SELECT n FROM t WHERE n = $1", "{1}")));
	tLines lines = Await(4);
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_NE(lines[0].find("error "), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("syntax error"), std::string::npos) << lines[0];
	EXPECT_EQ(lines[1], "ok  changes 1");
	EXPECT_NE(lines[2].find("error "), std::string::npos) << lines[2];
	EXPECT_TRUE(lines[2].find("UNIQUE") != std::string::npos || lines[2].find("unique") != std::string::npos) << lines[2];
	EXPECT_EQ(lines[3], "ok n=1:integer changes 0");

	// Values that no column can hold are refused before anything runs.
	ASSERT_TRUE(Run("local ok, err = pcall(function() conn:query('SELECT $1', {{1, 2}}) end) record(tostring(ok) .. ' ' .. err)"));
	ASSERT_EQ(m_State.m_Recorded.size(), 1u);
	EXPECT_NE(m_State.m_Recorded[0].find("false "), std::string::npos);
	EXPECT_NE(m_State.m_Recorded[0].find("only null, booleans, numbers, strings and bytes"), std::string::npos);
}

TEST_P(CDatabaseScriptTest, TransactionsWriteAllOrNothing)
{
	ASSERT_TRUE(Run(R"(conn = db.open()
		conn:transaction({{'INSERT INTO t (n) VALUES ($1)', {1}}, {'INSERT INTO t (n) VALUES ($1)', {1}}}, function(err, results)
			record(tostring(err ~= nil) .. ' ' .. tostring(results))
		end)
		conn:transaction({{'INSERT INTO t (n) VALUES ($1)', {2}}, {'INSERT INTO t (n) VALUES ($1)', {3}}, 'SELECT count(*) AS c FROM t'},
			function(err, results) record(tostring(err) .. ' ' .. #results .. ' ' .. results[3][1].c) end)
	)"));
	tLines lines = Await(2);
	EXPECT_EQ(lines, (tLines{"true nil", "nil 3 2"}));
}

TEST_P(CDatabaseScriptTest, SyncQueriesReturnRowsAndRaiseErrors)
{
	ASSERT_TRUE(Run(R"(local c = db.open()
		c:querySync('INSERT INTO t (n, s) VALUES ($1, $2)', {5, 'five'})
		local rows = c:querySync('SELECT n, s FROM t')
		record(#rows .. ' ' .. rows[1].n .. ' ' .. rows[1].s .. ' ' .. c.backend)
		local ok, err = pcall(function() return c:querySync('SELECT * FROM missing_table') end)
		record(tostring(ok) .. ' ' .. tostring(err ~= nil))
		c:close()
		record(tostring(c.isOpen) .. ' ' .. tostring(c.backend))
		record(tostring(pcall(function() c:querySync('SELECT 1') end)))
	)"));
	EXPECT_EQ(m_State.m_Recorded, (tLines{std::string("1 5 five ") + (GetParam() == BACKEND_POSTGRES ? "postgresql" : "sqlite"),
		"false true", "false nil", "false"}));
}

TEST_P(CDatabaseScriptTest, StoppingTheResourceDropsItsCallbacksButNotItsWrites)
{
	ASSERT_TRUE(Run("conn = db.open()\n" + RecordQuery("INSERT INTO t (n) VALUES ($1)", "{9}")));
	m_pDatabases->CloseConnectionsOf(ResourceA());
	EXPECT_EQ(m_pDatabases->GetOpenCount(), 0u);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (m_pDatabases->GetClosingCount() > 0 && std::chrono::steady_clock::now() < deadline)
	{
		m_pDatabases->Process();
		usleep(2000);
	}
	EXPECT_EQ(m_pDatabases->GetClosingCount(), 0u);
	EXPECT_TRUE(m_State.m_Recorded.empty());
	ASSERT_TRUE(Run("record(tostring(conn.isOpen)) local rows = db.open():querySync('SELECT n FROM t') record(#rows .. ' ' .. rows[1].n)"));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"false", "1 9"}));
}

TEST_P(CDatabaseScriptTest, ShutdownWaitsForRunningQueriesThenAbandonsThem)
{
	const char* slow = GetParam() == BACKEND_POSTGRES
		? "SELECT pg_sleep(30)"
		: "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
	ASSERT_TRUE(Run(std::string("conn = db.open()\n") + RecordQuery(slow)));
	// Gives the worker time to start the query; the result does not depend on it.
	usleep(100000);
	EXPECT_EQ(m_pDatabases->Shutdown(), 1u);
	EXPECT_EQ(m_Log.Count("abandoned 1 unfinished queries", LOGTYPE_WARN), 1u);
	EXPECT_TRUE(m_State.m_Recorded.empty());
	for (const std::string& line : m_Log.m_Lines)
		EXPECT_EQ(line.find("postgresql://"), std::string::npos) << line;
}

TEST_P(CDatabaseScriptTest, BytesTravelBothWays)
{
	tDbJob job;
	tDbValue bytes;
	bytes.m_eType = DBVALUE_BYTES;
	bytes.m_Data = std::string("\0\xff\x01quote'", 9);
	job.m_Statements.push_back({"INSERT INTO t (n, b) VALUES (1, $1)", {bytes}});
	job.m_Statements.push_back({"SELECT b FROM t", {}});
	std::string error;
	const uint32_t uId = m_pDatabases->Open(m_URL, nullptr, error);
	ASSERT_NE(uId, 0u) << error;
	tDbResult result;
	ASSERT_TRUE(m_pDatabases->Run(uId, job, result));
	ASSERT_TRUE(result.m_bOk) << result.m_Error;
	ASSERT_EQ(result.m_Sets[1].m_Rows.size(), 1u);
	EXPECT_EQ(result.m_Sets[1].m_Rows[0][0].m_eType, DBVALUE_BYTES);
	EXPECT_EQ(result.m_Sets[1].m_Rows[0][0].m_Data, bytes.m_Data);
}

INSTANTIATE_TEST_SUITE_P(Backends, CDatabaseScriptTest, testing::Values(BACKEND_SQLITE, BACKEND_POSTGRES), BackendName);

// Behaviour of one engine only, with the same fixture.
class CPostgresScriptTest : public CDatabaseScriptTest
{
};
class CSqliteScriptTest : public CDatabaseScriptTest
{
};

TEST_P(CPostgresScriptTest, LosesTheServerWithClearErrorsAndReconnects)
{
	ASSERT_TRUE(Run("conn = db.open()\n" + RecordQuery("INSERT INTO t (n) VALUES ($1)", "{1}")));
	ASSERT_EQ(Await(1), (tLines{"ok  changes 1"}));
	ASSERT_TRUE(m_pCluster->Stop());
	ASSERT_TRUE(Run(RecordQuery("INSERT INTO t (n) VALUES ($1)", "{2}") + RecordQuery("SELECT n FROM t")));
	tLines lines = Await(2);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_NE(lines[0].find("error PostgreSQL: the connection to the database was lost"), std::string::npos) << lines[0];
	EXPECT_NE(lines[1].find("error "), std::string::npos) << lines[1];
	ASSERT_TRUE(m_pCluster->Start());

	// Back-off delays the reconnect; a query after it succeeds, the lost write stays lost.
	std::string last;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (last.rfind("ok", 0) != 0 && std::chrono::steady_clock::now() < deadline)
	{
		ASSERT_TRUE(Run(RecordQuery("SELECT n FROM t ORDER BY n")));
		tLines answer = Await(1);
		ASSERT_EQ(answer.size(), 1u);
		last = answer[0];
		usleep(50000);
	}
	EXPECT_EQ(last, "ok n=1:integer changes 0");
	for (const std::string& line : m_Log.m_Lines)
		EXPECT_EQ(line.find(m_URL), std::string::npos) << line;
}

TEST_P(CSqliteScriptTest, LockedDatabaseFailsAfterTheBusyTimeoutAndLosesNoAcknowledgedWrite)
{
	ASSERT_TRUE(Run("conn = db.open()\n" + RecordQuery("INSERT INTO t (n) VALUES ($1)", "{1}")));
	ASSERT_EQ(Await(1), (tLines{"ok  changes 1"}));

	sqlite3* pOther = nullptr;
	ASSERT_EQ(sqlite3_open((m_Directory + "/data/test.db").c_str(), &pOther), SQLITE_OK);
	ASSERT_EQ(sqlite3_exec(pOther, "BEGIN IMMEDIATE; INSERT INTO t (n) VALUES (100);", nullptr, nullptr, nullptr), SQLITE_OK);
	ASSERT_TRUE(Run(RecordQuery("INSERT INTO t (n) VALUES ($1)", "{2}")));
	tLines lines = Await(1);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("error SQLite: database is locked (another connection held the lock longer than the busy timeout"),
		std::string::npos)
		<< lines[0];
	EXPECT_EQ(sqlite3_exec(pOther, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
	sqlite3_close(pOther);

	ASSERT_TRUE(Run(RecordQuery("INSERT INTO t (n) VALUES ($1)", "{3}") + RecordQuery("SELECT n FROM t ORDER BY n")));
	EXPECT_EQ(Await(2), (tLines{"ok  changes 1", "ok n=1:integer;n=3:integer;n=100:integer changes 0"}));
}

TEST_P(CSqliteScriptTest, FullDatabaseIsAnErrorForTheScript)
{
	// A page limit stands in for a full disk: SQLite reports both as SQLITE_FULL.
	ASSERT_TRUE(Run("conn = db.open()\n" + RecordQuery("PRAGMA max_page_count = 8")
		+ RecordQuery("INSERT INTO t (s) VALUES ($1)", "{string.rep('x', 100000)}") + RecordQuery("SELECT count(*) AS c FROM t")));
	tLines lines = Await(3);
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[1], "error SQLite: database or disk is full");
	EXPECT_EQ(lines[2], "ok c=0:integer changes 0");
}

INSTANTIATE_TEST_SUITE_P(Backends, CPostgresScriptTest, testing::Values(BACKEND_POSTGRES), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, CSqliteScriptTest, testing::Values(BACKEND_SQLITE), BackendName);

// JavaScript and Squirrel see the same namespace through the reflection tree.
struct tLanguage
{
	const char* m_szName;
	VMFactory m_pNewVM;
	const char* m_szFile;
	// Creates a table, inserts with values, reads back asynchronously and records
	// "<error> <n> <s> <changes>", then records the backend of a synchronous read.
	const char* m_szScript;
};

const tLanguage LANGUAGES[] = {
	{"JavaScript", NewJSScripting, "db.js", R"js(
		const c = db.open("sqlite:lang");
		c.querySync("CREATE TABLE IF NOT EXISTS t (n INTEGER, s TEXT)");
		c.query("INSERT INTO t (n, s) VALUES ($1, $2)", [4, "four"]);
		c.query("SELECT n, s FROM t", (error, rows, changes) => record(error + " " + rows[0].n + " " + rows[0].s + " " + changes));
		record(c.querySync("SELECT count(*) AS c FROM t").length + " " + c.backend);
	)js"},
	{"Squirrel", NewSqScripting, "db.nut", R"nut(
		local c = db.open("sqlite:lang");
		c.querySync("CREATE TABLE IF NOT EXISTS t (n INTEGER, s TEXT)");
		c.query("INSERT INTO t (n, s) VALUES ($1, $2)", [4, "four"]);
		c.query("SELECT n, s FROM t", function(error, rows, changes) { record(error + " " + rows[0].n + " " + rows[0].s + " " + changes); });
		record(c.querySync("SELECT count(*) AS c FROM t").len() + " " + c.backend);
	)nut"},
};

class CDatabaseLanguageTest : public testing::TestWithParam<const tLanguage*>, protected CScriptFixture
{
protected:
	void SetUp() override
	{
		char szTemplate[] = "/tmp/quorrel-db-XXXXXX";
		ASSERT_NE(mkdtemp(szTemplate), nullptr);
		m_Directory = szTemplate;
		tDatabaseSettings settings;
		settings.m_DataDirectory = m_Directory;
		m_pDatabases = std::make_unique<CDatabaseMgr>(settings);
		SetUpHub(GetParam()->m_pNewVM,
			[this](CScripting* pScripting) { RegisterDatabaseFunctions(pScripting->m_Global, m_pDatabases.get()); });
	}

	void TearDown() override
	{
		m_pDatabases.reset();
		if (m_pScripting)
			TearDownHub(HasFailure(), m_pScriptEnvironment);
		if (std::system(("rm -rf '" + m_Directory + "'").c_str()) != 0)
			ADD_FAILURE() << "could not remove " << m_Directory;
	}

	std::string m_Directory;
	std::unique_ptr<CDatabaseMgr> m_pDatabases;
};

TEST_P(CDatabaseLanguageTest, OpensQueriesAndCallsBackLikeLua)
{
	ASSERT_TRUE(CScriptFixture::Run(GetParam()->m_szScript, GetParam()->m_szFile));
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (m_State.m_Recorded.size() < 2 && std::chrono::steady_clock::now() < deadline)
	{
		m_pDatabases->Process();
		usleep(2000);
	}
	EXPECT_EQ(m_State.m_Recorded, (tLines{"1 sqlite", "null 4 four 0"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, CDatabaseLanguageTest, testing::Values(&LANGUAGES[0], &LANGUAGES[1]),
	[](const testing::TestParamInfo<const tLanguage*>& info) { return std::string(info.param->m_szName); });

// Names that would leave the data directory, refused before any file is touched.
TEST(DatabaseNames, RefusesNamesOutsideTheDataDirectory)
{
	char szTemplate[] = "/tmp/quorrel-db-XXXXXX";
	ASSERT_NE(mkdtemp(szTemplate), nullptr);
	const std::string directory = szTemplate;
	ASSERT_EQ(symlink("/etc/passwd", (directory + "/link.db").c_str()), 0);
	tDatabaseSettings settings;
	settings.m_DataDirectory = directory;
	CDatabaseMgr databases(settings);
	for (const char* url : {"sqlite:../escape", "sqlite:/etc/passwd", "sqlite:a/b", "sqlite:.hidden", "sqlite:", "sqlite:link",
			 "sqlite:..", "mysql://x", "file:x.db"})
	{
		std::string error;
		EXPECT_EQ(databases.Open(url, nullptr, error), 0u) << url;
		EXPECT_FALSE(error.empty()) << url;
	}
	std::string error;
	EXPECT_NE(databases.Open("sqlite:fine-name_1.sqlite", nullptr, error), 0u) << error;
	databases.Shutdown();
	EXPECT_EQ(std::system(("rm -rf '" + directory + "'").c_str()), 0);
}

// What goes wrong with a PostgreSQL URL is told without the URL's password.
TEST(DatabaseUrls, ConnectErrorsNeverQuoteThePassword)
{
	CDatabaseMgr databases(tDatabaseSettings{});
	for (const char* url : {"postgresql://user:top%ZZsecret@host/db", "postgresql://user:topsecret@/db?host=/nonexistent",
			 "postgresql://user:topsecret@/db?host=/nonexistent&sslmode=topsecret"})
	{
		std::string error;
		const uint32_t uId = databases.Open(url, nullptr, error);
		ASSERT_NE(uId, 0u) << error;
		tDbResult result;
		ASSERT_TRUE(databases.Run(uId, tDbJob(), result));
		EXPECT_FALSE(result.m_bOk);
		EXPECT_NE(result.m_Error.find("PostgreSQL"), std::string::npos) << result.m_Error;
		EXPECT_EQ(result.m_Error.find("secret"), std::string::npos) << result.m_Error;
	}
}

} // namespace

} // namespace TestSupport
