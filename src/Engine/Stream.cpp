/*
 * Provides byte streams over four kinds of storage: a fixed memory block, a buffer that grows, a C
 * FILE, and a window onto part of another stream. The base Stream finds a length by seeking to the
 * end and back, and its modified-time defaults report failure. CMemoryStream and
 * CStreamRangeStream never grow: reads and writes stay within their length, and their Seek stores
 * any position, leaving out-of-range ones for Read and Write to refuse. CUnlimitedStream grows its
 * storage on writes and on seeks past the end. CStandardStream passes each call to stdio and
 * closes its file when destroyed.
 */
#include "Engine/VantorStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vantor3D
{

// ---- Stream ----

uint64_t Stream::GetLength()
{
	// The length comes from seeking to the end and then restoring the saved position. If the end
	// cannot be reached the result is 0, and a negative Tell also gives 0.
	int64_t iSaved = Tell();
	if (!Seek(0, SEEK_END))
		return 0;
	int64_t iLength = Tell();
	Seek(static_cast<long>(iSaved), SEEK_SET);
	return iLength > 0 ? static_cast<uint64_t>(iLength) : 0;
}

// These defaults report failure; CStandardStream overrides GetModifiedTime with a real file time.
bool Stream::SetModifiedTime(long)
{
	return false;
}

bool Stream::GetModifiedTime(long&) const
{
	return false;
}

// ---- CMemoryStream ----

CMemoryStream::CMemoryStream(void* data, uint64_t length, int mode, CBaseObject* owner)
	: m_pOwner(owner), m_pData(static_cast<uint8_t*>(data)), m_uLength(data ? length : 0), m_iMode(mode)
{
}

size_t CMemoryStream::Read(void* buffer, size_t count)
{
	// Reads stop at m_uLength, and a negative position or one at the end gives 0 bytes: with
	// length 10, position 8 and count 5, 2 bytes are copied.
	if (!(m_iMode & MODE_READ) || m_iPosition < 0 || static_cast<uint64_t>(m_iPosition) >= m_uLength)
		return 0;
	size_t uCount = static_cast<size_t>(std::min<uint64_t>(count, m_uLength - m_iPosition));
	memcpy(buffer, m_pData + m_iPosition, uCount);
	m_iPosition += uCount;
	return uCount;
}

size_t CMemoryStream::Write(const void* buffer, size_t count)
{
	// Writes are all or nothing inside the fixed block: with length 10 and position 8, a 3-byte
	// write returns 0 and changes nothing.
	if (!(m_iMode & MODE_WRITE) || m_iPosition < 0 || static_cast<uint64_t>(m_iPosition) > m_uLength
		|| count > m_uLength - m_iPosition)
		return 0;
	memcpy(m_pData + m_iPosition, buffer, count);
	m_iPosition += count;
	return count;
}

bool CMemoryStream::Seek(long offset, int origin)
{
	switch (origin)
	{
	case SEEK_SET: m_iPosition = offset; return true;
	case SEEK_CUR: m_iPosition += offset; return true;
	case SEEK_END: m_iPosition = static_cast<int64_t>(m_uLength) + offset; return true;
	default: return false;
	}
}

// ---- CUnlimitedStream ----

CUnlimitedStream::CUnlimitedStream()
	: m_pData(m_InlineBuffer), m_uCapacity(INLINE_CAPACITY)
{
}

CUnlimitedStream::~CUnlimitedStream()
{
	// Only heap storage is freed; the inline buffer is part of the object.
	if (m_pData != m_InlineBuffer)
		free(m_pData);
}

bool CUnlimitedStream::Reserve(uint64_t required)
{
	if (required <= m_uCapacity)
		return true;
	// Capacity doubles until it covers the request, so 16 needing 100 becomes 128. A zero capacity
	// starts from 1, and a doubling past UINT64_MAX fails.
	uint64_t uCapacity = m_uCapacity ? m_uCapacity : 1;
	while (uCapacity < required)
	{
		if (uCapacity > (UINT64_MAX >> 1))
			return false;
		uCapacity *= 2;
	}
	// The request also fails when the capacity cannot be held in a size_t on this platform.
	if (uCapacity > SIZE_MAX)
		return false;
	uint8_t* pData;
	if (m_pData == m_InlineBuffer)
	{
		pData = static_cast<uint8_t*>(malloc(uCapacity));
		if (!pData)
			return false;
		// On the first move off the inline buffer its whole capacity is copied to the new block;
		// later growth uses realloc, which keeps the contents.
		memcpy(pData, m_InlineBuffer, m_uCapacity);
	}
	else
	{
		pData = static_cast<uint8_t*>(realloc(m_pData, uCapacity));
		if (!pData)
			return false;
	}
	m_pData = pData;
	m_uCapacity = static_cast<size_t>(uCapacity);
	return true;
}

size_t CUnlimitedStream::Write(const void* buffer, size_t count)
{
	if (m_iPosition < 0)
		return 0;
	uint64_t uEnd = static_cast<uint64_t>(m_iPosition) + count;
	// uEnd < count catches position + count wrapping around.
	if (uEnd < count || !Reserve(uEnd))
		return 0;
	memcpy(m_pData + m_iPosition, buffer, count);
	m_iPosition = static_cast<int64_t>(uEnd);
	// A write inside existing data never shortens the length.
	m_uLength = std::max<uint64_t>(m_uLength, uEnd);
	return count;
}

size_t CUnlimitedStream::Read(void* buffer, size_t count)
{
	if (m_iPosition < 0 || static_cast<uint64_t>(m_iPosition) >= m_uLength)
		return 0;
	size_t uCount = static_cast<size_t>(std::min<uint64_t>(count, m_uLength - m_iPosition));
	memcpy(buffer, m_pData + m_iPosition, uCount);
	m_iPosition += uCount;
	return uCount;
}

bool CUnlimitedStream::Seek(long offset, int origin)
{
	int64_t iPosition;
	switch (origin)
	{
	case SEEK_SET: iPosition = offset; break;
	case SEEK_CUR: iPosition = m_iPosition + offset; break;
	case SEEK_END: iPosition = static_cast<int64_t>(m_uLength) + offset; break;
	default: return false;
	}
	// A negative target is refused, and the position is left unchanged.
	if (iPosition < 0)
		return false;
	if (static_cast<uint64_t>(iPosition) > m_uLength)
	{
		// The gap is storage too, so that a later read inside it stays in bounds.
		uint64_t uOld = m_uLength;
		if (!Reserve(static_cast<uint64_t>(iPosition)))
			return false;
		// Seeking to 20 with length 5 zeroes bytes 5 to 19 and makes the length 20.
		memset(m_pData + uOld, 0, static_cast<size_t>(iPosition - uOld));
		m_uLength = static_cast<uint64_t>(iPosition);
	}
	m_iPosition = iPosition;
	return true;
}

// ---- CStandardStream ----

CStandardStream::CStandardStream(FILE* file)
	: m_pFile(file)
{
}

CStandardStream::~CStandardStream()
{
	if (m_pFile)
		fclose(m_pFile);
}

size_t CStandardStream::Read(void* buffer, size_t count)
{
	// With no file, reads and writes return 0.
	return m_pFile ? fread(buffer, 1, count, m_pFile) : 0;
}

size_t CStandardStream::Write(const void* buffer, size_t count)
{
	return m_pFile ? fwrite(buffer, 1, count, m_pFile) : 0;
}

bool CStandardStream::Seek(long offset, int origin)
{
	if (!m_pFile || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END))
		return false;
	return fseek(m_pFile, offset, origin) == 0;
}

