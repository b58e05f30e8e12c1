#include "SourceAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace QuorrelClient
{

namespace
{

constexpr uint32_t LOOPBACK_NETWORK = 0x7F000000;
constexpr uint32_t LOOPBACK_MASK = 0xFF000000;

bool IsLoopback(uint32_t address)
{
	return (address & LOOPBACK_MASK) == LOOPBACK_NETWORK;
}

// One dotted IPv4 address usable as a source: inside the loopback network, neither its
// network nor its broadcast address.
bool ParseSourceAddress(const std::string& text, uint32_t& out)
{
	in_addr address{};
	if (inet_pton(AF_INET, text.c_str(), &address) != 1)
		return false;
	uint32_t uAddress = ntohl(address.s_addr);
	if (!IsLoopback(uAddress) || uAddress == LOOPBACK_NETWORK || uAddress == (LOOPBACK_NETWORK | ~LOOPBACK_MASK))
		return false;
	out = uAddress;
	return true;
}

} // namespace

bool ParseSourceRange(const char* text, tSourceRange& out, std::string& error)
{
	if (!text || !*text)
	{
		error = "--sources needs FIRST-LAST, for example 127.0.0.1-127.0.0.20";
		return false;
	}
	std::string range = text;
	size_t uDash = range.find('-');
	std::string first = range.substr(0, uDash);
	std::string last = uDash == std::string::npos ? first : range.substr(uDash + 1);
	tSourceRange parsed;
	if (!ParseSourceAddress(first, parsed.m_uFirst) || !ParseSourceAddress(last, parsed.m_uLast))
	{
		error = "--sources takes addresses from 127.0.0.1 to 127.255.255.254, got \"" + range + "\"";
		return false;
	}
	// Both ends are in host byte order, so plain integer comparison follows address order.
	if (parsed.m_uLast < parsed.m_uFirst)
	{
		error = "--sources: the last address comes before the first in \"" + range + "\"";
		return false;
	}
	out = parsed;
	return true;
}

std::string GetSourceAddress(const tSourceRange& range, unsigned index, unsigned perAddress)
{
	if (perAddress == 0 || index / perAddress >= range.GetCount())
		return {};
	in_addr address{};
	address.s_addr = htonl(range.m_uFirst + index / perAddress);
	char szText[INET_ADDRSTRLEN] = {};
	inet_ntop(AF_INET, &address, szText, sizeof(szText));
	return szText;
}

bool IsLoopbackHost(const std::string& host)
{
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo* pResult = nullptr;
	if (getaddrinfo(host.c_str(), nullptr, &hints, &pResult) != 0 || !pResult)
		return false;
	// Every resolved entry must be loopback; one outside address makes the answer false. Only
	// AF_INET was asked for, so each entry is a sockaddr_in.
	bool bLoopback = true;
	for (addrinfo* pAt = pResult; pAt; pAt = pAt->ai_next)
	{
		const auto* pAddress = reinterpret_cast<const sockaddr_in*>(pAt->ai_addr);
		bLoopback = bLoopback && IsLoopback(ntohl(pAddress->sin_addr.s_addr));
	}
	freeaddrinfo(pResult);
	return bLoopback;
}

} // namespace QuorrelClient
