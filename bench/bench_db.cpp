// Databases from scripts. DbSqliteRead and DbSqliteWrite: a Lua script queues BATCH small
// queries (a read by key, an increment by key) through the db namespace and the frame
// loop delivers their callbacks; the baselines run the same statements directly through
// libsqlite3 on one thread, so the ratio is the cost of the script interface and the
// worker hand-off, in wall time. DbFrameWhileSlowQuery: the time of one frame (callbacks plus a small
// script) while a PostgreSQL query sleeps on the connection's worker, against frames with
// no query at all; it is a ratio near 1 when a slow query does not stall the frame.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Database/DatabaseMgr.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/DatabaseFunctions.h"
#include "Support/PostgresCluster.h"

using namespace Vantor3D;

namespace
{

// Queries queued per timed iteration in the script benchmarks, and the number of callbacks Drain
// waits for.
constexpr int BATCH = 200;
// Rows seeded in both the script and the direct baseline; keys are taken as i % ACCOUNTS + 1, so a
// batch of 200 touches ids 2 to 201 in both.
constexpr int ACCOUNTS = 1000;
// Fixed iteration count of the frame benchmarks.
constexpr int FRAMES = 200;

// Callbacks seen since the last reset; ScriptQueries zeroes it before each batch and Drain
// compares against it.
int g_iDone = 0;

// Bound to the script's `done`, which every query callback calls, so each finished query adds one.
bool FunctionDone(CNativeState*, int, void*)
{
	++g_iDone;
	return true;
}

// The script's entry points, in the order it hands them over.
enum eEntry
{
	// These values index g_Entries, so their order must match the keep calls at the end of the
	// script: reads, writes, slow, work.
	ENTRY_READS,
	ENTRY_WRITES,
	ENTRY_SLOW,
	ENTRY_WORK,
};
// Strong references to the script functions handed over through keep; cleared before the script
// runs and again on teardown.
std::vector<Strong<CFunction>> g_Entries;

// Bound to `keep` with signature "c"; fails when argument 0 is not a function, which leaves fewer
// than four entries and the bench not ready.
bool FunctionKeep(CNativeState* pState, int, void*)
{
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	g_Entries.emplace_back(pFunction);
	return true;
}

// Creates and seeds the table only when it is empty, all ACCOUNTS rows in one transaction, then
// defines the four entry points; URL and ACCOUNTS are prepended as locals by CDbBench.
const char g_szScript[] = R"(
local conn = db.open(URL)
conn:querySync('CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, money BIGINT NOT NULL)')
if #conn:querySync('SELECT id FROM accounts LIMIT 1') == 0 then
	conn:transaction((function()
		local steps = {}
		for i = 1, ACCOUNTS do steps[i] = {'INSERT INTO accounts (id, money) VALUES ($1, $2)', {i, 100}} end
		return steps
	end)())
	conn:querySync('SELECT 1')
end
local function callback(err) done() end
function reads(n) for i = 1, n do conn:query('SELECT money FROM accounts WHERE id = $1', {i % ACCOUNTS + 1}, callback) end end
function writes(n) for i = 1, n do conn:query('UPDATE accounts SET money = money + 1 WHERE id = $1', {i % ACCOUNTS + 1}, callback) end end
function slow() conn:query('SELECT pg_sleep(30)', callback) end
local frame = 0
function work() frame = frame + 1 local t = {} for i = 1, 50 do t[i] = i * frame end return #t end
keep(reads) keep(writes) keep(slow) keep(work)
)";

