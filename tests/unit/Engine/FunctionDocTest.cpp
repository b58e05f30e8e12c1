// The one-line documentation of registrations: what parses, into what, and what is refused.
#include <gtest/gtest.h>

#include "Engine/VantorNative.h"

using namespace Vantor3D;

namespace
{

// A doc reads "(type name, ...) -> result: description". A parameter type may itself hold
// parentheses, commas and "|", so only top-level commas separate parameters. A trailing "?" marks
// a parameter optional.
TEST(FunctionDoc, ParsesParametersResultAndDescription)
{
	tFunctionDoc doc;
	std::string error;
	ASSERT_TRUE(ParseFunctionDoc(
		"(string command, function(string command, Client|null client) handler, boolean replace?) -> boolean: Adds it",
		doc, error))
		<< error;
	ASSERT_EQ(doc.m_Parameters.size(), 3u);
	EXPECT_EQ(doc.m_Parameters[0].m_Type, "string");
	EXPECT_EQ(doc.m_Parameters[0].m_Name, "command");
	EXPECT_EQ(doc.m_Parameters[1].m_Type, "function(string command, Client|null client)");
	EXPECT_EQ(doc.m_Parameters[1].m_Name, "handler");
	EXPECT_TRUE(doc.m_Parameters[2].m_bOptional);
	EXPECT_EQ(doc.m_Result, "boolean");
	EXPECT_EQ(doc.m_Description, "Adds it");

	// The same doc is reused. A leading "..." marks a rest parameter, and leaving out "-> result"
	// leaves m_Result empty.
	ASSERT_TRUE(ParseFunctionDoc("(Vec2 point, ...Vec2 corners): Nothing returned", doc, error)) << error;
	EXPECT_TRUE(doc.m_Parameters[1].m_bRest);
	EXPECT_EQ(doc.m_Result, "");
	ASSERT_TRUE(ParseFunctionDoc("() -> Ped[]: None", doc, error)) << error;
	EXPECT_TRUE(doc.m_Parameters.empty());
	EXPECT_EQ(doc.m_Result, "Ped[]");
}

TEST(FunctionDoc, RefusesTextsThatDoNotFollowTheForm)
{
	// Each text breaks the form once, from a missing name or result to a rest parameter before the
	// last one, or no ": description". Every refusal sets error and leaves m_bPresent false.
	for (const char* text : {"", "string name", "(string): no name", "(string name -> x: unbalanced",
			 "(string name) -> : no result", "(string name) -> boolean", "(...any rest, string name): rest not last",
			 "(string name)"})
	{
		tFunctionDoc doc;
		std::string error;
		EXPECT_FALSE(ParseFunctionDoc(text, doc, error)) << text;
		EXPECT_FALSE(error.empty()) << text;
		EXPECT_FALSE(doc.m_bPresent) << text;
	}
}

} // namespace
