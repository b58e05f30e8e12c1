// Sync distribution and the object packets that clients send. Sync list (4), both
// ways: u16 count, then per record u16 length, i32 type, i32 id and the sync body; the
// length covers the identifier and the body, so a reader can skip a record it cannot
// use. Sync is the only traffic on channel 1.
#include "Multiplayer/NetObjectMgr.h"

#include <limits>

#include "Engine/VantorContext.h"
#include "Engine/VantorCounters.h"
#include "Engine/VantorScriptClock.h"
#include "Engine/VantorStream.h"
#include "Network/PacketReader.h"
#include "Network/Protocol.h"
#include "../Engine/StreamBounds.h"

namespace Vantor3D
{

namespace
{

// Channel passed to SendPacket for each sync packet sent from this file.
constexpr uint8_t SYNC_CHANNEL = 1;
// The i32 type plus the i32 id: 4 + 4 = 8 bytes of a record's length that come before the body, so
// a length below 8 cannot be a valid record.
constexpr uint16_t RECORD_IDENTIFIER_SIZE = 8;

// Inbound object packets read like every other packet: the whole field or a failure.
template<class T>
bool ReadValue(Stream* pStream, T& out)
{
	return CPacketReader(pStream).Read(out).Ok();
}

} // namespace

void CNetObjectMgr::SendSync(CNetMachine* pMachine, ePacketPriority priority, ePacketFlags flags)
{
	// With no shared record cache, each record is written straight into this machine's packet.
	SendSync(pMachine, priority, flags, nullptr);
}

// Writes a slot's record into the round's shared bytes the first time any machine needs it, and
// remembers where it lies, so later machines in the same round copy it instead of writing it
// again.
bool CNetObjectMgr::FindSyncRecord(size_t slot, tSyncRecords& records, uint32_t& begin, uint32_t& end)
{
	if (records.m_Begin[slot] == tSyncRecords::NOT_WRITTEN)
	{
		Packet record;
		const uint32_t uBegin = static_cast<uint32_t>(records.m_Bytes.size());
		records.m_Begin[slot] = uBegin;
		records.m_End[slot] = uBegin;
		// On failure begin equals end, so the slot counts as written and empty, and no later
		// machine retries it this round.
		if (!WriteRecord(&record, m_Objects[slot], false))
			return false;
		records.m_Bytes.insert(records.m_Bytes.end(), record.GetData(), record.GetData() + record.GetLength());
		records.m_End[slot] = static_cast<uint32_t>(records.m_Bytes.size());
	}
	begin = records.m_Begin[slot];
	end = records.m_End[slot];
	// An empty range, from a failed or zero-length record, means there is nothing to send for the
	// slot.
	return begin != end;
}

void CNetObjectMgr::SendSync(CNetMachine* pMachine, ePacketPriority priority, ePacketFlags flags, tSyncRecords* pRecords)
{
	if (!pMachine)
		return;
	Packet packet(PACKET_SYNC);
	// The count field is written here and rewritten after the loop, once the records have been
	// counted.
	CBinaryWriter(&packet).WriteUInt16(0);
	uint16_t usCount = 0;
	// Records that lie one after the other in the round's bytes (clients that have the
	// same objects see them in the same order) are copied as one run.
	uint32_t uRunBegin = 0;
	uint32_t uRunEnd = 0;
	// Copies the pending run from the shared bytes into the packet and empties it; a short write
	// makes SendSync return without sending anything.
	auto flushRun = [&] {
		bool bWritten = packet.Write(pRecords->m_Bytes.data() + uRunBegin, uRunEnd - uRunBegin) == uRunEnd - uRunBegin;
		uRunBegin = uRunEnd = 0;
		return bWritten;
	};
	// Stops at 65535 records so that the count fits its u16 field.
	for (size_t i = 0; i < m_uSlotEnd && usCount < std::numeric_limits<uint16_t>::max(); ++i)
	{
		CNetObject* pObject = m_Objects[i];
		if (!pObject || !pObject->HasFlag(NETOBJECTFLAG_SENDSYNC) || pObject->GetId() == INVALID_NETWORK_ID
			|| !pObject->IsCreatedFor(pMachine) || !pObject->CanSendSync(pMachine))
			continue;
		if (!pRecords)
		{
			if (WriteRecord(&packet, pObject, false))
				++usCount;
			continue;
		}
		uint32_t uBegin = 0;
		uint32_t uEnd = 0;
		if (!FindSyncRecord(i, *pRecords, uBegin, uEnd))
			continue;
		// An open run that this record does not continue is flushed first; for example, [0,20) and
		// [20,35) merge into [0,35), and a next record at [50,60) flushes [0,35) before starting a
		// new run.
		if (uRunEnd != uRunBegin && uBegin != uRunEnd && !flushRun())
			return;
		if (uRunEnd == uRunBegin)
			uRunBegin = uBegin;
		uRunEnd = uEnd;
		++usCount;
	}
	if (uRunEnd != uRunBegin && !flushRun())
		return;
	// A server sends nothing when no record applies; a client still sends a list with count 0.
	if (!usCount && m_bServer)
		return;
	// The count field lies directly after the header; the stream goes back to the end before
	// sending.
	packet.Seek(static_cast<long>(PACKET_HEADER_SIZE), SEEK_SET);
	CBinaryWriter(&packet).WriteUInt16(usCount);
	packet.Seek(0, SEEK_END);
	pMachine->SendPacket(&packet, priority, flags, SYNC_CHANNEL);
}

void CNetObjectMgr::SendSyncToAll(ePacketPriority priority, ePacketFlags flags)
{
	tSyncRecords& records = m_SyncRecords;
	// Each round starts with every slot unwritten, so each object's record is written at most once
	// and is shared by every joined machine.
	records.m_Bytes.clear();
	records.m_Begin.assign(m_uSlotEnd, tSyncRecords::NOT_WRITTEN);
	records.m_End.assign(m_uSlotEnd, 0);
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		Strong<CNetMachine> pMachine = m_Machines.GetMachine(i);
		if (!pMachine.IsNull() && pMachine->m_bJoined)
			SendSync(pMachine, priority, flags, &records);
	}
}

