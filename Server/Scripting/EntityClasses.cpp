// The script classes `Entity`, `Ped`, `Player`, `Dummy` and `Object` of the `torvane`
// namespace. Members find their element through `this`; the vector properties of the
// entity get their row of the vector table as user data.
#include "Scripting/ElementScriptSupport.h"

#include "TorvaneServerManager.h"
#include "Elements/ServerHuman.h"
#include "Elements/ServerVehicle.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{

// ---- Entity ----

CServerEntity* ThisEntity(CNativeState* pState)
{
	// `dynamic_cast` lets any subclass of the server entity through, so `Ped`, `Player` and the
	// others reuse these natives; any other `this` raises the error.
	return ThisAs<CServerEntity>(pState, "Entity");
}

bool FunctionEntityGetHeading(CNativeState* pState, int, void*)
{
	CServerEntity* pEntity = ThisEntity(pState);
	if (!pEntity)
		return false;
	pState->ReturnNumber(pEntity->GetHeading());
	return true;
}

bool FunctionEntitySetHeading(CNativeState* pState, int, void*)
{
	CServerEntity* pEntity = ThisEntity(pState);
	float fHeading = 0.0f;
	// Fails on a `this` that is not an entity or on a non-number argument, in either case before
	// `SetHeading` runs.
	if (!pEntity || !pState->CheckNumber(0, fHeading))
		return false;
	pEntity->SetHeading(fHeading);
	return true;
}

bool FunctionEntityGetModel(CNativeState* pState, int, void*)
{
	CServerEntity* pEntity = ThisEntity(pState);
	if (!pEntity)
		return false;
	pState->ReturnString(pEntity->GetModel());
	return true;
}

bool FunctionEntitySetModel(CNativeState* pState, int, void*)
{
	CServerEntity* pEntity = ThisEntity(pState);
	// The string is only read when `this` is an entity, so a failed `ThisEntity` leaves `pModel`
	// null and returns false with the `this` error already raised.
	const char* pModel = pEntity ? pState->CheckString(0) : nullptr;
	if (!pModel)
		return false;
	pEntity->SetModel(pModel);
	return true;
}

// One row per vector property. The row's address is registered as the user data, and the natives
// call the row's getter or setter through it.
struct tVectorProperty
{
	const char* m_pName;
	void (CServerEntity::*m_pGet)(CVector3D&);
	void (CServerEntity::*m_pSet)(const CVector3D&);
};

// Static constexpr storage keeps the rows, and so their addresses, valid for as long as scripts
// run. `rotationVelocity` and `turnVelocity` share the same accessors.
constexpr tVectorProperty VECTOR_PROPERTIES[] = {
	{"velocity", &CServerEntity::GetVelocity, &CServerEntity::SetVelocity},
	{"rotationVelocity", &CServerEntity::GetRotationVelocity, &CServerEntity::SetRotationVelocity},
	{"turnVelocity", &CServerEntity::GetRotationVelocity, &CServerEntity::SetRotationVelocity},
};

bool FunctionEntityGetVector(CNativeState* pState, int, void* pUserData)
{
	CServerEntity* pEntity = ThisEntity(pState);
	if (!pEntity)
		return false;
	CVector3D vecValue;
	(pEntity->*static_cast<const tVectorProperty*>(pUserData)->m_pGet)(vecValue);
	pState->ReturnVector3D(vecValue);
	return true;
}

bool FunctionEntitySetVector(CNativeState* pState, int, void* pUserData)
{
	CServerEntity* pEntity = ThisEntity(pState);
	CVector3D vecValue;
	if (!pEntity || !pState->CheckVector3D(0, vecValue))
		return false;
	(pEntity->*static_cast<const tVectorProperty*>(pUserData)->m_pSet)(vecValue);
	return true;
}

// ---- Ped ----

CServerHuman* ThisPed(CNativeState* pState)
{
	// Accepts a `CServerHuman`, which the `Player` class also reaches through inheritance.
	return ThisAs<CServerHuman>(pState, "Ped");
}

bool FunctionPedGetVehicle(CNativeState* pState, int, void*)
{
	CServerHuman* pPed = ThisPed(pState);
	if (!pPed)
		return false;
	pState->ReturnObject(pPed->GetVehicle());
	return true;
}

bool FunctionPedGetSeat(CNativeState* pState, int, void*)
{
	CServerHuman* pPed = ThisPed(pState);
	if (!pPed)
		return false;
	// The seat is cast to `int` before it is returned as a number.
	pState->ReturnNumber(static_cast<int>(pPed->GetSeat()));
	return true;
}

bool FunctionPedGetHealth(CNativeState* pState, int, void*)
{
	CServerHuman* pPed = ThisPed(pState);
	if (!pPed)
		return false;
	pState->ReturnNumber(pPed->GetHealth());
	return true;
}

