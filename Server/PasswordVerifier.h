// Checks join passwords on a worker thread: one bcrypt check (cost 10) takes tens of
// milliseconds, and a burst of connect requests must not stall the frame for the
// players already in the game.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

	CPasswordVerifier() = default;
	~CPasswordVerifier();
	CPasswordVerifier(const CPasswordVerifier&) = delete;
	CPasswordVerifier& operator=(const CPasswordVerifier&) = delete;

	// Queues a check of `password` against the stored record; 0 when no worker could start.
	uint64_t Submit(const std::string& password, const std::string& stored);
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

	int WorkerMain();

	std::mutex m_Mutex;
	std::condition_variable m_JobReady;
	std::deque<tJob> m_Jobs;
	std::vector<tResult> m_Results;
	uint64_t m_uNextTicket = 1;
	size_t m_uRunning = 0;
	bool m_bStop = false;
	std::unique_ptr<Vantor3D::Thread> m_pThread;
};
