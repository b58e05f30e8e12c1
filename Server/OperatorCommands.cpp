/*
 * Registers the server's operator commands with a CCommandHandlers table and implements them over
 * IOperatorHost. Every command writes through the table's logger. The status, player list, perf
 * and resource list commands print readable lines, or a single {"kind":...} line from OutJson when
 * their parameter matches COperatorCommands::JSON. FindClient resolves the name-or-slot argument
 * of kick and ban, and FormatDuration renders the uptime for status.
 */
#include "OperatorCommands.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Engine/VantorLogText.h"
#include "Multiplayer/NetMachine.h"
#include "Network/Protocol.h"
#include "Scripting/Resource.h"
#include "ServerMonitor.h"

using namespace Vantor3D;

namespace
{

// Pairs a command name with its usage text. help matches the name case-insensitively against
// registered handlers without a resource.
struct tBuiltIn
{
	const char* m_pName;
	const char* m_pUsage;
};

// What `help` says about the server's own commands.
const tBuiltIn BUILT_INS[] = {
	{"help", "lists every command"},
	{"status", "[json]: players, resources, uptime, frame time, traffic and memory"},
	{"playerlist", "[json]: every player with slot, address, ping and administrator mark"},
	{"perf", "[json]: time each resource's scripts take, per language, busiest first"},
	{"resourcelist", "[json]: every resource and its state"},
	{"kickplayer", "<name|slot|#slot>: disconnects a player"},
	{"banplayer", "<name|slot|#slot>: bans a player's address until the server restarts, and disconnects them"},
	{"logfeed", "[off]: on a remote console, every line the server logs from now on"},
	{"say", "<text>: chat as the console"},
	{"start", "<resource>: starts a resource"},
	{"stop", "<resource>: stops a resource"},
	{"restart", "<resource>: stops and starts a resource, reading its meta.xml again"},
	{"refresh", "scans the resources directory for new and changed resources"},
	{"stopall", "stops every resource"},
	{"dumpdoc", "writes the script interface to Documentation/"},
	{"exit", "stops the server"},
	{"quit", "stops the server"},
};

// A null parameter means text output. The match ignores case but must be exact, so "json extra"
// also gets text.
bool WantsJson(const char* parameters)
{
	return parameters && strcasecmp(parameters, COperatorCommands::JSON) == 0;
}

std::string JsonNumber(double value)
{
	char szNumber[64];
	// NaN and infinity are printed as 0.000, since JSON has neither. Three decimals: 1.23456
	// becomes "1.235".
	snprintf(szNumber, sizeof(szNumber), "%.3f", std::isfinite(value) ? value : 0.0);
	return szNumber;
}

class COperatorCommand : public CCommandHandler
{
public:
	explicit COperatorCommand(IOperatorHost& host) : m_Host(host) {}

protected:
	Logger& Out() const { return *m_pHandlers->GetLogger(); }
	// One line: {"kind":"<kind>",<fields>}, which the panel tells from other lines by its start.
	void OutJson(const char* kind, const std::string& fields) const
	{
		// Empty fields give {"kind":"x"}. Otherwise a comma joins the kind to the fields, e.g.
		// {"kind":"status","players":3,...}.
		std::string line = std::string("{\"kind\":\"") + kind + "\"" + (fields.empty() ? "" : ",") + fields + "}";
		Out().Log(LOGTYPE_INFO, line.c_str());
	}

	IOperatorHost& m_Host;
};

class CHelpCommand : public COperatorCommand
{
public:
	using COperatorCommand::COperatorCommand;

	// Makes two passes over the handler table. The first collects handlers without a resource,
	// with usage text from BUILT_INS (empty if not listed). The second collects resource handlers,
	// labelled with their resource name. Each list is sorted separately.
	void Execute(const char*, const char*, CBaseObject*) override
	{
		std::vector<std::pair<std::string, const char*>> builtIn;
		for (const auto& entry : m_pHandlers->GetHandlers())
		{
			const CCommandHandler* pHandler = entry.second.get();
			if (pHandler->m_pResource)
				continue;
			const char* pUsage = "";
			for (const tBuiltIn& known : BUILT_INS)
			{
				if (strcasecmp(known.m_pName, pHandler->m_Name.c_str()) == 0)
					pUsage = known.m_pUsage;
			}
			builtIn.emplace_back(pHandler->m_Name, pUsage);
		}
		// Pairs sort by command name first, then by usage.
		std::sort(builtIn.begin(), builtIn.end());
		Out().Log(LOGTYPE_INFO, "Server commands (type them on the console, or after a / on the remote console):");
		for (const auto& command : builtIn)
			Out().LogFormatted(LOGTYPE_INFO, "  %-10s %s", command.first.c_str(), command.second);

		std::vector<std::string> scripted;
		for (const auto& entry : m_pHandlers->GetHandlers())
		{
			const CCommandHandler* pHandler = entry.second.get();
			if (pHandler->m_pResource)
				scripted.push_back(pHandler->m_Name + " (" + pHandler->m_pResource->GetName() + ")");
		}
		std::sort(scripted.begin(), scripted.end());
		if (scripted.empty())
		{
			Out().Log(LOGTYPE_INFO, "No resource has registered a command.");
			return;
		}
		Out().Log(LOGTYPE_INFO, "Commands of running resources (players may type them after a /):");
		for (const std::string& line : scripted)
			Out().LogFormatted(LOGTYPE_INFO, "  %s", line.c_str());
	}
};

class CStatusCommand : public COperatorCommand
{
public:
	using COperatorCommand::COperatorCommand;

