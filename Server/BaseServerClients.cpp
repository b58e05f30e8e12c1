// The client lifecycle once admission has decided: admit, join, quit and disconnect.
#include "BaseServer.h"

#include <cstring>

#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorOS.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"
#include "Scripting/EventHandlers.h"
#include "Engine/VantorLogText.h"

using namespace Vantor3D;

namespace
{

const ePacketFlags RELIABLE = PACKETFLAGS_RELIABLE;

} // namespace

// The address stays empty when GetPeerIP fails. The connect event's scripts may veto, and a veto
// returns false.
bool CBaseServer::OnPlayerConnect(NetPeer peer)
{
	CIPAddress address;
	char szAddress[256] = {};
	if (GetPeerIP(peer, address))
		address.ToString(szAddress, sizeof(szAddress));
	Context::Log("CONNECT: %s is attempting to connect", szAddress);

	CArguments arguments(1);
	arguments.AddString(szAddress);
	bool bPrevented = false;
	m_Events.m_pOnPlayerConnect->Trigger(arguments, bPrevented);
	return !bPrevented;
}

// The slot comes from GetFreeSlot unchecked. The machine is placed in its slot, its chat bucket is
// reset and the count is raised before the join event, so scripts already find it. The client then
// receives, in order: CVars, the accept packet (slot, HTTP port and URL, sync interval, a zero
// byte, sync method), game mode and server name. After that the other clients are told of it, and
// last it receives the table of clients.
void CBaseServer::Admit(const tConnectRequest& request)
{
	CNetMachines& machines = GetMachines();
	int32_t iSlot = machines.GetFreeSlot();
	// Adopt takes over the reference that NewMachine's `new` created.
	Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(NewMachine(m_pManager.get()));
	pMachine->m_pPeer = request.m_pPeer;
	const char* pGameName = m_Games.FindName(request.m_ucGame);
	pMachine->m_GameName = pGameName ? pGameName : "";
	pMachine->m_iGame = request.m_ucGame;
	pMachine->m_iIndex = iSlot;
	GetPeerIP(request.m_pPeer, pMachine->m_Address);
	pMachine->SetName(request.m_Name.c_str());
	pMachine->m_bReady = false;
	machines.SetMachine(iSlot, pMachine);
	m_ChatLimit.Reset(iSlot);
	++m_uClientCount;
	{
		char szAddress[128] = {};
		pMachine->m_Address.ToString(szAddress, sizeof(szAddress));
		Context::Log("JOIN: %s joined in slot %d from %s", LogSafe(pMachine->GetName()).c_str(), iSlot, szAddress);
	}
	m_pMasterlist->ClientJoined(pMachine);

	CArguments arguments(1);
	arguments.AddObject(pMachine);
	m_Events.m_pOnPlayerJoin->Trigger(arguments);
	OnPlayerJoin(pMachine);
	SendCVars(pMachine);

	Packet accept(PACKET_ACCEPT);
	CBinaryWriter writer(&accept);
	writer.WriteInt32(iSlot);
	writer.WriteUInt16(m_Settings.m_usHTTPPort);
	writer.WriteString(m_Settings.m_HTTPURL.c_str(), m_Settings.m_HTTPURL.size());
	writer.WriteUInt16(m_Settings.m_usSyncInterval);
	writer.WriteUInt8(0);
	writer.WriteUInt8(static_cast<uint8_t>(m_Settings.m_iSyncMethod));
	pMachine->SendPacket(&accept, PACKETPRIORITY_LOW, RELIABLE, 0);

	SendGameMode(pMachine);

	Packet serverName(PACKET_SERVER_NAME);
	CBinaryWriter(&serverName).WriteString(m_Settings.m_szServerName);
	pMachine->SendPacket(&serverName, PACKETPRIORITY_LOW, RELIABLE, 0);

	// Each other client gets a joined packet holding a count of 1, the slot and the new machine's
	// own data. It is sent only when that data writes.
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pOther = machines.GetMachine(i);
		if (!pOther || pOther == pMachine)
			continue;
		Packet joined(PACKET_CLIENT_JOINED);
		CBinaryWriter joinedWriter(&joined);
		joinedWriter.WriteUInt16(1);
		joinedWriter.WriteInt32(iSlot);
		if (pMachine->Write(&joined))
			pOther->SendPacket(&joined, PACKETPRIORITY_LOW, RELIABLE, 0);
	}

	// The occupied count includes the new client, since it already holds its slot. Each occupied
	// slot is written as its index followed by that machine's data.
	Packet table(PACKET_CLIENT_TABLE);
	CBinaryWriter tableWriter(&table);
	uint16_t usOccupied = 0;
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		usOccupied += machines.GetMachine(i) ? 1 : 0;
	tableWriter.WriteUInt16(usOccupied);
	tableWriter.WriteUInt16(static_cast<uint16_t>(m_Settings.m_iMaxPlayers));
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		if (CNetMachine* pOther = machines.GetMachine(i))
		{
			tableWriter.WriteInt32(i);
			pOther->Write(&table);
		}
	}
	pMachine->SendPacket(&table, PACKETPRIORITY_LOW, RELIABLE, 0);
}

