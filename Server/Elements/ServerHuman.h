// A pedestrian ("ped" to scripts): an entity with health, a weapon inventory and a seat
// in a vehicle. Its syncer reports where it sits; the vehicles' occupant tables follow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Elements/ServerEntity.h"

class CServerVehicle;

// One inventory slot: weapon id (0 for an empty slot) and two ammunition counts.
struct tInventorySlot
{
	uint16_t m_usWeapon = 0;
	uint16_t m_usAmmo1 = 0;
	uint16_t m_usAmmo2 = 0;

	bool operator==(const tInventorySlot&) const = default;
};

// State the syncer sends and the server relays unchanged; only the animation state
// means something here (scripts read it).
struct tHumanState
{
	uint16_t m_usWord1 = 0;
	uint8_t m_ucByte1 = 0;
	uint8_t m_ucByte2 = 0;
	uint8_t m_ucByte3 = 0;
	uint8_t m_ucAnimationState = 0;
	uint8_t m_ucByte4 = 0;
	// Sync bodies only.
	float m_fFloat = 0.0f;
	uint32_t m_uWord2 = 0;
	uint16_t m_usWord3 = 0;
	// Sync bodies only.
	std::array<uint8_t, 8> m_rgBlock{};
	// Sync bodies only.
	uint32_t m_uWord4 = 0;

	bool operator==(const tHumanState&) const = default;
};

class CServerHuman : public CServerEntity
{
public:
	static constexpr size_t INVENTORY_SLOTS = 8;
	static constexpr size_t CREATE_TAIL_SIZE = 32;
	static constexpr size_t SYNC_TAIL_SIZE = 44;
	static constexpr float INITIAL_HEALTH = 200.0f;

	// Type code 14, the entity's flags, health 200, on foot.
	explicit CServerHuman(CServerManager* pManager);

	// Packet 110 to the clients that have the ped.
	virtual void Shoot(bool flag, const Vantor3D::CVector3D& target);
	// Packet 109, then OnPedDeath(ped, 10, ped, 0).
	virtual void Kill();
	virtual bool IsInVehicle();
	virtual bool CanEnterVehicle(CServerVehicle* pVehicle, int8_t seat);
	virtual bool CanExitVehicle();
	// Seat changes come from the clients; the server does not move peds itself.
	virtual void WarpIntoVehicle(CServerVehicle* pVehicle, int8_t seat);
	// Slots 0 to 7; any other index gives an empty slot.
	virtual tInventorySlot GetInventoryItem(size_t index);
	virtual const std::array<tInventorySlot, INVENTORY_SLOTS>& GetInventory();
	// TakeWeapon with the weapon of each slot in order.
	virtual void ClearInventory();

	// In a vehicle, the ped exists for a client exactly when its vehicle is created there.
	bool CanExistForMachine(Vantor3D::CNetMachine* pMachine) override;
	// Stores at most 63 characters; clients that have the ped get all of it (packet 119).
	void SetModel(const char* model) override;

	// Create: the entity's body, then the 32-byte tail; velocities are not taken from it.
	// Sync: the motion block, the 44-byte tail, then the vehicle's occupant table follows.
	bool ReadCreatePacket(Vantor3D::Stream* pStream) override;
	bool ReadSyncPacket(Vantor3D::Stream* pStream) override;
	bool WriteCreatePacket(Vantor3D::Stream* pStream) override;
	bool WriteSyncPacket(Vantor3D::Stream* pStream) override;

	// Packet 115 unless a slot already holds the weapon. The inventory is not changed:
	// clients change weapons without telling the server, so a record would go stale.
	void GiveWeapon(uint16_t weapon, uint16_t ammo1, uint16_t ammo2);
	// Packet 116 only if a slot holds the weapon; the inventory is not changed.
	void TakeWeapon(uint16_t weapon);
	// Fires OnPedSpawn(ped).
	void OnSpawned();

	void SetInventoryItem(size_t index, const tInventorySlot& slot);
	float GetHealth() const { return m_fHealth; }
	void SetHealth(float health) { m_fHealth = health; }
	// The network id of the occupied vehicle, or -1 on foot.
	int32_t GetVehicleId() const { return m_iVehicleId; }
	int8_t GetSeat() const { return m_cSeat; }
	// The occupied vehicle, or null on foot or when the id names no vehicle.
	CServerEntity* GetVehicle() const;
	const tHumanState& GetHumanState() const { return m_State; }
	void SetHumanState(const tHumanState& state) { m_State = state; }
	uint8_t GetAnimationState() const { return m_State.m_ucAnimationState; }
	// Scripts read it as both entering and exiting; nothing on the server sets it.
	bool IsEnteringOrExitingVehicle() const { return m_bEnteringOrExiting; }

protected:
	// The vehicle with that id, or null when it is missing or not a vehicle.
	CServerEntity* FindVehicle(int32_t id) const;

private:
	struct tTail
	{
		float m_fHealth;
		int32_t m_iVehicleId;
		int8_t m_cSeat;
		tHumanState m_State;
	};
	bool WriteTail(Vantor3D::Stream* pStream, size_t length) const;
	// Fields that a create tail lacks keep their current values.
	bool ReadTail(Vantor3D::Stream* pStream, size_t length, tTail& out) const;
	void ApplyTail(const tTail& tail);
	// Tells the vehicles the ped left and entered, then moves the ped to its vehicle.
	void FollowVehicle(int32_t previousVehicleId, int8_t previousSeat);

	std::array<tInventorySlot, INVENTORY_SLOTS> m_rgInventory{};
	tHumanState m_State;
	float m_fHealth = INITIAL_HEALTH;
	int32_t m_iVehicleId = Vantor3D::INVALID_NETWORK_ID;
	int8_t m_cSeat = 0;
	bool m_bEnteringOrExiting = false;
};
