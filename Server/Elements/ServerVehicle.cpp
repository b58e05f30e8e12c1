/*
 * Implements vehicles. A tVehicleState sits beside the entity motion, and an occupant table holds
 * peds by seat. The driver can take over as syncer. Setters store a change and send it as a small
 * packet to the clients holding the vehicle. The create and sync bodies share one packed layout,
 * written by PackState and read by UnpackState; the create layout is shifted to drop the motion
 * extra. Peds fill the occupant table through SetOccupant from their own syncs, so GetOccupant
 * checks each record against the ped's vehicle id and seat.
 */
#include "Elements/ServerVehicle.h"

#include <cstring>

#include "Elements/PackedBlock.h"
#include "Elements/ServerHuman.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/Protocol.h"

using namespace Vantor3D;

namespace
{

using CVehicleTail = CPackedBlock<CServerVehicle::SYNC_TAIL_SIZE>;

// Offsets are those of the sync tail. The create tail lacks the 16 bytes of motion extra
// at 36, so every field after the orientation sits `Shift` bytes earlier there.
template<size_t Shift>
void PackState(CVehicleTail& tail, const tVehicleState& state)
{
	tail.Put<0>(state.m_Orientation);
	// Health sits at 52 in a sync tail; with Shift 16 it sits at 36 in a create tail, exactly
	// where the motion extra would begin.
	tail.Put<52 - Shift>(state.m_fHealth);
	tail.Put<56 - Shift>(state.m_fEngineHealth);
	tail.Put<60 - Shift>(state.m_fFuel);
	tail.Put<64 - Shift>(state.m_ucStateByte1);
	// Booleans travel as one byte, 0 or 1.
	tail.Put<65 - Shift>(static_cast<uint8_t>(state.m_bEngine));
	tail.Put<66 - Shift>(state.m_ucStateByte2);
	tail.Put<67 - Shift>(static_cast<uint8_t>(state.m_bSiren));
	tail.Put<68 - Shift>(static_cast<uint8_t>(state.m_bLights));
	tail.Put<69 - Shift>(state.m_iGear);
	tail.Put<73 - Shift>(state.m_fEngineRPM);
	tail.Put<77 - Shift>(state.m_rgStateBlock1);
	tail.Put<85 - Shift>(state.m_fStateFloat1);
	tail.Put<89 - Shift>(state.m_fSpeedLimit);
	tail.Put<93 - Shift>(state.m_fStateFloat2);
	tail.Put<97 - Shift>(state.m_fWheelAngle);
	tail.Put<101 - Shift>(state.m_rgStateBlock2);
}

template<size_t Shift>
void UnpackState(const CVehicleTail& tail, tVehicleState& state)
{
	state.m_Orientation = tail.Get<0, VectorTools::tOrientation>();
	state.m_fHealth = tail.Get<52 - Shift, float>();
	state.m_fEngineHealth = tail.Get<56 - Shift, float>();
	state.m_fFuel = tail.Get<60 - Shift, float>();
	state.m_ucStateByte1 = tail.Get<64 - Shift, uint8_t>();
	// Any nonzero byte reads as on.
	state.m_bEngine = tail.Get<65 - Shift, uint8_t>() != 0;
	state.m_ucStateByte2 = tail.Get<66 - Shift, uint8_t>();
	state.m_bSiren = tail.Get<67 - Shift, uint8_t>() != 0;
	state.m_bLights = tail.Get<68 - Shift, uint8_t>() != 0;
	state.m_iGear = tail.Get<69 - Shift, int32_t>();
	state.m_fEngineRPM = tail.Get<73 - Shift, float>();
	state.m_rgStateBlock1 = tail.Get<77 - Shift, std::array<uint8_t, 8>>();
	state.m_fStateFloat1 = tail.Get<85 - Shift, float>();
	state.m_fSpeedLimit = tail.Get<89 - Shift, float>();
	state.m_fStateFloat2 = tail.Get<93 - Shift, float>();
	state.m_fWheelAngle = tail.Get<97 - Shift, float>();
	state.m_rgStateBlock2 = tail.Get<101 - Shift, std::array<uint8_t, 24>>();
}

constexpr size_t MOTION_EXTRA_OFFSET = 36;
constexpr size_t MOTION_EXTRA_SIZE = 16;
// Ties the shift of the create layout to the size difference of the two tails.
static_assert(CServerVehicle::SYNC_TAIL_SIZE - CServerVehicle::CREATE_TAIL_SIZE == MOTION_EXTRA_SIZE);

} // namespace

CServerVehicle::CServerVehicle(CServerManager* pManager)
	: CServerEntity(pManager)
{
	SetType(ELEMENT_VEHICLE);
	m_State.m_Orientation = VectorTools::OrientationFromEuler(CVector3D());
}

