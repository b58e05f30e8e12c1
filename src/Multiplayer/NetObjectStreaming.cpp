// Streaming: which objects exist on which client. Each round walks the registered
// objects once per joined client, in slot order. An object streams in below its
// stream-in distance and out beyond its stream-out distance; the gap between the two
// keeps an object at the edge from flapping. Create list (11): u16 count, then per
// record u16 length, i32 type, i32 id, create body, sync body. Delete list (12): u16
// count, then i32 ids.
#include "Multiplayer/NetObjectMgr.h"

#include <cmath>
#include <limits>

#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Network/Protocol.h"
#include "Scripting/EventHandlers.h"

namespace Vantor3D
{

using namespace EventHandlers;

namespace
{


// Lists start with a u16 count that is filled in once the records are known.
constexpr long LIST_COUNT_OFFSET = static_cast<long>(PACKET_HEADER_SIZE);

void BeginList(Packet& packet)
{
	CBinaryWriter(&packet).WriteUInt16(0);
}

void FinishList(Packet& packet, uint16_t count)
{
	packet.Seek(LIST_COUNT_OFFSET, SEEK_SET);
	CBinaryWriter(&packet).WriteUInt16(count);
	packet.Seek(0, SEEK_END);
}


bool KeptBySyncer(CNetObject* pObject, CNetMachine* pMachine)
{
	return pObject->HasFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER) && pObject->GetSyncer() == pMachine;
}

// The client's slot, dimension and player position, read once per client and round
// rather than once per object; refreshed after anything that may run scripts.
struct tViewpoint
{
	explicit tViewpoint(CNetMachine* pMachine) : m_pMachine(pMachine) { Refresh(); }

	void Refresh()
	{
		m_iIndex = m_pMachine->m_iIndex;
		m_iDimension = m_pMachine->GetDimension();
		CNetObject* pPlayer = m_pMachine->GetPlayer();
		m_bValid = pPlayer && pPlayer->GetPosition(m_vecPosition);
	}

	bool OnSameDimension(CNetObject* pObject) const
	{
		return pObject->HasFlag(NETOBJECTFLAG_ONALLDIMENSIONS) || pObject->GetRootDimension() == m_iDimension;
	}

	// As CNetObject::GetDistanceToMachine.
	bool DistanceTo(CNetObject* pObject, float& out) const
	{
		CVector3D vecObject;
		if (!m_bValid || !pObject->GetPosition(vecObject))
			return false;
		const float fX = vecObject.x - m_vecPosition.x;
		const float fY = vecObject.y - m_vecPosition.y;
		const float fZ = vecObject.z - m_vecPosition.z;
		out = std::sqrt(fX * fX + fY * fY + fZ * fZ);
		return true;
	}

	CNetMachine* m_pMachine;
	int32_t m_iIndex = -1;
	int32_t m_iDimension = -1;
	CVector3D m_vecPosition;
	bool m_bValid = false;
};

} // namespace

bool CNetObjectMgr::TriggerStreamEvent(CEventType* pType, CNetObject* pObject, CNetMachine* pMachine)
{
	if (!pType)
		return true;
	CArguments arguments(2);
	arguments.AddObject(pObject);
	arguments.AddObject(pMachine);
	bool bPrevented = false;
	pType->Trigger(arguments, bPrevented);
	return !bPrevented;
}

bool CNetObjectMgr::WriteRecord(Packet* pPacket, CNetObject* pObject, bool create)
{
	// Built aside so that a body that fails or grows too long leaves the list intact.
	CUnlimitedStream* pRecord = m_pRecord;
	pRecord->Reset();
	if (!pObject->WriteIdentifier(pRecord) || (create && !pObject->WriteCreatePacket(pRecord))
		|| !pObject->WriteSyncPacket(pRecord))
	{
		Context::LogError("Failed to write the %s record of element %i", create ? "create" : "sync", pObject->GetId());
		return false;
	}
	uint64_t uLength = pRecord->GetLength();
	if (uLength > std::numeric_limits<uint16_t>::max())
	{
		Context::LogError("The %s record of element %i is too long (%llu bytes)", create ? "create" : "sync",
			pObject->GetId(), static_cast<unsigned long long>(uLength));
		return false;
	}
	CBinaryWriter writer(pPacket);
	return writer.WriteUInt16(static_cast<uint16_t>(uLength)) && writer.Write(pRecord->GetData(), uLength);
}

