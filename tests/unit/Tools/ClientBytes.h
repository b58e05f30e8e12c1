// Little-endian byte vectors built by hand, independent of the engine's writer, for the
// tests of the headless client.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ClientProtocol.h"

namespace ClientTest
{

using QuorrelClient::Bytes;

class CBytes
{
public:
	CBytes& U8(uint8_t value)
	{
		m_Data.push_back(value);
		return *this;
	}
	CBytes& U16(uint16_t value) { return U8(value & 0xFF).U8(value >> 8); }
	CBytes& U32(uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
	CBytes& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
	CBytes& U64(uint64_t value) { return U32(static_cast<uint32_t>(value)).U32(static_cast<uint32_t>(value >> 32)); }
	CBytes& F32(float value)
	{
		uint32_t uBits;
		memcpy(&uBits, &value, sizeof(uBits));
		return U32(uBits);
	}
	// Three floats.
	CBytes& Vec(float x, float y, float z) { return F32(x).F32(y).F32(z); }
	CBytes& Text(const std::string& text)
	{
		m_Data.insert(m_Data.end(), text.begin(), text.end());
		return *this;
	}
	CBytes& Raw(const Bytes& bytes)
	{
		m_Data.insert(m_Data.end(), bytes.begin(), bytes.end());
		return *this;
	}
	// `count` copies of `value`.
	CBytes& Fill(size_t count, uint8_t value)
	{
		m_Data.insert(m_Data.end(), count, value);
		return *this;
	}
	// A string under 128 bytes: one length byte, then the text.
	CBytes& Str(const std::string& text) { return U8(static_cast<uint8_t>(text.size())).Text(text); }
	// The query protocol's string: length + 1, the text, a zero byte.
	CBytes& QStr(const std::string& text) { return U8(static_cast<uint8_t>(text.size() + 1)).Text(text).U8(0); }
	size_t Size() const { return m_Data.size(); }
	operator Bytes() const { return m_Data; }
	operator std::span<const uint8_t>() const { return m_Data; }

private:
	Bytes m_Data;
};

// A create (11) or sync (4) list: the count, then each record behind its u16 length.
inline Bytes RecordList(const std::vector<Bytes>& records)
{
	CBytes list;
	list.U16(static_cast<uint16_t>(records.size()));
	for (const Bytes& record : records)
		list.U16(static_cast<uint16_t>(record.size())).Raw(record);
	return list;
}

} // namespace ClientTest
