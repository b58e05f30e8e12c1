// The games this server accepts, by id and name.
#pragma once

#include <cstdint>

class CNetGamesList
{
public:
	static constexpr int MAX_GAMES = 32;

	struct tGame
	{
		int32_t m_iId;
		char m_szName[32];
	};

	// Registrations beyond MAX_GAMES are ignored; names are cut to 31 characters.
	void Register(int32_t id, const char* name);
	// Case-insensitive search; -1 when the name is not listed.
	int32_t FindId(const char* name) const;
	const char* FindName(int32_t id) const;
	int GetCount() const { return m_iCount; }
	const tGame& GetAt(int index) const { return m_Games[index]; }

private:
	int m_iCount = 0;
	tGame m_Games[MAX_GAMES] = {};
};
