// Request:  u16 0xFFFF, "FGP\0", u8 version (1), u8 type (1 = detailed);
//           detailed only: u8 section flags (0 info, 1 players, 2 reserved, 3 rules),
//           then u8 info mask (flag 0), u8 ignored (flag 2), u8 player mask (flag 1),
//           u8 ignored (flag 1 and player mask bit 6).
// Reply:    u16 0xFFFF, "FGP\0", u8 1, u8 0x81 detailed / 0x80 otherwise;
//           detailed only: u8 game id, u8 section flags, then the sections in the order
//           info, reserved, players, rules.
// Texts go out as u8 (n + 1), n bytes, 0 with n at most 254.
// A reply is at most MAX_REPLY bytes: the player and rule lists stop at the last entry
// that fits and their counts say how many follow. Each source address and all of them
// together have a budget of reply bytes per second; a request beyond it gets no reply,
// so a spoofed flood cannot turn the server into an amplifier.
#include "FarrowGameProtocolHandler.h"

#include <algorithm>
#include <cstring>

#include "Engine/VantorOS.h"
#include "Engine/VantorCounters.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"
#include "Network/NetServer.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"

using namespace Vantor3D;

namespace
{

constexpr uint8_t QUERY_MAGIC[4] = {'F', 'G', 'P', 0};
constexpr uint8_t QUERY_VERSION = 1;
constexpr uint8_t REQUEST_DETAILED = 1;
constexpr uint8_t REPLY_DETAILED = 0x81;
constexpr uint8_t REPLY_SHORT = 0x80;
constexpr const char* GAME_TITLE = "Rastan Reprisals: Multiplay";

constexpr uint8_t SECTION_INFO = 1 << 0;
constexpr uint8_t SECTION_PLAYERS = 1 << 1;
constexpr uint8_t SECTION_RESERVED = 1 << 2;
constexpr uint8_t SECTION_RULES = 1 << 3;
constexpr uint8_t SECTION_ALL = SECTION_INFO | SECTION_PLAYERS | SECTION_RESERVED | SECTION_RULES;

constexpr uint8_t INFO_TITLE = 1 << 0;
constexpr uint8_t INFO_PASSWORD = 1 << 1;
constexpr uint8_t INFO_SERVER_NAME = 1 << 2;
constexpr uint8_t INFO_GAME_MODE = 1 << 3;
constexpr uint8_t INFO_MAP_NAME = 1 << 4;
constexpr uint8_t INFO_CLIENT_COUNT = 1 << 5;
constexpr uint8_t INFO_PLAYER_LIMIT = 1 << 6;
constexpr uint8_t INFO_ALL = 0x7F;

constexpr uint8_t PLAYER_SLOT = 1 << 0;
constexpr uint8_t PLAYER_NAME = 1 << 1;
constexpr uint8_t PLAYER_EXTRA_BYTE = 1 << 6;
constexpr uint8_t PLAYER_ALL = PLAYER_SLOT | PLAYER_NAME;

constexpr size_t MAX_WIRE_TEXT = 254;
constexpr size_t MAX_WIRE_COUNT = 255;

constexpr size_t MAX_CACHED_REPLIES = 16;

using tBytes = std::vector<uint8_t>;

void WriteU8(tBytes& out, uint8_t value)
{
	out.push_back(value);
}

size_t TextSize(const CFarrowGameProtocolHandler::tText& text)
{
	return std::min<size_t>(text.m_ucLength, MAX_WIRE_TEXT) + 2;
}

void WriteText(tBytes& out, const CFarrowGameProtocolHandler::tText& text)
{
	size_t uLength = std::min<size_t>(text.m_ucLength, MAX_WIRE_TEXT);
	WriteU8(out, static_cast<uint8_t>(uLength + 1));
	out.insert(out.end(), text.m_szText, text.m_szText + uLength);
	WriteU8(out, 0);
}

void WriteHeader(tBytes& out, uint8_t type)
{
	out.insert(out.end(), {0xFF, 0xFF});
	out.insert(out.end(), QUERY_MAGIC, QUERY_MAGIC + sizeof(QUERY_MAGIC));
	WriteU8(out, QUERY_VERSION);
	WriteU8(out, type);
}

} // namespace

