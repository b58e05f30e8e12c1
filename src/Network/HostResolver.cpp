/*
 * Resolves a host name to one address text without blocking the caller. Start records a lookup in
 * a shared record: an empty host fails at once and an IPv4 or IPv6 literal is done at once. Any
 * other host goes to a detached thread, which calls getaddrinfo and then publishes the address and
 * final state. Poll only reads that state and copies the address once it is done. Each Start
 * replaces the record, so an older thread still running writes only into its own copy.
 */
#include "Network/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace Vantor3D
{

struct CHostResolver::tLookup
{
	std::string m_Host;
	std::string m_Address;
	// Written by the lookup thread once, after m_Address.
	std::atomic<int> m_iState{RESOLVER_PENDING};
};

namespace
{

bool IsNumericAddress(const std::string& host)
{
	unsigned char buffer[sizeof(in6_addr)];
	return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Returns the first IPv4 result as text, else the first IPv6 one, or an empty string when the
// lookup fails or nothing converts.
std::string Resolve(const std::string& host)
{
	addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo* pResults = nullptr;
	if (getaddrinfo(host.c_str(), nullptr, &hints, &pResults) != 0 || !pResults)
		return "";
	std::string address;
	// The inner loop stops as soon as an address is found, so an IPv4 result wins even when an
	// IPv6 one comes first in the list.
	for (int iFamily : {AF_INET, AF_INET6})
	{
		for (addrinfo* pInfo = pResults; pInfo && address.empty(); pInfo = pInfo->ai_next)
		{
			if (pInfo->ai_family != iFamily)
				continue;
			char szText[INET6_ADDRSTRLEN] = {};
			const void* pAddress = iFamily == AF_INET
				? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(pInfo->ai_addr)->sin_addr)
				: static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(pInfo->ai_addr)->sin6_addr);
			if (inet_ntop(iFamily, pAddress, szText, sizeof(szText)))
				address = szText;
		}
	}
	freeaddrinfo(pResults);
	return address;
}

} // namespace

bool CHostResolver::Start(const std::string& host)
{
	auto pLookup = std::make_shared<tLookup>();
	pLookup->m_Host = host;
	m_pLookup = pLookup;
	if (host.empty())
	{
		pLookup->m_iState = RESOLVER_FAILED;
		return true;
	}
	if (IsNumericAddress(host))
	{
		pLookup->m_Address = host;
		pLookup->m_iState = RESOLVER_DONE;
		return true;
	}
	try
	{
		// Detached: an abandoned lookup keeps only its own record alive until it ends.
		std::thread([pLookup] {
			std::string address = Resolve(pLookup->m_Host);
			pLookup->m_Address = address;
			pLookup->m_iState.store(address.empty() ? RESOLVER_FAILED : RESOLVER_DONE);
		}).detach();
	}
	catch (const std::system_error&)
	{
		// With no record, Poll reports idle rather than a lookup that will never finish.
		m_pLookup.reset();
		return false;
	}
	return true;
}

CHostResolver::eState CHostResolver::Poll(std::string& address)
{
	if (!m_pLookup)
		return RESOLVER_IDLE;
	// The state is stored after m_Address is written, so reading DONE here means the address is
	// complete.
	int iState = m_pLookup->m_iState.load();
	if (iState == RESOLVER_DONE)
		address = m_pLookup->m_Address;
	return static_cast<eState>(iState);
}

} // namespace Vantor3D
