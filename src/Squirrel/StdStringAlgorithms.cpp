/*
 * Strips, splits and escapes byte strings with no VM involved. Strip and split return views into
 * the input, so their results live only as long as the input text. Escape builds a new string in
 * which only printable ASCII passes unchanged.
 */
#include "StdStringAlgorithms.h"

#include <cctype>

namespace Squirrel
{

namespace
{

bool IsSpace(char c)
{
	// The cast keeps bytes above 0x7F from reaching isspace as negative values.
	return isspace(static_cast<unsigned char>(c)) != 0;
}

}

std::string_view LStripString(std::string_view text)
{
	std::size_t uiBegin = 0;
	while (uiBegin < text.size() && IsSpace(text[uiBegin]))
		++uiBegin;
	return text.substr(uiBegin);
}

std::string_view RStripString(std::string_view text)
{
	std::size_t uiEnd = text.size();
	while (uiEnd > 0 && IsSpace(text[uiEnd - 1]))
		--uiEnd;
	return text.substr(0, uiEnd);
}

std::string_view StripString(std::string_view text)
{
	return RStripString(LStripString(text));
}

std::vector<std::string_view> SplitString(std::string_view text, std::string_view separators, bool bSkipEmpty)
{
	std::vector<std::string_view> pieces;
	std::size_t uiStart = 0;
	for (std::size_t i = 0; i < text.size(); ++i)
	{
		if (separators.find(text[i]) == std::string_view::npos)
			continue;
		// Separators next to each other give empty pieces unless they are skipped. For example,
		// ",a" gives ["", "a"], while "a," gives only ["a"].
		if (!bSkipEmpty || i > uiStart)
			pieces.push_back(text.substr(uiStart, i - uiStart));
		uiStart = i + 1;
	}
	if (uiStart < text.size())
		pieces.push_back(text.substr(uiStart));
	return pieces;
}

std::string EscapeString(std::string_view text)
{
	static const char s_szHex[] = "0123456789abcdef";
	std::string result;
	result.reserve(text.size());
	for (char c : text)
	{
		const auto uc = static_cast<unsigned char>(c);
		switch (c)
		{
		case '\\': result += "\\\\"; break;
		case '"': result += "\\\""; break;
		case '\'': result += "\\'"; break;
		case '\0': result += "\\0"; break;
		default:
			// For example, a newline becomes "\x0a" and the byte 0xE9 becomes "\xe9".
			if (uc >= 0x20 && uc < 0x7F)
				result += c;
			else
			{
				result += "\\x";
				result += s_szHex[uc >> 4];
				result += s_szHex[uc & 0x0F];
			}
		}
	}
	return result;
}

}
