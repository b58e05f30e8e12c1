// The WebSocket side shared by the remote console (a server) and the server-listing
// announcer (a client): one connection manager polled by the main loop without
// waiting, whole messages out of fragmented frames, and a send queue per connection.
//
// Remote-console framing, client to server (binary frames):
//   u8 0x86 | u32 magic 0x54523402 | u32 message id | body     (little-endian)
// A message that does not start like that is dropped without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

struct lws;
struct lws_context;
struct lws_http_mount;
struct lws_protocols;

namespace Vantor3D
{

class Stream;

class WebConnection
{
public:
	static constexpr uint8_t FRAME_MARKER = 0x86;
	// Bytes one connection may have waiting to be sent before it counts as stuck.
	static constexpr size_t MAX_OUTGOING_BYTES = 1 << 20;

	// `maxMessage`: the longest message accepted; a longer one closes its connection.
	explicit WebConnection(size_t maxMessage);
	virtual ~WebConnection();
	WebConnection(const WebConnection&) = delete;
	WebConnection& operator=(const WebConnection&) = delete;

	// A manager that listens on every interface at `port`, serving HTTP from `pMount`
	// (may be null) beside the WebSocket protocol `protocolName`. False when the port
	// cannot be bound; nothing is left running then.
	bool Listen(uint16_t port, const char* protocolName, const lws_http_mount* pMount);
	// Before Listen: serve TLS with these PEM files (both empty: plain).
	void SetCertificate(const std::string& certificate, const std::string& key)
	{
		m_Certificate = certificate;
		m_Key = key;
	}
	// A manager without a listener, for outgoing connections of `protocolName`.
	bool CreateClientManager(const char* protocolName);

	// One pass over the manager without waiting; a stop asked for during it runs after it.
	void Poll();
	// Frees the manager and every connection; deferred while polling.
	void StopServer();
	bool IsActive() const { return m_pManager != nullptr; }
	bool IsPolling() const { return m_bPolling; }

	// Queues `data` as one binary message. False when the connection is unknown, or when
	// its backlog is full, which closes it.
	bool Send(lws* pConnection, const void* data, size_t length);
	void SendToAll(const void* data, size_t length);
	// Closes the connection once what is queued for it has gone out.
	void Close(lws* pConnection);
	size_t GetConnectionCount() const { return m_Connections.size(); }

	// Entry of the library's callback; events of a manager that is being torn down are ignored.
	int OnLibraryEvent(lws_context* pManager, lws* pConnection, int reason, void* pUser, void* pIn, size_t length);

protected:
	lws_context* GetManager() const { return m_pManager; }
	const char* GetProtocolName() const;

	// Every event of the library on this manager's connections; the return value is the
	// library's (non-zero closes the connection).
	virtual int EventHandler(lws* pConnection, int reason, void* pUser, void* pIn, size_t length);
	// A whole message; the base reads the remote-console framing and calls ProcessPacket.
	virtual void ProcessMessage(lws* pConnection, const uint8_t* data, size_t length);
	virtual void ProcessPacket(lws* pConnection, uint32_t id, Stream* pStream);
	// The WebSocket handshake is done.
	virtual void OnPlayerConnect(lws* pConnection);
	// A connection closed, or an outgoing one could not be made.
	virtual void OnPlayerDisconnect(lws* pConnection);
	// Runs after each pass of Poll, outside the library's callbacks.
	virtual void OnPolled() {}

private:
	struct tConnection
	{
		std::vector<uint8_t> m_Incoming;
		// Each message keeps the library's headroom in front of it.
		std::deque<std::vector<uint8_t>> m_Outgoing;
		size_t m_uOutgoingBytes = 0;
		bool m_bCloseWhenSent = false;
	};

	bool CreateManager(uint16_t port, const char* protocolName, const lws_http_mount* pMount);
	int Receive(lws* pConnection, const void* data, size_t length);
	int Flush(lws* pConnection);
	void Forget(lws* pConnection);

	bool m_bPolling = false;
	bool m_bStopRequested = false;
	lws_context* m_pManager = nullptr;
	size_t m_uMaxMessage;
	std::string m_ProtocolName;
	std::string m_Certificate;
	std::string m_Key;
	std::vector<lws_protocols> m_Protocols;
	std::unordered_map<lws*, tConnection> m_Connections;
};

} // namespace Vantor3D
