#include "ServerListing.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ServerSettings.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Network/PacketReader.h"

using namespace Vantor3D;

namespace
{

// Used both when creating the manager and in each connection request.
const char LISTING_PROTOCOL[] = "ws_serverlisting3";
// Bits set in every description; WriteDescription adds the password and console bits to them.
constexpr uint8_t DESCRIPTION_ALWAYS = 0x01 | 0x08;
constexpr uint8_t DESCRIPTION_PASSWORD = 0x02;
constexpr uint8_t DESCRIPTION_CONSOLE = 0x04;

bool ParsePort(const std::string& text, uint16_t& out)
{
	// Allowing only up to five digits keeps stoul from throwing. "65536" passes this test but
	// fails the range check below, and so does "0".
	if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	unsigned long ulPort = std::stoul(text);
	if (ulPort == 0 || ulPort > 65535)
		return false;
	out = static_cast<uint16_t>(ulPort);
	return true;
}

} // namespace

bool tListingAddress::Parse(const std::string& url, tListingAddress& out)
{
	static const std::string SCHEME = "ws://";
	if (url.compare(0, SCHEME.size(), SCHEME) != 0)
		return false;
	std::string rest = url.substr(SCHEME.size());
	size_t uSlash = rest.find('/');
	std::string authority = rest.substr(0, uSlash);
	out = tListingAddress();
	out.m_Path = uSlash == std::string::npos ? "/" : rest.substr(uSlash);

	size_t uAt = authority.rfind('@');
	if (uAt != std::string::npos)
	{
		std::string userInfo = authority.substr(0, uAt);
		authority.erase(0, uAt + 1);
		size_t uColon = userInfo.find(':');
		out.m_bCredentials = true;
		out.m_User = userInfo.substr(0, uColon);
		out.m_Password = uColon == std::string::npos ? "" : userInfo.substr(uColon + 1);
	}

	std::string port;
	// A bracketed IPv6 literal is stored without its brackets: "[::1]:8080" gives host "::1" and
	// port "8080".
	if (!authority.empty() && authority[0] == '[')
	{
		size_t uClose = authority.find(']');
		if (uClose == std::string::npos)
			return false;
		out.m_Host = authority.substr(1, uClose - 1);
		std::string after = authority.substr(uClose + 1);
		// Anything after ']' must be ':' and a port, so "[::1]x" and "[::1]:" both fail.
		if (!after.empty() && (after[0] != ':' || (port = after.substr(1)).empty()))
			return false;
	}
	else
	{
		size_t uColon = authority.find(':');
		out.m_Host = authority.substr(0, uColon);
		// "host:" with an empty port is rejected; "host" alone keeps port 80.
		if (uColon != std::string::npos && (port = authority.substr(uColon + 1)).empty())
			return false;
	}
	// A missing host or one containing whitespace fails the whole parse.
	if (out.m_Host.empty() || out.m_Host.find_first_of(" \t\r\n") != std::string::npos)
		return false;
	return port.empty() || ParsePort(port, out.m_usPort);
}

CMasterlistAnnouncer::CMasterlistAnnouncer(IListingSource& source, const tServerSettings& settings)
	: WebConnection(MAX_MESSAGE), m_Source(source), m_Settings(settings)
{
}

CMasterlistAnnouncer::~CMasterlistAnnouncer()
{
	StopServer();
}

