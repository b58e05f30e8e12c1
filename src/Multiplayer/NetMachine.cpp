// Machines: one participant's record, its packets, and the table of 256 slots.
#include "Multiplayer/NetMachine.h"

#include "Engine/VantorStream.h"
#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/Protocol.h"

namespace Vantor3D
{

namespace
{

// Flag bits sent in SendUpdate and Write; an administrator console machine sends 3.
enum eMachineFlags : uint8_t
{
	MACHINEFLAG_ADMINISTRATOR = 1,
	MACHINEFLAG_CONSOLE = 2,
};

// Every machine packet to everyone starts with a one-entry count and the slot index.
void WriteMachineHeader(Packet& packet, int32_t index)
{
	CBinaryWriter writer(&packet);
	writer.WriteUInt16(1);
	writer.WriteInt32(index);
}

} // namespace

// The data map exists from construction on, so the data methods never test it for null.
CNetMachine::CNetMachine(CNetObjectMgr* pManager)
	: m_pManager(pManager)
	, m_pData(Strong<CArgumentMap>::Adopt(new CArgumentMap))
{
}

CNetMachine::~CNetMachine() = default;

bool CNetMachine::SendPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel)
{
	// A console machine has no peer and the client side has no server, so both get false without
	// anything being sent.
	if (m_bConsole || !m_pManager || !m_pManager->GetNetServer())
		return false;
	return m_pManager->GetNetServer()->SendPacket(m_pPeer, pPacket, priority, flags, channel);
}

// ---- Player

CNetObject* CNetMachine::GetPlayer()
{
	if (m_iPlayerId == INVALID_NETWORK_ID)
		return nullptr;
	// The player is looked up by id on each call. The cached pointer follows that lookup, becoming
	// null once the object is gone, and the lookup result is what is returned.
	CNetObject* pPlayer = m_pManager ? m_pManager->FromId(m_iPlayerId) : nullptr;
	if (pPlayer != m_pPlayer.GetPointer())
		m_pPlayer = pPlayer;
	return pPlayer;
}

void CNetMachine::SetPlayer(CNetObject* pPlayer)
{
	int32_t iPlayerId = pPlayer ? pPlayer->GetId() : INVALID_NETWORK_ID;
	// The id is compared too: an element may have been given its id after it was set.
	if (pPlayer == m_pPlayer.GetPointer() && iPlayerId == m_iPlayerId)
		return;
	// A server broadcasts the new id with the slot index to everyone; SendPlayer then tells this
	// machine's own client separately.
	m_pPlayer = pPlayer;
	m_iPlayerId = iPlayerId;
	if (pPlayer)
		pPlayer->SetName(GetName());
	if (m_pManager && m_pManager->IsServer())
	{
		Packet packet(PACKET_MACHINE_PLAYER);
		WriteMachineHeader(packet, m_iIndex);
		CBinaryWriter(&packet).WriteInt32(m_iPlayerId);
		m_pManager->SendEveryonePacket(&packet);
	}
	SendPlayer();
}

void CNetMachine::SendPlayer()
{
	if (!m_pManager || !m_pManager->IsServer() || !m_bJoined)
		return;
	// Until the element exists on this client, its id would mean nothing there.
	CNetObject* pPlayer = GetPlayer();
	int32_t iPlayerId = pPlayer && pPlayer->IsCreatedFor(this) ? pPlayer->GetId() : INVALID_NETWORK_ID;
	Packet packet(PACKET_PLAYER);
	CBinaryWriter(&packet).WriteInt32(iPlayerId);
	// Sent reliably on channel 0 at low priority.
	SendPacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0);
}

void CNetMachine::DespawnPlayer()
{
	CNetObject* pPlayer = GetPlayer();
	if (pPlayer && m_pManager)
		m_pManager->DestroyObject(pPlayer, true);
	// SetPlayer(nullptr) clears the id and broadcasts the cleared value after the object is
	// destroyed.
	SetPlayer(nullptr);
}

// ---- Data

