// Hashing for the engine: CRC-32 name keys and checksums, SHA-256 names of
// published files, and bcrypt password records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace Vantor3D
{

// Reflected CRC-32 (polynomial 0xEDB88320). The running value starts at all ones;
// the key or checksum is its inverse, which Get() returns.
class CRC32Hash
{
public:
	CRC32Hash() = default;
	explicit CRC32Hash(uint32_t uStart) : m_uValue(uStart) {}

	void AddData(const void* data, size_t length);
	// Feeds at most length bytes, stopping at a NUL; lowerCase feeds tolower() of each byte.
	void AddUTF8String(const char* text, size_t length, bool lowerCase);
	// As AddUTF8String, with a null text counting as empty.
	void AddString(const char* text, size_t length, bool lowerCase);
	void AddString(const char* text, bool lowerCase);

	uint32_t GetValue() const { return m_uValue; }
	uint32_t Get() const { return ~m_uValue; }

	uint32_t m_uValue = 0xFFFFFFFF;
};

// The key of a name: the inverted CRC-32 of its bytes, lower-cased when asked.
uint32_t HashName(const char* name, bool lowerCase);

class CSHA256
{
public:
	static constexpr size_t DIGEST_SIZE = 32;

	// Ready for Update once constructed.
	CSHA256();
	~CSHA256();
	CSHA256(const CSHA256&) = delete;
	CSHA256& operator=(const CSHA256&) = delete;

	bool Init();
	bool Update(const void* data, size_t length);
	// Writes the digest; Init must be called before hashing again.
	bool Final(uint8_t digest[DIGEST_SIZE]);

	static bool Digest(const void* data, size_t length, uint8_t digest[DIGEST_SIZE]);

private:
	evp_md_ctx_st* m_pContext = nullptr;
};

// The name a client file is published under: SHA-256 of the name lower-cased byte by
// byte, as 64 uppercase hexadecimal digits. Empty on a digest failure.
std::string PublishedFileName(const char* name);

class BCrypt
{
public:
	// The longest result, "$2a$" settings: 60 characters and the NUL.
	static constexpr size_t OUTPUT_SIZE = 61;
	static constexpr uint32_t DEFAULT_COST = 10;

	// OpenBSD bcrypt: setting is "$2a$NN$" or "$2$NN$" followed by 22 salt characters
	// (anything after those is ignored). output (OUTPUT_SIZE bytes) receives the hash
	// string, or ":" when the setting is malformed.
	static void bcrypt(const char* password, const char* setting, char* output);

	// A "$2a$" setting with the given cost (4 to 31) and 16 fresh random salt bytes.
	static bool GenerateSalt(std::string& setting, uint32_t cost = DEFAULT_COST);

	// The stored password record: "b" followed by the bcrypt hash under a fresh salt.
	static bool HashPassword(const char* password, std::string& record, uint32_t cost = DEFAULT_COST);
};

// Checks a password against a stored record made by BCrypt::HashPassword.
bool VerifyPassword(const char* password, const char* stored);

} // namespace Vantor3D
