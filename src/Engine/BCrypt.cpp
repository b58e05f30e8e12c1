#include "Engine/VantorHash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <crypt.h>
#include <openssl/rand.h>

namespace Vantor3D
{

namespace
{

constexpr size_t SALT_CHARS = 22;
constexpr size_t SALT_BYTES = 16;
constexpr size_t HASH_CHARS = 60;
// Blowfish's P-array consumes the first 72 bytes of the cyclically repeated key.
constexpr size_t KEY_STREAM = 72;
constexpr uint32_t MIN_COST = 4;
constexpr uint32_t MAX_COST = 31;

struct tSetting
{
	bool m_bMinor = false;
	uint32_t m_uCost = 0;
	const char* m_szSalt = nullptr;
};

bool IsDigit(char c)
{
	return c >= '0' && c <= '9';
}

bool IsSaltChar(char c)
{
	return c == '.' || c == '/' || IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "$" version-digit ["a"] "$" two cost digits "$" 22 salt characters. Reads no further
// than the first character that breaks the form, so short strings are safe.
bool ParseSetting(const char* setting, tSetting& parsed)
{
	if (!setting || setting[0] != '$' || setting[1] < '0' || setting[1] > '2')
		return false;
	const char* p = setting + 2;
	parsed.m_bMinor = *p == 'a';
	if (parsed.m_bMinor)
		++p;
	if (*p++ != '$')
		return false;
	if (!IsDigit(p[0]) || !IsDigit(p[1]) || p[2] != '$')
		return false;
	parsed.m_uCost = static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
	if (parsed.m_uCost < MIN_COST || parsed.m_uCost > MAX_COST)
		return false;
	p += 3;
	for (size_t i = 0; i < SALT_CHARS; ++i)
	{
		if (!IsSaltChar(p[i]))
			return false;
	}
	parsed.m_szSalt = p;
	return true;
}

} // namespace

void BCrypt::bcrypt(const char* password, const char* setting, char* output)
{
	if (!output)
		return;
	strcpy(output, ":");

	tSetting parsed;
	if (!ParseSetting(setting, parsed))
		return;
	if (!password)
		password = "";

	// libxcrypt's "$2b$" is OpenBSD's algorithm with the key length no longer cut to
	// 8 bits; its "$2a$" would alter some keys with high-bit bytes to guard against an
	// old sign-extension bug that OpenBSD never had. So "$2b$" computes both forms here.
	char key[KEY_STREAM + 1];
	size_t length = strlen(password);
	if (parsed.m_bMinor)
	{
		// The key is the password and its NUL, repeated; past 72 bytes the NUL is never reached.
		size_t used = length < KEY_STREAM ? length : KEY_STREAM;
		memcpy(key, password, used);
		key[used] = '\0';
	}
	else if (length == 0)
	{
		key[0] = '\0';
	}
	else
	{
		// Without the minor letter the NUL is not part of the key: 72 bytes of the
		// repeated password give the same key stream.
		for (size_t i = 0; i < KEY_STREAM; ++i)
			key[i] = password[i % length];
		key[KEY_STREAM] = '\0';
	}

	char scheme[8 + SALT_CHARS];
	snprintf(scheme, sizeof(scheme), "$2b$%2.2u$%.22s", parsed.m_uCost, parsed.m_szSalt);

	struct crypt_data data;
	memset(&data, 0, sizeof(data));
	const char* result = crypt_rn(key, scheme, &data, sizeof(data));
	if (result && result[0] != '*' && strlen(result) == HASH_CHARS)
	{
		// result is "$2b$NN$" + salt + hash; keep everything after the version.
		snprintf(output, OUTPUT_SIZE, "$2%s%s", parsed.m_bMinor ? "a" : "", result + 3);
	}
	explicit_bzero(key, sizeof(key));
	explicit_bzero(&data, sizeof(data));
}

bool BCrypt::GenerateSalt(std::string& setting, uint32_t cost)
{
	if (cost < MIN_COST || cost > MAX_COST)
		return false;

	unsigned char bytes[SALT_BYTES];
	if (RAND_bytes(bytes, sizeof(bytes)) != 1)
	{
		for (unsigned char& byte : bytes)
			byte = static_cast<unsigned char>(rand() % 256);
	}

	char buffer[CRYPT_GENSALT_OUTPUT_SIZE];
	const char* result = crypt_gensalt_rn("$2a$", cost, reinterpret_cast<const char*>(bytes), sizeof(bytes),
		buffer, sizeof(buffer));
	tSetting parsed;
	if (!result || !ParseSetting(result, parsed))
		return false;
	setting.assign(result);
	return true;
}

bool BCrypt::HashPassword(const char* password, std::string& record, uint32_t cost)
{
	std::string setting;
	if (!GenerateSalt(setting, cost))
		return false;
	char output[OUTPUT_SIZE];
	bcrypt(password, setting.c_str(), output);
	if (output[0] != '$')
		return false;
	record.assign("b");
	record.append(output);
	return true;
}

bool VerifyPassword(const char* password, const char* stored)
{
	tSetting parsed;
	if (!stored || stored[0] != 'b' || !ParseSetting(stored + 1, parsed))
		return false;

	char output[BCrypt::OUTPUT_SIZE];
	BCrypt::bcrypt(password, stored + 1, output);

	// Walks the whole hash whatever matches, so timing tells nothing about the prefix.
	const char* expected = stored + 1;
	size_t computedLength = strlen(output);
	size_t expectedLength = strlen(expected);
	unsigned int difference = computedLength != expectedLength;
	for (size_t i = 0; i < computedLength; ++i)
	{
		char other = i < expectedLength ? expected[i] : '\0';
		difference |= static_cast<unsigned char>(output[i] ^ other);
	}
	explicit_bzero(output, sizeof(output));
	return difference == 0;
}

} // namespace Vantor3D
