// The fixed-size parts of element bodies are packed little-endian without padding, with
// fields at odd offsets. They are assembled in a byte buffer, so that a body that ends
// early is refused before any field of the element changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Engine/VantorLog.h"
#include "Engine/VantorStream.h"
#include "Network/PacketReader.h"

template<size_t Size>
class CPackedBlock
{
public:
	template<size_t Offset, class T>
	void Put(const T& value)
	{
		static_assert(std::is_trivially_copyable_v<T> && Offset + sizeof(T) <= Size);
		memcpy(m_Bytes.data() + Offset, &value, sizeof(T));
	}

	template<size_t Offset, class T>
	T Get() const
	{
		static_assert(std::is_trivially_copyable_v<T> && Offset + sizeof(T) <= Size);
		T value;
		memcpy(&value, m_Bytes.data() + Offset, sizeof(T));
		return value;
	}

	// The first `length` bytes; create bodies send a shorter prefix than sync bodies.
	bool Write(Vantor3D::Stream* pStream, size_t length = Size) const
	{
		VASSERT(length <= Size);
		return length <= Size && pStream->Write(m_Bytes.data(), length) == length;
	}

	// True only when all `length` bytes arrived.
	bool Read(Vantor3D::Stream* pStream, size_t length = Size)
	{
		VASSERT(length <= Size);
		return length <= Size && Vantor3D::CPacketReader(pStream).ReadBytes(m_Bytes.data(), length);
	}

private:
	std::array<uint8_t, Size> m_Bytes{};
};
