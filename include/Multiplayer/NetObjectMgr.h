// The object manager: the machine table, the transport and (as elements arrive) the
// registry of networked objects that it streams and synchronises.
#pragma once

#include <cstdint>

#include "Multiplayer/NetMachine.h"
#include "Network/NetServer.h"

namespace Vantor3D
{

class CArgumentMap;
class CNetObject;
class Stream;

class CNetObjectMgr
{
public:
	CNetObjectMgr(CNetServer* pNetServer, bool server);
	virtual ~CNetObjectMgr() = default;
	CNetObjectMgr(const CNetObjectMgr&) = delete;
	CNetObjectMgr& operator=(const CNetObjectMgr&) = delete;

	bool IsServer() const { return m_bServer; }
	CNetServer* GetNetServer() const { return m_pNetServer; }
	CNetMachines& GetMachines() { return m_Machines; }

	// Priority low, reliable, to everyone, channel 0; only on the server.
	bool SendEveryonePacket(Packet* pPacket);
	// To every machine in the table except `pExcept` and the console.
	void SendPacketExcluding(Packet* pPacket, CNetMachine* pExcept, ePacketPriority priority = PACKETPRIORITY_LOW,
		ePacketFlags flags = PACKETFLAGS_RELIABLE, uint8_t channel = 0);
	// Null until networked objects exist.
	virtual CNetObject* GetObjectById(int32_t id) const;
	// Whether the object has been created for the machine's client.
	virtual bool IsCreatedFor(CNetObject* pObject, CNetMachine* pMachine) const;
	// Destroys a registered object, telling the clients when `inform` is set; false until
	// networked objects exist.
	virtual bool DestroyObject(CNetObject* pObject, bool inform, bool force = false);

	// The data map encoding shared by machines and objects: u16 count, then per entry the
	// key string, the u8 type tag and the value. False when a value has no wire form.
	static bool WriteData(Stream* pStream, const CArgumentMap* pData);

protected:
	CNetServer* m_pNetServer;
	bool m_bServer;
	CNetMachines m_Machines;
};

} // namespace Vantor3D
