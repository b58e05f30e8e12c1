// The server object: configuration, frame loop, console input and the subsystems
// it owns for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CVarSystem.h"
#include "NetGamesList.h"
#include "PasswordRecord.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorThreading.h"
#include "Multiplayer/NetMachine.h"
#include "Scripting/CommandHandlers.h"

class CServerConfiguration;


namespace Vantor3D
{
class CNetServer;
class CHttpServer;
class CElementChunk;
class CScripting;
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

class CBaseServer
{
public:
	CBaseServer();
	virtual ~CBaseServer();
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
	void ReplayCommandFile(const char* path);
	bool StartInputThread();
	void StopInputThread();

	void MainLoop();
	virtual void OnProcess(const FrameTimeInfo* pFrame);

	// `exit`, `quit` and scripts: sets the quit flag, then the quit signal.
	void RequestQuit();
	// Async-signal-safe: only raises a flag that the loop and the input thread poll.
	static void SignalQuitFromSignalHandler();

	void SetRule(const char* name, const char* value) { m_Rules.SetRule(name, value); }
	void UserChat(Vantor3D::CNetMachine* pMachine, const char* text, size_t length);

	size_t GetClientCount() const;
	Vantor3D::CCommandHandlers& GetCommandHandlers() { return m_CommandHandlers; }
	Vantor3D::CScripting* GetScripting() const { return m_pScripting.get(); }
	Vantor3D::EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEventHandlers.get(); }
	Vantor3D::TimerHandlers::CTimerHandlers* GetTimerHandlers() const { return m_pTimerHandlers.get(); }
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
	void ProcessConsoleInput();
	int InputThreadMain();

	FrameTimeInfo m_FrameTime;
	Vantor3D::CLockable m_ServerLock;
	Vantor3D::Signalable m_QuitSignal;
	std::atomic<bool> m_bQuit{false};
	uint32_t m_uNextStreamTime = 0;
	uint32_t m_uNextSyncTime = 0;

	// The hub outlives everything that holds script functions, so it is declared first.
	std::unique_ptr<Vantor3D::CScripting> m_pScripting;
	std::unique_ptr<Vantor3D::EventHandlers::CEventHandlers> m_pEventHandlers;
	std::unique_ptr<Vantor3D::TimerHandlers::CTimerHandlers> m_pTimerHandlers;

	Vantor3D::EventHandlers::CEventType* m_pOnPlayerConnect = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerJoin = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerJoined = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerQuit = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerChat = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerCommand = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnProcess = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnServerStart = nullptr;

	Vantor3D::CCommandHandlers m_CommandHandlers;
	Vantor3D::CPumpedEventLoop m_InputQueue;
	std::unique_ptr<Vantor3D::Thread> m_pInputThread;
	std::atomic<bool> m_bInputThreadStop{false};

	std::unique_ptr<Vantor3D::CNetServer> m_pNetServer;
	std::unique_ptr<Vantor3D::CHttpServer> m_pHttpServer;
	Vantor3D::Strong<Vantor3D::CNetMachine> m_pConsoleClient;
};
