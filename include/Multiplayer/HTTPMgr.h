// Outgoing HTTP requests for scripts, run by libcurl's multi interface without a thread
// of their own: the main loop lets them progress once per frame, so every callback runs
// on the main thread inside a frame.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vantor3D
{

class CHTTPMgr;
class CResource;
class Context;
class ReflectedNamespace;

struct tHTTPSettings
{
	// Certificates are checked against the system's CA bundle unless the owner turns it off.
	bool m_bVerifyPeer = true;
	// A request still running after this many seconds ends with a timeout.
	uint32_t m_uTimeoutSeconds = 60;
	// Bytes a request may hand to a data callback that does not decide for itself.
	uint64_t m_uMaxDelivery = 16u * 1024u * 1024u;
};

class CHTTPRequest
{
public:
	virtual ~CHTTPRequest() = default;
	// Received bytes; a result other than `size` aborts the transfer.
	virtual size_t Write(const char* data, size_t size) = 0;
	virtual void OnCompleted(CURLcode result, long httpStatus) = 0;
	// The resource whose stop cancels the request; null for none.
	virtual const CResource* GetOwner() const { return nullptr; }

private:
	friend class CHTTPMgr;
	CURL* m_pEasy = nullptr;
	size_t m_uSlot = 0;
	bool m_bAdded = false;
	// Cancelled requests call nothing more and are removed at the next chance.
	bool m_bCancelled = false;
};

class CHTTPMgr
{
public:
	static constexpr size_t MAX_REQUESTS = 1024;
	// Requests beyond this many connections wait inside libcurl, so that a full table
	// does not hold a thousand sockets open.
	static constexpr long MAX_CONNECTIONS = 32;
	static constexpr long MAX_REDIRECTS = 10;

	CHTTPMgr(Context* pContext, const tHTTPSettings& settings);
	// Ends every request without calling it.
	~CHTTPMgr();
	CHTTPMgr(const CHTTPMgr&) = delete;
	CHTTPMgr& operator=(const CHTTPMgr&) = delete;

	// Queues a GET, or a POST of `postData` when it is not empty. False when every slot is
	// in use or libcurl refuses the request.
	bool Start(std::unique_ptr<CHTTPRequest> pRequest, const char* url, const std::string& postData);
	// One frame: performs the transfers and completes the finished ones.
	void Process();
	// Cancels the requests of a stopping resource; their callbacks are not called again.
	void CancelRequestsOf(const CResource* pResource);

	size_t GetRunningCount() const { return m_uRunning; }
	bool HasMultiHandle() const { return m_pMulti != nullptr; }
	const tHTTPSettings& GetSettings() const { return m_Settings; }
	// For requests started afterwards.
	void SetSettings(const tHTTPSettings& settings) { m_Settings = settings; }

	// httpGet(url, postData, onData, onComplete).
	void RegisterFunctions(ReflectedNamespace& global);

private:
	static size_t WriteCallback(char* data, size_t size, size_t count, void* pUser);
	// Detaches and deletes the request in the slot without calling it.
	void Discard(size_t slot);
	void AddPending();

	Context* m_pContext;
	tHTTPSettings m_Settings;
	CURLM* m_pMulti = nullptr;
	std::unique_ptr<CHTTPRequest> m_rgRequests[MAX_REQUESTS];
	size_t m_uRunning = 0;
	// libcurl refuses multi calls from its callbacks; what they start or cancel waits
	// until the perform has returned.
	bool m_bPerforming = false;
	std::vector<size_t> m_Pending;
};

} // namespace Vantor3D
