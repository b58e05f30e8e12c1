#include "AdminPanel.h"

#include <libwebsockets.h>

#include <cstring>

#include "Network/HttpResponse.h"

using namespace Vantor3D;

// Generated at build time from Server/panel/ (Server/panel/Embed.cmake).
extern const tPanelFile g_rgPanelFiles[];
extern const size_t g_uPanelFileCount;

namespace AdminPanel
{

namespace
{

// A Host header is the client's word: only host and port characters go into the policy.
bool IsPlainHost(const std::string& host)
{
	if (host.empty() || host.size() > 255)
		return false;
	for (char c : host)
	{
		bool bAllowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
			|| c == '-' || c == ':' || c == '[' || c == ']';
		if (!bAllowed)
			return false;
	}
	return true;
}

} // namespace

bool IsPanelPath(const char* uri)
{
	size_t uLength = strlen(PREFIX);
	return uri && strncmp(uri, PREFIX, uLength) == 0 && (uri[uLength] == '\0' || uri[uLength] == '/');
}

const tPanelFile* FindFile(const std::string& name)
{
	for (size_t i = 0; i < g_uPanelFileCount; ++i)
	{
		if (name == g_rgPanelFiles[i].m_szName)
			return &g_rgPanelFiles[i];
	}
	return nullptr;
}

std::string ContentSecurityPolicy(const std::string& host)
{
	// 'self' covers the page's WebSocket in current browsers; the explicit ws: and wss:
	// sources cover older ones.
	std::string connect = "'self'";
	if (IsPlainHost(host))
		connect += " ws://" + host + " wss://" + host;
	return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src " + connect
		+ "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

int Serve(lws* pConnection, const char* uri)
{
	std::string path = uri + strlen(PREFIX);
	if (path.empty())
	{
		const tHttpHeader location[] = {{"Location:", "/admin/"}};
		return HttpRespond(pConnection, HTTP_STATUS_MOVED_PERMANENTLY, "text/plain", "", location, 1);
	}
	std::string name = path.substr(1);
	if (name.empty())
		name = "index.html";
	// Only names in the table: no path is ever resolved against a directory.
	const tPanelFile* pFile = FindFile(name);
	if (!pFile)
		return HttpRespond(pConnection, HTTP_STATUS_NOT_FOUND, "text/plain", "not found\n");
	const tHttpHeader headers[] = {
		{"Content-Security-Policy:", ContentSecurityPolicy(HttpHeader(pConnection, WSI_TOKEN_HOST))},
		{"X-Content-Type-Options:", "nosniff"},
		{"X-Frame-Options:", "DENY"},
		{"Referrer-Policy:", "no-referrer"},
		{"Cache-Control:", "no-store"},
	};
	return HttpRespond(pConnection, HTTP_STATUS_OK, pFile->m_szContentType,
		std::string_view(reinterpret_cast<const char*>(pFile->m_pData), pFile->m_uSize), headers,
		sizeof(headers) / sizeof(headers[0]));
}

} // namespace AdminPanel
