// The connection handshake and the client lifecycle: connect request checks in their
// fixed order, admission, join, quit and disconnect.
#include "BaseServer.h"

#include <cstring>
#include <strings.h>

#include "ServerListing.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorString.h"
#include "Network/Packet.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;

namespace
{

constexpr size_t MAX_NAME_LENGTH = 31;
constexpr int PASSWORD_LENGTH_LIMIT = 4096;

const ePacketFlags RELIABLE = PACKETFLAGS_RELIABLE;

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

void CBaseServer::Refuse(NetPeer peer, const char* format, const char* subject, uint32_t reason)
{
	Context::LogWarn(format, subject);
	DisconnectPeer(peer, reason);
}

// Checks 1 to 5 run here; the password check may finish on the verifier's thread, and
// the rest (ContinueConnectRequest) runs when its answer is in.
void CBaseServer::HandleConnectRequest(NetPeer peer, Stream* pStream)
{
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
		return Refuse(peer, "CONNECT: %s revoked connection [BANNED]", pAddress, DISCONNECT_BANNED);

	CBinaryReader reader(pStream);
	uint32_t uProtocol = 0;
	if (!reader.ReadUInt32(&uProtocol) || uProtocol != m_uNetworkVersion)
	{
		Context::LogWarn("CONNECT: %s (%d) revoked connection [UNSUPPORTED CLIENT]", pAddress, static_cast<int>(uProtocol));
		DisconnectPeer(peer, DISCONNECT_UNSUPPORTED_CLIENT);
		return;
	}

	uint32_t version[4] = {};
	if (pStream->Read(version, sizeof(version)) != sizeof(version))
		return Refuse(peer, "CONNECT: %s revoked connection [UNSUPPORTED CLIENT]", pAddress, DISCONNECT_UNSUPPORTED_CLIENT);
	for (int i = 0; i < 4; ++i)
	{
		uint32_t uMinimum = static_cast<uint32_t>(m_MinClientVersion[i]);
		if (version[i] == uMinimum)
			continue;
		if (version[i] < uMinimum)
			return Refuse(peer, "CONNECT: %s revoked connection [UNSUPPORTED CLIENT]", pAddress, DISCONNECT_UNSUPPORTED_CLIENT);
		break;
	}

	int iPasswordLength = -1;
	bool bPasswordRead = reader.Read7BitEncodedInt(&iPasswordLength) && iPasswordLength >= 0
		&& iPasswordLength <= PASSWORD_LENGTH_LIMIT;
	if (bPasswordRead)
	{
		request.m_Password.resize(static_cast<size_t>(iPasswordLength));
		bPasswordRead = iPasswordLength == 0
			|| pStream->Read(request.m_Password.data(), request.m_Password.size()) == request.m_Password.size();
	}
	if (!bPasswordRead)
		return Refuse(peer, "CONNECT: %s revoked connection [WRONG PASSWORD]", pAddress, DISCONNECT_WRONG_PASSWORD);

	// The rest of the request is read now; its checks run in order once the password passed.
	uint16_t usNameLength = 0;
	reader.ReadUInt16(&usNameLength);
	if (usNameLength == 0 || usNameLength > MAX_NAME_LENGTH)
		request.m_bInvalidName = true;
	else
	{
		char szName[256] = {};
		pStream->Read(szName, usNameLength);
		UTF8String name(szName, strnlen(szName, usNameLength));
		request.m_Name.assign(name.CString(), name.GetLength());
		request.m_bInvalidName = request.m_Name.empty();
		reader.ReadUInt8(&request.m_ucGame);
	}

	if (!m_Password.IsSet())
		return ContinueConnectRequest(request);

	uint64_t uTicket = m_PasswordVerifier.Submit(request.m_Password, m_Password.GetRecord());
	if (uTicket == 0)
	{
		// No worker: check here rather than let anyone in.
		if (!m_Password.Verify(request.m_Password.c_str()))
			return Refuse(peer, "CONNECT: %s revoked connection [WRONG PASSWORD]", pAddress, DISCONNECT_WRONG_PASSWORD);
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
			Refuse(request.m_pPeer, "CONNECT: %s revoked connection [WRONG PASSWORD]", request.m_szAddress, DISCONNECT_WRONG_PASSWORD);
		else
			ContinueConnectRequest(request);
	}
}

void CBaseServer::ContinueConnectRequest(const tConnectRequest& request)
{
	NetPeer peer = request.m_pPeer;
	if (request.m_bInvalidName)
		return Refuse(peer, "CONNECT: %s revoked connection [INVALID NICKNAME]", request.m_szAddress, DISCONNECT_INVALID_NICKNAME);

	const char* pName = request.m_Name.c_str();
	bool bAccepted = false;
	for (int32_t iGame : m_AcceptedGames)
		bAccepted = bAccepted || iGame == request.m_ucGame;
	if (!bAccepted)
		return Refuse(peer, "CONNECT: %s revoked connection [WRONG GAME]", pName, DISCONNECT_WRONG_GAME);

	CNetMachines& machines = GetMachines();
	if (!m_bDuplicateNames)
	{
		for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		{
			CNetMachine* pOther = machines.GetMachine(i);
			if (pOther && strcasecmp(pOther->GetName(), pName) == 0)
				return Refuse(peer, "CONNECT: %s revoked connection [NICKNAME IN USE]", pName, DISCONNECT_NICKNAME_IN_USE);
		}
	}

	if (m_uClientCount >= static_cast<size_t>(m_iMaxPlayers) || machines.GetFreeSlot() < 0)
		return Refuse(peer, "CONNECT: %s revoked connection [SERVER FULL]", pName, DISCONNECT_SERVER_FULL);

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

	Packet accept(2);
	CBinaryWriter writer(&accept);
	writer.WriteInt32(iSlot);
	writer.WriteUInt16(m_usHTTPPort);
	writer.WriteString(m_HTTPURL.c_str(), m_HTTPURL.size());
	writer.WriteUInt16(m_usSyncInterval);
	writer.WriteUInt8(0);
	writer.WriteUInt8(static_cast<uint8_t>(m_iSyncMethod));
	pMachine->SendPacket(&accept, PACKETPRIORITY_LOW, RELIABLE, 0);

	SendGameMode(pMachine);

	Packet serverName(29);
	CBinaryWriter(&serverName).WriteString(m_szServerName);
	pMachine->SendPacket(&serverName, PACKETPRIORITY_LOW, RELIABLE, 0);

	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		CNetMachine* pOther = machines.GetMachine(i);
		if (!pOther || pOther == pMachine)
			continue;
		Packet joined(20);
		CBinaryWriter joinedWriter(&joined);
		joinedWriter.WriteUInt16(1);
		joinedWriter.WriteInt32(iSlot);
		if (pMachine->Write(&joined))
			pOther->SendPacket(&joined, PACKETPRIORITY_LOW, RELIABLE, 0);
	}

	Packet table(19);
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

void CBaseServer::HandleJoined(CNetMachine* pMachine)
{
	pMachine->m_bJoined = true;
	pMachine->m_bReady = true;

	Packet resources(8);
	m_pResourceMgr->WriteRunningResources(&resources);
	pMachine->SendPacket(&resources, PACKETPRIORITY_LOW, RELIABLE, 0);

	OnPlayerJoined(pMachine);
	CArguments arguments(1);
	arguments.AddObject(pMachine);
	m_pOnPlayerJoined->Trigger(arguments);
	pMachine->SendPlayer();

	Packet complete(14);
	pMachine->SendPacket(&complete, PACKETPRIORITY_LOW, RELIABLE, 0);
}

void CBaseServer::HandleQuit(NetPeer peer, Stream* pStream)
{
	uint32_t uReason = DISCONNECT_QUIT;
	if (pStream->Read(&uReason, sizeof(uReason)) != sizeof(uReason))
		uReason = DISCONNECT_QUIT;
	OnPlayerDisconnect(peer, uReason);
	DisconnectPeer(peer, uReason);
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

	Packet left(21);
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