bool CMasterlistAnnouncer::Open(const std::string& url, const std::string& userAgent)
{
	if (!tListingAddress::Parse(url, m_Address))
		return false;
	m_UserAgent = userAgent;
	// IPv6 literals go in brackets; appended piece by piece, which GCC 12's -Wrestrict
	// does not mistake for an overlapping copy.
	m_HostHeader.clear();
	// Plain hosts are cut at their first colon, so a colon here means an IPv6 literal, which the
	// header wraps in brackets again.
	const bool bLiteral = m_Address.m_Host.find(':') != std::string::npos;
	if (bLiteral)
		m_HostHeader += '[';
	m_HostHeader += m_Address.m_Host;
	if (bLiteral)
		m_HostHeader += ']';
	// The port is left out only for 80: host "::1" with port 8080 gives "[::1]:8080".
	if (m_Address.m_usPort != 80)
		m_HostHeader.append(":").append(std::to_string(m_Address.m_usPort));
	m_Authorization.clear();
	if (m_Address.m_bCredentials)
	{
		std::string credentials = m_Address.m_User + ":" + m_Address.m_Password;
		// Base64 needs 4 * ceil(n / 3) characters plus a terminator. For n = 10 that is 17, and n
		// * 4 / 3 + 8 gives 21.
		std::vector<char> encoded(credentials.size() * 4 / 3 + 8);
		if (lws_b64_encode_string(credentials.data(), static_cast<int>(credentials.size()), encoded.data(),
				static_cast<int>(encoded.size()))
			< 0)
			return false;
		m_Authorization = std::string("Basic ") + encoded.data();
	}
	if (!CreateClientManager(LISTING_PROTOCOL))
		return false;
	// The connection itself is made while polling, once the host's address is known.
	m_bResolving = m_Resolver.Start(m_Address.m_Host);
	// If resolution cannot start, the manager just created is torn down, so Open never returns
	// false with it still open.
	if (!m_bResolving)
		StopServer();
	return m_bResolving;
}

void CMasterlistAnnouncer::OnPolled()
{
	// Does its work only while resolution is in progress; once connected, nothing more happens
	// here.
	if (!m_bResolving)
		return;
	std::string address;
	switch (m_Resolver.Poll(address))
	{
	case CHostResolver::RESOLVER_PENDING:
		return;
	case CHostResolver::RESOLVER_DONE:
		m_bResolving = false;
		Connect(address);
		return;
	// Any other resolver result is reported as a lost connection, which ProcessSchedule retries.
	default:
		m_bResolving = false;
		OnPlayerDisconnect(nullptr);
		return;
	}
}

void CMasterlistAnnouncer::Connect(const std::string& address)
{
	lws_client_connect_info info;
	memset(&info, 0, sizeof(info));
	// The socket goes to the resolved address, while the Host and Origin headers carry the name
	// from the URL.
	info.context = GetManager();
	info.address = address.c_str();
	info.port = m_Address.m_usPort;
	info.path = m_Address.m_Path.c_str();
	info.host = m_HostHeader.c_str();
	info.origin = m_HostHeader.c_str();
	info.protocol = LISTING_PROTOCOL;
	info.ietf_version_or_minus_one = -1;
	// A failure may already have been reported through the callback.
	if (!lws_client_connect_via_info(&info))
		OnPlayerDisconnect(nullptr);
}

int CMasterlistAnnouncer::EventHandler(lws* pConnection, int reason, void* pUser, void* pIn, size_t length)
{
	if (reason == LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER)
		return AppendHeaders(pConnection, pIn, length);
	return WebConnection::EventHandler(pConnection, reason, pUser, pIn, length);
}

int CMasterlistAnnouncer::AppendHeaders(lws* pConnection, void* pIn, size_t length)
{
	auto** ppPosition = static_cast<unsigned char**>(pIn);
	// lws passes a pointer to the write position and the space left; pEnd marks the last usable
	// byte.
	unsigned char* pEnd = *ppPosition + length - 1;
	// A nonzero result means the header did not fit; returning -1 makes lws fail the handshake.
	if (lws_add_http_header_by_token(pConnection, WSI_TOKEN_HTTP_USER_AGENT,
			reinterpret_cast<const unsigned char*>(m_UserAgent.data()), static_cast<int>(m_UserAgent.size()),
			ppPosition, pEnd))
		return -1;
	if (!m_Authorization.empty()
		&& lws_add_http_header_by_token(pConnection, WSI_TOKEN_HTTP_AUTHORIZATION,
			reinterpret_cast<const unsigned char*>(m_Authorization.data()), static_cast<int>(m_Authorization.size()),
			ppPosition, pEnd))
		return -1;
	return 0;
}

