// What the `server` namespace gains with the game: read-only views of the settings,
// the CVars and the join password. The user data of every native is the server.
#include "Scripting/ElementScriptSupport.h"

#include <cstdio>
#include <string>

#include "BaseServer.h"
#include "SettingsNatives.h"
#include "TorvaneServerManager.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;

namespace
{

// Every native in this file is registered with the CBaseServer as its user data, so this cast
// holds for each of them.
CBaseServer* Server(void* pUserData)
{
	return static_cast<CBaseServer*>(pUserData);
}

bool FunctionServerGetMinClientVersion(CNativeState* pState, int, void* pUserData)
{
	const int32_t* pVersion = Server(pUserData)->m_Settings.m_MinClientVersion;
	char szVersion[48];
	// Each of the three parts is printed unsigned, so {1, 2, 3} becomes "1.2.3". Three 32-bit
	// parts need at most 32 characters plus the terminator, which fits in 48.
	snprintf(szVersion, sizeof(szVersion), "%u.%u.%u", static_cast<unsigned>(pVersion[0]),
		static_cast<unsigned>(pVersion[1]), static_cast<unsigned>(pVersion[2]));
	pState->ReturnString(szVersion);
	return true;
}

// The text of a CVar value: strings as they are, numbers and booleans written out.
bool CheckValueText(CNativeState* pState, size_t i, std::string& out)
{
	// Returns false through Error for any other type, and for a missing argument, which gives a
	// null pValue.
	CArgument* pValue = pState->GetArgument(i);
	if (pValue && pValue->IsString())
	{
		size_t uLength = 0;
		const char* pText = pValue->ToString(&uLength);
		out.assign(pText, uLength);
		return true;
	}
	if (pValue && pValue->IsBoolean())
	{
		out = pValue->ToBoolean() ? "true" : "false";
		return true;
	}
	// Integers are tested before the general number case so that they keep every digit: 12345678
	// becomes "12345678" here, but %g would give "1.23457e+07".
	if (pValue && (pValue->GetType() == ARGUMENT_INTEGER || pValue->GetType() == ARGUMENT_LONGINTEGER))
	{
		int64_t iValue = 0;
		pValue->ToNumber(iValue);
		out = std::to_string(iValue);
		return true;
	}
	if (pValue && pValue->IsNumber())
	{
		double dValue = 0.0;
		pValue->ToNumber(dValue);
		char szValue[64];
		// %g keeps six significant digits, so 0.5 becomes "0.5" and 1.0 becomes "1".
		snprintf(szValue, sizeof(szValue), "%g", dValue);
		out = szValue;
		return true;
	}
	return pState->Error("Expected %s for argument %d", "string", static_cast<int>(i + 1));
}

bool FunctionServerGetCVar(CNativeState* pState, int, void* pUserData)
{
	const char* pName = pState->CheckString(0);
	if (!pName)
		return false;
	const CVarSystem::tCVar* pCVar = Server(pUserData)->m_CVars.Find(pName);
	// The value is returned with its stored size. An unknown name returns null, not an error.
	if (pCVar)
		pState->ReturnString(pCVar->m_Value.c_str(), pCVar->m_Value.size());
	else
		pState->ReturnNull();
	return true;
}

// setCVar(name, value): every client gets the new table.
bool FunctionServerSetCVar(CNativeState* pState, int, void* pUserData)
{
	CBaseServer* pServer = Server(pUserData);
	const char* pName = pState->CheckString(0);
	std::string value;
	if (!pName || !CheckValueText(pState, 1, value))
		return false;
	// A name that is not found passes the read-only test and goes on to Set like any other.
	const CVarSystem::tCVar* pCVar = pServer->m_CVars.Find(pName);
	if (pCVar && pCVar->m_bReadOnly)
		return pState->Error("CVar %s is read-only", pName);
	pServer->m_CVars.Set(pName, value.c_str());
	// The CVars are sent only after Set, so clients receive the table that already holds the new
	// value.
	pServer->SendCVars(nullptr);
	return true;
}

// setPassword(text): an empty text removes the password.
bool FunctionServerSetPassword(CNativeState* pState, int, void* pUserData)
{
	const char* pPassword = pState->CheckString(0);
	if (!pPassword)
		return false;
	// Set returns false only when hashing fails, which is then raised as a script error.
	if (!Server(pUserData)->m_Settings.m_Password.Set(pPassword))
		return pState->Error("Unable to hash the password");
	return true;
}

} // namespace

