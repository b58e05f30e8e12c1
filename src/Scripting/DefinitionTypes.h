// The pieces both editor-definition writers share: the qualified names of the classes,
// the translation of the documentation's type notation into TypeScript or Lua, and the
// signature of a function from its documentation or, without one, from its mask.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engine/VantorNative.h"
#include "Scripting/EventHandlers.h"

namespace Vantor3D
{
namespace Definitions
{

using EventHandlers::CEventHandlers;
using EventHandlers::CEventType;

// Parameter types that tie an event name to its handler's signature.
inline constexpr char EVENT_NAME_TYPE[] = "EventName";
inline constexpr char EVENT_HANDLER_TYPE[] = "EventHandler";

enum eLanguage
{
	LANGUAGE_TYPESCRIPT,
	LANGUAGE_LUA,
};

// Qualified names of the classes; bare names resolve when they are unique.
class CClassNames
{
public:
	explicit CClassNames(const ReflectedNamespace& global) { Collect(global, ""); }

	const std::string* Qualified(const ReflectedClass* pClass) const
	{
		auto it = m_ByClass.find(pClass);
		return it != m_ByClass.end() ? &it->second : nullptr;
	}
	// Null for an unknown or ambiguous name.
	const std::string* Resolve(const std::string& name) const
	{
		auto it = m_ByName.find(name);
		return it != m_ByName.end() && !it->second.empty() ? &it->second : nullptr;
	}

private:
	void Collect(const ReflectedNamespace& ns, const std::string& prefix)
	{
		for (const auto& pClass : ns.m_Classes)
		{
			const std::string qualified = prefix + pClass->GetName();
			m_ByClass[pClass.get()] = qualified;
			m_ByName[qualified] = qualified;
			auto inserted = m_ByName.emplace(pClass->GetName(), qualified);
			if (!inserted.second && inserted.first->second != qualified)
				inserted.first->second.clear();
		}
		for (const auto& pChild : ns.m_Namespaces)
			Collect(*pChild, prefix + pChild->GetName() + ".");
	}

	std::unordered_map<const ReflectedClass*, std::string> m_ByClass;
	std::unordered_map<std::string, std::string> m_ByName;
};

// Translates the documentation's type notation into one language; names it cannot
// resolve become `any` and are remembered as problems.
class CTypeTranslator
{
public:
	CTypeTranslator(eLanguage language, const CClassNames& names, std::vector<std::string>* pProblems)
		: m_Language(language), m_Names(names), m_pProblems(pProblems)
	{
	}

	std::string Translate(std::string_view text, const std::string& where)
	{
		m_Text = text;
		m_Position = 0;
		m_Where = where;
		std::string result = Union();
		Skip();
		if (m_Position != m_Text.size())
			return Problem("unexpected '" + std::string(m_Text.substr(m_Position)) + "'");
		return result;
	}

private:
	void Skip()
	{
		while (m_Position < m_Text.size() && m_Text[m_Position] == ' ')
			++m_Position;
	}
	bool Take(char c)
	{
		Skip();
		if (m_Position < m_Text.size() && m_Text[m_Position] == c)
		{
			++m_Position;
			return true;
		}
		return false;
	}
	std::string Problem(const std::string& what)
	{
		if (m_pProblems)
			m_pProblems->push_back(m_Where + ": " + what + " in type '" + std::string(m_Text) + "'");
		m_Position = m_Text.size();
		return "any";
	}