// The description is always the first message on a new connection, and only here does the state
// become LISTING_CONNECTED.
void CMasterlistAnnouncer::OnPlayerConnect(lws* pConnection)
{
	CUnlimitedStream message;
	WriteDescription(&message);
	Send(pConnection, message.GetData(), message.GetLength());
	m_iState = LISTING_CONNECTED;
	Context::Log("Connected to the server listing");
}

void CMasterlistAnnouncer::OnPlayerDisconnect(lws*)
{
	// Repeated reports are ignored, so m_iPreviousState keeps the state from before the first
	// loss. ProcessSchedule uses it to choose which line to log.
	if (m_iState == LISTING_WAITING || m_iState == LISTING_LOST)
		return;
	m_iPreviousState = m_iState;
	m_iState = LISTING_LOST;
}

// Messages carry no magic: a varint id, then the body.
void CMasterlistAnnouncer::ProcessMessage(lws* pConnection, const uint8_t* data, size_t length)
{
	Strong<Stream> pStream = Strong<Stream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(data), data ? length : 0, CMemoryStream::MODE_READ));
	int iId = 0;
	if (!CPacketReader(pStream).ReadVarint(iId))
		return;
	ProcessPacket(pConnection, static_cast<uint32_t>(iId), pStream);
}

void CMasterlistAnnouncer::ProcessPacket(lws*, uint32_t id, Stream* pStream)
{
	// Ids other than the log line are ignored.
	if (id != LISTING_LOG)
		return;
	CPacketReader reader(pStream);
	int iType = 0;
	std::string text;
	// A log message lacking its type or its text is dropped whole.
	if (!reader.ReadVarint(iType) || !reader.ReadText(text).Ok())
		return;
	// The service's text must not drive the terminal.
	for (size_t i = 0; i < text.size() && text[i]; ++i)
	{
		unsigned char c = static_cast<unsigned char>(text[i]);
		// Control characters and DEL become '?', so "\x1b[2J" is logged as "?[2J".
		if (c < 0x20 || c == 0x7F)
			text[i] = '?';
	}
	// The text goes in as the argument to "%s", so any '%' in it is printed as it stands.
	Context::LogMessage(static_cast<eLogType>(iType), "%s", text.c_str());
}

void CMasterlistAnnouncer::SendText(eListingMessage id, const char* text, size_t length)
{
	if (!IsActive())
		return;
	CUnlimitedStream message;
	CBinaryWriter writer(&message);
	writer.Write7BitEncodedInt(static_cast<int>(id));
	// A null text is sent as an empty string.
	writer.WriteString(text ? text : "", text ? length : 0);
	SendToAll(message.GetData(), message.GetLength());
}

void CMasterlistAnnouncer::SetName(const char* text, size_t length)
{
	SendText(LISTING_SERVER_NAME, text, length);
}

void CMasterlistAnnouncer::SetGameMode(const char* text, size_t length)
{
	SendText(LISTING_GAME_MODE, text, length);
}

void CMasterlistAnnouncer::ClientJoined(const CNetMachine* pMachine)
{
	if (!IsActive())
		return;
	CUnlimitedStream message;
	CBinaryWriter writer(&message);
	writer.Write7BitEncodedInt(LISTING_CLIENT_JOINED);
	writer.Write7BitEncodedInt(pMachine->m_iIndex);
	writer.WriteString(pMachine->GetName(), pMachine->GetNameLength());
	writer.WriteString(pMachine->m_GameName.c_str(), pMachine->m_GameName.size());
	SendToAll(message.GetData(), message.GetLength());
}

void CMasterlistAnnouncer::ClientLeft(int32_t slot)
{
	if (!IsActive())
		return;
	CUnlimitedStream message;
	CBinaryWriter writer(&message);
	writer.Write7BitEncodedInt(LISTING_CLIENT_LEFT);
	writer.Write7BitEncodedInt(slot);
	SendToAll(message.GetData(), message.GetLength());
}

