// The cost of timing script entries (VantorScriptClock.h). `ScriptClockPair` is one
// enter and leave, what every entry into a VM now pays; its baseline is the cheapest
// real entry, a call of an empty Lua function through its environment (which includes
// one such pair). The ratio is the share of the cheapest entry that the timing takes:
// an upper bound, since real handlers do work.
#include <benchmark/benchmark.h>

#include <memory>

#include "Engine/VantorScriptClock.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaBinding.h"

using namespace Vantor3D;

namespace
{

const char g_szScript[] = "function empty() end\n";

void ScriptClockPair(benchmark::State& state)
{
	tScriptTime time;
	for (auto _ : state)
	{
		CScriptClock::Enter(&time);
		CScriptClock::Leave();
	}
	benchmark::DoNotOptimize(time.m_uNanoseconds);
}
BENCHMARK(ScriptClockPair);

void EmptyLuaEntry(benchmark::State& state)
{
	auto pScripting = std::make_unique<CScripting>(nullptr);
	pScripting->RegisterFunctions();
	auto* pVM = new CLuaScripting(pScripting.get());
	pScripting->AddVM(pVM->GetId(), pVM);
	pScripting->DefineAllClasses();
	auto* pEnvironment = static_cast<CLuaScriptEnvironment*>(pVM->CreateEnvironment("bench"));
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<char*>(g_szScript), sizeof(g_szScript) - 1, CMemoryStream::MODE_READ));
	if (!pEnvironment->DoFile(pStream, "bench.lua"))
		state.SkipWithError("the script failed");
	lua_State* L = pVM->GetState();
	for (auto _ : state)
	{
		pEnvironment->PushTable(L);
		lua_getfield(L, -1, "empty");
		lua_remove(L, -2);
		benchmark::DoNotOptimize(pEnvironment->Call(0, false));
	}
	pEnvironment->Destroy();
	pScripting.reset();
}
BENCHMARK(EmptyLuaEntry)->Name("Baseline_ScriptClockPair");

} // namespace

BENCHMARK_MAIN();
