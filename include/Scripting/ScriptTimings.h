// Rolling figures of the time each resource's scripts take, per language, read from the
// totals that the languages' entries keep in each environment (VantorScriptClock.h).
// Sampled once a second by the frame loop; the figures cover the last ten seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Vantor3D
{

class CResourceMgr;
class CScripting;
class CScriptEnvironment;

struct tResourceTiming
{
	std::string m_Resource;
	std::string m_Language;
	// Milliseconds of script time in the last whole second, and per second over the window.
	double m_dLastMs = 0.0;
	double m_dAverageMs = 0.0;
	// The busiest second in the window.
	double m_dPeakMs = 0.0;
	double m_dEntriesPerSecond = 0.0;
	// Since the resource started in that language.
	double m_dTotalMs = 0.0;
	uint64_t m_uTotalEntries = 0;
};

class CScriptTimings
{
public:
	static constexpr size_t WINDOW_SECONDS = 10;
	static constexpr uint64_t SAMPLE_NANOSECONDS = 1000000000ull;

	CScriptTimings(CResourceMgr* pResources, CScripting* pScripting);

	// Takes a sample when a second has passed since the last one; cheap otherwise.
	void Update(uint64_t nowNanoseconds);
	// Every running resource with an environment, busiest (window average) first.
	std::vector<tResourceTiming> Get() const;
	// "Lua", "JavaScript", "Squirrel", or the VM's id in hexadecimal.
	static std::string GetLanguageName(uint32_t vmId);

private:
	struct tSeries
	{
		const CScriptEnvironment* m_pEnvironment = nullptr;
		uint64_t m_uLastNanoseconds = 0;
		uint64_t m_uLastEntries = 0;
		uint64_t m_rgNanoseconds[WINDOW_SECONDS] = {};
		uint64_t m_rgEntries[WINDOW_SECONDS] = {};
		size_t m_uSamples = 0;
		double m_dSampleSeconds[WINDOW_SECONDS] = {};
		uint64_t m_uTotalNanoseconds = 0;
		uint64_t m_uTotalEntries = 0;
		bool m_bSeen = false;
	};

	void Sample(double seconds);

	CResourceMgr* m_pResources;
	CScripting* m_pScripting;
	uint64_t m_uLastSample = 0;
	size_t m_uSlot = 0;
	// Keyed by resource name and VM id; a series ends with its environment.
	std::map<std::pair<std::string, uint32_t>, tSeries> m_Series;
};

} // namespace Vantor3D
