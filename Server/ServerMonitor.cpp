/*
 * Collects per-frame work times and once-a-second traffic rates for the server, and renders them
 * with the shared counters into a Prometheus text page. OnFrame runs after each frame's work. It
 * feeds a histogram and a ring of up to FRAME_SAMPLES entries, and updates the script timings.
 * Every full second it turns the growth of the byte counters into rates and raises the flag that
 * HasNewSecond reads and clears. GetFramePercentileMs works on a copy of the ring, so the ring
 * keeps its arrival order. RenderMetrics reads the atomic counters with relaxed loads, adds the
 * facts passed in, and builds its text through the local CExposition writer.
 */
#include "ServerMonitor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/Protocol.h"

using namespace Vantor3D;

namespace
{

// Label values of the refusal reasons (disconnect reason codes).
const char* ReasonLabel(size_t reason)
{
	switch (reason)
	{
	case DISCONNECT_SERVER_FULL: return "server_full";
	case DISCONNECT_UNSUPPORTED_CLIENT: return "unsupported_client";
	case DISCONNECT_WRONG_GAME: return "wrong_game";
	case DISCONNECT_WRONG_PASSWORD: return "wrong_password";
	case DISCONNECT_BANNED: return "banned";
	case DISCONNECT_ADDRESS: return "address";
	case DISCONNECT_INVALID_NICKNAME: return "invalid_nickname";
	case DISCONNECT_NICKNAME_IN_USE: return "nickname_in_use";
	// A null result tells RenderMetrics the code has no name, so that code is printed as code_N,
	// and only once its count is above zero.
	default: return nullptr;
	}
}

// Maps the value of GetType to a label of the quorrel_elements gauge by exact match only, so each
// object counts under one label and any unlisted value counts as other.
const char* ElementTypeLabel(int32_t type)
{
	switch (type)
	{
	case 0: return "element";
	case 6: return "entity";
	case 14: return "ped";
	case 30: return "player";
	case 38: return "vehicle";
	case 70: return "dummy";
	case 134: return "object";
	default: return "other";
	}
}

// A label value with backslash, quote and line feed escaped.
std::string LabelValue(const std::string& text)
{
	// Example: the name a"b becomes a\"b, so the value stays inside the label's quotes.
	std::string out;
	for (char c : text)
	{
		if (c == '\\' || c == '"')
		{
			out += '\\';
			out += c;
		}
		else if (c == '\n')
			out += "\\n";
		else
			out += c;
	}
	return out;
}

// Accumulates one exposition text: Family writes the HELP and TYPE lines, which must come before
// that family's values, Value writes one sample line, and Text returns all written so far.
class CExposition
{
public:
	void Family(const char* name, const char* type, const char* help)
	{
		Append("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
	}
	void Value(const char* name, const std::string& labels, double value)
	{
		// Labels arrive already formatted as key="value" pairs, and braces are added only when
		// there are any; %.17g prints enough digits for any double to read back unchanged.
		Append("%s%s%s%s %.17g\n", name, labels.empty() ? "" : "{", labels.c_str(), labels.empty() ? "" : "}", value);
	}
	void Histogram(const char* name, const char* help, const tTimeHistogram& histogram)
	{
		Family(name, "histogram", help);
		// Buckets are stored per interval but exposed cumulatively: per-bucket counts 3, 5 and 2
		// are printed as 3, 8 and 10, the last being the +Inf bucket.
		uint64_t uCumulative = 0;
		char szLabel[64];
		for (size_t i = 0; i < tTimeHistogram::BUCKETS; ++i)
		{
			uCumulative += histogram.m_rgBuckets[i].load(std::memory_order_relaxed);
			if (i + 1 < tTimeHistogram::BUCKETS)
				snprintf(szLabel, sizeof(szLabel), "le=\"%g\"", tTimeHistogram::BOUNDS[i]);
			else
				snprintf(szLabel, sizeof(szLabel), "le=\"+Inf\"");
			Value((std::string(name) + "_bucket").c_str(), szLabel, static_cast<double>(uCumulative));
		}
		// The histogram keeps nanoseconds; dividing by 1e9 gives the seconds that the metric name
		// promises.
		Value((std::string(name) + "_sum").c_str(), "",
			static_cast<double>(histogram.m_uNanoseconds.load(std::memory_order_relaxed)) / 1e9);
		// The buckets were read one by one; the count is their sum so that the two agree.
		Value((std::string(name) + "_count").c_str(), "", static_cast<double>(uCumulative));
	}
	const std::string& Text() const { return m_Text; }

private:
	template <typename... T> void Append(const char* format, T... values)
	{
		char szLine[1024];
		// snprintf returns the length it wanted, so a line over 1023 characters is cut to what fit
		// in the buffer, and a failed or empty format appends nothing.
		int iLength = snprintf(szLine, sizeof(szLine), format, values...);
		if (iLength > 0)
			m_Text.append(szLine, std::min(static_cast<size_t>(iLength), sizeof(szLine) - 1));
	}

	std::string m_Text;
};

} // namespace

std::string JsonString(const std::string& text)
{
	std::string out = "\"";
	for (unsigned char c : text)
	{
		switch (c)
		{
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if (c < 0x20)
			{
				char szEscape[8];
				snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
				out += szEscape;
			}
			else
				out += static_cast<char>(c);
		}
	}
	return out + "\"";
}

CServerMonitor::CServerMonitor(CResourceMgr* pResources, CScripting* pScripting)
	: m_Timings(pResources, pScripting)
{
	// Reserving the whole ring up front keeps the push_back calls of the first frames from
	// reallocating.
	m_FrameSamples.reserve(FRAME_SAMPLES);
}

void CServerMonitor::OnFrame(uint64_t workNanoseconds, uint64_t nowNanoseconds)
{
	m_FrameHistogram.Add(workNanoseconds);
	// Until the ring is full, samples are appended; after that the slot at m_uNextFrameSample, the
	// oldest one, is overwritten. The index advances in both cases, so it returns to 0 exactly
	// when the ring fills.
	if (m_FrameSamples.size() < FRAME_SAMPLES)
		m_FrameSamples.push_back(workNanoseconds);
	else
		m_FrameSamples[m_uNextFrameSample] = workNanoseconds;
	m_uNextFrameSample = (m_uNextFrameSample + 1) % FRAME_SAMPLES;

	m_Timings.Update(nowNanoseconds);
	const tCounters& counters = GetCounters();
	uint64_t uIn = counters.m_uBytesIn.load(std::memory_order_relaxed);
	uint64_t uOut = counters.m_uBytesOut.load(std::memory_order_relaxed);
	// A zero m_uLastSecond marks the first call, which only records the baseline, so the first
	// rate covers a measured interval and not the counters' whole lifetime.
	if (m_uLastSecond == 0)
	{
		m_uLastSecond = nowNanoseconds;
		m_uLastBytesIn = uIn;
		m_uLastBytesOut = uOut;
		return;
	}
	// Rates update at most once a second, and they divide by the real elapsed time: 250000 bytes
	// in over 1.25 s gives 200000 bytes a second.
	if (nowNanoseconds - m_uLastSecond < 1000000000ull)
		return;
	double dSeconds = static_cast<double>(nowNanoseconds - m_uLastSecond) / 1e9;
	m_dBytesInPerSecond = static_cast<double>(uIn - m_uLastBytesIn) / dSeconds;
	m_dBytesOutPerSecond = static_cast<double>(uOut - m_uLastBytesOut) / dSeconds;
	m_uLastSecond = nowNanoseconds;
	m_uLastBytesIn = uIn;
	m_uLastBytesOut = uOut;
	// Set here and cleared by HasNewSecond, so a caller sees each new second once.
	m_bNewSecond = true;
}

double CServerMonitor::GetFramePercentileMs(double fraction) const
{
	if (m_FrameSamples.empty())
		return 0.0;
	// Only the copy is reordered, so the ring stays intact for the next OnFrame.
	std::vector<uint64_t> sorted = m_FrameSamples;
	// The index is fraction times the count, truncated and capped at the last sample: with 1024
	// samples, 0.99 picks index 1013 and 1.0 picks 1023.
	size_t uIndex = std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
	std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(uIndex), sorted.end());
	return static_cast<double>(sorted[uIndex]) / 1e6;
}

