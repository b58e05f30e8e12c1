// The administration panel: plain HTML, CSS and JavaScript compiled into the server
// (Server/panel/) and served on the remote-console port under /admin/. The page logs in
// and works over the remote console's own WebSocket protocol; nothing but its own files
// is ever served under /admin/.
#pragma once

#include <cstddef>
#include <string>

struct lws;

struct tPanelFile
{
	const char* m_szName;
	const char* m_szContentType;
	const unsigned char* m_pData;
	size_t m_uSize;
};

namespace AdminPanel
{

constexpr const char* PREFIX = "/admin";

// Whether the URI is the panel's ("/admin" or below).
bool IsPanelPath(const char* uri);
// Answers a request for a panel path; returns what the HTTP callback should return.
int Serve(lws* pConnection, const char* uri);
// The file of that name ("index.html"), or null.
const tPanelFile* FindFile(const std::string& name);
// The Content-Security-Policy for a page served to `host` (the request's Host header).
std::string ContentSecurityPolicy(const std::string& host);

} // namespace AdminPanel
