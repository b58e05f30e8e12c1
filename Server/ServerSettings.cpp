/*
 * Reads server configuration keys into tServerSettings, one function per group: identity,
 * services, admission, game, streaming and network limits. An absent key keeps either the default
 * given at the read or the value the settings already held. The functions that return bool log an
 * error and return false on a setting the server cannot run with. ReadGame and ReadNetworkLimits
 * never fail, and ReadLimit only warns and keeps the prior value.
 */
#include "ServerSettings.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "NetGamesList.h"
#include "ServerConfiguration.h"
#include "Engine/VantorContext.h"

using namespace Vantor3D;

namespace
{

// Where the server announces itself when server.xml names no listing host.
const char DEFAULT_SERVER_LISTING_URL[] = "listing.invalid:80";

// Compares without regard to case and returns the index of the matching word, or -1 when none
// matches or text is null, so callers choose a fallback.
int ParseWord(const char* text, const char* const* words, int count)
{
	for (int i = 0; text && i < count; ++i)
	{
		if (strcasecmp(text, words[i]) == 0)
			return i;
	}
	return -1;
}

// A limit that is not a number of 0 or more keeps its default, with a line saying so.
template<class T>
void ReadLimit(const CServerConfiguration& config, const char* name, T& value)
{
	// An absent key keeps the prior value silently; only a present key is checked.
	if (!config.GetText(name))
		return;
	const long lDefault = static_cast<long>(value);
	// A negative result, including the -1 fallback given here, keeps the prior value:
	// pendingconnects set to -5 prints a warning with the old value and changes nothing.
	const long lRead = config.GetInteger(name, -1);
	if (lRead < 0)
	{
		Context::LogWarn("%s must be 0 or more; using %ld", name, lDefault);
		return;
	}
	value = static_cast<T>(lRead);
}

} // namespace

