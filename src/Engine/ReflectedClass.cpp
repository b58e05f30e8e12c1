// Classes of the reflection tree and the per-language records they carry.
#include "Engine/VantorNative.h"

#include "Engine/VantorLog.h"
#include "ReflectedEntry.h"

// Spelled out so that an assertion report names the array it guards.
#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

namespace Vantor3D
{

// ---- ReflectedUserData ----

void** ReflectedUserData::AddUserData(uint32_t id, DestructorProc destructor)
{
	VASSERT(m_UserDataCount < ARRAY_COUNT(m_rgUserData));
	if (m_UserDataCount >= ARRAY_COUNT(m_rgUserData))
		return nullptr;
	tEntry& entry = m_rgUserData[m_UserDataCount++];
	entry.m_uId = id;
	entry.m_pRecord = nullptr;
	entry.m_pDestructor = destructor;
	return &entry.m_pRecord;
}

void* ReflectedUserData::GetUserData(uint32_t id) const
{
	for (size_t i = 0; i < m_UserDataCount; ++i)
	{
		if (m_rgUserData[i].m_uId == id)
			return m_rgUserData[i].m_pRecord;
	}
	return nullptr;
}

void ReflectedUserData::Clear()
{
	for (size_t i = 0; i < m_UserDataCount; ++i)
	{
		tEntry& entry = m_rgUserData[i];
		if (entry.m_pDestructor)
			entry.m_pDestructor(&entry.m_pRecord);
		entry = tEntry();
	}
	m_UserDataCount = 0;
}

// ---- ReflectedClass ----

ReflectedClass::ReflectedClass(const char* name, ReflectedClass* pParent)
	: m_Name(name ? name : ""), m_pParent(pParent)
{
}

ReflectedClass::~ReflectedClass()
{
	Clear();
}

ReflectedFunction* ReflectedClass::RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData, bool obsolete)
{
	return AppendFunction(m_Functions, name, mask, callback, pUserData, obsolete);
}

ReflectedFunction* ReflectedClass::RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* pUserData, bool obsolete)
{
	return AppendFunction(m_Functions, name, mask, callback, pUserData, obsolete);
}

ReflectedProperty* ReflectedClass::AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter, NativeCallback setter, bool obsolete)
{
	return AppendProperty(m_Properties, pUserData, name, type, getter, setter, obsolete);
}

ReflectedProperty* ReflectedClass::AddProperty(void* pUserData, const char* name, uint8_t type, ModuleCallback getter, ModuleCallback setter, bool obsolete)
{
	return AppendProperty(m_Properties, pUserData, name, type, getter, setter, obsolete);
}

void ReflectedClass::RegisterConstructor(const char* mask, NativeCallback callback, void* pUserData)
{
	m_Constructor = ScriptFunction(m_Name.c_str(), mask, callback);
	m_pConstructorUserData = pUserData;
}

void ReflectedClass::RegisterConstructor(const char* mask, ModuleCallback callback, void* pUserData)
{
	m_Constructor = ScriptFunction(m_Name.c_str(), mask, callback);
	m_pConstructorUserData = pUserData;
}

void ReflectedClass::RegisterClone(NativeCallback callback, void* pUserData)
{
	m_Clone = ScriptFunction("clone", "t", callback);
	m_pCloneUserData = pUserData;
}

void ReflectedClass::RegisterMove(NativeCallback callback, void* pUserData)
{
	m_Move = ScriptFunction("move", "t", callback);
	m_pMoveUserData = pUserData;
}

void ReflectedClass::RegisterToString(NativeCallback callback, void* pUserData)
{
	m_ToString = ScriptFunction("toString", "t", callback);
	m_pToStringUserData = pUserData;
}

void ReflectedClass::RegisterClone(ModuleCallback callback, void* pUserData)
{
	m_Clone = ScriptFunction("clone", "t", callback);
	m_pCloneUserData = pUserData;
}

void ReflectedClass::RegisterMove(ModuleCallback callback, void* pUserData)
{
	m_Move = ScriptFunction("move", "t", callback);
	m_pMoveUserData = pUserData;
}

void ReflectedClass::RegisterToString(ModuleCallback callback, void* pUserData)
{
	m_ToString = ScriptFunction("toString", "t", callback);
	m_pToStringUserData = pUserData;
}

ReflectedFunction* ReflectedClass::GetFunction(const char* name) const
{
	return FindFunction(m_Functions, name);
}

ReflectedProperty* ReflectedClass::GetProperty(const char* name) const
{
	for (const ReflectedClass* pClass = this; pClass; pClass = pClass->m_pParent)
	{
		if (ReflectedProperty* pProperty = FindProperty(pClass->m_Properties, name))
			return pProperty;
	}
	SetError("Property %s not found.", name ? name : "");
	return nullptr;
}

bool ReflectedClass::IsA(const ReflectedClass* other) const
{
	if (!other)
		return false;
	for (const ReflectedClass* pClass = this; pClass; pClass = pClass->m_pParent)
	{
		if (pClass == other)
			return true;
	}
	return false;
}

void ReflectedClass::Clear()
{
	// The language records may point at the entries, so they go first.
	m_UserData.Clear();
	m_Functions.clear();
	m_Properties.clear();
	m_Constructor = ScriptFunction();
	m_pConstructorUserData = nullptr;
	m_Clone = ScriptFunction();
	m_pCloneUserData = nullptr;
	m_Move = ScriptFunction();
	m_pMoveUserData = nullptr;
	m_ToString = ScriptFunction();
	m_pToStringUserData = nullptr;
}

} // namespace Vantor3D
