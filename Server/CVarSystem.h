// Configuration variables: case-insensitive names, pushed to every client.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CVarSystem
{
public:
	struct tCVar
	{
		std::string m_Name;
		std::string m_Value;
		bool m_bReadOnly = false;
	};

	// Creates the record (keeping the name as given) or replaces only its value.
	void Set(const char* name, const char* value);
	tCVar* Find(const char* name);
	const tCVar* Find(const char* name) const;
	void Clear() { m_CVars.clear(); }
	size_t GetCount() const { return m_CVars.size(); }
	const std::unordered_map<uint32_t, tCVar>& GetCVars() const { return m_CVars; }

private:
	std::unordered_map<uint32_t, tCVar> m_CVars;
};

// An ordered list of (name, value) texts, read by the query protocol and the listing.
class CRules
{
public:
	struct tRule
	{
		std::string m_Name;
		std::string m_Value;
	};

	// Names compare exactly; an existing rule keeps its position.
	void SetRule(const char* name, const char* value);
	const tRule* Find(const char* name) const;
	const std::vector<tRule>& GetRules() const { return m_Rules; }
	void Clear() { m_Rules.clear(); }

private:
	std::vector<tRule> m_Rules;
};
