// The string library's plain functions, independent of the VM.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Squirrel
{

// Removal of C-isspace bytes.
std::string_view StripString(std::string_view text);
std::string_view LStripString(std::string_view text);
std::string_view RStripString(std::string_view text);

// Every byte of `separators` separates; a trailing empty piece is never added.
std::vector<std::string_view> SplitString(std::string_view text, std::string_view separators, bool bSkipEmpty);

// Backslash escapes for quotes and backslash, `\0` for NUL, `\xhh` for every byte
// outside printable ASCII.
std::string EscapeString(std::string_view text);

}
