/*
 * Measures how much script time each resource spends in each VM. Update samples at most once per
 * SAMPLE_NANOSECONDS and advances a ring of WINDOW_SECONDS slots. Sample reads the cumulative time
 * and entry counters of each environment and stores the differences since the last sample in a
 * series per resource name and VM id. Get turns each series into per-second rates and totals,
 * sorted by average.
 */
#include "Scripting/ScriptTimings.h"

#include <algorithm>
#include <cstdio>

#include "Engine/VantorScripting.h"
#include "Scripting/Resource.h"
#include "Scripting/ResourceMgr.h"

namespace Vantor3D
{

CScriptTimings::CScriptTimings(CResourceMgr* pResources, CScripting* pScripting)
	: m_pResources(pResources), m_pScripting(pScripting)
{
}

// Known VM ids get display names; any other id is shown as 8 hex digits, e.g. 0x1a2b gives
// "00001a2b".
std::string CScriptTimings::GetLanguageName(uint32_t vmId)
{
	if (vmId == CScripting::GetVMId("Lua"))
		return "Lua";
	if (vmId == CScripting::GetVMId("SpiderMonkey"))
		return "JavaScript";
	if (vmId == CScripting::GetVMId("Squirrel"))
		return "Squirrel";
	char szId[16];
	snprintf(szId, sizeof(szId), "%08x", vmId);
	return szId;
}

void CScriptTimings::Update(uint64_t nowNanoseconds)
{
	// A last-sample time of zero marks the first call, which only records the baselines.
	if (m_uLastSample == 0)
	{
		m_uLastSample = nowNanoseconds;
		Sample(0.0);
		return;
	}
	if (nowNanoseconds - m_uLastSample < SAMPLE_NANOSECONDS)
		return;
	// Rates are divided by the real elapsed time rather than by the sample period, e.g. 1.5e9 ns
	// gives 1.5 s.
	double dSeconds = static_cast<double>(nowNanoseconds - m_uLastSample) / 1e9;
	m_uLastSample = nowNanoseconds;
	// The slot advances before it is written, so m_uSlot always names the newest sample.
	m_uSlot = (m_uSlot + 1) % WINDOW_SECONDS;
	Sample(dSeconds);
}

// `seconds` 0: the first look, which only sets the baselines.
void CScriptTimings::Sample(double seconds)
{
	// Series that are not seen in this pass are erased at the end.
	for (auto& entry : m_Series)
		entry.second.m_bSeen = false;
	for (const Strong<CResource>& pResource : m_pResources->GetResources())
	{
		for (size_t i = 0; i < m_pScripting->GetVMCount(); ++i)
		{
			CScriptingVM* pVM = m_pScripting->GetVMAt(i);
			CScriptEnvironment* pEnvironment = pVM ? pResource->GetEnvironment(pVM->GetId()) : nullptr;
			if (!pEnvironment)
				continue;
			tSeries& series = m_Series[{pResource->GetName(), pVM->GetId()}];
			const tScriptTime& time = pEnvironment->m_Time;
			// A new environment (the resource restarted) starts a new series.
			if (series.m_pEnvironment != pEnvironment || time.m_uNanoseconds < series.m_uLastNanoseconds)
			{
				series = tSeries();
				series.m_pEnvironment = pEnvironment;
			}
			series.m_bSeen = true;
			// These are differences since the previous sample; after a reset the baselines are
			// zero, so the first difference is the environment's whole total.
			uint64_t uNanoseconds = time.m_uNanoseconds - series.m_uLastNanoseconds;
			uint64_t uEntries = time.m_uEntries - series.m_uLastEntries;
			series.m_uLastNanoseconds = time.m_uNanoseconds;
			series.m_uLastEntries = time.m_uEntries;
			series.m_uTotalNanoseconds = time.m_uNanoseconds;
			series.m_uTotalEntries = time.m_uEntries;
			// On the first look, only the baselines are set.
			if (seconds <= 0.0)
				continue;
			series.m_rgNanoseconds[m_uSlot] = uNanoseconds;
			series.m_rgEntries[m_uSlot] = uEntries;
			series.m_dSampleSeconds[m_uSlot] = seconds;
			// m_uSamples stops growing at WINDOW_SECONDS once the ring is full.
			series.m_uSamples = std::min(series.m_uSamples + 1, WINDOW_SECONDS);
		}
	}
	for (auto it = m_Series.begin(); it != m_Series.end();)
		it = it->second.m_bSeen ? std::next(it) : m_Series.erase(it);
}

std::vector<tResourceTiming> CScriptTimings::Get() const
{
	std::vector<tResourceTiming> timings;
	for (const auto& entry : m_Series)
	{
		const tSeries& series = entry.second;
		tResourceTiming timing;
		timing.m_Resource = entry.first.first;
		timing.m_Language = GetLanguageName(entry.first.second);
		timing.m_dTotalMs = static_cast<double>(series.m_uTotalNanoseconds) / 1e6;
		timing.m_uTotalEntries = series.m_uTotalEntries;
		double dSeconds = 0.0, dMs = 0.0, dEntries = 0.0;
		// The newest samples are the last `m_uSamples` slots up to the current one.
		for (size_t k = 0; k < series.m_uSamples; ++k)
		{
			// Walks back from the newest slot, wrapping around; with m_uSlot 2, k = 3 gives slot
			// WINDOW_SECONDS - 1.
			size_t uSlot = (m_uSlot + WINDOW_SECONDS - k) % WINDOW_SECONDS;
			double dSlotSeconds = series.m_dSampleSeconds[uSlot];
			if (dSlotSeconds <= 0.0)
				continue;
			double dSlotMs = static_cast<double>(series.m_rgNanoseconds[uSlot]) / 1e6;
			// k 0 is the newest slot; m_dLastMs is milliseconds per second within that slot.
			if (k == 0)
				timing.m_dLastMs = dSlotMs / dSlotSeconds;
			timing.m_dPeakMs = std::max(timing.m_dPeakMs, dSlotMs / dSlotSeconds);
			dSeconds += dSlotSeconds;
			dMs += dSlotMs;
			dEntries += static_cast<double>(series.m_rgEntries[uSlot]);
		}
		if (dSeconds > 0.0)
		{
			timing.m_dAverageMs = dMs / dSeconds;
			timing.m_dEntriesPerSecond = dEntries / dSeconds;
		}
		timings.push_back(std::move(timing));
	}
	// The sort is stable, so series with equal averages keep their map order.
	std::stable_sort(timings.begin(), timings.end(), [](const tResourceTiming& a, const tResourceTiming& b)
		{ return a.m_dAverageMs > b.m_dAverageMs; });
	return timings;
}

} // namespace Vantor3D
