// The object manager's registry: registration and ids, names, destruction, sending
// helpers and the data map encoding.
#include "Multiplayer/NetObjectMgr.h"

#include <limits>

#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetObjectArgument.h"
#include "Network/Protocol.h"
#include "Scripting/EventHandlers.h"
#include "../Engine/StreamBounds.h"

namespace Vantor3D
{

using namespace EventHandlers;

CNetObjectMgr::CNetObjectMgr(CNetServer* pNetServer, bool server)
	: m_pNetServer(pNetServer)
	, m_bServer(server)
	, m_pRecord(Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream))
{
}

CNetObjectMgr::~CNetObjectMgr()
{
	Shutdown();
	// Objects that refused destruction live on as orphans that no longer reach the maps.
	for (Strong<CNetObject>& pObject : m_Objects)
	{
		if (pObject.IsNull())
			continue;
		// With the manager and id cleared, the object's destructor skips unmapping and its id
		// assert holds.
		pObject->m_pManager = nullptr;
		pObject->m_iId = INVALID_NETWORK_ID;
		pObject->m_Flags.Set(NETOBJECTFLAG_REGISTERED, false);
		pObject = nullptr;
	}
}

// An existing event type of the same name is reused, and argument 0, the element, becomes its
// source. Passing null only clears m_pEventHandlers and keeps the old type pointers.
void CNetObjectMgr::CreateEvents(CEventHandlers* pEventHandlers)
{
	m_pEventHandlers = pEventHandlers;
	if (!pEventHandlers)
		return;
	auto create = [pEventHandlers](const char* name, const char* description, int argumentCount, const char* arguments) {
		CEventType* pType = pEventHandlers->CreateEventType(name, description, argumentCount, true, arguments);
		if (!pType)
			pType = pEventHandlers->GetEventType(name);
		if (pType)
			pType->SetSourceArgument(0);
		return pType;
	};
	m_pOnElementStreamIn = create("OnElementStreamIn", "Called when an element is about to stream in", 2,
		"Element element, Client client");
	m_pOnElementStreamOut = create("OnElementStreamOut", "Called when an element is about to stream out", 2,
		"Element element, Client client");
	m_pOnElementDestroy = create("OnElementDestroy", "Called when an element is about to be destroyed", 1,
		"Element element");
}

void CNetObjectMgr::Shutdown()
{
	// RemoveHandlers runs on the three event types before objects are destroyed. The maps are
	// cleared last, after DestroyAllObjects has unmapped what it could.
	for (CEventType* pType : {m_pOnElementStreamIn, m_pOnElementStreamOut, m_pOnElementDestroy})
	{
		if (pType)
			pType->RemoveHandlers(nullptr);
	}
	DestroyAllObjects();
	m_pOnElementStreamIn = m_pOnElementStreamOut = m_pOnElementDestroy = nullptr;
	m_pEventHandlers = nullptr;
	m_IdMap.clear();
	m_NameMap.clear();
}

CNetObject* CNetObjectMgr::Create(int32_t)
{
	return nullptr;
}

// ---- Ids and names

CNetObject* CNetObjectMgr::FromId(int32_t id) const
{
	// Negative ids are rejected without a lookup.
	if (id < 0)
		return nullptr;
	auto it = m_IdMap.find(id);
	return it != m_IdMap.end() ? it->second : nullptr;
}

CNetObject* CNetObjectMgr::FromName(std::string_view name) const
{
	auto it = m_NameMap.find(std::string(name));
	return it != m_NameMap.end() ? it->second : nullptr;
}

// Ids are handed out from 1 upward, skipping ids in use, and a cursor outside 1..MAX_ALLOCATED_ID
// restarts at 1. For example, with ids 1 and 2 taken and the cursor at 1, this returns 3 and
// leaves the cursor at 4. The 0 written by UnmapId also maps to 1.
int32_t CNetObjectMgr::NextAvailableId()
{
	if (m_iNextId < 1 || m_iNextId > MAX_ALLOCATED_ID)
		m_iNextId = 1;
	while (m_IdMap.count(m_iNextId))
		m_iNextId = m_iNextId == std::numeric_limits<int32_t>::max() ? 1 : m_iNextId + 1;
	int32_t iId = m_iNextId;
	m_iNextId = iId == std::numeric_limits<int32_t>::max() ? 1 : iId + 1;
	return iId;
}

