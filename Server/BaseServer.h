// The server object: the frame loop, the client lifecycle once admission has decided,
// and the parts it owns for the life of the process. The parts see the server only
// through the narrow interfaces they declare: admission (IAdmissionHost), the console
// (IConsoleHost), the listing (IListingSource) and the resource manager (IResourceHost).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Admission.h"
#include "BanList.h"
#include "ChatRateLimit.h"
#include "CVarSystem.h"
#include "FarrowGameProtocolHandler.h"
#include "FrameHistogram.h"
#include "NetGamesList.h"
#include "OperatorCommands.h"
#include "PacketDispatcher.h"
#include "ServerCommands.h"
#include "ServerEvents.h"
#include "ServerListing.h"
#include "ServerResourceMgr.h"
#include "ServerMonitor.h"
#include "ServerSettings.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorThreading.h"
#include "Database/DatabaseMgr.h"
#include "Multiplayer/HTTPMgr.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetServer.h"
#include "Network/Protocol.h"
#include "Scripting/CommandHandlers.h"

class CServerConfiguration;
class CServerConsole;
class CRConServer;

namespace Vantor3D
{
class CNetServer;
class CHttpServer;
class CElementChunk;
class CScripting;
class ReflectedClass;
namespace EventHandlers
{
class CEventHandlers;
class CEventType;
}
namespace TimerHandlers
{
class CTimerHandlers;
}
}

struct FrameTimeInfo
{
	double m_dAccumulator = 0.0;
	uint64_t m_uFrequency = 1;
	uint64_t m_uLastCounter = 0;
	uint32_t m_uSteps = 0;
	double m_dFixedStep = 1.0 / 60.0;
	double m_dDelta = 0.0;
	double m_dMaxFrameTime = 0.0625;
	int32_t m_iLimit = 4;
	double m_dTimeScale = 1.0;

	void Initialise();
	// Advances the clock to the counter value `now`.
	void Advance(uint64_t now);
};

class CBaseServer : public Vantor3D::CNetServerCompatibilityShim, private IAdmissionHost, private IConsoleHost,
	private IListingSource, private IResourceHost, private IOperatorHost
{
public:
	CBaseServer();
	~CBaseServer() override;
	CBaseServer(const CBaseServer&) = delete;
	CBaseServer& operator=(const CBaseServer&) = delete;

	virtual bool ParseConfig(const CServerConfiguration& config);

	// Start-up steps after the configuration; each logs its own failure.
	bool StartNetwork();
	bool StartRemoteConsole();
	bool StartHttpServer();
	void CreateConsoleClient();
	void StartConfiguredResources();
	void TriggerServerStart();

	// The frame clock starts counting from now.
	void InitialiseFrameClock() { m_FrameTime.Initialise(); }
	void MainLoop();
	virtual void OnProcess(const FrameTimeInfo* pFrame);

	// `exit`, `quit` and scripts: sets the quit flag, then the quit signal.
	void RequestQuit() override;
	// Async-signal-safe: only raises a flag that the loop and the input thread poll.
	static void SignalQuitFromSignalHandler();

	void SetRule(const char* name, const char* value) { m_Rules.SetRule(name, value); }

	// Transport events and packets (main thread), and query datagrams (servicing thread).
	bool ReceiveDatagram(Vantor3D::INetSocket* pSocket) override;
	void ProcessPacket(Vantor3D::NetPeer peer, uint32_t id, Vantor3D::Stream* pStream) override;
	bool OnPlayerConnect(Vantor3D::NetPeer peer) override;
	void OnPlayerDisconnect(Vantor3D::NetPeer peer, uint32_t reason) override;
	void OnConnect(Vantor3D::NetPeer peer) override;
	void OnDisconnect(Vantor3D::NetPeer peer, uint32_t reason) override;
	virtual Vantor3D::CNetMachine* NewMachine(Vantor3D::CNetObjectMgr* pManager);
	virtual void OnPlayerJoin(Vantor3D::CNetMachine* pMachine);
	virtual void OnPlayerJoined(Vantor3D::CNetMachine* pMachine);

	// Chat and server facts.
	void SendChat(Vantor3D::CNetMachine* pMachine, const char* text, size_t length, uint32_t colour);
	void SendChatExcept(Vantor3D::CNetMachine* pMachine, const char* text, size_t length, uint32_t colour);
	void UserChat(Vantor3D::CNetMachine* pMachine, const char* text, size_t length);
	void SendGameMode(Vantor3D::CNetMachine* pMachine);
	void SendCVars(Vantor3D::CNetMachine* pMachine);
	virtual void SendMapName(Vantor3D::CNetMachine* pMachine);
	virtual const char* GetMapName() const { return ""; }
	void SetServerName(const char* name);
	void SetGameMode(const char* gameMode);

	// Admitted clients; the console is not counted.
	size_t GetClientCount() const { return m_uClientCount; }
	Vantor3D::CNetObjectMgr* GetManager() const { return m_pManager.get(); }
	// Start-up: the game's element manager takes over from the plain object manager,
	// before any machine or element exists.
	void SetManager(std::unique_ptr<Vantor3D::CNetObjectMgr> pManager);
	Vantor3D::CNetMachines& GetMachines() { return m_pManager->GetMachines(); }
	Vantor3D::ReflectedClass* GetClientClass() const { return m_pClientClass; }
	CServerResourceMgr* GetResourceMgr() const { return m_pResourceMgr.get(); }
	Vantor3D::CCommandHandlers& GetCommandHandlers() { return *m_pResourceMgr->GetCommandHandlers(); }
	Vantor3D::CScripting* GetScripting() const { return m_pScripting; }
	Vantor3D::EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEventHandlers; }
	Vantor3D::TimerHandlers::CTimerHandlers* GetTimerHandlers() const { return m_pTimerHandlers; }
	Vantor3D::CNetMachine* GetConsoleClient() const override { return m_pConsoleClient; }
	bool IsQuitting() const override;
	CServerConsole& GetConsole() const { return *m_pConsole; }

	tServerSettings m_Settings;
	CVarSystem m_CVars;
	CRules m_Rules;
	CNetGamesList m_Games;

