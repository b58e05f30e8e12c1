// The global functions and properties of clients and elements. The user data of every
// native is the element manager.
#include "Scripting/ElementScriptSupport.h"

#include "Elements/ServerEntity.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{

// Inclusive upper bound on machine slots. The loops below use `<=`, and `getClient` accepts 0
// through this value, so N slots give indices 0 to N-1.
constexpr int32_t LAST_MACHINE_INDEX = static_cast<int32_t>(CNetMachines::MAX_MACHINES) - 1;

// A slot that scripts may see as a client: joined and not the console.
CNetMachine* ClientInSlot(CServerManager* pManager, int32_t index)
{
	// `GetMachine` can give null for an empty slot. That case, an unjoined machine and the console
	// all yield null here, so callers only ever see joined, non-console clients or nothing.
	CNetMachine* pMachine = pManager->GetMachines().GetMachine(index);
	return pMachine && pMachine->m_bJoined && !pMachine->IsConsole() ? pMachine : nullptr;
}

bool FunctionGetLocalClient(CNativeState* pState, int, void* pUserData)
{
	// Getter of a read-only property. It returns the machine list's own machine as is, without the
	// joined or console filter that `ClientInSlot` applies.
	pState->ReturnObject(Manager(pUserData)->GetMachines().GetOurMachine());
	return true;
}

bool FunctionGetLocalPlayer(CNativeState* pState, int, void*)
{
	// The user data is ignored and the result is null on every call.
	pState->ReturnNull();
	return true;
}

bool FunctionGetConsole(CNativeState* pState, int, void* pUserData)
{
	CNetMachines& machines = Manager(pUserData)->GetMachines();
	// Scans every slot in index order and returns the first console found. If no slot holds a
	// console, it falls through to the null return below.
	for (int32_t i = 0; i <= LAST_MACHINE_INDEX; ++i)
	{
		CNetMachine* pMachine = machines.GetMachine(i);
		if (pMachine && pMachine->IsConsole())
		{
			pState->ReturnObject(pMachine);
			return true;
		}
	}
	pState->ReturnNull();
	return true;
}

bool FunctionGetClients(CNativeState* pState, int, void* pUserData)
{
	// Allocated here and handed to the state by `ReturnAndOwn`, so this function never deletes it.
	// The array is in slot order and may be empty.
	auto* pArray = new CArgumentArray;
	for (int32_t i = 0; i <= LAST_MACHINE_INDEX; ++i)
	{
		// Only joined, non-console machines are added, so the console found by `getConsole` never
		// appears in this list.
		if (CNetMachine* pMachine = ClientInSlot(Manager(pUserData), i))
			pArray->AddObject(pMachine);
	}
	pState->ReturnAndOwn(pArray);
	return true;
}

bool FunctionGetClient(CNativeState* pState, int, void* pUserData)
{
	int32_t iIndex = 0;
	// A non-number argument fails the call before any slot is touched.
	if (!pState->CheckNumber(0, iIndex))
		return false;
	// Negative or too-large indices are script errors. An in-range but empty, unjoined or console
	// slot is not an error and returns null instead.
	if (iIndex < 0 || iIndex > LAST_MACHINE_INDEX)
		return pState->Error("index out of bounds");
	pState->ReturnObject(ClientInSlot(Manager(pUserData), iIndex));
	return true;
}

bool FunctionDestroyElement(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = nullptr;
	// The argument must be an `Element` or a subclass, and null is rejected because `nullable` is
	// false.
	if (!CheckElement(pState, Manager(pUserData), 0, false, &pElement))
		return false;
	// The script receives whatever `DestroyObject` reports, so a refusal shows up as false rather
	// than as an error.
	pState->ReturnBoolean(Manager(pUserData)->DestroyObject(pElement, true, false));
	return true;
}

bool FunctionGetClientFromPlayerElement(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = nullptr;
	if (!CheckElement(pState, Manager(pUserData), 0, false, &pElement))
		return false;
	// Any element passes the check, not only players. An element without an owning machine gives
	// whatever `FindMachineFromPlayer` returns.
	pState->ReturnObject(Manager(pUserData)->GetMachines().FindMachineFromPlayer(pElement));
	return true;
}

bool FunctionGetElementsByType(CNativeState* pState, int, void* pUserData)
{
	int32_t iType = 0;
	if (!pState->CheckNumber(0, iType))
		return false;
	// The number is passed straight to the shared filter, with no check that it names a known
	// type.
	ReturnElementsOfType(pState, Manager(pUserData), iType);
	return true;
}

bool FunctionGetElementFromId(CNativeState* pState, int, void* pUserData)
{
	// The default is overwritten only when `CheckNumber` succeeds, and a failed check returns
	// before it is used.
	int32_t iId = INVALID_NETWORK_ID;
	if (!pState->CheckNumber(0, iId))
		return false;
	// The lookup result is returned unchanged, whether an element or nothing.
	pState->ReturnObject(Manager(pUserData)->FromId(iId));
	return true;
}

bool FunctionGetElementFromName(CNativeState* pState, int, void* pUserData)
{
	size_t uLength = 0;
	// The length is kept so that the `string_view` below is bounded by the reported length rather
	// than by a terminator search.
	const char* pName = pState->CheckString(0, &uLength);
	if (!pName)
		return false;
	pState->ReturnObject(Manager(pUserData)->FromName(std::string_view(pName, uLength)));
	return true;
}

