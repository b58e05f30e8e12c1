// What the remote console adds for the browser panel and against password guessing:
// the login limit per address, the log feed that panels subscribe to, and the check of
// a WebSocket upgrade's Origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/VantorLog.h"

struct lws;

// Password attempts per address: a few are free, then each failure doubles the wait
// before the next attempt is checked at all. Only the remote console uses it, so players
// are never slowed. Times are in milliseconds of any monotonic clock.
class CLoginLimiter
{
public:
	static constexpr uint32_t FREE_FAILURES = 5;
	static constexpr uint64_t FIRST_DELAY_MS = 1000;
	static constexpr uint64_t MAX_DELAY_MS = 60000;
	// An address that has not failed for this long starts afresh.
	static constexpr uint64_t FORGET_AFTER_MS = 10 * 60 * 1000;
	static constexpr size_t MAX_ADDRESSES = 10000;

	// False while the address must wait; `waitMs` says how long.
	bool MayTry(const std::string& address, uint64_t nowMs, uint64_t& waitMs);
	// The wait this failure starts, in milliseconds; 0 for a success or a free failure.
	uint64_t Record(const std::string& address, bool success, uint64_t nowMs);

private:
	struct tAddress
	{
		uint32_t m_uFailures = 0;
		uint64_t m_uNextTry = 0;
		uint64_t m_uLastFailure = 0;
	};
	void Prune(uint64_t nowMs);

	std::unordered_map<std::string, tAddress> m_Addresses;
};

// Collects log lines from every thread for the connections that asked for them; the
// main thread takes them after each poll. A line written while a connection's own
// command runs is in that command's reply already and is not fed to it again.
class CRConLogFeed : public Vantor3D::ILogSink
{
public:
	static constexpr size_t MAX_QUEUED = 2000;

	struct tLine
	{
		Vantor3D::eLogType m_eType;
		std::string m_Text;
		lws* m_pExcept;
	};

	CRConLogFeed();
	~CRConLogFeed() override;
	CRConLogFeed(const CRConLogFeed&) = delete;
	CRConLogFeed& operator=(const CRConLogFeed&) = delete;

	// The connection whose command runs now on the main thread, or null.
	void SetRunning(lws* pConnection) { m_pRunning = pConnection; }
	void Take(std::vector<tLine>& lines);

private:
	void OnLogMessage(Vantor3D::eLogType type, const char* text) override;

	std::mutex m_Mutex;
	std::deque<tLine> m_Lines;
	std::thread::id m_MainThread;
	lws* m_pRunning = nullptr;
	size_t m_uDropped = 0;
};

// True when a WebSocket upgrade may go on: no Origin header (a program, not a page), or
// an Origin naming the same host and port the request was sent to. A page of another
// site must not drive the console through an administrator's browser.
bool IsSameOriginUpgrade(lws* pConnection);
bool IsSameOrigin(const std::string& origin, const std::string& host);
// The peer's address as text, empty when unknown.
std::string PeerAddress(lws* pConnection);
