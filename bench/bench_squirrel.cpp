// The project's Squirrel interpreter against Lua 5.3 (Baseline_*) doing the same work,
// written the same way in both languages: each benchmark calls one script function
// with the size of its work and the function returns a checksum, so that both sides
// are checked to have done the same thing.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

// Each function takes its work size n and returns an integer checksum; for the sizes registered
// below, fib gives 6765, tableKeys gives 4 × (0 + … + 4999) = 49,990,000, stringBuild adds 3
// characters per step so gives 6000, and methodCalls gives 2 × (0 + … + 99999) = 9,999,900,000.
const char g_szSquirrelScript[] = R"(
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

function numericLoop(n) {
	local sum = 0, x = 0.5;
	for (local i = 0; i < n; i++) {
		sum += (i * 3) % 7;
		x = x * 0.999 + 1.0;
	}
	return x > 0 ? sum : -1;
}

function arraySort(n) {
	local values = [], seed = 12345;
	for (local i = 0; i < n; i++) {
		seed = (seed * 1103515245 + 12345) % 2147483648;
		values.append(seed % 100000);
	}
	values.sort();
	return values[0] + values[n / 2] + values[n - 1];
}

function tableKeys(n) {
	local t = {};
	for (local i = 0; i < n; i++) t["key" + i] <- i;
	local sum = 0;
	for (local round = 0; round < 4; round++)
		for (local i = 0; i < n; i++) sum += t["key" + i];
	return sum;
}

function stringBuild(n) {
	local s = "";
	for (local i = 0; i < n; i++) s += "ab" + (i % 10);
	return s.len();
}

class Counter {
	total = 0;
	step = 1;
	constructor(s) { step = s; }
	function add(v) { total += v * step; return this; }
	function get() { return total; }
}

function methodCalls(n) {
	local c = Counter(2);
	for (local i = 0; i < n; i++) c.add(i);
	return c.get();
}

function closures(n) {
	local function makeAdder(k) { return function(v) { return v + k; }; }
	local sum = 0;
	for (local i = 0; i < n; i++) {
		local f = makeAdder(i);
		sum = f(sum) % 1000003;
	}
	return sum;
}
)";

// Loops run i from 0 to n - 1 to match Squirrel's i < n, except in arraySort, which fills 1 to n
// because Lua arrays start at 1; the middle element is therefore values[n // 2 + 1] against
// Squirrel's values[n / 2], e.g. n = 10000 reads the 5001st sorted value on both sides. Counter is
// local to the chunk but stays reachable through methodCalls.
const char g_szLuaScript[] = R"(
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end

function numericLoop(n)
	local sum, x = 0, 0.5
	for i = 0, n - 1 do
		sum = sum + (i * 3) % 7
		x = x * 0.999 + 1.0
	end
	if x > 0 then return sum end return -1
end

