// The shared pieces of the editor definitions: signatures and the small helpers both
// writers use.
#include "DefinitionTypes.h"

#include <algorithm>
#include <set>

#include "Engine/VantorArguments.h"

namespace Vantor3D
{
namespace Definitions
{

namespace
{

// Maps one mask letter to a documentation type, with "any" for unknown letters; 't', '|' and '*'
// are handled by the caller.
std::string MaskType(char kind)
{
	switch (kind)
	{
	case 'b':
		return "boolean";
	case 'i':
		return "integer";
	case 'f':
		return "number";
	case 's':
		return "string";
	case 'c':
		return "function";
	case 'x':
		return "object|null";
	case 'z':
		return "Vec2";
	case 'v':
		return "Vec3";
	default:
		return "any";
	}
}

} // namespace

std::string VectorArgument(const std::string& docType, const std::string& translated, eLanguage language)
{
	// For example, in TypeScript "Vec3" becomes "Vec3 | [number, number, number]", and in Lua
	// "Vec3|number[]".
	if (docType == "Vec2")
		return translated + (language == LANGUAGE_TYPESCRIPT ? " | [number, number]" : "|number[]");
	if (docType == "Vec3")
		return translated + (language == LANGUAGE_TYPESCRIPT ? " | [number, number, number]" : "|number[]");
	return translated;
}

tSignature Signature(const ReflectedFunction& function)
{
	tSignature signature;
	const char* mask = function.m_Function.GetMask();
	for (const char* p = mask ? mask : ""; *p; ++p)
	{
		// A 't' anywhere in the mask marks a method, whether or not the function is documented.
		if (*p == 't')
			signature.m_bMethod = true;
	}
	if (function.m_Doc.m_bPresent)
	{
		// When documentation is present, it replaces everything the mask would give.
		signature.m_Parameters = function.m_Doc.m_Parameters;
		signature.m_Result = function.m_Doc.m_Result;
		signature.m_Description = function.m_Doc.m_Description;
	}
	else
	{
		// Once '|' is seen, every later parameter is optional: "sc|b" gives arg1: string, arg2:
		// function and an optional arg3: boolean.
		bool bOptional = false;
		for (const char* p = mask ? mask : ""; *p; ++p)
		{
			tDocParameter parameter;
			switch (*p)
			{
			case 't':
				continue;
			case '|':
				bOptional = true;
				continue;
			case '*':
				parameter.m_Type = "any";
				parameter.m_Name = "rest";
				parameter.m_bRest = true;
				break;
			default:
				parameter.m_Type = MaskType(*p);
				// Numbers follow the list's size, so a skipped 't' does not use up a number.
				parameter.m_Name = "arg" + std::to_string(signature.m_Parameters.size() + 1);
				parameter.m_bOptional = bOptional;
				break;
			}
			signature.m_Parameters.push_back(parameter);
			// '*' ends the list, and any letters after it are ignored.
			if (parameter.m_bRest)
				break;
		}
		signature.m_Result = "any";
	}
	// The first EventName is paired with the last EventHandler after it: (EventName, string,
	// EventHandler) gives 0 and 2.
	for (size_t i = 0; i < signature.m_Parameters.size(); ++i)
	{
		if (signature.m_Parameters[i].m_Type == EVENT_NAME_TYPE && signature.m_iEventName < 0)
			signature.m_iEventName = static_cast<int>(i);
		else if (signature.m_Parameters[i].m_Type == EVENT_HANDLER_TYPE && signature.m_iEventName >= 0)
			signature.m_iEventHandler = static_cast<int>(i);
	}
	// Without a handler the name index is reset, so both indices are either set or -1.
	if (signature.m_iEventHandler < 0)
		signature.m_iEventName = -1;
	return signature;
}

std::vector<const CEventType*> SortedEvents(const CEventHandlers* pEvents)
{
	std::vector<const CEventType*> events;
	if (pEvents)
	{
		for (const auto& entry : pEvents->GetEventTypes())
			events.push_back(entry.second.get());
	}
	std::sort(events.begin(), events.end(),
		[](const CEventType* a, const CEventType* b) { return std::string_view(a->GetName()) < b->GetName(); });
	return events;
}

std::vector<const CDefineHandlers::IntDefine*> UniqueDefines(const CDefineHandlers& defines)
{
	std::vector<const CDefineHandlers::IntDefine*> result;
	std::set<std::string> seen;
	// The first define of a name is kept. The pointers refer to the defines' own storage and stay
	// valid only while that storage is unchanged.
	for (const CDefineHandlers::IntDefine& define : defines.GetDefines())
	{
		if (seen.insert(define.m_Name).second)
			result.push_back(&define);
	}
	return result;
}

std::string DefineValue(const CDefineHandlers::IntDefine& define)
{
	// Unless the define is flagged unsigned, a stored 4294967295 prints as -1.
	return define.m_ucUnsigned ? std::to_string(define.m_uValue) : std::to_string(static_cast<int32_t>(define.m_uValue));
}

std::vector<tDocParameter> HandlerParameters(const CEventType& type)
{
	std::vector<tDocParameter> parameters;
	tDocParameter event;
	// Events that can prevent default get the cancellable event type.
	event.m_Type = type.CanPreventDefault() ? "CancellableEvent" : "Event";
	event.m_Name = "event";
	parameters.push_back(event);
	for (const tDocParameter& argument : type.GetArguments())
		parameters.push_back(argument);
	return parameters;
}

std::string PropertyDocType(const ReflectedProperty& property)
{
	// An explicit documentation type overrides the type derived from the argument kind.
	if (!property.m_DocType.empty())
		return property.m_DocType;
	switch (property.m_ucType)
	{
	case ARGUMENT_BOOLEAN:
		return "boolean";
	case ARGUMENT_STRING:
		return "string";
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
		return "integer";
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
		return "number";
	case ARGUMENT_VECTOR2D:
		return "Vec2";
	case ARGUMENT_VECTOR3D:
		return "Vec3";
	case ARGUMENT_MATRIX4X4:
		return "Matrix4x4";
	default:
		return "any";
	}
}

bool IsReservedWord(const std::string& name)
{
	// One set serves both languages, so a word reserved in either one counts as reserved.
	static const std::set<std::string> WORDS = {"and", "arguments", "break", "case", "catch", "class", "const",
		"continue", "debugger", "default", "delete", "do", "else", "elseif", "end", "enum", "eval", "export", "extends",
		"false", "finally", "for", "function", "goto", "if", "implements", "import", "in", "instanceof", "interface",
		"let", "local", "new", "nil", "not", "null", "or", "package", "private", "protected", "public", "repeat",
		"return", "static", "super", "switch", "then", "this", "throw", "true", "try", "typeof", "until", "var",
		"void", "while", "with", "yield"};
	return WORDS.count(name) != 0;
}

} // namespace Definitions
} // namespace Vantor3D
