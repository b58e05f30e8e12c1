// The string library's natives: format, printf, strip, split, escape, startswith,
// endswith and the `regexp` class, over the VM-independent algorithms.
#include <string>
#include <vector>

#include "StdFormat.h"
#include "StdLibrary.h"
#include "StdRegexp.h"
#include "StdStringAlgorithms.h"

namespace Squirrel
{

namespace
{

// Its address tags the regexp class. `SelfRegexp` and `_cloned` accept only instances carrying it.
int g_RegexpTypeTag;

// The length comes from the VM, so embedded NUL bytes are kept in the view.
std::string_view StringArgument(CSqVM* pVM, SqInteger index)
{
	const char* pText = "";
	size_t length = 0;
	GetString(pVM, index, pText, length);
	return {pText, length};
}

void PushStringView(CSqVM* pVM, std::string_view text)
{
	PushString(pVM, text.data(), text.size());
}

// Formats the format string at index 2 with the arguments after it.
bool FormatArguments(CSqVM* pVM, std::string& result)
{
	const SqInteger top = GetTop(pVM);
	std::vector<tFormatArgument> arguments;
	// Index 1 is `this` and index 2 the format string, so the values start at 3. For example,
	// format("%d %s", 5, "x") gives an INTEGER 5 and a STRING "x". Booleans travel as the integers
	// 1 and 0. Values of any other type become KIND_OTHER, and FormatString decides what to do
	// with them.
	for (SqInteger index = 3; index <= top; ++index)
	{
		tFormatArgument argument;
		switch (GetType(pVM, index))
		{
		case SQOT_NULL: argument.m_eKind = tFormatArgument::KIND_NULL; break;
		case SQOT_BOOL:
		{
			bool bValue = false;
			GetBool(pVM, index, bValue);
			argument.m_eKind = tFormatArgument::KIND_BOOL;
			argument.m_iInteger = bValue;
			break;
		}
		case SQOT_INTEGER:
			argument.m_eKind = tFormatArgument::KIND_INTEGER;
			GetInteger(pVM, index, argument.m_iInteger);
			break;
		case SQOT_FLOAT:
			argument.m_eKind = tFormatArgument::KIND_FLOAT;
			GetFloat(pVM, index, argument.m_fFloat);
			break;
		case SQOT_STRING:
			argument.m_eKind = tFormatArgument::KIND_STRING;
			argument.m_String = StringArgument(pVM, index);
			break;
		default:
			argument.m_eKind = tFormatArgument::KIND_OTHER;
			break;
		}
		arguments.push_back(argument);
	}
	std::string error;
	// On failure the formatter's message is thrown here, and callers just return SQ_ERROR.
	if (!FormatString(StringArgument(pVM, 2), arguments.data(), arguments.size(), result, error))
	{
		ThrowError(pVM, error.c_str());
		return false;
	}
	return true;
}

SqResult StringFormat(CSqVM* pVM)
{
	std::string result;
	if (!FormatArguments(pVM, result))
		return SQ_ERROR;
	PushStringView(pVM, result);
	return 1;
}

SqResult StringPrintf(CSqVM* pVM)
{
	std::string result;
	if (!FormatArguments(pVM, result))
		return SQ_ERROR;
	// Without a print function the formatted text is dropped. Either way printf returns nothing.
	if (SqPrintFunction print = GetPrintFunction(pVM))
		print(pVM, result.data(), result.size());
	return 0;
}

// One native per strip function, chosen at compile time through the template argument.
template <std::string_view (*Function)(std::string_view)>
SqResult StringStrip(CSqVM* pVM)
{
	PushStringView(pVM, Function(StringArgument(pVM, 2)));
	return 1;
}

SqResult StringSplit(CSqVM* pVM)
{
	// Every byte of the separators string separates. An optional fourth argument skips empty
	// pieces; for example, split("a,,b", ",") gives ["a","","b"], and with true it gives
	// ["a","b"].
	std::string_view separators = StringArgument(pVM, 3);
	if (separators.empty())
		return ThrowError(pVM, "empty separators string");
	std::vector<std::string_view> pieces = SplitString(StringArgument(pVM, 2), separators, OptionalBool(pVM, 4, false));
	NewArray(pVM, 0);
	for (std::string_view piece : pieces)
	{
		PushStringView(pVM, piece);
		// The array sits just below each pushed piece, which the append takes.
		ArrayAppend(pVM, -2);
	}
	return 1;
}

SqResult StringEscape(CSqVM* pVM)
{
	PushStringView(pVM, EscapeString(StringArgument(pVM, 2)));
	return 1;
}

SqResult StringStartsWith(CSqVM* pVM)
{
	// A byte comparison; an empty prefix always matches.
	PushBool(pVM, StringArgument(pVM, 2).starts_with(StringArgument(pVM, 3)));
	return 1;
}

SqResult StringEndsWith(CSqVM* pVM)
{
	PushBool(pVM, StringArgument(pVM, 2).ends_with(StringArgument(pVM, 3)));
	return 1;
}

// A leading '.' in a typemask accepts any `this`, since these natives live in the root table.
const tStdFunction g_StringFunctions[] = {
	{"format", StringFormat, -2, ".s"},
	{"printf", StringPrintf, -2, ".s"},
	{"strip", StringStrip<StripString>, 2, ".s"},
	{"lstrip", StringStrip<LStripString>, 2, ".s"},
	{"rstrip", StringStrip<RStripString>, 2, ".s"},
	{"split", StringSplit, -3, ".ssb"},
	{"escape", StringEscape, 2, ".s"},
	{"startswith", StringStartsWith, 3, ".ss"},
	{"endswith", StringEndsWith, 3, ".ss"},
	{nullptr, nullptr, 0, nullptr},
};

// regexp ------------------------------------------------------------------------------

void ReleaseRegexp(void* pPointer, SqInteger)
{
	delete static_cast<CRegexp*>(pPointer);
}

CRegexp* SelfRegexp(CSqVM* pVM)
{
	void* pPointer = nullptr;
	if (!GetInstanceUserPointer(pVM, 1, pPointer, &g_RegexpTypeTag))
		return nullptr;
	return static_cast<CRegexp*>(pPointer);
}

#define REGEXP_SELF(pRegexp) \
	CRegexp* pRegexp = SelfRegexp(pVM); \
	if (!pRegexp) \
		return ThrowError(pVM, "invalid type tag")

// The start offset of search/capture; false when it lies outside the subject.
bool StartArgument(CSqVM* pVM, std::string_view subject, std::size_t& start)
{
	// The start defaults to 0 and may equal the subject's length. For example, for "abc" a start
	// of 3 is accepted, while 4 or -1 make search and capture return null.
	SqInteger value = OptionalInteger(pVM, 3, 0);
	if (value < 0 || value > static_cast<SqInteger>(subject.size()))
		return false;
	start = static_cast<std::size_t>(value);
	return true;
}

void PushRange(CSqVM* pVM, const tRegexpRange& range)
{
	// Builds a table {begin, end}. Each key and value are pushed above the table, hence index -3.
	NewTable(pVM);
	PushString(pVM, "begin");
	PushInteger(pVM, range.m_iBegin);
	NewSlot(pVM, -3, false);
	PushString(pVM, "end");
	PushInteger(pVM, range.m_iEnd);
	NewSlot(pVM, -3, false);
}

SqResult RegexpConstructor(CSqVM* pVM)
{
	auto* pRegexp = new CRegexp;
	std::string error;
	// Compiling comes first, so a bad pattern throws and leaves any earlier regexp of the instance
	// intact.
	if (!pRegexp->Compile(StringArgument(pVM, 2), error))
	{
		delete pRegexp;
		return ThrowError(pVM, error.c_str());
	}
	void* pOld = nullptr;
	// A constructor run a second time frees the regexp that the first run attached. This read has
	// no tag check.
	if (GetInstanceUserPointer(pVM, 1, pOld, nullptr))
		delete static_cast<CRegexp*>(pOld);
	// If the pointer or hook cannot be set, the pointer is cleared and the copy freed, so the
	// instance never keeps a freed regexp.
	if (!SetInstanceUserPointer(pVM, 1, pRegexp) || !SetReleaseHook(pVM, 1, ReleaseRegexp))
	{
		SetInstanceUserPointer(pVM, 1, nullptr);
		delete pRegexp;
		return ThrowError(pVM, "invalid type tag");
	}
	return 0;
}

SqResult RegexpSearch(CSqVM* pVM)
{
	REGEXP_SELF(pRegexp);
	std::string_view subject = StringArgument(pVM, 2);
	std::size_t start;
	tRegexpRange match;
	// An invalid start and a failed match both return null.
	if (!StartArgument(pVM, subject, start) || !pRegexp->Search(subject, start, match))
		return 0;
	PushRange(pVM, match);
	return 1;
}

SqResult RegexpMatch(CSqVM* pVM)
{
	REGEXP_SELF(pRegexp);
	PushBool(pVM, pRegexp->Match(StringArgument(pVM, 2)));
	return 1;
}

SqResult RegexpCapture(CSqVM* pVM)
{
	REGEXP_SELF(pRegexp);
	std::string_view subject = StringArgument(pVM, 2);
	std::size_t start;
	std::vector<tRegexpRange> groups;
	// The result is an array of {begin, end} tables, with group 0 first.
	if (!StartArgument(pVM, subject, start) || !pRegexp->Capture(subject, start, groups))
		return 0;
	NewArray(pVM, 0);
	for (const tRegexpRange& group : groups)
	{
		PushRange(pVM, group);
		ArrayAppend(pVM, -2);
	}
	return 1;
}

SqResult RegexpSubExpressionCount(CSqVM* pVM)
{
	REGEXP_SELF(pRegexp);
	PushInteger(pVM, static_cast<SqInteger>(pRegexp->GetSubExpressionCount()));
	return 1;
}

SqResult RegexpCloned(CSqVM* pVM)
{
	void* pSource = nullptr;
	// Index 2 is the instance being cloned; a null pointer on it is refused.
	if (!GetInstanceUserPointer(pVM, 2, pSource, &g_RegexpTypeTag) || !pSource)
		return ThrowError(pVM, "invalid type tag");
	// A copy of the whole CRegexp, compiled nodes included, so the clone runs independently of its
	// source.
	auto* pCopy = new CRegexp(*static_cast<CRegexp*>(pSource));
	if (!SetInstanceUserPointer(pVM, 1, pCopy) || !SetReleaseHook(pVM, 1, ReleaseRegexp))
	{
		SetInstanceUserPointer(pVM, 1, nullptr);
		delete pCopy;
		return ThrowError(pVM, "invalid type tag");
	}
	return 0;
}

SqResult RegexpTypeOf(CSqVM* pVM)
{
	PushString(pVM, "regexp");
	return 1;
}

const tStdFunction g_RegexpMethods[] = {
	{"constructor", RegexpConstructor, 2, "xs"},
	{"search", RegexpSearch, -2, "xsn"},
	{"match", RegexpMatch, 2, "xs"},
	{"capture", RegexpCapture, -2, "xsn"},
	{"subexpcount", RegexpSubExpressionCount, 1, "x"},
	{"_typeof", RegexpTypeOf, 1, "x"},
	{"_cloned", RegexpCloned, 2, "xx"},
	{nullptr, nullptr, 0, nullptr},
};

}

bool RegisterStringLibrary(CSqVM* pVM)
{
	// The string functions go into the root table, which is popped again before the regexp class
	// is built.
	PushRootTable(pVM);
	bool bResult = RegisterStdFunctions(pVM, -1, g_StringFunctions);
	Pop(pVM, 1);
	if (!bResult || !NewClass(pVM, false))
		return false;
	SetTypeTag(pVM, -1, &g_RegexpTypeTag);
	if (!RegisterStdFunctions(pVM, -1, g_RegexpMethods))
		return false;
	return SetRootSlot(pVM, "regexp");
}

}
