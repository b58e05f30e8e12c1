// Console commands for the person running the server: what commands exist, how the
// server is doing, who is on it, and removing a player. Their names stay clear of the
// commands that the example resources register (players, kick, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Scripting/CommandHandlers.h"
#include "Scripting/ScriptTimings.h"

namespace Vantor3D
{
class CNetMachine;
class CNetMachines;
}

struct tOperatorStatus
{
	size_t m_uPlayers = 0;
	int32_t m_iMaxPlayers = 0;
	size_t m_uResourcesRunning = 0;
	size_t m_uResources = 0;
	double m_dUptimeSeconds = 0.0;
	// Work per frame (without the sleep between frames), in milliseconds.
	double m_dFrameAverageMs = 0.0;
	double m_dFrameLongestMs = 0.0;
	// The frames since the previous status: how many, their median and 99th percentile.
	uint64_t m_uPeriodFrames = 0;
	double m_dPeriodMedianMs = 0.0;
	double m_dPeriodP99Ms = 0.0;
	// Resident memory in kilobytes; 0 when the system does not say.
	size_t m_uResidentKB = 0;
	// Over the recent frames.
	double m_dFrameP50Ms = 0.0;
	double m_dFrameP99Ms = 0.0;
	// Game traffic over the last second.
	double m_dBytesInPerSecond = 0.0;
	double m_dBytesOutPerSecond = 0.0;
};

struct tOperatorResource
{
	std::string m_Name;
	// "running", "starting" or "stopped".
	const char* m_szState = "stopped";
};

class IOperatorHost
{
public:
	virtual ~IOperatorHost() = default;
	virtual tOperatorStatus GetStatus() = 0;
	virtual Vantor3D::CNetMachines& ClientSlots() = 0;
	// Disconnects an admitted client with the reason code.
	virtual void DisconnectClient(Vantor3D::CNetMachine* pClient, uint32_t reason) = 0;
	// Bans the address for good.
	virtual void BanAddress(const char* address) = 0;
	// Round-trip time in milliseconds; 0 when unknown.
	virtual uint32_t GetPing(Vantor3D::CNetMachine* pClient) = 0;
	virtual std::vector<Vantor3D::tResourceTiming> GetScriptTimings() = 0;
	virtual std::vector<tOperatorResource> GetResourceList() = 0;
};

class COperatorCommands
{
public:
	// Names, in the order `help` lists them.
	static constexpr const char* HELP = "help";
	static constexpr const char* STATUS = "status";
	static constexpr const char* LIST = "playerlist";
	static constexpr const char* KICK = "kickplayer";
	static constexpr const char* BAN = "banplayer";
	static constexpr const char* PERF = "perf";
	static constexpr const char* RESOURCES = "resourcelist";
	// The parameter that asks status, playerlist, perf and resourcelist for one line of JSON.
	static constexpr const char* JSON = "json";

	// Registered before any resource starts, so resources cannot take these names.
	static void Register(Vantor3D::CCommandHandlers& commands, IOperatorHost& host);
	// A name (whole, any letter case) or a slot number, or "#" and a slot number for the
	// slot alone; null when it names nobody.
	static Vantor3D::CNetMachine* FindClient(Vantor3D::CNetMachines& slots, const char* text);
	// "12m 5s" and the like.
	static std::string FormatDuration(double seconds);
};
