/*
 * Runs a libwebsockets file server on its own thread. StartServer probes the port with a plain
 * socket and builds a mount at "/" over the document root with extra MIME types. It then creates a
 * context whose user pointer is the server and starts a thread that calls lws_service until
 * StopServer sets m_bStop and cancels service. FilterRequest answers 403 to any request whose path
 * resolves outside the root. HandleRequest answers the metrics page and "/sig" itself and passes
 * everything else to the library's default file handling.
 */
#include "Network/HttpServer.h"

#include <arpa/inet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "Engine/VantorContext.h"
#include "Engine/VantorCounters.h"
#include "Engine/VantorLogText.h"
#include "Engine/VantorThreading.h"
#include "Network/HttpResponse.h"

namespace Vantor3D
{

namespace
{

// Only its four letters are sent, not the terminator.
const char SIGNATURE_BODY[] = "TRMP";

void LogFromLibrary(int level, const char* line)
{
	// The library ends its lines with a line feed; the log adds its own.
	std::string text = line ? line : "";
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	// Only error and warning lines are routed here, so anything that is not an error is logged as
	// a warning.
	if (level & LLL_ERR)
		Context::LogError("Web services: %s", LogSafe(text).c_str());
	else
		Context::LogWarn("Web services: %s", LogSafe(text).c_str());
}

// Answers "/sig" (any letter case) so that a client can tell this server from
// whatever else listens on the port; everything else goes to the file mount.
int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
	switch (reason)
	{
	// A nonzero return rejects the connection, so without a server on the context every request is
	// refused.
	case LWS_CALLBACK_FILTER_HTTP_CONNECTION:
	{
		auto* pServer = static_cast<CHttpServer*>(lws_context_user(lws_get_context(wsi)));
		return pServer ? pServer->FilterRequest(wsi, pServer->GetDocumentRoot(), in) : -1;
	}
	case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
		// The file port speaks no WebSocket protocol; an upgrade is refused.
		return -1;
	default:
		return CHttpServer::HandleRequest(wsi, reason, user, in, len);
	}
}

// Compares path elements, not characters: with root /srv/htdocs, /srv/htdocs/a.png is inside but
// /srv/htdocsX/a.png is not.
bool IsWithin(const std::filesystem::path& root, const std::filesystem::path& path)
{
	return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

} // namespace

// Every HTTP request is counted. The metrics page is tried first, then "/sig"; anything else
// breaks out to lws_callback_http_dummy, which serves the mount.
int CHttpServer::HandleRequest(lws* wsi, int iReason, void* user, void* in, size_t len)
{
	lws_callback_reasons reason = static_cast<lws_callback_reasons>(iReason);
	switch (reason)
	{
	case LWS_CALLBACK_HTTP:
	{
		CountAdd(GetCounters().m_uHttpRequests, 1);
		const char* uri = static_cast<const char*>(in);
		int iResult = 0;
		if (CMetricsPage::Serve(wsi, uri, iResult))
			return iResult;
		if (!uri || strcasecmp(uri, "/sig") != 0)
			break;
		uint8_t buffer[LWS_PRE + 256];
		uint8_t* start = buffer + LWS_PRE;
		uint8_t* p = start;
		// End stops one byte short of the buffer.
		uint8_t* end = buffer + sizeof(buffer) - 1;
		if (lws_add_http_header_status(wsi, HTTP_STATUS_OK, &p, end)
			|| lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE,
				reinterpret_cast<const unsigned char*>("text/html"), 9, &p, end)
			|| lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION,
				reinterpret_cast<const unsigned char*>("close"), 5, &p, end)
			|| lws_finalize_http_header(wsi, &p, end))
			return 1;
		memcpy(p, SIGNATURE_BODY, 4);
		p += 4;
		if (lws_write(wsi, start, static_cast<size_t>(p - start), LWS_WRITE_HTTP_FINAL) < 0)
			return 1;
		// "Connection: close": the body ends with the connection.
		return lws_http_transaction_completed(wsi) ? -1 : 0;
	}
	default:
		break;
	}
	return lws_callback_http_dummy(wsi, reason, user, in, len);
}