	std::string Union()
	{
		std::string result = Postfix();
		while (Take('|'))
			result += (m_Language == LANGUAGE_TYPESCRIPT ? " | " : "|") + Postfix();
		return result;
	}
	std::string Postfix()
	{
		std::string result = Primary();
		while (Take('['))
		{
			if (!Take(']'))
				return Problem("'[' without ']'");
			result += "[]";
		}
		return result;
	}
	std::string Primary()
	{
		if (Take('('))
		{
			std::string inner = Union();
			if (!Take(')'))
				return Problem("'(' without ')'");
			return "(" + inner + ")";
		}
		Skip();
		size_t uStart = m_Position;
		while (m_Position < m_Text.size() && (isalnum(static_cast<unsigned char>(m_Text[m_Position]))
				|| m_Text[m_Position] == '_' || m_Text[m_Position] == '.'))
			++m_Position;
		const std::string name(m_Text.substr(uStart, m_Position - uStart));
		if (name.empty())
			return Problem("a type is missing");
		if (name == "function")
			return Function();
		return Named(name);
	}
	std::string Function()
	{
		Skip();
		if (m_Position >= m_Text.size() || m_Text[m_Position] != '(')
			return m_Language == LANGUAGE_TYPESCRIPT ? "((...args: any[]) => any)" : "function";
		int iDepth = 0;
		size_t uStart = m_Position + 1;
		for (; m_Position < m_Text.size(); ++m_Position)
		{
			if (m_Text[m_Position] == '(')
				++iDepth;
			else if (m_Text[m_Position] == ')' && --iDepth == 0)
				break;
		}
		if (m_Position == m_Text.size())
			return Problem("unbalanced parentheses");
		const std::string list(m_Text.substr(uStart, m_Position - uStart));
		++m_Position;
		std::vector<tDocParameter> parameters;
		std::string error;
		if (!ParseDocParameters(list.c_str(), parameters, error))
			return Problem(error);
		// The translator is reused for the parameters, so its position is kept aside.
		const std::string_view text = m_Text;
		const size_t uPosition = m_Position;
		std::string result = FunctionType(parameters, "");
		m_Text = text;
		m_Position = uPosition;
		return result;
	}
	std::string Named(const std::string& name)
	{
		struct tBuiltin
		{
			const char* m_pName;
			const char* m_pTypeScript;
			const char* m_pLua;
		};
		static constexpr tBuiltin BUILTINS[] = {
			{"string", "string", "string"},
			{"number", "number", "number"},
			{"integer", "number", "integer"},
			{"boolean", "boolean", "boolean"},
			{"any", "any", "any"},
			{"null", "null", "nil"},
			{"void", "void", "nil"},
			{"object", "object", "table|userdata"},
			{"table", "Record<string, any>", "table"},
			{EVENT_NAME_TYPE, "string", "string"},
			{EVENT_HANDLER_TYPE, "((event: Event, ...args: any[]) => void)", "fun(event: Event, ...: any)"},
		};
		for (const tBuiltin& builtin : BUILTINS)
		{
			if (name == builtin.m_pName)
				return m_Language == LANGUAGE_TYPESCRIPT ? builtin.m_pTypeScript : builtin.m_pLua;
		}
		if (const std::string* pQualified = m_Names.Resolve(name))
			return *pQualified;
		return Problem("unknown type '" + name + "'");
	}

public:
	// A function type from parameters and a result (empty: nothing returned).
	std::string FunctionType(const std::vector<tDocParameter>& parameters, const std::string& result)
	{
		const std::string where = m_Where;
		std::string text = m_Language == LANGUAGE_TYPESCRIPT ? "((" : "fun(";
		for (size_t i = 0; i < parameters.size(); ++i)
		{
			if (i)
				text += ", ";
			const tDocParameter& parameter = parameters[i];
			const std::string type = Translate(parameter.m_Type, where);
			if (m_Language == LANGUAGE_TYPESCRIPT)
				text += parameter.m_bRest ? "..." + parameter.m_Name + ": " + Array(type)
										  : parameter.m_Name + (parameter.m_bOptional ? "?: " : ": ") + type;
			else
				text += parameter.m_bRest ? "...: " + type
										  : parameter.m_Name + (parameter.m_bOptional ? "?: " : ": ") + type;
		}
		if (m_Language == LANGUAGE_TYPESCRIPT)
			text += ") => " + (result.empty() ? std::string("void") : Translate(result, where)) + ")";
		else
			text += ")" + (result.empty() ? std::string() : ": " + Translate(result, where));
		m_Where = where;
		return text;
	}

	static std::string Array(const std::string& type)
	{
		const bool bSimple = type.find_first_of(" |(") == std::string::npos;
		return bSimple ? type + "[]" : "(" + type + ")[]";
	}

private:
	eLanguage m_Language;
	const CClassNames& m_Names;
	std::vector<std::string>* m_pProblems;
	std::string_view m_Text;
	size_t m_Position = 0;
	std::string m_Where;
};

// Natives that take a vector also take an array of its numbers.
std::string VectorArgument(const std::string& docType, const std::string& translated, eLanguage language);

// A function's parameters: from its documentation, or numbered from its mask.
struct tSignature
{
	bool m_bMethod = false;
	std::vector<tDocParameter> m_Parameters;
	std::string m_Result;
	std::string m_Description;
	// Positions of an EventName parameter and the EventHandler after it, or -1.
	int m_iEventName = -1;
	int m_iEventHandler = -1;
};

tSignature Signature(const ReflectedFunction& function);
// The event types in name order, so that the files do not change between runs.
std::vector<const CEventType*> SortedEvents(const CEventHandlers* pEvents);
// The defines once each, the first definition of a name winning as in the environments.
std::vector<const CDefineHandlers::IntDefine*> UniqueDefines(const CDefineHandlers& defines);
std::string DefineValue(const CDefineHandlers::IntDefine& define);
// The handler's parameters of an event: the event object, then its documented arguments.
std::vector<tDocParameter> HandlerParameters(const CEventType& type);
// A property's type in the documentation's notation.
std::string PropertyDocType(const ReflectedProperty& property);
// Words that cannot name a parameter in Lua or in strict JavaScript.
bool IsReservedWord(const std::string& name);

} // namespace Definitions
} // namespace Vantor3D