bool CNetMachine::SetData(const char* key, const CArgument* pValue, bool sync)
{
	VASSERT(key);
	if (!key)
		return false;
	if (sync && m_pManager && m_pManager->IsServer())
	{
		Packet packet(PACKET_MACHINE_DATA);
		WriteMachineHeader(packet, m_iIndex);
		// The body after the header holds a one-entry count, the key, a type byte, and the value's
		// wire form.
		CBinaryWriter writer(&packet);
		writer.WriteUInt16(1);
		writer.WriteString(key);
		writer.WriteUInt8(pValue ? pValue->GetType() : static_cast<uint8_t>(ARGUMENT_NIL));
		// A value without a wire form would leave the clients a body they cannot read.
		if (!pValue || pValue->Write(&packet))
			m_pManager->SendEveryonePacket(&packet);
	}
	// The local map changes even when no packet went out; a nil or null value removes the key.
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

void CNetMachine::RemoveData(const char* key)
{
	// Removing a key that is not present sends nothing. The packet uses the same layout as
	// SetData, with a nil type byte and no value body.
	if (!key || !m_pData->Remove(key))
		return;
	if (m_pManager && m_pManager->IsServer())
	{
		Packet packet(PACKET_MACHINE_DATA);
		WriteMachineHeader(packet, m_iIndex);
		CBinaryWriter writer(&packet);
		writer.WriteUInt16(1);
		writer.WriteString(key);
		writer.WriteUInt8(ARGUMENT_NIL);
		m_pManager->SendEveryonePacket(&packet);
	}
}

void CNetMachine::ClearData()
{
	m_pData->Clear();
	if (m_pManager && m_pManager->IsServer())
	{
		// The clear packet carries only the header.
		Packet packet(PACKET_MACHINE_CLEAR_DATA);
		WriteMachineHeader(packet, m_iIndex);
		m_pManager->SendEveryonePacket(&packet);
	}
}

void CNetMachine::SendUpdate()
{
	if (!m_pManager || !m_pManager->IsServer())
		return;
	Packet packet(PACKET_CLIENT_FLAGS);
	WriteMachineHeader(packet, m_iIndex);
	uint8_t ucFlags = (m_bAdministrator ? MACHINEFLAG_ADMINISTRATOR : 0) | (m_bConsole ? MACHINEFLAG_CONSOLE : 0);
	CBinaryWriter(&packet).WriteUInt8(ucFlags);
	m_pManager->SendEveryonePacket(&packet);
}

bool CNetMachine::Write(Stream* pStream) const
{
	CBinaryWriter writer(pStream);
	uint8_t ucFlags = (m_bAdministrator ? MACHINEFLAG_ADMINISTRATOR : 0) | (m_bConsole ? MACHINEFLAG_CONSOLE : 0);
	CNetObject* pPlayer =
		m_iPlayerId != INVALID_NETWORK_ID && m_pManager ? m_pManager->FromId(m_iPlayerId) : nullptr;
	// The fields are written in a fixed order: flags, the low 8 bits of m_iGame (260 gives 4), the
	// player id, the name, then the data. The first failed write ends the method.
	if (!writer.WriteUInt8(ucFlags) || !writer.WriteUInt8(static_cast<uint8_t>(m_iGame & 0xFF))
		|| !writer.WriteInt32(pPlayer ? pPlayer->GetId() : INVALID_NETWORK_ID)
		|| !writer.WriteString(m_Name.data(), m_Name.size()))
		return false;
	// Stored values are copies of values that were accepted, so this cannot fail unless a
	// kind without a wire form got in.
	bool bWritten = CNetObjectMgr::WriteData(pStream, m_pData);
	VASSERT(bWritten);
	return bWritten;
}

// ---- Dimension

int32_t CNetMachine::GetDimension()
{
	CNetObject* pPlayer = GetPlayer();
	// Without a player the dimension is -1, so IsObjectOnMyDimension then matches only objects
	// whose root dimension is -1.
	return pPlayer ? pPlayer->GetRootDimension() : -1;
}

bool CNetMachine::IsObjectOnMyDimension(CNetObject* pObject)
{
	return pObject && pObject->GetRootDimension() == GetDimension();
}

// ---- The table

CNetMachine* CNetMachines::GetMachine(int32_t index) const
{
	// An index outside 0 to MAX_MACHINES - 1 gives null.
	if (index < 0 || index >= static_cast<int32_t>(MAX_MACHINES))
		return nullptr;
	return m_Machines[index];
}

void CNetMachines::SetMachine(int32_t index, CNetMachine* pMachine)
{
	if (index < 0 || index >= static_cast<int32_t>(MAX_MACHINES))
		return;
	// Out-of-range indices are ignored, and storing null frees the slot.
	m_Machines[index] = pMachine;
}

CNetMachine* CNetMachines::GetMachineFromPeer(NetPeer peer) const
{
	// The console has no peer; a null peer must not find it.
	if (!peer)
		return nullptr;
	for (const Strong<CNetMachine>& pMachine : m_Machines)
	{
		if (pMachine && pMachine->m_pPeer == peer)
			return pMachine;
	}
	return nullptr;
}

CNetMachine* CNetMachines::FindMachineFromPlayer(CNetObject* pPlayer) const
{
	if (!pPlayer)
		return nullptr;
	for (const Strong<CNetMachine>& pMachine : m_Machines)
	{
		// GetPlayer refreshes each machine's cached player as a side effect of the search.
		if (pMachine && pMachine->GetPlayer() == pPlayer)
			return pMachine;
	}
	return nullptr;
}

int32_t CNetMachines::GetFreeSlot() const
{
	// The lowest empty index is returned, or -1 when every slot is taken.
	for (size_t i = 0; i < MAX_MACHINES; ++i)
	{
		if (!m_Machines[i])
			return static_cast<int32_t>(i);
	}
	return -1;
}

size_t CNetMachines::GetPlayerCount() const
{
	size_t uCount = 0;
	for (const Strong<CNetMachine>& pMachine : m_Machines)
	{
		// Console machines are not counted as players.
		if (pMachine && !pMachine->IsConsole())
			++uCount;
	}
	return uCount;
}

void CNetMachines::ClearData()
{
	for (const Strong<CNetMachine>& pMachine : m_Machines)
	{
		if (pMachine)
			pMachine->ClearData();
	}
}

void CNetMachines::Clear()
{
	// Only the table's references are dropped, and any machine held elsewhere stays alive.
	for (Strong<CNetMachine>& pMachine : m_Machines)
		pMachine = nullptr;
}

} // namespace Vantor3D
