/*
 * Implements peds. Script actions become packets to the clients holding the ped. The create and
 * sync bodies append a packed tail to the entity's fields. A sync body is read fully into locals
 * first; only then are motion and tail applied, and FollowVehicle updates the occupant tables of
 * the old and new vehicle and moves the ped to its vehicle's position. Weapon packets are sent
 * without touching the inventory, so here only SetInventoryItem changes it.
 */
#include "Elements/ServerHuman.h"

#include <cstring>

#include "ServerManager.h"
#include "Elements/PackedBlock.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorStream.h"
#include "Network/Protocol.h"

using namespace Vantor3D;

namespace
{

using CHumanTail = CPackedBlock<CServerHuman::SYNC_TAIL_SIZE>;

} // namespace

CServerHuman::CServerHuman(CServerManager* pManager)
	: CServerEntity(pManager)
{
	SetType(ELEMENT_PED);
}

// ---- Actions

void CServerHuman::Shoot(bool flag, const CVector3D& target)
{
	// Layout: ped id, flag, then target x, y and z as singles.
	Packet packet(PACKET_PED_SHOOT);
	CBinaryWriter writer(&packet);
	writer.WriteInt32(GetId());
	writer.WriteBoolean(flag);
	writer.WriteSingle(target.x);
	writer.WriteSingle(target.y);
	writer.WriteSingle(target.z);
	SendToClientsWithElement(packet);
}

void CServerHuman::Kill()
{
	// Handlers may destroy the ped.
	Strong<CServerHuman> pHold = this;
	Packet packet(PACKET_PED_DEATH);
	CBinaryWriter(&packet).WriteInt32(GetId());
	SendToClientsWithElement(packet);

	// The packet goes out first; the death event fires only while the manager is still there.
	if (CServerManager* pManager = GetServerManager())
	{
		CArguments arguments(4);
		arguments.AddObject(this);
		arguments.AddNumber(10);
		arguments.AddObject(this);
		arguments.AddNumber(0);
		pManager->TriggerPedEvent(PEDEVENT_DEATH, arguments);
	}
}

void CServerHuman::OnSpawned()
{
	if (CServerManager* pManager = GetServerManager())
	{
		CArguments arguments(1);
		arguments.AddObject(this);
		pManager->TriggerPedEvent(PEDEVENT_SPAWN, arguments);
	}
}

bool CServerHuman::IsInVehicle()
{
	return m_iVehicleId != INVALID_NETWORK_ID;
}

bool CServerHuman::CanEnterVehicle(CServerVehicle*, int8_t)
{
	return true;
}

bool CServerHuman::CanExitVehicle()
{
	return IsInVehicle();
}

void CServerHuman::WarpIntoVehicle(CServerVehicle*, int8_t)
{
}

void CServerHuman::SetModel(const char* model)
{
	CServerEntity::SetModel(model);
	// An unregistered ped has no id to send; clients get its model with the create body.
	if (GetId() == INVALID_NETWORK_ID)
		return;
	Packet packet(PACKET_PED_MODEL);
	CBinaryWriter writer(&packet);
	writer.WriteInt32(GetId());
	writer.WriteString(model);
	SendToClientsWithElement(packet);
}

// ---- Inventory

tInventorySlot CServerHuman::GetInventoryItem(size_t index)
{
	// Index 8 or beyond returns a default slot: weapon 0 with no ammunition.
	return index < INVENTORY_SLOTS ? m_rgInventory[index] : tInventorySlot();
}

const std::array<tInventorySlot, CServerHuman::INVENTORY_SLOTS>& CServerHuman::GetInventory()
{
	return m_rgInventory;
}

void CServerHuman::SetInventoryItem(size_t index, const tInventorySlot& slot)
{
	if (index < INVENTORY_SLOTS)
		m_rgInventory[index] = slot;
}

void CServerHuman::ClearInventory()
{
	// An empty slot takes weapon 0.
	std::array<tInventorySlot, INVENTORY_SLOTS> inventory = m_rgInventory;
	for (const tInventorySlot& slot : inventory)
		TakeWeapon(slot.m_usWeapon);
}