int64_t CStandardStream::Tell()
{
	// Returns -1 with no file, the same value ftell gives on failure.
	return m_pFile ? ftell(m_pFile) : -1;
}

bool CStandardStream::GetModifiedTime(long& time) const
{
	struct stat info;
	if (!m_pFile || fstat(fileno(m_pFile), &info) != 0)
		return false;
	time = static_cast<long>(info.st_mtime);
	return true;
}

bool CStandardStream::Flush()
{
	return m_pFile && fflush(m_pFile) == 0;
}

// ---- CStreamRangeStream ----

CStreamRangeStream::CStreamRangeStream(Stream* source, int64_t start, uint64_t length)
	: m_pSource(source), m_iStart(start), m_uLength(length)
{
}

size_t CStreamRangeStream::Read(void* buffer, size_t count)
{
	if (m_pSource.IsNull() || m_iPosition < 0 || static_cast<uint64_t>(m_iPosition) >= m_uLength)
		return 0;
	// The source is sought before every read, so the result does not depend on where the source
	// was left; start 100 and position 5 read from source offset 105.
	if (!m_pSource->Seek(static_cast<long>(m_iStart + m_iPosition), SEEK_SET))
		return 0;
	// The count is clamped to the window: with length 10 and position 8, at most 2 bytes are read.
	size_t uCount = static_cast<size_t>(std::min<uint64_t>(count, m_uLength - m_iPosition));
	size_t uRead = m_pSource->Read(buffer, uCount);
	// The position advances by what the source actually returned, which can be less than asked.
	m_iPosition += uRead;
	return uRead;
}

size_t CStreamRangeStream::Write(const void* buffer, size_t count)
{
	// This is the same all-or-nothing bound as CMemoryStream::Write, so a write never extends past
	// the window.
	if (m_pSource.IsNull() || m_iPosition < 0 || static_cast<uint64_t>(m_iPosition) > m_uLength
		|| count > m_uLength - m_iPosition)
		return 0;
	if (!m_pSource->Seek(static_cast<long>(m_iStart + m_iPosition), SEEK_SET))
		return 0;
	size_t uWritten = m_pSource->Write(buffer, count);
	m_iPosition += uWritten;
	return uWritten;
}

bool CStreamRangeStream::Seek(long offset, int origin)
{
	switch (origin)
	{
	case SEEK_SET: m_iPosition = offset; return true;
	case SEEK_CUR: m_iPosition += offset; return true;
	case SEEK_END: m_iPosition = static_cast<int64_t>(m_uLength) + offset; return true;
	default: return false;
	}
}

} // namespace Vantor3D