bool FunctionPedGetAnimationState(CNativeState* pState, int, void*)
{
	CServerHuman* pPed = ThisPed(pState);
	if (!pPed)
		return false;
	pState->ReturnNumber(static_cast<int>(pPed->GetAnimationState()));
	return true;
}

// Read as both isEnteringVehicle and isExitingVehicle.
bool FunctionPedGetEnteringOrExiting(CNativeState* pState, int, void*)
{
	CServerHuman* pPed = ThisPed(pState);
	if (!pPed)
		return false;
	// The same value feeds both `isEnteringVehicle` and `isExitingVehicle`, so the two always read
	// alike.
	pState->ReturnBoolean(pPed->IsEnteringOrExitingVehicle());
	return true;
}

bool FunctionPedGiveWeapon(CNativeState* pState, int, void*)
{
	CServerHuman* pPed = ThisPed(pState);
	uint16_t usWeapon = 0;
	uint16_t usAmmo1 = 0;
	uint16_t usAmmo2 = 0;
	// All three numbers are read into 16-bit unsigned values, and any failing check stops before
	// `GiveWeapon` is called.
	if (!pPed || !pState->CheckNumber(0, usWeapon) || !pState->CheckNumber(1, usAmmo1) || !pState->CheckNumber(2, usAmmo2))
		return false;
	pPed->GiveWeapon(usWeapon, usAmmo1, usAmmo2);
	return true;
}

} // namespace

void CTorvaneServerManager::CreateElementClasses(ReflectedNamespace* pNamespace)
{
	const NativeCallback readOnly = nullptr;

	// `Entity` derives from the manager's element base class, so `CheckElement` accepts every
	// class built here.
	ReflectedClass* pEntity = pNamespace->NewClass("Entity", GetElementBaseClass());
	pEntity->AddProperty(this, "heading", ARGUMENT_FLOAT, FunctionEntityGetHeading, FunctionEntitySetHeading);
	pEntity->AddProperty(this, "model", ARGUMENT_STRING, FunctionEntityGetModel, FunctionEntitySetModel);
	// `modelIndex` and, on `Ped`, `skin` are further names for `model`, using the same string
	// natives.
	pEntity->AddProperty(this, "modelIndex", ARGUMENT_STRING, FunctionEntityGetModel, FunctionEntitySetModel);
	for (const tVectorProperty& property : VECTOR_PROPERTIES)
	{
		// `AddProperty` takes a non-const pointer, but the natives only read the row through it.
		pEntity->AddProperty(const_cast<tVectorProperty*>(&property), property.m_pName, ARGUMENT_VECTOR3D,
			FunctionEntityGetVector, FunctionEntitySetVector);
	}

	ReflectedClass* pPed = pNamespace->NewClass("Ped", pEntity);
	pPed->AddProperty(this, "skin", ARGUMENT_STRING, FunctionEntityGetModel, FunctionEntitySetModel);
	pPed->AddProperty(this, "vehicle", ARGUMENT_OBJECT, FunctionPedGetVehicle, readOnly,
		"Vehicle|null: The vehicle the ped is in");
	pPed->AddProperty(this, "seat", ARGUMENT_INTEGER, FunctionPedGetSeat, readOnly);
	pPed->AddProperty(this, "health", ARGUMENT_FLOAT, FunctionPedGetHealth, readOnly);
	pPed->AddProperty(this, "animationState", ARGUMENT_INTEGER, FunctionPedGetAnimationState, readOnly);
	pPed->AddProperty(this, "isEnteringVehicle", ARGUMENT_BOOLEAN, FunctionPedGetEnteringOrExiting, readOnly);
	pPed->AddProperty(this, "isExitingVehicle", ARGUMENT_BOOLEAN, FunctionPedGetEnteringOrExiting, readOnly);
	pPed->RegisterFunction("giveWeapon", "tiii", FunctionPedGiveWeapon, this,
		"(integer weapon, integer ammunition, integer flags): Gives the ped a weapon");

	// `Player` adds no members of its own and inherits everything from `Ped`; the vehicle class is
	// built elsewhere on the same `Entity` base.
	ReflectedClass* pPlayer = pNamespace->NewClass("Player", pPed);
	ReflectedClass* pVehicle = CreateVehicleClass(pNamespace, pEntity);
	ReflectedClass* pDummy = pNamespace->NewClass("Dummy", pEntity);
	ReflectedClass* pObject = pNamespace->NewClass("Object", pEntity);

	// Types are mapped to classes only after every class exists. `RegisterFunctions` checks
	// `ELEMENT_ENTITY` to detect an earlier run.
	SetElementClass(ELEMENT_ENTITY, pEntity);
	SetElementClass(ELEMENT_PED, pPed);
	SetElementClass(ELEMENT_PLAYER, pPlayer);
	SetElementClass(ELEMENT_VEHICLE, pVehicle);
	SetElementClass(ELEMENT_DUMMY, pDummy);
	SetElementClass(ELEMENT_OBJECT, pObject);
}
