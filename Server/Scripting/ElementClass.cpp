// The script class `Element`: what scripts see of any networked object. The user data
// of every member is the element manager.
#include "Scripting/ElementScriptSupport.h"

#include "Scripting/DataFunctions.h"

#include "BaseServer.h"
#include "Engine/VantorScripting.h"
#include "Scripting/Resource.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{

// Gives null once GetThis has raised its error for a `this` that is not an element; the data
// members use this same function as their ThisOf.
CNetObject* This(CNativeState* pState, void* pUserData)
{
	CNetObject* pElement = nullptr;
	return pState->GetThis(Manager(pUserData)->GetElementBaseClass(), &pElement) ? pElement : nullptr;
}

// One argument, as the only argument of a setter or the first of a method.
bool CheckMachine(CNativeState* pState, void* pUserData, size_t i, bool nullable, CNetMachine** ppOut)
{
	// bOk, not the pointer, signals failure, because a null client is a valid result when
	// `nullable` is set.
	bool bOk = false;
	*ppOut = CheckClient(pState, Manager(pUserData), i, nullable, bOk);
	return bOk;
}

bool FunctionElementGetId(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnNumber(pElement->GetId());
	return true;
}

bool FunctionElementGetType(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnNumber(pElement->GetType());
	return true;
}

bool FunctionElementIsType(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	int32_t iType = 0;
	if (!pElement || !pState->CheckNumber(0, iType))
		return false;
	pState->ReturnBoolean(pElement->IsType(iType));
	return true;
}

bool FunctionElementGetIsLocal(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	// An element counts as local while it has no network id.
	pState->ReturnBoolean(pElement->GetId() == INVALID_NETWORK_ID);
	return true;
}

bool FunctionElementGetIsSyncer(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	CNetMachines& machines = Manager(pUserData)->GetMachines();
	// The server is the syncer when it has no machine index of its own (below zero) or the element
	// is local; otherwise the element's syncer id must equal that index.
	bool bSyncer = machines.m_iOurMachine < 0 || pElement->GetId() == INVALID_NETWORK_ID
		|| pElement->GetSyncerId() == machines.m_iOurMachine;
	pState->ReturnBoolean(bSyncer);
	return true;
}

