/*
 * Reads and writes varint-framed listing messages and runs a libwebsockets server that collects
 * them. Every message starts with a varint id, and integers and string lengths are 7-bit varints;
 * CReader parses them and PutVarint writes them. Callback finds the CListingStandIn through the
 * context user pointer set in Start and passes each event to OnEvent on the service thread.
 * OnEvent records handshakes, peers and messages under m_Mutex and wakes waiters through
 * m_Changed. Test threads never touch connections: SendToAll and DropConnections queue requests
 * and wake the service thread with lws_cancel_service, and ApplyRequests applies them there.
 */
#include "ListingStandIn.h"

#include <libwebsockets.h>

#include <cstring>

namespace QuorrelTest
{

namespace
{

const char LISTING_PROTOCOL[] = "ws_serverlisting3";

class CReader
{
public:
	explicit CReader(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}

	// Low 7 bits come first, and every byte but the last has the high bit set; at most 5 bytes are
	// read, and running out of bytes fails. Example: 0xAC 0x02 gives 44 + (2 << 7) = 300.
	bool Varint(uint32_t& out)
	{
		out = 0;
		for (int iShift = 0; iShift < 35 && m_uAt < m_Bytes.size(); iShift += 7)
		{
			uint8_t byte = m_Bytes[m_uAt++];
			out |= static_cast<uint32_t>(byte & 0x7F) << iShift;
			if (!(byte & 0x80))
				return true;
		}
		return false;
	}

	bool Byte(uint8_t& out)
	{
		if (m_uAt >= m_Bytes.size())
			return false;
		out = m_Bytes[m_uAt++];
		return true;
	}

	bool String(std::string& out)
	{
		uint32_t uLength = 0;
		// The length is compared with the bytes left, written as a subtraction so that a huge
		// length cannot overflow m_uAt.
		if (!Varint(uLength) || uLength > m_Bytes.size() - m_uAt)
			return false;
		out.assign(reinterpret_cast<const char*>(m_Bytes.data() + m_uAt), uLength);
		m_uAt += uLength;
		return true;
	}

