/*
 * Checks CRegexp directly: Compile and its error strings, Search from a start offset, Match over
 * the whole subject, and Capture of every group. Compiled records a failed compile as a test
 * failure but still returns the object, so the checks that follow still run against it. The tables
 * pin down three rules: a repetition takes as much as it can and never gives it back, ^ holds only
 * at the search start, and Search never matches an empty subject.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Squirrel/StdRegexp.h"

using namespace Squirrel;

namespace
{

struct tSearchCase
{
	const char* m_szPattern;
	const char* m_szSubject;
	std::size_t m_uiStart;
	// When m_iBegin is -1 the case expects no match and m_iEnd is not checked.
	std::ptrdiff_t m_iBegin; // -1: no match
	std::ptrdiff_t m_iEnd;
};

CRegexp Compiled(const char* szPattern)
{
	CRegexp regexp;
	std::string error;
	EXPECT_TRUE(regexp.Compile(szPattern, error)) << szPattern << ": " << error;
	return regexp;
}

TEST(RegexpTest, SearchFindsTheFirstMatchWithoutBacktrackingRepetition)
{
	// .*b on abab ends at 2, not 4, because the repetition stops once the following b can match,
	// yet a{2,} takes all five a's. \m() spans a balanced pair, 1..8 for the outer parentheses,
	// and fails when they never close.
	const tSearchCase cases[] = {
		{"b", "abc", 0, 1, 2},
		{".*b", "abab", 0, 0, 2},          // stops as soon as `b` matches next
		{"a.*", "abab", 0, 0, 4},
		{"a{2,3}", "caaaa", 0, 1, 4},
		{"x*", "abc", 0, 0, 0},
		{"a+", "baaa", 0, 1, 4},
		{"ab?c", "xacx", 0, 1, 3},
		{"a{2}", "abaa", 0, 2, 4},
		{"a{2,}", "aaaaab", 0, 0, 5},
		{"^b", "abc", 0, -1, 0},           // `^` holds only at the search start
		{"^b", "abc", 1, 1, 2},
		{"c$", "abcabc", 0, 5, 6},
		{"$", "abc", 0, -1, 0},            // the end itself is never a start position
		{"a", "", 0, -1, 0},
		{"x*", "", 0, -1, 0},              // an empty subject never matches
		{"o", "foo", 2, 2, 3},
		{"o", "foo", 3, -1, 0},
		{"o\\b", "foo b", 0, 1, 2},        // boundary is tested on the byte under and after
		{"\\bfoo", "foo", 0, 0, 3},
		{"\\bfoo", "  foo", 0, -1, 0},      // ... so a word after spaces has no boundary before it
		{"o\\B", "foo", 0, 1, 2},
		{"\\d+", "ab123c", 0, 2, 5},
		{"\\D+", "12ab3", 0, 2, 4},
		{"\\w+", "  hi_1 ", 0, 2, 6},
		{"\\s", "ab c", 0, 2, 3},
		{"\\S+", "  ab ", 0, 2, 4},
		{"\\a+", "12abC3", 0, 2, 5},
		{"\\x+", "zzBEEFzz", 0, 2, 6},
		{"\\l+", "ABcdE", 0, 2, 4},
		{"\\u+", "abCDe", 0, 2, 4},
		{"\\p", "ab,c", 0, 2, 3},
		{"\\c", "ab\tc", 0, 2, 3},
		{"[a-c]+", "xxbcaz", 0, 2, 5},
		{"[^a-c]+", "abxyzc", 0, 2, 5},
		{"[\\d_]+", "ab1_2c", 0, 2, 5},
		{"[.]", "a.b", 0, 1, 2},
		{"a|b", "xxb", 0, 2, 3},
		{"(ab)+", "xababa", 0, 1, 5},
		{"(?:ab)+c", "ababc", 0, 0, 5},
		{"\\m()", "x(a(b)c)d", 0, 1, 8},
		{"\\m()", "x(a(bc", 0, -1, 0},
		{".", "\n", 0, 0, 1},              // `.` matches a newline
		{"\\n", "a\nb", 0, 1, 2},
		{"\\.", "a.b", 0, 1, 2},
		{"a*?", "aa?", 0, 0, 3},           // no lazy forms: `?` is a literal
		{"a^", "a^", 0, 0, 2},
		{".*c", "abab", 0, -1, 0},         // the repetition's choice is never undone
	};
	for (const tSearchCase& test : cases)
	{
		CRegexp regexp = Compiled(test.m_szPattern);
		tRegexpRange match;
		bool bFound = regexp.Search(test.m_szSubject, test.m_uiStart, match);
		SCOPED_TRACE(std::string(test.m_szPattern) + " in \"" + test.m_szSubject + "\"");
		// ASSERT stops at the first found/not-found mismatch, where comparing bounds would mean
		// nothing.
		ASSERT_EQ(bFound, test.m_iBegin >= 0);
		if (bFound)
		{
			EXPECT_EQ(match.m_iBegin, test.m_iBegin);
			EXPECT_EQ(match.m_iEnd, test.m_iEnd);
		}
	}
}

TEST(RegexpTest, MatchRequiresTheWholeSubject)
{
	const struct
	{
		const char* m_szPattern;
		const char* m_szSubject;
		bool m_bMatches;
	} cases[] = {
		{"\\d+", "12345", true},
		{"\\d+", "123a", false},
		{"a.*", "abc", true},
		{"(a|b)*c", "ababc", true},
		{"b", "ab", false},
		{"[a-z]+@[a-z]+\\.com", "joe@mail.com", true},
		{"x*", "", true},
	};
	// x* matches an empty subject here, although Search finds nothing in one.
	for (const auto& test : cases)
	{
		CRegexp regexp = Compiled(test.m_szPattern);
		EXPECT_EQ(regexp.Match(test.m_szSubject), test.m_bMatches) << test.m_szPattern << " on " << test.m_szSubject;
	}
}

TEST(RegexpTest, CaptureReportsEveryGroupWithUnusedGroupsAtZero)
{
	CRegexp regexp = Compiled("(\\w+)@(\\w+)|(x)");
	// The count includes the whole match, so three groups give 4.
	EXPECT_EQ(regexp.GetSubExpressionCount(), 4u);
	std::vector<tRegexpRange> groups;
	ASSERT_TRUE(regexp.Capture("to: ann@host!", 0, groups));
	ASSERT_EQ(groups.size(), 4u);
	// Index 0 is the whole match "ann@host" at 4..12, while group 3, in the alternative that took
	// no part, stays 0..0.
	EXPECT_EQ(groups[0].m_iBegin, 4);
	EXPECT_EQ(groups[0].m_iEnd, 12);
	EXPECT_EQ(groups[1].m_iBegin, 4);
	EXPECT_EQ(groups[1].m_iEnd, 7);
	EXPECT_EQ(groups[2].m_iBegin, 8);
	EXPECT_EQ(groups[2].m_iEnd, 12);
	EXPECT_EQ(groups[3].m_iBegin, 0);
	EXPECT_EQ(groups[3].m_iEnd, 0);

	EXPECT_FALSE(regexp.Capture("nothing", 0, groups));

	CRegexp nonCapturing = Compiled("(?:a)(b)");
	// A (?:...) group is not counted, so the whole match plus (b) gives 2.
	EXPECT_EQ(nonCapturing.GetSubExpressionCount(), 2u);
	// Starting at 1 in "xab" still reports offsets from the subject's start: b at 2..3.
	ASSERT_TRUE(nonCapturing.Capture("xab", 1, groups));
	EXPECT_EQ(groups[1].m_iBegin, 2);
	EXPECT_EQ(groups[1].m_iEnd, 3);
}

TEST(RegexpTest, CompileErrorsNameTheProblem)
{
	// A quantifier may not follow another quantifier or start the pattern, a class escape cannot
	// bound a range, and a{70000} is refused with number expected.
	const struct
	{
		const char* m_szPattern;
		const char* m_szError;
	} cases[] = {
		{"(ab", "expected paren"},
		{"ab)", "unexpected character"},
		{"a**", "unexpected character"},
		{"a+{2}", "unexpected character"},
		{"*a", "unexpected character"},
		{"[]", "empty class"},
		{"[^]", "empty class"},
		{"[a-]", "unfinished range"},
		{"[a-", "unfinished range"},
		{"[z-a]", "invalid range"},
		{"[\\d-z]", "cannot use character classes in ranges"},
		{"[a-\\d]", "cannot use character classes in ranges"},
		{"a{x}", "number expected"},
		{"a{,3}", "number expected"},
		{"a{70000}", "number expected"},
		{"a{2x", ", or } expected"},
		{"a{2,3", ", or } expected"},
		{"a\\", "letter expected"},
		{"\\m(", "balanced chars expected"},
		{"\\maa", "open/close char can't be the same"},
	};
	for (const auto& test : cases)
	{
		CRegexp regexp;
		std::string error;
		EXPECT_FALSE(regexp.Compile(test.m_szPattern, error)) << test.m_szPattern;
		EXPECT_EQ(error, test.m_szError) << test.m_szPattern;
	}
}

TEST(RegexpTest, HostilePatternsAndSubjectsFinish)
{
	// 5000 unclosed parentheses must be refused.
	std::string deep(5000, '(');
	CRegexp regexp;
	std::string error;
	EXPECT_FALSE(regexp.Compile(deep, error));

	CRegexp empty = Compiled("(a*)*b");
	tRegexpRange match;
	// A starred group that can match empty must not loop forever on 10000 a's.
	EXPECT_TRUE(empty.Search(std::string(10000, 'a') + "b", 0, match));

	std::string nested;
	for (int i = 0; i < 150; ++i)
		nested += "(a|";
	nested += "b";
	for (int i = 0; i < 150; ++i)
		nested += ")*";
	CRegexp many = Compiled(nested.c_str());
	// Only finishing matters here, so the result is not checked.
	many.Search(std::string(2000, 'a'), 0, match);

	// Each quantifier checks the next one at every repetition.
	CRegexp chained = Compiled("(a*b*)*(a*b*)*(a*b*)*(a*b*)*(a*b*)*c");
	// With no c anywhere in 3000 a's, every chained quantifier still has to give up in bounded
	// time.
	EXPECT_FALSE(chained.Search(std::string(3000, 'a'), 0, match));
}

}
