// printf-style formatting of the string library, on plain values so that it can be
// used and tested without a VM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Squirrel
{

struct tFormatArgument
{
	enum eKind : uint8_t
	{
		KIND_NULL,
		KIND_BOOL,
		KIND_INTEGER,
		KIND_FLOAT,
		KIND_STRING,
		KIND_OTHER,
	};

	eKind m_eKind = KIND_NULL;
	int64_t m_iInteger = 0;   // also the bool
	float m_fFloat = 0.0f;
	std::string_view m_String;
};

// Formats `format` with `arguments`; extra arguments are ignored. On failure returns
// false with the script's error text in `error`.
bool FormatString(std::string_view format, const tFormatArgument* pArguments, std::size_t uiCount,
	std::string& result, std::string& error);

}
