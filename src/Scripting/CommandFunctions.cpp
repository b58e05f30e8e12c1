// Script side of the command registry: script handlers and the four global
// functions. The user data of every native is the registry.
#include "Scripting/CommandHandlers.h"

#include "Engine/VantorArguments.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Scripting/Resource.h"

namespace Vantor3D
{

// Script handlers start open to players, and the resource ties them to their owner for replacement
// and removal.
CScriptCommandHandler::CScriptCommandHandler(CResource* pResource, CFunction* pFunction) : m_pFunction(pFunction)
{
	m_pResource = pResource;
	m_bConsoleOnly = false;
}

void CScriptCommandHandler::Execute(const char* command, const char* parameters, CBaseObject* client)
{
	// The handler's arguments are the command, then the parameters or null, then, only for a
	// server-side registry, the client or null.
	CArguments arguments(3);
	arguments.AddString(command);
	if (parameters)
		arguments.AddString(parameters);
	else
		arguments.AddNull();
	// m_pHandlers is set by AddScriptHandler; without it, no client argument is added.
	if (m_pHandlers && m_pHandlers->IsServerSide())
	{
		if (client)
			arguments.AddObject(client);
		else
			arguments.AddNull();
	}
	// The function may replace or remove this handler; the call must not depend on it.
	Strong<CFunction> pFunction = m_pFunction;
	// The strong reference keeps the function alive even if this handler is destroyed during the
	// call.
	if (!pFunction.IsNull())
		pFunction->Call(arguments, nullptr);
}

bool CCommandHandlers::AddScriptHandler(const char* name, CFunction* pFunction, CResource* pResource, bool replace)
{
	if (!name || !pFunction)
		return false;
	// Handlers are keyed by GetKey's hash of the name, not by the text itself.
	uint32_t uKey = GetKey(name);
	auto it = m_Handlers.find(uKey);
	if (it != m_Handlers.end())
	{
		// Built-in handlers have no resource, so they are never replaced.
		CResource* pOwner = it->second->m_pResource;
		// Replacing needs the replace flag and the same resource as the current owner. For
		// example, resource A can replace its own "kick" with replace set, but resource B cannot
		// replace it, and A cannot either without the flag.
		if (!replace || !pOwner || pOwner != pResource)
			return false;
	}
	auto pHandler = std::make_unique<CScriptCommandHandler>(pResource, pFunction);
	pHandler->m_pHandlers = this;
	pHandler->m_uKey = uKey;
	pHandler->m_Name = name;
	// Assigning destroys any handler being replaced, which may be the one running right now.
	m_Handlers[uKey] = std::move(pHandler);
	return true;
}

namespace
{

// addCommandHandler(name, function[, replace])
bool FunctionCommandHandlerAdd(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CCommandHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	// Returning false reports the argument error; otherwise the script gets a boolean.
	if (!name)
		return false;
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	bool bReplace = false;
	// The third argument is optional, and null counts as false.
	if (pState->GetArgumentCount() > 2 && !pState->IsNull(2) && !pState->CheckBoolean(2, bReplace))
		return false;
	pState->ReturnBoolean(pRegistry->AddScriptHandler(name, pFunction, pState->GetResource(), bReplace));
	return true;
}

// removeCommandHandler(name)
bool FunctionCommandHandlerRemove(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CCommandHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	// With no calling resource, RemoveHandler skips the owner check and removes whichever handler
	// has the name.
	pState->ReturnBoolean(pRegistry->RemoveHandler(name, pState->GetResource()));
	return true;
}

// hasCommandHandler(name)
bool FunctionCommandHandlerHas(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CCommandHandlers*>(pUserData);
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	pState->ReturnBoolean(pRegistry->HasHandler(name));
	return true;
}

// consoleCommand(line): privileged resources act as the console.
bool FunctionConsoleCommand(CNativeState* pState, int, void* pUserData)
{
	auto* pRegistry = static_cast<CCommandHandlers*>(pUserData);
	const char* line = pState->CheckString(0);
	if (!line)
		return false;
	CResource* pResource = pState->GetResource();
	// A caller with no resource, or an unprivileged one, is not the console, so console-only
	// handlers refuse it.
	bool bConsole = pResource && pResource->IsPrivileged();
	pState->ReturnBoolean(pRegistry->ConsoleCommand(line, nullptr, bConsole));
	return true;
}

} // namespace

void CCommandHandlers::RegisterFunctions(CScripting* pScripting)
{
	ReflectedNamespace& global = pScripting->m_Global;
	// Each mask follows MaskType's letters, with '|' marking the rest as optional: "sc|b" means
	// string, function and an optional boolean. The registry is passed as a raw pointer, so it has
	// to outlive these functions.
	global.RegisterFunction("addCommandHandler", "sc|b", FunctionCommandHandlerAdd, this,
		"(string command, function(string command, string parameters, Client|null client) handler, boolean replace?) -> boolean: Calls the handler when the command is typed by a player or at the console (client is null)");
	global.RegisterFunction("removeCommandHandler", "s", FunctionCommandHandlerRemove, this,
		"(string command) -> boolean: Removes this resource's handler of the command");
	global.RegisterFunction("hasCommandHandler", "s", FunctionCommandHandlerHas, this,
		"(string command) -> boolean: Whether the command has a handler");
	global.RegisterFunction("consoleCommand", "s", FunctionConsoleCommand, this,
		"(string line) -> boolean: Runs a line as if typed at the server console");
}

} // namespace Vantor3D