	void Execute(const char*, const char* parameters, CBaseObject*) override
	{
		// GetStatus resets the per-period frame sample, so both the JSON and the text form start a
		// new period.
		tOperatorStatus status = m_Host.GetStatus();
		if (WantsJson(parameters))
		{
			OutJson("status", "\"players\":" + std::to_string(status.m_uPlayers) + ",\"maxPlayers\":"
				+ std::to_string(status.m_iMaxPlayers) + ",\"resourcesRunning\":" + std::to_string(status.m_uResourcesRunning)
				+ ",\"resources\":" + std::to_string(status.m_uResources) + ",\"uptimeSeconds\":"
				+ JsonNumber(status.m_dUptimeSeconds) + ",\"frameAverageMs\":" + JsonNumber(status.m_dFrameAverageMs)
				+ ",\"frameP50Ms\":" + JsonNumber(status.m_dFrameP50Ms) + ",\"frameP99Ms\":"
				+ JsonNumber(status.m_dFrameP99Ms) + ",\"bytesInPerSecond\":" + JsonNumber(status.m_dBytesInPerSecond)
				+ ",\"bytesOutPerSecond\":" + JsonNumber(status.m_dBytesOutPerSecond) + ",\"residentKB\":"
				+ std::to_string(status.m_uResidentKB));
			return;
		}
		Out().LogFormatted(LOGTYPE_INFO, "Players: %zu/%d", status.m_uPlayers, status.m_iMaxPlayers);
		Out().LogFormatted(LOGTYPE_INFO, "Resources: %zu running of %zu", status.m_uResourcesRunning, status.m_uResources);
		Out().LogFormatted(LOGTYPE_INFO, "Uptime: %s", COperatorCommands::FormatDuration(status.m_dUptimeSeconds).c_str());
		Out().LogFormatted(LOGTYPE_INFO, "Frame time: %.2f ms average, %.2f ms median, %.2f ms 99th percentile, %.2f ms longest",
			status.m_dFrameAverageMs, status.m_dFrameP50Ms, status.m_dFrameP99Ms, status.m_dFrameLongestMs);
		Out().LogFormatted(LOGTYPE_INFO, "Traffic: %.0f bytes/s in, %.0f bytes/s out", status.m_dBytesInPerSecond,
			status.m_dBytesOutPerSecond);
		Out().LogFormatted(LOGTYPE_INFO, "Frames since the last status: %llu, %.2f ms median, %.2f ms 99th percentile",
			static_cast<unsigned long long>(status.m_uPeriodFrames), status.m_dPeriodMedianMs, status.m_dPeriodP99Ms);
		if (status.m_uResidentKB)
			Out().LogFormatted(LOGTYPE_INFO, "Memory: %.1f MiB resident", static_cast<double>(status.m_uResidentKB) / 1024.0);
		else
			Out().Log(LOGTYPE_INFO, "Memory: unknown");
	}
};

class CListCommand : public COperatorCommand
{
public:
	using COperatorCommand::COperatorCommand;

