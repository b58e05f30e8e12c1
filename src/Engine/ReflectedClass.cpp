// Classes of the reflection tree and the per-language records they carry.
#include "Engine/VantorNative.h"

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "ReflectedEntry.h"

// Spelled out so that an assertion report names the array it guards.
#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

namespace Vantor3D
{

// Logs and asserts on a name clash, then returns false so callers can return its result as the
// refusal.
bool RefuseDuplicate(const char* name, const char* kind, const char* scope)
{
	Context::LogError("Script name '%s' is already registered in %s '%s'; the second registration is refused",
		name ? name : "", kind, scope);
	const bool bNameIsFree = false;
	VASSERT(bNameIsFree);
	return bNameIsFree;
}

// ---- ReflectedUserData ----

void** ReflectedUserData::AddUserData(uint32_t id, DestructorProc destructor)
{
	// The record table has a fixed size; once full, the assert fires and null is returned.
	VASSERT(m_UserDataCount < ARRAY_COUNT(m_rgUserData));
	if (m_UserDataCount >= ARRAY_COUNT(m_rgUserData))
		return nullptr;
	// Each call adds a new entry, even for an id already present, and GetUserData returns the
	// first match.
	tEntry& entry = m_rgUserData[m_UserDataCount++];
	entry.m_uId = id;
	entry.m_pRecord = nullptr;
	entry.m_pDestructor = destructor;
	// The caller fills the record through this address, and the destructor later receives the same
	// address.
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
		// Cleared entries are reset so a later AddUserData starts from empty slots.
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

bool ReflectedClass::ClaimName(const char* name) const
{
	// Only this class's own functions and properties are checked, so a subclass may reuse a
	// parent's name. A function and a property cannot share a name in one class.
	if (!FindFunction(m_Functions, name) && !FindProperty(m_Properties, name))
		return true;
	return RefuseDuplicate(name, "class", m_Name.c_str());
}

ReflectedFunction* ReflectedClass::RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData, bool obsolete)
{
	if (!ClaimName(name))
		return nullptr;
	return AppendFunction(m_Functions, name, mask, callback, pUserData, obsolete);
}

ReflectedProperty* ReflectedClass::AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter, NativeCallback setter, bool obsolete)
{
	if (!ClaimName(name))
		return nullptr;
	return AppendProperty(m_Properties, pUserData, name, type, getter, setter, obsolete);
}

ReflectedFunction* ReflectedClass::SetHook(ReflectedFunction& hook, const char* name, const char* mask, NativeCallback callback, void* pUserData)
{
	// Each hook can be set once. If it is already callable, the second registration is refused and
	// the first one is kept.
	if (hook.m_Function.CanCall())
	{
		RefuseDuplicate(name, "class", m_Name.c_str());
		return nullptr;
	}
	hook.m_Function = ScriptFunction(name, mask, callback);
	hook.m_pUserData = pUserData;
	return &hook;
}

ReflectedFunction* ReflectedClass::RegisterConstructor(const char* mask, NativeCallback callback, void* pUserData)
{
	// The constructor hook is named after the class, while clone, move and toString use fixed
	// names with the mask "t".
	return SetHook(m_Constructor, m_Name.c_str(), mask, callback, pUserData);
}

ReflectedFunction* ReflectedClass::RegisterClone(NativeCallback callback, void* pUserData)
{
	return SetHook(m_Clone, "clone", "t", callback, pUserData);
}

ReflectedFunction* ReflectedClass::RegisterMove(NativeCallback callback, void* pUserData)
{
	return SetHook(m_Move, "move", "t", callback, pUserData);
}

ReflectedFunction* ReflectedClass::RegisterToString(NativeCallback callback, void* pUserData)
{
	return SetHook(m_ToString, "toString", "t", callback, pUserData);
}

ReflectedFunction* ReflectedClass::GetFunction(const char* name) const
{
	// Functions are looked up in this class only, while GetProperty also searches the parents.
	return FindFunction(m_Functions, name);
}

ReflectedProperty* ReflectedClass::GetProperty(const char* name) const
{
	// Searches from this class up through its parents, so a subclass property hides a parent
	// property of the same name. A miss sets the error text and returns null.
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
	// A class is-a itself and each of its ancestors; a null other never matches.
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
	// Resetting the hooks to empty lets them be registered again after Clear.
	m_Constructor = ReflectedFunction();
	m_Clone = ReflectedFunction();
	m_Move = ReflectedFunction();
	m_ToString = ReflectedFunction();
}

} // namespace Vantor3D
