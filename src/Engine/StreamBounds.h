// Reading what a peer or a file announces, without trusting the announcement:
// lengths are checked against what the stream can still deliver before memory is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engine/VantorStream.h"

namespace Vantor3D
{

// Bytes between the position and the end of the stream (0 past the end).
inline uint64_t GetRemainingBytes(Stream* pStream)
{
	int64_t iPosition = pStream->Tell();
	uint64_t uLength = pStream->GetLength();
	if (iPosition < 0 || static_cast<uint64_t>(iPosition) >= uLength)
		return 0;
	return uLength - static_cast<uint64_t>(iPosition);
}

// True only when all `count` bytes were delivered (the stream may hand them out in pieces).
inline bool ReadExact(Stream* pStream, void* buffer, size_t count)
{
	uint8_t* pOut = static_cast<uint8_t*>(buffer);
	while (count > 0)
	{
		size_t uRead = pStream->Read(pOut, count);
		if (uRead == 0)
			return false;
		pOut += uRead;
		count -= uRead;
	}
	return true;
}

// The variable-length count of a string or byte array, refused when negative or
// larger than what the stream still holds.
inline bool ReadAnnouncedLength(Stream* pStream, size_t& out)
{
	int iLength;
	if (!CBinaryReader(pStream).Read7BitEncodedInt(&iLength) || iLength < 0)
		return false;
	if (static_cast<uint64_t>(iLength) > GetRemainingBytes(pStream))
		return false;
	out = static_cast<size_t>(iLength);
	return true;
}

// A length-prefixed byte string (variable-length count, then the bytes).
template<class TContainer>
inline bool ReadLengthPrefixed(Stream* pStream, TContainer& out)
{
	size_t uLength;
	if (!ReadAnnouncedLength(pStream, uLength))
		return false;
	out.resize(uLength);
	return uLength == 0 || ReadExact(pStream, out.data(), uLength);
}

} // namespace Vantor3D
