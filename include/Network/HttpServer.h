// The HTTP file server from which clients download resource files. It serves the
// "htdocs" directory and runs on a thread of its own ("HttpMgr").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct lws;
struct lws_context;
struct lws_http_mount;

namespace Vantor3D
{

class Thread;

class CHttpServer
{
public:
	CHttpServer();
	~CHttpServer();
	CHttpServer(const CHttpServer&) = delete;
	CHttpServer& operator=(const CHttpServer&) = delete;

	// Binds `address` (empty: every interface) and `port`, then starts the thread.
	// False when binding or the thread fails; nothing is left running then.
	bool StartServer(const char* address, uint16_t port, const char* documentRoot = "htdocs");
	void StopServer();
	bool IsRunning() const { return m_pContext != nullptr; }
	const std::string& GetDocumentRoot() const { return m_DocumentRoot; }

	// Shared with the remote console, whose port answers HTTP the same way.
	// "/sig" answers the signature; everything else is served from the mount.
	static int HandleRequest(lws* pConnection, int reason, void* pUser, void* pIn, size_t length);
	// Whether the file `uri` names under `documentRoot` (or the index file of the
	// directory it names) resolves, symbolic links followed, to a place inside the root,
	// compared by path components. A path that names nothing is inside: the mount
	// answers it with "not found" (or "/sig").
	static bool ResolvesInside(const std::string& documentRoot, const char* uri);
	// The check before the mount serves a request: refuses (403, one log line, the
	// connection closed) a path that leads out of `documentRoot`. Non-zero refuses.
	static int FilterRequest(lws* pConnection, const std::string& documentRoot, const void* pUri);
	// Serves `documentRoot` (kept by the caller) at "/", without directory listings.
	static void InitMount(lws_http_mount& mount, const char* documentRoot);
	// Whether a TCP listener can be bound now; `address` empty or null: every interface.
	static bool CanListen(const char* address, uint16_t port);
	// Sends the library's warnings and errors to the server log.
	static void RouteLibraryLog();

private:
	int ThreadMain();

	lws_context* m_pContext = nullptr;
	std::unique_ptr<lws_http_mount> m_pMount;
	std::string m_DocumentRoot;
	std::unique_ptr<Thread> m_pThread;
	std::atomic<bool> m_bStop{false};
};

} // namespace Vantor3D