function arraySort(n)
	local values, seed = {}, 12345
	for i = 1, n do
		seed = (seed * 1103515245 + 12345) % 2147483648
		values[#values + 1] = seed % 100000
	end
	table.sort(values)
	return values[1] + values[n // 2 + 1] + values[n]
end

function tableKeys(n)
	local t = {}
	for i = 0, n - 1 do t["key" .. i] = i end
	local sum = 0
	for round = 1, 4 do
		for i = 0, n - 1 do sum = sum + t["key" .. i] end
	end
	return sum
end

function stringBuild(n)
	local s = ""
	for i = 0, n - 1 do s = s .. "ab" .. (i % 10) end
	return #s
end

local Counter = {}
Counter.__index = Counter
function Counter.new(s) return setmetatable({total = 0, step = s}, Counter) end
function Counter:add(v) self.total = self.total + v * self.step return self end
function Counter:get() return self.total end

function methodCalls(n)
	local c = Counter.new(2)
	for i = 0, n - 1 do c:add(i) end
	return c:get()
end

function closures(n)
	local function makeAdder(k) return function(v) return v + k end end
	local sum = 0
	for i = 0, n - 1 do
		local f = makeAdder(i)
		sum = f(sum) % 1000003
	end
	return sum
end
)";

class CSquirrelBench
{
public:
	// m_bReady stays false on any failed step (no VM, a compile error or a failing top-level run),
	// and SameResult checks it.
	CSquirrelBench()
	{
		m_pVM = OpenVM(1024);
		if (!m_pVM)
			return;
		RegisterStandardLibraries(m_pVM);
		// On success the compiled script is pushed as a closure; calling it with the root table as
		// this runs the top level, which defines the functions and the Counter class in the root
		// table.
		if (!CompileBuffer(m_pVM, g_szSquirrelScript, sizeof(g_szSquirrelScript) - 1, "bench.nut", false))
			return;
		PushRootTable(m_pVM);
		m_bReady = Call(m_pVM, 1, false, false);
		// Pops the script closure whether or not the call succeeded.
		Pop(m_pVM, 1);
	}
	~CSquirrelBench()
	{
		if (m_pVM)
			CloseVM(m_pVM);
	}

	// Calls the named root-table function with the root table as this and size as its argument,
	// and writes its return value into result; returns false if the lookup or the call fails or if
	// GetInteger fails on the return value.
	bool Run(const char* szFunction, SqInteger size, SqInteger& result)
	{
		SqInteger top = GetTop(m_pVM);
		PushRootTable(m_pVM);
		PushString(m_pVM, szFunction);
		bool bDone = Get(m_pVM, -2);
		if (bDone)
		{
			PushRootTable(m_pVM);
			PushInteger(m_pVM, size);
			bDone = Call(m_pVM, 2, true, false) && GetInteger(m_pVM, -1, result);
		}
		// Resetting to the saved top removes the root table, the function and the return value in
		// every outcome.
		SetTop(m_pVM, top);
		return bDone;
	}

	bool IsReady() const { return m_bReady; }

private:
	CSqVM* m_pVM = nullptr;
	bool m_bReady = false;
};

class CLuaBench
{
public:
	CLuaBench()
	{
		m_pState = luaL_newstate();
		luaL_openlibs(m_pState);
		// luaL_dostring compiles and runs the chunk, which defines the global functions; m_bReady
		// records whether that succeeded.
		m_bReady = luaL_dostring(m_pState, g_szLuaScript) == LUA_OK;
	}
	~CLuaBench() { lua_close(m_pState); }

	// Leaves the stack as it was in every outcome: a missing global pushes nil, which makes
	// lua_pcall fail, and pcall consumes the function and argument, leaving one result or an error
	// message that is popped on both paths.
	bool Run(const char* szFunction, lua_Integer size, int64_t& result)
	{
		lua_getglobal(m_pState, szFunction);
		lua_pushinteger(m_pState, size);
		if (lua_pcall(m_pState, 1, 1, 0) != LUA_OK)
		{
			lua_pop(m_pState, 1);
			return false;
		}
		int iIsNumber = 0;
		// lua_tointegerx reports through iIsNumber whether the result converts to an integer, so a
		// float such as 2.5, or a non-number, makes Run return false.
		result = lua_tointegerx(m_pState, -1, &iIsNumber);
		lua_pop(m_pState, 1);
		return iIsNumber != 0;
	}

	bool IsReady() const { return m_bReady; }

private:
	lua_State* m_pState;
	bool m_bReady;
};

// Both sides must agree on the checksum before either is timed.
bool SameResult(const char* szFunction, int64_t size)
{
	// Fresh instances on both sides, apart from the ones that are timed; && stops at the first
	// failure, so Lua is not run if Squirrel failed.
	CSquirrelBench squirrel;
	CLuaBench lua;
	int64_t squirrelResult = 0, luaResult = 0;
	return squirrel.IsReady() && lua.IsReady() && squirrel.Run(szFunction, size, squirrelResult)
		&& lua.Run(szFunction, size, luaResult) && squirrelResult == luaResult;
}

void RunSquirrel(benchmark::State& state, const char* szFunction, int64_t size)
{
	if (!SameResult(szFunction, size))
	{
		state.SkipWithError("Squirrel and Lua disagree or failed");
		return;
	}
	// A separate instance is timed, and Run's return flag is not checked inside the loop, since
	// agreement was shown once above.
	CSquirrelBench bench;
	int64_t result = 0;
	for (auto _ : state)
	{
		bench.Run(szFunction, size, result);
		benchmark::DoNotOptimize(result);
	}
}

// The Lua side has no check of its own; the comparison happens in RunSquirrel for the paired
// benchmark.
void RunLua(benchmark::State& state, const char* szFunction, int64_t size)
{
	CLuaBench bench;
	int64_t result = 0;
	for (auto _ : state)
	{
		bench.Run(szFunction, size, result);
		benchmark::DoNotOptimize(result);
	}
}

// Defines NAME on Squirrel and Baseline_NAME on Lua with the same function and size, both reported
// in microseconds.
#define SQUIRREL_BENCHMARK(NAME, FUNCTION, SIZE) \
	void NAME(benchmark::State& state) { RunSquirrel(state, FUNCTION, SIZE); } \
	BENCHMARK(NAME)->Unit(benchmark::kMicrosecond); \
	void Baseline_##NAME(benchmark::State& state) { RunLua(state, FUNCTION, SIZE); } \
	BENCHMARK(Baseline_##NAME)->Unit(benchmark::kMicrosecond)

// Sizes are per call: e.g. numericLoop runs 100,000 loop steps and arraySort sorts 10,000 values.
SQUIRREL_BENCHMARK(SquirrelFib, "fib", 20);
SQUIRREL_BENCHMARK(SquirrelNumericLoop, "numericLoop", 100000);
SQUIRREL_BENCHMARK(SquirrelArraySort, "arraySort", 10000);
SQUIRREL_BENCHMARK(SquirrelTableKeys, "tableKeys", 5000);
SQUIRREL_BENCHMARK(SquirrelStringBuild, "stringBuild", 2000);
SQUIRREL_BENCHMARK(SquirrelMethodCalls, "methodCalls", 100000);
SQUIRREL_BENCHMARK(SquirrelClosures, "closures", 50000);

} // namespace

BENCHMARK_MAIN();
