// The server-wide script interface: chat to clients, the `server` namespace with the
// server's facts, rules, the ban list and shutdown.
#include "BaseServer.h"

#include <cstring>

#include "SettingsNatives.h"
#include "Scripting/DatabaseFunctions.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;

namespace
{

constexpr uint32_t COLOUR_LIME = 0xFF00FF00;

// pUserData is the CBaseServer that RegisterServerFunctions passes as this with each function.
CBaseServer* Server(void* pUserData)
{
	return static_cast<CBaseServer*>(pUserData);
}

// The optional colour argument at `index`; Lime when it is missing or null.
bool OptionalColour(CNativeState* pState, size_t index, uint32_t& colour)
{
	// The colour is set first, so a missing or null argument leaves lime; only a present argument
	// that fails CheckNumber makes the call fail.
	colour = COLOUR_LIME;
	if (pState->GetArgumentCount() <= index || pState->IsNull(index))
		return true;
	return pState->CheckNumber(index, colour);
}

bool FunctionServerMessage(CNativeState* pState, int, void* pUserData)
{
	size_t uLength = 0;
	// The length from CheckString is passed on, so SendChat gets the exact byte count of the text.
	const char* pText = pState->CheckString(0, &uLength);
	uint32_t uColour;
	if (!pText || !OptionalColour(pState, 1, uColour))
		return false;
	// A null client is the target here; the registration describes this function as sending to
	// every player.
	Server(pUserData)->SendChat(nullptr, pText, uLength, uColour);
	return true;
}

bool FunctionServerMessageClient(CNativeState* pState, int, void* pUserData)
{
	CBaseServer* pServer = Server(pUserData);
	size_t uLength = 0;
	const char* pText = pState->CheckString(0, &uLength);
	CNetMachine* pClient = nullptr;
	uint32_t uColour;
	// Arguments are text, then client, then the optional colour, matching the sx|i signature at
	// registration; any failed check returns false before anything is sent.
	if (!pText || !pState->CheckClass(pServer->GetClientClass(), 1, false, &pClient) || !OptionalColour(pState, 2, uColour))
		return false;
	// A command typed on the console (or the remote console) answers there: the log
	// reaches both, and the remote console sends the command's lines back.
	if (pClient->m_bConsole)
		Context::Log("%.*s", static_cast<int>(uLength), pText);
	else
		pServer->SendChat(pClient, pText, uLength, uColour);
	return true;
}

bool FunctionServerMessageAllExcept(CNativeState* pState, int, void* pUserData)
{
	CBaseServer* pServer = Server(pUserData);
	size_t uLength = 0;
	const char* pText = pState->CheckString(0, &uLength);
	CNetMachine* pClient = nullptr;
	uint32_t uColour;
	if (!pText || !pState->CheckClass(pServer->GetClientClass(), 1, false, &pClient) || !OptionalColour(pState, 2, uColour))
		return false;
	// pClient is the one player left out.
	pServer->SendChatExcept(pClient, pText, uLength, uColour);
	return true;
}

bool FunctionServerSetName(CNativeState* pState, int, void* pUserData)
{
	const char* pName = pState->CheckString(0);
	if (!pName)
		return false;
	Server(pUserData)->SetServerName(pName);
	return true;
}

bool FunctionServerSetGameMode(CNativeState* pState, int, void* pUserData)
{
	const char* pGameMode = pState->CheckString(0);
	if (!pGameMode)
		return false;
	Server(pUserData)->SetGameMode(pGameMode);
	return true;
}

bool FunctionServerSetRule(CNativeState* pState, int, void* pUserData)
{
	const char* pName = pState->CheckString(0);
	if (!pName)
		return false;
	const char* pValue = pState->CheckString(1);
	if (!pValue)
		return false;
	Server(pUserData)->SetRule(pName, pValue);
	return true;
}

bool FunctionServerGetRule(CNativeState* pState, int, void* pUserData)
{
	const char* pName = pState->CheckString(0);
	if (!pName)
		return false;
	// A missing rule returns null instead of failing the call.
	const CRules::tRule* pRule = Server(pUserData)->m_Rules.Find(pName);
	if (pRule)
		pState->ReturnString(pRule->m_Value.c_str(), pRule->m_Value.size());
	else
		pState->ReturnNull();
	return true;
}

bool FunctionServerShutdown(CNativeState*, int, void* pUserData)
{
	Context::Log("Script requested server shutdown!");
	// Only asks the server to quit, and the call returns true at once.
	Server(pUserData)->RequestQuit();
	return true;
}

} // namespace

void CBaseServer::RegisterServerFunctions()
{
	ReflectedNamespace& global = m_pScripting->m_Global;
	// The HTTP-request and database functions go into the global namespace ahead of the chat
	// functions.
	m_pHTTPRequests->RegisterFunctions(global);
	RegisterDatabaseFunctions(global, m_pDatabases.get());
	global.RegisterFunction("message", "s|i", FunctionServerMessage, this,
		"(string text, integer colour?): Sends a chat message to every player");
	global.RegisterFunction("messageClient", "sx|i", FunctionServerMessageClient, this,
		"(string text, Client client, integer colour?): Sends a chat message to one player");
	global.RegisterFunction("messageAllExcept", "sx|i", FunctionServerMessageAllExcept, this,
		"(string text, Client client, integer colour?): Sends a chat message to every player but one");

	ReflectedNamespace* pServer = global.AddNamespace("server");
	using namespace SettingsNatives;
	// A null setter makes a property read-only; name and gameMode get setters that go through
	// SetServerName and SetGameMode.
	const NativeCallback readOnly = nullptr;
	// The getters are templates over a tServerSettings member pointer, so each property names the
	// settings field it reads.
	pServer->AddProperty(this, "game", ARGUMENT_INTEGER, GetNumber<&tServerSettings::m_iGameId>, readOnly,
		"integer: The game the server hosts (GAME_ values)");
	pServer->AddProperty(this, "name", ARGUMENT_STRING, GetText<&tServerSettings::m_szServerName>, FunctionServerSetName,
		"string: The server name shown in the browser");
	pServer->AddProperty(this, "gameMode", ARGUMENT_STRING, GetText<&tServerSettings::m_szGameMode>,
		FunctionServerSetGameMode,
		"string: The game mode shown in the browser");
	pServer->AddProperty(this, "port", ARGUMENT_INTEGER, GetNumber<&tServerSettings::m_usPort>, readOnly,
		"integer: The UDP game port");
	pServer->AddProperty(this, "maxClients", ARGUMENT_INTEGER, GetNumber<&tServerSettings::m_iMaxPlayers>, readOnly,
		"integer: The number of player slots");
	pServer->RegisterFunction("setRule", "ss", FunctionServerSetRule, this,
		"(string name, string value): Sets a rule shown in the server browser");
	pServer->RegisterFunction("getRule", "s", FunctionServerGetRule, this,
		"(string name) -> string|null: The value of a rule");
	// The ban functions are added to the server namespace and work on this server's ban list.
	RegisterBanFunctions(pServer, &m_BanList);
	pServer->RegisterFunction("shutdown", "", FunctionServerShutdown, this,
		"(): Stops the server");
}
