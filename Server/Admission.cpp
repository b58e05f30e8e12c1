/*
 * Decides whether a transport peer becomes a client. Peers are tracked from connection until their
 * connect request arrives. The request is parsed whole, then checked in a fixed order: address,
 * ban, protocol, version, password, name, game, duplicate name and capacity. The password check
 * can go to a verifier and finish in a later frame, with the parsed request parked under its
 * ticket. Forget must run when a peer leaves, so that a late answer finds no pending entry. Every
 * refusal through Refuse logs the reason, counts it and disconnects the peer.
 */
#include "Admission.h"

#include <cstring>
#include <strings.h>

#include "BanList.h"
#include "ServerSettings.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorCounters.h"
#include "Engine/VantorString.h"
#include "Multiplayer/NetMachine.h"
#include "Network/NetServer.h"
#include "Network/PacketReader.h"
#include "Network/Protocol.h"
#include "Engine/VantorLogText.h"

using namespace Vantor3D;

namespace
{

// Longest accepted name in bytes; the short-circuit below never reads more than this into szName.
constexpr size_t MAX_NAME_LENGTH = 31;
// Upper bound handed to ReadText; a read that does not succeed is refused as a wrong password.
constexpr int PASSWORD_LENGTH_LIMIT = 4096;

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

CAdmission::CAdmission(IAdmissionHost& host, CNetServerCompatibilityShim& transport, const tServerSettings& settings,
	CBanList& banList)
	: m_Host(host), m_Transport(transport), m_Settings(settings), m_BanList(banList)
{
}

void CAdmission::Expect(NetPeer peer, uint64_t nowMs)
{
	// A repeat call for the same peer restarts its deadline.
	m_Expected[peer] = nowMs;
}

void CAdmission::DropLatePeers(uint64_t nowMs)
{
	// A timeout of 0 turns the deadline off; peers then leave m_Expected only through a request or
	// Forget.
	if (m_Settings.m_uConnectRequestTimeoutMs == 0)
		return;
	for (auto it = m_Expected.begin(); it != m_Expected.end();)
	{
		// Unsigned difference: with a timeout of 5000, a peer expected at 1000 is kept through
		// 6000 and dropped at 6001.
		if (nowMs - it->second <= m_Settings.m_uConnectRequestTimeoutMs)
		{
			++it;
			continue;
		}
		char szAddress[128] = {};
		m_Transport.GetPeerIP(it->first, szAddress, sizeof(szAddress));
		Context::LogWarn("CONNECT: %s dropped: no connect request within %u ms", szAddress,
			m_Settings.m_uConnectRequestTimeoutMs);
		m_Transport.DisconnectPeer(it->first, DISCONNECT_UNSUPPORTED_CLIENT);
		it = m_Expected.erase(it);
	}
}

void CAdmission::Forget(NetPeer peer)
{
	m_Expected.erase(peer);
	// Cancels every pending check of this peer, so no later answer continues for a peer handle the
	// transport may give out again.
	for (auto it = m_PendingConnects.begin(); it != m_PendingConnects.end();)
	{
		if (it->second.m_pPeer == peer)
		{
			m_PasswordVerifier.Cancel(it->first);
			it = m_PendingConnects.erase(it);
		}
		else
			++it;
	}
}

void CAdmission::Refuse(NetPeer peer, const char* subject, uint32_t reason)
{
	// The subject is the address before the name is known and the client's chosen name after,
	// hence LogSafe.
	Context::LogWarn(
		"CONNECT: %s revoked connection [%s]", LogSafe(subject ? subject : "").c_str(), RefusalText(reason));
	GetCounters().AddRefused(reason);
	m_Transport.DisconnectPeer(peer, reason);
}

// Checks 1 to 5 run here; the password check may finish on the verifier's thread, and
// the rest (Continue) runs when its answer is in. Each group of fields is
// read whole, then checked once, in the order the checks are made.
void CAdmission::HandleConnectRequest(const tIncomingPacket& packet)
{
	NetPeer peer = packet.m_pPeer;
	// The request arrived, so the deadline is over; a second request while this peer's password is
	// still being checked is ignored.
	m_Expected.erase(peer);
	for (const auto& pending : m_PendingConnects)
	{
		if (pending.second.m_pPeer == peer)
			return;
	}

	tConnectRequest request;
	request.m_pPeer = peer;
	CIPAddress address;
	// Without a readable address there is no subject to log, so this refusal is counted and
	// disconnected directly.
	if (!m_Transport.GetPeerIP(peer, address) || !address.ToString(request.m_szAddress, sizeof(request.m_szAddress)))
	{
		GetCounters().AddRefused(DISCONNECT_ADDRESS);
		m_Transport.DisconnectPeer(peer, DISCONNECT_ADDRESS);
		return;
	}
	const char* pAddress = request.m_szAddress;

	if (m_BanList.IsBanned(pAddress))
		return Refuse(peer, pAddress, DISCONNECT_BANNED);

	CPacketReader reader(packet.m_pStream);
	uint32_t uProtocol = 0;
	if (!reader.Read(uProtocol).Ok() || uProtocol != m_Settings.m_uNetworkVersion)
	{
		Context::LogWarn("CONNECT: %s (%d) revoked connection [UNSUPPORTED CLIENT]", pAddress, static_cast<int>(uProtocol));
		GetCounters().AddRefused(DISCONNECT_UNSUPPORTED_CLIENT);
		m_Transport.DisconnectPeer(peer, DISCONNECT_UNSUPPORTED_CLIENT);
		return;
	}

	uint32_t version[4] = {};
	if (!reader.ReadBytes(version, sizeof(version)))
		return Refuse(peer, pAddress, DISCONNECT_UNSUPPORTED_CLIENT);
	for (int i = 0; i < 4; ++i)
	{
		uint32_t uMinimum = static_cast<uint32_t>(m_Settings.m_MinClientVersion[i]);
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
	// A missing, empty, over-long or short name only sets a flag; the refusal waits in Continue
	// until the password has passed.
	if (!reader.Ok() || usNameLength == 0 || usNameLength > MAX_NAME_LENGTH || !reader.ReadBytes(szName, usNameLength))
		request.m_bInvalidName = true;
	else
	{
		// strnlen stops at an embedded NUL; a name whose converted text is empty is invalid.
		UTF8String name(szName, strnlen(szName, usNameLength));
		request.m_Name.assign(name.CString(), name.GetLength());
		request.m_bInvalidName = request.m_Name.empty();
		request.m_bNoGame = !reader.Read(request.m_ucGame).Ok();
	}

	if (!m_Settings.m_Password.IsSet())
		return Continue(request);

	m_PasswordVerifier.SetWorkerCount(m_Settings.m_uPasswordWorkers);
	uint64_t uTicket = m_PasswordVerifier.Submit(pAddress, request.m_Password, m_Settings.m_Password.GetRecord());
	// Ticket 0 means the verifier took no work.
	if (uTicket == 0)
	{
		// No worker: check here rather than let anyone in.
		if (!m_Settings.m_Password.Verify(request.m_Password.c_str()))
			return Refuse(peer, pAddress, DISCONNECT_WRONG_PASSWORD);
		return Continue(request);
	}
	// The plain password is cleared before the request is parked.
	request.m_Password.clear();
	m_PendingConnects.emplace(uTicket, request);
}

void CAdmission::FinishPasswordChecks()
{
	// With nothing pending, any result could only belong to a forgotten peer.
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
		// The entry is erased before Refuse or Continue, so it is already gone when the host
		// admits or disconnects.
		tConnectRequest request = std::move(it->second);
		m_PendingConnects.erase(it);
		if (!result.m_bMatches)
			Refuse(request.m_pPeer, request.m_szAddress, DISCONNECT_WRONG_PASSWORD);
		else
			Continue(request);
	}
}

void CAdmission::Continue(const tConnectRequest& request)
{
	NetPeer peer = request.m_pPeer;
	if (request.m_bInvalidName)
		return Refuse(peer, request.m_szAddress, DISCONNECT_INVALID_NICKNAME);

	const char* pName = request.m_Name.c_str();
	bool bAccepted = false;
	// An empty accepted-games list refuses every request.
	for (int32_t iGame : m_Settings.m_AcceptedGames)
		bAccepted = bAccepted || iGame == request.m_ucGame;
	if (!bAccepted || request.m_bNoGame)
		return Refuse(peer, pName, DISCONNECT_WRONG_GAME);

	CNetMachines& machines = m_Host.ClientSlots();
	if (!m_Settings.m_bDuplicateNames)
	{
		for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
		{
			CNetMachine* pOther = machines.GetMachine(i);
			// Case-insensitive, so "Bob" and "bob" clash.
			if (pOther && strcasecmp(pOther->GetName(), pName) == 0)
				return Refuse(peer, pName, DISCONNECT_NICKNAME_IN_USE);
		}
	}

	// Both the configured player limit and a free machine slot are needed; GetFreeSlot below 0
	// means none is left.
	if (m_Host.CountClients() >= static_cast<size_t>(m_Settings.m_iMaxPlayers) || machines.GetFreeSlot() < 0)
		return Refuse(peer, pName, DISCONNECT_SERVER_FULL);

	CountAdd(GetCounters().m_uAdmitted, 1);
	m_Host.Admit(request);
}

