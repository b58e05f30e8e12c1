// A password as the server keeps it: never in clear, only as a bcrypt record.
#pragma once

#include <cstdint>
#include <string>

struct tPasswordRecord
{
	static constexpr char KIND_NONE = 0;
	static constexpr char KIND_BCRYPT = 'b';

	// Bytes of the record: the hash text plus the kind byte; 0 means no password.
	uint64_t m_uLength = 0;
	char m_cKind = KIND_NONE;
	char m_szText[255] = {};

	// An empty or null password clears the record. False when hashing failed; the
	// record is then empty and the caller must not run without the password.
	bool Set(const char* password);
	void Clear();
	bool IsSet() const { return m_uLength != 0; }
	// The stored form: the kind letter followed by the hash.
	std::string GetRecord() const;
	// True when the record is empty or the password matches it.
	bool Verify(const char* password) const;
};
