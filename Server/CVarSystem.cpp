/*
 * Keeps CVars in a map keyed by a hash of the name, and rules in an ordered list searched by exact
 * name.
 */
#include "CVarSystem.h"

#include <cstring>

#include "Engine/VantorHash.h"

using namespace Vantor3D;

void CVarSystem::Set(const char* name, const char* value)
{
	if (!name)
		return;
	// Names that hash to the same key share one record. The record keeps the name it was first set
	// with.
	uint32_t uKey = HashName(name, true);
	auto it = m_CVars.find(uKey);
	if (it == m_CVars.end())
		it = m_CVars.emplace(uKey, tCVar{name, "", false}).first;
	// A null value is stored as an empty string.
	it->second.m_Value = value ? value : "";
}

CVarSystem::tCVar* CVarSystem::Find(const char* name)
{
	if (!name)
		return nullptr;
	auto it = m_CVars.find(HashName(name, true));
	return it == m_CVars.end() ? nullptr : &it->second;
}

const CVarSystem::tCVar* CVarSystem::Find(const char* name) const
{
	// The const overload reuses the non-const lookup, which does not modify anything.
	return const_cast<CVarSystem*>(this)->Find(name);
}

void CRules::SetRule(const char* name, const char* value)
{
	if (!name)
		return;
	for (tRule& rule : m_Rules)
	{
		if (rule.m_Name == name)
		{
			rule.m_Value = value ? value : "";
			return;
		}
	}
	// A new rule goes at the end, so the list keeps insertion order.
	m_Rules.push_back(tRule{name, value ? value : ""});
}

const CRules::tRule* CRules::Find(const char* name) const
{
	for (const tRule& rule : m_Rules)
	{
		if (name && rule.m_Name == name)
			return &rule;
	}
	return nullptr;
}