namespace
{

// The library reports a failed bind with several lines of its own and leaks while
// unwinding, so the port is tried first; the caller logs the one failure line.
bool TryListen(const char* address, uint16_t port)
{
	// Probes IPv4 only, to match the context's disabled IPv6. A null or empty address means all
	// interfaces, and an address that is not an IPv4 literal fails the probe. The socket is closed
	// at once so that the library can bind the port.
	int iSocket = socket(AF_INET, SOCK_STREAM, 0);
	if (iSocket < 0)
		return false;
	int iReuse = 1;
	setsockopt(iSocket, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = htons(port);
	local.sin_addr.s_addr = htonl(INADDR_ANY);
	bool bValid = !address || !*address || inet_pton(AF_INET, address, &local.sin_addr) == 1;
	bool bBound = bValid && bind(iSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
	close(iSocket);
	return bBound;
}

// Types the library does not know itself. Resource files of any other kind are still
// served, as opaque bytes: the library refuses a file whose type it cannot name.
struct tMimeType
{
	const char* m_szExtension;
	const char* m_szType;
};

// The "*" entry is last and catches any extension not listed before it.
const tMimeType g_rgMimeTypes[] = {
	{".htm", "text/html"},
	{".mjs", "text/javascript"},
	{".lua", "text/x-lua"},
	{".nut", "text/plain"},
	{".csv", "text/csv"},
	{".md", "text/markdown"},
	{".zip", "application/zip"},
	{".tar", "application/x-tar"},
	{".pdf", "application/pdf"},
	{".wasm", "application/wasm"},
	{".bmp", "image/bmp"},
	{".webp", "image/webp"},
	{".mp3", "audio/mpeg"},
	{".ogg", "audio/ogg"},
	{".wav", "audio/wav"},
	{".mp4", "video/mp4"},
	{".webm", "video/webm"},
	{"*", "application/octet-stream"},
};

// The table as the linked list the mount takes.
const lws_protocol_vhost_options* GetMimeTypes()
{
	// Static storage keeps the list alive as long as the mount points at it; the lambda links it
	// only once, on the first call.
	static lws_protocol_vhost_options s_rgList[std::size(g_rgMimeTypes)];
	static const bool s_bLinked = []
	{
		for (size_t i = 0; i < std::size(g_rgMimeTypes); ++i)
		{
			s_rgList[i].next = i + 1 < std::size(s_rgList) ? &s_rgList[i + 1] : nullptr;
			s_rgList[i].name = g_rgMimeTypes[i].m_szExtension;
			s_rgList[i].value = g_rgMimeTypes[i].m_szType;
		}
		return true;
	}();
	return s_bLinked ? s_rgList : nullptr;
}

// The library reads the protocol table up to the entry whose name is null.
const lws_protocols g_Protocols[] = {
	{"http", HttpCallback, 0, 0, 0, nullptr, 0},
	{nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

// Both paths are made canonical, which follows symlinks. A root or path that cannot be resolved,
// such as a missing file, counts as inside and is let through. For "/../etc/passwd" the canonical
// path leaves the root and the result is false. A directory is also checked through its
// index.html, which the mount serves by default.
bool CHttpServer::ResolvesInside(const std::string& documentRoot, const char* uri)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path root = fs::canonical(documentRoot, error);
	if (error)
		return true;
	std::string relative = uri ? uri : "";
	// Without stripping the leading slashes, root / "/x" would give the absolute path /x and drop
	// the root.
	relative.erase(0, relative.find_first_not_of('/'));
	fs::path resolved = fs::canonical(root / relative, error);
	if (error)
		return true;
	if (!IsWithin(root, resolved))
		return false;
	if (!fs::is_directory(resolved, error))
		return true;
	fs::path index = fs::canonical(resolved / "index.html", error);
	return error || IsWithin(root, index);
}

// Returns 0 to let the request go on. Otherwise it logs the request, sends 403 and returns -1 so
// that the connection closes.
int CHttpServer::FilterRequest(lws* pConnection, const std::string& documentRoot, const void* pUri)
{
	const char* uri = static_cast<const char*>(pUri);
	if (ResolvesInside(documentRoot, uri))
		return 0;
	Context::LogWarn("HTTP: refused %s, which leads out of %s", LogSafe(uri ? uri : "").c_str(), documentRoot.c_str());
	lws_return_http_status(pConnection, HTTP_STATUS_FORBIDDEN, nullptr);
	return -1;
}

bool CHttpServer::CanListen(const char* address, uint16_t port)
{
	return TryListen(address, port);
}

void CHttpServer::RouteLibraryLog()
{
	lws_set_log_level(LLL_ERR | LLL_WARN, LogFromLibrary);
}

// The mount keeps only the pointer to documentRoot, so that string must outlive the context;
// StartServer passes m_DocumentRoot.
void CHttpServer::InitMount(lws_http_mount& mount, const char* documentRoot)
{
	memset(&mount, 0, sizeof(lws_http_mount));
	mount.mountpoint = "/";
	mount.mountpoint_len = 1;
	mount.origin = documentRoot;
	mount.def = "index.html";
	mount.origin_protocol = LWSMPRO_FILE;
	mount.extra_mimetypes = GetMimeTypes();
}

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer()
{
	StopServer();
}

// Returns false when already running, when the port probe fails, or when the context or thread
// cannot be created. The context is destroyed again when its thread fails to start. With no root
// given, "htdocs" is used.
bool CHttpServer::StartServer(const char* address, uint16_t port, const char* documentRoot)
{
	if (m_pContext)
		return false;
	m_DocumentRoot = documentRoot ? documentRoot : "htdocs";
	if (!TryListen(address, port))
		return false;
	RouteLibraryLog();

	// The library keeps pointing at the mount while the context lives.
	m_pMount = std::make_unique<lws_http_mount>();
	InitMount(*m_pMount, m_DocumentRoot.c_str());

	lws_context_creation_info info;
	memset(&info, 0, sizeof(info));
	info.port = port;
	info.iface = address && *address ? address : nullptr;
	info.protocols = g_Protocols;
	info.mounts = m_pMount.get();
	// HttpCallback finds this server again through the context's user pointer.
	info.user = this;
	info.gid = -1;
	info.uid = -1;
	info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
	m_pContext = lws_create_context(&info);
	if (!m_pContext)
		return false;

	// Cleared before the thread starts so that a flag left by an earlier stop does not end the new
	// loop at once.
	m_bStop = false;
	m_pThread = std::make_unique<CThreadCB>("HttpMgr",
		[](Thread*, void* pData) { return static_cast<CHttpServer*>(pData)->ThreadMain(); }, this);
	if (!m_pThread->Start())
	{
		m_pThread.reset();
		lws_context_destroy(m_pContext);
		m_pContext = nullptr;
		return false;
	}
	return true;
}

// Does nothing when not started and is also run by the destructor. The flag is set first and
// lws_cancel_service wakes the blocked lws_service so the loop sees it. The thread is joined
// before the context it uses is destroyed.
void CHttpServer::StopServer()
{
	if (m_pThread)
	{
		m_bStop = true;
		lws_cancel_service(m_pContext);
		m_pThread->Join();
		m_pThread.reset();
	}
	if (m_pContext)
	{
		lws_context_destroy(m_pContext);
		m_pContext = nullptr;
	}
}

int CHttpServer::ThreadMain()
{
	// The loop ends on a stop request or when lws_service reports an error.
	while (!m_bStop.load())
	{
		if (lws_service(m_pContext, 0) < 0)
			break;
	}
	return 0;
}

} // namespace Vantor3D