void CNetObjectMgr::CreateObjectsAsNeeded(CNetMachine* pMachine, const std::vector<uint32_t>* pSlots)
{
	if (!pMachine || !pMachine->m_bJoined || !pMachine->m_bReady)
		return;
	Strong<CNetMachine> pHoldMachine = pMachine;
	tViewpoint viewpoint(pMachine);
	Packet packet(PACKET_CREATE_LIST);
	BeginList(packet);
	uint16_t usCount = 0;
	bool bSentPlayer = false;
	const size_t uEnd = pSlots ? pSlots->size() : m_uSlotEnd;
	for (size_t k = 0; k < uEnd && usCount < std::numeric_limits<uint16_t>::max(); ++k)
	{
		const size_t i = pSlots ? (*pSlots)[k] : k;
		// The table holds the object until a script runs; only then is it held here.
		CNetObject* pCandidate = m_Objects[i];
		if (!pCandidate || pCandidate->GetId() == INVALID_NETWORK_ID || pCandidate->IsCreatedForIndex(viewpoint.m_iIndex))
			continue;
		if (!viewpoint.OnSameDimension(pCandidate))
			continue;
		if (!pCandidate->HasFlag(NETOBJECTFLAG_NETWORKED) || !pCandidate->CanExistForMachine(pMachine))
			continue;
		if (!KeptBySyncer(pCandidate, pMachine) && pCandidate->HasFlag(NETOBJECTFLAG_DISTANCESTREAMING))
		{
			float fDistance;
			if (!viewpoint.DistanceTo(pCandidate, fDistance) || !(fDistance < pCandidate->GetStreamInDistance()))
				continue;
		}
		Strong<CNetObject> pObject = pCandidate;
		const bool bAllowed = TriggerStreamEvent(m_pOnElementStreamIn, pObject, pMachine);
		// A handler may have dropped the client, destroyed the object or moved the player.
		if (pMachine->m_iIndex < 0)
			return;
		viewpoint.Refresh();
		if (!bAllowed || pObject->GetId() == INVALID_NETWORK_ID)
			continue;
		// The client learns that it syncs the object from the create body. Objects that
		// want no syncer (dummies) get none.
		if (!pObject->GetSyncer() && !pObject->HasFlag(NETOBJECTFLAG_FORCEDSYNCER)
			&& pObject->HasFlag(NETOBJECTFLAG_FINDSYNCER))
			pObject->SetSyncer(pMachine, false);
		if (!WriteRecord(&packet, pObject, true))
			continue;
		++usCount;
		pObject->SetCreatedFor(pMachine, true);
		if (pMachine->GetPlayer() == pObject)
			bSentPlayer = true;
	}
	if (!usCount)
		return;
	FinishList(packet, usCount);
	pMachine->SendPacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
	if (bSentPlayer)
		pMachine->SendPlayer();
}

