// Checks join passwords on worker threads: one bcrypt check (cost 10) takes tens of
// milliseconds, and a burst of connect requests must not stall the frame for the
// players already in the game. Checks wait in one queue per source address and the
// workers serve the addresses in turn, one check per address at a time, so a flood
// from a few addresses delays a player from another by a round, not by the flood.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Network/NetServer.h"

namespace Vantor3D
{
class Thread;
}

// What a connect request carried, kept while its password is being checked.
struct tConnectRequest
{
	Vantor3D::NetPeer m_pPeer = nullptr;
	char m_szAddress[128] = {};
	std::string m_Password;
	std::string m_Name;
	uint8_t m_ucGame = 0;
	// The name could not be read; the refusal waits until the password passed.
	bool m_bInvalidName = false;
	// The game byte was cut off: refused as the wrong game, in its turn.
	bool m_bNoGame = false;
};

class CPasswordVerifier
{
public:
	struct tResult
	{
		uint64_t m_uTicket;
		bool m_bMatches;
	};

	// `workers` 0: one per core.
	explicit CPasswordVerifier(size_t workers = 0);
	~CPasswordVerifier();
	CPasswordVerifier(const CPasswordVerifier&) = delete;
	CPasswordVerifier& operator=(const CPasswordVerifier&) = delete;

	// Before the first Submit; 0: one per core.
	void SetWorkerCount(size_t workers);
	// Queues a check of `password` against the stored record behind the other checks from
	// `source`; 0 when no worker could start.
	uint64_t Submit(const std::string& source, const std::string& password, const std::string& stored);
	// The check is no longer wanted; one already running still reports.
	void Cancel(uint64_t ticket);
	// Moves the finished checks into `out`, in the order they finished.
	void TakeResults(std::vector<tResult>& out);
	size_t GetPendingCount();
	void Stop();

private:
	struct tJob
	{
		uint64_t m_uTicket;
		std::string m_Password;
		std::string m_Stored;
	};

	struct tSource
	{
		std::deque<tJob> m_Jobs;
		bool m_bChecking = false;
	};

	int WorkerMain();
	bool StartWorkers();

	std::mutex m_Mutex;
	std::condition_variable m_JobReady;
	std::map<std::string, tSource> m_Sources;
	// Sources with a check waiting and none running, in the order they are served.
	std::deque<std::string> m_Turns;
	std::vector<tResult> m_Results;
	uint64_t m_uNextTicket = 1;
	size_t m_uWaiting = 0;
	size_t m_uRunning = 0;
	size_t m_uWorkerCount = 0;
	bool m_bStop = false;
	std::vector<std::unique_ptr<Vantor3D::Thread>> m_Workers;
};
