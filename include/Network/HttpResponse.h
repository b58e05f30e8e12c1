// Whole answers written from the library's HTTP callback, for the pages the server makes
// itself (metrics, the administration panel) rather than serving them from a directory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

struct lws;

namespace Vantor3D
{

struct tHttpHeader
{
	const char* m_szName; // with the colon, as the library wants it ("Cache-Control:")
	std::string m_Value;
};

// Writes status, headers and body, then ends the transaction. Returns what the HTTP
// callback should return.
int HttpRespond(lws* pConnection, unsigned int status, const char* contentType, std::string_view body,
	const tHttpHeader* pHeaders = nullptr, size_t headerCount = 0);
// A request header (library token, WSI_TOKEN_*), empty when absent or too long.
std::string HttpHeader(lws* pConnection, int token);

// The metrics page, shared by every HTTP listener: the main loop publishes the text,
// the listeners (on any thread) serve the last one published. Off until enabled.
class CMetricsPage
{
public:
	static constexpr const char* PATH = "/metrics";

	// `token` empty: no token needed; otherwise "Authorization: Bearer <token>".
	static void Enable(const std::string& token);
	static void Disable();
	static bool IsEnabled();
	static void Publish(std::string text);
	// Handles a request for PATH; false (nothing written) for any other URI or when off.
	static bool Serve(lws* pConnection, const char* uri, int& result);

private:
	static std::mutex s_Mutex;
	static bool s_bEnabled;
	static std::string s_Token;
	static std::string s_Text;
};

} // namespace Vantor3D
