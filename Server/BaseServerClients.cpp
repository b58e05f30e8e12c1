// The connection handshake and the client lifecycle: connect request checks in their
// fixed order, admission, join, quit and disconnect.
#include "BaseServer.h"

#include <cstring>
#include <strings.h>

#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorString.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;

namespace
{

constexpr size_t MAX_NAME_LENGTH = 31;
constexpr int PASSWORD_LENGTH_LIMIT = 4096;

const ePacketFlags RELIABLE = PACKETFLAGS_RELIABLE;

// The bracketed word of a refusal's log line.
const char* RefusalText(uint32_t reason)
{
	switch (reason)
	{
	case DISCONNECT_SERVER_FULL:
		return "SERVER FULL";
	case DISCONNECT_UNSUPPORTED_CLIENT:
		return "UNSUPPORTED CLIENT";
	case DISCONNECT_WRONG_GAME:
		return "WRONG GAME";
	case DISCONNECT_WRONG_PASSWORD:
		return "WRONG PASSWORD";
	case DISCONNECT_BANNED:
		return "BANNED";
	case DISCONNECT_INVALID_NICKNAME:
		return "INVALID NICKNAME";
	case DISCONNECT_NICKNAME_IN_USE:
		return "NICKNAME IN USE";
	default:
		return "REFUSED";
	}
}

} // namespace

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
	m_pOnPlayerConnect->Trigger(arguments, bPrevented);
	return !bPrevented;
}

void CBaseServer::Refuse(NetPeer peer, const char* subject, uint32_t reason)
{
	Context::LogWarn("CONNECT: %s revoked connection [%s]", subject, RefusalText(reason));
	DisconnectPeer(peer, reason);
}

// Checks 1 to 5 run here; the password check may finish on the verifier's thread, and
// the rest (ContinueConnectRequest) runs when its answer is in. Each group of fields is
// read whole, then checked once, in the order the checks are made.
void CBaseServer::HandleConnectRequest(const tIncomingPacket& packet)
{
	NetPeer peer = packet.m_pPeer;
	for (const auto& pending : m_PendingConnects)
	{
		if (pending.second.m_pPeer == peer)
			return;
	}

	tConnectRequest request;
	request.m_pPeer = peer;
	CIPAddress address;
	if (!GetPeerIP(peer, address) || !address.ToString(request.m_szAddress, sizeof(request.m_szAddress)))
	{
		DisconnectPeer(peer, DISCONNECT_ADDRESS);
		return;
	}
	const char* pAddress = request.m_szAddress;

	if (m_BanList.IsBanned(pAddress))
		return Refuse(peer, pAddress, DISCONNECT_BANNED);

	CPacketReader reader(packet.m_pStream);
	uint32_t uProtocol = 0;
	if (!reader.Read(uProtocol).Ok() || uProtocol != m_uNetworkVersion)
	{
		Context::LogWarn("CONNECT: %s (%d) revoked connection [UNSUPPORTED CLIENT]", pAddress, static_cast<int>(uProtocol));
		DisconnectPeer(peer, DISCONNECT_UNSUPPORTED_CLIENT);
		return;
	}

	uint32_t version[4] = {};
	if (!reader.ReadBytes(version, sizeof(version)))
		return Refuse(peer, pAddress, DISCONNECT_UNSUPPORTED_CLIENT);
	for (int i = 0; i < 4; ++i)
	{
		uint32_t uMinimum = static_cast<uint32_t>(m_MinClientVersion[i]);
		if (version[i] == uMinimum)
			continue;
		if (version[i] < uMinimum)
			return Refuse(peer, pAddress, DISCONNECT_UNSUPPORTED_CLIENT);
		break;
	}

	if (!reader.ReadText(request.m_Password, PASSWORD_LENGTH_LIMIT).Ok())
		return Refuse(peer, pAddress, DISCONNECT_WRONG_PASSWORD);

	// The rest of the request is read now; its checks run in order once the password passed.
	uint16_t usNameLength = 0;
	char szName[256] = {};
	reader.Read(usNameLength);
	if (!reader.Ok() || usNameLength == 0 || usNameLength > MAX_NAME_LENGTH || !reader.ReadBytes(szName, usNameLength))
		request.m_bInvalidName = true;
	else
	{
		UTF8String name(szName, strnlen(szName, usNameLength));
		request.m_Name.assign(name.CString(), name.GetLength());
		request.m_bInvalidName = request.m_Name.empty();
		request.m_bNoGame = !reader.Read(request.m_ucGame).Ok();
	}

	if (!m_Password.IsSet())
		return ContinueConnectRequest(request);

	uint64_t uTicket = m_PasswordVerifier.Submit(request.m_Password, m_Password.GetRecord());
	if (uTicket == 0)
	{
		// No worker: check here rather than let anyone in.
		if (!m_Password.Verify(request.m_Password.c_str()))
			return Refuse(peer, pAddress, DISCONNECT_WRONG_PASSWORD);
		return ContinueConnectRequest(request);
	}
	request.m_Password.clear();
	m_PendingConnects.emplace(uTicket, request);
}