	bool AtEnd() const { return m_uAt == m_Bytes.size(); }
	size_t Left() const { return m_Bytes.size() - m_uAt; }

private:
	std::span<const uint8_t> m_Bytes;
	size_t m_uAt = 0;
};

void PutVarint(std::vector<uint8_t>& out, uint32_t value)
{
	do
	{
		uint8_t byte = value & 0x7F;
		value >>= 7;
		out.push_back(value ? (byte | 0x80) : byte);
	} while (value);
}

std::string Header(lws* pConnection, lws_token_indexes token)
{
	int iLength = lws_hdr_total_length(pConnection, token);
	if (iLength <= 0)
		return "";
	// lws_hdr_copy needs room for the terminating NUL, so one extra byte is given and trimmed
	// afterwards; a missing header or a failed copy gives an empty string.
	std::string text(static_cast<size_t>(iLength) + 1, '\0');
	if (lws_hdr_copy(pConnection, text.data(), iLength + 1, token) < 0)
		return "";
	text.resize(static_cast<size_t>(iLength));
	return text;
}

int Callback(lws* pConnection, lws_callback_reasons reason, void*, void* pIn, size_t length)
{
	lws_context* pContext = lws_get_context(pConnection);
	auto* pStandIn = pContext ? static_cast<CListingStandIn*>(lws_context_user(pContext)) : nullptr;
	return pStandIn ? pStandIn->OnEvent(pConnection, reason, pIn, length) : 0;
}

const lws_protocols g_Protocols[] = {
	{LISTING_PROTOCOL, Callback, 0, 4096, 0, nullptr, 0},
	{nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

bool ParseListingDescription(std::span<const uint8_t> body, tListingDescription& out)
{
	CReader reader(body);
	// Reset first so nothing from an earlier parse lingers; on a false return, the fields read so
	// far remain.
	out = tListingDescription();
	if (!reader.Byte(out.m_ucFlags) || !reader.Byte(out.m_ucOne) || !reader.String(out.m_strGame)
		|| !reader.Varint(out.m_uVersion) || !reader.Varint(out.m_uPort) || !reader.Varint(out.m_uPlayerLimit)
		|| !reader.Varint(out.m_uClientCount))
		return false;
	// One entry per admitted client, and one for the console when flag 4 says it exists.
	const uint32_t uEntries = out.m_uClientCount + ((out.m_ucFlags & 0x04) ? 1 : 0);
	for (uint32_t i = 0; i < uEntries; ++i)
	{
		tListedClient client;
		if (!reader.Varint(client.m_uSlot) || !reader.String(client.m_strName) || !reader.String(client.m_strGame))
			return false;
		out.m_Clients.push_back(client);
	}
	return reader.String(out.m_strServerName) && reader.String(out.m_strGameMode)
		&& reader.Varint(out.m_MinimumVersion[0]) && reader.Varint(out.m_MinimumVersion[1])
		&& reader.Varint(out.m_MinimumVersion[2]) && reader.AtEnd();
}

bool ParseListedClient(uint32_t id, std::span<const uint8_t> body, tListedClient& out)
{
	CReader reader(body);
	out = tListedClient();
	if (!reader.Varint(out.m_uSlot))
		return false;
	if (id == 1 && (!reader.String(out.m_strName) || !reader.String(out.m_strGame)))
		return false;
	return reader.AtEnd();
}

std::optional<std::string> ParseListingText(std::span<const uint8_t> body)
{
	CReader reader(body);
	std::string text;
	if (!reader.String(text) || !reader.AtEnd())
		return std::nullopt;
	return text;
}

std::vector<uint8_t> ListingLogLine(uint32_t type, const std::string& text)
{
	std::vector<uint8_t> bytes;
	// Id 5, then the type, then the text as a length-prefixed string: type 2 with "hi" gives 05 02
	// 02 'h' 'i'.
	PutVarint(bytes, 5);
	PutVarint(bytes, type);
	PutVarint(bytes, static_cast<uint32_t>(text.size()));
	bytes.insert(bytes.end(), text.begin(), text.end());
	return bytes;
}

CListingStandIn::~CListingStandIn()
{
	Stop();
}

bool CListingStandIn::Start(uint16_t port)
{
	lws_set_log_level(LLL_ERR, nullptr);
	lws_context_creation_info info;
	memset(&info, 0, sizeof(info));
	info.port = port;
	info.iface = "127.0.0.1";
	info.protocols = g_Protocols;
	info.gid = -1;
	info.uid = -1;
	info.user = this;
	info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
	m_pContext = lws_create_context(&info);
	if (!m_pContext)
		return false;
	// Reached only once the context exists; after a failed Start m_pContext stays null, so Stop
	// does nothing.
	m_bStop = false;
	m_Thread = std::thread([this] { ServiceMain(); });
	return true;
}

void CListingStandIn::Stop()
{
	if (!m_pContext)
		return;
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bStop = true;
	}
	// The flag alone would go unseen while lws_service waits; cancelling the wait makes it return
	// so the loop reads m_bStop, and the thread is joined before the context is destroyed.
	lws_cancel_service(m_pContext);
	if (m_Thread.joinable())
		m_Thread.join();
	lws_context_destroy(m_pContext);
	m_pContext = nullptr;
}

void CListingStandIn::ServiceMain()
{
	for (;;)
	{
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			if (m_bStop)
				return;
		}
		if (lws_service(m_pContext, 0) < 0)
			return;
	}
}

bool CListingStandIn::WaitFor(const std::function<bool()>& condition, Milliseconds timeout) const
{
	std::unique_lock<std::mutex> lock(m_Mutex);
	// The condition runs with m_Mutex held, so it reads the recorded vectors directly; OnEvent
	// notifies m_Changed after each change.
	return m_Changed.wait_for(lock, timeout, condition);
}

bool CListingStandIn::WaitForConnections(size_t count, Milliseconds timeout)
{
	return WaitFor([&] { return m_Handshakes.size() >= count; }, timeout);
}

bool CListingStandIn::WaitForOpenConnections(size_t count, Milliseconds timeout)
{
	return WaitFor([&] { return m_Peers.size() == count; }, timeout);
}

std::optional<tListingMessage> CListingStandIn::WaitForMessage(uint32_t id, size_t nth, Milliseconds timeout)
{
	std::optional<tListingMessage> found;
	WaitFor(
		[&] {
			size_t uSeen = 0;
			for (const tListingMessage& message : m_Messages)
			{
				// uSeen counts only messages with this id: for ids 1, 2, 1 and nth 1, the third
				// message is returned.
				if (message.m_uId == id && uSeen++ == nth)
				{
					found = message;
					return true;
				}
			}
			return false;
		},
		timeout);
	return found;
}

std::vector<tListingMessage> CListingStandIn::GetMessages() const
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return m_Messages;
}

std::vector<tListingHandshake> CListingStandIn::GetHandshakes() const
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return m_Handshakes;
}

size_t CListingStandIn::GetOpenConnections() const
{
	std::lock_guard<std::mutex> lock(m_Mutex);
	return m_Peers.size();
}

void CListingStandIn::SendToAll(std::vector<uint8_t> bytes)
{
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		// The bytes wait in m_PendingSends until lws_cancel_service wakes the service thread,
		// which alone touches connections.
		m_PendingSends.push_back(std::move(bytes));
	}
	lws_cancel_service(m_pContext);
}

void CListingStandIn::DropConnections()
{
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bPendingDrop = true;
	}
	lws_cancel_service(m_pContext);
}

