/*
 * Typed getters over the children of one root element. Each read looks up the named element, takes
 * its text and converts it. When the root, the element or its text is missing or empty, the
 * caller's default is returned instead.
 */
#include "ServerConfiguration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Engine/VantorHBF.h"

using namespace Vantor3D;

const CElementChunk* CServerConfiguration::GetElement(const char* name) const
{
	return m_pRoot ? m_pRoot->FindElement(name) : nullptr;
}

const char* CServerConfiguration::GetText(const char* name) const
{
	const CElementChunk* pElement = GetElement(name);
	if (!pElement)
		return nullptr;
	size_t uLength = 0;
	const char* pText = pElement->GetText(&uLength);
	// Text of zero length counts as absent, so an empty setting yields the default rather than an
	// empty string or 0.
	return pText && uLength ? pText : nullptr;
}

void CServerConfiguration::GetString(const char* name, char* buffer, size_t size, const char* defaultValue) const
{
	const char* pText = GetText(name);
	// snprintf with "%s" truncates to size - 1 characters and terminates, so size 4 and text
	// "server" leave "ser".
	snprintf(buffer, size, "%s", pText ? pText : defaultValue);
}

long CServerConfiguration::GetInteger(const char* name, long defaultValue) const
{
	const char* pText = GetText(name);
	return pText ? strtol(pText, nullptr, 10) : defaultValue;
}

float CServerConfiguration::GetFloat(const char* name, float defaultValue) const
{
	const char* pText = GetText(name);
	return pText ? strtof(pText, nullptr) : defaultValue;
}

bool CServerConfiguration::ParseBool(const char* text, bool defaultValue)
{
	if (!text)
		return defaultValue;
	// The comparisons are exact and case-sensitive, so "True", "yes" or " 1" all give the default.
	if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0)
		return true;
	if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0)
		return false;
	return defaultValue;
}

bool CServerConfiguration::GetBoolValue(const char* name, bool defaultValue) const
{
	return ParseBool(GetText(name), defaultValue);
}
