#include "BaseServer.h"

#include <cstring>
#include <strings.h>

#include "ServerConfiguration.h"
#include "ServerSettings.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"

using namespace Vantor3D;

namespace
{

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
	config.GetString("logpath", m_Settings.m_szLogPath, sizeof(m_Settings.m_szLogPath), "");
	if (pContext)
	{
		char szTimeStamp[64];
		// An empty element switches the time stamps off; only a missing one keeps the default.
		const char* pDefaultStamp = config.GetElement("logtimestamp") ? "" : "%d/%m/%Y - %X";
		config.GetString("logtimestamp", szTimeStamp, sizeof(szTimeStamp), pDefaultStamp);
		pContext->GetFileLog().SetTimeStampFormat(szTimeStamp);
		if (m_Settings.m_szLogPath[0])
			pContext->GetFileLog().Start(pContext->GetFileSystem(), m_Settings.m_szLogPath);
	}

	// 2, 3, 4. Identity and player limit, ports and web services, synchronisation and admission.
	if (!ServerSettings::ReadIdentity(config, m_Settings) || !ServerSettings::ReadServices(config, m_Settings)
		|| !ServerSettings::ReadAdmission(config, m_Settings))
		return false;
	ServerSettings::ReadNetworkLimits(config, m_Settings);
	m_ChatLimit.SetLimit(m_Settings.m_uChatLimit);
	m_pHTTPRequests->SetSettings(
		{m_Settings.m_bHTTPSVerify, m_Settings.m_uHTTPRequestTimeout, m_Settings.m_uHTTPRequestMaxSize});

	// Scripts' databases: files under "data" beside the server, and the default URL.
	tDatabaseSettings databases = m_pDatabases->GetSettings();
	if (pContext)
		pContext->GetFileSystem()->ResolvePath("data", databases.m_DataDirectory);
	char szDatabase[512];
	config.GetString("database", szDatabase, sizeof(szDatabase), databases.m_DefaultURL.c_str());
	databases.m_DefaultURL = szDatabase;
	m_pDatabases->SetSettings(databases);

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
		m_Settings.m_ResourcesToStart.emplace_back(pName);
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

	// 11, 12. The game this server runs, and streaming.
	ServerSettings::ReadGame(config, m_Games, m_Settings);
	return ServerSettings::ReadStreaming(config, m_Settings);
}
