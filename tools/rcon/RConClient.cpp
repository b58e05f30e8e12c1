/*
 * Implements the remote-console client over libwebsockets, all on one thread. Connect creates a
 * context whose user pointer is this object, so the library callback routes every event to
 * OnEvent. Outgoing messages are framed and queued in m_Outgoing, then written by Flush when the
 * library reports the connection writable. Received fragments are gathered until the final one,
 * and OnMessage turns each message into a log line, a login answer or a malformed count. Every
 * wait is WaitUntil, which repeats Pump and a 1 ms sleep until its condition holds or the deadline
 * passes.
 */
#include "RConClient.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace QuorrelClient
{

namespace
{

constexpr uint8_t FRAME_MARKER = 0x86;
constexpr uint32_t MAGIC = 0x54523402;
constexpr uint32_t MESSAGE_COMMAND = 1;
constexpr uint32_t MESSAGE_PASSWORD = 2;
// Incoming ids are numbered separately from outgoing ones: here 1 is a log line and 2 a login
// answer.
constexpr uint32_t MESSAGE_LOG = 1;
constexpr uint32_t MESSAGE_AUTH = 2;

// Little-endian, low byte first.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Advances p only on success; with fewer than four bytes left, both p and out keep their values.
bool GetU32(const uint8_t*& p, const uint8_t* end, uint32_t& out)
{
	if (end - p < 4)
		return false;
	out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
		| static_cast<uint32_t>(p[3]) << 24;
	p += 4;
	return true;
}

// Decodes a base-128 varint: seven bits per byte, low group first, high bit set while more bytes
// follow. At most five bytes are read; it returns false if input ends first or the fifth byte
// still continues. For example, 0xAC 0x02 gives 44 + (2 << 7) = 300.
bool GetVarint(const uint8_t*& p, const uint8_t* end, uint32_t& out)
{
	out = 0;
	for (int iShift = 0; iShift < 35 && p < end; iShift += 7)
	{
		uint8_t byte = *p++;
		out |= static_cast<uint32_t>(byte & 0x7F) << iShift;
		if (!(byte & 0x80))
			return true;
	}
	return false;
}

// Finds the owning client through the context's user pointer; events with no context or no client
// are answered with 0 and otherwise ignored.
int Callback(lws* pConnection, lws_callback_reasons reason, void*, void* pIn, size_t length)
{
	lws_context* pContext = lws_get_context(pConnection);
	auto* pClient = pContext ? static_cast<CRConClient*>(lws_context_user(pContext)) : nullptr;
	return pClient ? pClient->OnEvent(pConnection, reason, pIn, length) : 0;
}

// One protocol with a 4096-byte receive buffer; the all-null entry ends the table.
const lws_protocols g_Protocols[] = {
	{"rcon", Callback, 0, 4096, 0, nullptr, 0},
	{nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

// Writes the marker byte, then the magic and the id as four little-endian bytes each, then the
// body unchanged: 9 bytes plus the body.
std::vector<uint8_t> FrameRConMessage(uint32_t id, std::span<const uint8_t> body)
{
	std::vector<uint8_t> frame;
	frame.push_back(FRAME_MARKER);
	PutU32(frame, MAGIC);
	PutU32(frame, id);
	frame.insert(frame.end(), body.begin(), body.end());
	return frame;
}

// The length is written as the varint GetVarint reads: 300 characters give 0xAC 0x02. The do-while
// makes an empty text still produce the single byte 0.
std::vector<uint8_t> EncodeRConText(std::string_view text)
{
	std::vector<uint8_t> body;
	uint32_t uLength = static_cast<uint32_t>(text.size());
	do
	{
		uint8_t byte = uLength & 0x7F;
		uLength >>= 7;
		body.push_back(uLength ? (byte | 0x80) : byte);
	} while (uLength);
	body.insert(body.end(), text.begin(), text.end());
	return body;
}

// Indexed by type: 0 has no prefix, and types beyond CRITICAL get "[?]". All prefixes are padded
// to one width.
const char* RConLogPrefix(uint8_t type)
{
	static const char* const s_Prefixes[] = {"", "[VERBOSE] ", "[DEBUG]   ", "[INFO]    ", "[WARN]    ", "[ERROR]   ",
		"[CRITICAL]"};
	return type < std::size(s_Prefixes) ? s_Prefixes[type] : "[?]       ";
}

CRConClient::CRConClient()
{
	// The function-local static sets the library log level only once per process, when the first
	// client is constructed.
	static const bool s_bQuiet = [] {
		lws_set_log_level(LLL_ERR, nullptr);
		return true;
	}();
	(void)s_bQuiet;
}

CRConClient::~CRConClient()
{
	Drop();
}

// The member is cleared before the context is destroyed, so Pump stops servicing it. With nothing
// open, only the flags are reset.
void CRConClient::Drop()
{
	if (m_pContext)
	{
		lws_context* pContext = m_pContext;
		m_pContext = nullptr;
		lws_context_destroy(pContext);
	}
	m_pConnection = nullptr;
	m_bEstablished = false;
}

// Starts from a clean state: the old context is dropped, and queued frames, lines, answers, the
// malformed count and the close record are forgotten. The handshake finishes inside WaitUntil,
// which ends when ESTABLISHED fires, when a connection error clears m_pConnection, or at the
// timeout. Any failure drops the context, so a false return leaves nothing open.
bool CRConClient::Connect(const std::string& host, uint16_t port, Milliseconds timeout)
{
	Drop();
	m_Outgoing.clear();
	m_Incoming.clear();
	m_Lines.clear();
	m_LoginAnswers.clear();
	m_uMalformed = 0;
	m_bClosedByServer = false;
	m_bClosing = false;
	m_usCloseCode = 0;

	lws_context_creation_info info;
	memset(&info, 0, sizeof(info));
	info.port = CONTEXT_PORT_NO_LISTEN;
	info.protocols = g_Protocols;
	// gid and uid of -1 keep the library from switching the process's group or user.
	info.gid = -1;
	info.uid = -1;
	info.user = this;
	m_pContext = lws_create_context(&info);
	if (!m_pContext)
		return false;

	lws_client_connect_info connect;
	memset(&connect, 0, sizeof(connect));
	connect.context = m_pContext;
	connect.address = host.c_str();
	connect.port = port;
	connect.path = "/";
	connect.host = host.c_str();
	connect.origin = host.c_str();
	connect.ietf_version_or_minus_one = -1;
	// The library stores the connection handle through pwsi into m_pConnection; the error and
	// close events later clear it.
	connect.pwsi = &m_pConnection;
	if (!lws_client_connect_via_info(&connect))
	{
		Drop();
		return false;
	}
	WaitUntil([this] { return m_bEstablished || !m_pConnection; }, timeout);
	if (!m_bEstablished)
		Drop();
	return m_bEstablished;
}

// m_bClosing makes the next writable callback return -1 from Flush, which asks the library to
// close; frames still queued are not sent. Drop runs even if the close did not complete in time.
void CRConClient::Disconnect(Milliseconds timeout)
{
	if (m_pConnection)
	{
		m_bClosing = true;
		lws_callback_on_writable(m_pConnection);
		WaitUntil([this] { return !m_pConnection; }, timeout);
	}
	Drop();
}

bool CRConClient::SendPassword(std::string_view password)
{
	return SendMessage(MESSAGE_PASSWORD, EncodeRConText(password));
}

bool CRConClient::SendCommand(std::string_view command)
{
	return SendMessage(MESSAGE_COMMAND, EncodeRConText(command));
}

bool CRConClient::SendMessage(uint32_t id, std::span<const uint8_t> body)
{
	return SendRaw(FrameRConMessage(id, body));
}

// Splits the bytes into pieces of ceil(size / fragments), the last piece taking the remainder,
// with fragments clamped to between 1 and size. For example, 10 bytes in 3 fragments gives 4, 4
// and 2. Only the first piece is marked first and only the last marked last, so Flush sends them
// as one message of continuation frames.
bool CRConClient::SendRaw(std::span<const uint8_t> bytes, size_t fragments)
{
	if (!IsConnected())
		return false;
	fragments = std::max<size_t>(1, std::min(fragments, std::max<size_t>(1, bytes.size())));
	size_t uPiece = (bytes.size() + fragments - 1) / fragments;
	for (size_t i = 0; i < fragments; ++i)
	{
		size_t uStart = std::min(bytes.size(), i * uPiece);
		size_t uEnd = i + 1 == fragments ? bytes.size() : std::min(bytes.size(), uStart + uPiece);
		tFrame frame;
		frame.m_Bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(uStart), bytes.begin() + static_cast<ptrdiff_t>(uEnd));
		frame.m_bFirst = i == 0;
		frame.m_bLast = i + 1 == fragments;
		m_Outgoing.push_back(std::move(frame));
	}
	lws_callback_on_writable(m_pConnection);
	return true;
}

std::optional<bool> CRConClient::Login(std::string_view password, Milliseconds timeout)
{
	// Counting answers before sending means an answer left from an earlier login is not taken as
	// this one's.
	size_t uBefore = m_LoginAnswers.size();
	if (!SendPassword(password))
		return std::nullopt;
	// The wait also stops when the connection drops; the size check then tells that apart from a
	// real answer.
	if (!WaitUntil([&] { return m_LoginAnswers.size() > uBefore || !m_pConnection; }, timeout)
		|| m_LoginAnswers.size() <= uBefore)
		return std::nullopt;
	return m_LoginAnswers[uBefore];
}

void CRConClient::Pump()
{
	if (m_pContext)
		lws_service(m_pContext, -1);
	if (m_Idle)
		m_Idle();
}

// Pumps at least once even for a zero duration, sleeping 1 ms between turns.
void CRConClient::Service(Milliseconds duration)
{
	const auto deadline = std::chrono::steady_clock::now() + duration;
	do
	{
		Pump();
		std::this_thread::sleep_for(Milliseconds(1));
	} while (std::chrono::steady_clock::now() < deadline);
}

// The condition is tested after each pump and before the deadline, so it gets at least one check
// even with a zero timeout.
bool CRConClient::WaitUntil(const std::function<bool()>& condition, Milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;)
	{
		Pump();
		if (condition())
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(Milliseconds(1));
	}
}

// Scans every line from `from` on each turn, so lines that already arrived match at once; the
// first match is copied out.
std::optional<tRConLine> CRConClient::WaitForLine(std::string_view contains, size_t from, Milliseconds timeout)
{
	std::optional<tRConLine> found;
	WaitUntil(
		[&] {
			for (size_t i = from; i < m_Lines.size(); ++i)
			{
				if (m_Lines[i].m_strText.find(contains) != std::string::npos)
				{
					found = m_Lines[i];
					return true;
				}
			}
			return false;
		},
		timeout);
	return found;
}

bool CRConClient::WaitForClose(Milliseconds timeout)
{
	return WaitUntil([this] { return !m_pConnection; }, timeout);
}

int CRConClient::OnEvent(lws* pConnection, int reason, void* pIn, size_t length)
{
	switch (reason)
	{
	case LWS_CALLBACK_CLIENT_ESTABLISHED:
		m_bEstablished = true;
		return 0;
	case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
		m_pConnection = nullptr;
		return 0;
	// A close payload starts with the code as two big-endian bytes, so 0x03 0xE8 gives 1000.
	// Without a payload the code stays 0.
	case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
		m_bClosedByServer = true;
		if (length >= 2)
		{
			const uint8_t* pBytes = static_cast<const uint8_t*>(pIn);
			m_usCloseCode = static_cast<uint16_t>(pBytes[0] << 8 | pBytes[1]);
		}
		return 0;
	case LWS_CALLBACK_CLIENT_CLOSED:
		// Only the tracked connection's close resets state.
		if (pConnection == m_pConnection)
		{
			m_pConnection = nullptr;
			m_bEstablished = false;
		}
		return 0;
	case LWS_CALLBACK_CLIENT_RECEIVE:
	{
		const uint8_t* pBytes = static_cast<const uint8_t*>(pIn);
		// A message can span several receive events, so bytes accumulate until the final fragment.
		// The buffer is then swapped out, which leaves it empty for the next message before
		// OnMessage runs.
		m_Incoming.insert(m_Incoming.end(), pBytes, pBytes + length);
		if (lws_is_final_fragment(pConnection))
		{
			std::vector<uint8_t> message;
			message.swap(m_Incoming);
			OnMessage(message.data(), message.size());
		}
		return 0;
	}
	case LWS_CALLBACK_CLIENT_WRITEABLE:
		return Flush(pConnection);
	default:
		return 0;
	}
}

// Writes queued frames in order, each copied behind LWS_PRE bytes of headroom as lws_write needs.
// A message's first frame goes as binary and later ones as continuations, and NO_FIN keeps the
// message open until its last frame. A short write returns -1, ending the connection. If the pipe
// is choked, the remaining frames wait for the next writable event.
int CRConClient::Flush(lws* pConnection)
{
	if (m_bClosing)
		return -1;
	while (!m_Outgoing.empty())
	{
		tFrame& frame = m_Outgoing.front();
		std::vector<uint8_t> buffer(LWS_PRE + frame.m_Bytes.size());
		std::copy(frame.m_Bytes.begin(), frame.m_Bytes.end(), buffer.begin() + LWS_PRE);
		int iProtocol = frame.m_bFirst ? LWS_WRITE_BINARY : LWS_WRITE_CONTINUATION;
		if (!frame.m_bLast)
			iProtocol |= LWS_WRITE_NO_FIN;
		int iWritten = lws_write(pConnection, buffer.data() + LWS_PRE, frame.m_Bytes.size(),
			static_cast<lws_write_protocol>(iProtocol));
		if (iWritten < static_cast<int>(frame.m_Bytes.size()))
			return -1;
		m_Outgoing.pop_front();
		if (!m_Outgoing.empty() && lws_send_pipe_choked(pConnection))
		{
			lws_callback_on_writable(pConnection);
			return 0;
		}
	}
	return 0;
}

// Server messages start with the magic and an id as four little-endian bytes each, with no marker
// byte. A login answer is exactly one byte and counts as accepted only when it is 1. A log line is
// a type byte, a varint length and exactly that many text bytes. Extra or missing bytes, any other
// id or a bad header all raise the malformed count.
void CRConClient::OnMessage(const uint8_t* data, size_t length)
{
	const uint8_t* p = data;
	const uint8_t* end = data + length;
	uint32_t uMagic = 0;
	uint32_t uId = 0;
	if (!GetU32(p, end, uMagic) || uMagic != MAGIC || !GetU32(p, end, uId))
	{
		++m_uMalformed;
		return;
	}
	if (uId == MESSAGE_AUTH && end - p == 1)
	{
		m_LoginAnswers.push_back(*p == 1);
		return;
	}
	uint32_t uLength = 0;
	if (uId == MESSAGE_LOG && end - p >= 1)
	{
		uint8_t ucType = *p++;
		if (GetVarint(p, end, uLength) && static_cast<size_t>(end - p) == uLength)
		{
			m_Lines.push_back(tRConLine{ucType, std::string(reinterpret_cast<const char*>(p), uLength)});
			return;
		}
	}
	++m_uMalformed;
}

} // namespace QuorrelClient
