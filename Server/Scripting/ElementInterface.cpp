// The script interface of clients and elements, in the order the manager registers it,
// and the members that the `Client` class gains with the elements.
#include "Scripting/ElementScriptSupport.h"

#include "Engine/VantorLog.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{

CNetMachine* ThisClient(CNativeState* pState, void* pUserData)
{
	CNetMachine* pMachine = nullptr;
	// `GetThis` is given the client class, so a `this` of any other class yields null and the
	// member natives return false.
	return pState->GetThis(Manager(pUserData)->GetClientClass(), &pMachine) ? pMachine : nullptr;
}

bool FunctionClientGetPlayer(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = ThisClient(pState, pUserData);
	if (!pMachine)
		return false;
	pState->ReturnObject(pMachine->GetPlayer());
	return true;
}

bool FunctionClientSetPlayer(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = ThisClient(pState, pUserData);
	CNetObject* pPlayer = nullptr;
	// `nullable` is true here, so a script null reaches `SetPlayer` as a null pointer, while a
	// non-element argument fails.
	if (!pMachine || !CheckElement(pState, Manager(pUserData), 0, true, &pPlayer))
		return false;
	pMachine->SetPlayer(pPlayer);
	return true;
}

bool FunctionClientDespawnPlayer(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = ThisClient(pState, pUserData);
	if (!pMachine)
		return false;
	pMachine->DespawnPlayer();
	return true;
}

} // namespace

void CServerManager::RegisterScriptInterface(CScripting* pScripting, ReflectedClass* pClientClass)
{
	// Registration is once only. Without asserts, a second call or a null scripting pointer is
	// ignored and the first setup stays.
	VASSERT(pScripting && !m_pScripting);
	if (!pScripting || m_pScripting)
		return;
	// Both fields are set before the `Register` calls, because `RegisterClientMembers` reads
	// `m_pClientClass` and the natives read the manager.
	m_pScripting = pScripting;
	m_pClientClass = pClientClass;
	pScripting->m_Defines.Define("INVALID_NETWORK_ID", INVALID_NETWORK_ID);
	pScripting->m_Defines.Define("INVALID_CLIENT_ID", -1);
	// The element base class is made before the globals, since `CheckElement` in the global
	// natives relies on it.
	RegisterElementClass();
	RegisterNetObjectFlagsClass();
	RegisterClientMembers();
	RegisterGlobalFunctions();
}

void CServerManager::RegisterClientMembers()
{
	// With no client class, the client gains neither `player` nor `despawnPlayer`, while the rest
	// of the interface is still registered.
	if (!m_pClientClass)
		return;
	// The setter exists on the server only.
	m_pClientClass->AddProperty(this, "player", ARGUMENT_OBJECT, FunctionClientGetPlayer, FunctionClientSetPlayer,
		"Player|null: The client's player");
	m_pClientClass->RegisterFunction("despawnPlayer", "t", FunctionClientDespawnPlayer, this,
		"(): Removes the client's player");
}
