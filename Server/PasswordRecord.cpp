/*
 * Stores a join password as a bcrypt record split into a kind byte and the hash text, rebuilds the
 * stored form on demand and checks a candidate against it.
 */
#include "PasswordRecord.h"

#include <cstring>
#include <string>

#include "Engine/VantorHash.h"

using namespace Vantor3D;

void tPasswordRecord::Clear()
{
	m_uLength = 0;
	m_cKind = KIND_NONE;
	memset(m_szText, 0, sizeof(m_szText));
}

bool tPasswordRecord::Set(const char* password)
{
	Clear();
	// A null or empty password leaves the record cleared, and that counts as success.
	if (!password || !*password)
		return true;
	std::string record;
	// The record needs the kind byte plus at least one text byte; at most 255 bytes leaves the
	// text (size - 1 bytes) room for a zero. A 61-byte record gives 60 text bytes and m_uLength
	// 61.
	if (!BCrypt::HashPassword(password, record) || record.size() < 2 || record.size() > sizeof(m_szText))
		return false;
	// The record is "b" followed by the hash; the kind byte carries the "b".
	m_cKind = record[0];
	memcpy(m_szText, record.data() + 1, record.size() - 1);
	m_uLength = record.size();
	return true;
}

std::string tPasswordRecord::GetRecord() const
{
	if (!IsSet())
		return std::string();
	std::string stored(1, m_cKind);
	stored.append(m_szText, strnlen(m_szText, sizeof(m_szText)));
	return stored;
}

bool tPasswordRecord::Verify(const char* password) const
{
	// An empty record accepts any password, and a null password is compared as empty.
	return !IsSet() || VerifyPassword(password ? password : "", GetRecord().c_str());
}