void CServerHuman::GiveWeapon(uint16_t weapon, uint16_t ammo1, uint16_t ammo2)
{
	// Giving weapon 0 while any slot is empty sends nothing, since empty slots hold 0.
	for (const tInventorySlot& slot : m_rgInventory)
	{
		if (slot.m_usWeapon == weapon)
			return;
	}
	Packet packet(PACKET_PED_GIVE_WEAPON);
	CBinaryWriter writer(&packet);
	writer.WriteInt32(GetId());
	writer.WriteUInt16(weapon);
	writer.WriteUInt16(ammo1);
	writer.WriteUInt16(ammo2);
	SendToClientsWithElement(packet);
}

void CServerHuman::TakeWeapon(uint16_t weapon)
{
	for (const tInventorySlot& slot : m_rgInventory)
	{
		if (slot.m_usWeapon != weapon)
			continue;
		Packet packet(PACKET_PED_TAKE_WEAPON);
		CBinaryWriter writer(&packet);
		writer.WriteInt32(GetId());
		writer.WriteUInt16(weapon);
		SendToClientsWithElement(packet);
		return;
	}
}

// ---- Streaming

bool CServerHuman::CanExistForMachine(CNetMachine* pMachine)
{
	if (IsInVehicle())
	{
		// If the vehicle id names no vehicle, the ordinary entity rule decides.
		if (CServerEntity* pVehicle = FindVehicle(m_iVehicleId))
			return pVehicle->IsCreatedFor(pMachine);
	}
	return CServerEntity::CanExistForMachine(pMachine);
}

CServerEntity* CServerHuman::FindVehicle(int32_t id) const
{
	CNetObjectMgr* pManager = GetManager();
	CNetObject* pObject = pManager ? pManager->FromId(id) : nullptr;
	// A vehicle id that points at a ped or object gives null.
	if (!pObject || !pObject->IsType(ELEMENT_VEHICLE))
		return nullptr;
	return dynamic_cast<CServerEntity*>(pObject);
}

CServerEntity* CServerHuman::GetVehicle() const
{
	return FindVehicle(m_iVehicleId);
}

// ---- Bodies
//
// Tail, at offsets from its start: f32 health @0, i32 vehicle id @4, i8 seat @8, u16 @9,
// u8 @11, u8 as i32 @12, u8 @16, animation state as i32 @17, u8 @21, f32 @22 (0 in
// create bodies), u32 @26, u16 @30; sync bodies go on with 8 bytes @32 and u32 @40.
// Of the two bytes sent as 32-bit integers the server keeps the low byte.

bool CServerHuman::WriteTail(Stream* pStream, size_t length) const
{
	// Only the sync length carries the float at 22; every other length writes 0 there.
	bool bSync = length == SYNC_TAIL_SIZE;
	CHumanTail tail;
	tail.Put<0>(m_fHealth);
	tail.Put<4>(m_iVehicleId);
	tail.Put<8>(m_cSeat);
	tail.Put<9>(m_State.m_usWord1);
	tail.Put<11>(m_State.m_ucByte1);
	// Sent as 32 bits, so 5 becomes the bytes 05 00 00 00 at offsets 12 to 15.
	tail.Put<12>(static_cast<uint32_t>(m_State.m_ucByte2));
	tail.Put<16>(m_State.m_ucByte3);
	tail.Put<17>(static_cast<uint32_t>(m_State.m_ucAnimationState));
	tail.Put<21>(m_State.m_ucByte4);
	tail.Put<22>(bSync ? m_State.m_fFloat : 0.0f);
	tail.Put<26>(m_State.m_uWord2);
	tail.Put<30>(m_State.m_usWord3);
	// Fields from 32 on are always packed, but a create write of 32 bytes stops right before them.
	tail.Put<32>(m_State.m_rgBlock);
	tail.Put<40>(m_State.m_uWord4);
	return tail.Write(pStream, length);
}

