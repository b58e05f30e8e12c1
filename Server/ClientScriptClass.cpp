// The script class `Client`: what scripts see of a connected client or the console.
#include "BaseServer.h"

#include "Engine/VantorScripting.h"
#include "Scripting/DataFunctions.h"

using namespace Vantor3D;

namespace
{

// The user data is the server that registered the class.
CBaseServer* Server(void* pUserData)
{
	return static_cast<CBaseServer*>(pUserData);
}

// It returns null when the call's `this` is not a Client object.
CNetMachine* This(CNativeState* pState, void* pUserData)
{
	CNetMachine* pMachine = nullptr;
	return pState->GetThis(Server(pUserData)->GetClientClass(), &pMachine) ? pMachine : nullptr;
}

// `this` for members that only a server can answer, or null after the error.
CNetMachine* ServerSideThis(CNativeState* pState, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	// A machine with no manager, or a manager that is not a server, raises the error.
	if (pMachine && !(pMachine->GetManager() && pMachine->GetManager()->IsServer()))
	{
		pState->Error("Must be used serverside");
		return nullptr;
	}
	return pMachine;
}

bool FunctionClientGetIndex(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	if (!pMachine)
		return false;
	pState->ReturnNumber(pMachine->m_iIndex);
	return true;
}

bool FunctionClientGetName(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	if (!pMachine)
		return false;
	pState->ReturnString(pMachine->GetName(), pMachine->GetNameLength());
	return true;
}

bool FunctionClientGetGame(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	if (!pMachine)
		return false;
	pState->ReturnNumber(pMachine->m_iGame);
	return true;
}

bool FunctionClientGetAdministrator(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	if (!pMachine)
		return false;
	pState->ReturnBoolean(pMachine->m_bAdministrator);
	return true;
}

// A change is sent to clients with SendUpdate; setting the same value sends nothing.
bool FunctionClientSetAdministrator(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	bool bAdministrator = false;
	if (!pMachine || !pState->CheckBoolean(0, bAdministrator))
		return false;
	if (pMachine->m_bAdministrator != bAdministrator)
	{
		pMachine->m_bAdministrator = bAdministrator;
		pMachine->SendUpdate();
	}
	return true;
}

bool FunctionClientGetConsole(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = This(pState, pUserData);
	if (!pMachine)
		return false;
	pState->ReturnBoolean(pMachine->m_bConsole);
	return true;
}

bool FunctionClientGetIP(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = ServerSideThis(pState, pUserData);
	if (!pMachine)
		return false;
	char szAddress[128] = {};
	pMachine->m_Address.ToString(szAddress, sizeof(szAddress));
	pState->ReturnString(szAddress);
	return true;
}

bool FunctionClientGetPing(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = ServerSideThis(pState, pUserData);
	if (!pMachine)
		return false;
	// The console reports a ping of 0. Other clients get the network server's last measured ping
	// for their peer.
	uint32_t uPing = pMachine->m_bConsole ? 0 : Server(pUserData)->GetNetServer()->GetLastPing(pMachine->m_pPeer);
	pState->ReturnNumber(static_cast<int>(uPing));
	return true;
}

bool FunctionClientDisconnect(CNativeState* pState, int, void* pUserData)
{
	CNetMachine* pMachine = ServerSideThis(pState, pUserData);
	if (!pMachine)
		return false;
	// The console has no peer to drop; other clients are disconnected with DISCONNECT_SCRIPT.
	if (pMachine->m_bConsole)
		return pState->Error("Cannot disconnect the console");
	Server(pUserData)->DisconnectPeer(pMachine->m_pPeer, DISCONNECT_SCRIPT);
	return true;
}

} // namespace

// m_pClientClass is set here and read by NewMachine, so this must run before any machine is
// created.
void CBaseServer::RegisterClientClass()
{
	ReflectedClass* pClass = m_pScripting->m_Global.NewClass("Client");
	m_pClientClass = pClass;
	// A null setter makes a property read-only.
	const NativeCallback readOnly = nullptr;
	pClass->AddProperty(this, "index", ARGUMENT_INTEGER, FunctionClientGetIndex, readOnly,
		"integer: The slot of the client (255 for the console)");
	pClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionClientGetName, readOnly,
		"string: The nickname");
	pClass->AddProperty(this, "game", ARGUMENT_INTEGER, FunctionClientGetGame, readOnly,
		"integer: The game the client plays (GAME_ values)");
	pClass->AddProperty(this, "administrator", ARGUMENT_BOOLEAN, FunctionClientGetAdministrator, FunctionClientSetAdministrator,
		"boolean: Whether the client may run administrator commands");
	pClass->AddProperty(this, "console", ARGUMENT_BOOLEAN, FunctionClientGetConsole, readOnly,
		"boolean: Whether this is the server console");
	pClass->AddProperty(this, "ip", ARGUMENT_STRING, FunctionClientGetIP, readOnly,
		"string: The address the client connected from");
	pClass->AddProperty(this, "ping", ARGUMENT_INTEGER, FunctionClientGetPing, readOnly,
		"integer: The round-trip time in milliseconds");
	pClass->RegisterFunction("disconnect", "t", FunctionClientDisconnect, this,
		"(): Disconnects the client");
	// The shared data functions use This to find the machine.
	DataFunctions::TDataFunctions<CNetMachine, This>::Register(pClass, this);
}