struct CFarrowGameProtocolHandler::tRequest
{
	bool m_bDetailed = false;
	uint8_t m_ucSections = 0;
	uint8_t m_ucInfoMask = 0;
	uint8_t m_ucPlayerMask = 0;
};

bool CFarrowGameProtocolHandler::tText::Set(const char* text)
{
	size_t uLength = text ? strnlen(text, MAX_TEXT) : 0;
	if (uLength == m_ucLength && memcmp(m_szText, text ? text : "", uLength) == 0)
		return false;
	if (uLength != 0)
		memcpy(m_szText, text, uLength);
	m_szText[uLength] = '\0';
	m_ucLength = static_cast<uint8_t>(uLength);
	return true;
}

namespace
{

// Writes `value` into `field`; true when it changed.
template<class T, class U>
bool Assign(T& field, U value)
{
	const T converted = static_cast<T>(value);
	if (field == converted)
		return false;
	field = converted;
	return true;
}

} // namespace

// Several thousand buckets: a flood from many addresses still finds its own budget.
CFarrowGameProtocolHandler::CFarrowGameProtocolHandler()
	: m_pSnapshot(std::make_unique<tSnapshot>()), m_PerAddress(4096, tQueryLimits().m_dBytesPerAddress,
		tQueryLimits().m_dBurstPerAddress), m_Total(tQueryLimits().m_dBytesTotal, tQueryLimits().m_dBurstTotal)
{
	m_pSnapshot->m_GameTitle.Set(GAME_TITLE);
}

void CFarrowGameProtocolHandler::SetLimits(const tQueryLimits& limits)
{
	CLockable::CLock lock(m_Lock);
	m_PerAddress.Configure(limits.m_dBytesPerAddress, limits.m_dBurstPerAddress);
	m_Total.Configure(limits.m_dBytesTotal, limits.m_dBurstTotal);
}

uint64_t CFarrowGameProtocolHandler::GetDroppedReplies() const
{
	CLockable::CLock lock(m_Lock);
	return m_ullDropped;
}

CFarrowGameProtocolHandler::~CFarrowGameProtocolHandler() = default;

void CFarrowGameProtocolHandler::Refresh(const tQuerySource& source)
{
	CLockable::CLock lock(m_Lock);
	tSnapshot& snapshot = *m_pSnapshot;
	bool bChanged = false;
	bChanged |= Assign(snapshot.m_ucGameId, source.m_iGameId);
	bChanged |= Assign(snapshot.m_ucPassworded, source.m_bPassworded ? 1 : 0);
	snapshot.m_ucReserved = 0;
	bChanged |= snapshot.m_ServerName.Set(source.m_szServerName);
	bChanged |= snapshot.m_GameMode.Set(source.m_szGameMode);
	bChanged |= snapshot.m_MapName.Set(source.m_szMapName);
	bChanged |= Assign(snapshot.m_ucClientCount, source.m_uClientCount);
	bChanged |= Assign(snapshot.m_ucPlayerLimit, source.m_uPlayerLimit);

	size_t uPlayers = 0;
	for (const tQueryPlayer& player : source.m_Players)
	{
		if (uPlayers == MAX_PLAYERS)
			break;
		// The console is not a player, and nothing above it fits a slot byte.
		if (player.m_uSlot >= CONSOLE_SLOT)
			continue;
		tPlayer& entry = snapshot.m_Players[uPlayers++];
		bChanged |= Assign(entry.m_ucSlot, player.m_uSlot);
		bChanged |= entry.m_Name.Set(player.m_szName);
	}
	bChanged |= Assign(snapshot.m_uPlayerCount, uPlayers);

	bChanged |= Assign(snapshot.m_uRuleCount, std::min(source.m_Rules.size(), MAX_RULES));
	for (size_t i = 0; i < snapshot.m_uRuleCount; ++i)
	{
		bChanged |= snapshot.m_Rules[i].m_Name.Set(source.m_Rules[i].m_szName);
		bChanged |= snapshot.m_Rules[i].m_Value.Set(source.m_Rules[i].m_szValue);
	}
	if (bChanged)
		++m_ullGeneration;
}