void CTorvaneServerManager::RegisterServerSettings(ReflectedNamespace* pNamespace)
{
	CBaseServer* pServer = GetServer();
	// Without a server, none of these properties or functions is registered.
	if (!pServer)
		return;
	// A null setter makes the property read-only. syncLocalEntities is the only property here that
	// gets a setter.
	const NativeCallback readOnly = nullptr;
	pNamespace->AddProperty(pServer, "rcon", ARGUMENT_BOOLEAN, SettingsNatives::GetBool<&tServerSettings::m_bRCon>, readOnly);
	pNamespace->AddProperty(pServer, "rconPort", ARGUMENT_INTEGER, SettingsNatives::GetNumber<&tServerSettings::m_usRConPort>,
		readOnly);
	pNamespace->AddProperty(pServer, "listed", ARGUMENT_BOOLEAN, SettingsNatives::GetBool<&tServerSettings::m_bServerBrowser>,
		readOnly);
	pNamespace->AddProperty(pServer, "httpServer", ARGUMENT_BOOLEAN, SettingsNatives::GetBool<&tServerSettings::m_bHTTPServer>,
		readOnly);
	pNamespace->AddProperty(pServer, "httpPort", ARGUMENT_INTEGER, SettingsNatives::GetNumber<&tServerSettings::m_usHTTPPort>,
		readOnly);
	pNamespace->AddProperty(pServer, "minClientVersion", ARGUMENT_STRING, FunctionServerGetMinClientVersion, readOnly);
	pNamespace->AddProperty(pServer, "syncInterval", ARGUMENT_INTEGER,
		SettingsNatives::GetNumber<&tServerSettings::m_usSyncInterval>, readOnly);
	pNamespace->AddProperty(pServer, "syncMethod", ARGUMENT_INTEGER, SettingsNatives::GetNumber<&tServerSettings::m_iSyncMethod>,
		readOnly);
	pNamespace->AddProperty(pServer, "duplicateNames", ARGUMENT_BOOLEAN,
		SettingsNatives::GetBool<&tServerSettings::m_bDuplicateNames>, readOnly);
	pNamespace->AddProperty(pServer, "streamInDistance", ARGUMENT_FLOAT,
		SettingsNatives::GetNumber<&tServerSettings::m_fStreamInDistance>, readOnly);
	pNamespace->AddProperty(pServer, "streamOutDistance", ARGUMENT_FLOAT,
		SettingsNatives::GetNumber<&tServerSettings::m_fStreamOutDistance>, readOnly);
	pNamespace->AddProperty(pServer, "logPath", ARGUMENT_STRING, SettingsNatives::GetText<&tServerSettings::m_szLogPath>, readOnly);
	pNamespace->AddProperty(pServer, "syncLocalEntities", ARGUMENT_BOOLEAN,
		SettingsNatives::GetBool<&tServerSettings::m_bSyncLocalEntities>,
		SettingsNatives::SetBool<&tServerSettings::m_bSyncLocalEntities>);
	pNamespace->AddProperty(pServer, "bindIP", ARGUMENT_STRING, SettingsNatives::GetText<&tServerSettings::m_szBindIP>, readOnly);
	pNamespace->RegisterFunction("getCVar", "s", FunctionServerGetCVar, pServer,
		"(string name) -> string|null: The value of a CVar");
	// The value may be a string, boolean or number, and CheckValueText turns it into text.
	pNamespace->RegisterFunction("setCVar", "s*", FunctionServerSetCVar, pServer,
		"(string name, ...any value): Sets a CVar that clients receive");
	pNamespace->RegisterFunction("setPassword", "s", FunctionServerSetPassword, pServer,
		"(string password): Sets the join password (empty for none)");
}
