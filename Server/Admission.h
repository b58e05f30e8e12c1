// Admission: a peer's connect request, its checks in their fixed order, the password
// check off the main thread, then admit or refuse. Admitting itself (a machine, the
// welcome packets) is the server's; admission only decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "PacketDispatcher.h"
#include "PasswordVerifier.h"
#include "Engine/VantorThreading.h"

class CBanList;
struct tServerSettings;

namespace Vantor3D
{
class CNetMachines;
class CNetServerCompatibilityShim;
}

// What admission asks of the server.
class IAdmissionHost
{
public:
	virtual ~IAdmissionHost() = default;
	// Admitted clients; the console is not counted.
	virtual size_t CountClients() const = 0;
	virtual Vantor3D::CNetMachines& ClientSlots() = 0;
	// Every check passed.
	virtual void Admit(const tConnectRequest& request) = 0;
};

class CAdmission
{
public:
	CAdmission(IAdmissionHost& host, Vantor3D::CNetServerCompatibilityShim& transport, const tServerSettings& settings,
		CBanList& banList);

	// The transport connected a peer: its connect request is due within the deadline.
	void Expect(Vantor3D::NetPeer peer, uint64_t nowMs);
	// Once a frame: peers whose connect request did not come in time are disconnected.
	// A request whose password is being checked is in time.
	void DropLatePeers(uint64_t nowMs);
	// Packet 1 from a peer without a machine.
	void HandleConnectRequest(const tIncomingPacket& packet);
	// Once a frame: requests whose password check has finished go on or are refused.
	void FinishPasswordChecks();
	// The peer went away: a password check still running must not admit whoever gets
	// the peer next.
	void Forget(Vantor3D::NetPeer peer);
	void Stop() { m_PasswordVerifier.Stop(); }

private:
	void Continue(const tConnectRequest& request);
	// Logs "CONNECT: <subject> revoked connection [<reason>]" and disconnects with the reason.
	void Refuse(Vantor3D::NetPeer peer, const char* subject, uint32_t reason);

	IAdmissionHost& m_Host;
	Vantor3D::CNetServerCompatibilityShim& m_Transport;
	const tServerSettings& m_Settings;
	CBanList& m_BanList;
	CPasswordVerifier m_PasswordVerifier;
	std::map<uint64_t, tConnectRequest> m_PendingConnects;
	// Connected peers that have not sent their connect request yet, and since when.
	std::map<Vantor3D::NetPeer, uint64_t> m_Expected;
};
