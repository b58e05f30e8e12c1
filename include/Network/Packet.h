// Packets: every network message is a growable stream that starts with the magic
// and the packet id; the whole byte content is what goes on the wire.
#pragma once

#include <cstdint>

#include "Engine/VantorStream.h"

namespace Vantor3D
{

constexpr uint32_t PACKET_MAGIC = 0x54523402;
constexpr size_t PACKET_HEADER_SIZE = 8;

enum ePacketPriority : uint32_t
{
	PACKETPRIORITY_IMMEDIATE = 0,
	PACKETPRIORITY_HIGH = 1,
	PACKETPRIORITY_MEDIUM = 2,
	PACKETPRIORITY_LOW = 3,
};

enum ePacketFlags : uint32_t
{
	PACKETFLAGS_NONE = 0,
	PACKETFLAGS_RELIABLE = 1,
	PACKETFLAGS_UNSEQUENCED = 2,
	PACKETFLAGS_EVERYONE = 4,
};

inline ePacketFlags operator|(ePacketFlags a, ePacketFlags b)
{
	return static_cast<ePacketFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

class Packet : public CUnlimitedStream
{
public:
	// No header: raw datagrams (query replies).
	Packet() = default;
	// Writes the magic and the id at once.
	explicit Packet(uint32_t id)
	{
		CUnlimitedStream::Write<uint32_t>(PACKET_MAGIC);
		CUnlimitedStream::Write<uint32_t>(id);
	}
};

} // namespace Vantor3D
