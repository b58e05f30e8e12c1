/*
 * Runs a libwebsockets context as a listening server or as a client-only manager. The library's
 * callback finds the owning WebConnection through the context's user pointer and passes events to
 * EventHandler. EventHandler keeps per-connection state in m_Connections. Received fragments are
 * assembled into whole messages, checked for a marker, a magic and an id, and passed to
 * ProcessPacket. Outgoing messages are queued and written when the library reports the socket
 * writable. Poll services the context once and defers any StopServer requested while it runs.
 */
#include "Network/WebConnection.h"

#include <libwebsockets.h>

#include <cstring>

#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"
#include "Network/HttpServer.h"
#include "Network/Packet.h"

namespace Vantor3D
{

namespace
{

// Connections still in the HTTP handshake after this long are dropped.
constexpr unsigned int HANDSHAKE_TIMEOUT_SECONDS = 10;
// Frames reach the callback in pieces of at most this size.
constexpr size_t RECEIVE_BUFFER_SIZE = 4096;

int LibraryCallback(lws* pConnection, lws_callback_reasons reason, void* pUser, void* pIn, size_t length)
{
	lws_context* pManager = lws_get_context(pConnection);
	// The context's user pointer is the WebConnection set in CreateManager. Events with no context
	// or owner are answered with 0.
	auto* pOwner = pManager ? static_cast<WebConnection*>(lws_context_user(pManager)) : nullptr;
	if (!pOwner)
		return 0;
	return pOwner->OnLibraryEvent(pManager, pConnection, reason, pUser, pIn, length);
}

} // namespace

WebConnection::WebConnection(size_t maxMessage) : m_uMaxMessage(maxMessage)
{
}

WebConnection::~WebConnection()
{
	// Derived classes stop first; this only catches a manager they left behind.
	m_bPolling = false;
	// m_bPolling is cleared so that StopServer really destroys the manager instead of only
	// flagging a stop.
	StopServer();
}

const char* WebConnection::GetProtocolName() const
{
	return m_ProtocolName.c_str();
}

bool WebConnection::Listen(uint16_t port, const char* protocolName, const lws_http_mount* pMount)
{
	// The library reports a failed bind noisily and leaks while unwinding; try it first.
	if (m_pManager || !CHttpServer::CanListen(nullptr, port))
		return false;
	// Refuses when a manager already exists.
	return CreateManager(port, protocolName, pMount);
}

bool WebConnection::CreateClientManager(const char* protocolName)
{
	if (m_pManager)
		return false;
	// Port 0 becomes CONTEXT_PORT_NO_LISTEN, so no listening socket is opened.
	return CreateManager(0, protocolName, nullptr);
}

bool WebConnection::CreateManager(uint16_t port, const char* protocolName, const lws_http_mount* pMount)
{
	CHttpServer::RouteLibraryLog();
	m_ProtocolName = protocolName ? protocolName : "";
	// The first protocol also takes plain HTTP and handshakes that name no protocol.
	m_Protocols.assign(2, lws_protocols{});
	// The name points into m_ProtocolName, so that string must stay unchanged while the manager
	// lives.
	m_Protocols[0].name = m_ProtocolName.c_str();
	m_Protocols[0].callback = LibraryCallback;
	m_Protocols[0].rx_buffer_size = RECEIVE_BUFFER_SIZE;

	lws_context_creation_info info;
	memset(&info, 0, sizeof(info));
	info.port = port ? port : CONTEXT_PORT_NO_LISTEN;
	info.protocols = m_Protocols.data();
	info.mounts = pMount;
	info.gid = -1;
	info.uid = -1;
	// This user pointer is what LibraryCallback uses to find this object.
	info.user = this;
	info.timeout_secs = HANDSHAKE_TIMEOUT_SECONDS;
	info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
	// TLS is only set up for a listening manager that has a certificate; m_Key is used as it is.
	if (port && !m_Certificate.empty())
	{
		info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
		info.ssl_cert_filepath = m_Certificate.c_str();
		info.ssl_private_key_filepath = m_Key.c_str();
	}
	// Events raised inside lws_create_context still see a null m_pManager, so OnLibraryEvent
	// refuses them.
	m_pManager = lws_create_context(&info);
	return m_pManager != nullptr;
}

void WebConnection::Poll()
{
	if (!m_pManager)
		return;
	// While this flag is set, a StopServer called from a callback only records the request.
	m_bPolling = true;
	// A negative wait makes one pass over the sockets without blocking.
	lws_service(m_pManager, -1);
	m_bPolling = false;
	// OnPolled is skipped when a callback asked to stop. A stop requested by OnPolled itself is
	// still carried out just below.
	if (!m_bStopRequested)
		OnPolled();
	if (m_bStopRequested)
	{
		m_bStopRequested = false;
		StopServer();
	}
}

void WebConnection::StopServer()
{
	if (!m_pManager)
		return;
	if (m_bPolling)
	{
		m_bStopRequested = true;
		return;
	}
	// Callbacks during the teardown find no manager and are ignored.
	lws_context* pManager = m_pManager;
	m_pManager = nullptr;
	lws_context_destroy(pManager);
	// Close callbacks during the destroy are ignored, so connections still open at this point get
	// no OnPlayerDisconnect.
	m_Connections.clear();
}

// Each message is copied with LWS_PRE bytes of headroom in front, which lws_write needs. Sending
// fails once Close has marked the connection.
bool WebConnection::Send(lws* pConnection, const void* data, size_t length)
{
	auto it = m_Connections.find(pConnection);
	if (it == m_Connections.end() || it->second.m_bCloseWhenSent)
		return false;
	tConnection& connection = it->second;
	// When the queue would pass MAX_OUTGOING_BYTES, the queued output is dropped and the
	// connection is closed instead of growing the queue.
	if (connection.m_uOutgoingBytes + length > MAX_OUTGOING_BYTES)
	{
		// A peer that does not read cannot make the server hold its output forever.
		connection.m_Outgoing.clear();
		connection.m_uOutgoingBytes = 0;
		Close(pConnection);
		return false;
	}
	std::vector<uint8_t> message(LWS_PRE + length);
	if (length)
		memcpy(message.data() + LWS_PRE, data, length);
	connection.m_Outgoing.push_back(std::move(message));
	connection.m_uOutgoingBytes += length;
	lws_callback_on_writable(pConnection);
	return true;
}

// Sends to each connection separately, so a refusal for one does not stop the others.
void WebConnection::SendToAll(const void* data, size_t length)
{
	std::vector<lws*> connections;
	connections.reserve(m_Connections.size());
	for (const auto& entry : m_Connections)
		connections.push_back(entry.first);
	for (lws* pConnection : connections)
		Send(pConnection, data, length);
}

// The close is deferred: Flush writes what is already queued, then returns -1 so the library
// closes the connection.
void WebConnection::Close(lws* pConnection)
{
	auto it = m_Connections.find(pConnection);
	if (it == m_Connections.end())
		return;
	it->second.m_bCloseWhenSent = true;
	lws_callback_on_writable(pConnection);
}

int WebConnection::OnLibraryEvent(lws_context* pManager, lws* pConnection, int reason, void* pUser, void* pIn,
	size_t length)
{
	// Also while the manager is being created: nothing of it is ours yet.
	if (pManager != m_pManager)
		return reason == LWS_CALLBACK_HTTP ? -1 : 0;
	return EventHandler(pConnection, reason, pUser, pIn, length);
}

int WebConnection::EventHandler(lws* pConnection, int reason, void* pUser, void* pIn, size_t length)
{
	switch (reason)
	{
	case LWS_CALLBACK_ESTABLISHED:
	case LWS_CALLBACK_CLIENT_ESTABLISHED:
		// A connection is tracked from here on; the closing cases below only notify for
		// connections still tracked, so each gets at most one disconnect.
		m_Connections.emplace(pConnection, tConnection());
		OnPlayerConnect(pConnection);
		return 0;
	case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
		// A failed client connection reports a disconnect even though OnPlayerConnect was never
		// called.
		Forget(pConnection);
		OnPlayerDisconnect(pConnection);
		return 0;
	case LWS_CALLBACK_CLOSED:
	case LWS_CALLBACK_CLIENT_CLOSED:
		if (m_Connections.count(pConnection))
		{
			Forget(pConnection);
			OnPlayerDisconnect(pConnection);
		}
		return 0;
	case LWS_CALLBACK_WSI_DESTROY:
		// The entry is forgotten without any notification.
		Forget(pConnection);
		return 0;
	case LWS_CALLBACK_RECEIVE:
	case LWS_CALLBACK_CLIENT_RECEIVE:
		return Receive(pConnection, pIn, length);
	case LWS_CALLBACK_SERVER_WRITEABLE:
	case LWS_CALLBACK_CLIENT_WRITEABLE:
		return Flush(pConnection);
	default:
		// Any other reason goes to the library's default HTTP handler, which serves the mounts.
		return lws_callback_http_dummy(pConnection, static_cast<lws_callback_reasons>(reason), pUser, pIn, length);
	}
}

// Collects the pieces of one message; the library hands a long frame over in parts
// and a message may span several frames.
int WebConnection::Receive(lws* pConnection, const void* data, size_t length)
{
	auto it = m_Connections.find(pConnection);
	if (it == m_Connections.end())
		return 0;
	std::vector<uint8_t>& incoming = it->second.m_Incoming;
	// The announced size also counts the bytes still to come in this frame, so an oversized
	// message is refused on its first piece. With a maximum of 65536, 60000 bytes held and a
	// 4096-byte piece, the total is 64096 and is accepted. The next 4096-byte piece makes 68192,
	// and the connection is closed.
	size_t uAnnounced = incoming.size() + length + lws_remaining_packet_payload(pConnection);
	if (uAnnounced > m_uMaxMessage)
	{
		static const char REASON[] = "message too large";
		lws_close_reason(pConnection, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
			reinterpret_cast<unsigned char*>(const_cast<char*>(REASON)), sizeof(REASON) - 1);
		// Returning -1 makes the library close the connection with the close reason set above.
		return -1;
	}
	if (!lws_is_final_fragment(pConnection))
	{
		const uint8_t* pBytes = static_cast<const uint8_t*>(data);
		incoming.insert(incoming.end(), pBytes, pBytes + length);
		return 0;
	}
	if (incoming.empty())
	{
		// A message that arrives in one piece is processed straight from the library's buffer,
		// with no copy.
		ProcessMessage(pConnection, static_cast<const uint8_t*>(data), length);
		return 0;
	}
	const uint8_t* pBytes = static_cast<const uint8_t*>(data);
	incoming.insert(incoming.end(), pBytes, pBytes + length);
	std::vector<uint8_t> message;
	// The message is moved into a local, which empties the buffer for the next message and keeps
	// the bytes valid even if the handler makes the connection's entry be erased.
	message.swap(incoming);
	ProcessMessage(pConnection, message.data(), message.size());
	return 0;
}

int WebConnection::Flush(lws* pConnection)
{
	auto it = m_Connections.find(pConnection);
	if (it == m_Connections.end())
		return 0;
	tConnection& connection = it->second;
	while (!connection.m_Outgoing.empty())
	{
		std::vector<uint8_t>& message = connection.m_Outgoing.front();
		size_t uLength = message.size() - LWS_PRE;
		// A short write counts as a failure, and -1 closes the connection.
		if (lws_write(pConnection, message.data() + LWS_PRE, uLength, LWS_WRITE_BINARY) < static_cast<int>(uLength))
			return -1;
		connection.m_uOutgoingBytes -= uLength;
		connection.m_Outgoing.pop_front();
		// When the pipe is choked, the rest of the queue waits for the next writable callback.
		if (!connection.m_Outgoing.empty() && lws_send_pipe_choked(pConnection))
		{
			lws_callback_on_writable(pConnection);
			return 0;
		}
	}
	// After the queue has drained, a pending Close is carried out by returning -1.
	return connection.m_bCloseWhenSent ? -1 : 0;
}

void WebConnection::Forget(lws* pConnection)
{
	m_Connections.erase(pConnection);
}

void WebConnection::ProcessMessage(lws* pConnection, const uint8_t* data, size_t length)
{
	// Read-only: the bytes stay the caller's.
	Strong<Stream> pStream = Strong<Stream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(data), data ? length : 0, CMemoryStream::MODE_READ));
	uint8_t ucMarker = 0;
	uint32_t uMagic = 0;
	uint32_t uId = 0;
	// The frame layout is a 1-byte marker, a 4-byte magic and a 4-byte id, followed by the
	// payload, which is left in the stream. Any short or wrong header drops the message.
	if (pStream->Read(&ucMarker, 1) != 1 || ucMarker != FRAME_MARKER)
		return;
	if (pStream->Read(&uMagic, 4) != 4 || uMagic != PACKET_MAGIC)
		return;
	if (pStream->Read(&uId, 4) != 4)
		return;
	ProcessPacket(pConnection, uId, pStream);
}

// This default hook ignores the packet.
void WebConnection::ProcessPacket(lws*, uint32_t, Stream*)
{
}

// These default hooks do nothing; derived classes override them.
void WebConnection::OnPlayerConnect(lws*)
{
}

void WebConnection::OnPlayerDisconnect(lws*)
{
}

} // namespace Vantor3D