namespace ServerSettings
{

bool ReadIdentity(const CServerConfiguration& config, tServerSettings& settings)
{
	config.GetString("bindip", settings.m_szBindIP, sizeof(settings.m_szBindIP), "");
	config.GetString("servername", settings.m_szServerName, sizeof(settings.m_szServerName), "");
	config.GetString("gamemode", settings.m_szGameMode, sizeof(settings.m_szGameMode), "");
	config.GetString("serverlistingurl", settings.m_szServerListingURL, sizeof(settings.m_szServerListingURL),
		DEFAULT_SERVER_LISTING_URL);
	settings.m_bServerBrowser = config.GetBoolValue("serverbrowser", false);
	// The accepted range is 1 to 127; 0 and any value outside it stop with an error.
	long lMaxPlayers = config.GetInteger("maxplayers", 32);
	if (lMaxPlayers == 0)
	{
		Context::LogError("The max players should at least be 1!");
		return false;
	}
	if (lMaxPlayers > 127 || lMaxPlayers < 0)
	{
		Context::LogError("The max players should not be set to anything more than 127!");
		return false;
	}
	settings.m_iMaxPlayers = static_cast<int32_t>(lMaxPlayers);
	return true;
}

bool ReadServices(const CServerConfiguration& config, tServerSettings& settings)
{
	// Ports are cast straight to 16 bits, and the HTTP port defaults to the same 22000 as the game
	// port.
	settings.m_usPort = static_cast<uint16_t>(config.GetInteger("port", 22000));
	settings.m_usHTTPPort = static_cast<uint16_t>(config.GetInteger("httpport", 22000));
	const char* pHTTPURL = config.GetText("httpurl");
	settings.m_HTTPURL = pHTTPURL ? pHTTPURL : "";
	settings.m_usRConPort = static_cast<uint16_t>(config.GetInteger("rconport", 23000));
	settings.m_bHTTPServer = config.GetBoolValue("httpserver", true);
	settings.m_bRCon = config.GetBoolValue("rcon", false);
	settings.m_bHTTPSVerify = config.GetBoolValue("httpsverify", true);
	if (!settings.m_bHTTPSVerify)
		Context::LogWarn("httpsverify is off: outgoing HTTP requests of scripts accept any certificate, so anyone on "
						 "the path can read and alter what they fetch");
	const long iTimeout = config.GetInteger("httprequesttimeout", 60);
	// A zero or negative timeout or size falls back to 60 seconds or 16 MiB.
	settings.m_uHTTPRequestTimeout = iTimeout > 0 ? static_cast<uint32_t>(iTimeout) : 60;
	const long iMaxSize = config.GetInteger("httprequestmaxsize", 16L * 1024 * 1024);
	settings.m_uHTTPRequestMaxSize = iMaxSize > 0 ? static_cast<uint64_t>(iMaxSize) : 16u * 1024u * 1024u;
	settings.m_bMetrics = config.GetBoolValue("metrics", false);
	const char* pMetricsToken = config.GetText("metricstoken");
	settings.m_MetricsToken = pMetricsToken ? pMetricsToken : "";
	const char* pCert = config.GetText("rconcert");
	const char* pKey = config.GetText("rconkey");
	settings.m_RConCert = pCert ? pCert : "";
	settings.m_RConKey = pKey ? pKey : "";
	// Certificate and key must be both set or both empty.
	if (settings.m_RConCert.empty() != settings.m_RConKey.empty())
	{
		Context::LogError("rconcert and rconkey go together: set both for HTTPS on the remote-console port, or neither");
		return false;
	}
	// The port clash matters only while the remote console is on.
	if (settings.m_bRCon && settings.m_usRConPort == settings.m_usHTTPPort)
	{
		Context::LogError("The rconport and httpport cannot match!");
		return false;
	}
	if (settings.m_bRCon)
	{
		const char* pPassword = config.GetText("rconpassword");
		// The password is hashed only when the remote console is on and a password is given.
		if (pPassword && !settings.m_RConPassword.Set(pPassword))
		{
			Context::LogError("Unable to hash the rconpassword!");
			return false;
		}
	}
	return true;
}

bool ReadAdmission(const CServerConfiguration& config, tServerSettings& settings)
{
	settings.m_usSyncInterval = static_cast<uint16_t>(config.GetInteger("syncinterval", 30));
	if (const char* pMethod = config.GetText("syncmethod"))
	{
		static const char* const methods[] = {"none", "interval", "replay"};
		// The word's index in methods becomes the sync method, and an unknown word falls back to
		// interval.
		int iMethod = ParseWord(pMethod, methods, 3);
		if (iMethod < 0)
		{
			Context::LogError("Invalid syncmethod specified, using interval!");
			iMethod = SYNCMETHOD_INTERVAL;
		}
		settings.m_iSyncMethod = iMethod;
	}
	if (const char* pPriority = config.GetText("syncpacketpriority"))
	{
		static const char* const priorities[] = {"immediate", "high", "medium", "low"};
		int iPriority = ParseWord(pPriority, priorities, 4);
		if (iPriority < 0)
		{
			Context::LogError("Invalid syncpriority specified, using low!");
			// 3 is the position of low in priorities.
			iPriority = 3;
		}
		settings.m_iSyncPacketPriority = iPriority;
	}
	// Flags are rebuilt from zero on each read: value 1 for syncpacketreliable and value 2 for
	// syncpacketunsequenced.
	settings.m_uSyncPacketFlags = 0;
	if (config.GetBoolValue("syncpacketreliable", false))
		settings.m_uSyncPacketFlags |= 1;
	if (config.GetBoolValue("syncpacketunsequenced", false))
		settings.m_uSyncPacketFlags |= 2;
	settings.m_bDuplicateNames = config.GetBoolValue("duplicatenames", false);
	long lChatLimit = config.GetInteger("chatlimit", 20);
	// Clamped, so 5000000 becomes 1000000 and a negative value becomes 0.
	settings.m_uChatLimit = static_cast<uint32_t>(std::clamp(lChatLimit, 0L, 1000000L));
	settings.m_bMultithreaded = config.GetBoolValue("multithreaded", true);
	if (const char* pVersion = config.GetText("minclientversion"))
	{
		int32_t* pMinimum = settings.m_MinClientVersion;
		// Only the parts present are written: minclientversion 1.2 sets the first two and leaves
		// the other two as they were.
		sscanf(pVersion, "%d.%d.%d.%d", &pMinimum[0], &pMinimum[1], &pMinimum[2], &pMinimum[3]);
	}
	if (const char* pPassword = config.GetText("password"))
	{
		if (!settings.m_Password.Set(pPassword))
		{
			Context::LogError("Unable to hash the password!");
			return false;
		}
	}
	return true;
}

void ReadGame(const CServerConfiguration& config, const CNetGamesList& games, tServerSettings& settings)
{
	const char* pGame = config.GetText("game");
	settings.m_GameName = pGame ? pGame : "torvane:one";
	settings.m_iGameId = games.FindId(settings.m_GameName.c_str());
	// The accepted-games list is replaced by just the configured game.
	settings.m_AcceptedGames.assign(1, settings.m_iGameId);
}

bool ReadStreaming(const CServerConfiguration& config, tServerSettings& settings)
{
	settings.m_fStreamInDistance = config.GetFloat("streamindistance", 100.0f);
	settings.m_fStreamOutDistance = config.GetFloat("streamoutdistance", 200.0f);
	settings.m_usStreamInterval = static_cast<uint16_t>(config.GetInteger("streaminterval", 1000));
	settings.m_bSyncLocalEntities = config.GetBoolValue("synclocalentities", false);
	settings.m_bLocalVehicleProximityCheck = config.GetBoolValue("localvehicleproximitycheck", false);
	// Accepts 500 through 5000 inclusive.
	if (settings.m_usStreamInterval < 500 || settings.m_usStreamInterval > 5000)
	{
		Context::LogError("The streaminterval must be greater than or equal to 500 and less than or equal to 5000!");
		return false;
	}
	return true;
}

} // namespace ServerSettings

