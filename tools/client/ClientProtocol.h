// The client's half of the packet protocol: the encoders of every body a client sends.
// Encoders only lay out bytes; what is sent is the caller's choice, so a test can send
// any field value it likes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ElementMessages.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorMath.h"
#include "Network/Protocol.h"

namespace QuorrelClient
{

using Bytes = std::vector<uint8_t>;

constexpr uint32_t PROTOCOL_VERSION = Vantor3D::NETWORK_PROTOCOL_VERSION;
constexpr uint8_t GAME_TORVANE_ONE = 10;

// The ids and reasons are the server's own, from the one protocol header.
using enum Vantor3D::ePacketId;
using enum Vantor3D::eDisconnectReason;

// "server full", "banned", ...; "unknown" for codes without a meaning.
const char* GetDisconnectReasonText(uint32_t reason);

struct tConnectRequest
{
	uint32_t m_uProtocolVersion = PROTOCOL_VERSION;
	uint32_t m_Version[4] = {1, 0, 0, 0};
	std::string m_strPassword;
	std::string m_strName;
	uint8_t m_ucGameId = GAME_TORVANE_ONE;
};

struct tKeyEvent
{
	bool m_bDown = true;
	uint32_t m_uScanCode = 0;
	uint32_t m_uKeyCode = 0;
	uint16_t m_usModifiers = 0;
	uint32_t m_uRepeat = 0;
};

// The whole datagram payload: magic, id, body.
Bytes EncodePacket(uint32_t id, std::span<const uint8_t> body);
// Splits a received payload; false when it is shorter than the header or the magic is wrong.
bool DecodePacket(std::span<const uint8_t> payload, uint32_t& id, std::span<const uint8_t>& body);

// A name longer than a u16 can count is cut there, as no client could say more.
Bytes EncodeConnectRequest(const tConnectRequest& request);
Bytes EncodeChat(std::string_view text);
Bytes EncodeCommand(std::string_view command, std::string_view parameters);
// False when an argument has no wire form (an engine object) or the list is too long.
bool EncodeNetworkEvent(std::string_view name, const Vantor3D::CArgumentArray& arguments, Bytes& out);
Bytes EncodeQuit(uint32_t reason);
Bytes EncodeReady(bool ready);
Bytes EncodeKeyEvent(const tKeyEvent& event);
Bytes EncodeSyncerRequest(int32_t id);
// At most 65535 ids fit the count; the rest are dropped.
Bytes EncodeElementHandBack(std::span<const int32_t> ids);

// ---- Elements: sync records and game packets ----

struct tSyncRecord
{
	int32_t m_iType = 0;
	int32_t m_iId = -1;
	// The element's sync body.
	Bytes m_Body;
};

// 4: u16 count, then per record u16 length, i32 type, i32 id and the body. Records
// that a u16 cannot frame, and those past 65535, are left out.
Bytes EncodeSyncList(std::span<const tSyncRecord> records);
// An entity's sync body: the motion block, then the type's tail (44 bytes for a ped).
Bytes EncodeEntitySyncBody(const tMotion& motion, std::span<const uint8_t> tail);

struct tVehicleCreate
{
	int32_t m_iSyncer = -1;
	int32_t m_iParentId = -1;
	int32_t m_iDimension = 0;
	std::string m_strName;
	std::string m_strModel;
	tMotion m_Motion;
	// The 109 bytes after the motion block; shorter is padded with zeros.
	Bytes m_Tail;
};

// A vehicle create body without data entries.
Bytes EncodeVehicleCreateBody(const tVehicleCreate& vehicle);
// A ped create body from the same fields, with the ped's 32-byte tail.
Bytes EncodePedCreateBody(const tVehicleCreate& ped);

Bytes EncodePedDeath(int32_t pedId, int32_t killerId);
Bytes EncodePedShoot(int32_t pedId, uint8_t flag, const Vantor3D::CVector3D& target);
Bytes EncodePedThrowGrenade(int32_t pedId, const Vantor3D::CVector3D& target);
// 112, 114 and 117: the ped's id alone.
Bytes EncodePedOnly(int32_t pedId);
Bytes EncodePedValue(int32_t pedId, int32_t value);
// 121 to 124.
Bytes EncodeVehicleSeat(int32_t pedId, int32_t vehicleId, uint8_t seat, uint32_t a, uint32_t b);
Bytes EncodeTakeSeat(int32_t pedId, int32_t vehicleId, uint8_t seat);
Bytes EncodePedHit(int32_t pedId, const Vantor3D::CVector3D& a, const Vantor3D::CVector3D& b,
	const Vantor3D::CVector3D& c, int32_t first, float amount, int32_t last);
Bytes EncodePedText(int32_t pedId, std::string_view text, int32_t a, int32_t b, int32_t c);
// 128: the request token, then a vehicle create body.
Bytes EncodeClientVehicle(uint64_t token, std::span<const uint8_t> createBody);
// 146 and 147: the client's reference and token, then the create and the sync body.
Bytes EncodeLocalEntity(int32_t localReference, uint64_t token, std::span<const uint8_t> createBody,
	std::span<const uint8_t> syncBody);

} // namespace QuorrelClient
