// The server-browser query: one UDP datagram to the game port, one datagram back.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ClientProtocol.h"

namespace QuorrelClient
{

enum eQuerySection : uint8_t
{
	QUERY_SECTION_INFORMATION = 1,
	QUERY_SECTION_PLAYERS = 2,
	QUERY_SECTION_RESERVED = 4,
	QUERY_SECTION_RULES = 8,
};

enum eQueryInformation : uint8_t
{
	QUERY_INFO_GAME_TITLE = 1,
	QUERY_INFO_PASSWORD = 2,
	QUERY_INFO_SERVER_NAME = 4,
	QUERY_INFO_GAME_MODE = 8,
	QUERY_INFO_MAP_NAME = 16,
	QUERY_INFO_CLIENT_COUNT = 32,
	QUERY_INFO_PLAYER_LIMIT = 64,
};

enum eQueryPlayerField : uint8_t
{
	QUERY_PLAYER_SLOT = 1,
	QUERY_PLAYER_NAME = 2,
};

constexpr uint8_t QUERY_REQUEST_DETAILED = 1;
constexpr uint8_t QUERY_REPLY_DETAILED = 0x81;
constexpr uint8_t QUERY_REPLY_PLAIN = 0x80;

// Defaults ask for everything.
struct tQueryRequest
{
	uint8_t m_ucVersion = 1;
	uint8_t m_ucType = QUERY_REQUEST_DETAILED;
	uint8_t m_ucSections = QUERY_SECTION_INFORMATION | QUERY_SECTION_PLAYERS | QUERY_SECTION_RULES;
	uint8_t m_ucInformation = 0x7F;
	uint8_t m_ucPlayerFields = QUERY_PLAYER_SLOT | QUERY_PLAYER_NAME;
};

struct tQueryPlayer
{
	uint8_t m_ucSlot = 0;
	std::string m_strName;
};

// Fields that the reply did not carry keep their defaults; the masks say which did.
struct tQueryReply
{
	uint8_t m_ucVersion = 0;
	uint8_t m_ucType = 0;
	uint8_t m_ucGameId = 0;
	uint8_t m_ucSections = 0;

	uint8_t m_ucInformation = 0;
	std::string m_strGameTitle;
	uint8_t m_ucPasswordMark = 0;
	std::string m_strServerName;
	std::string m_strGameMode;
	std::string m_strMapName;
	uint8_t m_ucClientCount = 0;
	uint8_t m_ucPlayerLimit = 0;

	uint8_t m_ucReserved = 0;

	uint8_t m_ucPlayerCount = 0;
	uint8_t m_ucPlayerFields = 0;
	std::vector<tQueryPlayer> m_Players;

	std::vector<std::pair<std::string, std::string>> m_Rules;

	bool IsDetailed() const { return m_ucType == QUERY_REPLY_DETAILED; }
	bool HasPassword() const { return m_ucPasswordMark == 5; }
};

struct tQueryResult
{
	bool m_bAnswered = false;
	Bytes m_Reply;
	// Meaningful only when m_bParsed: the reply was well formed.
	bool m_bParsed = false;
	tQueryReply m_Info;
};

Bytes EncodeQueryRequest(const tQueryRequest& request);
// False for a malformed reply (wrong prefix or magic, short data, bytes left over).
bool ParseQueryReply(std::span<const uint8_t> reply, tQueryReply& out);

// Sends the datagram as it is and waits, bounded, for one answer from that address.
tQueryResult QueryServer(const std::string& host, uint16_t port, std::span<const uint8_t> request,
	std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
tQueryResult QueryServer(const std::string& host, uint16_t port, const tQueryRequest& request,
	std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

} // namespace QuorrelClient
