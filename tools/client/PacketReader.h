// A strict reader over one received body. Every read is checked against the bytes
// that are left, so a truncated or lying packet fails instead of being over-read
// or silently padded (the engine's reader accepts a partial fixed-width read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"

namespace QuorrelClient
{

class CPacketReader
{
public:
	explicit CPacketReader(std::span<const uint8_t> bytes);

	bool ReadUInt8(uint8_t& out) { return ReadFixed(&out, sizeof(out)); }
	bool ReadUInt16(uint16_t& out) { return ReadFixed(&out, sizeof(out)); }
	bool ReadInt32(int32_t& out) { return ReadFixed(&out, sizeof(out)); }
	bool ReadUInt32(uint32_t& out) { return ReadFixed(&out, sizeof(out)); }
	bool ReadUInt64(uint64_t& out) { return ReadFixed(&out, sizeof(out)); }
	bool ReadFloat(float& out) { return ReadFixed(&out, sizeof(out)); }
	// The 7-bit encoded unsigned integer, at most 5 bytes.
	bool ReadVarInt(uint32_t& out);
	// Varint byte count, then the bytes.
	bool ReadString(std::string& out);
	bool ReadBytes(size_t count, std::string& out);

	// The payload of one value whose tag has already been read. An element reference
	// becomes an integer holding the network id: a client has no elements to resolve.
	// Null when the payload is missing, short or of a kind without a wire form.
	Vantor3D::Strong<Vantor3D::CArgument> ReadValue(uint8_t tag);

	size_t GetPosition() const;
	size_t GetRemaining() const;
	bool IsAtEnd() const { return GetRemaining() == 0; }

private:
	bool ReadFixed(void* out, size_t size);

	Vantor3D::Strong<Vantor3D::CMemoryStream> m_pStream;
	Vantor3D::CBinaryReader m_Reader;
};

// A u16 count, then that many entries read by `readEntry`; the body must end with them.
// `out` changes only when the whole list was read.
template<class T, class F>
bool ReadCountedList(std::span<const uint8_t> body, std::vector<T>& out, F readEntry)
{
	CPacketReader reader(body);
	uint16_t usCount;
	if (!reader.ReadUInt16(usCount))
		return false;
	std::vector<T> entries;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		T entry;
		if (!readEntry(reader, entry))
			return false;
		entries.push_back(std::move(entry));
	}
	if (!reader.IsAtEnd())
		return false;
	out = std::move(entries);
	return true;
}

} // namespace QuorrelClient