protected:
	// Subsystems that arrive later plug in here; each reports its own failures.
	virtual bool LoadModules(const Vantor3D::CElementChunk* pModules);
	virtual bool DefineScriptClasses();
	virtual void RefreshResources();
	// A resource listed in server.xml; `privileged` is its attribute text or null.
	virtual void OnConfiguredResource(const char* name, const char* privileged);
	// False with `found` false when no resource has that name.
	virtual bool StartResource(const char* name, bool& found);

	void CreateScripting();
	void RegisterServerFunctions();
	void RegisterClientClass();

	// The core ids into the packet table; the game server adds its own.
	void RegisterCorePackets();

	// What the resource manager asks.
	void SendToEveryone(Vantor3D::Packet& packet) override;
	void DestroyObjectsOfResource(Vantor3D::CResource* pResource) override;

	// A console `say`: chat as that speaker.
	void Say(Vantor3D::CNetMachine* pSpeaker, const char* text, size_t length) override;

	// Admission decided: the client gets a machine and the welcome packets.
	void Admit(const tConnectRequest& request) override;
	size_t CountClients() const override;
	Vantor3D::CNetMachines& ClientSlots() override;

	// What the operator commands ask.
	tOperatorStatus GetStatus() override;
	void DisconnectClient(Vantor3D::CNetMachine* pClient, uint32_t reason) override;
	void BanAddress(const char* address) override;
	uint32_t GetPing(Vantor3D::CNetMachine* pClient) override;
	std::vector<Vantor3D::tResourceTiming> GetScriptTimings() override;
	std::vector<tOperatorResource> GetResourceList() override;
	// Once a second while metrics are on: the page that /metrics serves.
	void PublishMetrics();
	// Join and quit.
	void HandleJoined(const tIncomingPacket& packet);
	void HandleQuit(const tIncomingPacket& packet);

	// Core packets from admitted clients.
	void HandleSync(const tIncomingPacket& packet);
	void HandleChat(const tIncomingPacket& packet);
	void HandleCommand(const tIncomingPacket& packet);
	// False when the client is over its chat and command limit; tells it once per flood.
	bool TakeChatAllowance(Vantor3D::CNetMachine* pMachine);
	void HandleNetworkEvent(const tIncomingPacket& packet);
	void HandleHandBack(const tIncomingPacket& packet);
	void HandleKeyEvent(const tIncomingPacket& packet);
	void HandleSyncerRequest(const tIncomingPacket& packet);
	void HandleReady(const tIncomingPacket& packet);
	void SendToClientOrEveryone(Vantor3D::CNetMachine* pMachine, Vantor3D::Packet& packet);

	void RefreshQuerySnapshot();

	CPacketDispatcher m_Packets;
	FrameTimeInfo m_FrameTime;
	// Work per frame, without the sleep, for `status`.
	double m_dFrameWorkAverage = 0.0;
	double m_dFrameWorkLongest = 0.0;
	// The same since the previous `status`, for its median and 99th percentile.
	CFrameHistogram m_FrameWorkSinceStatus;
	uint64_t m_uStartCounter = 0;
	Vantor3D::CLockable m_ServerLock;
	Vantor3D::Signalable m_QuitSignal;
	std::atomic<bool> m_bQuit{false};

	// Owns the scripting hub and the registries; the pointers below are its, kept for brevity.
	std::unique_ptr<CServerResourceMgr> m_pResourceMgr;
	// Outgoing HTTP requests of scripts; ended before the scripts that wait for them.
	std::unique_ptr<Vantor3D::CHTTPMgr> m_pHTTPRequests;
	std::unique_ptr<Vantor3D::CDatabaseMgr> m_pDatabases;
	Vantor3D::CScripting* m_pScripting = nullptr;
	Vantor3D::EventHandlers::CEventHandlers* m_pEventHandlers = nullptr;
	Vantor3D::TimerHandlers::CTimerHandlers* m_pTimerHandlers = nullptr;

	tServerEvents m_Events;
	// Frame times, traffic rates and script timings; made with the scripting hub.
	std::unique_ptr<CServerMonitor> m_pMonitor;

	std::unique_ptr<Vantor3D::CNetObjectMgr> m_pManager;
	Vantor3D::ReflectedClass* m_pClientClass = nullptr;
	size_t m_uClientCount = 0;
	CBanList m_BanList;
	CAdmission m_Admission;
	CChatRateLimit m_ChatLimit;
	std::unique_ptr<CServerConsole> m_pConsole;
	CFarrowGameProtocolHandler m_QueryHandler;
	tQuerySource m_QuerySource;
	std::unique_ptr<Vantor3D::CHttpServer> m_pHttpServer;
	std::unique_ptr<CRConServer> m_pRConServer;
	std::unique_ptr<CMasterlistAnnouncer> m_pMasterlist;
	Vantor3D::Strong<Vantor3D::CNetMachine> m_pConsoleClient;
};