// Marks the client joined and ready and sends it the running resources. The hooks run, then
// SendPlayer, and JOIN_COMPLETE goes out last.
void CBaseServer::HandleJoined(const tIncomingPacket& packet)
{
	CNetMachine* pMachine = packet.m_pMachine;
	pMachine->m_bJoined = true;
	pMachine->m_bReady = true;

	Packet resources(PACKET_RESOURCES);
	m_pResourceMgr->WriteRunningResources(&resources);
	pMachine->SendPacket(&resources, PACKETPRIORITY_LOW, RELIABLE, 0);

	OnPlayerJoined(pMachine);
	CArguments arguments(1);
	arguments.AddObject(pMachine);
	m_Events.m_pOnPlayerJoined->Trigger(arguments);
	pMachine->SendPlayer();

	Packet complete(PACKET_JOIN_COMPLETE);
	pMachine->SendPacket(&complete, PACKETPRIORITY_LOW, RELIABLE, 0);
}

void CBaseServer::HandleQuit(const tIncomingPacket& packet)
{
	// This value stands as the default reason before the body is read.
	uint32_t uReason = DISCONNECT_QUIT;
	CPacketReader(packet.m_pStream).Read(uReason);
	OnPlayerDisconnect(packet.m_pPeer, uReason);
	// The player's state is cleaned up before the peer itself is disconnected.
	DisconnectPeer(packet.m_pPeer, uReason);
}

void CBaseServer::OnConnect(NetPeer peer)
{
	// Admission records the peer with its connect time before the base class handles it.
	m_Admission.Expect(peer, OS::GetMillisecondsSinceStart());
	CNetServerCompatibilityShim::OnConnect(peer);
}

void CBaseServer::OnDisconnect(NetPeer peer, uint32_t reason)
{
	m_Admission.Forget(peer);
	CNetServerCompatibilityShim::OnDisconnect(peer, reason);
}

void CBaseServer::OnPlayerDisconnect(NetPeer peer, uint32_t reason)
{
	// A nickname-in-use disconnect, or a peer with no machine, ends here with nothing logged or
	// announced.
	if (reason == DISCONNECT_NICKNAME_IN_USE)
		return;
	CNetMachines& machines = GetMachines();
	Strong<CNetMachine> pMachine = machines.GetMachineFromPeer(peer);
	if (pMachine.IsNull())
		return;

	{
		char szAddress[128] = {};
		pMachine->m_Address.ToString(szAddress, sizeof(szAddress));
		// The code as the transport reports it; a disconnect the server started arrives as 0.
		Context::Log("QUIT: %s left slot %d from %s (reason %u)", LogSafe(pMachine->GetName()).c_str(),
			pMachine->m_iIndex, szAddress, reason);
	}

	CArguments arguments(2);
	arguments.AddObject(pMachine);
	arguments.AddNumber(static_cast<int>(reason));
	// The quit event runs while the client still holds its slot and index.
	m_Events.m_pOnPlayerQuit->Trigger(arguments);

	// Drops the client's syncer and created-for state, then its player element.
	m_pManager->ReleaseMachine(pMachine);
	// The guard keeps the count from wrapping below zero.
	if (m_uClientCount)
		--m_uClientCount;

	// The slot is read before m_iIndex is set to -1. The local Strong keeps the machine alive
	// until this method returns.
	int32_t iSlot = pMachine->m_iIndex;
	m_pMasterlist->ClientLeft(iSlot);
	pMachine->m_iIndex = -1;
	machines.SetMachine(iSlot, nullptr);

	Packet left(PACKET_CLIENT_LEFT);
	CBinaryWriter writer(&left);
	writer.WriteUInt16(1);
	writer.WriteInt32(iSlot);
	m_pManager->SendEveryonePacket(&left);
}

// Each machine is bound to the script class, so scripts see it as a Client.
CNetMachine* CBaseServer::NewMachine(CNetObjectMgr* pManager)
{
	auto* pMachine = new CNetMachine(pManager);
	pMachine->SetReflectedClass(m_pClientClass);
	return pMachine;
}

// An empty hook; it runs after the join event and before the CVars are sent.
void CBaseServer::OnPlayerJoin(CNetMachine*)
{
}

// An empty hook; it runs before the joined event.
void CBaseServer::OnPlayerJoined(CNetMachine*)
{
}

size_t CBaseServer::CountClients() const
{
	return m_uClientCount;
}

CNetMachines& CBaseServer::ClientSlots()
{
	return GetMachines();
}
