/*
 * Parses the element packets a server sends and reads fields out of entity sync tails. Lists go
 * through ReadCountedList with a per-item lambda. Create and sync records go further, through
 * ReadRecord, which cuts out one length-prefixed record, keeps its bytes in m_Raw, and hands a
 * reader over just those bytes to ParseCreateRecord or ParseSyncRecord. Only entities get their
 * motion and tail decoded; other types keep their remaining bytes only in the raw record. The two
 * answer parsers write their output only when the whole body reads with nothing left over.
 */
#include "ElementMessages.h"

#include <cstring>

#include "PacketReader.h"

using namespace Vantor3D;

namespace QuorrelClient
{

namespace
{

bool ReadVector(CPacketReader& reader, CVector3D& out)
{
	return reader.ReadFloat(out.x) && reader.ReadFloat(out.y) && reader.ReadFloat(out.z);
}

bool ReadMotion(CPacketReader& reader, tMotion& out)
{
	return ReadVector(reader, out.m_vecPosition) && ReadVector(reader, out.m_vecVelocity)
		&& ReadVector(reader, out.m_vecRotation) && ReadVector(reader, out.m_vecRotationVelocity);
}

bool ReadRaw(CPacketReader& reader, size_t count, Bytes& out)
{
	std::string bytes;
	if (!reader.ReadBytes(count, bytes))
		return false;
	// ReadBytes yields a std::string, so the bytes are copied into the Bytes vector.
	out.assign(bytes.begin(), bytes.end());
	return true;
}

size_t GetCreateTailSize(int32_t type)
{
	if (IsElementType(type, ELEMENT_PED))
		return PED_CREATE_TAIL_SIZE;
	if (IsElementType(type, ELEMENT_VEHICLE))
		return VEHICLE_CREATE_TAIL_SIZE;
	// Entity types other than ped and vehicle have no create tail, so nothing is skipped for them.
	return 0;
}

bool ReadSyncBody(CPacketReader& reader, int32_t type, tSyncBody& out)
{
	// A type that is neither ped nor vehicle gets a zero-size tail, so only the motion block is
	// read.
	return ReadMotion(reader, out.m_Motion) && ReadRaw(reader, GetSyncTailSize(type), out.m_Tail);
}

// A u16 length, then that many bytes parsed by `parse`, which must take them all.
template<class F>
bool ReadRecord(CPacketReader& reader, tElementRecord& out, F parse)
{
	uint16_t usLength;
	std::string bytes;
	if (!reader.ReadUInt16(usLength) || !reader.ReadBytes(usLength, bytes))
		return false;
	// The record is copied out before parsing. m_Raw thus keeps the identifier and bodies exactly
	// as received, and the nested reader cannot run past this record into the next one.
	out.m_Raw.assign(bytes.begin(), bytes.end());
	CPacketReader record(out.m_Raw);
	if (!record.ReadInt32(out.m_iType) || !record.ReadInt32(out.m_iId))
		return false;
	// Leftover bytes fail the record, so a length that disagrees with the type's layout is caught
	// here.
	return parse(record) && record.IsAtEnd();
}

bool ParseCreateRecord(CPacketReader& reader, tElementRecord& out)
{
	if (!reader.ReadInt32(out.m_iSyncer) || !reader.ReadInt32(out.m_iParentId) || !reader.ReadInt32(out.m_iDimension)
		|| !reader.ReadString(out.m_strName) || !ReadDataMap(reader, out.m_Data))
		return false;
	// Without knowing the type's bodies the rest stays in the raw record.
	if (!IsElementType(out.m_iType, ELEMENT_ENTITY))
	{
		std::string rest;
		// Consumes the rest so the IsAtEnd check in ReadRecord passes.
		return reader.ReadBytes(reader.GetRemaining(), rest);
	}
	out.m_bEntity = true;
	tMotion created;
	std::string createTail;
	// The create motion and create tail are read only to step over them; the element's motion and
	// tail come from the sync body that follows.
	return reader.ReadString(out.m_strModel) && ReadMotion(reader, created)
		&& reader.ReadBytes(GetCreateTailSize(out.m_iType), createTail) && ReadSyncBody(reader, out.m_iType, out.m_Sync);
}

bool ParseSyncRecord(CPacketReader& reader, tElementRecord& out)
{
	if (!IsElementType(out.m_iType, ELEMENT_ENTITY))
	{
		std::string rest;
		return reader.ReadBytes(reader.GetRemaining(), rest);
	}
	out.m_bEntity = true;
	return ReadSyncBody(reader, out.m_iType, out.m_Sync);
}

template<class T>
T TailField(std::span<const uint8_t> tail, size_t offset)
{
	T value{};
	// A tail too short for the field yields a zero value instead of a read past its end.
	if (tail.size() >= offset + sizeof(T))
		memcpy(&value, tail.data() + offset, sizeof(T));
	return value;
}

} // namespace

size_t GetSyncTailSize(int32_t type)
{
	if (IsElementType(type, ELEMENT_PED))
		return PED_SYNC_TAIL_SIZE;
	if (IsElementType(type, ELEMENT_VEHICLE))
		return VEHICLE_SYNC_TAIL_SIZE;
	return 0;
}

float GetPedHealth(std::span<const uint8_t> tail)
{
	return TailField<float>(tail, 0);
}

int32_t GetPedVehicleId(std::span<const uint8_t> tail)
{
	// Example: a 4-byte tail gives -1, while an 8-byte tail gives the i32 at offset 4.
	return tail.size() >= 8 ? TailField<int32_t>(tail, 4) : -1;
}

int8_t GetPedSeat(std::span<const uint8_t> tail)
{
	// A tail of 8 bytes or fewer gives seat 0.
	return TailField<int8_t>(tail, 8);
}

bool ParseCreateList(std::span<const uint8_t> body, std::vector<tElementRecord>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tElementRecord& record) {
		// The inner lambda captures the outer record by reference, so ReadRecord and
		// ParseCreateRecord fill the same element.
		return ReadRecord(reader, record, [&](CPacketReader& fields) { return ParseCreateRecord(fields, record); });
	});
}

