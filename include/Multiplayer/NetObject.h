// The networked object: the base of everything in the shared world that is mirrored
// to clients. It carries the network id, the type code, the flags that steer streaming
// and authority, one state byte per machine slot, the syncer, the parent and children,
// the dimension, a name and a data store mirrored to the clients that have it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorMath.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CNetMachine;
class CNetObjectMgr;
class CResource;
class Stream;

constexpr int32_t INVALID_NETWORK_ID = -1;

enum eNetObjectFlag : uint16_t
{
	NETOBJECTFLAG_REGISTERED = 0x001,
	NETOBJECTFLAG_DELETING = 0x002,
	NETOBJECTFLAG_ONALLDIMENSIONS = 0x004,
	NETOBJECTFLAG_FORCEDSYNCER = 0x008,
	NETOBJECTFLAG_FINDSYNCER = 0x010,
	NETOBJECTFLAG_SENDSYNC = 0x020,
	NETOBJECTFLAG_DISTANCESTREAMING = 0x040,
	NETOBJECTFLAG_ALWAYSEXISTFORSYNCER = 0x080,
	NETOBJECTFLAG_DEFAULTEXISTANCE = 0x100,
	NETOBJECTFLAG_TRANSIENT = 0x200,
	NETOBJECTFLAG_ONLYSYNCIFDETACHED = 0x400,
	NETOBJECTFLAG_NETWORKED = 0x800,
};

// findSyncer, sendSync, defaultExistance and networked.
constexpr uint16_t NETOBJECTFLAGS_DEFAULT = 0x0930;

// The 16 flag bits. Scripts read and write single bits directly, with no side effect.
struct tNetObjectFlags
{
	uint16_t m_usBits = NETOBJECTFLAGS_DEFAULT;

	bool Has(eNetObjectFlag flag) const { return (m_usBits & flag) != 0; }
	void Set(eNetObjectFlag flag, bool value)
	{
		m_usBits = static_cast<uint16_t>(value ? (m_usBits | flag) : (m_usBits & ~flag));
	}
};

// Client-side helpers that an object may own. The server never creates them; the
// hook still runs wherever a client's would, so subclasses can add one.
class INetSyncData
{
public:
	virtual ~INetSyncData() = default;
	virtual bool Write(Stream* pStream) = 0;
	virtual bool Read(Stream* pStream) = 0;
};

class INetBlender
{
public:
	virtual ~INetBlender() = default;
};

class CNetObject : public CBaseObject
{
public:
	static constexpr size_t MAX_CHILDREN = 8;
	static constexpr size_t MAX_MACHINES = 256;
	// Per-machine state bits.
	static constexpr uint8_t MACHINESTATE_CREATED_FOR = 0x01;
	static constexpr uint8_t MACHINESTATE_EXISTS_FOR = 0x04;
	static constexpr uint8_t MACHINESTATE_DEFAULT = MACHINESTATE_EXISTS_FOR;

	explicit CNetObject(CNetObjectMgr* pManager);
	~CNetObject() override;

	// An ARGUMENT_NETOBJECT value referring to this object.
	CArgument* CreateArgument() override;

	// ---- Overridable behaviour, in the order the element classes extend it
	// False when it already is the parent, when the parent has no free child slot, or
	// when the attach would make the object its own ancestor.
	virtual bool SetParent(CNetObject* pParent);
	// Detaches from the hierarchy before destruction; children are destroyed.
	virtual void Remove();
	virtual bool ReadCreatePacket(Stream* pStream);
	virtual bool ReadSyncPacket(Stream* pStream);
	virtual bool WriteCreatePacket(Stream* pStream);
	virtual bool WriteSyncPacket(Stream* pStream);
	virtual bool CanBeDeleted();
	virtual bool CanSendSync();
	// Never true for the machine that syncs the object itself.
	virtual bool CanSendSync(CNetMachine* pMachine);
	virtual bool CanBeSyncer(CNetMachine* pMachine);
	virtual bool CanExistForMachine(CNetMachine* pMachine);
	// The base object has no position.
	virtual void SetPosition(const CVector3D& position);
	virtual bool GetPosition(CVector3D& out);
	virtual void SetRotation(const CVector3D& rotation);
	virtual bool GetRotation(CVector3D& out);
	// Runs once, when the object is registered.
	virtual void OnCreated();
	// Factories of the client-side helpers; nothing on the server.
	virtual void CreateNetSyncData();
	virtual void CreateNetBlender();

	// ---- Identity
	CNetObjectMgr* GetManager() const { return m_pManager; }
	CResource* GetResource() const { return m_pResource; }
	void SetResource(CResource* pResource);
	int32_t GetType() const { return m_iType; }
	void SetType(int32_t type) { m_iType = type; }
	// Type codes contain the bits of their base types.
	bool IsType(int32_t type) const { return (m_iType & type) == type; }
	int32_t GetId() const { return m_iId; }
	// Moves the object's entry in the manager's id map; INVALID_NETWORK_ID removes it.
	void SetId(int32_t id);
	bool IsRegistered() const { return m_Flags.Has(NETOBJECTFLAG_REGISTERED); }

