// The HTTP file server from which clients download resource files. It serves the
// "htdocs" directory and runs on a thread of its own ("HttpMgr").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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

private:
	int ThreadMain();

	lws_context* m_pContext = nullptr;
	std::unique_ptr<lws_http_mount> m_pMount;
	std::string m_DocumentRoot;
	std::unique_ptr<Thread> m_pThread;
	std::atomic<bool> m_bStop{false};
};

} // namespace Vantor3D
