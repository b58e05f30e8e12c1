// Answers server-browser query datagrams ("FGP") from a snapshot that the main loop
// refreshes every frame. Queries arrive on the thread that services the host, so the
// snapshot lock is the only state shared with the main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/VantorThreading.h"

namespace Vantor3D
{
class INetSocket;
class Packet;
}

struct tQueryPlayer
{
	uint32_t m_uSlot;
	const char* m_szName;
};

struct tQueryRule
{
	const char* m_szName;
	const char* m_szValue;
};

// What the server hands to Refresh. The texts only need to live for the call; keep one
// of these across frames and clear the lists so that filling it stops allocating.
struct tQuerySource
{
	int32_t m_iGameId = 0;
	bool m_bPassworded = false;
	const char* m_szServerName = nullptr;
	const char* m_szGameMode = nullptr;
	const char* m_szMapName = nullptr;
	uint32_t m_uClientCount = 0;
	uint32_t m_uPlayerLimit = 0;
	// Occupied machine slots in slot order; the console's slot is skipped.
	std::vector<tQueryPlayer> m_Players;
	// In rule order.
	std::vector<tQueryRule> m_Rules;
};

class CFarrowGameProtocolHandler
{
public:
	static constexpr size_t MAX_TEXT = 255;
	static constexpr size_t MAX_PLAYERS = 256;
	static constexpr size_t MAX_RULES = 256;
	static constexpr uint32_t CONSOLE_SLOT = 255;

	struct tText
	{
		uint8_t m_ucLength = 0;
		char m_szText[MAX_TEXT + 1] = {};

		// Null reads as empty; longer texts are cut to MAX_TEXT.
		void Set(const char* text);
	};

	struct tPlayer
	{
		uint8_t m_ucSlot = 0;
		tText m_Name;
	};

	struct tRule
	{
		tText m_Name;
		tText m_Value;
	};

	struct tSnapshot
	{
		uint8_t m_ucGameId = 0;
		tText m_GameTitle;
		uint8_t m_ucPassworded = 0;
		uint8_t m_ucReserved = 0;
		tText m_ServerName;
		tText m_GameMode;
		tText m_MapName;
		uint8_t m_ucClientCount = 0;
		uint8_t m_ucPlayerLimit = 0;
		size_t m_uPlayerCount = 0;
		tPlayer m_Players[MAX_PLAYERS];
		size_t m_uRuleCount = 0;
		tRule m_Rules[MAX_RULES];
	};

	CFarrowGameProtocolHandler();
	~CFarrowGameProtocolHandler();
	CFarrowGameProtocolHandler(const CFarrowGameProtocolHandler&) = delete;
	CFarrowGameProtocolHandler& operator=(const CFarrowGameProtocolHandler&) = delete;

	// Main thread, once per frame: rewrites the snapshot under the lock.
	void Refresh(const tQuerySource& source);

	// Any thread. False leaves the datagram to the transport (shorter than 2 bytes or
	// not starting with 0xFFFF); true for every other datagram, answered or not.
	bool ReceiveDatagram(Vantor3D::INetSocket* pSocket);

	// A copy taken under the lock, for diagnostics and tests.
	std::unique_ptr<tSnapshot> CopySnapshot() const;

private:
	struct tRequest;

	void WriteReply(const tRequest& request, Vantor3D::Packet* pReply) const;

	mutable Vantor3D::CLockable m_Lock;
	// On the heap: the fixed-size tables are some 190 KiB.
	std::unique_ptr<tSnapshot> m_pSnapshot;
};
