// Local source addresses for many simulated players on one machine. The server admits
// a bounded number of peers per address, and on Linux every address of 127.0.0.0/8 is
// local, so players spread over 127.0.0.x count as several sources. For local testing only.
#pragma once

#include <cstdint>
#include <string>

namespace QuorrelClient
{

// An inclusive range of IPv4 loopback addresses, in host byte order.
struct tSourceRange
{
	uint32_t m_uFirst = 0x7F000001; // 127.0.0.1
	uint32_t m_uLast = 0x7F0000FE;	// 127.0.0.254

	uint32_t GetCount() const { return m_uLast - m_uFirst + 1; }
};

// "FIRST-LAST" or one address, each inside 127.0.0.0/8 and neither its network nor its
// broadcast address; false with a message in `error` otherwise.
bool ParseSourceRange(const char* text, tSourceRange& out, std::string& error);
// The address of player `index` (from 0) when `perAddress` players share one address;
// empty when the range has too few addresses.
std::string GetSourceAddress(const tSourceRange& range, unsigned index, unsigned perAddress);
// True when `host` is an IPv4 address or a name resolving to one inside 127.0.0.0/8.
bool IsLoopbackHost(const std::string& host);

} // namespace QuorrelClient
