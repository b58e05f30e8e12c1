/*
 * Keeps up to MAX_GAMES id and name pairs in a fixed array, in registration order. Lookups scan
 * linearly, so with a duplicate name or id the first registration wins.
 */
#include "NetGamesList.h"

#include <cstdio>
#include <strings.h>

void CNetGamesList::Register(int32_t id, const char* name)
{
	if (m_iCount >= MAX_GAMES || !name)
		return;
	tGame& game = m_Games[m_iCount++];
	game.m_iId = id;
	snprintf(game.m_szName, sizeof(game.m_szName), "%s", name);
}

int32_t CNetGamesList::FindId(const char* name) const
{
	for (int i = 0; name && i < m_iCount; ++i)
	{
		if (strcasecmp(m_Games[i].m_szName, name) == 0)
			return m_Games[i].m_iId;
	}
	return -1;
}

const char* CNetGamesList::FindName(int32_t id) const
{
	for (int i = 0; i < m_iCount; ++i)
	{
		if (m_Games[i].m_iId == id)
			return m_Games[i].m_szName;
	}
	return nullptr;
}