// Wires a database manager and a Lua VM together, registers the db namespace plus done and keep,
// and runs the script once; benchmarks then drive it through Call and Drain.
class CDbBench
{
public:
	explicit CDbBench(const std::string& url, const std::string& directory)
	{
		tDatabaseSettings settings;
		settings.m_DataDirectory = directory;
		settings.m_uShutdownWaitMs = 0;
		m_pDatabases = std::make_unique<CDatabaseMgr>(settings);
		m_pScripting = std::make_unique<CScripting>(nullptr);
		m_pScripting->RegisterFunctions();
		m_pScripting->m_Global.RegisterFunction("done", "", FunctionDone);
		m_pScripting->m_Global.RegisterFunction("keep", "c", FunctionKeep);
		g_Entries.clear();
		RegisterDatabaseFunctions(m_pScripting->m_Global, m_pDatabases.get());
		CScriptingVM* pVM = NewLuaScripting(m_pScripting.get());
		m_pScripting->AddVM(pVM->GetId(), pVM);
		m_pScripting->DefineAllClasses();
		m_pEnvironment = pVM->CreateEnvironment("bench");
		// For SQLite this yields a prefix such as local URL = 'sqlite:bench' local ACCOUNTS =
		// 1000, followed by a newline and the script.
		std::string code = "local URL = '" + url + "' local ACCOUNTS = " + std::to_string(ACCOUNTS) + "\n" + g_szScript;
		auto pStream = Strong<CMemoryStream>::Adopt(new CMemoryStream(code.data(), code.size(), CMemoryStream::MODE_READ));
		// Ready only if the script ran and all four keep calls happened, so Call can index every
		// entry.
		m_bReady = m_pEnvironment->DoFile(pStream, "bench.lua") && g_Entries.size() == 4;
	}

	~CDbBench()
	{
		// The database manager is released first, then the kept functions, the environment and the
		// scripting in that order.
		m_pDatabases.reset();
		g_Entries.clear();
		m_pEnvironment->Destroy();
		m_pScripting.reset();
	}

	// Passes one number to the chosen entry; only valid once m_bReady is true, as g_Entries is
	// indexed unchecked.
	bool Call(eEntry entry, int argument)
	{
		CArguments arguments;
		arguments.AddNumber(argument);
		return g_Entries[entry]->Call(arguments, nullptr);
	}

	// Frames until `count` callbacks have run.
	void Drain(int count)
	{
		// Each pass is one frame in which Process delivers finished callbacks on this thread; it
		// sleeps 50 µs only while some are still missing, and never returns if they do not all
		// arrive.
		while (g_iDone < count)
		{
			m_pDatabases->Process();
			if (g_iDone < count)
				usleep(50);
		}
	}

	std::unique_ptr<CDatabaseMgr> m_pDatabases;
	std::unique_ptr<CScripting> m_pScripting;
	CScriptEnvironment* m_pEnvironment = nullptr;
	bool m_bReady = false;
};

std::string TempDirectory()
{
	char szTemplate[] = "/tmp/quorrel-bench-db-XXXXXX";
	// Falls back to /tmp itself when mkdtemp fails.
	return mkdtemp(szTemplate) ? szTemplate : "/tmp";
}

void ScriptQueries(benchmark::State& state, eEntry function)
{
	const std::string directory = TempDirectory();
	{
		CDbBench bench("sqlite:bench", directory);
		if (!bench.m_bReady)
		{
			state.SkipWithError("the script failed");
			return;
		}
		// Wall time: the queries run on the worker while the main thread waits in frames.
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			// Reset before the call so Drain waits for exactly this batch's callbacks.
			g_iDone = 0;
			bench.Call(function, BATCH);
			bench.Drain(BATCH);
			state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
		}
		state.SetItemsProcessed(state.iterations() * BATCH);
	}
	// Runs after the inner scope, so the bench and its databases are gone before the directory is
	// removed.
	if (std::system(("rm -rf '" + directory + "'").c_str()) != 0)
		state.SkipWithError("could not remove the data directory");
}

void DirectQueries(benchmark::State& state, const char* sql)
{
	const std::string directory = TempDirectory();
	sqlite3* pDb = nullptr;
	// The baseline: one thread, one prepared statement, the same table and rows, no worker or
	// script.
	sqlite3_open((directory + "/bench.db").c_str(), &pDb);
	sqlite3_busy_timeout(pDb, 5000);
	// BEGIN here and COMMIT after the loop make the 1000 inserts one transaction.
	sqlite3_exec(pDb, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
					  "CREATE TABLE accounts (id INTEGER PRIMARY KEY, money BIGINT NOT NULL); BEGIN;",
		nullptr, nullptr, nullptr);
	for (int i = 1; i <= ACCOUNTS; ++i)
		sqlite3_exec(pDb, ("INSERT INTO accounts VALUES (" + std::to_string(i) + ", 100)").c_str(), nullptr, nullptr, nullptr);
	sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
	sqlite3_stmt* pStatement = nullptr;
	sqlite3_prepare_v2(pDb, sql, -1, &pStatement, nullptr);
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		for (int i = 1; i <= BATCH; ++i)
		{
			// Same key sequence as the script's reads and writes.
			sqlite3_bind_int64(pStatement, 1, i % ACCOUNTS + 1);
			// A SELECT yields one row per key; an UPDATE finishes at once with no row.
			while (sqlite3_step(pStatement) == SQLITE_ROW)
				benchmark::DoNotOptimize(sqlite3_column_int64(pStatement, 0));
			// Reset so the same statement can be stepped with the next key.
			sqlite3_reset(pStatement);
		}
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}
	state.SetItemsProcessed(state.iterations() * BATCH);
	sqlite3_finalize(pStatement);
	sqlite3_close(pDb);
	if (std::system(("rm -rf '" + directory + "'").c_str()) != 0)
		state.SkipWithError("could not remove the data directory");
}

