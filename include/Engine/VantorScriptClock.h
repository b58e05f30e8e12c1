// Time spent inside scripts, charged to the environment (one resource in one language)
// whose code ran. Every entry into a VM with an environment (a handler, a timer, a
// command, a network event, an export, a script file) passes through the language's
// enter and leave, and only there is the clock read: two reads of a monotonic clock
// per entry, nothing per instruction.
//
// Entries nest (a Lua handler triggers an event that a JavaScript handler takes): each
// environment is charged its own time only, so nested time is taken off the outer one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantor3D
{

// Totals since the environment was made; readers take differences.
struct tScriptTime
{
	uint64_t m_uNanoseconds = 0;
	uint64_t m_uEntries = 0;
};

class CScriptClock
{
public:
	// Deeper entries still run; their time stays with the entry below them.
	static constexpr size_t MAX_DEPTH = 64;

	// `pTime` null: an entry that belongs to no environment, charged to the one around it.
	static void Enter(tScriptTime* pTime);
	static void Leave();
	// The monotonic clock the entries use, in nanoseconds.
	static uint64_t Now();
};

// Enter on construction, leave on destruction.
class CScriptClockScope
{
public:
	explicit CScriptClockScope(tScriptTime* pTime) { CScriptClock::Enter(pTime); }
	~CScriptClockScope() { CScriptClock::Leave(); }
	CScriptClockScope(const CScriptClockScope&) = delete;
	CScriptClockScope& operator=(const CScriptClockScope&) = delete;
};

} // namespace Vantor3D
