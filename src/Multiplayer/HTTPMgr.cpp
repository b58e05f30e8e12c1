/*
 * Runs HTTP requests that scripts start, through one libcurl multi handle and a fixed array of
 * request slots. httpGet builds a CHTTPRequestScript, and Start configures an easy handle, puts
 * the request in a free slot and adds it to the multi handle. Process must be called repeatedly:
 * curl_multi_perform feeds body data through WriteCallback to the request's Write, and finished
 * transfers are reaped and reported through OnCompleted. While perform runs, m_bPerforming is set:
 * new requests wait in m_Pending and cancellations are only flagged, and both are settled after
 * perform returns. The multi handle is created on the first Start and freed by Process once
 * nothing is running.
 */
#include "Multiplayer/HTTPMgr.h"

#include <algorithm>

#include "Engine/VantorArguments.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

namespace
{

// A script's request: its data callback sees every piece, its completion callback the end.
class CHTTPRequestScript : public CHTTPRequest
{
public:
	CHTTPRequestScript(CFunction* pOnData, CFunction* pOnComplete, const CResource* pOwner, std::string url,
		uint64_t uMaxDelivery)
		: m_pOnData(pOnData), m_pOnComplete(pOnComplete), m_pOwner(pOwner), m_URL(std::move(url)),
		  m_uMaxDelivery(uMaxDelivery)
	{
	}

	size_t Write(const char* data, size_t size) override
	{
		CArguments arguments;
		arguments.AddBytes(reinterpret_cast<const uint8_t*>(data), size);
		CReturnValue result;
		// The callback may stop the resource; the function stays alive until it returns.
		Strong<CFunction> pOnData = m_pOnData;
		if (pOnData)
			pOnData->Call(arguments, &result);
		const CArgument* pResult = result.GetReturnArgument();
		// When the data callback returns a number, that number is what is reported to libcurl as
		// taken. libcurl aborts the transfer on any count different from the piece size, so
		// returning 0 stops the request. This path skips the delivery limit.
		if (pResult && pResult->IsNumber())
		{
			double dTaken = 0.0;
			// A failed conversion or a non-positive number gives 0. A fraction is truncated, so
			// 99.9 reports 99 bytes.
			return pResult->ToNumber(dTaken) && dTaken > 0.0 ? static_cast<size_t>(dTaken) : 0;
		}
		m_uDelivered += size;
		// For example, with a limit of 1000, pieces of 600 and 600 bring the total to 1200, so the
		// second piece returns 0 and aborts the transfer.
		if (m_uDelivered > m_uMaxDelivery)
		{
			Context::LogWarn("HTTP request to %s delivered more than %llu bytes and was aborted", m_URL.c_str(),
				static_cast<unsigned long long>(m_uMaxDelivery));
			return 0;
		}
		return size;
	}

	void OnCompleted(CURLcode result, long httpStatus) override
	{
		CArguments arguments;
		// The script receives libcurl's result code and the HTTP status; the status is 0 when no
		// response code was received.
		arguments.AddNumber(static_cast<int>(result));
		arguments.AddNumber(static_cast<int>(httpStatus));
		Strong<CFunction> pOnComplete = m_pOnComplete;
		if (pOnComplete)
			pOnComplete->Call(arguments, nullptr);
	}

	const CResource* GetOwner() const override { return m_pOwner; }

private:
	Strong<CFunction> m_pOnData;
	Strong<CFunction> m_pOnComplete;
	const CResource* m_pOwner;
	std::string m_URL;
	uint64_t m_uMaxDelivery;
	uint64_t m_uDelivered = 0;
};

// Returns false when any of the four arguments fails its check. Otherwise it returns true and
// gives the script Start's success as a boolean; an empty postData means a plain GET.
bool FunctionHttpGet(CNativeState* pState, int, void* pUserData)
{
	auto* pManager = static_cast<CHTTPMgr*>(pUserData);
	size_t uPostLength = 0;
	const char* pURL = pState->CheckString(0);
	if (!pURL)
		return false;
	const char* pPost = pState->CheckString(1, &uPostLength);
	if (!pPost)
		return false;
	CFunction* pOnData = pState->CheckFunction(2);
	if (!pOnData)
		return false;
	CFunction* pOnComplete = pState->CheckFunction(3);
	if (!pOnComplete)
		return false;
	auto pRequest = std::make_unique<CHTTPRequestScript>(pOnData, pOnComplete, pState->GetResource(), pURL,
		pManager->GetSettings().m_uMaxDelivery);
	pState->ReturnBoolean(pManager->Start(std::move(pRequest), pURL, std::string(pPost, uPostLength)));
	return true;
}

} // namespace

