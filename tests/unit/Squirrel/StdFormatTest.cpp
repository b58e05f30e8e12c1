/*
 * Checks FormatString's printf-style output and error messages, then the byte helpers StripString,
 * SplitString and EscapeString. Each builder sets one tFormatArgument kind and its value field.
 * Format runs FormatString on those arguments and returns either the text or "error: " plus the
 * message, so each table row holds one expected string for success and failure alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Squirrel/StdFormat.h"
#include "Squirrel/StdStringAlgorithms.h"

using namespace Squirrel;

namespace
{

tFormatArgument Integer(int64_t iValue)
{
	tFormatArgument argument;
	argument.m_eKind = tFormatArgument::KIND_INTEGER;
	argument.m_iInteger = iValue;
	return argument;
}

tFormatArgument Float(float fValue)
{
	tFormatArgument argument;
	argument.m_eKind = tFormatArgument::KIND_FLOAT;
	argument.m_fFloat = fValue;
	return argument;
}

tFormatArgument Bool(bool bValue)
{
	tFormatArgument argument;
	argument.m_eKind = tFormatArgument::KIND_BOOL;
	// Bools go in the integer field under their own kind; the table shows %d and %x accept them
	// while %f refuses them.
	argument.m_iInteger = bValue;
	return argument;
}

tFormatArgument String(std::string_view text)
{
	tFormatArgument argument;
	argument.m_eKind = tFormatArgument::KIND_STRING;
	argument.m_String = text;
	return argument;
}

tFormatArgument Null()
{
	// A default argument stands for null, and both %d and %c refuse it as not an integer.
	return tFormatArgument{};
}

// The vector is taken by value, so data() and size() describe storage that lives for the whole
// call; the "error: " prefix keeps a failure from passing as printed text.
std::string Format(const char* szFormat, std::vector<tFormatArgument> arguments)
{
	std::string result, error;
	if (!FormatString(szFormat, arguments.data(), arguments.size(), result, error))
		return "error: " + error;
	return result;
}

// Floats are float32, so %.10f of 0.1 shows its rounding error, and %.0f rounds halves to even:
// 2.5 gives 2 and 3.5 gives 4. %d truncates floats toward zero (3.99 to 3, -3.99 to -3), while %x
// and %u print -1 as its 64-bit unsigned pattern. Three-digit widths and precisions and an
// over-long flag run each fail with their own message.
TEST(FormatTest, DirectivesPrintLikeTheReference)
{
	const struct
	{
		const char* m_szFormat;
		tFormatArgument m_Argument;
		const char* m_szExpected;
	} cases[] = {
		{"%d", Integer(42), "42"},
		{"%d", Integer(-42), "-42"},
		{"%5d", Integer(42), "   42"},
		{"%-5d|", Integer(42), "42   |"},
		{"%05d", Integer(42), "00042"},
		{"%+d", Integer(42), "+42"},
		{"%d", Integer(INT64_MAX), "9223372036854775807"},
		{"%x", Integer(255), "ff"},
		{"%X", Integer(255), "FF"},
		{"%08X", Integer(0xBEEF), "0000BEEF"},
		{"%o", Integer(8), "10"},
		{"%x", Integer(-1), "ffffffffffffffff"},
		{"%u", Integer(-1), "18446744073709551615"},
		{"%i", Integer(7), "7"},
		{"%c", Integer(65), "A"},
		{"%f", Float(3.5f), "3.500000"},
		{"%.2f", Float(3.14159f), "3.14"},
		{"%5.2f", Float(3.14159f), " 3.14"},
		{"%-8.3f|", Float(2.5f), "2.500   |"},
		{"%08.3f", Float(-2.5f), "-002.500"},
		{"%.0f", Float(2.5f), "2"},
		{"%.0f", Float(3.5f), "4"},
		{"%e", Float(12345.678f), "1.234568e+04"},
		{"%.3e", Float(0.000123f), "1.230e-04"},
		{"%g", Float(0.0001f), "0.0001"},
		{"%g", Float(1234567.0f), "1.23457e+06"},
		{"%G", Float(1e-10f), "1E-10"},
		{"%.10f", Float(0.1f), "0.1000000015"},   // the float32 shows through
		{"%f", Float(0.1f), "0.100000"},
		{"%s", String("text"), "text"},
		{"%10s|", String("right"), "     right|"},
		{"%-10s|", String("left"), "left      |"},
		{"%.3s", String("truncate"), "tru"},
		{"%5.1s|", String("xyz"), "    x|"},
		{"%d", Float(3.99f), "3"},
		{"%d", Float(-3.99f), "-3"},
		{"%f", Integer(2), "2.000000"},
		{"%d", Bool(true), "1"},
		{"%x", Bool(false), "0"},
		{"100%% sure", Integer(1), "100% sure"},
		{"%.1f with bool", Bool(false), "error: float expected for the specified format"},
		{"%s", Integer(5), "error: string expected for the specified format"},
		{"%d", String("5"), "error: integer expected for the specified format"},
		{"%c", Null(), "error: integer expected for the specified format"},
		{"%f", String("1.0"), "error: float expected for the specified format"},
		{"%d", Null(), "error: integer expected for the specified format"},
		{"%z", Integer(1), "error: invalid format"},
		{"abc%", Integer(1), "error: invalid format"},
		{"%5", Integer(1), "error: invalid format"},
		{"%100d", Integer(1), "error: width format too long"},
		{"%.100f", Float(1), "error: precision format too long"},
		{"%-+-+-+-+-+-+-+-+-+-+d", Integer(1), "error: format too long"},
	};
	// Each row passes exactly one argument, and the streamed format names the failing row.
	for (const auto& test : cases)
		EXPECT_EQ(Format(test.m_szFormat, {test.m_Argument}), test.m_szExpected) << test.m_szFormat;
}

TEST(FormatTest, ArgumentsAreConsumedInOrderAndExtrasIgnored)
{
	EXPECT_EQ(Format("%s has %d points (%.1f%%)", {String("alice"), Integer(17), Float(85.0f)}),
		"alice has 17 points (85.0%)");
	EXPECT_EQ(Format("no args", {}), "no args");
	EXPECT_EQ(Format("[%3d][%-3d][%03d]", {Integer(7), Integer(7), Integer(7)}), "[  7][7  ][007]");
	// Arguments beyond the directives are ignored, but a directive with no argument left fails the
	// whole call.
	EXPECT_EQ(Format("%d", {Integer(1), Integer(2), Integer(3)}), "1");
	EXPECT_EQ(Format("%d %d", {Integer(1)}), "error: not enough parameters for the given format string");
	std::string longText(300, 'x');
	// 300 bytes plus the two angle brackets gives 302, so %s output is not cut to a fixed buffer.
	EXPECT_EQ(Format("<%s>", {String(longText)}).size(), 302u);
}

TEST(StringAlgorithmsTest, StripRemovesSpaceBytesAtTheEnds)
{
	EXPECT_EQ(StripString(" \t\r\n a b \v\f"), "a b");
	EXPECT_EQ(LStripString("  a  "), "a  ");
	EXPECT_EQ(RStripString("  a  "), "  a");
	EXPECT_EQ(StripString("   "), "");
}

TEST(StringAlgorithmsTest, SplitNeverAddsATrailingEmptyPiece)
{
	using Pieces = std::vector<std::string_view>;
	// The second argument is a set of separator bytes; with the flag false, inner and leading
	// empty pieces stay but a trailing separator adds nothing.
	EXPECT_EQ(SplitString("a,b,,c,", ",", false), (Pieces{"a", "b", "", "c"}));
	EXPECT_EQ(SplitString(",a", ",", false), (Pieces{"", "a"}));
	EXPECT_EQ(SplitString("", ",", false), Pieces{});
	// With the flag true, runs of separators give no empty pieces, so ',' and ';' together leave
	// three.
	EXPECT_EQ(SplitString("a,b;;c", ",;", true), (Pieces{"a", "b", "c"}));
	EXPECT_EQ(SplitString("a b", ",", false), (Pieces{"a b"}));
}

TEST(StringAlgorithmsTest, EscapeQuotesAndHexEncodesOtherBytes)
{
	EXPECT_EQ(EscapeString("a\"b'c\\d"), "a\\\"b\\'c\\\\d");
	// The explicit length keeps the NUL byte, which escapes to backslash-zero rather than a hex
	// form.
	EXPECT_EQ(EscapeString(std::string("x\0y", 3)), "x\\0y");
	// Control and high bytes become backslash-x with two lowercase hex digits.
	EXPECT_EQ(EscapeString("\n\t\x7f\xe9"), "\\x0a\\x09\\x7f\\xe9");
}

}