std::unique_ptr<CFarrowGameProtocolHandler::tSnapshot> CFarrowGameProtocolHandler::CopySnapshot() const
{
	CLockable::CLock lock(m_Lock);
	return std::make_unique<tSnapshot>(*m_pSnapshot);
}

bool CFarrowGameProtocolHandler::ReceiveDatagram(INetSocket* pSocket)
{
	return ReceiveDatagram(pSocket, OS::GetMillisecondsSinceStart());
}

bool CFarrowGameProtocolHandler::ReceiveDatagram(INetSocket* pSocket, uint64_t nowMs)
{
	size_t uLength = 0;
	const uint8_t* pData = pSocket ? pSocket->GetData(uLength) : nullptr;
	if (!pData || uLength < 2 || pData[0] != 0xFF || pData[1] != 0xFF)
		return false;

	// From here on the datagram is ours, whatever it holds.
	CountAdd(GetCounters().m_uQueryRequests, 1);
	Strong<Stream> pStream = Strong<Stream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(pData + 2), uLength - 2, CMemoryStream::MODE_READ));
	// All or nothing: a short read is a malformed request.
	CPacketReader reader(pStream);
	uint8_t magic[sizeof(QUERY_MAGIC)];
	uint8_t ucVersion = 0;
	uint8_t ucType = 0;
	if (!reader.ReadBytes(magic, sizeof(magic)) || memcmp(magic, QUERY_MAGIC, sizeof(magic)) != 0
		|| !reader.ReadBytes(&ucVersion, 1) || ucVersion != QUERY_VERSION || !reader.ReadBytes(&ucType, 1))
		return true;

	tRequest request;
	if (ucType == REQUEST_DETAILED)
	{
		request.m_bDetailed = true;
		uint8_t ucIgnored = 0;
		if (!reader.ReadBytes(&request.m_ucSections, 1))
			return true;
		if ((request.m_ucSections & SECTION_INFO) && !reader.ReadBytes(&request.m_ucInfoMask, 1))
			return true;
		if ((request.m_ucSections & SECTION_RESERVED) && !reader.ReadBytes(&ucIgnored, 1))
			return true;
		if (request.m_ucSections & SECTION_PLAYERS)
		{
			if (!reader.ReadBytes(&request.m_ucPlayerMask, 1))
				return true;
			if ((request.m_ucPlayerMask & PLAYER_EXTRA_BYTE) && !reader.ReadBytes(&ucIgnored, 1))
				return true;
		}
	}

	Strong<Packet> pReply = Strong<Packet>::Adopt(new Packet());
	{
		CLockable::CLock lock(m_Lock);
		const tBytes& reply = GetReply(request);
		const uint32_t uSource = pSocket->GetSourceIPv4();
		const double dCost = static_cast<double>(reply.size());
		// The total is asked last: a flood from one address must not spend everyone's budget.
		if (!m_PerAddress.Take(uSource, dCost, nowMs) || !m_Total.Take(dCost, nowMs))
		{
			++m_ullDropped;
			return true;
		}
		pReply->Write(reply.data(), reply.size());
	}
	pSocket->Send(pReply);
	return true;
}

const std::vector<uint8_t>& CFarrowGameProtocolHandler::GetReply(const tRequest& request)
{
	const uint32_t uKey = (request.m_bDetailed ? 1u << 24 : 0u) | (static_cast<uint32_t>(request.m_ucSections) << 16)
		| (static_cast<uint32_t>(request.m_ucInfoMask) << 8) | request.m_ucPlayerMask;
	tCachedReply* pSlot = nullptr;
	for (tCachedReply& cached : m_Cache)
	{
		if (cached.m_uKey != uKey)
			continue;
		if (cached.m_ullGeneration == m_ullGeneration)
			return cached.m_Bytes;
		pSlot = &cached;
		break;
	}
	if (!pSlot)
	{
		// Stale entries go first; the table stays at a handful of request shapes.
		if (m_Cache.size() >= MAX_CACHED_REPLIES)
		{
			auto it = std::min_element(m_Cache.begin(), m_Cache.end(),
				[](const tCachedReply& a, const tCachedReply& b) { return a.m_ullGeneration < b.m_ullGeneration; });
			pSlot = &*it;
		}
		else
			pSlot = &m_Cache.emplace_back();
	}
	pSlot->m_uKey = uKey;
	pSlot->m_ullGeneration = m_ullGeneration;
	pSlot->m_Bytes.clear();
	WriteReply(request, pSlot->m_Bytes);
	return pSlot->m_Bytes;
}

