// Reading a received body: read every field, then check once. The first field that
// cannot be read whole (cut short by the end of the packet, a length out of range)
// fails the reader; later reads do nothing and leave their outputs as they were, so a
// handler never acts on a value built from part of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "Engine/VantorStream.h"

namespace Vantor3D
{

class CPacketReader
{
public:
	explicit CPacketReader(Stream* pStream) : m_pStream(pStream) {}

	// A fixed-width value: all sizeof(T) bytes, or a failure.
	template<class T>
	CPacketReader& Read(T& out)
	{
		static_assert(std::is_trivially_copyable_v<T> && !std::is_array_v<T>);
		T value;
		if (ReadBytes(&value, sizeof(value)))
			out = value;
		return *this;
	}

	bool ReadBytes(void* buffer, size_t length)
	{
		if (m_bFailed)
			return false;
		uint8_t* pOut = static_cast<uint8_t*>(buffer);
		// A stream may hand its bytes over in pieces; only the end of the packet fails.
		while (length > 0)
		{
			size_t uRead = m_pStream->Read(pOut, length);
			if (uRead == 0)
				return Fail();
			pOut += uRead;
			length -= uRead;
		}
		return true;
	}

	// A u32 length within [minimum, maximum], then that many bytes.
	CPacketReader& ReadSizedText(std::string& out, uint32_t minimum, uint32_t maximum)
	{
		uint32_t uLength = 0;
		if (!Read(uLength).Ok() || uLength < minimum || uLength > maximum || uLength > Remaining())
			return Failed();
		return ReadTextBytes(out, uLength);
	}

	// A varint length (at most 5 bytes) no larger than `maximum` nor than what is left.
	CPacketReader& ReadText(std::string& out, size_t maximum = SIZE_MAX)
	{
		int iLength = 0;
		if (!ReadVarint(iLength) || iLength < 0 || static_cast<size_t>(iLength) > maximum
			|| static_cast<size_t>(iLength) > Remaining())
			return Failed();
		return ReadTextBytes(out, static_cast<size_t>(iLength));
	}

	bool ReadVarint(int& out)
	{
		if (m_bFailed)
			return false;
		if (!CBinaryReader(m_pStream).Read7BitEncodedInt(&out))
			return Fail();
		return true;
	}

	bool Ok() const { return !m_bFailed; }
	// Bytes left in the packet.
	size_t Remaining() const
	{
		int64_t iPosition = m_pStream->Tell();
		uint64_t uLength = m_pStream->GetLength();
		return iPosition < 0 || static_cast<uint64_t>(iPosition) > uLength ? 0 : static_cast<size_t>(uLength - static_cast<uint64_t>(iPosition));
	}
	Stream* GetStream() const { return m_pStream; }

private:
	bool Fail()
	{
		m_bFailed = true;
		return false;
	}
	CPacketReader& Failed()
	{
		m_bFailed = true;
		return *this;
	}
	CPacketReader& ReadTextBytes(std::string& out, size_t length)
	{
		std::string text(length, '\0');
		if (length == 0 || ReadBytes(text.data(), length))
			out = std::move(text);
		return *this;
	}

	Stream* m_pStream;
	bool m_bFailed = false;
};

} // namespace Vantor3D
