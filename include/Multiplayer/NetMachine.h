// One participant of the session (a connected client, or the server console) and
// the fixed table of 256 machine slots.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"
#include "Network/NetServer.h"

namespace Vantor3D
{

class CNetObject;
class CNetObjectMgr;
class Stream;

class CNetMachine : public CBaseObject
{
public:
	static constexpr int32_t CONSOLE_INDEX = 255;

	explicit CNetMachine(CNetObjectMgr* pManager);
	~CNetMachine() override;

	// False for the console and when the manager has no transport.
	bool SendPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);

	// The player id is the authority; the weak reference is refreshed from it.
	CNetObject* GetPlayer();
	void SetPlayer(CNetObject* pPlayer);
	// Packet 5 to this machine (server side, joined machines only).
	void SendPlayer();
	void DespawnPlayer();

	// False when the value cannot be copied ("data is not storable").
	bool SetData(const char* key, const CArgument* pValue, bool sync);
	void RemoveData(const char* key);
	void ClearData();
	const CArgumentMap& GetData() const { return *m_pData; }
	// Packet 34 to everyone; call it when the administrator flag changes.
	void SendUpdate();
	// The machine record of the join packets.
	bool Write(Stream* pStream) const;

	const char* GetName() const { return m_Name.c_str(); }
	size_t GetNameLength() const { return m_Name.size(); }
	void SetName(const char* name) { m_Name = name ? name : ""; }
	int32_t GetDimension();
	bool IsObjectOnMyDimension(CNetObject* pObject);

	CNetObjectMgr* GetManager() const { return m_pManager; }
	bool IsConsole() const { return m_bConsole; }

	CNetObjectMgr* m_pManager;
	CIPAddress m_Address;
	NetPeer m_pPeer = nullptr;
	std::string m_GameName;
	int32_t m_iGame = -1;
	int32_t m_iIndex = -1;
	std::string m_Name;
	Weak<CNetObject> m_pPlayer;
	int32_t m_iPlayerId = -1;
	bool m_bJoined = false;
	bool m_bAdministrator = false;
	bool m_bConsole = false;
	bool m_bReady = true;
	// A malformed object packet from this client has been logged already.
	bool m_bReportedMalformed = false;

private:
	Strong<CArgumentMap> m_pData;
};

class CNetMachines
{
public:
	static constexpr size_t MAX_MACHINES = 256;

	CNetMachines() = default;
	~CNetMachines() { Clear(); }
	CNetMachines(const CNetMachines&) = delete;
	CNetMachines& operator=(const CNetMachines&) = delete;

	// Null above 255 or for an empty slot.
	CNetMachine* GetMachine(int32_t index) const;
	void SetMachine(int32_t index, CNetMachine* pMachine);
	CNetMachine* GetMachineFromPeer(NetPeer peer) const;
	CNetMachine* FindMachineFromPlayer(CNetObject* pPlayer) const;
	CNetMachine* GetOurMachine() const { return GetMachine(m_iOurMachine); }
	// Lowest empty slot from 0 upward, or -1.
	int32_t GetFreeSlot() const;
	// Occupied slots other than the console.
	size_t GetPlayerCount() const;
	size_t GetMaxPlayers() const { return MAX_MACHINES; }
	void ClearData();
	void Clear();

	int32_t m_iOurMachine = -1;

private:
	Strong<CNetMachine> m_Machines[MAX_MACHINES];
};

} // namespace Vantor3D
