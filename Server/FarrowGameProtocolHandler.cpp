// Request:  u16 0xFFFF, "FGP\0", u8 version (1), u8 type (1 = detailed);
//           detailed only: u8 section flags (0 info, 1 players, 2 reserved, 3 rules),
//           then u8 info mask (flag 0), u8 ignored (flag 2), u8 player mask (flag 1),
//           u8 ignored (flag 1 and player mask bit 6).
// Reply:    u16 0xFFFF, "FGP\0", u8 1, u8 0x81 detailed / 0x80 otherwise;
//           detailed only: u8 game id, u8 section flags, then the sections in the order
//           info, reserved, players, rules.
// Texts go out as u8 (n + 1), n bytes, 0 with n at most 254.
#include "FarrowGameProtocolHandler.h"

#include <algorithm>
#include <cstring>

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

void WriteU8(Packet* pPacket, uint8_t value)
{
	pPacket->Write(&value, 1);
}

void WriteText(Packet* pPacket, const CFarrowGameProtocolHandler::tText& text)
{
	size_t uLength = std::min<size_t>(text.m_ucLength, MAX_WIRE_TEXT);
	WriteU8(pPacket, static_cast<uint8_t>(uLength + 1));
	if (uLength != 0)
		pPacket->Write(text.m_szText, uLength);
	WriteU8(pPacket, 0);
}

void WriteHeader(Packet* pPacket, uint8_t type)
{
	const uint8_t prefix[2] = {0xFF, 0xFF};
	pPacket->Write(prefix, sizeof(prefix));
	pPacket->Write(QUERY_MAGIC, sizeof(QUERY_MAGIC));
	WriteU8(pPacket, QUERY_VERSION);
	WriteU8(pPacket, type);
}

} // namespace

struct CFarrowGameProtocolHandler::tRequest
{
	bool m_bDetailed = false;
	uint8_t m_ucSections = 0;
	uint8_t m_ucInfoMask = 0;
	uint8_t m_ucPlayerMask = 0;
};

void CFarrowGameProtocolHandler::tText::Set(const char* text)
{
	size_t uLength = text ? strnlen(text, MAX_TEXT) : 0;
	if (uLength != 0)
		memcpy(m_szText, text, uLength);
	m_szText[uLength] = '\0';
	m_ucLength = static_cast<uint8_t>(uLength);
}

CFarrowGameProtocolHandler::CFarrowGameProtocolHandler() : m_pSnapshot(std::make_unique<tSnapshot>())
{
	m_pSnapshot->m_GameTitle.Set(GAME_TITLE);
}

CFarrowGameProtocolHandler::~CFarrowGameProtocolHandler() = default;

void CFarrowGameProtocolHandler::Refresh(const tQuerySource& source)
{
	CLockable::CLock lock(m_Lock);
	tSnapshot& snapshot = *m_pSnapshot;
	snapshot.m_ucGameId = static_cast<uint8_t>(source.m_iGameId);
	snapshot.m_ucPassworded = source.m_bPassworded ? 1 : 0;
	snapshot.m_ucReserved = 0;
	snapshot.m_ServerName.Set(source.m_szServerName);
	snapshot.m_GameMode.Set(source.m_szGameMode);
	snapshot.m_MapName.Set(source.m_szMapName);
	snapshot.m_ucClientCount = static_cast<uint8_t>(source.m_uClientCount);
	snapshot.m_ucPlayerLimit = static_cast<uint8_t>(source.m_uPlayerLimit);

	snapshot.m_uPlayerCount = 0;
	for (const tQueryPlayer& player : source.m_Players)
	{
		if (snapshot.m_uPlayerCount == MAX_PLAYERS)
			break;
		// The console is not a player, and nothing above it fits a slot byte.
		if (player.m_uSlot >= CONSOLE_SLOT)
			continue;
		tPlayer& entry = snapshot.m_Players[snapshot.m_uPlayerCount++];
		entry.m_ucSlot = static_cast<uint8_t>(player.m_uSlot);
		entry.m_Name.Set(player.m_szName);
	}

	snapshot.m_uRuleCount = std::min(source.m_Rules.size(), MAX_RULES);
	for (size_t i = 0; i < snapshot.m_uRuleCount; ++i)
	{
		snapshot.m_Rules[i].m_Name.Set(source.m_Rules[i].m_szName);
		snapshot.m_Rules[i].m_Value.Set(source.m_Rules[i].m_szValue);
	}
}

