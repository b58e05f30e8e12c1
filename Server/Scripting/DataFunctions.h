// getData, setData, removeData and removeAllData: the same members on `Client` and on
// `Element`, each over its owner's data store. `ThisOf` finds the owner (null after the
// error).
#pragma once

#include "Engine/VantorNative.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetObject.h"

namespace DataFunctions
{

// The overload is chosen by T: a CNetObject looks the key up itself, while a CNetMachine goes
// through the store that its GetData returns.
inline Vantor3D::CArgument* Lookup(Vantor3D::CNetObject* pOwner, const char* key)
{
	return pOwner->GetData(key);
}

inline Vantor3D::CArgument* Lookup(Vantor3D::CNetMachine* pOwner, const char* key)
{
	return pOwner->GetData().Get(key);
}

template<class T, T* (*ThisOf)(Vantor3D::CNativeState*, void*)>
struct TDataFunctions
{
	static bool GetData(Vantor3D::CNativeState* pState, int, void* pUserData)
	{
		T* pOwner = ThisOf(pState, pUserData);
		// CheckString is only called once an owner was found. A null key therefore means ThisOf or
		// CheckString has already raised the error, and returning false passes that error on.
		const char* key = pOwner ? pState->CheckString(0) : nullptr;
		if (!key)
			return false;
		// A key that holds nothing gives undefined, not an error.
		if (Vantor3D::CArgument* pValue = Lookup(pOwner, key))
			pState->Return(pValue);
		else
			pState->ReturnUndefined();
		return true;
	}

	// setData(key, value[, sync = true])
	static bool SetData(Vantor3D::CNativeState* pState, int, void* pUserData)
	{
		T* pOwner = ThisOf(pState, pUserData);
		const char* key = pOwner ? pState->CheckString(0) : nullptr;
		if (!key)
			return false;
		bool bSync = true;
		// The sync flag is read only when a third argument is present; without one it stays true.
		if (pState->GetArgumentCount() > 2 && !pState->CheckBoolean(2, bSync))
			return false;
		Vantor3D::CArgument* pValue = pState->GetArgument(1);
		if (!pValue)
			return pState->Error("Expected %s for argument %d", "value", 2);
		// A value the owner refuses to store becomes a script error instead of being silently
		// dropped.
		if (!pOwner->SetData(key, pValue, bSync))
			return pState->Error("data is not storable");
		return true;
	}

	static bool RemoveData(Vantor3D::CNativeState* pState, int, void* pUserData)
	{
		T* pOwner = ThisOf(pState, pUserData);
		const char* key = pOwner ? pState->CheckString(0) : nullptr;
		if (!key)
			return false;
		pOwner->RemoveData(key);
		return true;
	}

	// Only an owner is needed here, so there is no key argument to check.
	static bool RemoveAllData(Vantor3D::CNativeState* pState, int, void* pUserData)
	{
		T* pOwner = ThisOf(pState, pUserData);
		if (!pOwner)
			return false;
		pOwner->ClearData();
		return true;
	}

	// All four members get the same user data, which ThisOf receives later to find the owner of
	// `this`.
	static void Register(Vantor3D::ReflectedClass* pClass, void* pUserData)
	{
		pClass->RegisterFunction("getData", "ts", GetData, pUserData,
			"(string key) -> any: A value stored under the key");
		pClass->RegisterFunction("setData", "ts.|b", SetData, pUserData,
			"(string key, any value, boolean synced?): Stores a value under the key (synced to the clients when true)");
		pClass->RegisterFunction("removeData", "ts", RemoveData, pUserData,
			"(string key): Removes the value stored under the key");
		pClass->RegisterFunction("removeAllData", "t", RemoveAllData, pUserData,
			"(): Removes every stored value");
	}
};

} // namespace DataFunctions
