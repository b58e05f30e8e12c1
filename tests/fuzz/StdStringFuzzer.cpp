// Fuzzes the string library's algorithms without a VM: a regular expression compiled
// from the bytes before the first NUL and run on the bytes after it, and the same
// halves as a format string and its string argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Squirrel/StdFormat.h"
#include "Squirrel/StdRegexp.h"
#include "Squirrel/StdStringAlgorithms.h"

using namespace Squirrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	std::string_view input(reinterpret_cast<const char*>(pData), size);
	std::size_t uiSplit = input.find('\0');
	std::string_view pattern = input.substr(0, uiSplit);
	std::string_view subject = uiSplit == std::string_view::npos ? std::string_view() : input.substr(uiSplit + 1);

	CRegexp regexp;
	std::string error;
	if (regexp.Compile(pattern, error))
	{
		tRegexpRange match;
		std::vector<tRegexpRange> groups;
		regexp.Search(subject, 0, match);
		regexp.Match(subject);
		regexp.Capture(subject, subject.size() / 2, groups);
	}

	tFormatArgument arguments[3];
	arguments[0].m_eKind = tFormatArgument::KIND_STRING;
	arguments[0].m_String = subject;
	arguments[1].m_eKind = tFormatArgument::KIND_INTEGER;
	arguments[1].m_iInteger = static_cast<int64_t>(size) - 100;
	arguments[2].m_eKind = tFormatArgument::KIND_FLOAT;
	arguments[2].m_fFloat = static_cast<float>(size) / 3.0f;
	std::string result;
	FormatString(pattern, arguments, 3, result, error);

	SplitString(subject, pattern, size % 2 == 0);
	EscapeString(subject);
	StripString(subject);
	return 0;
}
