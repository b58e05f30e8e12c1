/*
 * Encodes the server-browser query request, parses its reply and runs one exchange over a UDP
 * socket. EncodeQueryRequest writes the prefix, magic, version and type, and for a detailed
 * request the section mask and its field masks. ParseQueryReply reads the same header, then each
 * section its mask announces in the fixed order information, reserved, players, rules, and accepts
 * the reply only when no byte is left. QueryServer resolves an IPv4 address, sends the datagram
 * and waits until a deadline for the first datagram from that exact address and port.
 */
#include "QueryProtocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"
#include "PacketReader.h"

using namespace Vantor3D;

namespace QuorrelClient
{

namespace
{

const uint8_t QUERY_MAGIC[4] = {'F', 'G', 'P', 0};
constexpr uint16_t QUERY_PREFIX = 0xFFFF;

// u8 (n + 1), n bytes, a zero byte.
bool ReadQueryString(CPacketReader& reader, std::string& out)
{
	uint8_t ucLength;
	uint8_t ucTerminator;
	// Example: the string "ab" is 3, 'a', 'b', 0; a length byte of 0 is refused because it leaves
	// no room for the terminator.
	if (!reader.ReadUInt8(ucLength) || ucLength == 0 || !reader.ReadBytes(ucLength - 1u, out)
		|| !reader.ReadUInt8(ucTerminator))
		return false;
	// A non-zero final byte refuses the string even when its length was right.
	return ucTerminator == 0;
}

bool ReadInformation(CPacketReader& reader, tQueryReply& out)
{
	if (!reader.ReadUInt8(out.m_ucInformation))
		return false;
	uint8_t ucMask = out.m_ucInformation;
	// Fields follow in ascending bit order, each present only when its bit is set; the first short
	// field stops the chain and refuses the section.
	return (!(ucMask & QUERY_INFO_GAME_TITLE) || ReadQueryString(reader, out.m_strGameTitle))
		&& (!(ucMask & QUERY_INFO_PASSWORD) || reader.ReadUInt8(out.m_ucPasswordMark))
		&& (!(ucMask & QUERY_INFO_SERVER_NAME) || ReadQueryString(reader, out.m_strServerName))
		&& (!(ucMask & QUERY_INFO_GAME_MODE) || ReadQueryString(reader, out.m_strGameMode))
		&& (!(ucMask & QUERY_INFO_MAP_NAME) || ReadQueryString(reader, out.m_strMapName))
		&& (!(ucMask & QUERY_INFO_CLIENT_COUNT) || reader.ReadUInt8(out.m_ucClientCount))
		&& (!(ucMask & QUERY_INFO_PLAYER_LIMIT) || reader.ReadUInt8(out.m_ucPlayerLimit));
}

bool ReadPlayers(CPacketReader& reader, tQueryReply& out)
{
	if (!reader.ReadUInt8(out.m_ucPlayerCount))
		return false;
	// With no players the field mask is absent, so m_ucPlayerFields stays 0.
	if (out.m_ucPlayerCount == 0)
		return true;
	if (!reader.ReadUInt8(out.m_ucPlayerFields))
		return false;
	for (unsigned i = 0; i < out.m_ucPlayerCount; ++i)
	{
		tQueryPlayer player;
		// Every player carries the same fields, chosen once by the shared mask.
		if ((out.m_ucPlayerFields & QUERY_PLAYER_SLOT) && !reader.ReadUInt8(player.m_ucSlot))
			return false;
		if ((out.m_ucPlayerFields & QUERY_PLAYER_NAME) && !ReadQueryString(reader, player.m_strName))
			return false;
		out.m_Players.push_back(std::move(player));
	}
	return true;
}

bool ReadRules(CPacketReader& reader, tQueryReply& out)
{
	uint8_t ucCount;
	if (!reader.ReadUInt8(ucCount))
		return false;
	// Rules have no field mask: each is always a key string and a value string.
	for (unsigned i = 0; i < ucCount; ++i)
	{
		std::pair<std::string, std::string> rule;
		if (!ReadQueryString(reader, rule.first) || !ReadQueryString(reader, rule.second))
			return false;
		out.m_Rules.push_back(std::move(rule));
	}
	return true;
}

bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in& out)
{
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo* pResult = nullptr;
	// Only the first IPv4 result is copied; since getaddrinfo was given no service, the port is
	// set afterwards.
	if (getaddrinfo(host.c_str(), nullptr, &hints, &pResult) != 0 || !pResult)
		return false;
	memcpy(&out, pResult->ai_addr, sizeof(out));
	out.sin_port = htons(port);
	freeaddrinfo(pResult);
	return true;
}

// Closes the socket on every way out.
class CSocketGuard
{
public:
	// A negative descriptor, as socket() returns on failure, is held but never closed.
	explicit CSocketGuard(int fd) : m_iFd(fd) {}
	~CSocketGuard()
	{
		if (m_iFd >= 0)
			close(m_iFd);
	}
	CSocketGuard(const CSocketGuard&) = delete;
	CSocketGuard& operator=(const CSocketGuard&) = delete;
	int Get() const { return m_iFd; }

private:
	int m_iFd;
};

} // namespace

