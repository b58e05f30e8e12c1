/*
 * Table-driven check of log sanitising. LogSafe turns every control byte except tab, DEL included,
 * into '?'. ReplaceControlCharacters works in place and, given true, keeps line feeds but not
 * carriage returns. Bytes from 0x80 up pass unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "Engine/VantorLogText.h"

namespace
{

struct tCase
{
	std::string m_Input;
	std::string m_Safe;
	std::string m_KeepingLines;
};

TEST(LogSafeTest, ReplacesControlCharactersButTabAndOptionallyLineFeeds)
{
	const tCase cases[] = {
		{"plain text", "plain text", "plain text"},
		{"a\nb", "a?b", "a\nb"},
		{"a\r\nb", "a??b", "a?\nb"},
		{"\033[2Jclear", "?[2Jclear", "?[2Jclear"},
		{"tab\there", "tab\there", "tab\there"},
		{"del\x7f", "del?", "del?"},
		{"\x01\x1f ~", "?? ~", "?? ~"},
		{"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
	};
	for (const tCase& test : cases)
	{
		EXPECT_EQ(Vantor3D::LogSafe(test.m_Input), test.m_Safe) << test.m_Input;
		std::string inPlace = test.m_Input;
		Vantor3D::ReplaceControlCharacters(inPlace.data(), true);
		EXPECT_EQ(inPlace, test.m_KeepingLines) << test.m_Input;
	}
}

} // namespace
