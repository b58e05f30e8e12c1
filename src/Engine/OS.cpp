/*
 * Supplies a high-resolution counter, its ticks per second, milliseconds since first use, and
 * symbol lookup in loaded libraries. The first call to any timing function picks the clock once
 * for the process. If CLOCK_MONOTONIC_RAW works, the counter is in nanoseconds; otherwise it is
 * gettimeofday in microseconds. That same first call also records the start reading.
 */
#include "Engine/VantorOS.h"

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>
#include <string>

namespace Vantor3D
{

namespace
{

bool g_bMonotonicRaw = false;
uint64_t g_uFrequency = 1000000;
uint64_t g_uStart = 0;
std::once_flag g_InitialiseOnce;

uint64_t ReadCounter()
{
	if (g_bMonotonicRaw)
	{
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
		return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
	}
	timeval tv;
	gettimeofday(&tv, nullptr);
	return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

} // namespace

void OS::Initialise()
{
	std::call_once(g_InitialiseOnce, [] {
		timespec ts;
		if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0)
		{
			g_bMonotonicRaw = true;
			g_uFrequency = 1000000000ull;
		}
		g_uStart = ReadCounter();
	});
}

uint64_t OS::GetPerformanceCounter()
{
	Initialise();
	return ReadCounter();
}

uint64_t OS::GetPerformanceFrequency()
{
	Initialise();
	return g_uFrequency;
}

uint64_t OS::GetMillisecondsSinceStart()
{
	Initialise();
	// Split to keep (counter * 1000) from overflowing on long uptimes.
	uint64_t uElapsed = ReadCounter() - g_uStart;
	// For example, 2.5 seconds at 1000000000 ticks per second gives 2 * 1000 + 500000000 * 1000 /
	// 1000000000 = 2500.
	return (uElapsed / g_uFrequency) * 1000 + (uElapsed % g_uFrequency) * 1000 / g_uFrequency;
}

void* OS::LoadFunction(void* library, const char* name)
{
	void* pSymbol = dlsym(library, name);
	if (!pSymbol)
	{
		// Retries with a leading underscore, for libraries that export their names that way.
		std::string underscored = "_";
		underscored += name;
		pSymbol = dlsym(library, underscored.c_str());
	}
	return pSymbol;
}

} // namespace Vantor3D
