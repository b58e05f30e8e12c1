// A vehicle: an entity with an orientation block, driving state that its syncer reports
// and the server relays, and four seats that refer to the peds inside. Occupancy is
// decided here alone: a ped's syncer reports the ped's vehicle and seat (the truth), the
// seat table remembers who got in last, and an entry counts only while the ped agrees. Script-made
// changes go out as small packets to the clients that have the vehicle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Elements/ServerEntity.h"
#include "Engine/VantorReference.h"
#include "Utils/VectorTools.h"

class CServerHuman;

// Everything after the motion block, in the order it is laid out and sent. The state
// bytes, blocks and floats mean something to the clients only.
struct tVehicleState
{
	VectorTools::tOrientation m_Orientation{};
	// Sync bodies only.
	std::array<uint8_t, 16> m_rgMotionExtra{};
	float m_fHealth = 100.0f;
	float m_fEngineHealth = 100.0f;
	float m_fFuel = 50.0f;
	uint8_t m_ucStateByte1 = 1;
	bool m_bEngine = false;
	uint8_t m_ucStateByte2 = 0;
	bool m_bSiren = false;
	bool m_bLights = false;
	int32_t m_iGear = 1;
	float m_fEngineRPM = 0.0f;
	std::array<uint8_t, 8> m_rgStateBlock1{};
	float m_fStateFloat1 = 0.0f;
	float m_fSpeedLimit = 1000.0f;
	float m_fStateFloat2 = 1.0f;
	float m_fWheelAngle = 0.0f;
	std::array<uint8_t, 24> m_rgStateBlock2{};

	bool operator==(const tVehicleState&) const = default;
};

class CServerVehicle : public CServerEntity
{
public:
	static constexpr size_t SEATS = 4;
	static constexpr size_t CREATE_TAIL_SIZE = 109;
	static constexpr size_t SYNC_TAIL_SIZE = 125;
	static constexpr float FIXED_HEALTH = 1000.0f;

	// Type code 38, the entity's flags, the initial driving state, the orientation of a
	// zero rotation and empty seats.
	explicit CServerVehicle(CServerManager* pManager);

	// Ambient peds inside (not players, no resource) are destroyed with the vehicle.
	void Remove() override;
	// Euler angles in radians; the orientation block follows.
	void SetRotation(const Vantor3D::CVector3D& rotation) override;

	// Create: the entity's body, then the 109-byte tail; velocities are not taken from it.
	// Sync: the motion block, then the 125-byte tail.
	bool ReadCreatePacket(Vantor3D::Stream* pStream) override;
	bool ReadSyncPacket(Vantor3D::Stream* pStream) override;
	bool WriteCreatePacket(Vantor3D::Stream* pStream) override;
	bool WriteSyncPacket(Vantor3D::Stream* pStream) override;

	// Each sends its packet only when the value changes (floats: a NaN always does),
	// except Fix, which always sends.
	void Fix();
	void SetEngine(bool on, bool second);
	void SetSiren(bool on);
	void SetLights(bool on);
	void SetSpeedLimit(float limit);
	void SetFuel(float fuel);
	void SetEngineRPM(float rpm);
	void SetWheelAngle(float angle);
	void SetEngineHealth(float health);
	void SetGear(uint32_t gear);

	bool GetEngine() const { return m_State.m_bEngine; }
	bool GetSiren() const { return m_State.m_bSiren; }
	bool GetLights() const { return m_State.m_bLights; }
	float GetHealth() const { return m_State.m_fHealth; }
	float GetFuel() const { return m_State.m_fFuel; }
	float GetWheelAngle() const { return m_State.m_fWheelAngle; }
	float GetEngineRPM() const { return m_State.m_fEngineRPM; }
	float GetSpeedLimit() const { return m_State.m_fSpeedLimit; }
	float GetEngineHealth() const { return m_State.m_fEngineHealth; }
	int32_t GetGear() const { return m_State.m_iGear; }
	const tVehicleState& GetState() const { return m_State; }
	void SetState(const tVehicleState& state) { m_State = state; }

	// What a new vehicle of a script starts with: the driving state above and the
	// heading's direction as orientation. The rotation is the caller's to set.
	void SetInitialState(float heading);
	void SetOrientation(const VectorTools::tOrientation& orientation) { m_State.m_Orientation = orientation; }

	// The ped in the seat, only while that ped still reports this vehicle and seat.
	CServerHuman* GetOccupant(uint8_t seat) const;
	// The seat's entry as recorded, stale or not.
	CServerHuman* GetOccupantSlot(int8_t seat) const;
	// Seats 0 to 3 only; the others are followed by the ped but not recorded.
	void SetOccupant(int8_t seat, CServerHuman* pPed) override;
	// Seats whose occupant is recorded from the peds' sync.
	static bool IsRecordedSeat(int8_t seat) { return seat >= 0 && static_cast<size_t>(seat) < SEATS; }

	// A ped entering the driver's seat (seat 0) makes its client the forced syncer, if
	// the vehicle accepts that client. True when it did.
	bool HandOverToDriver(Vantor3D::CNetMachine* pMachine, uint8_t seat);
	// A client taking the driver's seat (seat 0) syncs the vehicle unless the syncer was
	// forced. True when it did.
	bool TakeOverAsDriver(Vantor3D::CNetMachine* pMachine, uint8_t seat);

private:
	bool WriteTail(Vantor3D::Stream* pStream, bool sync) const;
	// Fields that a create tail lacks keep their current values.
	bool ReadTail(Vantor3D::Stream* pStream, bool sync, tVehicleState& out) const;
	void SendValue(uint32_t packetId, const void* value, size_t size);

	tVehicleState m_State;
	std::array<Vantor3D::Weak<CServerHuman>, SEATS> m_rgOccupants;
};
