// The server's settings as one value: filled from server.xml at start-up, read by the
// parts of the server and, through one template, by scripts. Scripts may change the
// name, the game mode and the join password while the server runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FarrowGameProtocolHandler.h"
#include "PasswordRecord.h"
#include "Network/NetServer.h"

class CServerConfiguration;
class CNetGamesList;

enum eSyncMethod
{
	SYNCMETHOD_NONE = 0,
	SYNCMETHOD_INTERVAL = 1,
	SYNCMETHOD_REPLAY = 2,
};

struct tServerSettings
{
	// In the order server.xml is read.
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
	// Outgoing HTTP requests of scripts.
	bool m_bHTTPSVerify = true;
	uint32_t m_uHTTPRequestTimeout = 60;
	uint64_t m_uHTTPRequestMaxSize = 16u * 1024u * 1024u;
	tPasswordRecord m_RConPassword;
	// HTTPS and WSS on the remote-console port when both are set (PEM files).
	std::string m_RConCert;
	std::string m_RConKey;
	// The /metrics page; with a token a scraper must send "Authorization: Bearer <token>".
	bool m_bMetrics = false;
	std::string m_MetricsToken;
	uint16_t m_usSyncInterval = 30;
	int32_t m_iSyncMethod = SYNCMETHOD_INTERVAL;
	int32_t m_iSyncPacketPriority = 3;
	uint32_t m_uSyncPacketFlags = 0;
	bool m_bDuplicateNames = false;
	// Chat lines and commands one client may send per 10 seconds; 0 is no limit.
	uint32_t m_uChatLimit = 20;
	bool m_bMultithreaded = true;
	int32_t m_MinClientVersion[4] = {1, 0, 0, 0};
	tPasswordRecord m_Password;
	std::string m_GameName = "torvane:one";
	int32_t m_iGameId = -1;
	std::vector<int32_t> m_AcceptedGames;
	float m_fStreamInDistance = 100.0f;
	float m_fStreamOutDistance = 200.0f;
	uint16_t m_usStreamInterval = 1000;
	// The relay of client-created elements, and whether a vehicle that would appear
	// within reach of another entity is refused.
	bool m_bSyncLocalEntities = false;
	bool m_bLocalVehicleProximityCheck = false;
	uint32_t m_uNetworkVersion = 0;
	// What a hostile network may cost (README, "Running on the internet").
	Vantor3D::tTransportLimits m_TransportLimits;
	tQueryLimits m_QueryLimits;
	uint32_t m_uConnectRequestTimeoutMs = 5000;
	// 0: one per core.
	uint32_t m_uPasswordWorkers = 0;
	// The game server's map; scripts may change it.
	char m_szMapName[64] = {};
	// Resources named in server.xml, in file order, until they are started.
	std::vector<std::string> m_ResourcesToStart;
};

// Each reads one group of settings and logs what is wrong with it; false when the
// server must not start. The groups are read in this order, with the server's own
// start-up steps between them.
namespace ServerSettings
{
// Server name, game mode, listing, player limit.
bool ReadIdentity(const CServerConfiguration& config, tServerSettings& settings);
// Game port, web services and the remote console.
bool ReadServices(const CServerConfiguration& config, tServerSettings& settings);
// Synchronisation and admission.
bool ReadAdmission(const CServerConfiguration& config, tServerSettings& settings);
// The game this server runs, by name, and the ids it accepts.
void ReadGame(const CServerConfiguration& config, const CNetGamesList& games, tServerSettings& settings);
bool ReadStreaming(const CServerConfiguration& config, tServerSettings& settings);
// The limits against floods and slow clients.
void ReadNetworkLimits(const CServerConfiguration& config, tServerSettings& settings);
} // namespace ServerSettings
