// A native called from Squirrel through the reflected binding, against a bare Squirrel
// native closure doing the same work in the same VM (Baseline_*). Each iteration is a
// Squirrel loop of CALLS calls. `SquirrelNativeCall` takes three numbers and returns a
// new Vec3 instance; its baseline reads three numbers and returns an instance of a bare
// class holding them. `SquirrelNativeCallNumber` returns a number instead, which
// isolates the cost of the call itself from that of the result object.
#include <benchmark/benchmark.h>

#include <memory>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "SquirrelScripting/SqBinding.h"

using namespace Vantor3D;
using namespace Squirrel;

namespace
{

// Number of native calls the script's Loop makes per timed iteration, and the multiplier for the
// items processed.
constexpr int CALLS = 1000;

// Reflected native behind makeVector: reads arguments 0 to 2 as numbers into the vector's
// components and stops at the first that fails, returning false without setting a result;
// otherwise it returns the vector through the native state.
bool FunctionMakeVector(CNativeState* pState, int, void*)
{
	CVector3D value;
	if (!pState->CheckNumber(0, value.x) || !pState->CheckNumber(1, value.y) || !pState->CheckNumber(2, value.z))
		return false;
	pState->ReturnVector3D(value);
	return true;
}

// Reflected native behind sum: it checks the same arguments as FunctionMakeVector, but its result
// is one number, e.g. (1.0, 2.0, 3.0) gives 6.0.
bool FunctionSum(CNativeState* pState, int, void*)
{
	float x, y, z;
	if (!pState->CheckNumber(0, x) || !pState->CheckNumber(1, y) || !pState->CheckNumber(2, z))
		return false;
	pState->ReturnNumber(x + y + z);
	return true;
}

// Release hook for the bare instances; delete[] matches the new float[3] in BareMakeVector.
void ReleaseBareVector(void* pPointer, SqInteger)
{
	delete[] static_cast<float*>(pPointer);
}

// Free variable: the bare class.
SqResult BareMakeVector(CSqVM* v)
{
	float value[3];
	// The arguments sit at stack indices 2 to 4 because index 1 holds the receiver, so i + 2 maps
	// i = 0 to index 2.
	for (int i = 0; i < 3; ++i)
	{
		if (!GetFloat(v, i + 2, value[i]))
			return ThrowError(v, "number expected");
	}
	// Index 5 is the slot after the receiver and the three arguments, where the closure's single
	// free variable, the bare class, is found; the new instance goes on top.
	if (!CreateInstance(v, 5))
		return ThrowError(v, "no instance");
	// The three floats live on the heap because the instance outlives this call; the hook set next
	// frees them when the VM releases the instance.
	float* pValue = new float[3]{value[0], value[1], value[2]};
	SetInstanceUserPointer(v, -1, pValue);
	SetReleaseHook(v, -1, ReleaseBareVector);
	// Returning 1 tells the VM that the value on top of the stack, the instance, is the result.
	return 1;
}

SqResult BareSum(CSqVM* v)
{
	float value[3];
	for (int i = 0; i < 3; ++i)
	{
		if (!GetFloat(v, i + 2, value[i]))
			return ThrowError(v, "number expected");
	}
	// Reads its arguments as BareMakeVector does, but has no free variable; the sum is pushed and
	// returned as the single result.
	PushFloat(v, value[0] + value[1] + value[2]);
	return 1;
}

// Loop calls f n times with the same three numbers; each global wraps Loop around one of the four
// natives, so Run selects a variant by name.
const char g_szScript[] = R"(
local function Loop(f, n) {
	for (local i = 0; i < n; ++i)
		f(1.0, 2.0, 3.0);
}
::reflectedVector <- @(n) Loop(makeVector, n);
::bareVector <- @(n) Loop(bareMakeVector, n);
::reflectedSum <- @(n) Loop(sum, n);
::bareSum <- @(n) Loop(bareSumFunction, n);
)";