Bytes EncodeQueryRequest(const tQueryRequest& request)
{
	Strong<CUnlimitedStream> pBuffer = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	CBinaryWriter writer(pBuffer);
	writer.WriteUInt16(QUERY_PREFIX);
	writer.Write(QUERY_MAGIC, sizeof(QUERY_MAGIC));
	writer.WriteUInt8(request.m_ucVersion);
	writer.WriteUInt8(request.m_ucType);
	// Only a detailed request carries masks; any other type is the header alone.
	if (request.m_ucType == QUERY_REQUEST_DETAILED)
	{
		writer.WriteUInt8(request.m_ucSections);
		if (request.m_ucSections & QUERY_SECTION_INFORMATION)
			writer.WriteUInt8(request.m_ucInformation);
		// The reserved section is a single zero byte in the request.
		if (request.m_ucSections & QUERY_SECTION_RESERVED)
			writer.WriteUInt8(0);
		if (request.m_ucSections & QUERY_SECTION_PLAYERS)
		{
			writer.WriteUInt8(request.m_ucPlayerFields);
			// The 0x40 bit of the player mask adds one more zero byte after the mask.
			if (request.m_ucPlayerFields & 0x40)
				writer.WriteUInt8(0);
		}
	}
	return Bytes(pBuffer->GetData(), pBuffer->GetData() + pBuffer->GetLength());
}

bool ParseQueryReply(std::span<const uint8_t> bytes, tQueryReply& out)
{
	CPacketReader reader(bytes);
	uint16_t usPrefix;
	std::string magic;
	tQueryReply reply;
	// The checks short-circuit, so a short reply stops at the first missing field, and the magic
	// is compared only after all four of its bytes were read.
	if (!reader.ReadUInt16(usPrefix) || usPrefix != QUERY_PREFIX || !reader.ReadBytes(sizeof(QUERY_MAGIC), magic)
		|| memcmp(magic.data(), QUERY_MAGIC, sizeof(QUERY_MAGIC)) != 0 || !reader.ReadUInt8(reply.m_ucVersion)
		|| !reader.ReadUInt8(reply.m_ucType))
		return false;
	// A plain reply is the header alone; any type other than plain or detailed is refused.
	if (reply.m_ucType == QUERY_REPLY_DETAILED)
	{
		if (!reader.ReadUInt8(reply.m_ucGameId) || !reader.ReadUInt8(reply.m_ucSections))
			return false;
		uint8_t ucSections = reply.m_ucSections;
		// The order of these reads is the wire order, so reordering them would misread every reply
		// that carries more than one section.
		if ((ucSections & QUERY_SECTION_INFORMATION) && !ReadInformation(reader, reply))
			return false;
		if ((ucSections & QUERY_SECTION_RESERVED) && !reader.ReadUInt8(reply.m_ucReserved))
			return false;
		if ((ucSections & QUERY_SECTION_PLAYERS) && !ReadPlayers(reader, reply))
			return false;
		if ((ucSections & QUERY_SECTION_RULES) && !ReadRules(reader, reply))
			return false;
	}
	else if (reply.m_ucType != QUERY_REPLY_PLAIN)
		return false;
	if (!reader.IsAtEnd())
		return false;
	// out changes only when the whole reply parsed.
	out = std::move(reply);
	return true;
}

tQueryResult QueryServer(const std::string& host, uint16_t port, std::span<const uint8_t> request,
	std::chrono::milliseconds timeout)
{
	tQueryResult result;
	sockaddr_in server{};
	if (!ResolveIPv4(host, port, server))
		return result;
	CSocketGuard socket(::socket(AF_INET, SOCK_DGRAM, 0));
	if (socket.Get() < 0)
		return result;
	// A partial send counts as a failure and returns an unanswered result.
	if (sendto(socket.Get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server))
		!= static_cast<ssize_t>(request.size()))
		return result;

	auto deadline = std::chrono::steady_clock::now() + timeout;
	uint8_t buffer[65536];
	for (;;)
	{
		// The remaining time is recomputed on each pass, so stray datagrams and failed polls
		// cannot stretch the wait beyond the deadline.
		auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (remaining.count() <= 0)
			return result;
		pollfd descriptor{socket.Get(), POLLIN, 0};
		// A poll timeout or error goes back to the deadline check instead of failing at once.
		if (poll(&descriptor, 1, static_cast<int>(remaining.count())) <= 0)
			continue;
		sockaddr_in from{};
		socklen_t fromLength = sizeof(from);
		ssize_t iReceived = recvfrom(socket.Get(), buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
		// Only the queried server's own socket may answer.
		if (iReceived < 0 || from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port)
			continue;
		// An answer that fails to parse is still returned, with its raw bytes and m_bParsed false.
		result.m_bAnswered = true;
		result.m_Reply.assign(buffer, buffer + iReceived);
		result.m_bParsed = ParseQueryReply(result.m_Reply, result.m_Info);
		return result;
	}
}

tQueryResult QueryServer(const std::string& host, uint16_t port, const tQueryRequest& request, std::chrono::milliseconds timeout)
{
	return QueryServer(host, port, EncodeQueryRequest(request), timeout);
}

} // namespace QuorrelClient