void DbSqliteRead(benchmark::State& state)
{
	ScriptQueries(state, ENTRY_READS);
}
BENCHMARK(DbSqliteRead)->UseManualTime()->Unit(benchmark::kMillisecond);

void BaselineSqliteRead(benchmark::State& state)
{
	DirectQueries(state, "SELECT money FROM accounts WHERE id = ?");
}
BENCHMARK(BaselineSqliteRead)->Name("Baseline_DbSqliteRead")->UseManualTime()->Unit(benchmark::kMillisecond);

void DbSqliteWrite(benchmark::State& state)
{
	ScriptQueries(state, ENTRY_WRITES);
}
BENCHMARK(DbSqliteWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

void BaselineSqliteWrite(benchmark::State& state)
{
	DirectQueries(state, "UPDATE accounts SET money = money + 1 WHERE id = ?");
}
BENCHMARK(BaselineSqliteWrite)->Name("Baseline_DbSqliteWrite")->UseManualTime()->Unit(benchmark::kMillisecond);

// One cluster for the frame benchmarks, removed at exit.
TestSupport::CPostgresCluster* Cluster()
{
	// Built on first use only; s_bTried keeps a failed creation from being retried by the second
	// benchmark.
	static std::unique_ptr<TestSupport::CPostgresCluster> s_pCluster;
	static bool s_bTried = false;
	if (!s_bTried)
	{
		s_bTried = true;
		auto pCluster = std::make_unique<TestSupport::CPostgresCluster>();
		if (TestSupport::CPostgresCluster::BinariesPresent() && pCluster->Create())
			s_pCluster = std::move(pCluster);
	}
	return s_pCluster.get();
}

void Frames(benchmark::State& state, bool bSlowQuery)
{
	TestSupport::CPostgresCluster* pCluster = Cluster();
	if (!pCluster)
	{
		state.SkipWithError("no PostgreSQL cluster (are the postgresql binaries installed?)");
		return;
	}
	const std::string directory = TempDirectory();
	{
		CDbBench bench(pCluster->GetURL(), directory);
		if (!bench.m_bReady)
		{
			state.SkipWithError("the script failed");
			return;
		}
		// Queued once before timing; pg_sleep(30) keeps the connection's worker busy through the
		// frames.
		if (bSlowQuery)
			bench.Call(ENTRY_SLOW, 0);
		// The 20 ms pause happens in both modes, so the runs differ only in the pending query.
		usleep(20000);
		double dWorst = 0.0;
		for (auto _ : state)
		{
			const auto start = std::chrono::steady_clock::now();
			// A frame: deliver any finished callbacks, then run the small script.
			bench.m_pDatabases->Process();
			bench.Call(ENTRY_WORK, 0);
			const double dFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			state.SetIterationTime(dFrame);
			dWorst = std::max(dWorst, dFrame);
			// The 1 ms gap between frames lies outside the measured time.
			usleep(1000);
		}
		// Besides the mean, the worst single frame shows any stall.
		state.counters["worst_us"] = dWorst * 1e6;
	}
	if (std::system(("rm -rf '" + directory + "'").c_str()) != 0)
		state.SkipWithError("could not remove the data directory");
}

void DbFrameWhileSlowQuery(benchmark::State& state)
{
	Frames(state, true);
}
BENCHMARK(DbFrameWhileSlowQuery)->UseManualTime()->Iterations(FRAMES)->Unit(benchmark::kMicrosecond);

void BaselineFrame(benchmark::State& state)
{
	Frames(state, false);
}
BENCHMARK(BaselineFrame)->Name("Baseline_DbFrameWhileSlowQuery")->UseManualTime()->Iterations(FRAMES)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