bool CServerHuman::ReadTail(Stream* pStream, size_t length, tTail& out) const
{
	bool bSync = length == SYNC_TAIL_SIZE;
	CHumanTail tail;
	if (!tail.Read(pStream, length))
		return false;
	out.m_fHealth = tail.Get<0, float>();
	out.m_iVehicleId = tail.Get<4, int32_t>();
	out.m_cSeat = tail.Get<8, int8_t>();
	// Seeding from the current state is how the missing create fields keep their values: only the
	// sync branch below overwrites the float, the block and the last word.
	out.m_State = m_State;
	out.m_State.m_usWord1 = tail.Get<9, uint16_t>();
	out.m_State.m_ucByte1 = tail.Get<11, uint8_t>();
	// Keeps the low byte: a sent 261 (0x105) becomes 5.
	out.m_State.m_ucByte2 = static_cast<uint8_t>(tail.Get<12, uint32_t>());
	out.m_State.m_ucByte3 = tail.Get<16, uint8_t>();
	out.m_State.m_ucAnimationState = static_cast<uint8_t>(tail.Get<17, uint32_t>());
	out.m_State.m_ucByte4 = tail.Get<21, uint8_t>();
	out.m_State.m_uWord2 = tail.Get<26, uint32_t>();
	out.m_State.m_usWord3 = tail.Get<30, uint16_t>();
	if (bSync)
	{
		out.m_State.m_fFloat = tail.Get<22, float>();
		out.m_State.m_rgBlock = tail.Get<32, std::array<uint8_t, 8>>();
		out.m_State.m_uWord4 = tail.Get<40, uint32_t>();
	}
	return true;
}

void CServerHuman::ApplyTail(const tTail& tail)
{
	m_fHealth = tail.m_fHealth;
	m_iVehicleId = tail.m_iVehicleId;
	m_cSeat = tail.m_cSeat;
	m_State = tail.m_State;
}

bool CServerHuman::WriteCreatePacket(Stream* pStream)
{
	return CServerEntity::WriteCreatePacket(pStream) && WriteTail(pStream, CREATE_TAIL_SIZE);
}

bool CServerHuman::ReadCreatePacket(Stream* pStream)
{
	tCreateBody body;
	tTail tail;
	if (!CNetObject::ReadCreatePacket(pStream) || !ReadEntityCreateBody(pStream, body)
		|| !ReadTail(pStream, CREATE_TAIL_SIZE, tail))
		return false;
	ApplyEntityCreateBody(body);
	// Velocities are zeroed instead of being taken from the create body's motion block.
	m_Motion.m_vecVelocity = CVector3D();
	m_Motion.m_vecRotationVelocity = CVector3D();
	ApplyTail(tail);
	return true;
}

bool CServerHuman::WriteSyncPacket(Stream* pStream)
{
	return CServerEntity::WriteSyncPacket(pStream) && WriteTail(pStream, SYNC_TAIL_SIZE);
}

bool CServerHuman::ReadSyncPacket(Stream* pStream)
{
	tEntityMotion motion;
	tTail tail;
	if (!CNetObject::ReadSyncPacket(pStream) || !ReadMotion(pStream, motion) || !ReadTail(pStream, SYNC_TAIL_SIZE, tail))
		return false;
	// Saved before ApplyTail overwrites them, so FollowVehicle can clear the old seat.
	int32_t iPreviousVehicleId = m_iVehicleId;
	int8_t cPreviousSeat = m_cSeat;
	m_Motion = motion;
	ApplyTail(tail);
	FollowVehicle(iPreviousVehicleId, cPreviousSeat);
	return true;
}

void CServerHuman::FollowVehicle(int32_t previousVehicleId, int8_t previousSeat)
{
	// On foot, or in a vehicle that is not found, the occupant tables and position stay as they
	// are.
	if (m_iVehicleId == INVALID_NETWORK_ID)
		return;
	CServerEntity* pVehicle = FindVehicle(m_iVehicleId);
	if (!pVehicle)
		return;
	// A seat change within one vehicle leaves the occupant table as it is.
	if (previousVehicleId != m_iVehicleId)
	{
		// Leaving is recorded before entering; a previous id of -1 finds no vehicle, so boarding
		// from foot only sets the new seat.
		if (CServerEntity* pPrevious = FindVehicle(previousVehicleId))
			pPrevious->SetOccupant(previousSeat, nullptr);
		pVehicle->SetOccupant(m_cSeat, this);
	}
	// Each sync in a vehicle replaces the synced position with the vehicle's: a ped reporting (0,
	// 0, 0) in a vehicle at (10, 5, 2) ends at (10, 5, 2).
	CVector3D position;
	if (pVehicle->GetPosition(position))
		SetPosition(position);
}
