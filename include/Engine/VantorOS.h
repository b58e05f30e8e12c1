// The small OS layer: a monotonic performance counter and symbol lookup.
#pragma once

#include <cstdint>

namespace Vantor3D
{

class OS
{
public:
	// Runs once; later calls do nothing.
	static void Initialise();
	static uint64_t GetPerformanceCounter();
	static uint64_t GetPerformanceFrequency();
	// Milliseconds since Initialise, in 64-bit integer arithmetic.
	static uint64_t GetMillisecondsSinceStart();
	// dlsym of the name, then of the name with one "_" in front.
	static void* LoadFunction(void* library, const char* name);
};

} // namespace Vantor3D