void CNetObjectMgr::MapId(CNetObject* pObject, int32_t id)
{
	// A later object mapped to the same id replaces the entry, and the earlier object's UnmapId
	// then does nothing.
	m_IdMap[id] = pObject;
}

void CNetObjectMgr::UnmapId(CNetObject* pObject, int32_t id)
{
	auto it = m_IdMap.find(id);
	if (it == m_IdMap.end() || it->second != pObject)
		return;
	m_IdMap.erase(it);
	// With no object left, ids start from 1 again.
	if (m_IdMap.empty())
		m_iNextId = 0;
}

void CNetObjectMgr::MapName(CNetObject* pObject, const std::string& name)
{
	m_NameMap[name] = pObject;
}

void CNetObjectMgr::UnmapName(CNetObject* pObject, const std::string& name)
{
	auto it = m_NameMap.find(name);
	if (it != m_NameMap.end() && it->second == pObject)
		m_NameMap.erase(it);
}

// ---- Registration and destruction

bool CNetObjectMgr::RegisterNetObject(CNetObject* pObject)
{
	// An already registered object succeeds unchanged, and a full table returns false.
	// m_uFirstFree is where the scan starts. m_uSlotEnd stays one past the highest used slot and
	// bounds every table loop.
	if (!pObject)
		return false;
	if (pObject->IsRegistered())
		return true;
	size_t uSlot = m_uFirstFree;
	while (uSlot < MAX_OBJECTS && m_Objects[uSlot])
		++uSlot;
	m_uFirstFree = uSlot;
	if (uSlot == MAX_OBJECTS)
		return false;

	m_Objects[uSlot] = pObject;
	if (pObject->m_iParentId != INVALID_NETWORK_ID)
		++m_uObjectsWithParentId;
	pObject->m_uArrayPosition = uSlot;
	pObject->m_Flags.Set(NETOBJECTFLAG_REGISTERED, true);
	++m_uObjectCount;
	if (uSlot >= m_uSlotEnd)
		m_uSlotEnd = uSlot + 1;
	// Only a manager with a net server assigns ids. An object left without an id skips the parent
	// linking below.
	if (pObject->GetId() == INVALID_NETWORK_ID && m_pNetServer)
		pObject->SetId(NextAvailableId());

	if (!pObject->m_pSyncData)
		pObject->CreateNetSyncData();
	if (!pObject->m_pBlender)
		pObject->CreateNetBlender();
	pObject->OnCreated();

	int32_t iId = pObject->GetId();
	if (iId == INVALID_NETWORK_ID)
		return true;
	// Either side of a parent link may have arrived first.
	if (CNetObject* pParent = FromId(pObject->m_iParentId); pParent && pParent->IsRegistered() && pParent != pObject)
		pObject->SetParent(pParent);
	// Links every registered child waiting for this id, so a child that arrived before its parent
	// is linked now. The loop stops early when no object has a parent id.
	for (size_t i = 0; i < m_uSlotEnd && m_uObjectsWithParentId; ++i)
	{
		CNetObject* pChild = m_Objects[i];
		if (pChild && pChild != pObject && pChild->m_iParentId == iId && pChild->GetParent() != pObject)
			pChild->SetParent(pObject);
	}
	return true;
}

