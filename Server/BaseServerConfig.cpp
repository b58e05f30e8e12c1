#include "BaseServer.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ServerConfiguration.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"

using namespace Vantor3D;

// Where the server announces itself when server.xml names no listing host.
static const char DEFAULT_SERVER_LISTING_URL[] = "listing.invalid:80";

namespace
{

int ParseWord(const char* text, const char* const* words, int count)
{
	for (int i = 0; text && i < count; ++i)
	{
		if (strcasecmp(text, words[i]) == 0)
			return i;
	}
	return -1;
}

// Reads every `name` child of `parent` (the first found by name, then every element after it).
template<class F>
void ForEachListed(const CElementChunk* pParent, const char* name, F visit)
{
	if (!pParent)
		return;
	const CElementChunk* pFirst = pParent->FindElement(name);
	if (!pFirst)
		return;
	for (size_t i = pFirst->GetIndex(); i < pParent->GetChildCount(); ++i)
	{
		if (pParent->GetChild(i)->GetType() == CHUNK_ELEMENT)
			visit(static_cast<const CElementChunk*>(pParent->GetChild(i)));
	}
}

} // namespace

bool CBaseServer::ParseConfig(const CServerConfiguration& config)
{
	Context* pContext = GetContext();

	// 1. Logging first, so that everything after it reaches the file.
	config.GetString("logpath", m_szLogPath, sizeof(m_szLogPath), "");
	if (pContext)
	{
		char szTimeStamp[64];
		// An empty element switches the time stamps off; only a missing one keeps the default.
		const char* pDefaultStamp = config.GetElement("logtimestamp") ? "" : "%d/%m/%Y - %X";
		config.GetString("logtimestamp", szTimeStamp, sizeof(szTimeStamp), pDefaultStamp);
		pContext->GetFileLog().SetTimeStampFormat(szTimeStamp);
		if (m_szLogPath[0])
			pContext->GetFileLog().Start(pContext->GetFileSystem(), m_szLogPath);
	}

	// 2. Identity and player limit.
	config.GetString("bindip", m_szBindIP, sizeof(m_szBindIP), "");
	config.GetString("servername", m_szServerName, sizeof(m_szServerName), "");
	config.GetString("gamemode", m_szGameMode, sizeof(m_szGameMode), "");
	config.GetString("serverlistingurl", m_szServerListingURL, sizeof(m_szServerListingURL), DEFAULT_SERVER_LISTING_URL);
	m_bServerBrowser = config.GetBoolValue("serverbrowser", false);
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
	m_iMaxPlayers = static_cast<int32_t>(lMaxPlayers);

	// 3. Ports and web services.
	m_usPort = static_cast<uint16_t>(config.GetInteger("port", 22000));
	m_usHTTPPort = static_cast<uint16_t>(config.GetInteger("httpport", 22000));
	const char* pHTTPURL = config.GetText("httpurl");
	m_HTTPURL = pHTTPURL ? pHTTPURL : "";
	m_usRConPort = static_cast<uint16_t>(config.GetInteger("rconport", 23000));
	m_bHTTPServer = config.GetBoolValue("httpserver", true);
	m_bRCon = config.GetBoolValue("rcon", false);
	if (m_bRCon && m_usRConPort == m_usHTTPPort)
	{
		Context::LogError("The rconport and httpport cannot match!");
		return false;
	}
	if (m_bRCon)
	{
		const char* pPassword = config.GetText("rconpassword");
		if (pPassword && !m_RConPassword.Set(pPassword))
		{
			Context::LogError("Unable to hash the rconpassword!");
			return false;
		}
	}

	// 4. Synchronisation and admission.
	m_usSyncInterval = static_cast<uint16_t>(config.GetInteger("syncinterval", 30));
	if (const char* pMethod = config.GetText("syncmethod"))
	{
		static const char* const methods[] = {"none", "interval", "replay"};
		int iMethod = ParseWord(pMethod, methods, 3);
		if (iMethod < 0)
		{
			Context::LogError("Invalid syncmethod specified, using interval!");
			iMethod = SYNCMETHOD_INTERVAL;
		}
		m_iSyncMethod = iMethod;
	}
	if (const char* pPriority = config.GetText("syncpacketpriority"))
	{
		static const char* const priorities[] = {"immediate", "high", "medium", "low"};
		int iPriority = ParseWord(pPriority, priorities, 4);
		if (iPriority < 0)
		{
			Context::LogError("Invalid syncpriority specified, using low!");
			iPriority = 3;
		}
		m_iSyncPacketPriority = iPriority;
	}
	m_uSyncPacketFlags = 0;
	if (config.GetBoolValue("syncpacketreliable", false))
		m_uSyncPacketFlags |= 1;
	if (config.GetBoolValue("syncpacketunsequenced", false))
		m_uSyncPacketFlags |= 2;
	m_bDuplicateNames = config.GetBoolValue("duplicatenames", false);
	m_bMultithreaded = config.GetBoolValue("multithreaded", true);
	if (const char* pVersion = config.GetText("minclientversion"))
		sscanf(pVersion, "%d.%d.%d.%d", &m_MinClientVersion[0], &m_MinClientVersion[1], &m_MinClientVersion[2], &m_MinClientVersion[3]);
	if (const char* pPassword = config.GetText("password"))
	{
		if (!m_Password.Set(pPassword))
		{
			Context::LogError("Unable to hash the password!");
			return false;
		}
	}

	// 5, 6, 7. Modules, script classes, resources on disk.
	if (const CElementChunk* pModules = config.GetElement("modules"))
		LoadModules(pModules);
	if (!DefineScriptClasses())
	{
		Context::LogError("Unable to define all classes");
		return false;
	}
	RefreshResources();

	// 8. Resources to start, in file order.
	ForEachListed(config.GetElement("resources"), "resource", [this](const CElementChunk* pResource) {
		const char* pName = pResource->Attribute("src");
		if (!pName)
			return;
		OnConfiguredResource(pName, pResource->Attribute("privileged"));
		m_ResourcesToStart.emplace_back(pName);
	});

	// 9, 10. CVars and rules; a broken entry is reported and skipped.
	const CElementChunk* pRoot = config.GetRoot();
	for (size_t i = 0; pRoot && i < pRoot->GetChildCount(); ++i)
	{
		const CChunk* pChild = pRoot->GetChild(i);
		if (pChild->GetType() != CHUNK_ELEMENT || strcasecmp(pChild->GetName(), "cvar") != 0)
			continue;
		const CElementChunk* pCVar = static_cast<const CElementChunk*>(pChild);
		const char* pName = pCVar->Attribute("name");
		const char* pValue = pCVar->Attribute("value");
		if (!pName)
			Context::LogError("CVar in config without name attribute!");
		else if (!pValue)
			Context::LogError("CVar %s in config without value attribute!", pName);
		else
		{
			m_CVars.Set(pName, pValue);
			m_CVars.Find(pName)->m_bReadOnly = true;
		}
	}
	for (size_t i = 0; pRoot && i < pRoot->GetChildCount(); ++i)
	{
		const CChunk* pChild = pRoot->GetChild(i);
		if (pChild->GetType() != CHUNK_ELEMENT || strcasecmp(pChild->GetName(), "rule") != 0)
			continue;
		const CElementChunk* pRule = static_cast<const CElementChunk*>(pChild);
		const char* pName = pRule->Attribute("name");
		const char* pValue = pRule->Attribute("value");
		if (!pName)
			Context::LogError("Rule in config without name attribute!");
		else if (!pValue)
			Context::LogError("Rule %s in config without value attribute!", pName);
		else
			SetRule(pName, pValue);
	}

	// 11. The game this server runs.
	const char* pGame = config.GetText("game");
	m_GameName = pGame ? pGame : "torvane:one";
	m_iGameId = m_Games.FindId(m_GameName.c_str());
	m_AcceptedGames.assign(1, m_iGameId);

	// 12. Streaming.
	m_fStreamInDistance = config.GetFloat("streamindistance", 100.0f);
	m_fStreamOutDistance = config.GetFloat("streamoutdistance", 200.0f);
	m_usStreamInterval = static_cast<uint16_t>(config.GetInteger("streaminterval", 1000));
	if (m_usStreamInterval < 500 || m_usStreamInterval > 5000)
	{
		Context::LogError("The streaminterval must be greater than or equal to 500 and less than or equal to 5000!");
		return false;
	}
	return true;
}