CHTTPMgr::CHTTPMgr(Context* pContext, const tHTTPSettings& settings) : m_pContext(pContext), m_Settings(settings)
{
}

CHTTPMgr::~CHTTPMgr()
{
	// Every occupied slot is discarded first, so each easy handle leaves the multi handle before
	// that is cleaned up. No completion callback runs here.
	for (size_t slot = 0; slot < MAX_REQUESTS; ++slot)
		Discard(slot);
	if (m_pMulti)
		curl_multi_cleanup(m_pMulti);
}

void CHTTPMgr::RegisterFunctions(ReflectedNamespace& global)
{
	global.RegisterFunction("httpGet", "sscc", FunctionHttpGet, this,
		"(string url, string postData, function(any data) onData, function(integer result, integer status) onComplete) -> boolean: "
		"Fetches a URL (a POST when postData is not empty); data arrives in pieces and the end with libcurl's result code");
}

bool CHTTPMgr::Start(std::unique_ptr<CHTTPRequest> pRequest, const char* url, const std::string& postData)
{
	auto free = std::find(std::begin(m_rgRequests), std::end(m_rgRequests), nullptr);
	// With all slots taken, the request is destroyed when pRequest goes out of scope, and the
	// script sees false.
	if (free == std::end(m_rgRequests))
		return false;
	if (!m_pMulti)
	{
		m_pMulti = curl_multi_init();
		if (!m_pMulti)
			return false;
		curl_multi_setopt(m_pMulti, CURLMOPT_MAX_TOTAL_CONNECTIONS, MAX_CONNECTIONS);
	}
	CURL* pEasy = curl_easy_init();
	if (!pEasy)
		return false;
	CHTTPRequest* p = pRequest.get();
	// The && chain stops setting options at the first failure.
	bool bOk = curl_easy_setopt(pEasy, CURLOPT_URL, url) == CURLE_OK;
	// Scripts fetch web resources; local files and other schemes stay out of reach.
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
	if (!postData.empty())
	{
		// The size is set before CURLOPT_COPYPOSTFIELDS, so libcurl copies exactly that many
		// bytes, including any zero bytes.
		bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postData.size())) == CURLE_OK;
		bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_COPYPOSTFIELDS, postData.data()) == CURLE_OK;
	}
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, WriteCallback) == CURLE_OK;
	// p stays valid while the slot owns the request, and every path that frees the slot cleans up
	// this easy handle.
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, p) == CURLE_OK;
	if (m_pContext)
		bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_USERAGENT, m_pContext->GetUserAgent()) == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYPEER, m_Settings.m_bVerifyPeer ? 1L : 0L) == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_SSL_VERIFYHOST, m_Settings.m_bVerifyPeer ? 2L : 0L) == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_TIMEOUT, static_cast<long>(m_Settings.m_uTimeoutSeconds)) == CURLE_OK;
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
	// CURLOPT_PRIVATE lets Process map a finished easy handle back to its request.
	bOk = bOk && curl_easy_setopt(pEasy, CURLOPT_PRIVATE, p) == CURLE_OK;
	if (!bOk)
	{
		Context::LogError("Unable to set up the HTTP request to %s", url);
		curl_easy_cleanup(pEasy);
		return false;
	}

	p->m_pEasy = pEasy;
	p->m_uSlot = static_cast<size_t>(free - std::begin(m_rgRequests));
	*free = std::move(pRequest);
	++m_uRunning;
	// A request started from a callback during perform is queued, because AddPending adds it only
	// after perform returns.
	if (m_bPerforming)
		m_Pending.push_back(p->m_uSlot);
	else if (curl_multi_add_handle(m_pMulti, pEasy) == CURLM_OK)
		p->m_bAdded = true;
	else
	{
		Discard(p->m_uSlot);
		return false;
	}
	return true;
}

