// Script side of the network handler table. The user data of every native is the table;
// handlers belong to the calling resource.
#include "Multiplayer/NetworkHandlers.h"

#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

namespace
{

CNetworkHandlers* Table(void* pUserData)
{
	return static_cast<CNetworkHandlers*>(pUserData);
}

// addNetworkHandler(name, function)
bool FunctionNetworkHandlerAdd(CNativeState* pState, int, void* pUserData)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	Table(pUserData)->AddNetworkHandler(pState->GetResource(), pFunction, name);
	pState->ReturnBoolean(true);
	return true;
}

// removeNetworkHandler(name): outside any resource, every handler of the name goes.
bool FunctionNetworkHandlerRemove(CNativeState* pState, int, void* pUserData)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	pState->ReturnBoolean(Table(pUserData)->RemoveNetworkHandler(name, pState->GetResource()) > 0);
	return true;
}

} // namespace

void CNetworkHandlers::RegisterFunctions(CScripting* pScripting)
{
	ReflectedNamespace& global = pScripting->m_Global;
	global.RegisterFunction("addNetworkHandler", "sc", FunctionNetworkHandlerAdd, this,
		"(string name, function(Client client, ...any values) handler) -> boolean: Calls the handler when a client script sends the network event");
	global.RegisterFunction("removeNetworkHandler", "s", FunctionNetworkHandlerRemove, this,
		"(string name) -> boolean: Removes this resource's handlers of the network event");
}

} // namespace Vantor3D
