// Parsed views of the element packets a server sends: create lists (11), sync lists (4),
// delete lists (12), the changes of an element's syncer, parent, name, data and
// dimension (13, 15, 18, 22, 23, 28) and the answer to a client-made vehicle (143).
// As with the other server messages, a parser fills its view completely or refuses.
//
// Records are framed by their length, so a record of a type the client does not know
// is kept as bytes. For entities the client knows the bodies: the base create body,
// the model and motion block, and the tail of a ped (32 bytes in a create body, 44 in
// a sync body) or of a vehicle (109 and 125 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Engine/VantorMath.h"
#include "ServerMessages.h"

namespace QuorrelClient
{

using Bytes = std::vector<uint8_t>;

enum eElementType : int32_t
{
	ELEMENT_ELEMENT = 0,
	ELEMENT_ENTITY = 6,
	ELEMENT_PED = 14,
	ELEMENT_PLAYER = 30,
	ELEMENT_VEHICLE = 38,
	ELEMENT_DUMMY = 70,
	ELEMENT_OBJECT = 134,
};

constexpr size_t MOTION_BLOCK_SIZE = 48;
constexpr size_t PED_CREATE_TAIL_SIZE = 32;
constexpr size_t PED_SYNC_TAIL_SIZE = 44;
constexpr size_t VEHICLE_CREATE_TAIL_SIZE = 109;
constexpr size_t VEHICLE_SYNC_TAIL_SIZE = 125;

// Type codes contain the bits of their base types.
inline bool IsElementType(int32_t type, int32_t base)
{
	return (type & base) == base;
}

// The size of a type's tail in a sync body (0 for entities without one).
size_t GetSyncTailSize(int32_t type);

// Position, velocity, rotation and rotation velocity, in wire order.
struct tMotion
{
	Vantor3D::CVector3D m_vecPosition;
	Vantor3D::CVector3D m_vecVelocity;
	Vantor3D::CVector3D m_vecRotation;
	Vantor3D::CVector3D m_vecRotationVelocity;

	bool operator==(const tMotion&) const = default;
};

// What a sync body of an entity says: its motion and the type's tail as bytes.
struct tSyncBody
{
	tMotion m_Motion;
	Bytes m_Tail;
};

// The fields of the 44-byte ped tail that mean something to a client that only walks.
float GetPedHealth(std::span<const uint8_t> tail);
int32_t GetPedVehicleId(std::span<const uint8_t> tail);
int8_t GetPedSeat(std::span<const uint8_t> tail);

struct tElementRecord
{
	int32_t m_iType = 0;
	int32_t m_iId = -1;
	// The record after its length: identifier and bodies, exactly as they came.
	Bytes m_Raw;
	// Create records only.
	int32_t m_iSyncer = -1;
	int32_t m_iParentId = -1;
	int32_t m_iDimension = 0;
	std::string m_strName;
	std::vector<tDataEntry> m_Data;
	std::string m_strModel;
	// Entities: the motion and tail of the sync body (a create record carries one too).
	bool m_bEntity = false;
	tSyncBody m_Sync;
};

struct tElementChange
{
	int32_t m_iId = -1;
	// Syncer index (13), parent id (15) or dimension (28).
	int32_t m_iValue = -1;
	// Name (18).
	std::string m_strText;
	// Data entries (22); a removal has the nil tag.
	std::vector<tDataEntry> m_Data;
};

struct tClientVehicleAnswer
{
	uint64_t m_uToken = 0;
	int32_t m_iId = -1;
};

// 148: the answer to an element the client handed over.
struct tLocalEntityAnswer
{
	int32_t m_iType = 0;
	int32_t m_iLocalReference = -1;
	uint64_t m_uToken = 0;
	int32_t m_iId = -1;
};

// 11: create records.
bool ParseCreateList(std::span<const uint8_t> body, std::vector<tElementRecord>& out);
// 4: sync records; only the identifier, the raw bytes and, for entities, m_Sync are filled.
bool ParseSyncList(std::span<const uint8_t> body, std::vector<tElementRecord>& out);
// 12 and 23: a counted list of ids.
bool ParseIdList(std::span<const uint8_t> body, std::vector<int32_t>& out);
// 13, 15 and 28: a counted list of (id, i32 value).
bool ParseElementValues(std::span<const uint8_t> body, std::vector<tElementChange>& out);
// 18: a counted list of (id, name).
bool ParseElementNames(std::span<const uint8_t> body, std::vector<tElementChange>& out);
// 22: a counted list of (id, data entries).
bool ParseElementData(std::span<const uint8_t> body, std::vector<tElementChange>& out);
bool ParseClientVehicleAnswer(std::span<const uint8_t> body, tClientVehicleAnswer& out);
bool ParseLocalEntityAnswer(std::span<const uint8_t> body, tLocalEntityAnswer& out);

} // namespace QuorrelClient
