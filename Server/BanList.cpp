/*
 * Keeps timed and permanent address bans against a signed 32-bit millisecond clock and exposes
 * them to scripts. Ban stores an expiry made by wrapping addition, and IsBanned compares it by
 * wrapping difference and drops the entry once expired. The script functions reach the list
 * through the user data they were registered with.
 */
#include "BanList.h"

#include "Engine/VantorNative.h"
#include "Engine/VantorOS.h"

using namespace Vantor3D;

CBanList::CBanList(tClock clock) : m_Clock(std::move(clock))
{
}

int32_t CBanList::GetEngineClock()
{
	// Truncated to 32 bits, then read as signed, so the clock wraps instead of saturating.
	return static_cast<int32_t>(static_cast<uint32_t>(OS::GetMillisecondsSinceStart()));
}

bool CBanList::IsBanned(const char* address)
{
	if (!address)
		return false;
	auto it = m_Entries.find(address);
	if (it == m_Entries.end())
		return false;
	// The 32-bit clock wraps after about 24.8 days; comparing the difference keeps a
	// ban made around the wrap lasting exactly its duration.
	if (it->second.m_iExpiry == 0
		|| static_cast<int32_t>(static_cast<uint32_t>(it->second.m_iExpiry) - static_cast<uint32_t>(Now())) > 0)
		return true;
	// Removal happens only on a lookup, so GetCount can include expired bans nobody has asked
	// about.
	m_Entries.erase(it);
	return false;
}

void CBanList::Ban(const char* address, int32_t durationMs)
{
	if (!address)
		return;
	int32_t iExpiry = 0;
	if (durationMs != 0)
	{
		// Wrapping sum: now 2147483000 plus 1000 gives an expiry that is negative as int32, yet
		// IsBanned's difference still reads it as 1000 ms ahead.
		iExpiry = static_cast<int32_t>(static_cast<uint32_t>(Now()) + static_cast<uint32_t>(durationMs));
		// A timed ban that happens to land on 0 must not turn permanent.
		if (iExpiry == 0)
			iExpiry = -1;
	}
	// Replaces any earlier entry, so a timed ban can turn an existing permanent one into a timed
	// one.
	m_Entries.insert_or_assign(address, tEntry{iExpiry});
}

bool CBanList::Unban(const char* address)
{
	return address && m_Entries.erase(address) != 0;
}

namespace
{

bool FunctionServerBanIP(CNativeState* pState, int, void* pUserData)
{
	const char* szAddress = pState->CheckString(0);
	if (!szAddress)
		return false;
	// Without a duration (or with null) the ban is permanent.
	int32_t iDuration = 0;
	// A second argument that is present, not null and not a number fails the call.
	if (!pState->IsNull(1) && !pState->CheckNumber(1, iDuration))
		return false;
	static_cast<CBanList*>(pUserData)->Ban(szAddress, iDuration);
	return true;
}

bool FunctionServerUnbanIP(CNativeState* pState, int, void* pUserData)
{
	const char* szAddress = pState->CheckString(0);
	if (!szAddress)
		return false;
	pState->ReturnBoolean(static_cast<CBanList*>(pUserData)->Unban(szAddress));
	return true;
}

bool FunctionServerUnbanAllIPs(CNativeState*, int, void* pUserData)
{
	static_cast<CBanList*>(pUserData)->UnbanAll();
	return true;
}

bool FunctionServerIsIPBanned(CNativeState* pState, int, void* pUserData)
{
	const char* szAddress = pState->CheckString(0);
	if (!szAddress)
		return false;
	pState->ReturnBoolean(static_cast<CBanList*>(pUserData)->IsBanned(szAddress));
	return true;
}

} // namespace

void RegisterBanFunctions(ReflectedNamespace* pServerNamespace, CBanList* pBanList)
{
	// Each callback receives pBanList as its user data and casts it back.
	pServerNamespace->RegisterFunction("banIP", "s|i", FunctionServerBanIP, pBanList,
		"(string address, integer milliseconds?): Bans an address (for a time, or for good)");
	pServerNamespace->RegisterFunction("unbanIP", "s", FunctionServerUnbanIP, pBanList,
		"(string address) -> boolean: Lifts the ban of an address");
	pServerNamespace->RegisterFunction("unbanAllIPs", "", FunctionServerUnbanAllIPs, pBanList,
		"(): Lifts every ban");
	pServerNamespace->RegisterFunction("isIPBanned", "s", FunctionServerIsIPBanned, pBanList,
		"(string address) -> boolean: Whether the address is banned");
}
