// Networked objects: identity, authority, hierarchy, per-machine state and data, and
// the small packets an object sends when one of its shared properties changes.
#include "Multiplayer/NetObject.h"

#include <cmath>

#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObjectArgument.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/Packet.h"
#include "Network/Protocol.h"
#include "Scripting/Resource.h"

namespace Vantor3D
{

namespace
{

// Change packets start with a one-entry count and the object's id.
void WriteChangeHeader(Packet& packet, int32_t id)
{
	// The count of 1 and the id come right after the packet header and before any body bytes, so
	// every change packet reads as a one-entry list naming this object.
	CBinaryWriter writer(&packet);
	writer.WriteUInt16(1);
	writer.WriteInt32(id);
}

} // namespace

// Every machine slot starts at MACHINESTATE_DEFAULT. The data map resolves element references
// through the same manager this object registers with.
CNetObject::CNetObject(CNetObjectMgr* pManager)
	: m_pManager(pManager)
	, m_pData(Strong<CArgumentMap>::Adopt(new CArgumentMap))
{
	m_rgMachineState.fill(MACHINESTATE_DEFAULT);
	m_pData->SetResolvingManager(pManager);
}

CNetObject::~CNetObject()
{
	// A destroy through the manager clears the id, parent and children before the last reference
	// goes, so these asserts catch an object released while still registered.
	VASSERT(GetId() == INVALID_NETWORK_ID);
	VASSERT(m_pParent == nullptr);
	VASSERT(m_uChildCount == 0);
	// Whatever the checks said, no map or relative may keep pointing here.
	if (m_pParent)
		SetParent(nullptr);
	DetachChildren();
	if (m_pManager)
	{
		// The unmap calls remove an entry only while it still points at this object, so an id or
		// name since taken by another object stays mapped.
		if (m_iId != INVALID_NETWORK_ID)
			m_pManager->UnmapId(this, m_iId);
		if (m_bNamed)
			m_pManager->UnmapName(this, m_Name);
	}
}

CArgument* CNetObject::CreateArgument()
{
	// The returned argument writes this object's id on the wire and resolves ids through this
	// object's manager.
	return new CArgumentNetObject(m_pManager, this);
}

// ---- Identity

void CNetObject::SetResource(CResource* pResource)
{
	m_pResource = pResource;
}

// The old id is unmapped before the new one is mapped, so setting the same id again leaves one
// current entry. INVALID_NETWORK_ID only unmaps. No change packet is sent.
void CNetObject::SetId(int32_t id)
{
	if (m_pManager && m_iId != INVALID_NETWORK_ID)
		m_pManager->UnmapId(this, m_iId);
	m_iId = id;
	if (m_pManager && id != INVALID_NETWORK_ID)
		m_pManager->MapId(this, id);
}

// Null means no name, while an empty string is still mapped as a name. The change is sent only
// once the object has an id. A cleared name goes out as an empty string, which ReadCreatePacket
// reads back as no name.
void CNetObject::SetName(const char* name)
{
	if (m_bNamed && m_pManager)
		m_pManager->UnmapName(this, m_Name);
	m_Name.clear();
	m_bNamed = name != nullptr;
	if (m_bNamed)
	{
		m_Name = name;
		if (m_pManager)
			m_pManager->MapName(this, m_Name);
	}
	if (m_iId == INVALID_NETWORK_ID)
		return;
	Packet body;
	CBinaryWriter(&body).WriteString(m_Name.data(), m_Name.size());
	SendChangePacket(PACKET_OBJECT_NAME, body.GetData(), body.GetLength());
}

// ---- Hierarchy and dimension

void CNetObject::SetParentId(int32_t id)
{
	// Only moves between an invalid and a valid parent id change the manager's count, and only for
	// registered objects, because RegisterNetObject and DestroyObject count the others. It stores
	// the id without linking any parent.
	if (m_pManager && IsRegistered())
	{
		if (m_iParentId == INVALID_NETWORK_ID && id != INVALID_NETWORK_ID)
			++m_pManager->m_uObjectsWithParentId;
		else if (m_iParentId != INVALID_NETWORK_ID && id == INVALID_NETWORK_ID)
			--m_pManager->m_uObjectsWithParentId;
	}
	m_iParentId = id;
}

// Returns false and changes nothing if the parent is unchanged, the new parent is full, or the new
// parent is this object or one of its descendants. The ancestor walk prevents a cycle. On success
// the object moves from the old parent's matching slot to the new parent's first empty slot. The
// new parent's id is then sent, or INVALID_NETWORK_ID when detaching. m_iParentId is left as it
// was.
bool CNetObject::SetParent(CNetObject* pParent)
{
	if (pParent == m_pParent)
		return false;
	// Checked before the old link is dropped, so a refused attach leaves the object where it was.
	if (pParent && pParent->m_uChildCount >= MAX_CHILDREN)
		return false;
	for (CNetObject* pAncestor = pParent; pAncestor; pAncestor = pAncestor->m_pParent)
	{
		if (pAncestor == this)
			return false;
	}
	if (m_pParent)
	{
		for (CNetObject*& pChild : m_pParent->m_rgChildren)
		{
			if (pChild == this)
			{
				pChild = nullptr;
				--m_pParent->m_uChildCount;
				break;
			}
		}
		m_pParent = nullptr;
	}
	if (pParent)
	{
		for (CNetObject*& pChild : pParent->m_rgChildren)
		{
			if (!pChild)
			{
				pChild = this;
				++pParent->m_uChildCount;
				break;
			}
		}
		m_pParent = pParent;
	}
	int32_t iParentId = pParent ? pParent->GetId() : INVALID_NETWORK_ID;
	SendChangePacket(PACKET_OBJECT_PARENT, &iParentId, sizeof(iParentId));
	return true;
}

// Unlike SetParent, this clears the links on both sides directly. It sends no parent packets and
// leaves each child's m_iParentId unchanged.
void CNetObject::DetachChildren()
{
	for (CNetObject*& pChild : m_rgChildren)
	{
		if (pChild)
		{
			pChild->m_pParent = nullptr;
			pChild = nullptr;
		}
	}
	m_uChildCount = 0;
}

// Called by DestroyObject. The object first leaves its parent. Then each child is destroyed with
// force set, and a child that cannot be deleted is only detached. The id stays mapped until
// DestroyObject clears it.
void CNetObject::Remove()
{
	if (m_pParent)
		SetParent(nullptr);
	for (size_t i = 0; i < MAX_CHILDREN; ++i)
	{
		Strong<CNetObject> pChild = m_rgChildren[i];
		if (pChild.IsNull())
			continue;
		// Destroying the child runs its own Remove, which detaches it from this object and empties
		// the slot the loop is on. The strong hold keeps the child alive through that.
		bool bDestroyed = m_pManager && m_pManager->DestroyObject(pChild, false, true);
		// A child that refuses destruction stays in the world, on its own.
		if (!bDestroyed && pChild->m_pParent == this)
			pChild->SetParent(nullptr);
	}
	if (m_bNamed && m_pManager)
		m_pManager->UnmapName(this, m_Name);
}

// Sends only on a real change, with the new dimension as a raw i32 body.
void CNetObject::SetDimension(int32_t dimension)
{
	if (dimension == m_iDimension)
		return;
	m_iDimension = dimension;
	SendChangePacket(PACKET_OBJECT_DIMENSION, &dimension, sizeof(dimension));
}

// ---- Authority

CNetMachine* CNetObject::GetSyncer() const
{
	return m_pSyncer;
}

int32_t CNetObject::GetSyncerId() const
{
	CNetMachine* pSyncer = m_pSyncer;
	// -1 means no syncer. This value is sent in syncer packets and in the create body.
	return pSyncer ? pSyncer->m_iIndex : -1;
}

// A new syncer sends its machine index, or -1, to the machines the object is created for. A
// transient object that loses or changes its syncer has ALWAYSEXISTFORSYNCER cleared, so it is no
// longer kept streamed in. FORCEDSYNCER follows forced whenever a machine is given, even the same
// one, and is cleared with null.
void CNetObject::SetSyncer(CNetMachine* pMachine, bool forced)
{
	bool bTransient = m_Flags.Has(NETOBJECTFLAG_TRANSIENT);
	if (pMachine != m_pSyncer.GetPointer())
	{
		if (!m_pSyncer.IsNull() && bTransient)
			m_Flags.Set(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, false);
		m_pSyncer = pMachine;
		if (m_iId != INVALID_NETWORK_ID && pMachine && m_pManager && pMachine == m_pManager->GetMachines().GetOurMachine())
			Context::Log("Became syncer of %i", m_iId);
		int32_t iIndex = GetSyncerId();
		SendChangePacket(PACKET_OBJECT_SYNCER, &iIndex, sizeof(iIndex));
	}
	if (pMachine)
		m_Flags.Set(NETOBJECTFLAG_FORCEDSYNCER, forced);
	else
	{
		m_Flags.Set(NETOBJECTFLAG_FORCEDSYNCER, false);
		if (bTransient)
			m_Flags.Set(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, false);
	}
}

// Ignored while a syncer is forced, so a syncer index from a create body cannot override a forced
// one.
void CNetObject::SetSyncerId(int32_t index)
{
	if (m_Flags.Has(NETOBJECTFLAG_FORCEDSYNCER))
		return;
	SetSyncer(m_pManager ? m_pManager->GetMachines().GetMachine(index) : nullptr, false);
}

// ---- Per-machine state

int32_t CNetObject::MachineIndex(CNetMachine* pMachine) const
{
	// Returns -1 for a null machine or an index outside m_rgMachineState. With -1, the setters
	// below do nothing and the getters return false.
	if (!pMachine || pMachine->m_iIndex < 0 || pMachine->m_iIndex >= static_cast<int32_t>(MAX_MACHINES))
		return -1;
	return pMachine->m_iIndex;
}

uint8_t CNetObject::GetMachineState(int32_t index) const
{
	if (index < 0 || index >= static_cast<int32_t>(MAX_MACHINES))
		return 0;
	return m_rgMachineState[index];
}

bool CNetObject::IsCreatedFor(CNetMachine* pMachine) const
{
	int32_t iIndex = MachineIndex(pMachine);
	return iIndex >= 0 && (m_rgMachineState[iIndex] & MACHINESTATE_CREATED_FOR) != 0;
}

// Keeps m_iLowestCreatedFor as the lowest index with CREATED_FOR set, or -1 if there is none.
// Setting a flag can only lower it, and clearing the lowest scans upward. For example, with 2 and
// 5 created, clearing 2 finds 5, and then clearing 5 gives -1. SendObjectRelatedPacket and
// FindSyncers start from this value.
void CNetObject::SetCreatedFor(CNetMachine* pMachine, bool value)
{
	int32_t iIndex = MachineIndex(pMachine);
	if (iIndex < 0)
		return;
	if (value)
	{
		m_rgMachineState[iIndex] |= MACHINESTATE_CREATED_FOR;
		if (m_iLowestCreatedFor < 0 || iIndex < m_iLowestCreatedFor)
			m_iLowestCreatedFor = iIndex;
		return;
	}
	m_rgMachineState[iIndex] &= static_cast<uint8_t>(~MACHINESTATE_CREATED_FOR);
	if (iIndex != m_iLowestCreatedFor)
		return;
	m_iLowestCreatedFor = -1;
	for (int32_t i = iIndex + 1; i < static_cast<int32_t>(MAX_MACHINES); ++i)
	{
		if (m_rgMachineState[i] & MACHINESTATE_CREATED_FOR)
		{
			m_iLowestCreatedFor = i;
			break;
		}
	}
}

bool CNetObject::ExistsFor(CNetMachine* pMachine) const
{
	int32_t iIndex = MachineIndex(pMachine);
	return iIndex >= 0 && (m_rgMachineState[iIndex] & MACHINESTATE_EXISTS_FOR) != 0;
}

void CNetObject::SetExistsFor(CNetMachine* pMachine, bool value)
{
	int32_t iIndex = MachineIndex(pMachine);
	if (iIndex < 0)
		return;
	if (value)
		m_rgMachineState[iIndex] |= MACHINESTATE_EXISTS_FOR;
	else
		m_rgMachineState[iIndex] &= static_cast<uint8_t>(~MACHINESTATE_EXISTS_FOR);
}

// Sets EXISTS_FOR in every slot, so the ExistsFor part of CanExistForMachine passes for every
// machine index.
void CNetObject::ClearExistsFor()
{
	for (uint8_t& ucState : m_rgMachineState)
		ucState |= MACHINESTATE_EXISTS_FOR;
}

// ---- Base behaviour

bool CNetObject::CanBeDeleted()
{
	return true;
}

// Needs both SENDSYNC and NETWORKED. An ONLYSYNCIFDETACHED object sends nothing while it has a
// parent.
bool CNetObject::CanSendSync()
{
	if (!m_Flags.Has(NETOBJECTFLAG_SENDSYNC) || !m_Flags.Has(NETOBJECTFLAG_NETWORKED))
		return false;
	return !(m_Flags.Has(NETOBJECTFLAG_ONLYSYNCIFDETACHED) && m_pParent);
}

// Also needs a syncer other than the target, so a syncer is never sent its own object's sync.
bool CNetObject::CanSendSync(CNetMachine* pMachine)
{
	if (!m_Flags.Has(NETOBJECTFLAG_SENDSYNC) || !m_Flags.Has(NETOBJECTFLAG_NETWORKED))
		return false;
	// The client simulates the attachment itself once it has the parent.
	if (m_Flags.Has(NETOBJECTFLAG_ONLYSYNCIFDETACHED) && m_pParent && m_pParent->IsCreatedFor(pMachine))
		return false;
	CNetMachine* pSyncer = m_pSyncer;
	return pSyncer && pSyncer != pMachine;
}

bool CNetObject::CanBeSyncer(CNetMachine*)
{
	return m_Flags.Has(NETOBJECTFLAG_NETWORKED);
}

bool CNetObject::CanExistForMachine(CNetMachine* pMachine)
{
	return m_Flags.Has(NETOBJECTFLAG_NETWORKED) && ExistsFor(pMachine) && m_Flags.Has(NETOBJECTFLAG_DEFAULTEXISTANCE);
}

void CNetObject::SetPosition(const CVector3D&)
{
}

// The base has no position. GetDistanceToMachine fails for it, and distance-streamed base objects
// never stream in by distance.
bool CNetObject::GetPosition(CVector3D&)
{
	return false;
}

void CNetObject::SetRotation(const CVector3D&)
{
}

bool CNetObject::GetRotation(CVector3D&)
{
	return false;
}

// Runs from RegisterNetObject after the slot, id, sync data and blender are set up, and before
// parent links are resolved.
void CNetObject::OnCreated()
{
}

// RegisterNetObject calls this only while m_pSyncData is null. The base creates none, so its
// bodies carry no hook bytes.
void CNetObject::CreateNetSyncData()
{
}

void CNetObject::CreateNetBlender()
{
}

bool CNetObject::GetDistanceToMachine(CNetMachine* pMachine, float& out)
{
	CNetObject* pPlayer = pMachine ? pMachine->GetPlayer() : nullptr;
	CVector3D vecPlayer;
	CVector3D vecObject;
	if (!pPlayer || !pPlayer->GetPosition(vecPlayer) || !GetPosition(vecObject))
		return false;
	float fX = vecObject.x - vecPlayer.x;
	float fY = vecObject.y - vecPlayer.y;
	float fZ = vecObject.z - vecPlayer.z;
	out = std::sqrt(fX * fX + fY * fY + fZ * fZ);
	return true;
}

// ---- Data

bool CNetObject::SetData(const char* key, const CArgument* pValue, bool sync)
{
	VASSERT(key);
	if (!key)
		return false;
	// The change is sent before the local map is updated, laid out as u16 1, key, type tag, then
	// the value. A null value sends a NIL tag with no value. A value that fails to write sends
	// nothing but is still stored. Without an id, SendChangePacket drops the change.
	if (sync)
	{
		Packet body;
		CBinaryWriter writer(&body);
		writer.WriteUInt16(1);
		writer.WriteString(key);
		writer.WriteUInt8(pValue ? pValue->GetType() : static_cast<uint8_t>(ARGUMENT_NIL));
		// A value without a wire form would leave the clients a body they cannot read.
		if (!pValue || pValue->Write(&body))
			SendChangePacket(PACKET_OBJECT_DATA, body.GetData(), body.GetLength());
	}
	// Null or NIL removes the key. Otherwise a clone is stored, and a failed clone returns false
	// with the map unchanged.
	if (!pValue || pValue->GetType() == ARGUMENT_NIL)
	{
		m_pData->Remove(key);
		return true;
	}
	CArgument* pCopy = pValue->Clone();
	if (!pCopy)
		return false;
	m_pData->Set(key, pCopy);
	return true;
}

CArgument* CNetObject::GetData(const char* key) const
{
	// A null key returns null without reaching the map.
	return key ? m_pData->Get(key) : nullptr;
}

void CNetObject::RemoveData(const char* key)
{
	// Sends the NIL entry SetData uses, but only when the key was present, so removing a missing
	// key is silent.
	if (!key || !m_pData->Remove(key))
		return;
	Packet body;
	CBinaryWriter writer(&body);
	writer.WriteUInt16(1);
	writer.WriteString(key);
	writer.WriteUInt8(ARGUMENT_NIL);
	SendChangePacket(PACKET_OBJECT_DATA, body.GetData(), body.GetLength());
}

void CNetObject::ClearData()
{
	m_pData->Clear();
	// Sent with an empty body even when the map was already empty.
	SendChangePacket(PACKET_OBJECT_CLEAR_DATA, nullptr, 0);
}

// ---- Packets

void CNetObject::SendChangePacket(uint32_t id, const void* body, size_t length)
{
	// Before an id is assigned, setters only change local state, and the create body carries that
	// state later. The manager then delivers the packet only to machines the object is created
	// for.
	if (!m_pManager || m_iId == INVALID_NETWORK_ID)
		return;
	Packet packet(id);
	WriteChangeHeader(packet, m_iId);
	if (length)
		packet.Write(body, length);
	m_pManager->SendObjectRelatedPacket(&packet, this);
}

} // namespace Vantor3D
