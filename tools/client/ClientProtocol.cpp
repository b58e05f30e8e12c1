/*
 * Lays out the bodies a test client sends and frames them into datagram payloads. Each encoder
 * builds its body in a fresh CBodyBuilder, writes the fields in wire order through its
 * CBinaryWriter, and returns a copy of the bytes. EncodePacket wraps a finished body into a whole
 * payload, and DecodePacket splits a received payload back into an id and a body view. Strings are
 * written either through WriteString or as an explicit length followed by raw bytes, depending on
 * the packet. Element bodies share WriteVector and WriteMotion, so a motion block is twelve
 * floats: position, velocity, rotation and rotation velocity, each as x, y, z.
 */
#include "ClientProtocol.h"

#include <algorithm>

#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"
#include "Network/Packet.h"

using namespace Vantor3D;

namespace QuorrelClient
{

namespace
{

// Collects one body; the buffer grows as needed, so writes cannot fail.
class CBodyBuilder
{
public:
	// m_Writer is constructed from m_pBuffer in this initializer list. That works only because
	// m_pBuffer is declared first and so is constructed before the writer; swapping the two
	// declarations would hand the writer an unset pointer.
	CBodyBuilder() : m_pBuffer(Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream())), m_Writer(m_pBuffer) {}

	CBinaryWriter& Writer() { return m_Writer; }
	// Exposes the buffer as a Stream, so stream-based writers such as CArgumentArray::Write append
	// to the same body the writer fills.
	Stream* GetStream() const { return m_pBuffer; }
	// Copies the buffer's current contents and leaves the builder's own data in place.
	Bytes Take() const { return Bytes(m_pBuffer->GetData(), m_pBuffer->GetData() + m_pBuffer->GetLength()); }
	// Empty spans may carry a null pointer, which must not reach memcpy.
	void WriteBytes(const void* data, size_t count)
	{
		if (count > 0)
			m_Writer.Write(data, count);
	}

private:
	Strong<CUnlimitedStream> m_pBuffer;
	CBinaryWriter m_Writer;
};

uint32_t LengthOf(std::string_view text)
{
	// Clamps to the largest u32: a 5-byte view gives 5, and anything past 4294967295 bytes gives
	// 4294967295.
	return static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
}

} // namespace

const char* GetDisconnectReasonText(uint32_t reason)
{
	// Each case returns a string literal, so the pointer stays valid for the program's life; any
	// code not listed maps to "unknown".
	switch (reason)
	{
	case DISCONNECT_TIMEOUT: return "timed out";
	case DISCONNECT_SERVER_FULL: return "server full";
	case DISCONNECT_UNSUPPORTED_CLIENT: return "unsupported client";
	case DISCONNECT_WRONG_GAME: return "wrong game";
	case DISCONNECT_WRONG_PASSWORD: return "wrong password";
	case DISCONNECT_QUIT: return "client quit";
	case DISCONNECT_BANNED: return "banned";
	case DISCONNECT_ADDRESS: return "address not convertible";
	case DISCONNECT_INVALID_NICKNAME: return "invalid nickname";
	case DISCONNECT_NICKNAME_IN_USE: return "nickname in use";
	case DISCONNECT_SCRIPT: return "disconnected by a script";
	default: return "unknown";
	}
}

Bytes EncodePacket(uint32_t id, std::span<const uint8_t> body)
{
	Strong<Packet> pPacket = Strong<Packet>::Adopt(new Packet(id));
	// An empty body writes nothing, so a span that may carry a null pointer never reaches Write.
	if (!body.empty())
		pPacket->Write(body.data(), body.size());
	// The copy covers everything the packet holds, not only the body written above.
	return Bytes(pPacket->GetData(), pPacket->GetData() + pPacket->GetLength());
}

bool DecodePacket(std::span<const uint8_t> payload, uint32_t& id, std::span<const uint8_t>& body)
{
	// Anything shorter than the header is rejected before either read.
	if (payload.size() < PACKET_HEADER_SIZE)
		return false;
	uint32_t uMagic;
	// memcpy reads the magic and the id without assuming the payload is aligned, in host byte
	// order.
	memcpy(&uMagic, payload.data(), sizeof(uMagic));
	if (uMagic != PACKET_MAGIC)
		return false;
	memcpy(&id, payload.data() + 4, sizeof(id));
	// The body is a view into payload, so it is only valid while the caller's buffer lives; a
	// payload of exactly the header size gives an empty body.
	body = payload.subspan(PACKET_HEADER_SIZE);
	return true;
}

Bytes EncodeConnectRequest(const tConnectRequest& request)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	writer.WriteUInt32(request.m_uProtocolVersion);
	writer.WriteUInt32(request.m_Version, 4);
	writer.WriteString(request.m_strPassword.data(), request.m_strPassword.size());
	// Example: a 70000-byte name writes a length of 65535 and then only its first 65535 bytes, so
	// the length and the bytes agree.
	uint16_t usNameLength = static_cast<uint16_t>(std::min<size_t>(request.m_strName.size(), UINT16_MAX));
	writer.WriteUInt16(usNameLength);
	body.WriteBytes(request.m_strName.data(), usNameLength);
	writer.WriteUInt8(request.m_ucGameId);
	return body.Take();
}