void CServerVehicle::SetInitialState(float heading)
{
	// Resets every state field to its default before setting the orientation from the heading.
	m_State = tVehicleState();
	m_State.m_Orientation = VectorTools::OrientationFromHeading(heading);
}

void CServerVehicle::SetRotation(const CVector3D& rotation)
{
	CServerEntity::SetRotation(rotation);
	// Keeps the entity rotation and the packed orientation in step.
	m_State.m_Orientation = VectorTools::OrientationFromEuler(rotation);
}

void CServerVehicle::Remove()
{
	CNetObjectMgr* pManager = GetManager();
	// Unregistered peds on foot also have no vehicle id; they are not inside this one.
	if (pManager && GetId() != INVALID_NETWORK_ID)
	{
		for (size_t i = 0; i < pManager->GetObjectSlotEnd(); ++i)
		{
			auto* pPed = dynamic_cast<CServerHuman*>(pManager->GetObjectAt(i));
			if (!pPed || pPed->GetVehicleId() != GetId())
				continue;
			// Non-player peds without a resource are destroyed along with the vehicle; players and
			// peds with a resource are handed to WarpIntoVehicle with no vehicle.
			if (!pPed->IsType(ELEMENT_PLAYER) && !pPed->GetResource())
				pManager->DestroyObject(pPed, true);
			else
				pPed->WarpIntoVehicle(nullptr, 0);
		}
	}
	CServerEntity::Remove();
}

// ---- Occupants

CServerHuman* CServerVehicle::GetOccupant(uint8_t seat) const
{
	if (seat >= SEATS || GetId() == INVALID_NETWORK_ID)
		return nullptr;
	CServerHuman* pPed = m_rgOccupants[seat];
	// A record goes stale when its ped moves. A ped recorded in seat 1 that switched to seat 2 of
	// this vehicle stays in seat 1 of the table. GetOccupant(1) then returns null because the
	// ped's seat is 2.
	if (!pPed || pPed->GetVehicleId() != GetId() || pPed->GetSeat() != static_cast<int8_t>(seat))
		return nullptr;
	return pPed;
}

CServerHuman* CServerVehicle::GetOccupantSlot(int8_t seat) const
{
	// Unlike GetOccupant, returns the stored record without checking the ped's vehicle or seat.
	return IsRecordedSeat(seat) ? m_rgOccupants[static_cast<size_t>(seat)].GetPointer() : nullptr;
}

void CServerVehicle::SetOccupant(int8_t seat, CServerHuman* pPed)
{
	if (IsRecordedSeat(seat))
		m_rgOccupants[static_cast<size_t>(seat)] = pPed;
}

bool CServerVehicle::HandOverToDriver(CNetMachine* pMachine, uint8_t seat)
{
	// Only seat 0 hands over, and only to a machine that CanBeSyncer accepts.
	if (seat != 0 || !pMachine || !CanBeSyncer(pMachine))
		return false;
	Context::Log("Setting vehicle %d syncer to %d", GetId(), pMachine->m_iIndex);
	SetSyncer(pMachine, true);
	return true;
}

bool CServerVehicle::TakeOverAsDriver(CNetMachine* pMachine, uint8_t seat)
{
	// A forced syncer is never replaced this way.
	if (seat != 0 || !pMachine || HasFlag(NETOBJECTFLAG_FORCEDSYNCER))
		return false;
	SetSyncer(pMachine, false);
	return true;
}

// ---- Script-made changes

void CServerVehicle::SendValue(uint32_t packetId, const void* value, size_t size)
{
	// Unregistered vehicles send nothing; the stored state reaches clients with the create body.
	if (GetId() == INVALID_NETWORK_ID)
		return;
	Packet packet(packetId);
	CBinaryWriter writer(&packet);
	writer.WriteInt32(GetId());
	// The value follows the id as raw bytes in host order.
	if (size)
		writer.Write(value, size);
	SendToClientsWithElement(packet);
}

void CServerVehicle::Fix()
{
	m_State.m_fHealth = FIXED_HEALTH;
	SendValue(PACKET_VEHICLE_FIX, nullptr, 0);
}

void CServerVehicle::SetEngine(bool on, bool second)
{
	// Only a change of `on` sends. `second` is not stored, so calling again with the same `on` and
	// another `second` sends nothing.
	if (on == m_State.m_bEngine)
		return;
	m_State.m_bEngine = on;
	const uint8_t body[2] = {static_cast<uint8_t>(on), static_cast<uint8_t>(second)};
	SendValue(PACKET_VEHICLE_ENGINE, body, sizeof(body));
}

void CServerVehicle::SetSiren(bool on)
{
	if (on == m_State.m_bSiren)
		return;
	m_State.m_bSiren = on;
	uint8_t ucOn = on;
	SendValue(PACKET_VEHICLE_SIREN, &ucOn, 1);
}