void CBaseServer::FinishPasswordChecks()
{
	if (m_PendingConnects.empty())
		return;
	std::vector<CPasswordVerifier::tResult> results;
	m_PasswordVerifier.TakeResults(results);
	for (const CPasswordVerifier::tResult& result : results)
	{
		auto it = m_PendingConnects.find(result.m_uTicket);
		// The peer went away while its password was being checked.
		if (it == m_PendingConnects.end())
			continue;
		tConnectRequest request = std::move(it->second);
		m_PendingConnects.erase(it);
		if (!result.m_bMatches)
			Refuse(request.m_pPeer, request.m_szAddress, DISCONNECT_WRONG_PASSWORD);
		else
			ContinueConnectRequest(request);
	}
}

void CBaseServer::ContinueConnectRequest(const tConnectRequest& request)
{
	NetPeer peer = request.m_pPeer;
	if (request.m_bInvalidName)
		return Refuse(peer, request.m_szAddress, DISCONNECT_INVALID_NICKNAME);

	const char* pName = request.m_Name.c_str();
	bool bAccepted = false;
	for (int32_t iGame : m_AcceptedGames)
		bAccepted = bAccepted || iGame == request.m_ucGame;
	if (!bAccepted || request.m_bNoGame)
		return Refuse(peer, pName, DISCONNECT_WRONG_GAME);

	CNetMachines& machines = GetMachines();
	if (!m_bDuplicateNames)
	{
		for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		{
			CNetMachine* pOther = machines.GetMachine(i);
			if (pOther && strcasecmp(pOther->GetName(), pName) == 0)
				return Refuse(peer, pName, DISCONNECT_NICKNAME_IN_USE);
		}
	}

	if (m_uClientCount >= static_cast<size_t>(m_iMaxPlayers) || machines.GetFreeSlot() < 0)
		return Refuse(peer, pName, DISCONNECT_SERVER_FULL);

	AdmitClient(request);
}

void CBaseServer::AdmitClient(const tConnectRequest& request)
{
	CNetMachines& machines = GetMachines();
	int32_t iSlot = machines.GetFreeSlot();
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
	++m_uClientCount;
	m_pMasterlist->ClientJoined(pMachine);

	CArguments arguments(1);
	arguments.AddObject(pMachine);
	m_pOnPlayerJoin->Trigger(arguments);
	OnPlayerJoin(pMachine);
	SendCVars(pMachine);

	Packet accept(PACKET_ACCEPT);
	CBinaryWriter writer(&accept);
	writer.WriteInt32(iSlot);
	writer.WriteUInt16(m_usHTTPPort);
	writer.WriteString(m_HTTPURL.c_str(), m_HTTPURL.size());
	writer.WriteUInt16(m_usSyncInterval);
	writer.WriteUInt8(0);
	writer.WriteUInt8(static_cast<uint8_t>(m_iSyncMethod));
	pMachine->SendPacket(&accept, PACKETPRIORITY_LOW, RELIABLE, 0);

	SendGameMode(pMachine);

	Packet serverName(PACKET_SERVER_NAME);
	CBinaryWriter(&serverName).WriteString(m_szServerName);
	pMachine->SendPacket(&serverName, PACKETPRIORITY_LOW, RELIABLE, 0);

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

	Packet table(PACKET_CLIENT_TABLE);
	CBinaryWriter tableWriter(&table);
	uint16_t usOccupied = 0;
	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		usOccupied += machines.GetMachine(i) ? 1 : 0;
	tableWriter.WriteUInt16(usOccupied);
	tableWriter.WriteUInt16(static_cast<uint16_t>(m_iMaxPlayers));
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
	m_pOnPlayerJoined->Trigger(arguments);
	pMachine->SendPlayer();

	Packet complete(PACKET_JOIN_COMPLETE);
	pMachine->SendPacket(&complete, PACKETPRIORITY_LOW, RELIABLE, 0);
}

void CBaseServer::HandleQuit(const tIncomingPacket& packet)
{
	uint32_t uReason = DISCONNECT_QUIT;
	CPacketReader(packet.m_pStream).Read(uReason);
	OnPlayerDisconnect(packet.m_pPeer, uReason);
	DisconnectPeer(packet.m_pPeer, uReason);
}

void CBaseServer::OnDisconnect(NetPeer peer, uint32_t reason)
{
	// A password check still running for this peer must not admit whoever gets the peer next.
	for (auto it = m_PendingConnects.begin(); it != m_PendingConnects.end();)
	{
		if (it->second.m_pPeer == peer)
			it = m_PendingConnects.erase(it);
		else
			++it;
	}
	CNetServerCompatibilityShim::OnDisconnect(peer, reason);
}

void CBaseServer::OnPlayerDisconnect(NetPeer peer, uint32_t reason)
{
	if (reason == DISCONNECT_NICKNAME_IN_USE)
		return;
	CNetMachines& machines = GetMachines();
	Strong<CNetMachine> pMachine = machines.GetMachineFromPeer(peer);
	if (pMachine.IsNull())
		return;

	CArguments arguments(2);
	arguments.AddObject(pMachine);
	arguments.AddNumber(static_cast<int>(reason));
	m_pOnPlayerQuit->Trigger(arguments);

	// Drops the client's syncer and created-for state, then its player element.
	m_pManager->ReleaseMachine(pMachine);
	if (m_uClientCount)
		--m_uClientCount;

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

CNetMachine* CBaseServer::NewMachine(CNetObjectMgr* pManager)
{
	auto* pMachine = new CNetMachine(pManager);
	pMachine->SetReflectedClass(m_pClientClass);
	return pMachine;
}

void CBaseServer::OnPlayerJoin(CNetMachine*)
{
}

void CBaseServer::OnPlayerJoined(CNetMachine*)
{
}
