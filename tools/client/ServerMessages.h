// Parsed views of what the server sends a client. Each parser takes a body (the
// bytes after the header) and either fills its view completely or returns false:
// a truncated body, a length that points past the end and bytes left over after
// the last field are all refusals, so a view that parses is exactly what was sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorReference.h"

namespace QuorrelClient
{

struct tAccept
{
	int32_t m_iSlot = -1;
	uint16_t m_usHttpPort = 0;
	std::string m_strHttpUrl;
	uint16_t m_usSyncInterval = 0;
	uint8_t m_ucReserved = 0;
	uint8_t m_ucSyncMethod = 0;
};

// One entry of a data map. An element reference (tag 6) holds its network id as an integer.
struct tDataEntry
{
	std::string m_strKey;
	uint8_t m_ucTag = 0;
	Vantor3D::Strong<Vantor3D::CArgument> m_pValue;
};

struct tMachineRecord
{
	enum : uint8_t
	{
		FLAG_ADMINISTRATOR = 1,
		FLAG_CONSOLE = 2,
	};

	int32_t m_iSlot = -1;
	uint8_t m_ucFlags = 0;
	uint8_t m_ucGameId = 0;
	int32_t m_iPlayerId = -1;
	std::string m_strName;
	std::vector<tDataEntry> m_Data;

	bool IsAdministrator() const { return (m_ucFlags & FLAG_ADMINISTRATOR) != 0; }
	bool IsConsole() const { return (m_ucFlags & FLAG_CONSOLE) != 0; }
};

struct tClientTable
{
	uint16_t m_usPlayerLimit = 0;
	std::vector<tMachineRecord> m_Machines;
};

struct tChatLine
{
	std::string m_strText;
	uint32_t m_uColour = 0;
};

using tCVars = std::vector<std::pair<std::string, std::string>>;

struct tNetworkEvent
{
	std::string m_strName;
	Vantor3D::Strong<Vantor3D::CArgumentArray> m_pArguments;
	// Positions in the list whose value was an element reference (kept as its id).
	std::vector<size_t> m_ElementArguments;
};

struct tClientScript
{
	uint8_t m_ucKind = 0;
	std::string m_strPath;
	std::string m_strContent;
};

struct tClientFile
{
	std::string m_strName;
	std::string m_strHash;
	uint32_t m_uSize = 0;
	uint32_t m_uChecksum = 0;
};

struct tResourceInfo
{
	std::string m_strName;
	std::vector<tClientScript> m_Scripts;
	std::vector<tClientFile> m_Files;
};

struct tClientDataChange
{
	int32_t m_iSlot = -1;
	std::vector<tDataEntry> m_Entries;
};

struct tClientPlayerChange
{
	int32_t m_iSlot = -1;
	int32_t m_iPlayerId = -1;
};

struct tClientFlagsChange
{
	int32_t m_iSlot = -1;
	uint8_t m_ucFlags = 0;
};

class CPacketReader;

// u16 count, then per entry the key, the tag and the value.
bool ReadDataMap(CPacketReader& reader, std::vector<tDataEntry>& out);

bool ParseAccept(std::span<const uint8_t> body, tAccept& out);
// Server name (29), game mode (17) and map name (101): one string.
bool ParseText(std::span<const uint8_t> body, std::string& out);
bool ParseCVars(std::span<const uint8_t> body, tCVars& out);
bool ParseClientTable(std::span<const uint8_t> body, tClientTable& out);
// 20: the machines announced; the counted form allows more than one.
bool ParseClientJoined(std::span<const uint8_t> body, std::vector<tMachineRecord>& out);
// 21 and 25: a counted list of slot indices.
bool ParseSlotList(std::span<const uint8_t> body, std::vector<int32_t>& out);
bool ParseChat(std::span<const uint8_t> body, tChatLine& out);
bool ParseNetworkEvent(std::span<const uint8_t> body, tNetworkEvent& out);
bool ParsePlayer(std::span<const uint8_t> body, int32_t& playerId);
bool ParseResources(std::span<const uint8_t> body, std::vector<tResourceInfo>& out);
bool ParseClientData(std::span<const uint8_t> body, std::vector<tClientDataChange>& out);
bool ParseClientPlayer(std::span<const uint8_t> body, std::vector<tClientPlayerChange>& out);
bool ParseClientFlags(std::span<const uint8_t> body, std::vector<tClientFlagsChange>& out);

} // namespace QuorrelClient
