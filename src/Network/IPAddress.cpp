/*
 * Reads, writes and formats the address bytes stored in a CIPAddress. The IPv4 accessors copy four
 * raw bytes in network order, without any byte swapping. ToString picks the byte offset that
 * matches m_usFamily.
 */
#include <arpa/inet.h>

#include <cstring>

#include "Network/NetServer.h"

namespace Vantor3D
{

namespace
{

// Where the address lies in m_rgAddress: the record's byte 4 for IPv4, byte 8 for IPv6.
constexpr size_t IPV4_OFFSET = 0;
constexpr size_t IPV6_OFFSET = 4;

} // namespace

uint32_t CIPAddress::GetIPv4() const
{
	uint32_t uAddress;
	// memcpy reads the bytes without needing the array to be aligned for a uint32_t.
	memcpy(&uAddress, m_rgAddress + IPV4_OFFSET, sizeof(uAddress));
	return uAddress;
}

void CIPAddress::SetIPv4(uint32_t networkOrder)
{
	memcpy(m_rgAddress + IPV4_OFFSET, &networkOrder, sizeof(networkOrder));
}

bool CIPAddress::ToString(char* buffer, size_t size) const
{
	if (!buffer || size == 0)
		return false;
	char text[INET6_ADDRSTRLEN];
	const char* szText = nullptr;
	// Any family other than AF_INET or AF_INET6 leaves szText null, so the call returns false.
	if (m_usFamily == AF_INET)
		szText = inet_ntop(AF_INET, m_rgAddress + IPV4_OFFSET, text, sizeof(text));
	else if (m_usFamily == AF_INET6)
		szText = inet_ntop(AF_INET6, m_rgAddress + IPV6_OFFSET, text, sizeof(text));
	if (!szText)
		return false;
	size_t uLength = strnlen(szText, size - 1);
	memcpy(buffer, szText, uLength);
	buffer[uLength] = '\0';
	return true;
}

} // namespace Vantor3D