CListingStandIn::tPeer* CListingStandIn::FindPeer(lws* pConnection)
{
	for (tPeer& peer : m_Peers)
	{
		if (peer.m_pConnection == pConnection)
			return &peer;
	}
	return nullptr;
}

// On the service thread, woken by lws_cancel_service.
void CListingStandIn::ApplyRequests()
{
	std::vector<lws*> connections;
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		for (tPeer& peer : m_Peers)
		{
			for (const std::vector<uint8_t>& bytes : m_PendingSends)
				peer.m_Outgoing.push_back(bytes);
			// Every pending frame is copied to each open peer; with no peer open, the clears below
			// discard the frames and the drop request.
			peer.m_bDrop = peer.m_bDrop || m_bPendingDrop;
			connections.push_back(peer.m_pConnection);
		}
		m_PendingSends.clear();
		m_bPendingDrop = false;
	}
	for (lws* pConnection : connections)
		lws_callback_on_writable(pConnection);
}

int CListingStandIn::OnEvent(lws* pConnection, int reason, void* pIn, size_t length)
{
	switch (reason)
	{
	case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
		ApplyRequests();
		return 0;
	case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_NextHandshake.m_strProtocol = Header(pConnection, WSI_TOKEN_PROTOCOL);
		m_NextHandshake.m_strUserAgent = Header(pConnection, WSI_TOKEN_HTTP_USER_AGENT);
		m_NextHandshake.m_strAuthorization = Header(pConnection, WSI_TOKEN_HTTP_AUTHORIZATION);
		return 0;
	}
	case LWS_CALLBACK_ESTABLISHED:
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		tPeer peer;
		peer.m_pConnection = pConnection;
		// Read before the handshake is appended, so a peer's index equals the position of its
		// handshake, counting from 0.
		peer.m_uIndex = m_Handshakes.size();
		m_Peers.push_back(std::move(peer));
		m_Handshakes.push_back(m_NextHandshake);
		m_Changed.notify_all();
		return 0;
	}
	case LWS_CALLBACK_CLOSED:
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		for (auto it = m_Peers.begin(); it != m_Peers.end(); ++it)
		{
			if (it->m_pConnection == pConnection)
			{
				m_Peers.erase(it);
				break;
			}
		}
		m_Changed.notify_all();
		return 0;
	}
	case LWS_CALLBACK_RECEIVE:
	{
		std::lock_guard<std::mutex> lock(m_Mutex);
		tPeer* pPeer = FindPeer(pConnection);
		if (!pPeer)
			return 0;
		const uint8_t* pBytes = static_cast<const uint8_t*>(pIn);
		pPeer->m_Incoming.insert(pPeer->m_Incoming.end(), pBytes, pBytes + length);
		// Fragments build up in m_Incoming until the final one arrives, so a message split across
		// frames is recorded whole.
		if (!lws_is_final_fragment(pConnection))
			return 0;
		CReader reader(pPeer->m_Incoming);
		tListingMessage message;
		message.m_uConnection = pPeer->m_uIndex;
		// The body is whatever follows the id: bytes 03 02 'h' 'i' give id 3 and body 02 'h' 'i'.
		// An unreadable id becomes UINT32_MAX with an empty body.
		if (reader.Varint(message.m_uId))
			message.m_Body.assign(pPeer->m_Incoming.end() - static_cast<ptrdiff_t>(reader.Left()), pPeer->m_Incoming.end());
		else
			message.m_uId = UINT32_MAX;
		pPeer->m_Incoming.clear();
		m_Messages.push_back(std::move(message));
		m_Changed.notify_all();
		return 0;
	}
	case LWS_CALLBACK_SERVER_WRITEABLE:
	{
		std::vector<std::vector<uint8_t>> outgoing;
		bool bDrop = false;
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			tPeer* pPeer = FindPeer(pConnection);
			if (!pPeer)
				return 0;
			// The queue is swapped out under the lock and written after it, so test threads that
			// queue more frames are not blocked by lws_write.
			outgoing.swap(pPeer->m_Outgoing);
			bDrop = pPeer->m_bDrop;
		}
		for (const std::vector<uint8_t>& bytes : outgoing)
		{
			// lws_write needs LWS_PRE bytes of headroom before the payload in the same buffer.
			std::vector<uint8_t> buffer(LWS_PRE + bytes.size());
			std::copy(bytes.begin(), bytes.end(), buffer.begin() + LWS_PRE);
			if (lws_write(pConnection, buffer.data() + LWS_PRE, bytes.size(), LWS_WRITE_BINARY)
				< static_cast<int>(bytes.size()))
				return -1;
		}
		// Returning -1 closes the connection, and a drop does so only after the queued frames are
		// written; a short write closes it as well.
		return bDrop ? -1 : 0;
	}
	default:
		return 0;
	}
}

} // namespace QuorrelTest
