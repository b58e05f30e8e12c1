/*
 * Writes and reads a compact binary format: integers as 7-bit groups of variable length, and
 * strings as such a length followed by the raw bytes. The writer and the reader each work over one
 * stream and report failure through their return values. ReadString and Read return new[] buffers
 * that the caller frees with delete[].
 */
#include "Engine/VantorStream.h"

#include <new>

namespace Vantor3D
{

// ---- CBinaryWriter ----

bool CBinaryWriter::Write7BitEncodedInt(int value)
{
	// A 32-bit value needs at most five 7-bit groups.
	uint8_t buffer[5];
	size_t uCount = 0;
	uint32_t uValue = static_cast<uint32_t>(value);
	// Low groups come first and the high bit marks that more follow; 300 (0x12C) is written as
	// 0xAC 0x02. Negative values take their unsigned form and use five bytes.
	while (uValue > 127)
	{
		buffer[uCount++] = static_cast<uint8_t>(uValue | 0x80);
		uValue >>= 7;
	}
	buffer[uCount++] = static_cast<uint8_t>(uValue);
	return m_pStream->Write(buffer, uCount) == uCount;
}

// Runs the writer's loop without writing anything; 300 gives 2.
size_t CBinaryWriter::Get7BitEncodedIntSize(int value)
{
	uint32_t uValue = static_cast<uint32_t>(value);
	size_t uSize = 1;
	while (uValue > 127)
	{
		uValue >>= 7;
		++uSize;
	}
	return uSize;
}

bool CBinaryWriter::WriteString(const char* text, size_t length)
{
	// Null or empty text is written as a single zero length byte.
	if (!text || length == 0)
	{
		uint8_t zero = 0;
		m_pStream->Write(&zero, 1);
		return true;
	}
	if (!Write7BitEncodedInt(static_cast<int>(length)))
		return false;
	return m_pStream->Write(text, length) == length;
}

// ---- CBinaryReader ----

bool CBinaryReader::ReadBoolean(bool& out)
{
	uint8_t byte;
	if (m_pStream->Read(&byte, 1) == 0)
		return false;
	out = byte != 0;
	return true;
}

bool CBinaryReader::Read7BitEncodedInt(int* out)
{
	uint32_t uValue = 0;
	// Reads at most five bytes; a fifth byte with the high bit set fails.
	for (int iShift = 0; iShift < 35; iShift += 7)
	{
		uint8_t byte;
		if (m_pStream->Read(&byte, 1) == 0)
			return false;
		uValue |= static_cast<uint32_t>(byte & 0x7F) << iShift;
		if (!(byte & 0x80))
		{
			*out = static_cast<int>(uValue);
			return true;
		}
	}
	return false;
}

char* CBinaryReader::ReadString(size_t* length)
{
	int iLength;
	if (!Read7BitEncodedInt(&iLength) || iLength < 0)
		return nullptr;
	// A peer announces the length; never allocate more than the stream can still deliver.
	uint64_t uAvailable = m_pStream->GetLength();
	int64_t iPosition = m_pStream->Tell();
	// The announced length must fit between the current position and the end of the stream;
	// checking the position first keeps the subtraction from wrapping.
	if (iPosition < 0 || static_cast<uint64_t>(iPosition) > uAvailable
		|| static_cast<uint64_t>(iLength) > uAvailable - static_cast<uint64_t>(iPosition))
		return nullptr;
	char* pText = new (std::nothrow) char[static_cast<size_t>(iLength) + 1];
	if (!pText)
		return nullptr;
	if (iLength > 0 && m_pStream->Read(pText, static_cast<size_t>(iLength)) != static_cast<size_t>(iLength))
	{
		delete[] pText;
		return nullptr;
	}
	// The buffer is always NUL-terminated, so it can be used as a C string.
	pText[iLength] = '\0';
	if (length)
		*length = static_cast<size_t>(iLength);
	return pText;
}

uint8_t* CBinaryReader::Read(size_t count)
{
	// A zero count still allocates one byte, so a non-null buffer can be returned.
	uint8_t* pData = new (std::nothrow) uint8_t[count ? count : 1];
	if (!pData)
		return nullptr;
	// Fails only when nothing at all is read.
	if (m_pStream->Read(pData, count) == 0)
	{
		delete[] pData;
		return nullptr;
	}
	return pData;
}

} // namespace Vantor3D