void CMasterlistAnnouncer::WriteDescription(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	writer.Write7BitEncodedInt(LISTING_DESCRIPTION);
	uint8_t ucFlags = DESCRIPTION_ALWAYS;
	if (m_Settings.m_Password.IsSet())
		ucFlags |= DESCRIPTION_PASSWORD;
	if (m_Source.GetConsoleClient())
		ucFlags |= DESCRIPTION_CONSOLE;
	writer.WriteUInt8(ucFlags);
	writer.WriteUInt8(1);
	writer.WriteString(m_Settings.m_GameName.c_str(), m_Settings.m_GameName.size());
	writer.Write7BitEncodedInt(static_cast<int>(m_Settings.m_uNetworkVersion));
	writer.Write7BitEncodedInt(m_Settings.m_usPort);
	writer.Write7BitEncodedInt(m_Settings.m_iMaxPlayers);
	// This count leaves out the console, while the loop below writes every occupied slot, so there
	// can be one more entry than the count.
	writer.Write7BitEncodedInt(static_cast<int>(m_Source.CountClients()));
	CNetMachines& machines = m_Source.ClientSlots();
	// Every slot up to MAX_MACHINES is scanned, and empty slots write nothing.
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		const CNetMachine* pMachine = machines.GetMachine(i);
		if (!pMachine)
			continue;
		writer.Write7BitEncodedInt(i);
		writer.WriteString(pMachine->GetName(), pMachine->GetNameLength());
		writer.WriteString(pMachine->m_GameName.c_str(), pMachine->m_GameName.size());
	}
	writer.WriteString(m_Settings.m_szServerName);
	writer.WriteString(m_Settings.m_szGameMode);
	for (int i = 0; i < 3; ++i)
		writer.Write7BitEncodedInt(m_Settings.m_MinClientVersion[i]);
}

// ---- the reconnect schedule ----

bool CMasterlistAnnouncer::Start()
{
	Context::Log("Connecting to the server listing...");
	std::string url = std::string("ws://") + m_Settings.m_szServerListingURL + "/";
	Context* pContext = GetContext();
	if (!Open(url, pContext ? pContext->GetUserAgent() : ""))
	{
		StopServer();
		Context::LogError("Failed connecting to the server listing!");
		return false;
	}
	return true;
}

void CMasterlistAnnouncer::ProcessSchedule(double delta)
{
	switch (m_iState)
	{
	case LISTING_LOST:
		// LISTING_LOST lasts one call: it logs once, then moves to LISTING_WAITING.
		if (IsActive())
			StopServer();
		// A previous state of LISTING_CONNECTING means the connection was lost before
		// LISTING_CONNECTED was ever reached.
		if (m_iPreviousState == LISTING_CONNECTING)
			Context::LogError("Failed to connect to the server listing");
		else
			Context::Log("Disconnected from server listing");
		m_iPreviousState = LISTING_LOST;
		m_iState = LISTING_WAITING;
		break;
	case LISTING_WAITING:
		// The timer starts at 0, so the first call in LISTING_WAITING tries to connect at once.
		if (m_fRetryTimer <= 0.0f)
		{
			// Set before trying, so a later loss waits 5 seconds; if Start fails, the wait becomes
			// 30 seconds instead.
			m_fRetryTimer = RETRY_SECONDS;
			StopServer();
			if (Start())
			{
				m_iPreviousState = m_iState;
				m_iState = LISTING_CONNECTING;
			}
			else
			{
				m_fRetryTimer = RETRY_AFTER_START_FAILURE_SECONDS;
			}
			break;
		}
		// Counts down by the frame time and stops at 0: with 0.1-second frames, 5 seconds take 50
		// calls.
		m_fRetryTimer = std::max(0.0f, m_fRetryTimer - static_cast<float>(delta));
		break;
	case LISTING_CONNECTING:
	case LISTING_CONNECTED:
		// Poll drives the lws manager, and through it OnPolled and the connection callbacks.
		Poll();
		break;
	default:
		break;
	}
}