std::string CServerMonitor::RenderMetrics(const tMonitorFacts& facts) const
{
	const tCounters& counters = GetCounters();
	auto load = [](const std::atomic<uint64_t>& value) { return static_cast<double>(value.load(std::memory_order_relaxed)); };
	CExposition out;

	out.Family("quorrel_players", "gauge", "Admitted players.");
	out.Value("quorrel_players", "", static_cast<double>(facts.m_Status.m_uPlayers));
	out.Family("quorrel_players_max", "gauge", "Player slots.");
	out.Value("quorrel_players_max", "", static_cast<double>(facts.m_Status.m_iMaxPlayers));

	out.Family("quorrel_connections_admitted_total", "counter", "Connect requests admitted.");
	out.Value("quorrel_connections_admitted_total", "", load(counters.m_uAdmitted));
	out.Family("quorrel_connections_refused_total", "counter", "Connect requests refused, by reason.");
	// Every named reason gets a line even at zero, so its series always exists; codes without a
	// name appear only once counted.
	for (size_t i = 0; i < tCounters::MAX_REASON; ++i)
	{
		const char* pReason = ReasonLabel(i);
		double dCount = load(counters.m_rgRefused[i]);
		if (pReason)
			out.Value("quorrel_connections_refused_total", std::string("reason=\"") + pReason + "\"", dCount);
		else if (dCount > 0)
			out.Value("quorrel_connections_refused_total", "reason=\"code_" + std::to_string(i) + "\"", dCount);
	}

	out.Family("quorrel_packets_total", "counter", "Game packets through the transport, by direction.");
	out.Value("quorrel_packets_total", "direction=\"in\"", load(counters.m_uPacketsIn));
	out.Value("quorrel_packets_total", "direction=\"out\"", load(counters.m_uPacketsOut));
	out.Family("quorrel_packet_bytes_total", "counter", "Bytes of game packets (without the transport's framing), by direction.");
	out.Value("quorrel_packet_bytes_total", "direction=\"in\"", load(counters.m_uBytesIn));
	out.Value("quorrel_packet_bytes_total", "direction=\"out\"", load(counters.m_uBytesOut));

	out.Histogram("quorrel_frame_seconds", "Work of one frame of the main loop, without its sleep.", m_FrameHistogram);
	out.Histogram("quorrel_streaming_round_seconds", "One streaming round of the object manager.", counters.m_StreamRounds);
	out.Histogram("quorrel_sync_round_seconds", "One interval sync round of the object manager.", counters.m_SyncRounds);

	std::vector<tResourceTiming> timings = m_Timings.Get();
	out.Family("quorrel_script_seconds_total", "counter", "Time spent in each resource's scripts, per language.");
	// Timings are kept in milliseconds; dividing by 1000 gives seconds.
	for (const tResourceTiming& timing : timings)
		out.Value("quorrel_script_seconds_total",
			"resource=\"" + LabelValue(timing.m_Resource) + "\",language=\"" + timing.m_Language + "\"", timing.m_dTotalMs / 1000.0);
	out.Family("quorrel_script_entries_total", "counter", "Entries into each resource's scripts, per language.");
	for (const tResourceTiming& timing : timings)
		out.Value("quorrel_script_entries_total",
			"resource=\"" + LabelValue(timing.m_Resource) + "\",language=\"" + timing.m_Language + "\"",
			static_cast<double>(timing.m_uTotalEntries));

	out.Family("quorrel_resident_memory_bytes", "gauge", "Resident memory of the process.");
	out.Value("quorrel_resident_memory_bytes", "", static_cast<double>(facts.m_Status.m_uResidentKB) * 1024.0);
	out.Family("quorrel_uptime_seconds", "gauge", "Time since the main loop started.");
	out.Value("quorrel_uptime_seconds", "", facts.m_Status.m_dUptimeSeconds);
	out.Family("quorrel_resources", "gauge", "Resources known, by state.");
	out.Value("quorrel_resources", "state=\"running\"", static_cast<double>(facts.m_Status.m_uResourcesRunning));
	// Stopped resources are not counted directly but derived as all known minus running.
	out.Value("quorrel_resources", "state=\"stopped\"",
		static_cast<double>(facts.m_Status.m_uResources - facts.m_Status.m_uResourcesRunning));

	// Seeding the seven named types makes each of them appear at 0 even with no such element,
	// while other appears only once counted; std::map prints the types in alphabetical order.
	std::map<std::string, size_t> elements;
	for (const char* pType : {"element", "entity", "ped", "player", "vehicle", "dummy", "object"})
		elements[pType] = 0;
	if (facts.m_pElements)
	{
		// Slots below GetObjectSlotEnd may be empty, and a null from GetObjectAt skips them; with
		// no manager in the facts, every type reports 0.
		for (size_t i = 0; i < facts.m_pElements->GetObjectSlotEnd(); ++i)
		{
			if (const CNetObject* pObject = facts.m_pElements->GetObjectAt(i))
				++elements[ElementTypeLabel(pObject->GetType())];
		}
	}
	out.Family("quorrel_elements", "gauge", "Registered elements, by type.");
	for (const auto& entry : elements)
		out.Value("quorrel_elements", "type=\"" + entry.first + "\"", static_cast<double>(entry.second));

	out.Family("quorrel_http_requests_total", "counter", "HTTP requests to the file server and the remote-console port.");
	out.Value("quorrel_http_requests_total", "", load(counters.m_uHttpRequests));
	out.Family("quorrel_query_requests_total", "counter", "Server-browser query datagrams.");
	out.Value("quorrel_query_requests_total", "", load(counters.m_uQueryRequests));
	return out.Text();
}