// The second parameter is unused. The call fails for null, for an object already being deleted
// (which refuses reentry from handlers), or for one CanBeDeleted rejects. A handler can prevent
// destruction only for objects without an id.
bool CNetObjectMgr::DestroyObject(CNetObject* pObject, bool, bool force)
{
	if (!pObject || pObject->HasFlag(NETOBJECTFLAG_DELETING) || !pObject->CanBeDeleted())
		return false;
	// Handlers and the steps below may drop every other reference.
	Strong<CNetObject> pHold = pObject;
	pObject->SetFlag(NETOBJECTFLAG_DELETING, true);
	bool bPrevented = false;
	if (m_pOnElementDestroy)
	{
		CArguments arguments(1);
		arguments.AddObject(pObject);
		m_pOnElementDestroy->Trigger(arguments, bPrevented);
	}
	if (pObject->GetId() == INVALID_NETWORK_ID)
	{
		if (!force && bPrevented)
		{
			pObject->SetFlag(NETOBJECTFLAG_DELETING, false);
			return false;
		}
	}
	else
	{
		// The delete goes to everyone, and CREATED_FOR is cleared before the teardown. Later
		// change packets, such as those from ClearData and Remove, therefore reach no machine.
		SendDeletePacket(pObject);
		for (uint8_t& ucState : pObject->m_rgMachineState)
			ucState &= static_cast<uint8_t>(~CNetObject::MACHINESTATE_CREATED_FOR);
		pObject->m_iLowestCreatedFor = -1;
	}
	// An unregistered object returns here with DELETING still set, so later calls return false.
	if (!pObject->IsRegistered())
		return true;

	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pMachine = m_Machines.GetMachine(i);
		if (pMachine && pMachine->GetPlayer() == pObject)
			pMachine->SetPlayer(nullptr);
	}
	if (m_pEventHandlers)
		m_pEventHandlers->RemoveHandlersForObject(pObject);
	pObject->ClearData();
	pObject->Remove();

	pObject->SetId(INVALID_NETWORK_ID);
	pObject->m_iLowestCreatedFor = -1;
	pObject->m_rgMachineState.fill(CNetObject::MACHINESTATE_DEFAULT);
	pObject->ClearWeakReferences();
	pObject->SetResource(nullptr);

	// The slot is freed only if it still holds this object. Then m_uFirstFree moves back to it and
	// m_uSlotEnd shrinks past trailing empty slots. For example, with slots 0..4 used, freeing 4
	// gives 4, or 3 if slot 3 is empty too.
	size_t uSlot = pObject->m_uArrayPosition;
	VASSERT(uSlot < MAX_OBJECTS && m_Objects[uSlot] == pObject);
	if (uSlot < MAX_OBJECTS && m_Objects[uSlot] == pObject)
	{
		m_Objects[uSlot] = nullptr;
		--m_uObjectCount;
		if (pObject->m_iParentId != INVALID_NETWORK_ID)
			--m_uObjectsWithParentId;
		if (uSlot < m_uFirstFree)
			m_uFirstFree = uSlot;
		while (m_uSlotEnd > 0 && !m_Objects[m_uSlotEnd - 1])
			--m_uSlotEnd;
	}
	pObject->SetFlag(NETOBJECTFLAG_REGISTERED, false);
	if (m_IdMap.empty())
		m_iNextId = 0;
	return true;
}

void CNetObjectMgr::DestroyObjectsOfResource(CResource* pResource)
{
	if (!pResource)
		return;
	// Not forced. Each slot is read again when reached, so children already removed with their
	// parent are skipped.
	for (size_t i = 0; i < m_uSlotEnd; ++i)
	{
		CNetObject* pObject = m_Objects[i];
		if (pObject && pObject->GetResource() == pResource)
			DestroyObject(pObject, true);
	}
}

void CNetObjectMgr::DestroyAllObjects()
{
	for (size_t i = 0; i < m_uSlotEnd; ++i)
	{
		if (CNetObject* pObject = m_Objects[i])
			DestroyObject(pObject, true, true);
	}
}

// ---- Sending

bool CNetObjectMgr::SendObjectRelatedPacket(Packet* pPacket, CNetObject* pObject)
{
	// Server only. An object without an id returns false, and one created for no machine returns
	// true. Sends reliably to joined, non-console machines that have the object created.
	if (!m_bServer || !pObject || pObject->GetId() == INVALID_NETWORK_ID)
		return false;
	int32_t iFirst = pObject->GetLowestCreatedFor();
	if (iFirst < 0)
		return true;
	for (int32_t i = iFirst; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pMachine = m_Machines.GetMachine(i);
		if (pMachine && pMachine->m_bJoined && !pMachine->IsConsole() && pObject->IsCreatedFor(pMachine))
			pMachine->SendPacket(pPacket, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
	}
	return true;
}

bool CNetObjectMgr::SendEveryonePacket(Packet* pPacket)
{
	if (!m_bServer || !m_pNetServer)
		return false;
	return m_pNetServer->SendEveryonePacket(pPacket, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE | PACKETFLAGS_EVERYONE, 0);
}

void CNetObjectMgr::SendPacketExcluding(Packet* pPacket, CNetMachine* pExcept, ePacketPriority priority,
	ePacketFlags flags, uint8_t channel)
{
	if (!m_bServer)
		return;
	// There is no joined check here, unlike SendObjectRelatedPacket.
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pMachine = m_Machines.GetMachine(i);
		if (pMachine && pMachine != pExcept && !pMachine->IsConsole())
			pMachine->SendPacket(pPacket, priority, flags, channel);
	}
}