void CServerVehicle::SetLights(bool on)
{
	if (on == m_State.m_bLights)
		return;
	m_State.m_bLights = on;
	uint8_t ucOn = on;
	SendValue(PACKET_VEHICLE_LIGHTS, &ucOn, 1);
}

namespace
{

// Numerical equality: a NaN never equals anything, so it is always stored and sent.
bool ChangeFloat(float& field, float value)
{
	// Also 0.0 equals -0.0, so switching between the two stores and sends nothing.
	if (field == value)
		return false;
	field = value;
	return true;
}

} // namespace

void CServerVehicle::SetSpeedLimit(float limit)
{
	if (ChangeFloat(m_State.m_fSpeedLimit, limit))
		SendValue(PACKET_VEHICLE_SPEED_LIMIT, &limit, sizeof(limit));
}

void CServerVehicle::SetFuel(float fuel)
{
	if (ChangeFloat(m_State.m_fFuel, fuel))
		SendValue(PACKET_VEHICLE_FUEL, &fuel, sizeof(fuel));
}

void CServerVehicle::SetEngineRPM(float rpm)
{
	if (ChangeFloat(m_State.m_fEngineRPM, rpm))
		SendValue(PACKET_VEHICLE_ENGINE_RPM, &rpm, sizeof(rpm));
}

void CServerVehicle::SetWheelAngle(float angle)
{
	if (ChangeFloat(m_State.m_fWheelAngle, angle))
		SendValue(PACKET_VEHICLE_WHEEL_ANGLE, &angle, sizeof(angle));
}

void CServerVehicle::SetEngineHealth(float health)
{
	if (ChangeFloat(m_State.m_fEngineHealth, health))
		SendValue(PACKET_VEHICLE_ENGINE_HEALTH, &health, sizeof(health));
}

void CServerVehicle::SetGear(uint32_t gear)
{
	// The unsigned gear is reinterpreted as signed: 4294967295 is stored and sent as -1.
	int32_t iGear = static_cast<int32_t>(gear);
	if (iGear == m_State.m_iGear)
		return;
	m_State.m_iGear = iGear;
	SendValue(PACKET_VEHICLE_GEAR, &iGear, sizeof(iGear));
}

// ---- Bodies

bool CServerVehicle::WriteTail(Stream* pStream, bool sync) const
{
	CVehicleTail tail;
	if (sync)
	{
		PackState<0>(tail, m_State);
		// Only the sync tail carries the 16-byte motion extra at offset 36.
		tail.Put<MOTION_EXTRA_OFFSET>(m_State.m_rgMotionExtra);
		return tail.Write(pStream, SYNC_TAIL_SIZE);
	}
	PackState<MOTION_EXTRA_SIZE>(tail, m_State);
	return tail.Write(pStream, CREATE_TAIL_SIZE);
}

bool CServerVehicle::ReadTail(Stream* pStream, bool sync, tVehicleState& out) const
{
	CVehicleTail tail;
	if (!tail.Read(pStream, sync ? SYNC_TAIL_SIZE : CREATE_TAIL_SIZE))
		return false;
	// Seeded with the current state, so a create tail leaves the motion extra as it was.
	out = m_State;
	if (sync)
	{
		UnpackState<0>(tail, out);
		out.m_rgMotionExtra = tail.Get<MOTION_EXTRA_OFFSET, std::array<uint8_t, MOTION_EXTRA_SIZE>>();
	}
	else
	{
		UnpackState<MOTION_EXTRA_SIZE>(tail, out);
	}
	return true;
}

bool CServerVehicle::WriteCreatePacket(Stream* pStream)
{
	return CServerEntity::WriteCreatePacket(pStream) && WriteTail(pStream, false);
}

bool CServerVehicle::ReadCreatePacket(Stream* pStream)
{
	tCreateBody body;
	tVehicleState state;
	if (!CNetObject::ReadCreatePacket(pStream) || !ReadEntityCreateBody(pStream, body) || !ReadTail(pStream, false, state))
		return false;
	ApplyEntityCreateBody(body);
	// Velocities are reset instead of being taken from the create body.
	m_Motion.m_vecVelocity = CVector3D();
	m_Motion.m_vecRotationVelocity = CVector3D();
	m_State = state;
	return true;
}

bool CServerVehicle::WriteSyncPacket(Stream* pStream)
{
	return CServerEntity::WriteSyncPacket(pStream) && WriteTail(pStream, true);
}

bool CServerVehicle::ReadSyncPacket(Stream* pStream)
{
	tEntityMotion motion;
	tVehicleState state;
	if (!CNetObject::ReadSyncPacket(pStream) || !ReadMotion(pStream, motion) || !ReadTail(pStream, true, state))
		return false;
	// Applied only after the base body, the motion block and the tail have all arrived.
	m_Motion = motion;
	m_State = state;
	return true;
}
