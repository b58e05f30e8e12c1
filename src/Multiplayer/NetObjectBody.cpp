// The base object's create and sync bodies. Element classes append their own after
// these. Create body: i32 syncer index, i32 parent id, i32 dimension, name string,
// data map, then the sync data hook. The base sync body has no bytes.
#include "Multiplayer/NetObject.h"

#include "Engine/VantorOS.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetObjectMgr.h"
#include "../Engine/StreamBounds.h"

namespace Vantor3D
{

void CNetObject::RecordPacketTime()
{
	m_uLastPacketTime = OS::GetMillisecondsSinceStart();
}

bool CNetObject::RunSyncDataHook(Stream* pStream, bool reading)
{
	if (!m_pSyncData)
		return true;
	return reading ? m_pSyncData->Read(pStream) : m_pSyncData->Write(pStream);
}

bool CNetObject::WriteIdentifier(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	return writer.WriteInt32(m_iType) && writer.WriteInt32(m_iId);
}

bool CNetObject::WriteCreatePacket(Stream* pStream)
{
	CBinaryWriter writer(pStream);
	int32_t iParentId = m_pParent ? m_pParent->GetId() : INVALID_NETWORK_ID;
	if (!writer.WriteInt32(GetSyncerId()) || !writer.WriteInt32(iParentId) || !writer.WriteInt32(m_iDimension)
		|| !writer.WriteString(m_Name.data(), m_Name.size()) || !CNetObjectMgr::WriteData(pStream, m_pData))
		return false;
	RecordPacketTime();
	return RunSyncDataHook(pStream, false);
}

bool CNetObject::ReadCreatePacket(Stream* pStream)
{
	int32_t iSyncer = -1;
	int32_t iParentId = INVALID_NETWORK_ID;
	int32_t iDimension = 0;
	std::string name;
	if (!ReadExact(pStream, &iSyncer, sizeof(iSyncer)) || !ReadExact(pStream, &iParentId, sizeof(iParentId))
		|| !ReadExact(pStream, &iDimension, sizeof(iDimension)) || !ReadLengthPrefixed(pStream, name))
		return false;
	SetSyncerId(iSyncer);
	SetParentId(iParentId);
	m_iDimension = iDimension;
	// The body cannot tell an empty name from none; none is what an empty one means.
	SetName(name.empty() ? nullptr : name.c_str());
	if (!m_pManager || !m_pManager->ReadData(pStream, m_pData))
		return false;
	RecordPacketTime();
	return RunSyncDataHook(pStream, true);
}

bool CNetObject::WriteSyncPacket(Stream* pStream)
{
	bool bHooked = RunSyncDataHook(pStream, false);
	RecordPacketTime();
	return bHooked;
}

bool CNetObject::ReadSyncPacket(Stream* pStream)
{
	bool bHooked = RunSyncDataHook(pStream, true);
	RecordPacketTime();
	return bHooked;
}

} // namespace Vantor3D
