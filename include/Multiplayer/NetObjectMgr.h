// The object manager: the registry of networked objects, their ids and names, and the
// per-client decisions about them: which objects exist on each client (streaming by
// dimension and distance), which client syncs each object, and which sync state goes
// where. It owns the machine table and talks to the transport.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorReference.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"
#include "Network/NetServer.h"

namespace Vantor3D
{

class CResource;
class Stream;

namespace EventHandlers
{
class CEventHandlers;
class CEventType;
}

// How the server passes sync state on; the values are those of the `syncmethod` setting.
enum eNetSyncMethod : int32_t
{
	NETSYNC_NONE = 0,
	// Every sync interval, to every joined client.
	NETSYNC_INTERVAL = 1,
	// To a client only in answer to each sync packet it sends.
	NETSYNC_REPLAY = 2,
};

struct tNetSchedule
{
	uint32_t m_uStreamInterval = 1000;
	uint32_t m_uSyncInterval = 30;
	eNetSyncMethod m_eSyncMethod = NETSYNC_INTERVAL;
	ePacketPriority m_eSyncPriority = PACKETPRIORITY_LOW;
	ePacketFlags m_eSyncFlags = PACKETFLAGS_NONE;
};

class CNetObjectMgr
{
public:
	static constexpr size_t MAX_OBJECTS = 16384;
	// Ids are handed out from 1 to this; beyond it the counter starts again at 1.
	static constexpr int32_t MAX_ALLOCATED_ID = 32767;

	CNetObjectMgr(CNetServer* pNetServer, bool server);
	// Destroys every registered object.
	virtual ~CNetObjectMgr();
	CNetObjectMgr(const CNetObjectMgr&) = delete;
	CNetObjectMgr& operator=(const CNetObjectMgr&) = delete;

	// OnElementStreamIn, OnElementStreamOut and OnElementDestroy, bindable to the element.
	// Without them streaming and destruction run as if no handler objected.
	void CreateEvents(EventHandlers::CEventHandlers* pEventHandlers);
	// Destroys every object and lets go of the events. The destructor calls it too, but by
	// then the events must still exist, so owners whose events go first call it earlier.
	void Shutdown();

	bool IsServer() const { return m_bServer; }
	CNetServer* GetNetServer() const { return m_pNetServer; }
	CNetMachines& GetMachines() { return m_Machines; }

	// ---- Registry
	// The game's factory; the base creates nothing.
	virtual CNetObject* Create(int32_t type);
	// False when all slots are taken; the object then stays without an id.
	bool RegisterNetObject(CNetObject* pObject);
	// False when the object is already being deleted or refuses; `force` overrides a
	// cancelled destroy event of an object without id. The manager's reference goes last.
	bool DestroyObject(CNetObject* pObject, bool inform, bool force = false);
	void DestroyObjectsOfResource(CResource* pResource);
	void DestroyAllObjects();

	// Null for a negative or unknown id.
	CNetObject* FromId(int32_t id) const;
	CNetObject* FromName(std::string_view name) const;
	bool DoesIdExist(int32_t id) const { return m_IdMap.count(id) != 0; }
	int32_t NextAvailableId();
	size_t GetObjectCount() const { return m_uObjectCount; }
	// Registered objects in registration-slot order: slots below GetObjectSlotEnd, some empty.
	size_t GetObjectSlotEnd() const { return m_uSlotEnd; }
	CNetObject* GetObjectAt(size_t slot) const { return slot < MAX_OBJECTS ? m_Objects[slot].GetPointer() : nullptr; }

	// ---- Streaming and sync
	// Packet 11 with every object that should now exist on a joined, ready client.
	void CreateObjectsAsNeeded(CNetMachine* pMachine) { CreateObjectsAsNeeded(pMachine, nullptr); }
	// Packet 12 with every object that should no longer exist on a joined client.
	void DeleteFarAwayStuff(CNetMachine* pMachine) { DeleteFarAwayStuff(pMachine, nullptr); }
	// Gives each object that wants a syncer the lowest machine that has it.
	void FindSyncers();
	// Stream in, then out, for each joined machine in slot order; then the syncer search.
	void StreamAll();
	// Packet 4 on channel 1 with the objects the client has but does not sync itself.
	void SendSync(CNetMachine* pMachine, ePacketPriority priority, ePacketFlags flags);
	void SendSyncToAll(ePacketPriority priority, ePacketFlags flags);
	// Packet 12 with the object's id, to everyone.
	void SendDeletePacket(CNetObject* pObject);

	tNetSchedule& GetSchedule() { return m_Schedule; }
	// One frame of the schedule, `now` in milliseconds: streaming every stream interval,
	// interval sync every sync interval. Call it while at least one client is admitted.
	void Process(uint64_t now);

