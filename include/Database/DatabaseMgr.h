// The connections of scripts, on the main thread: opens them from URLs, keeps each
// job's callback, calls the callbacks of finished jobs once per frame, and ties every
// connection to the resource that opened it, as CHTTPMgr does with requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Database/Database.h"

namespace Vantor3D
{

class CResource;
class ReflectedClass;

struct tDatabaseSettings
{
	// Real directory of "sqlite:NAME" files; created when missing.
	std::string m_DataDirectory;
	// What an open without a URL connects to.
	std::string m_DefaultURL = "sqlite:server";
	uint32_t m_uBusyTimeoutMs = 5000;
	// How long the server's shutdown waits for queued and running queries.
	uint32_t m_uShutdownWaitMs = 5000;
	size_t m_uMaxConnections = 64;
};

// What a finished job hands to its caller on the main thread.
using DbCallback = std::function<void(tDbResult& result)>;

class CDatabaseMgr
{
public:
	explicit CDatabaseMgr(const tDatabaseSettings& settings);
	// Waits for every connection up to the shutdown bound, logging what it abandons.
	~CDatabaseMgr();
	CDatabaseMgr(const CDatabaseMgr&) = delete;
	CDatabaseMgr& operator=(const CDatabaseMgr&) = delete;

	// A new connection's id (its worker connects at its first job), or 0 with `error` set.
	// "sqlite:NAME" is a file in the data directory; "postgresql://..." (or "postgres://")
	// a server. The URL never reaches a log.
	uint32_t Open(const std::string& url, const CResource* pOwner, std::string& error);
	// Queues a job; the callback runs in a later Process unless the connection or its
	// resource closes first. False (no callback) when the connection is closed.
	bool Submit(uint32_t uConnection, tDbJob job, DbCallback callback);
	// Runs the job and blocks until it has finished.
	bool Run(uint32_t uConnection, tDbJob job, tDbResult& result);
	// Queued jobs still run; their callbacks are dropped.
	void Close(uint32_t uConnection);
	bool IsOpen(uint32_t uConnection) const { return m_Entries.count(uConnection) != 0; }
	// "sqlite" or "postgresql", or null for a closed connection.
	const char* GetBackendName(uint32_t uConnection) const;
	// One frame: calls the callbacks of finished jobs and lets closed connections go.
	void Process();
	void CloseConnectionsOf(const CResource* pResource);
	// Stops every connection, waiting up to the shutdown bound; returns the abandoned jobs.
	size_t Shutdown();

	size_t GetOpenCount() const { return m_Entries.size(); }
	size_t GetClosingCount() const { return m_Closing.size(); }
	const tDatabaseSettings& GetSettings() const { return m_Settings; }
	void SetSettings(const tDatabaseSettings& settings) { m_Settings = settings; }

	// The script class of connection handles, set where the script functions are registered.
	ReflectedClass* m_pHandleClass = nullptr;

	// True when NAME is a plain file name that stays in the data directory.
	static bool IsSafeName(const std::string& name);

private:
	struct tEntry
	{
		std::unique_ptr<CDbConnection> m_pConnection;
		const CResource* m_pOwner = nullptr;
		bool m_bPostgres = false;
		std::unordered_map<uint64_t, DbCallback> m_Callbacks;
	};

	tDatabaseSettings m_Settings;
	uint32_t m_uNextId = 1;
	std::unordered_map<uint32_t, std::unique_ptr<tEntry>> m_Entries;
	// Closed connections finishing their queues.
	std::vector<std::unique_ptr<CDbConnection>> m_Closing;
	bool m_bShutDown = false;
};

} // namespace Vantor3D
