#include "Engine/VantorScriptClock.h"

#include <time.h>

namespace Vantor3D
{

namespace
{

struct tEntry
{
	tScriptTime* m_pTime;
	uint64_t m_uStart;
	// Time of the entries nested in this one, which they were charged themselves.
	uint64_t m_uNested;
};

// Scripts run on the main thread; a stack per thread keeps a stray caller harmless.
thread_local tEntry t_rgStack[CScriptClock::MAX_DEPTH];
thread_local size_t t_uDepth = 0;

} // namespace

uint64_t CScriptClock::Now()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void CScriptClock::Enter(tScriptTime* pTime)
{
	size_t uDepth = t_uDepth++;
	if (uDepth >= MAX_DEPTH)
		return;
	t_rgStack[uDepth] = {pTime, Now(), 0};
}

void CScriptClock::Leave()
{
	if (t_uDepth == 0)
		return;
	size_t uDepth = --t_uDepth;
	if (uDepth >= MAX_DEPTH)
		return;
	tEntry& entry = t_rgStack[uDepth];
	uint64_t uElapsed = Now() - entry.m_uStart;
	if (entry.m_pTime)
	{
		entry.m_pTime->m_uNanoseconds += uElapsed > entry.m_uNested ? uElapsed - entry.m_uNested : 0;
		++entry.m_pTime->m_uEntries;
		if (uDepth > 0)
			t_rgStack[uDepth - 1].m_uNested += uElapsed;
	}
	else if (uDepth > 0)
		t_rgStack[uDepth - 1].m_uNested += entry.m_uNested;
}

} // namespace Vantor3D
