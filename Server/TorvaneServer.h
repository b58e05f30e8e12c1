// The game-specific server: the base server plus the map name, the game's client
// machines and its element manager.
#pragma once

#include "BaseServer.h"

#include <memory>

class CPeer2PeerSystem;
class CServerManager;
class CTorvaneServerManager;

class CTorvaneServer : public CBaseServer
{
public:
	CTorvaneServer();
	~CTorvaneServer() override;

	bool ParseConfig(const CServerConfiguration& config) override;
	// The game packets of peds and vehicles (109 to 128) from an admitted client; false for
	// any other id. Static, so that it runs on any element manager.
	static bool ProcessGamePacket(CServerManager* pManager, Vantor3D::CNetMachine* pMachine, uint32_t id,
		Vantor3D::Stream* pStream);
	void OnPlayerJoin(Vantor3D::CNetMachine* pMachine) override;
	// Packet 101 to that client, or to everyone when null.
	void SendMapName(Vantor3D::CNetMachine* pMachine) override;
	const char* GetMapName() const override { return m_Settings.m_szMapName; }

	// A CTorvaneClient, for the console and for every admitted client.
	Vantor3D::CNetMachine* NewMachine(Vantor3D::CNetObjectMgr* pManager) override;
	// Start-up, after the server exists: builds the element manager and hands it to the base.
	void CreateElementManager();
	// Null until CreateElementManager; owned by the base server.
	CTorvaneServerManager* GetElementManager() const { return m_pElementManager; }

private:
	// The map name request and the game packets, into the base server's packet table.
	void RegisterGamePackets();
	void HandleMapNameRequest(const tIncomingPacket& packet);
	void HandleGamePacket(const tIncomingPacket& packet);
	// Packets 146 and 147: elements a client made itself.
	void HandleLocalEntity(const tIncomingPacket& packet);

	CTorvaneServerManager* m_pElementManager = nullptr;
	std::unique_ptr<CPeer2PeerSystem> m_pPeer2Peer;
};
