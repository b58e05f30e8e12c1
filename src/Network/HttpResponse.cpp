/*
 * Writes whole HTTP responses on libwebsockets connections, reads request headers, and serves a
 * process-wide metrics page. The page's state is set by Enable, Disable and Publish under one
 * mutex, and Serve reads it the same way. Serve may also require a bearer token before it answers.
 */
#include "Network/HttpResponse.h"

#include <libwebsockets.h>
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace Vantor3D
{

// Builds the status line, headers and body in one buffer that starts LWS_PRE bytes in, the room
// the library needs before the data. It returns 1 on any failure, -1 when the library says the
// connection should now close, and 0 otherwise. Header room is 512 plus name, value and 8 per
// extra header: "Cache-Control:" (14) plus "no-store" (8) gives 542.
int HttpRespond(lws* pConnection, unsigned int status, const char* contentType, std::string_view body,
	const tHttpHeader* pHeaders, size_t headerCount)
{
	size_t uHeaderRoom = 512;
	for (size_t i = 0; i < headerCount; ++i)
		uHeaderRoom += strlen(pHeaders[i].m_szName) + pHeaders[i].m_Value.size() + 8;
	std::vector<uint8_t> buffer(LWS_PRE + uHeaderRoom + body.size());
	uint8_t* pStart = buffer.data() + LWS_PRE;
	uint8_t* p = pStart;
	// pEnd bounds the headers only; the body is copied after them into the body.size() bytes
	// reserved past that bound.
	uint8_t* pEnd = pStart + uHeaderRoom;
	if (lws_add_http_common_headers(pConnection, status, contentType, body.size(), &p, pEnd))
		return 1;
	for (size_t i = 0; i < headerCount; ++i)
	{
		const std::string& value = pHeaders[i].m_Value;
		if (lws_add_http_header_by_name(pConnection, reinterpret_cast<const unsigned char*>(pHeaders[i].m_szName),
				reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()), &p, pEnd))
			return 1;
	}
	if (lws_finalize_http_header(pConnection, &p, pEnd))
		return 1;
	if (!body.empty())
	{
		memcpy(p, body.data(), body.size());
		p += body.size();
	}
	if (lws_write(pConnection, pStart, static_cast<size_t>(p - pStart), LWS_WRITE_HTTP_FINAL) < 0)
		return 1;
	return lws_http_transaction_completed(pConnection) ? -1 : 0;
}

// An absent header, or one longer than 4096 bytes, gives an empty string. The copy gets one extra
// byte for the terminator, which is then trimmed.
std::string HttpHeader(lws* pConnection, int token)
{
	auto eToken = static_cast<lws_token_indexes>(token);
	int iLength = lws_hdr_total_length(pConnection, eToken);
	if (iLength <= 0 || iLength > 4096)
		return std::string();
	std::string value(static_cast<size_t>(iLength) + 1, '\0');
	if (lws_hdr_copy(pConnection, value.data(), iLength + 1, eToken) < 0)
		return std::string();
	value.resize(static_cast<size_t>(iLength));
	return value;
}

// ---- metrics page ----

std::mutex CMetricsPage::s_Mutex;
// All four statics are read and written only under s_Mutex.
bool CMetricsPage::s_bEnabled = false;
std::string CMetricsPage::s_Token;
std::string CMetricsPage::s_Text;

void CMetricsPage::Enable(const std::string& token)
{
	std::lock_guard<std::mutex> lock(s_Mutex);
	s_bEnabled = true;
	s_Token = token;
}

void CMetricsPage::Disable()
{
	std::lock_guard<std::mutex> lock(s_Mutex);
	s_bEnabled = false;
	s_Token.clear();
	// Dropping the text means a page enabled again serves empty until the next Publish.
	s_Text.clear();
}

bool CMetricsPage::IsEnabled()
{
	std::lock_guard<std::mutex> lock(s_Mutex);
	return s_bEnabled;
}

void CMetricsPage::Publish(std::string text)
{
	std::lock_guard<std::mutex> lock(s_Mutex);
	s_Text = std::move(text);
}

// Returns false for any other path or while the page is disabled, leaving the request to the
// caller. Returns true when it answered, with result set from HttpRespond.
bool CMetricsPage::Serve(lws* pConnection, const char* uri, int& result)
{
	if (!uri || strcmp(uri, PATH) != 0)
		return false;
	// Copies are taken under the lock so that the response is written without holding it.
	std::string text;
	std::string token;
	{
		std::lock_guard<std::mutex> lock(s_Mutex);
		if (!s_bEnabled)
			return false;
		text = s_Text;
		token = s_Token;
	}
	// An empty token means the page is open to any request.
	if (!token.empty())
	{
		std::string expected = "Bearer " + token;
		std::string given = HttpHeader(pConnection, WSI_TOKEN_HTTP_AUTHORIZATION);
		// Compared in constant time: the token is a secret.
		if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
		{
			static const tHttpHeader s_Challenge[] = {{"WWW-Authenticate:", "Bearer"}};
			result = HttpRespond(pConnection, HTTP_STATUS_UNAUTHORIZED, "text/plain", "token required\n", s_Challenge, 1);
			return true;
		}
	}
	static const tHttpHeader s_NoCache[] = {{"Cache-Control:", "no-store"}};
	result = HttpRespond(pConnection, HTTP_STATUS_OK, "text/plain; version=0.0.4; charset=utf-8", text, s_NoCache, 1);
	return true;
}

} // namespace Vantor3D
