#include "OperatorCommands.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Multiplayer/NetMachine.h"
#include "Network/Protocol.h"
#include "Scripting/Resource.h"

using namespace Vantor3D;

namespace
{

struct tBuiltIn
{
	const char* m_pName;
	const char* m_pUsage;
};

// What `help` says about the server's own commands.
const tBuiltIn BUILT_INS[] = {
	{"help", "lists every command"},
	{"status", "players, resources, uptime, frame time and memory"},
	{"playerlist", "every player with slot, address and administrator mark"},
	{"kickplayer", "<name|slot>: disconnects a player"},
	{"banplayer", "<name|slot>: bans a player's address until the server restarts, and disconnects them"},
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

class COperatorCommand : public CCommandHandler
{
public:
	explicit COperatorCommand(IOperatorHost& host) : m_Host(host) {}

protected:
	Logger& Out() const { return *m_pHandlers->GetLogger(); }

	IOperatorHost& m_Host;
};

class CHelpCommand : public COperatorCommand
{
public:
	using COperatorCommand::COperatorCommand;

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

	void Execute(const char*, const char*, CBaseObject*) override
	{
		tOperatorStatus status = m_Host.GetStatus();
		Out().LogFormatted(LOGTYPE_INFO, "Players: %zu/%d", status.m_uPlayers, status.m_iMaxPlayers);
		Out().LogFormatted(LOGTYPE_INFO, "Resources: %zu running of %zu", status.m_uResourcesRunning, status.m_uResources);
		Out().LogFormatted(LOGTYPE_INFO, "Uptime: %s", COperatorCommands::FormatDuration(status.m_dUptimeSeconds).c_str());
		Out().LogFormatted(LOGTYPE_INFO, "Frame time: %.2f ms average, %.2f ms longest", status.m_dFrameAverageMs,
			status.m_dFrameLongestMs);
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

	void Execute(const char*, const char*, CBaseObject*) override
	{
		CNetMachines& slots = m_Host.ClientSlots();
		size_t uCount = 0;
		for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		{
			CNetMachine* pClient = slots.GetMachine(i);
			if (!pClient || pClient->m_bConsole)
				continue;
			char szAddress[128] = {};
			pClient->m_Address.ToString(szAddress, sizeof(szAddress));
			Out().LogFormatted(LOGTYPE_INFO, "  %3d  %s  %s%s", i, pClient->GetName(), szAddress,
				pClient->m_bAdministrator ? "  (administrator)" : "");
			++uCount;
		}
		Out().LogFormatted(LOGTYPE_INFO, "%zu player%s", uCount, uCount == 1 ? "" : "s");
	}
};

class CRemoveCommand : public COperatorCommand
{
public:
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
			Out().LogFormatted(LOGTYPE_ERROR, "No player is called or sits in slot '%s'; %s lists them.", parameters,
				COperatorCommands::LIST);
			return;
		}
		char szAddress[128] = {};
		pClient->m_Address.ToString(szAddress, sizeof(szAddress));
		std::string name = pClient->GetName();
		int32_t iSlot = pClient->m_iIndex;
		if (m_bBan)
			m_Host.BanAddress(szAddress);
		m_Host.DisconnectClient(pClient, m_bBan ? DISCONNECT_BANNED : DISCONNECT_SCRIPT);
		Out().LogFormatted(LOGTYPE_INFO, "%s %s (slot %d, %s)%s", m_bBan ? "Banned" : "Kicked", name.c_str(), iSlot,
			szAddress, m_bBan ? " until the server restarts" : "");
	}

private:
	bool m_bBan;
};

} // namespace

void COperatorCommands::Register(CCommandHandlers& commands, IOperatorHost& host)
{
	commands.AddCommandHandler(new CHelpCommand(host), HELP);
	commands.AddCommandHandler(new CStatusCommand(host), STATUS);
	commands.AddCommandHandler(new CListCommand(host), LIST);
	commands.AddCommandHandler(new CRemoveCommand(host, false), KICK);
	commands.AddCommandHandler(new CRemoveCommand(host, true), BAN);
}

CNetMachine* COperatorCommands::FindClient(CNetMachines& slots, const char* text)
{
	char* pEnd = nullptr;
	long lSlot = strtol(text, &pEnd, 10);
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
	long lTotal = static_cast<long>(seconds);
	long lDays = lTotal / 86400, lHours = lTotal / 3600 % 24, lMinutes = lTotal / 60 % 60, lSeconds = lTotal % 60;
	char szText[64];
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