size_t CHTTPMgr::WriteCallback(char* data, size_t size, size_t count, void* pUser)
{
	auto* pRequest = static_cast<CHTTPRequest*>(pUser);
	// Returning 0 makes libcurl abort the transfer of a cancelled request.
	if (pRequest->m_bCancelled)
		return 0;
	return pRequest->Write(data, size * count);
}

void CHTTPMgr::Discard(size_t slot)
{
	// Moving the request out frees the slot at once, and the request is destroyed when this
	// function returns. An empty slot is a no-op, so m_uRunning drops once per occupied slot.
	std::unique_ptr<CHTTPRequest> pRequest = std::move(m_rgRequests[slot]);
	if (!pRequest)
		return;
	--m_uRunning;
	if (pRequest->m_pEasy)
	{
		if (pRequest->m_bAdded)
			curl_multi_remove_handle(m_pMulti, pRequest->m_pEasy);
		curl_easy_cleanup(pRequest->m_pEasy);
		pRequest->m_pEasy = nullptr;
	}
}

void CHTTPMgr::AddPending()
{
	std::vector<size_t> pending;
	// The swap empties m_Pending before the loop. Slots that were freed or already added since
	// they were queued are skipped.
	pending.swap(m_Pending);
	for (size_t slot : pending)
	{
		CHTTPRequest* pRequest = m_rgRequests[slot].get();
		if (!pRequest || pRequest->m_bAdded)
			continue;
		if (pRequest->m_bCancelled || curl_multi_add_handle(m_pMulti, pRequest->m_pEasy) != CURLM_OK)
			Discard(slot);
		else
			pRequest->m_bAdded = true;
	}
}

void CHTTPMgr::CancelRequestsOf(const CResource* pResource)
{
	for (size_t slot = 0; slot < MAX_REQUESTS; ++slot)
	{
		CHTTPRequest* pRequest = m_rgRequests[slot].get();
		if (!pRequest || pRequest->GetOwner() != pResource)
			continue;
		pRequest->m_bCancelled = true;
		// During perform the easy handle is not removed here, so Write turns the transfer down and
		// Process discards it afterward.
		if (!m_bPerforming)
			Discard(slot);
	}
}

void CHTTPMgr::Process()
{
	if (!m_pMulti)
		return;
	// With nothing running, the multi handle is freed; the next Start creates a new one.
	if (m_uRunning == 0)
	{
		curl_multi_cleanup(m_pMulti);
		m_pMulti = nullptr;
		return;
	}

	int iRunning = 0;
	m_bPerforming = true;
	curl_multi_perform(m_pMulti, &iRunning);
	m_bPerforming = false;
	for (size_t slot = 0; slot < MAX_REQUESTS; ++slot)
	{
		// Requests cancelled during perform are released only now, outside libcurl's callbacks.
		if (m_rgRequests[slot] && m_rgRequests[slot]->m_bCancelled)
			Discard(slot);
	}
	AddPending();

	int iLeft = 0;
	while (CURLMsg* pMessage = curl_multi_info_read(m_pMulti, &iLeft))
	{
		if (pMessage->msg != CURLMSG_DONE)
			continue;
		CURL* pEasy = pMessage->easy_handle;
		const CURLcode result = pMessage->data.result;
		CHTTPRequest* p = nullptr;
		long status = 0;
		curl_easy_getinfo(pEasy, CURLINFO_PRIVATE, &p);
		curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &status);
		if (!p)
			continue;
		// The slot is free before the callback runs, so that it may start a new request.
		std::unique_ptr<CHTTPRequest> pRequest = std::move(m_rgRequests[p->m_uSlot]);
		--m_uRunning;
		curl_multi_remove_handle(m_pMulti, pEasy);
		curl_easy_cleanup(pEasy);
		pRequest->m_pEasy = nullptr;
		// A cancelled request gets no completion callback, although its slot is freed all the
		// same.
		if (!pRequest->m_bCancelled)
			pRequest->OnCompleted(result, status);
	}
}

} // namespace Vantor3D
