// A stand-in for the server-listing service: a WebSocket server of the sub-protocol
// "ws_serverlisting3" on 127.0.0.1, serviced on a thread of its own, that records
// every handshake and message the game server sends and can send log lines (or any
// bytes) back and drop its connections.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"

struct lws;
struct lws_context;

namespace QuorrelTest
{

struct tListingHandshake
{
	std::string m_strProtocol;
	std::string m_strUserAgent;
	std::string m_strAuthorization;
};

struct tListingMessage
{
	// Which connection of the stand-in's life sent it, counted from 0.
	size_t m_uConnection = 0;
	uint32_t m_uId = 0;
	std::vector<uint8_t> m_Body;
};

struct tListedClient
{
	uint32_t m_uSlot = 0;
	std::string m_strName;
	std::string m_strGame;

	bool operator==(const tListedClient&) const = default;
};

struct tListingDescription
{
	uint8_t m_ucFlags = 0;
	uint8_t m_ucOne = 0;
	std::string m_strGame;
	uint32_t m_uVersion = 0;
	uint32_t m_uPort = 0;
	uint32_t m_uPlayerLimit = 0;
	uint32_t m_uClientCount = 0;
	std::vector<tListedClient> m_Clients;
	std::string m_strServerName;
	std::string m_strGameMode;
	uint32_t m_MinimumVersion[3] = {};
};

// False unless the body is exactly one description.
bool ParseListingDescription(std::span<const uint8_t> body, tListingDescription& out);
// Message 1 (slot, name, game) or 2 (slot alone); false unless the body is exactly that.
bool ParseListedClient(uint32_t id, std::span<const uint8_t> body, tListedClient& out);
// Message 3 or 4: one string and nothing after it.
std::optional<std::string> ParseListingText(std::span<const uint8_t> body);
// The bytes of a log-line message (5) as the service sends it.
std::vector<uint8_t> ListingLogLine(uint32_t type, const std::string& text);

class CListingStandIn
{
public:
	CListingStandIn() = default;
	~CListingStandIn();
	CListingStandIn(const CListingStandIn&) = delete;
	CListingStandIn& operator=(const CListingStandIn&) = delete;

	// Listens on 127.0.0.1:port and starts the service thread.
	bool Start(uint16_t port);
	void Stop();

	// Waits until at least `count` handshakes have completed in the stand-in's life.
	bool WaitForConnections(size_t count, Milliseconds timeout = WAIT_TIMEOUT);
	// Waits for the n-th message (from 0) with this id; nothing on timeout.
	std::optional<tListingMessage> WaitForMessage(uint32_t id, size_t nth = 0, Milliseconds timeout = WAIT_TIMEOUT);
	bool WaitForOpenConnections(size_t count, Milliseconds timeout = WAIT_TIMEOUT);

	std::vector<tListingMessage> GetMessages() const;
	std::vector<tListingHandshake> GetHandshakes() const;
	size_t GetOpenConnections() const;

	// Sends the bytes as one binary frame on every open connection.
	void SendToAll(std::vector<uint8_t> bytes);
	// Closes every open connection.
	void DropConnections();

	int OnEvent(lws* pConnection, int reason, void* pIn, size_t length);

private:
	struct tPeer
	{
		lws* m_pConnection = nullptr;
		size_t m_uIndex = 0;
		std::vector<uint8_t> m_Incoming;
		std::vector<std::vector<uint8_t>> m_Outgoing;
		bool m_bDrop = false;
	};

	void ServiceMain();
	void ApplyRequests();
	tPeer* FindPeer(lws* pConnection);
	bool WaitFor(const std::function<bool()>& condition, Milliseconds timeout) const;

	lws_context* m_pContext = nullptr;
	std::thread m_Thread;
	bool m_bStop = false;

	mutable std::mutex m_Mutex;
	mutable std::condition_variable m_Changed;
	std::vector<tPeer> m_Peers;
	std::vector<tListingHandshake> m_Handshakes;
	std::vector<tListingMessage> m_Messages;
	std::vector<std::vector<uint8_t>> m_PendingSends;
	bool m_bPendingDrop = false;
	tListingHandshake m_NextHandshake;
};

} // namespace QuorrelTest
