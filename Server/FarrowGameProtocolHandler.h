// Answers server-browser query datagrams ("FGP") from a snapshot that the main loop
// refreshes every frame. Queries arrive on the thread that services the host, so the
// snapshot lock is the only state shared with the main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/VantorThreading.h"
#include "Network/AddressBudget.h"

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

// What a flood of (spoofed) queries may cost: reply bytes per second to one address and
// to everyone together. A 0 rate switches that limit off.
struct tQueryLimits
{
	double m_dBytesPerAddress = 2048;
	double m_dBurstPerAddress = 8192;
	double m_dBytesTotal = 64 * 1024;
	double m_dBurstTotal = 256 * 1024;
};

class CFarrowGameProtocolHandler
{
public:
	// One datagram as ENet sends them: a reply never needs IP fragments. The players and
	// the rules sections are cut, in that order, to fit.
	static constexpr size_t MAX_REPLY = 1392;
	static constexpr size_t MAX_TEXT = 255;
	static constexpr size_t MAX_PLAYERS = 256;
	static constexpr size_t MAX_RULES = 256;
	static constexpr uint32_t CONSOLE_SLOT = 255;

	struct tText
	{
		uint8_t m_ucLength = 0;
		char m_szText[MAX_TEXT + 1] = {};

		// Null reads as empty; longer texts are cut to MAX_TEXT. True when the text changed.
		bool Set(const char* text);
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
	// The same at a given time (milliseconds of a monotonic clock).
	bool ReceiveDatagram(Vantor3D::INetSocket* pSocket, uint64_t nowMs);

	void SetLimits(const tQueryLimits& limits);
	// Replies not sent because a budget was spent.
	uint64_t GetDroppedReplies() const;

	// A copy taken under the lock, for diagnostics and tests.
	std::unique_ptr<tSnapshot> CopySnapshot() const;

private:
	struct tRequest;

	struct tCachedReply
	{
		uint32_t m_uKey = 0;
		uint64_t m_ullGeneration = 0;
		std::vector<uint8_t> m_Bytes;
	};

	void WriteReply(const tRequest& request, std::vector<uint8_t>& reply) const;
	// Under the lock: the reply for the request as of the current snapshot.
	const std::vector<uint8_t>& GetReply(const tRequest& request);

	mutable Vantor3D::CLockable m_Lock;
	// On the heap: the fixed-size tables are some 190 KiB.
	std::unique_ptr<tSnapshot> m_pSnapshot;
	// Counts changes of the snapshot; a cached reply is good while it matches.
	uint64_t m_ullGeneration = 1;
	// Browsers ask the same few questions; one reply per distinct request, small and bounded.
	std::vector<tCachedReply> m_Cache;
	Vantor3D::CAddressBudget m_PerAddress;
	Vantor3D::CTotalBudget m_Total;
	uint64_t m_ullDropped = 0;
};
