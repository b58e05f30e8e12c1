#include "Multiplayer/NetObjectMgr.h"

#include <limits>

#include "Engine/VantorStream.h"

namespace Vantor3D
{

CNetObjectMgr::CNetObjectMgr(CNetServer* pNetServer, bool server) : m_pNetServer(pNetServer), m_bServer(server)
{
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
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pMachine = m_Machines.GetMachine(i);
		if (pMachine && pMachine != pExcept && !pMachine->IsConsole())
			pMachine->SendPacket(pPacket, priority, flags, channel);
	}
}

CNetObject* CNetObjectMgr::GetObjectById(int32_t) const
{
	return nullptr;
}

bool CNetObjectMgr::IsCreatedFor(CNetObject*, CNetMachine*) const
{
	return false;
}

bool CNetObjectMgr::DestroyObject(CNetObject*, bool, bool)
{
	return false;
}

bool CNetObjectMgr::WriteData(Stream* pStream, const CArgumentMap* pData)
{
	CBinaryWriter writer(pStream);
	size_t uCount = pData ? pData->GetCount() : 0;
	if (uCount > std::numeric_limits<uint16_t>::max() || !writer.WriteUInt16(static_cast<uint16_t>(uCount)))
		return false;
	if (!pData)
		return true;
	for (const auto& [key, pValue] : pData->GetMap())
	{
		if (!writer.WriteString(key.data(), key.size()) || !writer.WriteUInt8(pValue->GetType())
			|| !pValue->Write(pStream))
			return false;
	}
	return true;
}

} // namespace Vantor3D
