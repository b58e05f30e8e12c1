// A remote-console client: one WebSocket connection to the server's remote-console
// port that logs in, sends commands and collects the log lines and login answers the
// server sends back. Synchronous: everything runs on the calling thread, and every
// wait has a bound. Also sends raw frames, for tests of what the server refuses.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct lws;
struct lws_context;

namespace QuorrelClient
{

using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds RCON_DEFAULT_WAIT{15000};

// Log types as the server numbers them.
enum eRConLogType : uint8_t
{
	RCON_LOG_NONE = 0,
	RCON_LOG_VERBOSE = 1,
	RCON_LOG_DEBUG = 2,
	RCON_LOG_INFO = 3,
	RCON_LOG_WARN = 4,
	RCON_LOG_ERROR = 5,
	RCON_LOG_CRITICAL = 6,
};

struct tRConLine
{
	uint8_t m_ucType = 0;
	std::string m_strText;

	bool operator==(const tRConLine&) const = default;
};

// The server's framing of a client message: 0x86, the magic, the id, the body.
std::vector<uint8_t> FrameRConMessage(uint32_t id, std::span<const uint8_t> body);
// A body holding one text: its varint length, then the bytes.
std::vector<uint8_t> EncodeRConText(std::string_view text);
// "[INFO]    " and the like: the server log's prefix for the type.
const char* RConLogPrefix(uint8_t type);

class CRConClient
{
public:
	CRConClient();
	// Drops the connection at once.
	~CRConClient();
	CRConClient(const CRConClient&) = delete;
	CRConClient& operator=(const CRConClient&) = delete;

	// Opens the connection and waits for the WebSocket handshake; `host` is a numeric
	// address or a name. A new connection forgets what an earlier one received.
	bool Connect(const std::string& host, uint16_t port, Milliseconds timeout = RCON_DEFAULT_WAIT);
	bool IsConnected() const { return m_pConnection != nullptr && m_bEstablished; }
	// Closes the connection and waits until it is gone.
	void Disconnect(Milliseconds timeout = Milliseconds(3000));

	// ---- Sending (queued, and flushed while servicing) ----
	bool SendPassword(std::string_view password);
	bool SendCommand(std::string_view command);
	bool SendMessage(uint32_t id, std::span<const uint8_t> body);
	// Exactly these bytes as one binary message, cut into `fragments` frames.
	bool SendRaw(std::span<const uint8_t> bytes, size_t fragments = 1);

	// Sends the password and waits for the answer; nothing on timeout or when the
	// connection closed first.
	std::optional<bool> Login(std::string_view password, Milliseconds timeout = RCON_DEFAULT_WAIT);

	// ---- Receiving ----
	void Service(Milliseconds duration);
	bool WaitUntil(const std::function<bool()>& condition, Milliseconds timeout = RCON_DEFAULT_WAIT);
	// The first line at or after `from` whose text contains `contains`, or nothing on timeout.
	std::optional<tRConLine> WaitForLine(std::string_view contains, size_t from = 0,
		Milliseconds timeout = RCON_DEFAULT_WAIT);
	// Waits until the server has closed the connection.
	bool WaitForClose(Milliseconds timeout = RCON_DEFAULT_WAIT);

	// Runs on every turn of the waits above, so that a test can service a server on the same thread.
	void SetIdle(std::function<void()> idle) { m_Idle = std::move(idle); }

	const std::vector<tRConLine>& GetLines() const { return m_Lines; }
	const std::vector<bool>& GetLoginAnswers() const { return m_LoginAnswers; }
	// Messages from the server that did not parse.
	size_t GetMalformedCount() const { return m_uMalformed; }
	bool WasClosedByServer() const { return m_bClosedByServer; }
	// The close code the server gave, 0 when none.
	uint16_t GetCloseCode() const { return m_usCloseCode; }

	// The library's callback; public for the protocol table only.
	int OnEvent(lws* pConnection, int reason, void* pIn, size_t length);

private:
	struct tFrame
	{
		std::vector<uint8_t> m_Bytes;
		bool m_bFirst = true;
		bool m_bLast = true;
	};

	void Pump();
	void Drop();
	void OnMessage(const uint8_t* data, size_t length);
	int Flush(lws* pConnection);

	lws_context* m_pContext = nullptr;
	lws* m_pConnection = nullptr;
	bool m_bEstablished = false;
	bool m_bClosedByServer = false;
	bool m_bClosing = false;
	uint16_t m_usCloseCode = 0;
	std::deque<tFrame> m_Outgoing;
	std::vector<uint8_t> m_Incoming;
	std::vector<tRConLine> m_Lines;
	std::vector<bool> m_LoginAnswers;
	size_t m_uMalformed = 0;
	std::function<void()> m_Idle;
};

} // namespace QuorrelClient
