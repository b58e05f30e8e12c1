// Scripts run through the library, compared with the output the language gives.
#include <gtest/gtest.h>

#include <string>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

std::string g_Output;

void Capture(CSqVM*, const char* pText, size_t length)
{
	g_Output.append(pText, length);
}

// Runs `source`; returns what it printed, followed by "!" and the error when one escaped.
std::string Run(const std::string& source)
{
	g_Output.clear();
	CSqVM* pVM = OpenVM(1024);
	SetPrintFunction(pVM, Capture, Capture);
	if (!CompileBuffer(pVM, source.data(), source.size(), "test", false))
	{
		PushLastError(pVM);
		const char* pText = "";
		size_t length = 0;
		GetString(pVM, -1, pText, length);
		g_Output += "compile: " + std::string(pText, length);
		CloseVM(pVM);
		return g_Output;
	}
	PushRootTable(pVM);
	if (!Call(pVM, 1, false, false))
	{
		PushLastError(pVM);
		ToString(pVM, -1);
		const char* pText = "";
		size_t length = 0;
		GetString(pVM, -1, pText, length);
		g_Output += "!" + std::string(pText, length);
	}
	CloseVM(pVM);
	return g_Output;
}

struct tCase
{
	const char* pSource;
	const char* pExpected;
};

class SquirrelScript : public ::testing::TestWithParam<tCase>
{
};

TEST_P(SquirrelScript, PrintsWhatTheLanguageDefines)
{
	EXPECT_EQ(Run(GetParam().pSource), GetParam().pExpected) << GetParam().pSource;
}

const tCase NUMBER_CASES[] = {
	{"print(1.0/3)", "0.333333"},
	{"print(1e6 + \" \" + 100000.0 + \" \" + 1.5e20)", "1e+06 100000 1.5e+20"},
	{"print(0.1 + 0.2)", "0.3"},
	{"print(-0.0)", "-0"},
	{"print(16777217 == 16777216.0)", "true"},
	{"print(9223372036854775807 + 1)", "-9223372036854775808"},
	{"print(-7 / 2 + \" \" + -7 % 2 + \" \" + 7 % -2)", "-3 -1 1"},
	{"print(1 / 0)", "!division by zero"},
	{"print(0x7FFFFFFFFFFFFFFF * 2)", "-2"},
	{"print(1 << 64)", "1"},
	{"print(-1 >>> 60)", "15"},
	{"print('a' + \" \" + '\\xff')", "97 -1"},
	{"print(017 + 08)", "23"},
	{"print(\"1\" == 1)", "false"},
	{"print(1 < \"a\")", "!comparison between '1' and 'a'"},
	{"print(null < 0)", "true"},
	{"print(\"z\" <=> \"a\")", "25"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, SquirrelScript, ::testing::ValuesIn(NUMBER_CASES));

} // namespace