namespace ServerSettings
{

void ReadNetworkLimits(const CServerConfiguration& config, tServerSettings& settings)
{
	tTransportLimits& transport = settings.m_TransportLimits;
	ReadLimit(config, "maxpeersperaddress", transport.m_uPeersPerAddress);
	ReadLimit(config, "pendingconnects", transport.m_uPendingPeers);
	ReadLimit(config, "handshaketimeout", transport.m_uHandshakeTimeoutMs);
	ReadLimit(config, "sendqueuesoftcap", transport.m_uSoftQueueBytes);
	ReadLimit(config, "sendqueuehardcap", transport.m_uHardQueueBytes);
	ReadLimit(config, "sendqueuegrace", transport.m_uHardQueueGraceMs);
	// N connects per window of S seconds: a burst of N, refilled at N / S a second.
	long lConnects = static_cast<long>(transport.m_dConnectBurst);
	long lWindow = 4;
	ReadLimit(config, "connectsperaddress", lConnects);
	ReadLimit(config, "connectwindow", lWindow);
	transport.m_dConnectBurst = static_cast<double>(lConnects);
	// Example: connectsperaddress 8 with connectwindow 4 gives a burst of 8, refilled at 2 a
	// second; a window of 0, or 0 connects, gives a rate of 0.
	transport.m_dConnectsPerSecond = lWindow > 0 ? static_cast<double>(lConnects) / static_cast<double>(lWindow) : 0.0;
	if (lConnects == 0)
		transport.m_dConnectsPerSecond = 0.0;

	// The current limits seed the values, so an absent key keeps them; querybytesperaddress 1000
	// becomes 1000 bytes a second with a burst of 4000.
	long lQueryAddress = static_cast<long>(settings.m_QueryLimits.m_dBytesPerAddress);
	long lQueryTotal = static_cast<long>(settings.m_QueryLimits.m_dBytesTotal);
	ReadLimit(config, "querybytesperaddress", lQueryAddress);
	ReadLimit(config, "querybytestotal", lQueryTotal);
	// A burst of four seconds' worth lets a browser's first look through at once.
	settings.m_QueryLimits = {static_cast<double>(lQueryAddress), 4.0 * static_cast<double>(lQueryAddress),
		static_cast<double>(lQueryTotal), 4.0 * static_cast<double>(lQueryTotal)};

	ReadLimit(config, "connectrequesttimeout", settings.m_uConnectRequestTimeoutMs);
	// Both go through ReadLimit, so absent or negative values keep the defaults already held.
	ReadLimit(config, "passwordworkers", settings.m_uPasswordWorkers);
}

} // namespace ServerSettings
