#include "Engine/VantorHash.h"

#include <cctype>
#include <cstring>

#include <zlib.h>

namespace Vantor3D
{

// zlib keeps its CRC inverted between calls, our running value is not.
void CRC32Hash::AddData(const void* data, size_t length)
{
	if (!data || length == 0)
		return;
	m_uValue = ~static_cast<uint32_t>(crc32_z(~m_uValue, static_cast<const Bytef*>(data), length));
}

void CRC32Hash::AddUTF8String(const char* text, size_t length, bool lowerCase)
{
	if (!text)
		return;
	length = strnlen(text, length);
	if (!lowerCase)
	{
		AddData(text, length);
		return;
	}

	// Folded in stack-sized chunks so that long names still go through zlib's fast path.
	unsigned char buffer[256];
	while (length > 0)
	{
		size_t chunk = length < sizeof(buffer) ? length : sizeof(buffer);
		for (size_t i = 0; i < chunk; ++i)
			buffer[i] = static_cast<unsigned char>(tolower(static_cast<unsigned char>(text[i])));
		AddData(buffer, chunk);
		text += chunk;
		length -= chunk;
	}
}

void CRC32Hash::AddString(const char* text, size_t length, bool lowerCase)
{
	AddUTF8String(text, length, lowerCase);
}

void CRC32Hash::AddString(const char* text, bool lowerCase)
{
	if (text)
		AddUTF8String(text, strlen(text), lowerCase);
}

uint32_t HashName(const char* name, bool lowerCase)
{
	CRC32Hash hash;
	hash.AddString(name, lowerCase);
	return hash.Get();
}

} // namespace Vantor3D