	// ---- Packets from clients; a malformed body stops its handling with one warning
	// Packet 4: the client's sync records, then with replay the answer.
	void ProcessSyncPacket(CNetMachine* pMachine, Stream* pStream);
	// Packet 12: ids of objects the client no longer has.
	void ProcessDeletePacket(CNetMachine* pMachine, Stream* pStream);
	// Packet 31: the client asks to sync an object.
	void ProcessSyncerRequest(CNetMachine* pMachine, Stream* pStream);
	// A client leaving: drops its syncer and created-for state, then its player element.
	void ReleaseMachine(CNetMachine* pMachine);

	// ---- Sending; each is false and sends nothing unless this side is the server
	// Low, reliable, channel 0, to every joined client that has the object (which needs an id).
	bool SendObjectRelatedPacket(Packet* pPacket, CNetObject* pObject);
	// Priority low, reliable, to everyone, channel 0.
	bool SendEveryonePacket(Packet* pPacket);
	// To every machine in the table except `pExcept` and the console.
	void SendPacketExcluding(Packet* pPacket, CNetMachine* pExcept, ePacketPriority priority = PACKETPRIORITY_LOW,
		ePacketFlags flags = PACKETFLAGS_RELIABLE, uint8_t channel = 0);

	// ---- Data maps: u16 count, then per entry the key string, the u8 type tag and the
	// value. Values without a wire form (plain objects, functions) are left out.
	static bool GetDataSize(const CArgumentMap* pData, size_t& out);
	static bool WriteData(Stream* pStream, const CArgumentMap* pData);
	// Entries go into `pData`; element references resolve through this manager. False on
	// a short stream or a type that cannot be built.
	bool ReadData(Stream* pStream, CArgumentMap* pData);

protected:
	CNetServer* m_pNetServer;
	bool m_bServer;
	CNetMachines m_Machines;

private:
	friend class CNetObject;

	// Called by objects as their id and name change.
	void MapId(CNetObject* pObject, int32_t id);
	void UnmapId(CNetObject* pObject, int32_t id);
	void MapName(CNetObject* pObject, const std::string& name);
	void UnmapName(CNetObject* pObject, const std::string& name);

	// Sync records of one round, by slot, each written once and copied for every client:
	// a body cannot differ between clients, and no script runs while the round lasts.
	struct tSyncRecords
	{
		static constexpr uint32_t NOT_WRITTEN = UINT32_MAX;
		std::vector<uint8_t> m_Bytes;
		// [begin, end) in m_Bytes; begin NOT_WRITTEN until first needed, begin == end when
		// the record could not be written.
		std::vector<uint32_t> m_Begin;
		std::vector<uint32_t> m_End;
	};

	// With a slot list, only those slots are looked at (in that order, which is slot order).
	void CreateObjectsAsNeeded(CNetMachine* pMachine, const std::vector<uint32_t>* pSlots);
	void DeleteFarAwayStuff(CNetMachine* pMachine, const std::vector<uint32_t>* pSlots);
	// A streaming round that first walks the objects once for every client, so that each
	// object is read from memory once per round, and gives each client's exact pass only
	// the slots where something may change. Only when no script watches streaming: a
	// handler could change anything between one client's pass and the next.
	void StreamAllPrefiltered();

	// Appends u16 length, identifier and bodies; false (and nothing appended) on failure.
	bool WriteRecord(Packet* pPacket, CNetObject* pObject, bool create);
	// The object's sync record (u16 length included) in the round's records, written on
	// first use; false when it cannot be written.
	bool FindSyncRecord(size_t slot, tSyncRecords& records, uint32_t& begin, uint32_t& end);
	void SendSync(CNetMachine* pMachine, ePacketPriority priority, ePacketFlags flags, tSyncRecords* pRecords);
	bool TriggerStreamEvent(EventHandlers::CEventType* pType, CNetObject* pObject, CNetMachine* pMachine);
	void LogMalformed(const char* what, CNetMachine* pMachine);

	std::array<Strong<CNetObject>, MAX_OBJECTS> m_Objects;
	size_t m_uObjectCount = 0;
	// No slot below this one is free.
	size_t m_uFirstFree = 0;
	// Registered objects that came with a parent id; without any, registration skips the
	// search for children waiting for their parent.
	size_t m_uObjectsWithParentId = 0;
	// One past the highest used slot, so loops skip the unused tail.
	size_t m_uSlotEnd = 0;
	std::unordered_map<int32_t, CNetObject*> m_IdMap;
	std::unordered_map<std::string, CNetObject*> m_NameMap;
	int32_t m_iNextId = 0;

	EventHandlers::CEventHandlers* m_pEventHandlers = nullptr;
	EventHandlers::CEventType* m_pOnElementStreamIn = nullptr;
	EventHandlers::CEventType* m_pOnElementStreamOut = nullptr;
	EventHandlers::CEventType* m_pOnElementDestroy = nullptr;

	tNetSchedule m_Schedule;
	uint64_t m_uNextStreamTime = 0;
	uint64_t m_uNextSyncTime = 0;
	// Scratch space for one record, reused so that a round allocates nothing per object.
	Strong<CUnlimitedStream> m_pRecord;
	tSyncRecords m_SyncRecords;
};

} // namespace Vantor3D