Bytes EncodeChat(std::string_view text)
{
	CBodyBuilder body;
	body.Writer().WriteUInt32(LengthOf(text));
	body.WriteBytes(text.data(), text.size());
	return body.Take();
}

Bytes EncodeCommand(std::string_view command, std::string_view parameters)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	writer.WriteUInt32(LengthOf(command));
	body.WriteBytes(command.data(), command.size());
	writer.WriteUInt32(LengthOf(parameters));
	body.WriteBytes(parameters.data(), parameters.size());
	return body.Take();
}

bool EncodeNetworkEvent(std::string_view name, const CArgumentArray& arguments, Bytes& out)
{
	// Checked before anything is built, so an over-long list returns false and leaves out
	// untouched.
	if (arguments.GetArrayCount() > CArgumentArray::MAX_WIRE_COUNT)
		return false;
	CBodyBuilder body;
	body.Writer().WriteString(name.data(), name.size());
	// On a failed argument, out is not assigned and keeps whatever the caller had in it.
	if (!arguments.Write(body.GetStream()))
		return false;
	out = body.Take();
	return true;
}

Bytes EncodeQuit(uint32_t reason)
{
	CBodyBuilder body;
	body.Writer().WriteUInt32(reason);
	return body.Take();
}

Bytes EncodeReady(bool ready)
{
	CBodyBuilder body;
	body.Writer().WriteBoolean(ready);
	return body.Take();
}

Bytes EncodeKeyEvent(const tKeyEvent& event)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	// The key state is written as a u8 of 0 or 1 here, whereas EncodeReady goes through
	// WriteBoolean.
	writer.WriteUInt8(event.m_bDown ? 1 : 0);
	writer.WriteUInt32(event.m_uScanCode);
	writer.WriteUInt32(event.m_uKeyCode);
	writer.WriteUInt16(event.m_usModifiers);
	writer.WriteUInt32(event.m_uRepeat);
	return body.Take();
}

Bytes EncodeSyncerRequest(int32_t id)
{
	CBodyBuilder body;
	body.Writer().WriteInt32(id);
	return body.Take();
}

Bytes EncodeElementHandBack(std::span<const int32_t> ids)
{
	CBodyBuilder body;
	// The count is clamped first and the copy is sized from it. For example, 70000 ids write a
	// count of 65535 followed by 65535 × 4 = 262140 bytes.
	uint16_t usCount = static_cast<uint16_t>(std::min<size_t>(ids.size(), UINT16_MAX));
	body.Writer().WriteUInt16(usCount);
	// The ids are copied as raw memory, in host byte order, directly after the count.
	body.WriteBytes(ids.data(), usCount * sizeof(int32_t));
	return body.Take();
}

// ---- Elements

namespace
{

void WriteVector(CBinaryWriter& writer, const CVector3D& vector)
{
	writer.WriteSingle(vector.x);
	writer.WriteSingle(vector.y);
	writer.WriteSingle(vector.z);
}

void WriteMotion(CBinaryWriter& writer, const tMotion& motion)
{
	WriteVector(writer, motion.m_vecPosition);
	WriteVector(writer, motion.m_vecVelocity);
	WriteVector(writer, motion.m_vecRotation);
	WriteVector(writer, motion.m_vecRotationVelocity);
}

} // namespace

Bytes EncodeSyncList(std::span<const tSyncRecord> records)
{
	// The type and id, two i32s, are counted in each record's u16 length along with the body.
	constexpr size_t IDENTIFIER_SIZE = 8;
	CBodyBuilder body;
	// Holds pointers into records, so it is only valid during this call.
	std::vector<const tSyncRecord*> framed;
	for (const tSyncRecord& record : records)
	{
		// A record is framed only when body + 8 fits a u16. A 65527-byte body gives 65535 and is
		// kept; a 65528-byte one is dropped. Filtering before writing lets the count below match
		// the records that follow it.
		if (record.m_Body.size() + IDENTIFIER_SIZE <= UINT16_MAX && framed.size() < UINT16_MAX)
			framed.push_back(&record);
	}
	CBinaryWriter& writer = body.Writer();
	writer.WriteUInt16(static_cast<uint16_t>(framed.size()));
	for (const tSyncRecord* pRecord : framed)
	{
		writer.WriteUInt16(static_cast<uint16_t>(pRecord->m_Body.size() + IDENTIFIER_SIZE));
		writer.WriteInt32(pRecord->m_iType);
		writer.WriteInt32(pRecord->m_iId);
		body.WriteBytes(pRecord->m_Body.data(), pRecord->m_Body.size());
	}
	return body.Take();
}

