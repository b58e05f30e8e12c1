/*
 * Keeps the remote console's login delays per address, queues log lines from any thread for the
 * main thread to hand out, and checks a WebSocket upgrade's Origin against its Host header. A
 * caller asks MayTry before checking a password and then reports the outcome to Record, which
 * prunes the table when a new address would overfill it. The log feed is a sink for its whole
 * lifetime. OnLogMessage fills a bounded queue under a mutex, and Take empties that queue.
 */
#include "RConSupport.h"

#include <libwebsockets.h>
#include <strings.h>

#include <algorithm>

#include "Engine/VantorContext.h"
#include "Network/HttpResponse.h"

using namespace Vantor3D;

// ---- login limit ----

bool CLoginLimiter::MayTry(const std::string& address, uint64_t nowMs, uint64_t& waitMs)
{
	waitMs = 0;
	auto it = m_Addresses.find(address);
	if (it == m_Addresses.end())
		return true;
	// An address whose last failure is FORGET_AFTER_MS or more in the past is erased here, so it
	// starts again with free attempts.
	if (nowMs - it->second.m_uLastFailure >= FORGET_AFTER_MS)
	{
		m_Addresses.erase(it);
		return true;
	}
	if (nowMs >= it->second.m_uNextTry)
		return true;
	waitMs = it->second.m_uNextTry - nowMs;
	return false;
}

uint64_t CLoginLimiter::Record(const std::string& address, bool success, uint64_t nowMs)
{
	if (success)
	{
		m_Addresses.erase(address);
		return 0;
	}
	// Pruning runs only when a new address meets a full table; addresses already in the table keep
	// counting without it.
	if (m_Addresses.size() >= MAX_ADDRESSES && !m_Addresses.count(address))
		Prune(nowMs);
	tAddress& entry = m_Addresses[address];
	++entry.m_uFailures;
	entry.m_uLastFailure = nowMs;
	// Failures 1 to 4 are free. The fifth failure waits 1000 ms, the sixth 2000 and the seventh
	// 4000. The eleventh would wait 64000, which is capped to 60000. The shift itself is capped at
	// 16 so that it cannot overflow.
	if (entry.m_uFailures < FREE_FAILURES)
		return 0;
	uint32_t uDoublings = std::min<uint32_t>(entry.m_uFailures - FREE_FAILURES, 16);
	uint64_t uDelay = std::min(MAX_DELAY_MS, FIRST_DELAY_MS << uDoublings);
	entry.m_uNextTry = nowMs + uDelay;
	return uDelay;
}

// Forgets stale addresses, and when all are fresh the oldest half: a flood of addresses
// must not grow the table without bound.
void CLoginLimiter::Prune(uint64_t nowMs)
{
	for (auto it = m_Addresses.begin(); it != m_Addresses.end();)
		it = nowMs - it->second.m_uLastFailure >= FORGET_AFTER_MS ? m_Addresses.erase(it) : std::next(it);
	if (m_Addresses.size() < MAX_ADDRESSES)
		return;
	std::vector<uint64_t> times;
	for (const auto& entry : m_Addresses)
		times.push_back(entry.second.m_uLastFailure);
	// The median of the last-failure times decides the cut, and every entry at or below it is
	// erased, which is at least half and more when times tie. For example, times 1 to 10000 give a
	// median of 5001, and 5001 entries go.
	std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
	uint64_t uMedian = times[times.size() / 2];
	for (auto it = m_Addresses.begin(); it != m_Addresses.end();)
		it = it->second.m_uLastFailure <= uMedian ? m_Addresses.erase(it) : std::next(it);
}

// ---- log feed ----

CRConLogFeed::CRConLogFeed() : m_MainThread(std::this_thread::get_id())
{
	// The thread that constructs the feed counts as the main thread from then on.
	Context::AddLogSink(this);
}

CRConLogFeed::~CRConLogFeed()
{
	Context::RemoveLogSink(this);
}

// Under the log's lock, on any thread: only stores the line.
void CRConLogFeed::OnLogMessage(eLogType type, const char* text)
{
	// Only lines logged on the main thread skip the running connection; lines from other threads
	// go to every subscriber.
	lws* pExcept = std::this_thread::get_id() == m_MainThread ? m_pRunning : nullptr;
	std::lock_guard<std::mutex> lock(m_Mutex);
	// Past MAX_QUEUED, lines are only counted, and Take later reports that count as one warning.
	if (m_Lines.size() >= MAX_QUEUED)
	{
		++m_uDropped;
		return;
	}
	m_Lines.push_back({type, text ? text : "", pExcept});
}

void CRConLogFeed::Take(std::vector<tLine>& lines)
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	// Replaces whatever the caller's vector held with the queued lines in order, and leaves both
	// the queue and the drop count empty.
	lines.assign(std::make_move_iterator(m_Lines.begin()), std::make_move_iterator(m_Lines.end()));
	m_Lines.clear();
	if (m_uDropped)
	{
		lines.push_back({LOGTYPE_WARN, std::to_string(m_uDropped) + " log lines were dropped from the feed", nullptr});
		m_uDropped = 0;
	}
}

// ---- origin ----

bool IsSameOrigin(const std::string& origin, const std::string& host)
{
	size_t uScheme = origin.find("://");
	if (uScheme == std::string::npos || host.empty())
		return false;
	std::string scheme = origin.substr(0, uScheme);
	if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
		return false;
	std::string authority = origin.substr(uScheme + 3);
	return strcasecmp(authority.c_str(), host.c_str()) == 0;
}

bool IsSameOriginUpgrade(lws* pConnection)
{
	if (lws_hdr_total_length(pConnection, WSI_TOKEN_ORIGIN) <= 0)
		return true;
	std::string origin = HttpHeader(pConnection, WSI_TOKEN_ORIGIN);
	std::string host = HttpHeader(pConnection, WSI_TOKEN_HOST);
	if (IsSameOrigin(origin, host))
		return true;
	Context::LogWarn("Remote console: refused a WebSocket from the page %s (the console is at %s)",
		origin.empty() ? "(unreadable origin)" : origin.c_str(), host.empty() ? "(no host)" : host.c_str());
	return false;
}

std::string PeerAddress(lws* pConnection)
{
	// The zeroed buffer reads as an empty string if nothing is written into it.
	char szAddress[128] = {};
	lws_get_peer_simple(pConnection, szAddress, sizeof(szAddress));
	return szAddress;
}