bool FunctionElementGetIsOwner(CNativeState* pState, int, void* pUserData)
{
	if (!This(pState, pUserData))
		return false;
	// Any element that resolves gives true.
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionElementGetSyncer(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnObject(pElement->GetSyncer());
	return true;
}

// A number is an index; a client or null is not forced, and a forced syncer stays.
bool FunctionElementSetSyncer(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	CArgument* pValue = pState->GetArgument(0);
	// The number path sets the syncer id directly and does not check the forced flag.
	if (pValue && pValue->IsNumber())
	{
		int32_t iIndex = -1;
		if (!pState->CheckNumber(0, iIndex))
			return false;
		pElement->SetSyncerId(iIndex);
		return true;
	}
	CNetMachine* pMachine = nullptr;
	if (!CheckMachine(pState, pUserData, 0, true, &pMachine))
		return false;
	// A client or null set through the property is never forced, and it is ignored while
	// NETOBJECTFLAG_FORCEDSYNCER is set.
	if (!pElement->HasFlag(NETOBJECTFLAG_FORCEDSYNCER))
		pElement->SetSyncer(pMachine, false);
	return true;
}

bool FunctionElementSetSyncerMethod(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CNetMachine* pMachine = nullptr;
	if (!pElement || !CheckMachine(pState, pUserData, 0, true, &pMachine))
		return false;
	bool bForced = false;
	// Only a second argument that is not null is read as the lock flag. Unlike the property, this
	// method calls SetSyncer even when the current syncer is forced.
	if (!pState->IsNull(1) && !pState->CheckBoolean(1, bForced))
		return false;
	pElement->SetSyncer(pMachine, bForced);
	return true;
}

bool FunctionElementGetSyncerId(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnNumber(pElement->GetSyncerId());
	return true;
}

bool FunctionElementSetSyncerId(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	int32_t iIndex = -1;
	// Like the number path of the syncer property, this ignores the forced flag.
	if (!pElement || !pState->CheckNumber(0, iIndex))
		return false;
	pElement->SetSyncerId(iIndex);
	return true;
}

bool FunctionElementGetDimension(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnNumber(pElement->GetDimension());
	return true;
}

bool FunctionElementSetDimension(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	int32_t iDimension = 0;
	if (!pElement || !pState->CheckNumber(0, iDimension))
		return false;
	pElement->SetDimension(iDimension);
	return true;
}

bool FunctionElementGetParent(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnObject(pElement->GetParent());
	return true;
}

bool FunctionElementSetParent(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CNetObject* pParent = nullptr;
	// Null is accepted and passed on as no parent.
	if (!pElement || !CheckElement(pState, Manager(pUserData), 0, true, &pParent))
		return false;
	pElement->SetParent(pParent);
	return true;
}

bool FunctionElementGetChildren(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	// The array is sized from the child count, but null children are skipped, so it can end up
	// shorter.
	auto* pArray = new CArgumentArray(pElement->GetChildCount());
	for (CNetObject* pChild : pElement->GetChildren())
	{
		if (pChild)
			pArray->AddObject(pChild);
	}
	pState->ReturnAndOwn(pArray);
	return true;
}

bool FunctionElementGetName(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnString(pElement->GetName());
	return true;
}

bool FunctionElementSetName(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	// Null clears the name, and any other value must be a string.
	if (pState->IsNull(0))
	{
		pElement->SetName(nullptr);
		return true;
	}
	const char* pName = pState->CheckString(0);
	if (!pName)
		return false;
	pElement->SetName(pName);
	return true;
}

bool FunctionElementGetResource(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnObject(pElement->GetResource());
	return true;
}

bool FunctionElementSetResource(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	CBaseServer* pServer = Manager(pUserData)->GetServer();
	// Without a server the class is null, and CheckClass receives that. The null argument
	// CheckClass is asked to accept is passed on as no resource.
	ReflectedClass* pResourceClass = pServer ? pServer->GetResourceMgr()->GetResourceClass() : nullptr;
	CResource* pResource = nullptr;
	if (!pState->CheckClass(pResourceClass, 0, true, &pResource))
		return false;
	pElement->SetResource(pResource);
	return true;
}

bool FunctionElementGetStreamInDistance(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnNumber(pElement->GetStreamInDistance());
	return true;
}

bool FunctionElementSetStreamInDistance(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	float fDistance = 0.0f;
	if (!pElement || !pState->CheckNumber(0, fDistance))
		return false;
	pElement->SetStreamInDistance(fDistance);
	return true;
}

bool FunctionElementGetStreamOutDistance(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pState->ReturnNumber(pElement->GetStreamOutDistance());
	return true;
}

bool FunctionElementSetStreamOutDistance(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	float fDistance = 0.0f;
	if (!pElement || !pState->CheckNumber(0, fDistance))
		return false;
	pElement->SetStreamOutDistance(fDistance);
	return true;
}

bool FunctionElementIsCreatedFor(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CNetMachine* pMachine = nullptr;
	if (!pElement || !CheckMachine(pState, pUserData, 0, false, &pMachine))
		return false;
	pState->ReturnBoolean(pElement->IsCreatedFor(pMachine));
	return true;
}

bool FunctionElementExistsFor(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CNetMachine* pMachine = nullptr;
	if (!pElement || !CheckMachine(pState, pUserData, 0, false, &pMachine))
		return false;
	pState->ReturnBoolean(pElement->ExistsFor(pMachine));
	return true;
}

bool FunctionElementSetExistsFor(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CNetMachine* pMachine = nullptr;
	bool bExists = false;
	if (!pElement || !CheckMachine(pState, pUserData, 0, false, &pMachine) || !pState->CheckBoolean(1, bExists))
		return false;
	pElement->SetExistsFor(pMachine, bExists);
	return true;
}

bool FunctionElementClearExistsFor(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	pElement->ClearExistsFor();
	return true;
}

bool FunctionElementGetPosition(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	CVector3D vecPosition;
	// An element that has no position makes the read a script error.
	if (!pElement->GetPosition(vecPosition))
		return pState->Error("Unable to get position");
	pState->ReturnVector3D(vecPosition);
	return true;
}

// An object without a position cannot take one: the base object ignores it.
bool FunctionElementSetPosition(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CVector3D vecPosition;
	if (!pElement || !pState->CheckVector3D(0, vecPosition))
		return false;
	pElement->SetPosition(vecPosition);
	CVector3D vecStored;
	// The position is read back only to find out whether the element has one; the value read is
	// never compared.
	if (!pElement->GetPosition(vecStored))
		return pState->Error("Unable to set position");
	return true;
}

bool FunctionElementGetRotation(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	CVector3D vecRotation;
	if (!pElement->GetRotation(vecRotation))
		return pState->Error("Unable to get rotation");
	pState->ReturnVector3D(vecRotation);
	return true;
}

bool FunctionElementSetRotation(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	CVector3D vecRotation;
	if (!pElement || !pState->CheckVector3D(0, vecRotation))
		return false;
	pElement->SetRotation(vecRotation);
	CVector3D vecStored;
	// As with the position, the rotation is read back only to detect an element without one.
	if (!pElement->GetRotation(vecStored))
		return pState->Error("Unable to set the rotation");
	return true;
}

bool FunctionElementGetNetFlags(CNativeState* pState, int, void* pUserData)
{
	CNetObject* pElement = This(pState, pUserData);
	if (!pElement)
		return false;
	// Each read makes a new flags object for this element; Adopt takes its first reference before
	// the object is returned.
	Strong<CBaseObject> pFlags = Strong<CBaseObject>::Adopt(NewNetObjectFlags(Manager(pUserData), pElement));
	pState->ReturnObject(pFlags);
	return true;
}

} // namespace

