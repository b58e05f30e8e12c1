// Banned network addresses, filled by scripts and consulted by the handshake.
// Memory only: the list starts empty at every start of the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace Vantor3D
{
class ReflectedNamespace;
}

class CBanList
{
public:
	struct tEntry
	{
		// Engine-clock milliseconds; 0 never expires.
		int32_t m_iExpiry;
	};

	// Milliseconds on a signed 32-bit clock; tests substitute their own.
	using tClock = std::function<int32_t()>;

	// Without a clock the list uses the engine clock.
	explicit CBanList(tClock clock = {});

	// Expired entries are removed here, the first time somebody asks.
	bool IsBanned(const char* address);
	// Replaces any earlier ban of the address; a duration of 0 bans for good.
	void Ban(const char* address, int32_t durationMs);
	// True when an entry existed, expired or not.
	bool Unban(const char* address);
	void UnbanAll() { m_Entries.clear(); }
	size_t GetCount() const { return m_Entries.size(); }

	// Milliseconds since start-up, truncated to 32 bits.
	static int32_t GetEngineClock();

private:
	int32_t Now() const { return m_Clock ? m_Clock() : GetEngineClock(); }

	tClock m_Clock;
	// Keyed by the address text exactly as the handshake formats it.
	std::unordered_map<std::string, tEntry> m_Entries;
};

// banIP, unbanIP, unbanAllIPs and isIPBanned, with the list as their user data.
void RegisterBanFunctions(Vantor3D::ReflectedNamespace* pServerNamespace, CBanList* pBanList);
