/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and turns names into hash-based file
 * names. A CSHA256 owns one digest context for its lifetime and initialises it on construction, so
 * Update can follow at once and Final ends the digest. PublishedFileName lower-cases a name,
 * hashes it and returns 64 upper-case hex digits.
 */
#include "Engine/VantorHash.h"

#include <cctype>

#include <openssl/evp.h>

namespace Vantor3D
{

CSHA256::CSHA256()
	: m_pContext(EVP_MD_CTX_new())
{
	Init();
}

CSHA256::~CSHA256()
{
	EVP_MD_CTX_free(m_pContext);
}

bool CSHA256::Init()
{
	return m_pContext && EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr) == 1;
}

bool CSHA256::Update(const void* data, size_t length)
{
	if (!m_pContext)
		return false;
	// Empty input succeeds without touching data, so null data is accepted only with length zero.
	if (length == 0)
		return true;
	return data && EVP_DigestUpdate(m_pContext, data, length) == 1;
}

bool CSHA256::Final(uint8_t digest[DIGEST_SIZE])
{
	unsigned int uLength = 0;
	return m_pContext && EVP_DigestFinal_ex(m_pContext, digest, &uLength) == 1 && uLength == DIGEST_SIZE;
}

bool CSHA256::Digest(const void* data, size_t length, uint8_t digest[DIGEST_SIZE])
{
	CSHA256 sha;
	return sha.Update(data, length) && sha.Final(digest);
}

std::string PublishedFileName(const char* name)
{
	CSHA256 sha;
	unsigned char buffer[256];
	size_t fill = 0;
	// Bytes are lower-cased and fed to the hash in 256-byte chunks; any failure yields an empty
	// string.
	for (const char* p = name ? name : ""; *p; ++p)
	{
		buffer[fill++] = static_cast<unsigned char>(tolower(static_cast<unsigned char>(*p)));
		if (fill == sizeof(buffer))
		{
			if (!sha.Update(buffer, fill))
				return std::string();
			fill = 0;
		}
	}
	if (!sha.Update(buffer, fill))
		return std::string();

	uint8_t digest[CSHA256::DIGEST_SIZE];
	if (!sha.Final(digest))
		return std::string();

	static const char s_szHex[] = "0123456789ABCDEF";
	std::string text(2 * CSHA256::DIGEST_SIZE, '0');
	for (size_t i = 0; i < CSHA256::DIGEST_SIZE; ++i)
	{
		// Each byte becomes two hex digits, high nibble first: 0x3C gives "3C".
		text[2 * i] = s_szHex[digest[i] >> 4];
		text[2 * i + 1] = s_szHex[digest[i] & 0x0F];
	}
	return text;
}

} // namespace Vantor3D