std::unique_ptr<CFarrowGameProtocolHandler::tSnapshot> CFarrowGameProtocolHandler::CopySnapshot() const
{
	CLockable::CLock lock(m_Lock);
	return std::make_unique<tSnapshot>(*m_pSnapshot);
}

bool CFarrowGameProtocolHandler::ReceiveDatagram(INetSocket* pSocket)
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
		WriteReply(request, pReply);
	}
	pSocket->Send(pReply);
	return true;
}

void CFarrowGameProtocolHandler::WriteReply(const tRequest& request, Packet* pReply) const
{
	WriteHeader(pReply, request.m_bDetailed ? REPLY_DETAILED : REPLY_SHORT);
	if (!request.m_bDetailed)
		return;

	const tSnapshot& snapshot = *m_pSnapshot;
	uint8_t ucSections = request.m_ucSections & SECTION_ALL;
	WriteU8(pReply, snapshot.m_ucGameId);
	WriteU8(pReply, ucSections);

	if (ucSections & SECTION_INFO)
	{
		uint8_t ucMask = request.m_ucInfoMask & INFO_ALL;
		WriteU8(pReply, ucMask);
		if (ucMask & INFO_TITLE)
			WriteText(pReply, snapshot.m_GameTitle);
		if (ucMask & INFO_PASSWORD)
			WriteU8(pReply, snapshot.m_ucPassworded ? 5 : 4);
		if (ucMask & INFO_SERVER_NAME)
			WriteText(pReply, snapshot.m_ServerName);
		if (ucMask & INFO_GAME_MODE)
			WriteText(pReply, snapshot.m_GameMode);
		if (ucMask & INFO_MAP_NAME)
			WriteText(pReply, snapshot.m_MapName);
		if (ucMask & INFO_CLIENT_COUNT)
			WriteU8(pReply, snapshot.m_ucClientCount);
		if (ucMask & INFO_PLAYER_LIMIT)
			WriteU8(pReply, snapshot.m_ucPlayerLimit);
	}

	if (ucSections & SECTION_RESERVED)
		WriteU8(pReply, snapshot.m_ucReserved);

	if (ucSections & SECTION_PLAYERS)
	{
		size_t uCount = std::min(snapshot.m_uPlayerCount, MAX_WIRE_COUNT);
		WriteU8(pReply, static_cast<uint8_t>(uCount));
		if (uCount != 0)
		{
			uint8_t ucMask = request.m_ucPlayerMask & PLAYER_ALL;
			WriteU8(pReply, ucMask);
			for (size_t i = 0; i < uCount; ++i)
			{
				if (ucMask & PLAYER_SLOT)
					WriteU8(pReply, snapshot.m_Players[i].m_ucSlot);
				if (ucMask & PLAYER_NAME)
					WriteText(pReply, snapshot.m_Players[i].m_Name);
			}
		}
	}

	if (ucSections & SECTION_RULES)
	{
		size_t uCount = std::min(snapshot.m_uRuleCount, MAX_WIRE_COUNT);
		WriteU8(pReply, static_cast<uint8_t>(uCount));
		for (size_t i = 0; i < uCount; ++i)
		{
			WriteText(pReply, snapshot.m_Rules[i].m_Name);
			WriteText(pReply, snapshot.m_Rules[i].m_Value);
		}
	}
}
