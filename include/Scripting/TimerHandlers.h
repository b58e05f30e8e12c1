// Script timers: setTimeout, setInterval and setImmediate, kept in a fixed table of
// slots and advanced once per frame by the frame's elapsed time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CFunction;
class CResource;
class CScripting;
class ReflectedClass;

namespace TimerHandlers
{

class CTimerHandlers;

class CScriptTimer : public CBaseObject
{
public:
	// `runs` 0 repeats until cleared.
	CScriptTimer(ReflectedClass* pClass, CTimerHandlers* pTimerHandlers, CResource* pResource, CFunction* pFunction,
		double interval, int runs, size_t argumentCount);

	// Adds the time and fires when the interval is reached; a timer that has used up its
	// runs leaves the registry.
	void Update(double seconds);
	// Calls the function; its result is ignored.
	void Execute(const CArgumentArray& arguments);

	CResource* GetResource() const { return m_pResource; }
	int GetSlot() const { return m_iSlot; }
	bool IsPending() const { return m_iSlot != -1; }

	CTimerHandlers* m_pTimerHandlers;
	CResource* m_pResource;
	// -1 while the timer has no slot.
	int m_iSlot = -1;
	double m_dInterval;
	double m_dElapsed = 0.0;
	int m_iRemainingRuns;
	CArgumentArray m_Arguments;
	Strong<CFunction> m_pFunction;
};

// The registry of pending timers, owned by whoever runs the scripts' shared services.
class CTimerHandlers
{
public:
	static constexpr size_t MAX_TIMERS = 4096;

	explicit CTimerHandlers(CScripting* pScripting);
	~CTimerHandlers();
	CTimerHandlers(const CTimerHandlers&) = delete;
	CTimerHandlers& operator=(const CTimerHandlers&) = delete;

	// Registers the script functions and the `Timer` class in the hub's global namespace.
	void RegisterFunctions();

	// A new timer without a slot (one reference owned by the caller), or null without a function.
	CScriptTimer* CreateTimer(CResource* pResource, CFunction* pFunction, double interval, int runs, size_t argumentCount);
	// Places the timer in the lowest free slot, taking a reference; false when all are in use.
	bool AddTimer(CScriptTimer* pTimer);
	// True when the timer was pending here and is now removed.
	bool RemoveTimer(CScriptTimer* pTimer);
	// The resource's timers; with null, all.
	void RemoveTimers(CResource* pResource);
	void RemoveTimers();

	// Visits the used slots in ascending order; a timer created during the pass in a
	// higher slot is visited in the same pass.
	void Update(double seconds);

	size_t GetTimerCount() const { return m_UsedCount; }
	CScriptTimer* GetTimerAt(size_t slot) const;
	CScripting* GetScripting() const { return m_pScripting; }
	ReflectedClass* GetTimerClass() const { return m_pTimerClass; }

private:
	CScripting* m_pScripting;
	ReflectedClass* m_pTimerClass = nullptr;
	// Allocated once; the walk reads only the flags of empty slots.
	std::unique_ptr<bool[]> m_pbUsed;
	std::unique_ptr<Strong<CScriptTimer>[]> m_pTimers;
	size_t m_UsedCount = 0;
};

} // namespace TimerHandlers
} // namespace Vantor3D
