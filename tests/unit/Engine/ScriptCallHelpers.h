// Calls built-in natives of a hub the way a binding does: by name through the
// reflection tree, with plain C++ values as arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "Engine/VantorArguments.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Scripting/NativeCallHelpers.h"

namespace ScriptingTest
{

// The overload picks the CArguments adder from the C++ type: int and double both become numbers, a
// string literal a string, nullptr a null argument.
inline void Put(CArguments& arguments, int value) { arguments.AddNumber(value); }
inline void Put(CArguments& arguments, double value) { arguments.AddNumber(value); }
inline void Put(CArguments& arguments, const char* text) { arguments.AddString(text); }
inline void Put(CArguments& arguments, std::nullptr_t) { arguments.AddNull(); }
inline void Put(CArguments& arguments, CBaseObject* pObject) { arguments.AddObject(pObject); }
inline void Put(CArguments& arguments, const CVector2D& value) { arguments.AddVector2D(value); }
inline void Put(CArguments& arguments, const CVector3D& value) { arguments.AddVector3D(value); }
inline void Put(CArguments& arguments, const CMatrix4x4& value) { arguments.AddMatrix4x4(value); }

template<class... T>
std::unique_ptr<CArguments> MakeArguments(const T&... values)
{
	auto pArguments = std::make_unique<CArguments>();
	(Put(*pArguments, values), ...);
	return pArguments;
}

template<class... T>
tNativeResult CallIn(CScripting& hub, const ReflectedNamespace* pNamespace, const char* name, const T&... values)
{
	// The arguments object lives until the end of the full expression, so it outlasts the call
	// that reads it.
	return CallReflected(&hub, nullptr, pNamespace->GetFunction(name), *MakeArguments(values...));
}

// A method of the object's own class.
template<class... T>
tNativeResult CallMethod(CScripting& hub, CBaseObject* pThis, const char* name, const T&... values)
{
	// The method is looked up on the class of pThis, which is also passed on as this.
	return CallReflected(&hub, nullptr, pThis->GetReflectedClass()->GetFunction(name), *MakeArguments(values...), pThis);
}

inline tNativeResult CallAccessor(CScripting& hub, const ScriptFunction& accessor, void* pUserData, CBaseObject* pThis,
	const CArguments& arguments)
{
	// Property accessors are called like natives, with the property's user data and the object as
	// this.
	return CallEntry(&hub, nullptr, accessor, pUserData, arguments, pThis);
}

inline tNativeResult GetProperty(CScripting& hub, const ReflectedProperty* pProperty, CBaseObject* pThis = nullptr)
{
	CArguments none;
	// A getter receives no arguments besides this.
	return CallAccessor(hub, pProperty->m_Getter, pProperty->m_pUserData, pThis, none);
}

template<class T>
tNativeResult SetProperty(CScripting& hub, const ReflectedProperty* pProperty, CBaseObject* pThis, const T& value)
{
	return CallAccessor(hub, pProperty->m_Setter, pProperty->m_pUserData, pThis, *MakeArguments(value));
}

// A new object of the global class, or null with the last error set.
template<class... T>
Strong<CBaseObject> Construct(CScripting& hub, const char* className, const T&... values)
{
	auto pArguments = MakeArguments(values...);
	// Reflection::Construct hands back the only reference, so it is adopted; an unknown class name
	// leads to a null class and a null result.
	return Strong<CBaseObject>::Adopt(Reflection::Construct(&hub, hub.m_Global.GetClass(className), pArguments.get()));
}

inline double AsNumber(const tNativeResult& result)
{
	double value = 0.0;
	// A result that is not a number records a test failure and yields 0, so the caller can still
	// compare and report.
	EXPECT_TRUE(result.m_pValue && result.m_pValue->IsNumber());
	if (result.m_pValue && result.m_pValue->IsNumber())
		result.m_pValue->ToNumber(value);
	return value;
}

inline CVector2D AsVector2D(const tNativeResult& result)
{
	CVector2D value;
	EXPECT_TRUE(result.m_pValue && result.m_pValue->IsVector2D());
	if (result.m_pValue && result.m_pValue->IsVector2D())
		result.m_pValue->ToVector2D(value);
	return value;
}

inline CVector3D AsVector3D(const tNativeResult& result)
{
	CVector3D value;
	EXPECT_TRUE(result.m_pValue && result.m_pValue->IsVector3D());
	if (result.m_pValue && result.m_pValue->IsVector3D())
		result.m_pValue->ToVector3D(value);
	return value;
}

} // namespace ScriptingTest
