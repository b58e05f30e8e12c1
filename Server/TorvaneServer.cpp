/*
 * The game-specific server: the game ids it accepts, the map name setting and its packet, and the
 * factories for the game's client machines and element manager.
 */
#include "TorvaneServer.h"

#include "Peer2PeerSystem.h"
#include "ServerConfiguration.h"
#include "TorvaneClient.h"
#include "TorvaneServerManager.h"
#include "Network/Packet.h"
#include "Network/Protocol.h"

using namespace Vantor3D;

CTorvaneServer::CTorvaneServer()
{
	// Registered in the constructor, so these names and ids exist before any settings are read.
	m_Games.Register(10, "torvane:one");
	m_Games.Register(11, "torvane:two");
	m_Games.Register(12, "torvane:three");
	m_Games.Register(13, "torvane:one_rm");
	RegisterGamePackets();
}

CTorvaneServer::~CTorvaneServer() = default;

bool CTorvaneServer::ParseConfig(const CServerConfiguration& config)
{
	if (!CBaseServer::ParseConfig(config))
		return false;
	// Read after the base settings succeed; without <mapname> the map name is empty.
	config.GetString("mapname", m_Settings.m_szMapName, sizeof(m_Settings.m_szMapName), "");
	return true;
}

void CTorvaneServer::OnPlayerJoin(CNetMachine* pMachine)
{
	// Every joining client gets the current map name packet.
	SendMapName(pMachine);
}

void CTorvaneServer::SendMapName(CNetMachine* pMachine)
{
	Packet packet(PACKET_MAP_NAME);
	CBinaryWriter(&packet).WriteString(m_Settings.m_szMapName);
	SendToClientOrEveryone(pMachine, packet);
}

CNetMachine* CTorvaneServer::NewMachine(CNetObjectMgr* pManager)
{
	auto* pMachine = new CTorvaneClient(pManager);
	// Each machine gets the script class for clients, so scripts see the console and every player
	// as client objects.
	pMachine->SetReflectedClass(GetClientClass());
	return pMachine;
}

void CTorvaneServer::CreateElementManager()
{
	auto pManager = std::make_unique<CTorvaneServerManager>(this);
	// A raw pointer is kept before ownership moves to the base. The peer-to-peer system is built
	// on the same manager and the same settings.
	m_pElementManager = pManager.get();
	m_pPeer2Peer = std::make_unique<CPeer2PeerSystem>(m_pElementManager, m_Settings);
	SetManager(std::move(pManager));
}
