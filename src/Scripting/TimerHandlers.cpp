/*
 * Script timers: setTimeout, setInterval and setImmediate each create a CScriptTimer that holds
 * the callback, the interval, the run count and copies of the extra arguments, and place it in a
 * fixed table of MAX_TIMERS slots. Update ticks every used slot, and a timer fires once its
 * elapsed time reaches the interval. A timer with a positive run count leaves the table when the
 * count runs out. Each slot holds a strong reference, and the timer's m_iSlot records its slot,
 * set to -1 on removal. The clear functions and RemoveTimers also take timers out.
 */
#include "Scripting/TimerHandlers.h"

#include <utility>

#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{
namespace TimerHandlers
{

// ---- timers ----

CScriptTimer::CScriptTimer(ReflectedClass* pClass, CTimerHandlers* pTimerHandlers, CResource* pResource,
	CFunction* pFunction, double interval, int runs, size_t argumentCount)
	: CBaseObject(pClass),
	  m_pTimerHandlers(pTimerHandlers),
	  m_pResource(pResource),
	  m_dInterval(interval),
	  m_iRemainingRuns(runs),
	  m_Arguments(argumentCount),
	  m_pFunction(pFunction)
{
}

void CScriptTimer::Update(double seconds)
{
	// After firing, the elapsed time resets to zero and the excess is dropped, so a 1 s interval
	// ticked every 0.4 s fires on the third tick (1.2 s), and again three ticks later.
	m_dElapsed += seconds;
	if (m_dElapsed < m_dInterval)
		return;
	// The callback may clear this timer and drop the last reference to it.
	Strong<CScriptTimer> pSelf(this);
	Execute(m_Arguments);
	m_dElapsed = 0.0;
	// The run count is only handled while IsPending still holds after the callback.
	if (!IsPending())
		return;
	// A run count of 0 repeats forever (setInterval); a positive count drops by one per firing,
	// and the timer leaves the table at zero, so setTimeout's 1 fires once.
	if (m_iRemainingRuns > 0 && --m_iRemainingRuns == 0)
		m_pTimerHandlers->RemoveTimer(this);
}

void CScriptTimer::Execute(const CArgumentArray& arguments)
{
	// A strong copy keeps the function alive for the whole call.
	Strong<CFunction> pFunction = m_pFunction;
	if (pFunction)
		pFunction->Call(arguments, nullptr);
}

// ---- registry ----

CTimerHandlers::CTimerHandlers(CScripting* pScripting)
	: m_pScripting(pScripting),
	  m_pbUsed(std::make_unique<bool[]>(MAX_TIMERS)),
	  m_pTimers(std::make_unique<Strong<CScriptTimer>[]>(MAX_TIMERS))
{
}

CTimerHandlers::~CTimerHandlers()
{
	RemoveTimers();
}

// The new timer's reference is adopted by the caller; a null function gives null.
CScriptTimer* CTimerHandlers::CreateTimer(CResource* pResource, CFunction* pFunction, double interval, int runs,
	size_t argumentCount)
{
	if (!pFunction)
		return nullptr;
	return new CScriptTimer(m_pTimerClass, this, pResource, pFunction, interval, runs, argumentCount);
}

bool CTimerHandlers::AddTimer(CScriptTimer* pTimer)
{
	// Refuses a timer that is already pending, and any timer once the table is full.
	if (!pTimer || pTimer->IsPending() || m_UsedCount >= MAX_TIMERS)
		return false;
	// Takes the first free slot; the table stores a strong reference.
	for (size_t i = 0; i < MAX_TIMERS; ++i)
	{
		if (m_pbUsed[i])
			continue;
		m_pbUsed[i] = true;
		m_pTimers[i] = pTimer;
		pTimer->m_iSlot = static_cast<int>(i);
		++m_UsedCount;
		return true;
	}
	// Reachable only if m_UsedCount disagrees with m_pbUsed.
	VASSERT(!"used count out of step with the slot table");
	return false;
}

bool CTimerHandlers::RemoveTimer(CScriptTimer* pTimer)
{
	if (!pTimer)
		return false;
	int iSlot = pTimer->m_iSlot;
	// The slot must hold this very timer, so a removed timer or one from another registry returns
	// false and leaves the table alone.
	if (iSlot < 0 || static_cast<size_t>(iSlot) >= MAX_TIMERS || !m_pbUsed[iSlot] || m_pTimers[iSlot] != pTimer)
		return false;
	m_pbUsed[iSlot] = false;
	--m_UsedCount;
	pTimer->m_iSlot = -1;
	// Released last: the timer's destruction may run script code, which must see a
	// consistent table.
	Strong<CScriptTimer> pReleased = std::move(m_pTimers[iSlot]);
	return true;
}

void CTimerHandlers::RemoveTimers(CResource* pResource)
{
	for (size_t i = 0; i < MAX_TIMERS; ++i)
	{
		if (!m_pbUsed[i])
			continue;
		CScriptTimer* pTimer = m_pTimers[i];
		// A null resource removes every timer.
		if (!pResource || pTimer->m_pResource == pResource)
			RemoveTimer(pTimer);
	}
}

void CTimerHandlers::RemoveTimers()
{
	RemoveTimers(nullptr);
}

CScriptTimer* CTimerHandlers::GetTimerAt(size_t slot) const
{
	return slot < MAX_TIMERS && m_pbUsed[slot] ? m_pTimers[slot].GetPointer() : nullptr;
}

void CTimerHandlers::Update(double seconds)
{
	for (size_t i = 0; i < MAX_TIMERS; ++i)
	{
		if (!m_pbUsed[i])
			continue;
		// The strong copy keeps the timer alive if its callback clears it. m_pbUsed is checked
		// again for each slot, so timers removed by a callback are skipped, while timers added to
		// later slots tick in this same pass.
		Strong<CScriptTimer> pTimer = m_pTimers[i];
		pTimer->Update(seconds);
	}
}

// ---- script interface ----

namespace
{

// Shared by the three set functions: the function, then the delay unless `immediate`,
// then the extra arguments.
bool CreateScriptTimer(CNativeState* pState, CTimerHandlers* pRegistry, bool immediate, int runs)
{
	// For setImmediate the interval stays 0, so the timer fires on the next Update.
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	double dInterval = 0.0;
	size_t firstExtra = 1;
	if (!immediate)
	{
		uint32_t uMilliseconds;
		if (!pState->CheckNumber(1, uMilliseconds))
			return false;
		// E.g. 1500 ms gives an interval of 1.5 s.
		dInterval = uMilliseconds / 1000.0;
		firstExtra = 2;
	}
	// A full table gives the script null rather than an error.
	if (pRegistry->GetTimerCount() >= CTimerHandlers::MAX_TIMERS)
	{
		pState->ReturnNull();
		return true;
	}
	size_t argumentCount = pState->GetArgumentCount();
	size_t extraCount = argumentCount > firstExtra ? argumentCount - firstExtra : 0;
	Strong<CScriptTimer> pTimer =
		Strong<CScriptTimer>::Adopt(pRegistry->CreateTimer(pState->GetResource(), pFunction, dInterval, runs, extraCount));
	if (!pTimer || !pRegistry->AddTimer(pTimer))
	{
		pState->ReturnNull();
		return true;
	}
	// E.g. setTimeout(f, 100, a, b) has firstExtra 2, argumentCount 4 and extraCount 2; each extra
	// argument gets an added reference before the timer's array takes ownership of it.
	for (size_t i = firstExtra; i < argumentCount; ++i)
	{
		CArgument* pArgument = pState->GetArgument(i);
		pArgument->AddRef();
		pTimer->m_Arguments.AddAndOwn(pArgument);
	}
	pState->ReturnObject(pTimer);
	return true;
}

bool FunctionTimerSetTimeout(CNativeState* pState, int, void* pUserData)
{
	return CreateScriptTimer(pState, static_cast<CTimerHandlers*>(pUserData), false, 1);
}

bool FunctionTimerSetInterval(CNativeState* pState, int, void* pUserData)
{
	return CreateScriptTimer(pState, static_cast<CTimerHandlers*>(pUserData), false, 0);
}

bool FunctionTimerSetImmediate(CNativeState* pState, int, void* pUserData)
{
	return CreateScriptTimer(pState, static_cast<CTimerHandlers*>(pUserData), true, 1);
}

// clearTimeout, clearInterval and clearImmediate: any of them cancels any timer.
bool FunctionTimerClear(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CTimerHandlers*>(pUserData);
	CScriptTimer* pTimer;
	// A non-timer argument fails the call; RemoveTimer gives false for a timer that is not in the
	// table.
	if (!pState->CheckClass(pRegistry->GetTimerClass(), 0, false, &pTimer))
		return false;
	pState->ReturnBoolean(pRegistry->RemoveTimer(pTimer));
	return true;
}

} // namespace

void CTimerHandlers::RegisterFunctions()
{
	ReflectedNamespace& global = m_pScripting->m_Global;
	// The Timer class must exist before any set function runs, since CreateTimer passes
	// m_pTimerClass to each new timer.
	m_pTimerClass = global.NewClass("Timer");
	global.RegisterFunction("setTimeout", "ci*", FunctionTimerSetTimeout, this,
		"(function(...any values) callback, integer milliseconds, ...any values) -> Timer|null: Calls the function once after the delay with the arguments");
	global.RegisterFunction("setInterval", "ci*", FunctionTimerSetInterval, this,
		"(function(...any values) callback, integer milliseconds, ...any values) -> Timer|null: Calls the function every period with the arguments");
	global.RegisterFunction("setImmediate", "c*", FunctionTimerSetImmediate, this,
		"(function(...any values) callback, ...any values) -> Timer|null: Calls the function once at the next frame");
	global.RegisterFunction("clearTimeout", "x", FunctionTimerClear, this,
		"(Timer timer) -> boolean: Cancels a timer");
	global.RegisterFunction("clearInterval", "x", FunctionTimerClear, this,
		"(Timer timer) -> boolean: Cancels a timer");
	global.RegisterFunction("clearImmediate", "x", FunctionTimerClear, this,
		"(Timer timer) -> boolean: Cancels a timer");
}

} // namespace TimerHandlers
} // namespace Vantor3D