void CNetObjectMgr::DeleteFarAwayStuff(CNetMachine* pMachine, const std::vector<uint32_t>* pSlots)
{
	if (!m_bServer || !pMachine || !pMachine->m_bJoined)
		return;
	Strong<CNetMachine> pHoldMachine = pMachine;
	tViewpoint viewpoint(pMachine);
	Packet packet(PACKET_DELETE_LIST);
	BeginList(packet);
	uint16_t usCount = 0;
	const size_t uEnd = pSlots ? pSlots->size() : m_uSlotEnd;
	for (size_t k = 0; k < uEnd && usCount < std::numeric_limits<uint16_t>::max(); ++k)
	{
		const size_t i = pSlots ? (*pSlots)[k] : k;
		CNetObject* pCandidate = m_Objects[i];
		if (!pCandidate || !pCandidate->IsCreatedForIndex(viewpoint.m_iIndex))
			continue;
		bool bOut;
		if (!viewpoint.OnSameDimension(pCandidate))
			bOut = true;
		else if (!pCandidate->HasFlag(NETOBJECTFLAG_NETWORKED) || !pCandidate->CanExistForMachine(pMachine))
			bOut = true;
		else if (KeptBySyncer(pCandidate, pMachine) || !pCandidate->HasFlag(NETOBJECTFLAG_DISTANCESTREAMING))
			bOut = false;
		else
		{
			float fDistance;
			bOut = viewpoint.DistanceTo(pCandidate, fDistance) && fDistance > pCandidate->GetStreamOutDistance();
		}
		if (!bOut)
			continue;
		Strong<CNetObject> pObject = pCandidate;
		const bool bAllowed = TriggerStreamEvent(m_pOnElementStreamOut, pObject, pMachine);
		if (pMachine->m_iIndex < 0)
			return;
		viewpoint.Refresh();
		if (!bAllowed)
			continue;
		int32_t iId = pObject->GetId();
		if (iId == INVALID_NETWORK_ID || !pObject->IsCreatedFor(pMachine))
			continue;
		pObject->SetCreatedFor(pMachine, false);
		if (pObject->GetSyncer() == pMachine)
			pObject->SetSyncer(nullptr, false);
		// A destroyed object's id has already gone to everyone.
		if (pObject->HasFlag(NETOBJECTFLAG_TRANSIENT) && pObject->GetLowestCreatedFor() < 0
			&& DestroyObject(pObject, true))
			continue;
		CBinaryWriter(&packet).WriteInt32(iId);
		++usCount;
	}
	if (!usCount)
		return;
	FinishList(packet, usCount);
	pMachine->SendPacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
}

void CNetObjectMgr::FindSyncers()
{
	for (size_t i = 0; i < m_uSlotEnd; ++i)
	{
		CNetObject* pObject = m_Objects[i];
		if (!pObject || !pObject->HasFlag(NETOBJECTFLAG_FINDSYNCER) || pObject->GetSyncer()
			|| pObject->HasFlag(NETOBJECTFLAG_FORCEDSYNCER))
			continue;
		if (CNetMachine* pMachine = m_Machines.GetMachine(pObject->GetLowestCreatedFor()))
			pObject->SetSyncer(pMachine, false);
	}
}

void CNetObjectMgr::StreamAll()
{
	// Destroying a transient object on its last stream-out fires its destroy event too.
	const bool bWatched = (m_pOnElementStreamIn && m_pOnElementStreamIn->GetHandlerCount() > 0)
		|| (m_pOnElementStreamOut && m_pOnElementStreamOut->GetHandlerCount() > 0)
		|| (m_pOnElementDestroy && m_pOnElementDestroy->GetHandlerCount() > 0);
	if (!bWatched)
	{
		StreamAllPrefiltered();
		FindSyncers();
		return;
	}
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		Strong<CNetMachine> pMachine = m_Machines.GetMachine(i);
		if (pMachine.IsNull() || !pMachine->m_bJoined)
			continue;
		CreateObjectsAsNeeded(pMachine);
		DeleteFarAwayStuff(pMachine);
	}
	FindSyncers();
}

