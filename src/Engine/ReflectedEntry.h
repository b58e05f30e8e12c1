// Building and finding the function and property entries that namespaces and
// classes share.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "Engine/VantorNative.h"

namespace Vantor3D
{

// Logs and asserts a name registered twice in one scope; always false, for the
// registration to return. `kind` is "class" or "namespace".
bool RefuseDuplicate(const char* name, const char* kind, const char* scope);

inline ReflectedFunction* AppendFunction(std::vector<std::unique_ptr<ReflectedFunction>>& list, const char* name,
	const char* mask, NativeCallback callback, void* pUserData, bool obsolete)
{
	auto pFunction = std::make_unique<ReflectedFunction>();
	pFunction->m_Function = ScriptFunction(name, mask, callback);
	pFunction->m_pUserData = pUserData;
	pFunction->m_bObsolete = obsolete;
	list.push_back(std::move(pFunction));
	return list.back().get();
}

// Accessors are unnamed and take `this`; a property without a setter is read-only.
inline ReflectedProperty* AppendProperty(std::vector<std::unique_ptr<ReflectedProperty>>& list, void* pUserData,
	const char* name, uint8_t type, NativeCallback getter, NativeCallback setter, bool obsolete)
{
	auto pProperty = std::make_unique<ReflectedProperty>();
	pProperty->m_Name = name ? name : "";
	pProperty->m_ucType = type;
	pProperty->m_pUserData = pUserData;
	pProperty->m_bObsolete = obsolete;
	if (getter)
		pProperty->m_Getter = ScriptFunction("", "t", getter);
	if (setter)
		pProperty->m_Setter = ScriptFunction("", "t", setter);
	list.push_back(std::move(pProperty));
	return list.back().get();
}

inline ReflectedFunction* FindFunction(const std::vector<std::unique_ptr<ReflectedFunction>>& list, const char* name)
{
	if (!name)
		return nullptr;
	for (const auto& pFunction : list)
	{
		const char* szName = pFunction->m_Function.GetName();
		if (szName && strcmp(szName, name) == 0)
			return pFunction.get();
	}
	return nullptr;
}

inline ReflectedProperty* FindProperty(const std::vector<std::unique_ptr<ReflectedProperty>>& list, const char* name)
{
	if (!name)
		return nullptr;
	for (const auto& pProperty : list)
	{
		if (pProperty->m_Name == name)
			return pProperty.get();
	}
	return nullptr;
}

} // namespace Vantor3D