void CServerManager::RegisterElementClass()
{
	ReflectedClass* pClass = m_pScripting->m_Global.NewClass("Element");
	// The class is stored before its members are registered, so This can check `this` against it.
	m_pElementClass = pClass;
	const NativeCallback readOnly = nullptr;
	pClass->AddProperty(this, "id", ARGUMENT_INTEGER, FunctionElementGetId, readOnly,
		"integer: The network id (INVALID_NETWORK_ID before the element is networked)");
	pClass->AddProperty(this, "type", ARGUMENT_INTEGER, FunctionElementGetType, readOnly,
		"integer: The element type (ELEMENT_ values)");
	pClass->RegisterFunction("isType", "ti", FunctionElementIsType, this,
		"(integer type) -> boolean: Whether the element is of a type (ELEMENT_ values)");
	pClass->AddProperty(this, "netFlags", ARGUMENT_OBJECT, FunctionElementGetNetFlags, readOnly,
		"NetObjectFlags: The networking flags of the element");
	pClass->AddProperty(this, "isLocal", ARGUMENT_BOOLEAN, FunctionElementGetIsLocal, readOnly);
	pClass->AddProperty(this, "isSyncer", ARGUMENT_BOOLEAN, FunctionElementGetIsSyncer, readOnly);
	pClass->AddProperty(this, "isOwner", ARGUMENT_BOOLEAN, FunctionElementGetIsOwner, readOnly);
	pClass->AddProperty(this, "syncer", ARGUMENT_OBJECT, FunctionElementGetSyncer, FunctionElementSetSyncer,
		"Client|null: The client that syncs the element");
	// The syncerId setter goes through SetSyncerId and so does not check the forced flag.
	pClass->AddProperty(this, "syncerId", ARGUMENT_INTEGER, FunctionElementGetSyncerId, FunctionElementSetSyncerId);
	pClass->AddProperty(this, "dimension", ARGUMENT_INTEGER, FunctionElementGetDimension, FunctionElementSetDimension,
		"integer: The dimension; elements see only those of their own");
	pClass->AddProperty(this, "parent", ARGUMENT_OBJECT, FunctionElementGetParent, FunctionElementSetParent,
		"Element|null: The parent element");
	pClass->AddProperty(this, "children", ARGUMENT_ARRAY, FunctionElementGetChildren, readOnly,
		"Element[]: The child elements");
	pClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionElementGetName, FunctionElementSetName,
		"string: The name, unique among elements when set");
	pClass->AddProperty(this, "resource", ARGUMENT_OBJECT, FunctionElementGetResource, FunctionElementSetResource,
		"Resource|null: The resource that created the element");
	pClass->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT, FunctionElementGetStreamInDistance,
		FunctionElementSetStreamInDistance);
	pClass->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT, FunctionElementGetStreamOutDistance,
		FunctionElementSetStreamOutDistance);
	// The data members reach the element through This, so they share its checks, and this manager
	// is their user data.
	DataFunctions::TDataFunctions<CNetObject, This>::Register(pClass, this);
	pClass->RegisterFunction("isCreatedFor", "tx", FunctionElementIsCreatedFor, this,
		"(Client client) -> boolean: Whether the client has the element created");
	pClass->RegisterFunction("clearExistsFor", "t", FunctionElementClearExistsFor, this,
		"(): Makes the element exist for every client again");
	pClass->RegisterFunction("setExistsFor", "txb", FunctionElementSetExistsFor, this,
		"(Client client, boolean exists): Whether the element exists for a client");
	pClass->RegisterFunction("existsFor", "tx", FunctionElementExistsFor, this,
		"(Client client) -> boolean: Whether the element exists for a client");
	// The method form lets the script choose the lock flag, which the syncer property never sets.
	pClass->RegisterFunction("setSyncer", "tx|b", FunctionElementSetSyncerMethod, this,
		"(Client|null client, boolean lock?): Makes a client the syncer of the element");
	pClass->AddProperty(this, "position", ARGUMENT_VECTOR3D, FunctionElementGetPosition, FunctionElementSetPosition,
		"Vec3: The position in the world");
	pClass->AddProperty(this, "rotation", ARGUMENT_VECTOR3D, FunctionElementGetRotation, FunctionElementSetRotation,
		"Vec3: The rotation in radians");
	// getRotation and setRotation reuse the property's functions, so the methods and the property
	// behave alike.
	pClass->RegisterFunction("getRotation", "t", FunctionElementGetRotation, this,
		"() -> Vec3: The rotation of the element");
	pClass->RegisterFunction("setRotation", "tv", FunctionElementSetRotation, this,
		"(Vec3 rotation): Sets the rotation of the element");
}
