// The script class `Vehicle` of the `torvane` namespace. Its boolean and float
// properties get their row of a property table as user data; setters send the
// vehicle's change packets to the clients that have it.
#include "Scripting/ElementScriptSupport.h"

#include "TorvaneServerManager.h"
#include "Elements/ServerHuman.h"
#include "Elements/ServerVehicle.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;
using namespace ElementScripting;

namespace
{

// Returns nullptr when `this` is not a Vehicle, and every native below then returns false.
CServerVehicle* ThisVehicle(CNativeState* pState)
{
	return ThisAs<CServerVehicle>(pState, "Vehicle");
}

// The setter is a plain function pointer, not a member pointer, so a row can pass arguments beyond
// the boolean.
struct tBoolProperty
{
	const char* m_pName;
	bool (CServerVehicle::*m_pGet)() const;
	void (*m_pSet)(CServerVehicle*, bool);
};

// The lambdas capture nothing, so they convert to function pointers in a constexpr table. The
// engine row always calls SetEngine with true as its second argument.
constexpr tBoolProperty BOOL_PROPERTIES[] = {
	{"siren", &CServerVehicle::GetSiren, [](CServerVehicle* pVehicle, bool on) { pVehicle->SetSiren(on); }},
	{"engine", &CServerVehicle::GetEngine, [](CServerVehicle* pVehicle, bool on) { pVehicle->SetEngine(on, true); }},
	{"lights", &CServerVehicle::GetLights, [](CServerVehicle* pVehicle, bool on) { pVehicle->SetLights(on); }},
};

struct tFloatProperty
{
	const char* m_pName;
	float (CServerVehicle::*m_pGet)() const;
	void (CServerVehicle::*m_pSet)(float);
};

// Getter and setter are member pointers of CServerVehicle, called through ->* with the row that
// arrives as user data.
constexpr tFloatProperty FLOAT_PROPERTIES[] = {
	{"fuel", &CServerVehicle::GetFuel, &CServerVehicle::SetFuel},
	{"wheelAngle", &CServerVehicle::GetWheelAngle, &CServerVehicle::SetWheelAngle},
	{"speedLimit", &CServerVehicle::GetSpeedLimit, &CServerVehicle::SetSpeedLimit},
	{"engineRPM", &CServerVehicle::GetEngineRPM, &CServerVehicle::SetEngineRPM},
	{"engineHealth", &CServerVehicle::GetEngineHealth, &CServerVehicle::SetEngineHealth},
};

bool FunctionVehicleGetBool(CNativeState* pState, int, void* pUserData)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	if (!pVehicle)
		return false;
	pState->ReturnBoolean((pVehicle->*static_cast<const tBoolProperty*>(pUserData)->m_pGet)());
	return true;
}

bool FunctionVehicleSetBool(CNativeState* pState, int, void* pUserData)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	bool bValue = false;
	if (!pVehicle || !pState->CheckBoolean(0, bValue))
		return false;
	// The row passed as user data picks the setter, so one native serves every boolean property.
	static_cast<const tBoolProperty*>(pUserData)->m_pSet(pVehicle, bValue);
	return true;
}

bool FunctionVehicleGetFloat(CNativeState* pState, int, void* pUserData)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	if (!pVehicle)
		return false;
	pState->ReturnNumber((pVehicle->*static_cast<const tFloatProperty*>(pUserData)->m_pGet)());
	return true;
}

bool FunctionVehicleSetFloat(CNativeState* pState, int, void* pUserData)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	float fValue = 0.0f;
	// Argument 0 is the value assigned to the property.
	if (!pVehicle || !pState->CheckNumber(0, fValue))
		return false;
	(pVehicle->*static_cast<const tFloatProperty*>(pUserData)->m_pSet)(fValue);
	return true;
}

bool FunctionVehicleGetGear(CNativeState* pState, int, void*)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	if (!pVehicle)
		return false;
	pState->ReturnNumber(pVehicle->GetGear());
	return true;
}

