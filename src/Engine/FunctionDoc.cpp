// Documentation of reflected entries: one line per registration, parsed once.
#include <cctype>
#include <string_view>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"

namespace Vantor3D
{

namespace
{

std::string_view Trim(std::string_view text)
{
	// isspace is given an unsigned char so that bytes above 0x7F are not passed as negative
	// values.
	while (!text.empty() && isspace(static_cast<unsigned char>(text.front())))
		text.remove_prefix(1);
	while (!text.empty() && isspace(static_cast<unsigned char>(text.back())))
		text.remove_suffix(1);
	return text;
}

bool IsNameCharacter(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// "Type name", "Type name?" or "...Type name".
bool ParseParameter(std::string_view text, tDocParameter& parameter)
{
	text = Trim(text);
	// A leading "..." marks a parameter that takes all further arguments.
	if (text.substr(0, 3) == "...")
	{
		parameter.m_bRest = true;
		text = Trim(text.substr(3));
	}
	if (!text.empty() && text.back() == '?')
	{
		parameter.m_bOptional = true;
		text.remove_suffix(1);
	}
	// The name is the longest run of name characters at the end, and everything before it is the
	// type. Example: "...fn(int) cb?" gives rest and optional set, name "cb" and type "fn(int)". A
	// bare "x" fails because its type is empty.
	size_t start = text.size();
	while (start > 0 && IsNameCharacter(text[start - 1]))
		--start;
	parameter.m_Name = text.substr(start);
	parameter.m_Type = Trim(text.substr(0, start));
	return !parameter.m_Name.empty() && !parameter.m_Type.empty();
}

} // namespace

bool ParseDocParameters(const char* text, std::vector<tDocParameter>& parameters, std::string& error)
{
	parameters.clear();
	std::string_view rest = Trim(text ? text : "");
	if (rest.empty())
		return true;
	// Split at the commas outside nested parentheses (function types).
	int iDepth = 0;
	size_t uStart = 0;
	// The loop runs one position past the end and uses a synthetic ',' there, so the last item is
	// handled by the same code as the others.
	for (size_t i = 0; i <= rest.size(); ++i)
	{
		const char c = i < rest.size() ? rest[i] : ',';
		if (c == '(')
			++iDepth;
		else if (c == ')' && --iDepth < 0)
			break;
		if (c != ',' || iDepth != 0)
			continue;
		tDocParameter parameter;
		const std::string_view item = rest.substr(uStart, i - uStart);
		if (!ParseParameter(item, parameter))
		{
			error = "parameter '" + std::string(Trim(item)) + "' needs a type and a name";
			return false;
		}
		// A parameter that follows a "..." one is refused. For example "...int a, int b" fails
		// when b is reached.
		if (!parameters.empty() && parameters.back().m_bRest)
		{
			error = "only the last parameter can take further arguments";
			return false;
		}
		parameters.push_back(parameter);
		uStart = i + 1;
	}
	if (iDepth != 0)
	{
		error = "unbalanced parentheses";
		return false;
	}
	return true;
}

bool ParseFunctionDoc(const char* text, tFunctionDoc& doc, std::string& error)
{
	doc = tFunctionDoc();
	std::string_view rest = Trim(text ? text : "");
	if (rest.empty() || rest.front() != '(')
	{
		error = "expected '(' first";
		return false;
	}
	int iDepth = 0;
	size_t uClose = 0;
	// Stops at the ')' that closes the leading '(', skipping any nested pairs.
	for (; uClose < rest.size(); ++uClose)
	{
		if (rest[uClose] == '(')
			++iDepth;
		else if (rest[uClose] == ')' && --iDepth == 0)
			break;
	}
	if (uClose == rest.size())
	{
		error = "unbalanced parentheses";
		return false;
	}
	// The substring is copied into a std::string because ParseDocParameters takes a C string and a
	// string_view is not terminated.
	if (!ParseDocParameters(std::string(rest.substr(1, uClose - 1)).c_str(), doc.m_Parameters, error))
		return false;
	rest = Trim(rest.substr(uClose + 1));
	// Example: "(int a) -> bool: Tests a" gives result "bool" and description "Tests a". Without
	// the arrow, as in "(int a): Tests a", the result stays empty.
	if (rest.substr(0, 2) == "->")
	{
		const size_t uColon = rest.find(':');
		// uColon counts from the start of rest, so subtracting 2 gives the length of the text
		// after "->".
		doc.m_Result = Trim(rest.substr(2, uColon == std::string_view::npos ? std::string_view::npos : uColon - 2));
		if (doc.m_Result.empty())
		{
			error = "'->' without a result type";
			return false;
		}
		rest = uColon == std::string_view::npos ? std::string_view() : rest.substr(uColon);
	}
	if (rest.empty() || rest.front() != ':' || Trim(rest.substr(1)).empty())
	{
		error = "expected ': description' at the end";
		return false;
	}
	doc.m_Description = Trim(rest.substr(1));
	// Set only on full success. Because doc was reset at the start, a failure leaves it marked as
	// absent.
	doc.m_bPresent = true;
	return true;
}

ReflectedFunction* DocumentFunction(ReflectedFunction* pFunction, const char* doc)
{
	if (!pFunction || !doc)
		return pFunction;
	std::string error;
	if (!ParseFunctionDoc(doc, pFunction->m_Doc, error))
	{
		const char* name = pFunction->m_Function.GetName();
		Context::LogError("The documentation of '%s' does not parse (%s): %s", name ? name : "", error.c_str(), doc);
		// The function is still returned, so registration goes on; only its documentation is
		// missing.
		VASSERT(!"documentation parses");
	}
	return pFunction;
}

ReflectedProperty* DocumentProperty(ReflectedProperty* pProperty, const char* doc)
{
	if (!pProperty || !doc)
		return pProperty;
	std::string_view text = doc;
	// Example: "int: The count" sets m_DocType "int" and description "The count". Text with no
	// colon becomes the description only, and m_DocType is left unchanged.
	const size_t uColon = text.find(':');
	if (uColon == std::string_view::npos)
	{
		pProperty->m_Description = Trim(text);
		return pProperty;
	}
	pProperty->m_DocType = Trim(text.substr(0, uColon));
	pProperty->m_Description = Trim(text.substr(uColon + 1));
	return pProperty;
}

} // namespace Vantor3D