void CNetObjectMgr::StreamAllPrefiltered()
{
	struct tClient
	{
		Strong<CNetMachine> m_pMachine;
		tViewpoint m_Viewpoint;
		std::vector<uint32_t> m_Slots;
	};
	std::vector<tClient> clients;
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pMachine = m_Machines.GetMachine(i);
		if (pMachine && pMachine->m_bJoined)
			clients.push_back(tClient{pMachine, tViewpoint(pMachine), {}});
	}

	// A slot is listed for a client when the exact pass may create or delete it there;
	// listing too much costs time only, listing too little would be a fault.
	for (size_t i = 0; i < m_uSlotEnd; ++i)
	{
		CNetObject* pObject = m_Objects[i];
		if (!pObject)
			continue;
		const bool bNetworked = pObject->HasFlag(NETOBJECTFLAG_NETWORKED);
		const bool bDistance = pObject->HasFlag(NETOBJECTFLAG_DISTANCESTREAMING);
		const bool bMayKeepForSyncer = pObject->HasFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER);
		const bool bHasId = pObject->GetId() != INVALID_NETWORK_ID;
		CVector3D vecPosition;
		const bool bHasPosition = bDistance && pObject->GetPosition(vecPosition);
		for (tClient& client : clients)
		{
			const tViewpoint& view = client.m_Viewpoint;
			float fDistance = 0.0f;
			const bool bMeasured = bHasPosition && view.m_bValid;
			if (bMeasured)
			{
				const float fX = vecPosition.x - view.m_vecPosition.x;
				const float fY = vecPosition.y - view.m_vecPosition.y;
				const float fZ = vecPosition.z - view.m_vecPosition.z;
				fDistance = std::sqrt(fX * fX + fY * fY + fZ * fZ);
			}
			bool bListed;
			if (!pObject->IsCreatedForIndex(view.m_iIndex))
				bListed = bHasId && bNetworked && view.OnSameDimension(pObject)
					&& (!bDistance || bMayKeepForSyncer || (bMeasured && fDistance < pObject->GetStreamInDistance()));
			else
				// Kept for its syncer or not, far away is what streams a created object out.
				bListed = !view.OnSameDimension(pObject) || !bNetworked || !pObject->CanExistForMachine(client.m_pMachine)
					|| (bDistance && bMeasured && fDistance > pObject->GetStreamOutDistance());
			if (bListed)
				client.m_Slots.push_back(static_cast<uint32_t>(i));
		}
	}

	for (tClient& client : clients)
	{
		CNetMachine* pMachine = client.m_pMachine;
		if (pMachine->m_iIndex < 0)
			continue;
		// What earlier clients' passes did may have moved this client (its player gone
		// with a destroyed object): then its list no longer holds, and it gets a full pass.
		const tViewpoint now(pMachine);
		const bool bSameView = now.m_iIndex == client.m_Viewpoint.m_iIndex
			&& now.m_iDimension == client.m_Viewpoint.m_iDimension && now.m_bValid == client.m_Viewpoint.m_bValid
			&& (!now.m_bValid || now.m_vecPosition == client.m_Viewpoint.m_vecPosition);
		const std::vector<uint32_t>* pSlots = bSameView ? &client.m_Slots : nullptr;
		CreateObjectsAsNeeded(pMachine, pSlots);
		DeleteFarAwayStuff(pMachine, pSlots);
	}
}

void CNetObjectMgr::ReleaseMachine(CNetMachine* pMachine)
{
	if (!pMachine)
		return;
	Strong<CNetMachine> pHoldMachine = pMachine;
	int32_t iIndex = pMachine->m_iIndex;
	for (size_t i = 0; i < m_uSlotEnd; ++i)
	{
		Strong<CNetObject> pObject = m_Objects[i];
		if (pObject.IsNull())
			continue;
		// Created-for goes first, so that the leaving client is not told about the syncer.
		pObject->SetCreatedFor(pMachine, false);
		if (pObject->GetSyncer() == pMachine)
			pObject->SetSyncer(nullptr, false);
		if (iIndex >= 0 && iIndex < static_cast<int32_t>(CNetObject::MAX_MACHINES))
			pObject->m_rgMachineState[iIndex] = CNetObject::MACHINESTATE_DEFAULT;
		if (pObject->HasFlag(NETOBJECTFLAG_TRANSIENT) && pObject->GetLowestCreatedFor() < 0)
			DestroyObject(pObject, true);
	}
	pMachine->DespawnPlayer();
}

} // namespace Vantor3D