class CSqBench
{
public:
	CSqBench()
	{
		m_pScripting = std::make_unique<CScripting>(nullptr);
		m_pScripting->RegisterFunctions();
		// The two reflected natives are registered on the global namespace under the names the
		// script calls, each with the signature string "fff"; the Squirrel VM is then created and
		// added, and the classes are defined.
		m_pScripting->m_Global.RegisterFunction("makeVector", "fff", FunctionMakeVector);
		m_pScripting->m_Global.RegisterFunction("sum", "fff", FunctionSum);
		m_pVM = static_cast<CSqScripting*>(NewSqScripting(m_pScripting.get()));
		m_pScripting->AddVM(m_pVM->GetId(), m_pVM);
		m_pScripting->DefineAllClasses();
		m_pEnvironment = static_cast<CSqScriptEnvironment*>(m_pVM->CreateEnvironment("bench"));

		// Stack during setup: root table, key, then the new class; NewClosure pops the class as
		// the closure's one free variable, so NewSlot at -3 reaches the root table, and Pop(t, 1)
		// finally removes it.
		CSqVM* t = m_pEnvironment->GetThread();
		m_pEnvironment->PushRootTable(t);
		PushString(t, "bareMakeVector");
		NewClass(t, false);
		NewClosure(t, BareMakeVector, 1);
		NewSlot(t, -3, false);
		PushString(t, "bareSumFunction");
		// Zero free variables, because BareSum needs no class.
		NewClosure(t, BareSum, 0);
		NewSlot(t, -3, false);
		Pop(t, 1);

		// sizeof minus 1 leaves the literal's terminating null out of the stream; running the
		// script defines the four globals that Run looks up.
		auto pStream = Strong<CMemoryStream>::Adopt(
			new CMemoryStream(const_cast<char*>(g_szScript), sizeof(g_szScript) - 1, CMemoryStream::MODE_READ));
		m_pEnvironment->DoFile(pStream, "bench.nut");
	}

	~CSqBench()
	{
		// The environment is destroyed while m_pScripting, with which the VM was registered, still
		// exists.
		m_pEnvironment->Destroy();
		m_pScripting.reset();
	}

	// Looks up the named global in the root table and calls it with the root table as this and
	// calls as its one argument, discarding the result; returns false if the lookup or the call
	// fails.
	bool Run(const char* function, int calls)
	{
		CSqVM* t = m_pEnvironment->GetThread();
		SqInteger top = GetTop(t);
		m_pEnvironment->PushRootTable(t);
		PushString(t, function);
		// Get replaces the key on top with its value from the table at -2, leaving the function on
		// the stack.
		bool bResult = Get(t, -2);
		if (bResult)
		{
			m_pEnvironment->PushRootTable(t);
			PushInteger(t, calls);
			// The environment is current only for the duration of the call, so the natives run
			// with it, and it is popped again whether or not the call succeeded.
			m_pVM->PushScriptEnvironment(m_pEnvironment);
			bResult = Call(t, 2, false, true);
			m_pVM->PopScriptEnvironment();
		}
		// Restoring the saved top drops the root table, the function and anything left by a failed
		// call, so repeated Runs keep the stack at the same height.
		SetTop(t, top);
		return bResult;
	}

private:
	std::unique_ptr<CScripting> m_pScripting;
	CSqScripting* m_pVM;
	CSqScriptEnvironment* m_pEnvironment;
};

// Each benchmark builds its own VM; one untimed call first checks that the named function runs,
// and the benchmark is skipped with an error if it does not.
void RunLoop(benchmark::State& state, const char* function)
{
	CSqBench bench;
	if (!bench.Run(function, 1))
	{
		state.SkipWithError("the script failed");
		return;
	}
	for (auto _ : state)
		benchmark::DoNotOptimize(bench.Run(function, CALLS));
	// Items are native calls: e.g. 2,000 iterations report 2,000,000 items.
	state.SetItemsProcessed(state.iterations() * CALLS);
}

void SquirrelNativeCall(benchmark::State& state)
{
	RunLoop(state, "reflectedVector");
}
BENCHMARK(SquirrelNativeCall);

void BareNativeCall(benchmark::State& state)
{
	RunLoop(state, "bareVector");
}
// Registered under the Baseline_ name so that it pairs with SquirrelNativeCall.
BENCHMARK(BareNativeCall)->Name("Baseline_SquirrelNativeCall");

void SquirrelNativeCallNumber(benchmark::State& state)
{
	RunLoop(state, "reflectedSum");
}
BENCHMARK(SquirrelNativeCallNumber);

void BareNativeCallNumber(benchmark::State& state)
{
	RunLoop(state, "bareSum");
}
BENCHMARK(BareNativeCallNumber)->Name("Baseline_SquirrelNativeCallNumber");

} // namespace

BENCHMARK_MAIN();