Bytes EncodeEntitySyncBody(const tMotion& motion, std::span<const uint8_t> tail)
{
	CBodyBuilder body;
	WriteMotion(body.Writer(), motion);
	body.WriteBytes(tail.data(), tail.size());
	return body.Take();
}

namespace
{

Bytes EncodeEntityCreateBody(const tVehicleCreate& entity, size_t tailSize)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	writer.WriteInt32(entity.m_iSyncer);
	writer.WriteInt32(entity.m_iParentId);
	writer.WriteInt32(entity.m_iDimension);
	writer.WriteString(entity.m_strName.data(), entity.m_strName.size());
	// This zero u16 sits where ParseCreateRecord reads the data map after the name, giving a
	// create body with no data entries.
	writer.WriteUInt16(0);
	writer.WriteString(entity.m_strModel.data(), entity.m_strModel.size());
	WriteMotion(writer, entity.m_Motion);
	// The tail is copied so it can be resized to exactly tailSize bytes: a shorter one is padded
	// with zeros, and a longer one is cut.
	Bytes tail = entity.m_Tail;
	tail.resize(tailSize, 0);
	body.WriteBytes(tail.data(), tail.size());
	return body.Take();
}

} // namespace

Bytes EncodePedCreateBody(const tVehicleCreate& ped)
{
	return EncodeEntityCreateBody(ped, PED_CREATE_TAIL_SIZE);
}

Bytes EncodeLocalEntity(int32_t localReference, uint64_t token, std::span<const uint8_t> createBody,
	std::span<const uint8_t> syncBody)
{
	CBodyBuilder body;
	body.Writer().WriteInt32(localReference);
	// The token goes as its raw 8 bytes in host byte order, not through the writer.
	body.WriteBytes(&token, sizeof(token));
	body.WriteBytes(createBody.data(), createBody.size());
	body.WriteBytes(syncBody.data(), syncBody.size());
	return body.Take();
}

Bytes EncodeVehicleCreateBody(const tVehicleCreate& vehicle)
{
	return EncodeEntityCreateBody(vehicle, VEHICLE_CREATE_TAIL_SIZE);
}

Bytes EncodePedDeath(int32_t pedId, int32_t killerId)
{
	CBodyBuilder body;
	body.Writer().WriteInt32(pedId);
	body.Writer().WriteInt32(killerId);
	return body.Take();
}

Bytes EncodePedShoot(int32_t pedId, uint8_t flag, const CVector3D& target)
{
	CBodyBuilder body;
	body.Writer().WriteInt32(pedId);
	body.Writer().WriteUInt8(flag);
	WriteVector(body.Writer(), target);
	return body.Take();
}

Bytes EncodePedThrowGrenade(int32_t pedId, const CVector3D& target)
{
	CBodyBuilder body;
	body.Writer().WriteInt32(pedId);
	WriteVector(body.Writer(), target);
	return body.Take();
}

Bytes EncodePedOnly(int32_t pedId)
{
	CBodyBuilder body;
	body.Writer().WriteInt32(pedId);
	return body.Take();
}

Bytes EncodePedValue(int32_t pedId, int32_t value)
{
	// Shares the death layout, two i32s, with the value in the killer's place.
	return EncodePedDeath(pedId, value);
}

Bytes EncodeVehicleSeat(int32_t pedId, int32_t vehicleId, uint8_t seat, uint32_t a, uint32_t b)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	writer.WriteInt32(pedId);
	writer.WriteInt32(vehicleId);
	writer.WriteUInt8(seat);
	writer.WriteUInt32(a);
	writer.WriteUInt32(b);
	return body.Take();
}

Bytes EncodeTakeSeat(int32_t pedId, int32_t vehicleId, uint8_t seat)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	writer.WriteInt32(pedId);
	writer.WriteInt32(vehicleId);
	writer.WriteUInt8(seat);
	return body.Take();
}

Bytes EncodePedHit(int32_t pedId, const CVector3D& a, const CVector3D& b, const CVector3D& c, int32_t first, float amount,
	int32_t last)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	writer.WriteInt32(pedId);
	WriteVector(writer, a);
	WriteVector(writer, b);
	WriteVector(writer, c);
	writer.WriteInt32(first);
	writer.WriteSingle(amount);
	writer.WriteInt32(last);
	return body.Take();
}

Bytes EncodePedText(int32_t pedId, std::string_view text, int32_t a, int32_t b, int32_t c)
{
	CBodyBuilder body;
	CBinaryWriter& writer = body.Writer();
	const std::string copy(text);
	writer.WriteInt32(pedId);
	writer.WriteString(copy.data(), copy.size());
	writer.WriteInt32(a);
	writer.WriteInt32(b);
	writer.WriteInt32(c);
	return body.Take();
}

Bytes EncodeClientVehicle(uint64_t token, std::span<const uint8_t> createBody)
{
	CBodyBuilder body;
	// The token's 8 raw bytes come first, then the create body unchanged.
	body.WriteBytes(&token, sizeof(token));
	body.WriteBytes(createBody.data(), createBody.size());
	return body.Take();
}

} // namespace QuorrelClient