bool FunctionVehicleSetGear(CNativeState* pState, int, void*)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	uint32_t uGear = 0;
	// The gear is read as an unsigned 32-bit number and passed to SetGear unchanged.
	if (!pVehicle || !pState->CheckNumber(0, uGear))
		return false;
	pVehicle->SetGear(uGear);
	return true;
}

bool FunctionVehicleFix(CNativeState* pState, int, void*)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	if (!pVehicle)
		return false;
	pVehicle->Fix();
	return true;
}

// The seat is taken as an unsigned byte, so -1 is seat 255 and gives none.
bool FunctionVehicleGetOccupant(CNativeState* pState, int, void*)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	int32_t iSeat = 0;
	if (!pVehicle || !pState->CheckNumber(0, iSeat))
		return false;
	// Only the low byte is kept, so seat 256 is seat 0, the driver.
	pState->ReturnObject(pVehicle->GetOccupant(static_cast<uint8_t>(iSeat)));
	return true;
}

bool FunctionVehicleGetOccupants(CNativeState* pState, int, void*)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	if (!pVehicle)
		return false;
	// The array is sized for SEATS entries, but empty seats are skipped. With only seat 2 taken,
	// the result holds one ped at index 0, so indices do not match seat numbers.
	auto* pArray = new CArgumentArray(CServerVehicle::SEATS);
	for (uint8_t ucSeat = 0; ucSeat < CServerVehicle::SEATS; ++ucSeat)
	{
		if (CServerHuman* pOccupant = pVehicle->GetOccupant(ucSeat))
			pArray->AddObject(pOccupant);
	}
	pState->ReturnAndOwn(pArray);
	return true;
}

bool FunctionVehicleSetEngineState(CNativeState* pState, int, void*)
{
	CServerVehicle* pVehicle = ThisVehicle(pState);
	bool bOn = false;
	bool bSecond = false;
	if (!pVehicle || !pState->CheckBoolean(0, bOn) || !pState->CheckBoolean(1, bSecond))
		return false;
	// The second boolean goes to SetEngine's second parameter, which the engine property always
	// passes as true.
	pVehicle->SetEngine(bOn, bSecond);
	return true;
}

} // namespace

ReflectedClass* CTorvaneServerManager::CreateVehicleClass(ReflectedNamespace* pNamespace, ReflectedClass* pEntity)
{
	// Vehicle inherits the properties and functions of pEntity.
	ReflectedClass* pClass = pNamespace->NewClass("Vehicle", pEntity);
	for (const tBoolProperty& property : BOOL_PROPERTIES)
	{
		// Each table row is the user data of its property. The const_cast only meets AddProperty's
		// void* parameter, because the callbacks read the row through const pointers.
		pClass->AddProperty(const_cast<tBoolProperty*>(&property), property.m_pName, ARGUMENT_BOOLEAN,
			FunctionVehicleGetBool, FunctionVehicleSetBool);
	}
	for (const tFloatProperty& property : FLOAT_PROPERTIES)
	{
		pClass->AddProperty(const_cast<tFloatProperty*>(&property), property.m_pName, ARGUMENT_FLOAT,
			FunctionVehicleGetFloat, FunctionVehicleSetFloat);
	}
	// gear and the functions below get the manager as user data, which their natives do not read.
	pClass->AddProperty(this, "gear", ARGUMENT_INTEGER, FunctionVehicleGetGear, FunctionVehicleSetGear);
	pClass->RegisterFunction("fix", "t", FunctionVehicleFix, this,
		"(): Repairs the vehicle");
	pClass->RegisterFunction("getOccupant", "ti", FunctionVehicleGetOccupant, this,
		"(integer seat) -> Ped|null: The ped in a seat (0 is the driver)");
	pClass->RegisterFunction("getOccupants", "t", FunctionVehicleGetOccupants, this,
		"() -> Ped[]: The peds in the vehicle");
	pClass->RegisterFunction("setEngineState", "tbb", FunctionVehicleSetEngineState, this,
		"(boolean on, boolean instant): Starts or stops the engine");
	return pClass;
}