void CNetObjectMgr::SendDeletePacket(CNetObject* pObject)
{
	if (!pObject || pObject->GetId() == INVALID_NETWORK_ID)
		return;
	// A one-id delete list sent to everyone, including machines that never had the object created.
	Packet packet(PACKET_DELETE_LIST);
	CBinaryWriter writer(&packet);
	writer.WriteUInt16(1);
	writer.WriteInt32(pObject->GetId());
	SendEveryonePacket(&packet);
}

// ---- Data maps

namespace
{

// A value counts as writable only if it reports a size. Other entries are kept locally but never
// sent.
bool HasWireForm(const CArgument* pValue)
{
	size_t uSize;
	return pValue->GetSize(uSize);
}

size_t CountWritable(const CArgumentMap* pData)
{
	size_t uCount = 0;
	for (const auto& entry : pData->GetMap())
	{
		if (HasWireForm(entry.second))
			++uCount;
	}
	return uCount;
}

} // namespace

// Matches WriteData: 2 count bytes, then for each writable entry the key string, a 1-byte tag and
// the value. A key of size k with a 4-byte value adds GetStringSize(k)+5. Returns false, with out
// still set, above 65535 writable entries.
bool CNetObjectMgr::GetDataSize(const CArgumentMap* pData, size_t& out)
{
	size_t uTotal = sizeof(uint16_t);
	if (pData)
	{
		for (const auto& [key, pValue] : pData->GetMap())
		{
			size_t uSize;
			if (pValue->GetSize(uSize))
				uTotal += CBinaryWriter::GetStringSize(key.size()) + 1 + uSize;
		}
	}
	out = uTotal;
	return !pData || CountWritable(pData) <= std::numeric_limits<uint16_t>::max();
}

// The count and the loop use the same HasWireForm test, so the count matches the records written.
// A null map writes a count of 0.
bool CNetObjectMgr::WriteData(Stream* pStream, const CArgumentMap* pData)
{
	CBinaryWriter writer(pStream);
	size_t uCount = pData ? CountWritable(pData) : 0;
	if (uCount > std::numeric_limits<uint16_t>::max() || !writer.WriteUInt16(static_cast<uint16_t>(uCount)))
		return false;
	if (!uCount)
		return true;
	for (const auto& [key, pValue] : pData->GetMap())
	{
		if (!HasWireForm(pValue))
			continue;
		if (!writer.WriteString(key.data(), key.size()) || !writer.WriteUInt8(pValue->GetType())
			|| !pValue->Write(pStream))
			return false;
	}
	return true;
}

// Entries merge into the existing map: NIL removes a key and any other value overwrites it. A
// failure partway through leaves the entries read so far applied. A tag for which no argument is
// built fails the read.
bool CNetObjectMgr::ReadData(Stream* pStream, CArgumentMap* pData)
{
	uint16_t usCount = 0;
	if (!pData || !ReadExact(pStream, &usCount, sizeof(usCount)))
		return false;
	for (uint16_t i = 0; i < usCount; ++i)
	{
		std::string key;
		uint8_t ucTag = 0;
		if (!ReadLengthPrefixed(pStream, key) || !ReadExact(pStream, &ucTag, 1))
			return false;
		// The generic factory builds no element references; here the manager can resolve them.
		Strong<CArgument> pValue = Strong<CArgument>::Adopt(
			ucTag == ARGUMENT_NETOBJECT ? new CArgumentNetObject(this, nullptr) : CArgument::Create(ucTag));
		if (pValue.IsNull())
			return false;
		pValue->SetResolvingManager(this);
		if (!pValue->Read(pStream))
			return false;
		if (pValue->GetType() == ARGUMENT_NIL)
			pData->Remove(key);
		else
			pData->Set(key, pValue.Detach());
	}
	return true;
}

} // namespace Vantor3D
