// What the server measures about itself for the operator: frame times, traffic rates and
// the script timings, and the metrics page built from them once a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engine/VantorCounters.h"
#include "OperatorCommands.h"
#include "Scripting/ScriptTimings.h"

namespace Vantor3D
{
class CNetObjectMgr;
}

// Inputs of the metrics page that only the server knows.
struct tMonitorFacts
{
	tOperatorStatus m_Status;
	const Vantor3D::CNetObjectMgr* m_pElements = nullptr;
};

class CServerMonitor
{
public:
	static constexpr size_t FRAME_SAMPLES = 1024;

	CServerMonitor(Vantor3D::CResourceMgr* pResources, Vantor3D::CScripting* pScripting);

	// After each frame's work (the sleep not counted).
	void OnFrame(uint64_t workNanoseconds, uint64_t nowNanoseconds);
	// True when a new second has been sampled (rates and timings changed).
	bool HasNewSecond() { bool bNew = m_bNewSecond; m_bNewSecond = false; return bNew; }

	// Percentile (0..1) of the recent frames' work, in milliseconds.
	double GetFramePercentileMs(double fraction) const;
	double GetBytesInPerSecond() const { return m_dBytesInPerSecond; }
	double GetBytesOutPerSecond() const { return m_dBytesOutPerSecond; }
	const Vantor3D::CScriptTimings& GetTimings() const { return m_Timings; }

	// The Prometheus text exposition of everything measured.
	std::string RenderMetrics(const tMonitorFacts& facts) const;

private:
	Vantor3D::CScriptTimings m_Timings;
	Vantor3D::tTimeHistogram m_FrameHistogram;
	std::vector<uint64_t> m_FrameSamples;
	size_t m_uNextFrameSample = 0;
	uint64_t m_uLastSecond = 0;
	uint64_t m_uLastBytesIn = 0;
	uint64_t m_uLastBytesOut = 0;
	double m_dBytesInPerSecond = 0.0;
	double m_dBytesOutPerSecond = 0.0;
	bool m_bNewSecond = false;
};

// Text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);