	void Execute(const char*, const char* parameters, CBaseObject*) override
	{
		// Both branches walk every slot index below MAX_MACHINES, skipping empty slots and the
		// console client.
		CNetMachines& slots = m_Host.ClientSlots();
		size_t uCount = 0;
		if (WantsJson(parameters))
		{
			std::string players;
			for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
			{
				CNetMachine* pClient = slots.GetMachine(i);
				if (!pClient || pClient->m_bConsole)
					continue;
				char szAddress[128] = {};
				pClient->m_Address.ToString(szAddress, sizeof(szAddress));
				// Names and addresses go through JsonString. A comma is added only between
				// entries, so no players gives "players":[].
				players += std::string(players.empty() ? "" : ",") + "{\"slot\":" + std::to_string(i) + ",\"name\":"
					+ JsonString(pClient->GetName()) + ",\"address\":" + JsonString(szAddress) + ",\"ping\":"
					+ std::to_string(m_Host.GetPing(pClient)) + ",\"administrator\":"
					+ (pClient->m_bAdministrator ? "true" : "false") + "}";
			}
			OutJson("playerlist", "\"players\":[" + players + "]");
			return;
		}
		for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		{
			CNetMachine* pClient = slots.GetMachine(i);
			if (!pClient || pClient->m_bConsole)
				continue;
			char szAddress[128] = {};
			pClient->m_Address.ToString(szAddress, sizeof(szAddress));
			// The player name passes through LogSafe before it reaches the log line.
			Out().LogFormatted(LOGTYPE_INFO, "  %3d  %s  %s  %u ms%s", i, LogSafe(pClient->GetName()).c_str(), szAddress,
				m_Host.GetPing(pClient), pClient->m_bAdministrator ? "  (administrator)" : "");
			++uCount;
		}
		// The count excludes the console client: "1 player" or "3 players".
		Out().LogFormatted(LOGTYPE_INFO, "%zu player%s", uCount, uCount == 1 ? "" : "s");
	}
};

class CRemoveCommand : public COperatorCommand
{
public:
	// One class serves both commands: bBan false disconnects only, while true also bans the
	// address first.
	CRemoveCommand(IOperatorHost& host, bool bBan) : COperatorCommand(host), m_bBan(bBan) {}

	void Execute(const char* command, const char* parameters, CBaseObject*) override
	{
		if (!parameters || !*parameters)
		{
			Out().LogFormatted(LOGTYPE_ERROR, "Usage: %s <name|slot>", command);
			return;
		}
		CNetMachine* pClient = COperatorCommands::FindClient(m_Host.ClientSlots(), parameters);
		if (!pClient)
		{
			Out().LogFormatted(LOGTYPE_ERROR, "No player is called or sits in slot '%s'; %s lists them.",
				LogSafe(parameters).c_str(), COperatorCommands::LIST);
			return;
		}
		// Address, name and slot are read before DisconnectClient, so the confirmation line does
		// not depend on the client object after the disconnect.
		char szAddress[128] = {};
		pClient->m_Address.ToString(szAddress, sizeof(szAddress));
		std::string name = pClient->GetName();
		int32_t iSlot = pClient->m_iIndex;
		if (m_bBan)
			m_Host.BanAddress(szAddress);
		m_Host.DisconnectClient(pClient, m_bBan ? DISCONNECT_BANNED : DISCONNECT_SCRIPT);
		Out().LogFormatted(LOGTYPE_INFO, "%s %s (slot %d, %s)%s", m_bBan ? "Banned" : "Kicked", LogSafe(name).c_str(), iSlot,
			szAddress, m_bBan ? " until the server restarts" : "");
	}

private:
	bool m_bBan;
};

class CPerfCommand : public COperatorCommand
{
public:
	using COperatorCommand::COperatorCommand;

	void Execute(const char*, const char* parameters, CBaseObject*) override
	{
		std::vector<tResourceTiming> timings = m_Host.GetScriptTimings();
		if (WantsJson(parameters))
		{
			std::string rows;
			for (const tResourceTiming& timing : timings)
				rows += std::string(rows.empty() ? "" : ",") + "{\"resource\":" + JsonString(timing.m_Resource)
					+ ",\"language\":" + JsonString(timing.m_Language) + ",\"lastMs\":" + JsonNumber(timing.m_dLastMs)
					+ ",\"averageMs\":" + JsonNumber(timing.m_dAverageMs) + ",\"peakMs\":" + JsonNumber(timing.m_dPeakMs)
					+ ",\"entriesPerSecond\":" + JsonNumber(timing.m_dEntriesPerSecond) + ",\"totalMs\":"
					+ JsonNumber(timing.m_dTotalMs) + ",\"totalEntries\":" + std::to_string(timing.m_uTotalEntries) + "}";
			// The JSON form always prints, even with no timings, giving "resources":[] together
			// with the averaging window length.
			OutJson("perf", "\"windowSeconds\":" + std::to_string(CScriptTimings::WINDOW_SECONDS) + ",\"resources\":[" + rows + "]");
			return;
		}
		// Only the text form reports that there are no timings.
		if (timings.empty())
		{
			Out().Log(LOGTYPE_INFO, "No resource is running scripts.");
			return;
		}
		Out().LogFormatted(LOGTYPE_INFO, "Script time per second of each resource (last second, %zu-second average and peak):",
			CScriptTimings::WINDOW_SECONDS);
		Out().LogFormatted(LOGTYPE_INFO, "  %-24s %-10s %9s %9s %9s %9s %11s", "resource", "language", "last ms", "avg ms",
			"peak ms", "calls/s", "total ms");
		for (const tResourceTiming& timing : timings)
			Out().LogFormatted(LOGTYPE_INFO, "  %-24s %-10s %9.3f %9.3f %9.3f %9.1f %11.1f", timing.m_Resource.c_str(),
				timing.m_Language.c_str(), timing.m_dLastMs, timing.m_dAverageMs, timing.m_dPeakMs,
				timing.m_dEntriesPerSecond, timing.m_dTotalMs);
	}
};

class CResourceListCommand : public COperatorCommand
{
public:
	using COperatorCommand::COperatorCommand;