void CFarrowGameProtocolHandler::WriteReply(const tRequest& request, tBytes& reply) const
{
	WriteHeader(reply, request.m_bDetailed ? REPLY_DETAILED : REPLY_SHORT);
	if (!request.m_bDetailed)
		return;

	const tSnapshot& snapshot = *m_pSnapshot;
	uint8_t ucSections = request.m_ucSections & SECTION_ALL;
	WriteU8(reply, snapshot.m_ucGameId);
	WriteU8(reply, ucSections);

	if (ucSections & SECTION_INFO)
	{
		uint8_t ucMask = request.m_ucInfoMask & INFO_ALL;
		WriteU8(reply, ucMask);
		if (ucMask & INFO_TITLE)
			WriteText(reply, snapshot.m_GameTitle);
		if (ucMask & INFO_PASSWORD)
			WriteU8(reply, snapshot.m_ucPassworded ? 5 : 4);
		if (ucMask & INFO_SERVER_NAME)
			WriteText(reply, snapshot.m_ServerName);
		if (ucMask & INFO_GAME_MODE)
			WriteText(reply, snapshot.m_GameMode);
		if (ucMask & INFO_MAP_NAME)
			WriteText(reply, snapshot.m_MapName);
		if (ucMask & INFO_CLIENT_COUNT)
			WriteU8(reply, snapshot.m_ucClientCount);
		if (ucMask & INFO_PLAYER_LIMIT)
			WriteU8(reply, snapshot.m_ucPlayerLimit);
	}

	if (ucSections & SECTION_RESERVED)
		WriteU8(reply, snapshot.m_ucReserved);

	// What the sections after the players need at least: the rules' count byte.
	const size_t uRulesMinimum = (ucSections & SECTION_RULES) ? 1 : 0;
	if (ucSections & SECTION_PLAYERS)
	{
		const uint8_t ucMask = request.m_ucPlayerMask & PLAYER_ALL;
		auto entrySize = [&](size_t i) {
			return ((ucMask & PLAYER_SLOT) ? 1 : 0) + ((ucMask & PLAYER_NAME) ? TextSize(snapshot.m_Players[i].m_Name) : 0);
		};
		// The count byte and the mask byte come first.
		size_t uUsed = reply.size() + 2 + uRulesMinimum;
		size_t uCount = 0;
		for (; uCount < std::min(snapshot.m_uPlayerCount, MAX_WIRE_COUNT); ++uCount)
		{
			if (uUsed + entrySize(uCount) > MAX_REPLY)
				break;
			uUsed += entrySize(uCount);
		}
		WriteU8(reply, static_cast<uint8_t>(uCount));
		if (uCount != 0)
		{
			WriteU8(reply, ucMask);
			for (size_t i = 0; i < uCount; ++i)
			{
				if (ucMask & PLAYER_SLOT)
					WriteU8(reply, snapshot.m_Players[i].m_ucSlot);
				if (ucMask & PLAYER_NAME)
					WriteText(reply, snapshot.m_Players[i].m_Name);
			}
		}
	}

	if (ucSections & SECTION_RULES)
	{
		size_t uUsed = reply.size() + 1;
		size_t uCount = 0;
		for (; uCount < std::min(snapshot.m_uRuleCount, MAX_WIRE_COUNT); ++uCount)
		{
			const size_t uEntry = TextSize(snapshot.m_Rules[uCount].m_Name) + TextSize(snapshot.m_Rules[uCount].m_Value);
			if (uUsed + uEntry > MAX_REPLY)
				break;
			uUsed += uEntry;
		}
		WriteU8(reply, static_cast<uint8_t>(uCount));
		for (size_t i = 0; i < uCount; ++i)
		{
			WriteText(reply, snapshot.m_Rules[i].m_Name);
			WriteText(reply, snapshot.m_Rules[i].m_Value);
		}
	}
}