void CNetObjectMgr::Process(uint64_t now)
{
	// The next time counts from now, not from the missed deadline, so a late tick does not cause
	// catch-up rounds.
	if (now > m_uNextStreamTime)
	{
		m_uNextStreamTime = now + m_Schedule.m_uStreamInterval;
		uint64_t uStart = CScriptClock::Now();
		StreamAll();
		GetCounters().m_StreamRounds.Add(CScriptClock::Now() - uStart);
	}
	// Interval sync runs only under NETSYNC_INTERVAL; the time it takes is added to the sync
	// counter.
	if (m_Schedule.m_eSyncMethod == NETSYNC_INTERVAL && now > m_uNextSyncTime)
	{
		uint64_t uStart = CScriptClock::Now();
		SendSyncToAll(m_Schedule.m_eSyncPriority, m_Schedule.m_eSyncFlags);
		GetCounters().m_SyncRounds.Add(CScriptClock::Now() - uStart);
		m_uNextSyncTime = now + m_Schedule.m_uSyncInterval;
	}
}

void CNetObjectMgr::LogMalformed(const char* what, CNetMachine* pMachine)
{
	// Once per client: a broken or hostile client must not flood the log.
	if (!pMachine || pMachine->m_bReportedMalformed)
		return;
	pMachine->m_bReportedMalformed = true;
	Context::LogWarn("Malformed %s packet from %s (%i); further malformed object packets from this client are dropped "
					 "silently",
		what, pMachine->GetName(), pMachine->m_iIndex);
}

