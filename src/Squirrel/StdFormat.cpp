/*
 * Implements the script string library's printf-style formatting without a VM. FormatString walks
 * the format and copies plain bytes. For each `%` directive it checks the flags, width and
 * precision, takes the next argument and checks its kind against the conversion letter. It then
 * rebuilds the directive with a C length modifier suited to the value and hands it to snprintf
 * through AppendFormatted. Any error stops formatting at once, leaving `result` holding what was
 * formatted so far and `error` set.
 */
#include "StdFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Squirrel
{

namespace
{

// Longest directive, `%` and letter included, before the 64-bit length modifier.
constexpr std::size_t MAX_DIRECTIVE = 20;
// Most digits allowed in the width and in the precision, so each stays at 99 or less.
constexpr std::size_t MAX_DIGITS = 2;

// Float to integer as x86 truncates it: values out of range become INT64_MIN.
int64_t TruncateToInteger(double value)
{
	// Written as a negated range test so that NaN, which fails every comparison, also gives
	// INT64_MIN; the upper bound is exclusive because 2^63 itself does not fit.
	if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
		return INT64_MIN;
	return static_cast<int64_t>(value);
}

template <typename T>
void AppendFormatted(std::string& result, const std::string& directive, T value)
{
	// The first call only measures the output. The second writes it into the string's own buffer,
	// sized one byte larger for the terminator snprintf always writes, which the last resize
	// drops. An empty or failed conversion appends nothing.
	int iLength = snprintf(nullptr, 0, directive.c_str(), value);
	if (iLength <= 0)
		return;
	std::size_t uiOffset = result.size();
	result.resize(uiOffset + static_cast<std::size_t>(iLength) + 1);
	snprintf(&result[uiOffset], static_cast<std::size_t>(iLength) + 1, directive.c_str(), value);
	result.resize(uiOffset + static_cast<std::size_t>(iLength));
}

std::size_t SkipDigits(std::string_view format, std::size_t uiPos)
{
	while (uiPos < format.size() && format[uiPos] >= '0' && format[uiPos] <= '9')
		++uiPos;
	return uiPos;
}

}

bool FormatString(std::string_view format, const tFormatArgument* pArguments, std::size_t uiCount,
	std::string& result, std::string& error)
{
	result.clear();
	std::size_t uiArgument = 0;
	std::size_t i = 0;
	while (i < format.size())
	{
		if (format[i] != '%')
		{
			result += format[i++];
			continue;
		}
		if (i + 1 < format.size() && format[i + 1] == '%')
		{
			result += '%';
			i += 2;
			continue;
		}
		if (uiArgument >= uiCount)
		{
			error = "not enough parameters for the given format string";
			return false;
		}

		std::size_t uiPos = i + 1;
		// strchr also finds its own terminating NUL, so without the last test an embedded NUL byte
		// would count as a flag. Flags may repeat; only the total directive length limits them.
		while (uiPos < format.size() && strchr("-+ #0", format[uiPos]) && format[uiPos] != '\0')
			++uiPos;
		std::size_t uiDigits = SkipDigits(format, uiPos);
		// Example: "%123d" has three width digits and fails, while "%12d" passes.
		if (uiDigits - uiPos > MAX_DIGITS)
		{
			error = "width format too long";
			return false;
		}
		uiPos = uiDigits;
		if (uiPos < format.size() && format[uiPos] == '.')
		{
			uiDigits = SkipDigits(format, uiPos + 1);
			if (uiDigits - (uiPos + 1) > MAX_DIGITS)
			{
				error = "precision format too long";
				return false;
			}
			uiPos = uiDigits;
		}
		if (uiPos >= format.size())
		{
			error = "invalid format";
			return false;
		}
		// Counts from `%` through the conversion letter; "%08.3f" gives 6.
		if (uiPos + 1 - i > MAX_DIRECTIVE)
		{
			error = "format too long";
			return false;
		}

		// Holds `%`, flags, width and precision but not the letter, which each case appends after
		// any length modifier it needs.
		std::string directive(format.substr(i, uiPos - i));
		const char cLetter = format[uiPos];
		const tFormatArgument& argument = pArguments[uiArgument++];
		switch (cLetter)
		{
		case 's':
			if (argument.m_eKind != tFormatArgument::KIND_STRING)
			{
				error = "string expected for the specified format";
				return false;
			}
			directive += 's';
			// Copied into a std::string because the view need not end in a NUL byte.
			AppendFormatted(result, directive, std::string(argument.m_String).c_str());
			break;
		case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
		{
			int64_t iValue;
			// Bools are formatted from their integer field; floats are truncated first.
			if (argument.m_eKind == tFormatArgument::KIND_INTEGER || argument.m_eKind == tFormatArgument::KIND_BOOL)
				iValue = argument.m_iInteger;
			else if (argument.m_eKind == tFormatArgument::KIND_FLOAT)
				iValue = TruncateToInteger(argument.m_fFloat);
			else
			{
				error = "integer expected for the specified format";
				return false;
			}
			if (cLetter == 'c')
			{
				directive += 'c';
				// %c takes an int, so the value is narrowed first.
				AppendFormatted(result, directive, static_cast<int>(iValue));
			}
			else
			{
				// Every other integer conversion gets the ll modifier so the full 64-bit value
				// reaches snprintf.
				directive += "ll";
				directive += cLetter;
				AppendFormatted(result, directive, static_cast<long long>(iValue));
			}
			break;
		}
		case 'f': case 'g': case 'G': case 'e': case 'E':
		{
			double dValue;
			if (argument.m_eKind == tFormatArgument::KIND_INTEGER)
				dValue = static_cast<float>(argument.m_iInteger); // through float32, as every script number
			else if (argument.m_eKind == tFormatArgument::KIND_FLOAT)
				dValue = argument.m_fFloat;
			else
			{
				error = "float expected for the specified format";
				return false;
			}
			directive += cLetter;
			AppendFormatted(result, directive, dValue);
			break;
		}
		default:
			error = "invalid format";
			return false;
		}
		// Continues after the conversion letter.
		i = uiPos + 1;
	}
	return true;
}

}
