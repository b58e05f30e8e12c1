// The server object: configuration, frame loop, console input and the subsystems
// it owns for the life of the process.
#pragma once

#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BanList.h"
#include "CVarSystem.h"
#include "FarrowGameProtocolHandler.h"
#include "NetGamesList.h"
#include "PacketDispatcher.h"
#include "PasswordRecord.h"
#include "PasswordVerifier.h"
#include "ServerResourceMgr.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorThreading.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetServer.h"
#include "Network/Protocol.h"
#include "Scripting/CommandHandlers.h"

class CServerConfiguration;
class CRConServer;
class CMasterlistAnnouncer;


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

enum eSyncMethod
{
	SYNCMETHOD_NONE = 0,
	SYNCMETHOD_INTERVAL = 1,
	SYNCMETHOD_REPLAY = 2,
};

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

class CBaseServer : public Vantor3D::CNetServerCompatibilityShim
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
	// Opens the server-listing connection; false (after logging) when it cannot even start.
	bool StartMasterlist();
	bool StartHttpServer();
	void CreateConsoleClient();
	void StartConfiguredResources();
	void TriggerServerStart();
	void ReplayCommandFile(const char* path);
	bool StartInputThread();
	void StopInputThread();

	// The frame clock starts counting from now.
	void InitialiseFrameClock() { m_FrameTime.Initialise(); }
	void MainLoop();
	virtual void OnProcess(const FrameTimeInfo* pFrame);

	// `exit`, `quit` and scripts: sets the quit flag, then the quit signal.
	void RequestQuit();
	// Async-signal-safe: only raises a flag that the loop and the input thread poll.
	static void SignalQuitFromSignalHandler();

	void SetRule(const char* name, const char* value) { m_Rules.SetRule(name, value); }

	// Transport events and packets (main thread), and query datagrams (servicing thread).
	bool ReceiveDatagram(Vantor3D::INetSocket* pSocket) override;
	void ProcessPacket(Vantor3D::NetPeer peer, uint32_t id, Vantor3D::Stream* pStream) override;
	bool OnPlayerConnect(Vantor3D::NetPeer peer) override;
	void OnPlayerDisconnect(Vantor3D::NetPeer peer, uint32_t reason) override;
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
	CMasterlistAnnouncer* GetMasterlist() const { return m_pMasterlist.get(); }
	CRConServer* GetRConServer() const { return m_pRConServer.get(); }

	// Admitted clients; the console is not counted.
	size_t GetClientCount() const { return m_uClientCount; }
	Vantor3D::CNetObjectMgr* GetManager() const { return m_pManager.get(); }
	// Start-up: the game's element manager takes over from the plain object manager,
	// before any machine or element exists.
	void SetManager(std::unique_ptr<Vantor3D::CNetObjectMgr> pManager);
	Vantor3D::CNetMachines& GetMachines() { return m_pManager->GetMachines(); }
	CBanList& GetBanList() { return m_BanList; }
	Vantor3D::ReflectedClass* GetClientClass() const { return m_pClientClass; }
	CServerResourceMgr* GetResourceMgr() const { return m_pResourceMgr.get(); }
	Vantor3D::CCommandHandlers& GetCommandHandlers() { return *m_pResourceMgr->GetCommandHandlers(); }
	Vantor3D::CScripting* GetScripting() const { return m_pScripting; }
	Vantor3D::EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEventHandlers; }
	Vantor3D::TimerHandlers::CTimerHandlers* GetTimerHandlers() const { return m_pTimerHandlers; }
	Vantor3D::CNetMachine* GetConsoleClient() const { return m_pConsoleClient; }
	bool IsQuitting() const;
	void ClearInputQueue() { m_InputQueue.Clear(); }

	// Settings, in the order server.xml is read.
	char m_szLogPath[64] = {};
	char m_szBindIP[64] = {};
	char m_szServerName[64] = {};
	char m_szGameMode[64] = {};
	char m_szServerListingURL[64] = {};
	bool m_bServerBrowser = false;
	int32_t m_iMaxPlayers = 32;
	uint16_t m_usPort = 22000;
	uint16_t m_usHTTPPort = 22000;
	std::string m_HTTPURL;
	uint16_t m_usRConPort = 23000;
	bool m_bHTTPServer = true;
	bool m_bRCon = false;
	tPasswordRecord m_RConPassword;
	uint16_t m_usSyncInterval = 30;
	int32_t m_iSyncMethod = SYNCMETHOD_INTERVAL;
	int32_t m_iSyncPacketPriority = 3;
	uint32_t m_uSyncPacketFlags = 0;
	bool m_bDuplicateNames = false;
	bool m_bMultithreaded = true;
	int32_t m_MinClientVersion[4] = {1, 0, 0, 0};
	tPasswordRecord m_Password;
	std::string m_GameName = "torvane:one";
	int32_t m_iGameId = -1;
	std::vector<int32_t> m_AcceptedGames;
	float m_fStreamInDistance = 100.0f;
	float m_fStreamOutDistance = 200.0f;
	uint16_t m_usStreamInterval = 1000;
	// The relay of client-created elements; no setting turns it on.
	bool m_bSyncLocalEntities = false;
	uint32_t m_uNetworkVersion = 0;

	CVarSystem m_CVars;
	CRules m_Rules;
	CNetGamesList m_Games;
	std::vector<std::string> m_ResourcesToStart;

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
	void CreateServerEvents();
	void RegisterServerCommands();
	void RegisterServerFunctions();
	void RegisterClientClass();

	// The core ids into the packet table; the game server adds its own.
	void RegisterCorePackets();

	// The handshake: connect request, its password check off the main thread, join, quit.
	void HandleConnectRequest(const tIncomingPacket& packet);
	void ContinueConnectRequest(const tConnectRequest& request);
	void FinishPasswordChecks();
	// Logs "CONNECT: <subject> revoked connection [<reason>]" and disconnects with the reason.
	void Refuse(Vantor3D::NetPeer peer, const char* subject, uint32_t reason);
	void AdmitClient(const tConnectRequest& request);
	void HandleJoined(const tIncomingPacket& packet);
	void HandleQuit(const tIncomingPacket& packet);

	// Core packets from admitted clients.
	void HandleSync(const tIncomingPacket& packet);
	void HandleChat(const tIncomingPacket& packet);
	void HandleCommand(const tIncomingPacket& packet);
	void HandleNetworkEvent(const tIncomingPacket& packet);
	void HandleHandBack(const tIncomingPacket& packet);
	void HandleKeyEvent(const tIncomingPacket& packet);
	void HandleSyncerRequest(const tIncomingPacket& packet);
	void HandleReady(const tIncomingPacket& packet);
	void SendToClientOrEveryone(Vantor3D::CNetMachine* pMachine, Vantor3D::Packet& packet);

	void RefreshQuerySnapshot();
	// The reconnect schedule of the server-listing connection, once per frame.
	void ProcessServerListing();
	void ProcessConsoleInput();
	int InputThreadMain();

	CPacketDispatcher m_Packets;
	FrameTimeInfo m_FrameTime;
	Vantor3D::CLockable m_ServerLock;
	Vantor3D::Signalable m_QuitSignal;
	std::atomic<bool> m_bQuit{false};

	// Owns the scripting hub and the registries; the pointers below are its, kept for brevity.
	std::unique_ptr<CServerResourceMgr> m_pResourceMgr;
	Vantor3D::CScripting* m_pScripting = nullptr;
	Vantor3D::EventHandlers::CEventHandlers* m_pEventHandlers = nullptr;
	Vantor3D::TimerHandlers::CTimerHandlers* m_pTimerHandlers = nullptr;

	Vantor3D::EventHandlers::CEventType* m_pOnPlayerConnect = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerJoin = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerJoined = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerQuit = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerChat = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerCommand = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnProcess = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnServerStart = nullptr;

	Vantor3D::CPumpedEventLoop m_InputQueue;
	std::unique_ptr<Vantor3D::Thread> m_pInputThread;
	std::atomic<bool> m_bInputThreadStop{false};

	std::unique_ptr<Vantor3D::CNetObjectMgr> m_pManager;
	Vantor3D::ReflectedClass* m_pClientClass = nullptr;
	size_t m_uClientCount = 0;
	CBanList m_BanList;
	CPasswordVerifier m_PasswordVerifier;
	std::map<uint64_t, tConnectRequest> m_PendingConnects;
	CFarrowGameProtocolHandler m_QueryHandler;
	tQuerySource m_QuerySource;
	std::unique_ptr<Vantor3D::CHttpServer> m_pHttpServer;
	std::unique_ptr<CRConServer> m_pRConServer;
	std::unique_ptr<CMasterlistAnnouncer> m_pMasterlist;
	Vantor3D::Strong<Vantor3D::CNetMachine> m_pConsoleClient;
};