void CNetObjectMgr::ProcessSyncPacket(CNetMachine* pMachine, Stream* pStream)
{
	if (!pMachine || !pStream)
		return;
	// Keeps the machine alive for the whole call, whatever the object reads do to other
	// references.
	Strong<CNetMachine> pHoldMachine = pMachine;
	uint16_t usCount = 0;
	bool bComplete = ReadValue(pStream, usCount);
	bool bBadRecord = false;
	for (uint16_t i = 0; bComplete && i < usCount; ++i)
	{
		uint16_t usLength = 0;
		int32_t iType = 0;
		int32_t iId = INVALID_NETWORK_ID;
		int64_t iStart = pStream->Tell();
		// A bad identifier or a length below 8 ends the whole packet, because the records after it
		// can no longer be located.
		if (!ReadValue(pStream, usLength) || !ReadValue(pStream, iType) || !ReadValue(pStream, iId)
			|| usLength < RECORD_IDENTIFIER_SIZE)
		{
			bComplete = false;
			break;
		}
		// For example, a length of 20 gives a 12-byte body that starts 2 + 8 = 10 bytes after
		// iStart.
		uint64_t uBody = usLength - RECORD_IDENTIFIER_SIZE;
		int64_t iBodyStart = iStart + static_cast<int64_t>(sizeof(usLength)) + RECORD_IDENTIFIER_SIZE;
		if (uBody > GetRemainingBytes(pStream))
		{
			bComplete = false;
			break;
		}
		// A record whose id is unknown is skipped through the seek below.
		if (Strong<CNetObject> pObject = FromId(iId); !pObject.IsNull())
		{
			// The body sees only its own bytes, so a short record cannot eat the next one.
			Strong<Stream> pBody = Strong<Stream>::Adopt(new CStreamRangeStream(pStream, iBodyStart, uBody));
			// A failed record is only noted; the following records are still read.
			if (!pObject->ReadSyncPacket(pBody))
				bBadRecord = true;
		}
		// The position always moves by the declared length, however much the object actually read.
		pStream->Seek(static_cast<long>(iBodyStart + static_cast<int64_t>(uBody)), SEEK_SET);
	}
	if (!bComplete || bBadRecord)
		LogMalformed("sync", pMachine);
	// Under NETSYNC_REPLAY, each sync received from a machine with an index is answered with a
	// sync to that machine.
	if (m_Schedule.m_eSyncMethod == NETSYNC_REPLAY && pMachine->m_iIndex >= 0)
		SendSync(pMachine, m_Schedule.m_eSyncPriority, m_Schedule.m_eSyncFlags);
}

void CNetObjectMgr::ProcessDeletePacket(CNetMachine* pMachine, Stream* pStream)
{
	if (!pMachine || !pStream)
		return;
	Strong<CNetMachine> pHoldMachine = pMachine;
	uint16_t usCount = 0;
	if (!ReadValue(pStream, usCount))
	{
		LogMalformed("delete", pMachine);
		return;
	}
	for (uint16_t i = 0; i < usCount; ++i)
	{
		int32_t iId = INVALID_NETWORK_ID;
		if (!ReadValue(pStream, iId))
		{
			LogMalformed("delete", pMachine);
			return;
		}
		Strong<CNetObject> pObject = FromId(iId);
		if (pObject.IsNull())
			continue;
		pObject->SetCreatedFor(pMachine, false);
		// Deleting by the syncer destroys an object that must always exist for its syncer, and
		// ends the packet there.
		if (pObject->GetSyncer() == pMachine && pObject->HasFlag(NETOBJECTFLAG_ALWAYSEXISTFORSYNCER))
		{
			DestroyObject(pObject, true);
			return;
		}
		// A transient object is destroyed once no machine has it created any more.
		if (pObject->HasFlag(NETOBJECTFLAG_TRANSIENT) && pObject->GetLowestCreatedFor() < 0)
			DestroyObject(pObject, true);
	}
}

void CNetObjectMgr::ProcessSyncerRequest(CNetMachine* pMachine, Stream* pStream)
{
	if (!pMachine || !pStream)
		return;
	int32_t iId = INVALID_NETWORK_ID;
	if (!ReadValue(pStream, iId))
	{
		LogMalformed("syncer request", pMachine);
		return;
	}
	CNetObject* pObject = FromId(iId);
	// A forced syncer cannot be taken over by request.
	if (pObject && pObject->CanBeSyncer(pMachine) && !pObject->HasFlag(NETOBJECTFLAG_FORCEDSYNCER))
		pObject->SetSyncer(pMachine, false);
}

} // namespace Vantor3D