	// Null when the object has no name.
	const char* GetName() const { return m_bNamed ? m_Name.c_str() : nullptr; }
	// Null clears the name. Takes the name from any other object in the manager's map.
	void SetName(const char* name);

	tNetObjectFlags& GetFlags() { return m_Flags; }
	const tNetObjectFlags& GetFlags() const { return m_Flags; }
	bool HasFlag(eNetObjectFlag flag) const { return m_Flags.Has(flag); }
	void SetFlag(eNetObjectFlag flag, bool value) { m_Flags.Set(flag, value); }

	// ---- Hierarchy and dimension
	CNetObject* GetParent() const { return m_pParent; }
	// Slots may be empty; GetChildCount tells how many are used.
	const std::array<CNetObject*, MAX_CHILDREN>& GetChildren() const { return m_rgChildren; }
	size_t GetChildCount() const { return m_uChildCount; }
	int32_t GetDimension() const { return m_iDimension; }
	// The parent's dimension when attached; only one level is followed.
	int32_t GetRootDimension() const { return m_pParent ? m_pParent->m_iDimension : m_iDimension; }
	void SetDimension(int32_t dimension);

	// ---- Authority
	CNetMachine* GetSyncer() const;
	int32_t GetSyncerId() const;
	void SetSyncer(CNetMachine* pMachine, bool forced);
	// Ignored while the syncer is forced; an index outside 0 to 255 clears the syncer.
	void SetSyncerId(int32_t index);

	// ---- Per-machine state
	bool IsCreatedFor(CNetMachine* pMachine) const;
	// The same by slot index, for loops over every object.
	bool IsCreatedForIndex(int32_t index) const
	{
		return index >= 0 && index < static_cast<int32_t>(MAX_MACHINES)
			&& (m_rgMachineState[static_cast<size_t>(index)] & MACHINESTATE_CREATED_FOR) != 0;
	}
	void SetCreatedFor(CNetMachine* pMachine, bool value);
	bool ExistsFor(CNetMachine* pMachine) const;
	void SetExistsFor(CNetMachine* pMachine, bool value);
	void ClearExistsFor();
	// The lowest machine index the object is created for, or -1.
	int32_t GetLowestCreatedFor() const { return m_iLowestCreatedFor; }
	uint8_t GetMachineState(int32_t index) const;

	// ---- Streaming
	// Fails when the machine has no player or either side has no position.
	bool GetDistanceToMachine(CNetMachine* pMachine, float& out);
	float GetStreamInDistance() const { return m_fStreamInDistance; }
	void SetStreamInDistance(float distance) { m_fStreamInDistance = distance; }
	float GetStreamOutDistance() const { return m_fStreamOutDistance; }
	void SetStreamOutDistance(float distance) { m_fStreamOutDistance = distance; }
	// Engine milliseconds of the last create or sync body written or read.
	uint64_t GetLastPacketTime() const { return m_uLastPacketTime; }
	// The record identifier: i32 type, i32 id.
	bool WriteIdentifier(Stream* pStream) const;

	// ---- Data
	// False when the value cannot be copied; a null or nil value removes the key.
	bool SetData(const char* key, const CArgument* pValue, bool sync);
	// Borrowed, or null.
	CArgument* GetData(const char* key) const;
	void RemoveData(const char* key);
	void ClearData();
	const CArgumentMap& GetDataMap() const { return *m_pData; }

protected:
	void RecordPacketTime();
	bool RunSyncDataHook(Stream* pStream, bool reading);

	std::unique_ptr<INetSyncData> m_pSyncData;
	std::unique_ptr<INetBlender> m_pBlender;

private:
	friend class CNetObjectMgr;

	int32_t MachineIndex(CNetMachine* pMachine) const;
	// The parent id of a create body; the manager counts the registered objects that have one.
	void SetParentId(int32_t id);
	// u16 1, i32 id, then the given body, to every machine that has the object.
	void SendChangePacket(uint32_t id, const void* body, size_t length);
	void DetachChildren();

	CNetObjectMgr* m_pManager;
	Strong<CResource> m_pResource;
	int32_t m_iType = 0;
	size_t m_uArrayPosition = 0;
	int32_t m_iId = INVALID_NETWORK_ID;
	// Weak, so that a machine that leaves without being released leaves no dangling syncer.
	Weak<CNetMachine> m_pSyncer;
	int32_t m_iParentId = INVALID_NETWORK_ID;
	int32_t m_iDimension = 0;
	CNetObject* m_pParent = nullptr;
	std::array<CNetObject*, MAX_CHILDREN> m_rgChildren{};
	size_t m_uChildCount = 0;
	std::string m_Name;
	bool m_bNamed = false;
	uint64_t m_uLastPacketTime = 0;
	tNetObjectFlags m_Flags;
	int32_t m_iLowestCreatedFor = -1;
	std::array<uint8_t, MAX_MACHINES> m_rgMachineState;
	float m_fStreamInDistance = 0.0f;
	float m_fStreamOutDistance = std::numeric_limits<float>::infinity();
	Strong<CArgumentMap> m_pData;
};

} // namespace Vantor3D
