/*
 * CTextReader finds the encoding from a byte-order mark, reads the rest of the stream into one
 * NUL-terminated char buffer on first use, and then serves Read, ReadCharacter and ReadLine from
 * that buffer by moving m_uPosition. EnsureLoaded is the lazy gate that every accessor passes
 * through: it runs DetermineEncoding only while the encoding is unknown, so the mark is consumed
 * before Load reads the remainder. CTextWriter writes a byte-order mark when the stream sits at
 * position zero and passes UTF-8 text straight through. Print formats into a fixed buffer and
 * hands the result to Write.
 */
#include "Engine/VantorStream.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "Engine/VantorLog.h"

namespace Vantor3D
{

// ---- CTextReader ----

CTextReader::CTextReader(Stream* stream)
	: m_pStream(stream)
{
}

CTextReader::~CTextReader()
{
	Close();
}

// After Close, a later accessor loads again through EnsureLoaded; with no stream left, it gets an
// empty text.
void CTextReader::Close()
{
	delete[] m_pText;
	m_pText = nullptr;
	m_uLength = 0;
	m_uPosition = 0;
	m_pStream = nullptr;
}

// Reads up to four bytes and then seeks back, so that only the mark is consumed. Because FF FE is
// tested before the four-byte patterns, a stream starting FF FE 00 00 is taken as little-endian
// UTF-16.
void CTextReader::DetermineEncoding()
{
	uint8_t mark[4] = {};
	size_t uRead = m_pStream.IsNull() ? 0 : m_pStream->Read(mark, sizeof(mark));
	size_t uMark = 0;
	m_bBigEndian = false;
	if (uRead >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
	{
		m_eEncoding = TEXT_ENCODING_UTF8;
		uMark = 3;
	}
	else if (uRead >= 2 && mark[0] == 0xFF && mark[1] == 0xFE)
	{
		m_eEncoding = TEXT_ENCODING_UTF16;
		uMark = 2;
	}
	else if (uRead >= 2 && mark[0] == 0xFE && mark[1] == 0xFF)
	{
		m_eEncoding = TEXT_ENCODING_UTF16;
		m_bBigEndian = true;
		uMark = 2;
	}
	else if (uRead >= 4 && mark[0] == 0x00 && mark[1] == 0x00 && mark[2] == 0xFE && mark[3] == 0xFF)
	{
		m_eEncoding = TEXT_ENCODING_UTF32;
		m_bBigEndian = true;
		uMark = 4;
	}
	else
	{
		m_eEncoding = TEXT_ENCODING_UTF8;
	}
	// Returns the bytes read past the mark. For example, a UTF-8 mark found with 4 bytes read
	// seeks by 3 - 4 = -1; no mark with 4 bytes read seeks by -4.
	if (uRead != uMark)
		m_pStream->Seek(static_cast<long>(uMark) - static_cast<long>(uRead), SEEK_CUR);
}

// Reads 4 KiB chunks until Read returns 0.
void CTextReader::Load()
{
	std::vector<uint8_t> bytes;
	if (!m_pStream.IsNull())
	{
		uint8_t chunk[4096];
		size_t uRead;
		while ((uRead = m_pStream->Read(chunk, sizeof(chunk))) > 0)
			bytes.insert(bytes.end(), chunk, chunk + uRead);
	}

	// UTF-8 keeps the byte count, and little-endian UTF-16 keeps one char per two bytes, so an odd
	// trailing byte is dropped. Any other encoding is loaded as empty text.
	size_t uLength = 0;
	if (m_eEncoding == TEXT_ENCODING_UTF8)
		uLength = bytes.size();
	else if (m_eEncoding == TEXT_ENCODING_UTF16 && !m_bBigEndian)
		uLength = bytes.size() / 2;

	// If allocation fails, the reader falls back to a one-byte buffer that holds only the
	// terminator, so m_pText is not null after Load.
	m_pText = new (std::nothrow) char[uLength + 1];
	if (!m_pText)
	{
		m_pText = new char[1];
		uLength = 0;
	}
	if (m_eEncoding == TEXT_ENCODING_UTF8)
	{
		if (uLength)
			memcpy(m_pText, bytes.data(), uLength);
	}
	else if (m_eEncoding == TEXT_ENCODING_UTF16)
	{
		// Only Latin-1 survives: each code unit keeps its low 8 bits.
		for (size_t i = 0; i < uLength; ++i)
			m_pText[i] = static_cast<char>(bytes[i * 2]);
	}
	m_pText[uLength] = '\0';
	m_uLength = uLength;
	m_uPosition = 0;
}

// Loading happens at most once, while m_pText stays set.
bool CTextReader::EnsureLoaded()
{
	if (m_pText)
		return true;
	if (m_eEncoding == TEXT_ENCODING_UNKNOWN)
		DetermineEncoding();
	Load();
	return m_pText != nullptr;
}

const char* CTextReader::GetText(size_t* length)
{
	EnsureLoaded();
	if (length)
		*length = m_uLength;
	return m_pText;
}

size_t CTextReader::Read(char* buffer, size_t count)
{
	if (!EnsureLoaded() || m_uPosition >= m_uLength)
		return 0;
	// With 10 bytes left and count 64, this copies 10 and leaves the position at the end.
	size_t uCount = std::min(count, m_uLength - m_uPosition);
	memcpy(buffer, m_pText + m_uPosition, uCount);
	m_uPosition += uCount;
	return uCount;
}

// Decodes one UTF-8 sequence. The lead byte selects 1 to 3 continuation bytes, and each adds 6
// bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC. A bad continuation byte returns false, and the
// bytes read so far stay consumed.
bool CTextReader::ReadCharacter(char32_t& out)
{
	uint8_t lead;
	if (Read(reinterpret_cast<char*>(&lead), 1) == 0)
		return false;
	if (lead < 0x80)
	{
		out = lead;
		return true;
	}
	int iFollowing;
	char32_t value;
	if ((lead & 0xE0) == 0xC0)
	{
		iFollowing = 1;
		value = lead & 0x1F;
	}
	else if ((lead & 0xF0) == 0xE0)
	{
		iFollowing = 2;
		value = lead & 0x0F;
	}
	else if ((lead & 0xF8) == 0xF0)
	{
		iFollowing = 3;
		value = lead & 0x07;
	}
	else
	{
		return true;
	}
	for (int i = 0; i < iFollowing; ++i)
	{
		uint8_t next;
		if (Read(reinterpret_cast<char*>(&next), 1) == 0 || (next & 0xC0) != 0x80)
			return false;
		value = (value << 6) | (next & 0x3F);
	}
	out = value;
	return true;
}

// Fills the buffer in pieces and cuts it at the first '\n', dropping a '\r' just before it. The
// position is rewound to just past the newline, so the bytes read beyond it come back on the next
// call. For "ab\r\ncd" the line is "ab" (length 2) and the position becomes 4.
bool CTextReader::ReadLine(char* buffer, size_t size, size_t* length)
{
	if (!buffer || size == 0)
		return false;
	size_t uFilled = 0;
	buffer[0] = '\0';
	while (uFilled + 1 < size)
	{
		// Leaves one byte for the terminator and asks for at most 64 bytes at a time.
		size_t uWanted = std::min<size_t>(64, size - 1 - uFilled);
		size_t uBefore = m_uPosition;
		size_t uRead = Read(buffer + uFilled, uWanted);
		buffer[uFilled + uRead] = '\0';
		if (uRead == 0)
			return false;

		char* pFeed = static_cast<char*>(memchr(buffer + uFilled, '\n', uRead));
		if (pFeed)
		{
			size_t uOffset = static_cast<size_t>(pFeed - (buffer + uFilled));
			size_t uLine = uFilled + uOffset;
			if (uLine > 0 && buffer[uLine - 1] == '\r')
				--uLine;
			buffer[uLine] = '\0';
			if (length)
				*length = uLine;
			m_uPosition = uBefore + uOffset + 1;
			return true;
		}
		uFilled += uRead;
		// A short piece means the text has ended, so an unterminated last line is returned as
		// success.
		if (uRead < uWanted)
		{
			if (length)
				*length = uFilled;
			return true;
		}
	}
	// Over-long lines are not split: one more character goes and the call fails.
	char dropped;
	Read(&dropped, 1);
	VASSERT(0);
	return false;
}

// ---- CTextWriter ----

bool CTextWriter::Write(const char* text, size_t length)
{
	if (m_pStream.IsNull())
		return false;
	if (m_pStream->Tell() == 0)
	{
		static const uint8_t utf8[] = {0xEF, 0xBB, 0xBF};
		static const uint8_t utf16le[] = {0xFF, 0xFE};
		static const uint8_t utf16be[] = {0xFE, 0xFF};
		static const uint8_t utf32le[] = {0xFF, 0xFE, 0x00, 0x00};
		static const uint8_t utf32be[] = {0x00, 0x00, 0xFE, 0xFF};
		switch (m_eEncoding)
		{
		case TEXT_ENCODING_UTF16:
			m_pStream->Write(m_bBigEndian ? utf16be : utf16le, 2);
			return false;
		case TEXT_ENCODING_UTF32:
			m_pStream->Write(m_bBigEndian ? utf32be : utf32le, 4);
			return false;
		default:
			m_pStream->Write(utf8, sizeof(utf8));
			break;
		}
	}
	else if (m_eEncoding != TEXT_ENCODING_UTF8)
	{
		return false;
	}
	if (length)
		m_pStream->Write(text, length);
	return true;
}

bool CTextWriter::Print(const char* format, ...)
{
	char szBuffer[4096];
	va_list args;
	va_start(args, format);
	// vsnprintf returns the length the full output would need, so longer output is cut to the 4095
	// bytes that fit.
	int iLength = vsnprintf(szBuffer, sizeof(szBuffer), format, args);
	va_end(args);
	if (iLength < 0)
		return false;
	return Write(szBuffer, std::min(static_cast<size_t>(iLength), sizeof(szBuffer) - 1));
}

} // namespace Vantor3D