bool FunctionRegisterNetObject(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = nullptr;
	if (!CheckElement(pState, Manager(pUserData), 0, false, &pElement))
		return false;
	// The manager's registration result becomes the script's boolean.
	pState->ReturnBoolean(Manager(pUserData)->RegisterNetObject(pElement));
	return true;
}

// The user data is the manager, so the type a list filters by is a template argument.
template<int32_t TYPE>
bool FunctionGetElementsOf(CNativeState* pState, int, void* pUserData)
{
	// `TYPE` is fixed at compile time, so each list function registered below is its own
	// instantiation.
	ReturnElementsOfType(pState, Manager(pUserData), TYPE);
	return true;
}

template<int32_t TYPE>
bool FunctionGetCountOf(CNativeState* pState, int, void* pUserData)
{
	// Uses the same slot scan and `IsType` test as the list functions. A count and a list taken
	// with no change in between therefore agree.
	pState->ReturnNumber(CountElementsOfType(Manager(pUserData), TYPE));
	return true;
}

} // namespace

void ElementScripting::ReturnElementsOfType(CNativeState* pState, CServerManager* pManager, int32_t type)
{
	auto* pArray = new CArgumentArray;
	// The bound is re-read on every pass, and empty slots are skipped, so the result follows slot
	// order.
	for (size_t i = 0; i < pManager->GetObjectSlotEnd(); ++i)
	{
		CNetObject* pElement = pManager->GetObjectAt(i);
		if (pElement && pElement->IsType(type))
			pArray->AddObject(pElement);
	}
	pState->ReturnAndOwn(pArray);
}

int64_t ElementScripting::CountElementsOfType(CServerManager* pManager, int32_t type)
{
	int64_t iCount = 0;
	for (size_t i = 0; i < pManager->GetObjectSlotEnd(); ++i)
	{
		CNetObject* pElement = pManager->GetObjectAt(i);
		// Adds 1 for each occupied slot whose element passes `IsType`, and 0 for empty or
		// non-matching slots.
		iCount += pElement && pElement->IsType(type) ? 1 : 0;
	}
	return iCount;
}

void CServerManager::RegisterGlobalFunctions()
{
	ReflectedNamespace& global = m_pScripting->m_Global;
	// A null setter is what makes `localClient` and `localPlayer` read-only.
	const NativeCallback readOnly = nullptr;
	global.AddProperty(this, "localClient", ARGUMENT_OBJECT, FunctionGetLocalClient, readOnly,
		"Client|null: The local client (null on the server)");
	global.AddProperty(this, "localPlayer", ARGUMENT_OBJECT, FunctionGetLocalPlayer, readOnly,
		"Player|null: The local player (null on the server)");
	global.RegisterFunction("getConsole", "", FunctionGetConsole, this,
		"() -> Client: The server console as a client");
	global.RegisterFunction("getClients", "", FunctionGetClients, this,
		"() -> Client[]: The connected clients");
	global.RegisterFunction("getClient", "i", FunctionGetClient, this,
		"(integer index) -> Client|null: The client in a slot");
	global.RegisterFunction("destroyElement", "x", FunctionDestroyElement, this,
		"(Element element) -> boolean: Destroys an element");
	global.RegisterFunction("getClientFromPlayerElement", "x", FunctionGetClientFromPlayerElement, this,
		"(Player player) -> Client|null: The client that a player belongs to");
	global.RegisterFunction("getElementsByType", "i", FunctionGetElementsByType, this,
		"(integer type) -> Element[]: The elements of a type (ELEMENT_ values)");
	global.RegisterFunction("getElementFromId", "i", FunctionGetElementFromId, this,
		"(integer id) -> Element|null: The element with a network id");
	global.RegisterFunction("getElementFromName", "s", FunctionGetElementFromName, this,
		"(string name) -> Element|null: The element with a name");
	global.RegisterFunction("registerNetObject", "x", FunctionRegisterNetObject, this,
		"(Element element) -> boolean: Adds an element to the networked world");
	// Shares its native with `registerNetObject`; the trailing `true` is the only difference
	// between the two registrations.
	global.RegisterFunction("addToWorld", "x", FunctionRegisterNetObject, this,
		"(Element element) -> boolean: Adds an element to the networked world", true);
	// Each list function below has a count partner with the same type argument, so the two always
	// filter alike.
	global.RegisterFunction("getElements", "", FunctionGetElementsOf<ELEMENT_ELEMENT>, this,
		"() -> Element[]: Every element");
	global.RegisterFunction("getPeds", "", FunctionGetElementsOf<ELEMENT_PED>, this,
		"() -> Ped[]: Every ped");
	global.RegisterFunction("getPlayers", "", FunctionGetElementsOf<ELEMENT_PLAYER>, this,
		"() -> Player[]: Every player");
	global.RegisterFunction("getVehicles", "", FunctionGetElementsOf<ELEMENT_VEHICLE>, this,
		"() -> Vehicle[]: Every vehicle");
	global.RegisterFunction("getElementCount", "", FunctionGetCountOf<ELEMENT_ELEMENT>, this,
		"() -> integer: The number of elements");
	global.RegisterFunction("getPedCount", "", FunctionGetCountOf<ELEMENT_PED>, this,
		"() -> integer: The number of peds");
	global.RegisterFunction("getPlayerCount", "", FunctionGetCountOf<ELEMENT_PLAYER>, this,
		"() -> integer: The number of players");
	global.RegisterFunction("getVehicleCount", "", FunctionGetCountOf<ELEMENT_VEHICLE>, this,
		"() -> integer: The number of vehicles");
	// Registered last, onto the same global namespace, with this manager passed along.
	RegisterNetworkEventSenders(global, this);
}
