// Namespaces of the reflection tree: functions, properties, classes and child scopes.
#include "Engine/VantorNative.h"

#include <cstring>

#include "Engine/VantorLog.h"
#include "ReflectedEntry.h"

namespace Vantor3D
{

// A null name is stored as an empty name.
ReflectedNamespace::ReflectedNamespace(const char* name)
	: m_Name(name ? name : "")
{
}

ReflectedNamespace::~ReflectedNamespace()
{
	Clear();
}

// A null alias clears it and is kept apart from an empty alias through m_bHasAlias.
void ReflectedNamespace::SetAlias(const char* alias)
{
	m_bHasAlias = alias != nullptr;
	m_Alias = alias ? alias : "";
}

// Returns true only when no function, property, class or child namespace of this scope already
// uses the name; otherwise RefuseDuplicate logs it and its false comes back. A null name is
// checked as the empty name.
bool ReflectedNamespace::ClaimName(const char* name) const
{
	const char* szName = name ? name : "";
	bool bTaken = FindFunction(m_Functions, szName) || FindProperty(m_Properties, szName) || GetClass(szName);
	for (const auto& pChild : m_Namespaces)
		bTaken = bTaken || pChild->m_Name == szName;
	return !bTaken || RefuseDuplicate(szName, "namespace", m_Name.c_str());
}

// Asking twice for the same child returns the existing namespace instead of failing, so several
// registrations can share one scope; only a clash with a function, property or class of this scope
// yields null.
ReflectedNamespace* ReflectedNamespace::AddNamespace(const char* name)
{
	const char* szName = name ? name : "";
	for (const auto& pChild : m_Namespaces)
	{
		if (pChild->m_Name == szName)
			return pChild.get();
	}
	if (!ClaimName(szName))
		return nullptr;
	m_Namespaces.push_back(std::make_unique<ReflectedNamespace>(szName));
	return m_Namespaces.back().get();
}

ReflectedNamespace* ReflectedNamespace::GetNamespace(const char* name) const
{
	const char* szName = name ? name : "";
	for (const auto& pChild : m_Namespaces)
	{
		if (pChild->m_Name == szName)
			return pChild.get();
	}
	// Unlike GetClass, GetFunction and GetProperty, a miss here also sets an error.
	SetError("Namespace %s not found.", szName);
	return nullptr;
}

ReflectedClass* ReflectedNamespace::NewClass(const char* name, ReflectedClass* pParent)
{
	if (!ClaimName(name))
		return nullptr;
	m_Classes.push_back(std::make_unique<ReflectedClass>(name, pParent));
	ReflectedClass* pClass = m_Classes.back().get();
	const char* szName = pClass->GetName();
	// Classes with these four names fill the well-known slots that Reflection::ToArgument unboxes
	// through; a second class of the same name never replaces them, because ClaimName refuses it
	// first.
	if (strcmp(szName, "Stream") == 0)
		m_pStreamClass = pClass;
	else if (strcmp(szName, "Matrix4x4") == 0)
		m_pMatrixClass = pClass;
	else if (strcmp(szName, "Vec2") == 0)
		m_pVector2DClass = pClass;
	else if (strcmp(szName, "Vec3") == 0)
		m_pVector3DClass = pClass;
	return pClass;
}

// Takes ownership of pClass: on a name clash it is deleted and null comes back, so the caller must
// not use it afterwards. Unlike NewClass, this path does not fill the well-known slots.
ReflectedClass* ReflectedNamespace::RegisterClassPtr(ReflectedClass* pClass)
{
	if (!pClass)
		return nullptr;
	if (!ClaimName(pClass->GetName()))
	{
		delete pClass;
		return nullptr;
	}
	m_Classes.emplace_back(pClass);
	return pClass;
}

ReflectedFunction* ReflectedNamespace::RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData, bool obsolete)
{
	if (!ClaimName(name))
		return nullptr;
	return AppendFunction(m_Functions, name, mask, callback, pUserData, obsolete);
}

ReflectedFunction* ReflectedNamespace::RegisterFunction(const ScriptFunction* pFunction, void* pUserData, bool obsolete)
{
	// A null pFunction skips the name check and appends an entry holding a default ScriptFunction.
	if (pFunction && !ClaimName(pFunction->GetName()))
		return nullptr;
	auto pEntry = std::make_unique<ReflectedFunction>();
	if (pFunction)
		pEntry->m_Function = *pFunction;
	pEntry->m_pUserData = pUserData;
	pEntry->m_bObsolete = obsolete;
	m_Functions.push_back(std::move(pEntry));
	return m_Functions.back().get();
}

ReflectedProperty* ReflectedNamespace::AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter, NativeCallback setter, bool obsolete)
{
	if (!ClaimName(name))
		return nullptr;
	return AppendProperty(m_Properties, pUserData, name, type, getter, setter, obsolete);
}

ReflectedFunction* ReflectedNamespace::GetFunction(const char* name) const
{
	return FindFunction(m_Functions, name);
}

ReflectedProperty* ReflectedNamespace::GetProperty(const char* name) const
{
	return FindProperty(m_Properties, name);
}

ReflectedClass* ReflectedNamespace::GetClass(const char* name) const
{
	if (!name)
		return nullptr;
	for (const auto& pClass : m_Classes)
	{
		if (strcmp(pClass->GetName(), name) == 0)
			return pClass.get();
	}
	return nullptr;
}

// The well-known slots point at objects owned by m_Classes, so they are reset together with it
// rather than left pointing at destroyed classes.
void ReflectedNamespace::Clear()
{
	m_Namespaces.clear();
	m_Classes.clear();
	m_pStreamClass = nullptr;
	m_pMatrixClass = nullptr;
	m_pVector2DClass = nullptr;
	m_pVector3DClass = nullptr;
	m_Properties.clear();
	m_Functions.clear();
}

} // namespace Vantor3D