	void Execute(const char*, const char* parameters, CBaseObject*) override
	{
		std::vector<tOperatorResource> resources = m_Host.GetResourceList();
		if (WantsJson(parameters))
		{
			std::string rows;
			for (const tOperatorResource& resource : resources)
				rows += std::string(rows.empty() ? "" : ",") + "{\"name\":" + JsonString(resource.m_Name)
					+ ",\"state\":\"" + resource.m_szState + "\"}";
			// The state is written without JsonString, because GetResourceList only ever sets one
			// of three fixed words.
			OutJson("resourcelist", "\"resources\":[" + rows + "]");
			return;
		}
		for (const tOperatorResource& resource : resources)
			Out().LogFormatted(LOGTYPE_INFO, "  %-24s %s", resource.m_Name.c_str(), resource.m_szState);
		Out().LogFormatted(LOGTYPE_INFO, "%zu resource%s", resources.size(), resources.size() == 1 ? "" : "s");
	}
};

} // namespace

void COperatorCommands::Register(CCommandHandlers& commands, IOperatorHost& host)
{
	commands.AddCommandHandler(new CHelpCommand(host), HELP);
	commands.AddCommandHandler(new CStatusCommand(host), STATUS);
	commands.AddCommandHandler(new CListCommand(host), LIST);
	commands.AddCommandHandler(new CRemoveCommand(host, false), KICK);
	commands.AddCommandHandler(new CRemoveCommand(host, true), BAN);
	commands.AddCommandHandler(new CPerfCommand(host), PERF);
	commands.AddCommandHandler(new CResourceListCommand(host), RESOURCES);
}

// text must not be null, since its first character is read. "#n" means slot n only. Any other text
// is first matched case-insensitively against player names, and only then read as a slot number.
// With a player named "7" in slot 2, "7" finds that player while "#7" finds whoever sits in slot
// 7.
CNetMachine* COperatorCommands::FindClient(CNetMachines& slots, const char* text)
{
	// "#3" is slot 3 only, whatever names players chose (the panel uses it).
	if (text[0] == '#')
	{
		char* pSlotEnd = nullptr;
		long lSlot = strtol(text + 1, &pSlotEnd, 10);
		// Rejects a bare "#", trailing characters such as "#3x", negative numbers and slots at or
		// above MAX_MACHINES.
		if (pSlotEnd == text + 1 || *pSlotEnd != '\0' || lSlot < 0 || lSlot >= static_cast<long>(CNetMachines::MAX_MACHINES))
			return nullptr;
		CNetMachine* pClient = slots.GetMachine(static_cast<int32_t>(lSlot));
		return pClient && !pClient->m_bConsole ? pClient : nullptr;
	}
	char* pEnd = nullptr;
	long lSlot = strtol(text, &pEnd, 10);
	// Counts as a number only when strtol consumed the whole text.
	bool bNumber = pEnd != text && *pEnd == '\0';
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pClient = slots.GetMachine(i);
		if (pClient && !pClient->m_bConsole && strcasecmp(pClient->GetName(), text) == 0)
			return pClient;
	}
	if (!bNumber || lSlot < 0 || lSlot >= static_cast<long>(CNetMachines::MAX_MACHINES))
		return nullptr;
	CNetMachine* pClient = slots.GetMachine(static_cast<int32_t>(lSlot));
	return pClient && !pClient->m_bConsole ? pClient : nullptr;
}

std::string COperatorCommands::FormatDuration(double seconds)
{
	// Fractional seconds are dropped: 90061.7 s gives "1d 1h 1m 1s" (86400 + 3600 + 60 + 1).
	long lTotal = static_cast<long>(seconds);
	long lDays = lTotal / 86400, lHours = lTotal / 3600 % 24, lMinutes = lTotal / 60 % 60, lSeconds = lTotal % 60;
	char szText[64];
	// Only leading zero units are left out, so 3605 s gives "1h 0m 5s" and 5 s gives "5s".
	if (lDays)
		snprintf(szText, sizeof(szText), "%ldd %ldh %ldm %lds", lDays, lHours, lMinutes, lSeconds);
	else if (lHours)
		snprintf(szText, sizeof(szText), "%ldh %ldm %lds", lHours, lMinutes, lSeconds);
	else if (lMinutes)
		snprintf(szText, sizeof(szText), "%ldm %lds", lMinutes, lSeconds);
	else
		snprintf(szText, sizeof(szText), "%lds", lSeconds);
	return szText;
}