bool ParseSyncList(std::span<const uint8_t> body, std::vector<tElementRecord>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tElementRecord& record) {
		return ReadRecord(reader, record, [&](CPacketReader& fields) { return ParseSyncRecord(fields, record); });
	});
}

bool ParseIdList(std::span<const uint8_t> body, std::vector<int32_t>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, int32_t& id) { return reader.ReadInt32(id); });
}

bool ParseElementValues(std::span<const uint8_t> body, std::vector<tElementChange>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tElementChange& change) {
		return reader.ReadInt32(change.m_iId) && reader.ReadInt32(change.m_iValue);
	});
}

bool ParseElementNames(std::span<const uint8_t> body, std::vector<tElementChange>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tElementChange& change) {
		return reader.ReadInt32(change.m_iId) && reader.ReadString(change.m_strText);
	});
}

bool ParseElementData(std::span<const uint8_t> body, std::vector<tElementChange>& out)
{
	return ReadCountedList(body, out, [](CPacketReader& reader, tElementChange& change) {
		return reader.ReadInt32(change.m_iId) && ReadDataMap(reader, change.m_Data);
	});
}

bool ParseClientVehicleAnswer(std::span<const uint8_t> body, tClientVehicleAnswer& out)
{
	CPacketReader reader(body);
	tClientVehicleAnswer answer;
	// IsAtEnd rejects trailing bytes, and out is assigned only after every read succeeds.
	if (!reader.ReadUInt64(answer.m_uToken) || !reader.ReadInt32(answer.m_iId) || !reader.IsAtEnd())
		return false;
	out = answer;
	return true;
}

bool ParseLocalEntityAnswer(std::span<const uint8_t> body, tLocalEntityAnswer& out)
{
	CPacketReader reader(body);
	tLocalEntityAnswer answer;
	if (!reader.ReadInt32(answer.m_iType) || !reader.ReadInt32(answer.m_iLocalReference)
		|| !reader.ReadUInt64(answer.m_uToken) || !reader.ReadInt32(answer.m_iId) || !reader.IsAtEnd())
		return false;
	out = answer;
	return true;
}

} // namespace QuorrelClient
