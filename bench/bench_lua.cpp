// A native called from Lua through the reflected binding, against a bare
// lua_CFunction doing the same work in the same state (Baseline_*). Each iteration is
// a Lua loop of CALLS calls. `LuaNativeCall` takes three numbers and returns a new Vec3
// object; its baseline reads three numbers and returns a userdata holding them.
// `LuaNativeCallNumber` returns a number instead, which isolates the cost of the call
// itself from that of the result object.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaBinding.h"

using namespace Vantor3D;

namespace
{

// Each timed iteration runs one script loop of this many calls, and `RunLoop` multiplies the
// iteration count by it, so items per second counts single native calls rather than loops.
constexpr int CALLS = 1000;

// The reflected native for the Vec3 case: the short-circuit stops at the first argument that fails
// `CheckNumber` and returns false, and otherwise arguments 0 to 2 become the vector's components.
bool FunctionMakeVector(CNativeState* pState, int, void*)
{
	CVector3D value;
	if (!pState->CheckNumber(0, value.x) || !pState->CheckNumber(1, value.y) || !pState->CheckNumber(2, value.z))
		return false;
	pState->ReturnVector3D(value);
	return true;
}

// Same argument checks as `FunctionMakeVector`, but the result is a plain number; for the script's
// `f(1.0, 2.0, 3.0)` it returns 6.
bool FunctionSum(CNativeState* pState, int, void*)
{
	float x, y, z;
	if (!pState->CheckNumber(0, x) || !pState->CheckNumber(1, y) || !pState->CheckNumber(2, z))
		return false;
	pState->ReturnNumber(x + y + z);
	return true;
}

// Registry name of the metatable that the constructor creates and that `BareMakeVector` attaches
// to each userdata it makes.
const char g_BareVectorType[] = "BareVector";

// `luaL_checknumber` raises a Lua error on a non-number instead of returning, so there is no false
// path here; Lua arguments are numbered from 1.
int BareMakeVector(lua_State* L)
{
	float x = static_cast<float>(luaL_checknumber(L, 1));
	float y = static_cast<float>(luaL_checknumber(L, 2));
	float z = static_cast<float>(luaL_checknumber(L, 3));
	// A full userdata of three floats, left on top of the stack; `return 1` hands it back as the
	// single result.
	auto* pValue = static_cast<float*>(lua_newuserdata(L, 3 * sizeof(float)));
	pValue[0] = x;
	pValue[1] = y;
	pValue[2] = z;
	// Looks up the metatable named `g_BareVectorType` in the registry and sets it on the userdata,
	// which relies on the constructor having run `luaL_newmetatable` first.
	luaL_setmetatable(L, g_BareVectorType);
	return 1;
}

int BareSum(lua_State* L)
{
	float x = static_cast<float>(luaL_checknumber(L, 1));
	float y = static_cast<float>(luaL_checknumber(L, 2));
	float z = static_cast<float>(luaL_checknumber(L, 3));
	lua_pushnumber(L, x + y + z);
	return 1;
}

// `Loop` is local, so only the four wrappers are reachable by name; each makes n calls of its
// native with the same three literal numbers.
const char g_szScript[] = R"(
local function Loop(f, n)
	for i = 1, n do
		f(1.0, 2.0, 3.0)
	end
end
function reflectedVector(n) Loop(makeVector, n) end
function bareVector(n) Loop(bareMakeVector, n) end
function reflectedSum(n) Loop(sum, n) end
function bareSum(n) Loop(bareSumFunction, n) end
)";

class CLuaBench
{
public:
	CLuaBench()
	{
		m_pScripting = std::make_unique<CScripting>(nullptr);
		m_pScripting->RegisterFunctions();
		m_pScripting->m_Global.RegisterFunction("makeVector", "fff", FunctionMakeVector);
		m_pScripting->m_Global.RegisterFunction("sum", "fff", FunctionSum);
		m_pVM = new CLuaScripting(m_pScripting.get());
		m_pScripting->AddVM(m_pVM->GetId(), m_pVM);
		m_pScripting->DefineAllClasses();
		m_pEnvironment = static_cast<CLuaScriptEnvironment*>(m_pVM->CreateEnvironment("bench"));

		lua_State* L = m_pVM->GetState();
		// `luaL_newmetatable` leaves the new table on the stack, and the pop restores the stack.
		luaL_newmetatable(L, g_BareVectorType);
		lua_pop(L, 1);
		// The bare natives go into the environment's table, the same table `Run` later reads the
		// script's functions from; the closing pop removes that table again.
		m_pEnvironment->PushTable(L);
		lua_pushcfunction(L, BareMakeVector);
		lua_setfield(L, -2, "bareMakeVector");
		lua_pushcfunction(L, BareSum);
		lua_setfield(L, -2, "bareSumFunction");
		lua_pop(L, 1);

		// Wraps the script text in a read-only stream whose length leaves out the terminating NUL.
		auto pStream = Strong<CMemoryStream>::Adopt(
			new CMemoryStream(const_cast<char*>(g_szScript), sizeof(g_szScript) - 1, CMemoryStream::MODE_READ));
		m_pEnvironment->DoFile(pStream, "bench.lua");
	}

	// The environment is destroyed while the `CScripting` that owns the VM still exists, and only
	// then is `CScripting` released.
	~CLuaBench()
	{
		m_pEnvironment->Destroy();
		m_pScripting.reset();
	}

	// Fetches the named function from the environment table, removes the table so the function
	// sits directly below its single argument, and calls it with that one argument.
	bool Run(const char* function, int calls)
	{
		lua_State* L = m_pVM->GetState();
		m_pEnvironment->PushTable(L);
		lua_getfield(L, -1, function);
		lua_remove(L, -2);
		lua_pushinteger(L, calls);
		return m_pEnvironment->Call(1, false);
	}

private:
	std::unique_ptr<CScripting> m_pScripting;
	CLuaScripting* m_pVM;
	CLuaScriptEnvironment* m_pEnvironment;
};

void RunLoop(benchmark::State& state, const char* function)
{
	CLuaBench bench;
	// A single call with n = 1 before timing checks that the script loaded and defined the
	// function, so a broken script skips the benchmark instead of timing failures.
	if (!bench.Run(function, 1))
	{
		state.SkipWithError("the script failed");
		return;
	}
	// Each iteration is one full loop of `CALLS` native calls.
	for (auto _ : state)
		benchmark::DoNotOptimize(bench.Run(function, CALLS));
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void LuaNativeCall(benchmark::State& state)
{
	RunLoop(state, "reflectedVector");
}
BENCHMARK(LuaNativeCall);

void BareNativeCall(benchmark::State& state)
{
	RunLoop(state, "bareVector");
}
BENCHMARK(BareNativeCall)->Name("Baseline_LuaNativeCall");

void LuaNativeCallNumber(benchmark::State& state)
{
	RunLoop(state, "reflectedSum");
}
BENCHMARK(LuaNativeCallNumber);

void BareNativeCallNumber(benchmark::State& state)
{
	RunLoop(state, "bareSum");
}
BENCHMARK(BareNativeCallNumber)->Name("Baseline_LuaNativeCallNumber");

} // namespace

BENCHMARK_MAIN();
