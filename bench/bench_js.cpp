// A native called from JavaScript through the reflected binding, against a bare
// JSNative doing the same work in the same global (Baseline_*). Each iteration is a
// script loop of CALLS calls. `JSNativeCall` takes three numbers and returns a Vec3
// object built through the class constructor; its baseline reads three numbers and
// returns an object of a plain class holding them. `JSNativeCallNumber` returns a
// number instead, which isolates the cost of the call itself from that of the result.
#include <benchmark/benchmark.h>

// JS::Rooted links itself into the context's root list; GCC 12 takes that for a local
// address escaping its scope.
#pragma GCC diagnostic ignored "-Wdangling-pointer"

#include <jsapi.h>

#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "JSScripting/JSBinding.h"

using namespace Vantor3D;

namespace
{

constexpr int CALLS = 1000;

bool FunctionMakeVector(CNativeState* pState, int, void*)
{
	CVector3D value;
	if (!pState->CheckNumber(0, value.x) || !pState->CheckNumber(1, value.y) || !pState->CheckNumber(2, value.z))
		return false;
	pState->ReturnVector3D(value);
	return true;
}

bool FunctionSum(CNativeState* pState, int, void*)
{
	float x, y, z;
	if (!pState->CheckNumber(0, x) || !pState->CheckNumber(1, y) || !pState->CheckNumber(2, z))
		return false;
	pState->ReturnNumber(x + y + z);
	return true;
}

// expose(name, function): the loops the benchmarks run.
bool FunctionExpose(CNativeState* pState, int, void* pUserData)
{
	const char* szName = pState->CheckString(0);
	CFunction* pFunction = szName ? pState->CheckFunction(1) : nullptr;
	if (!pFunction)
		return false;
	(*static_cast<std::map<std::string, Strong<CFunction>>*>(pUserData))[szName] = pFunction;
	return true;
}

const JSClass g_BareVectorClass = {"BareVector", JSCLASS_HAS_RESERVED_SLOTS(3), nullptr, nullptr, nullptr, nullptr};

bool ToFloat(JSContext* cx, JS::HandleValue value, float& out)
{
	double number;
	if (!JS::ToNumber(cx, value, &number))
		return false;
	out = static_cast<float>(number);
	return true;
}

bool BareMakeVector(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	float x, y, z;
	if (!ToFloat(cx, args.get(0), x) || !ToFloat(cx, args.get(1), y) || !ToFloat(cx, args.get(2), z))
		return false;
	JSObject* pObject = JS_NewObject(cx, &g_BareVectorClass);
	if (!pObject)
		return false;
	JS::SetReservedSlot(pObject, 0, JS::Float32Value(x));
	JS::SetReservedSlot(pObject, 1, JS::Float32Value(y));
	JS::SetReservedSlot(pObject, 2, JS::Float32Value(z));
	args.rval().setObject(*pObject);
	return true;
}

bool BareSum(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	float x, y, z;
	if (!ToFloat(cx, args.get(0), x) || !ToFloat(cx, args.get(1), y) || !ToFloat(cx, args.get(2), z))
		return false;
	args.rval().setNumber(x + y + z);
	return true;
}

const char g_szScript[] = R"(
function Loop(f, n) {
	for (let i = 0; i < n; ++i)
		f(1.5, 2.5, 3.5);
}
expose("reflectedVector", (n) => Loop(makeVector, n));
expose("bareVector", (n) => Loop(bareMakeVector, n));
expose("reflectedSum", (n) => Loop(sum, n));
expose("bareSum", (n) => Loop(bareSumFunction, n));
)";

class CJSBench
{
public:
	CJSBench()
	{
		m_pScripting = std::make_unique<CScripting>(nullptr);
		m_pScripting->RegisterFunctions();
		m_pScripting->m_Global.RegisterFunction("makeVector", "fff", FunctionMakeVector);
		m_pScripting->m_Global.RegisterFunction("sum", "fff", FunctionSum);
		m_pScripting->m_Global.RegisterFunction("expose", "sc", FunctionExpose, &m_Loops);
		m_pVM = new CJSScripting(m_pScripting.get());
		m_pScripting->AddVM(m_pVM->GetId(), m_pVM);
		m_pScripting->DefineAllClasses();
		m_pEnvironment = static_cast<CJSScriptEnvironment*>(m_pVM->CreateEnvironment("bench"));
		if (!m_pEnvironment)
			return;

		JSContext* cx = m_pVM->GetContext();
		JS::RootedObject global(cx, m_pEnvironment->GetGlobal());
		{
			JSAutoRealm realm(cx, global);
			JS_DefineFunction(cx, global, "bareMakeVector", BareMakeVector, 3, 0);
			JS_DefineFunction(cx, global, "bareSumFunction", BareSum, 3, 0);
		}
		m_pEnvironment->DoText(g_szScript, sizeof(g_szScript) - 1, "bench.js");
	}

	~CJSBench()
	{
		m_Loops.clear();
		if (m_pEnvironment)
			m_pEnvironment->Destroy();
		m_pScripting.reset();
	}

	bool Run(const char* loop, int calls)
	{
		auto it = m_Loops.find(loop);
		if (it == m_Loops.end())
			return false;
		m_Arguments.Clear();
		m_Arguments.AddNumber(calls);
		return it->second->Call(m_Arguments, nullptr);
	}

private:
	std::unique_ptr<CScripting> m_pScripting;
	CJSScripting* m_pVM = nullptr;
	CJSScriptEnvironment* m_pEnvironment = nullptr;
	std::map<std::string, Strong<CFunction>> m_Loops;
	CArguments m_Arguments;
};

void RunLoop(benchmark::State& state, const char* loop)
{
	CJSBench bench;
	if (!bench.Run(loop, 1))
	{
		state.SkipWithError("the script failed");
		return;
	}
	for (auto _ : state)
		benchmark::DoNotOptimize(bench.Run(loop, CALLS));
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void JSNativeCall(benchmark::State& state)
{
	RunLoop(state, "reflectedVector");
}
BENCHMARK(JSNativeCall);

void BareNativeCall(benchmark::State& state)
{
	RunLoop(state, "bareVector");
}
BENCHMARK(BareNativeCall)->Name("Baseline_JSNativeCall");

void JSNativeCallNumber(benchmark::State& state)
{
	RunLoop(state, "reflectedSum");
}
BENCHMARK(JSNativeCallNumber);

void BareNativeCallNumber(benchmark::State& state)
{
	RunLoop(state, "bareSum");
}
BENCHMARK(BareNativeCallNumber)->Name("Baseline_JSNativeCallNumber");

} // namespace

BENCHMARK_MAIN();
