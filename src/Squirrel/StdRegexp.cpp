/*
 * Compiles a regular expression into a vector of nodes linked by index and matches it by recursion
 * that never goes back to retry an earlier element. Compile runs a recursive-descent parser over
 * group bodies, sequences, atoms, sets, escapes and quantifiers that appends nodes and keeps the
 * first error; on error the node list is emptied and every later search fails. Search tries each
 * start position through Run, which resets the capture table and matches the root group. Match
 * anchors at 0 and needs the whole subject, and Capture copies the groups after a search. Depth
 * and step limits set a flag that ends a search as unmatched.
 */
#include "StdRegexp.h"

#include <cctype>

namespace Squirrel
{

namespace
{

// Maximum for `*` and `+`; the repeat loop compares counts against it, so in practice it sets no
// limit.
constexpr uint32_t UNBOUNDED = UINT32_MAX;
// Largest count accepted inside braces.
constexpr uint32_t MAX_COUNT = 65535;
// Nesting of groups and of the matcher's recursion; deeper patterns are refused
// rather than allowed to exhaust the native stack.
constexpr int MAX_PARSE_DEPTH = 200;
constexpr int MAX_MATCH_DEPTH = 2000;
// Steps of one search. Chained quantifiers check each other and can take polynomial
// time of a high degree; a search that needs more than this gives up as unmatched.
constexpr uint64_t MAX_MATCH_STEPS = 20000000;

// Either case is accepted; upper case negates the class in InClass.
bool IsClassLetter(unsigned char c)
{
	switch (tolower(c))
	{
	case 'd': case 'w': case 's': case 'a': case 'x': case 'c': case 'p': case 'l': case 'u':
		return true;
	default:
		return false;
	}
}

// Any other escaped byte stands for itself, so \. is a literal dot.
unsigned char ControlEscape(unsigned char c)
{
	switch (c)
	{
	case 'n': return '\n';
	case 't': return '\t';
	case 'r': return '\r';
	case 'f': return '\f';
	case 'v': return '\v';
	default: return c;
	}
}

bool IsSpace(unsigned char c)
{
	return isspace(c) != 0;
}

}

// Peek yields 0 past the end, so callers that must tell a NUL byte in the pattern from the end
// also test AtEnd. Fail keeps only the first error and returns -1 for parsers that return nodes;
// Refuse does the same for those returning bool.
struct CRegexp::tParser
{
	std::string_view m_Pattern;
	std::size_t m_uiPos = 0;
	std::string m_Error;

	bool AtEnd() const { return m_uiPos >= m_Pattern.size(); }
	unsigned char Peek() const { return AtEnd() ? 0 : static_cast<unsigned char>(m_Pattern[m_uiPos]); }
	unsigned char Take() { return static_cast<unsigned char>(m_Pattern[m_uiPos++]); }
	int Fail(const char* szError)
	{
		if (m_Error.empty())
			m_Error = szError;
		return -1;
	}
	bool Refuse(const char* szError)
	{
		Fail(szError);
		return false;
	}
};

bool CRegexp::Compile(std::string_view pattern, std::string& error)
{
	m_Nodes.clear();
	// Group 0 is the whole match; capturing groups are numbered from 1.
	m_uiGroups = 1;
	tParser parser;
	parser.m_Pattern = pattern;
	m_iRoot = ParseGroupBody(parser, 0, 0);
	// A stray `)` ends the top-level body early and is reported here.
	if (m_iRoot >= 0 && !parser.AtEnd())
		parser.Fail("unexpected character");
	if (!parser.m_Error.empty())
	{
		error = parser.m_Error;
		m_Nodes.clear();
		m_iRoot = -1;
		return false;
	}
	return true;
}

// Nodes are referred to by index because push_back may reallocate, which is why callers index
// m_Nodes again after each nested parse instead of holding references.
int CRegexp::NewNode(eNodeType eType)
{
	tNode node;
	node.m_eType = eType;
	m_Nodes.push_back(std::move(node));
	return static_cast<int>(m_Nodes.size()) - 1;
}

int CRegexp::ParseGroupBody(tParser& parser, int iGroup, int iDepth)
{
	if (iDepth > MAX_PARSE_DEPTH)
		return parser.Fail("regexp nested too deeply");
	int iNode = NewNode(NODE_GROUP);
	m_Nodes[iNode].m_iGroup = iGroup;
	for (;;)
	{
		int iFirst = ParseSequence(parser, iDepth);
		if (!parser.m_Error.empty())
			return -1;
		// An empty alternative is stored as -1 and matches the empty string.
		m_Nodes[iNode].m_Alternatives.push_back(iFirst);
		if (parser.Peek() != '|' || parser.AtEnd())
			return iNode;
		parser.Take();
	}
}

// One alternative: atoms, each optionally quantified, up to `|`, `)` or the end.
// Returns its first node, or -1 for an empty sequence (which matches the empty string).
int CRegexp::ParseSequence(tParser& parser, int iDepth)
{
	int iFirst = -1, iLast = -1;
	bool bAfterQuantifier = false;
	while (!parser.AtEnd() && parser.Peek() != '|' && parser.Peek() != ')')
	{
		int iAtom;
		unsigned char c = parser.Peek();
		// `^` anchors only as the first atom of an alternative; elsewhere ParseAtom makes it a
		// literal.
		if (c == '^' && iFirst == -1)
		{
			parser.Take();
			iAtom = NewNode(NODE_BEGIN);
		}
		else if (bAfterQuantifier && c == '?')
		{
			// No lazy quantifiers: `a*?` is `a*` and a literal `?`.
			parser.Take();
			iAtom = NewNode(NODE_CHAR);
			m_Nodes[iAtom].m_ucChar = '?';
		}
		else if (c == '*' || c == '+' || c == '?' || c == '{')
			return parser.Fail("unexpected character");
		else
			iAtom = ParseAtom(parser, iDepth);
		if (iAtom < 0)
			return -1;

		bAfterQuantifier = false;
		c = parser.Peek();
		if (!parser.AtEnd() && (c == '*' || c == '+' || c == '?' || c == '{'))
		{
			uint32_t uiMin, uiMax;
			if (!ParseQuantifier(parser, uiMin, uiMax))
				return -1;
			int iRepeat = NewNode(NODE_REPEAT);
			m_Nodes[iRepeat].m_iChild = iAtom;
			m_Nodes[iRepeat].m_uiMin = uiMin;
			m_Nodes[iRepeat].m_uiMax = uiMax;
			iAtom = iRepeat;
			bAfterQuantifier = true;
		}

		// Links atoms through m_iNext; a quantified atom is linked through its repeat node.
		if (iLast >= 0)
			m_Nodes[iLast].m_iNext = iAtom;
		else
			iFirst = iAtom;
		iLast = iAtom;
	}
	return iFirst;
}

int CRegexp::ParseAtom(tParser& parser, int iDepth)
{
	unsigned char c = parser.Peek();
	switch (c)
	{
	case '(':
	{
		parser.Take();
		int iGroup = -1;
		// `(?:` gives a non-capturing group with index -1; capturing groups are numbered in the
		// order of their opening parens.
		if (parser.m_Pattern.substr(parser.m_uiPos, 2) == "?:")
			parser.m_uiPos += 2;
		else
			iGroup = static_cast<int>(m_uiGroups++);
		int iNode = ParseGroupBody(parser, iGroup, iDepth + 1);
		if (iNode < 0)
			return -1;
		if (parser.AtEnd() || parser.Peek() != ')')
			return parser.Fail("expected paren");
		parser.Take();
		return iNode;
	}
	case '[':
		return ParseSet(parser);
	case '\\':
		return ParseEscape(parser);
	case '.':
		parser.Take();
		return NewNode(NODE_ANY);
	case '$':
		parser.Take();
		return NewNode(NODE_END);
	default:
	{
		parser.Take();
		int iNode = NewNode(NODE_CHAR);
		m_Nodes[iNode].m_ucChar = c;
		return iNode;
	}
	}
}

int CRegexp::ParseEscape(tParser& parser)
{
	parser.Take();
	if (parser.AtEnd())
		return parser.Fail("letter expected");
	unsigned char c = parser.Take();
	if (IsClassLetter(c))
	{
		int iNode = NewNode(NODE_CLASS);
		m_Nodes[iNode].m_ucChar = c;
		return iNode;
	}
	if (c == 'b')
		return NewNode(NODE_BOUNDARY);
	if (c == 'B')
		return NewNode(NODE_NOT_BOUNDARY);
	if (c == 'm')
	{
		// \m needs two more bytes, the open and the close character; for example \m() matches a
		// balanced parenthesised run.
		if (parser.m_Pattern.size() - parser.m_uiPos < 2)
			return parser.Fail("balanced chars expected");
		unsigned char ucOpen = parser.Take();
		unsigned char ucClose = parser.Take();
		if (ucOpen == ucClose)
			return parser.Fail("open/close char can't be the same");
		int iNode = NewNode(NODE_BALANCED);
		m_Nodes[iNode].m_ucChar = ucOpen;
		m_Nodes[iNode].m_ucClose = ucClose;
		return iNode;
	}
	int iNode = NewNode(NODE_CHAR);
	m_Nodes[iNode].m_ucChar = ControlEscape(c);
	return iNode;
}

int CRegexp::ParseSet(tParser& parser)
{
	parser.Take();
	int iNode = NewNode(NODE_SET);
	// A leading `^` negates the set; a `]` right after the bracket or the caret is rejected rather
	// than taken as a member.
	if (parser.Peek() == '^' && !parser.AtEnd())
	{
		parser.Take();
		m_Nodes[iNode].m_bNegated = true;
	}
	if (parser.Peek() == ']' && !parser.AtEnd())
		return parser.Fail("empty class");

	// Reads one member: a byte, or a class letter reported through `ucClass`.
	auto readMember = [&parser](unsigned char& ucChar, unsigned char& ucClass) -> bool {
		ucClass = 0;
		ucChar = parser.Take();
		if (ucChar != '\\')
			return true;
		if (parser.AtEnd())
			return parser.Refuse("letter expected");
		ucChar = parser.Take();
		if (IsClassLetter(ucChar))
			ucClass = ucChar;
		else
			ucChar = ControlEscape(ucChar);
		return true;
	};

	while (!parser.AtEnd() && parser.Peek() != ']')
	{
		unsigned char ucLow, ucClass;
		if (!readMember(ucLow, ucClass))
			return -1;
		if (parser.Peek() == '-' && !parser.AtEnd())
		{
			parser.Take();
			if (parser.AtEnd() || parser.Peek() == ']')
				return parser.Fail("unfinished range");
			unsigned char ucHigh, ucHighClass;
			if (!readMember(ucHigh, ucHighClass))
				return -1;
			if (ucClass || ucHighClass)
				return parser.Fail("cannot use character classes in ranges");
			if (ucLow > ucHigh)
				return parser.Fail("invalid range");
			// A range stores both bounds and no class; a single member is a one-byte range, or a
			// class test when ucClass is set.
			m_Nodes[iNode].m_Items.push_back({ucLow, ucHigh, 0});
		}
		else
			m_Nodes[iNode].m_Items.push_back({ucLow, ucLow, ucClass});
	}
	if (parser.AtEnd())
		return parser.Fail("expected ']'");
	parser.Take();
	return iNode;
}

bool CRegexp::ParseQuantifier(tParser& parser, uint32_t& uiMin, uint32_t& uiMax)
{
	unsigned char c = parser.Take();
	if (c != '{')
	{
		// `*` means 0 to unbounded, `+` 1 to unbounded, `?` 0 to 1.
		uiMin = c == '+' ? 1 : 0;
		uiMax = c == '?' ? 1 : UNBOUNDED;
	}
	else
	{
		auto readNumber = [&parser](uint32_t& uiValue) -> bool {
			if (!isdigit(parser.Peek()) || parser.AtEnd())
				return parser.Refuse("number expected");
			uiValue = 0;
			while (!parser.AtEnd() && isdigit(parser.Peek()))
			{
				uiValue = uiValue * 10 + (parser.Take() - '0');
				// Checked after each digit: the value before a step is at most 65535, so uiValue *
				// 10 + 9 cannot overflow 32 bits.
				if (uiValue > MAX_COUNT)
					return parser.Refuse("number expected");
			}
			return true;
		};
		if (!readNumber(uiMin))
			return false;
		// `{n}` means exactly n; `{n,}` leaves the maximum unbounded.
		uiMax = uiMin;
		if (parser.Peek() == ',' && !parser.AtEnd())
		{
			parser.Take();
			uiMax = UNBOUNDED;
			if (parser.Peek() != '}' && !readNumber(uiMax))
				return false;
		}
		if (parser.AtEnd() || parser.Peek() != '}')
			return parser.Refuse(", or } expected");
		parser.Take();
	}
	c = parser.Peek();
	// A second quantifier such as `a**` or `a+{2}` is refused; a following `?` is allowed and
	// becomes a literal in ParseSequence.
	if (!parser.AtEnd() && (c == '*' || c == '+' || c == '{'))
		return parser.Refuse("unexpected character");
	return true;
}

// Matching --------------------------------------------------------------------

bool CRegexp::InClass(unsigned char ucLetter, unsigned char c)
{
	bool bResult;
	// The letter's lower case picks the test, with `u` as the default; the upper-case form inverts
	// the result, so \D matches non-digits.
	switch (tolower(ucLetter))
	{
	case 'd': bResult = isdigit(c); break;
	case 'w': bResult = isalnum(c) || c == '_'; break;
	case 's': bResult = isspace(c); break;
	case 'a': bResult = isalpha(c); break;
	case 'x': bResult = isxdigit(c); break;
	case 'c': bResult = iscntrl(c); break;
	case 'p': bResult = ispunct(c); break;
	case 'l': bResult = islower(c); break;
	default: bResult = isupper(c); break;
	}
	return isupper(ucLetter) ? !bResult : bResult;
}

// Word boundaries look at whitespace only, and at the byte under and after the
// position rather than before and under it.
bool CRegexp::AtBoundary(std::ptrdiff_t pos) const
{
	// Example with subject "ab cd" and start 0: position 0 is a boundary, position 1 too since 'b'
	// is followed by a space, but position 3 is not, as 'c' and 'd' are both non-space.
	auto at = [this](std::ptrdiff_t i) -> unsigned char { return i < m_iLength ? m_pSubject[i] : 0; };
	if (pos == m_iStart && !IsSpace(at(pos)))
		return true;
	if (pos == m_iLength && pos > 0 && !IsSpace(at(pos - 1)))
		return true;
	if (pos >= m_iLength)
		return false;
	return IsSpace(at(pos)) != IsSpace(at(pos + 1));
}

std::ptrdiff_t CRegexp::MatchSequence(int iFirst, std::ptrdiff_t pos, int iContinuation, int iDepth)
{
	// Stops at the first node that fails and returns -1; no other choice is tried.
	for (int iNode = iFirst; iNode != -1 && pos >= 0; iNode = m_Nodes[iNode].m_iNext)
		pos = MatchNode(iNode, pos, iContinuation, iDepth);
	return pos;
}

std::ptrdiff_t CRegexp::MatchNode(int iNode, std::ptrdiff_t pos, int iContinuation, int iDepth)
{
	// Every node visit counts toward the step limit; hitting either limit sets m_bTooDeep, which
	// stops Search from trying further positions.
	if (iDepth > MAX_MATCH_DEPTH || ++m_uiSteps > MAX_MATCH_STEPS)
	{
		m_bTooDeep = true;
		return -1;
	}
	const tNode& node = m_Nodes[iNode];
	const bool bHasByte = pos < m_iLength;
	const unsigned char c = bHasByte ? m_pSubject[pos] : 0;
	switch (node.m_eType)
	{
	case NODE_CHAR:
		return bHasByte && c == node.m_ucChar ? pos + 1 : -1;
	case NODE_ANY:
		return bHasByte ? pos + 1 : -1;
	case NODE_CLASS:
		return bHasByte && InClass(node.m_ucChar, c) ? pos + 1 : -1;
	case NODE_SET:
	{
		if (!bHasByte)
			return -1;
		bool bFound = false;
		for (const tSetItem& item : node.m_Items)
		{
			if (item.m_ucClass ? InClass(item.m_ucClass, c) : (c >= item.m_ucLow && c <= item.m_ucHigh))
			{
				bFound = true;
				break;
			}
		}
		return bFound != node.m_bNegated ? pos + 1 : -1;
	}
	case NODE_BEGIN:
		// Anchors at the search's start offset, which need not be 0.
		return pos == m_iStart ? pos : -1;
	case NODE_END:
		return pos == m_iLength ? pos : -1;
	case NODE_BOUNDARY:
		return AtBoundary(pos) ? pos : -1;
	case NODE_NOT_BOUNDARY:
		return AtBoundary(pos) ? -1 : pos;
	case NODE_BALANCED:
	{
		if (!bHasByte || c != node.m_ucChar)
			return -1;
		// Counts nesting: each further open byte needs one more close, and the match ends just
		// after the close that brings the count to zero.
		int iOpen = 1;
		for (std::ptrdiff_t i = pos + 1; i < m_iLength; ++i)
		{
			if (m_pSubject[i] == node.m_ucClose)
			{
				if (--iOpen == 0)
					return i + 1;
			}
			else if (m_pSubject[i] == node.m_ucChar)
				++iOpen;
		}
		return -1;
	}
	case NODE_GROUP:
	{
		// A repeat at the end of an alternative looks past the group, to the node after it or to
		// the enclosing continuation.
		const int iFollowing = node.m_iNext != -1 ? node.m_iNext : iContinuation;
		for (int iFirst : node.m_Alternatives)
		{
			std::ptrdiff_t end = MatchSequence(iFirst, pos, iFollowing, iDepth + 1);
			if (end >= 0)
			{
				// Non-capturing groups, with index -1, record nothing.
				if (node.m_iGroup >= 0)
					m_Groups[node.m_iGroup] = {pos, end};
				return end;
			}
		}
		return -1;
	}
	case NODE_REPEAT:
		return MatchRepeat(node, pos, node.m_iNext != -1 ? node.m_iNext : iContinuation, iDepth);
	}
	return -1;
}

// Takes repetitions one at a time and stops once the minimum is reached and the
// element after the quantifier matches here. A following quantifier that accepts zero
// repetitions always "matches", so it is not consulted.
std::ptrdiff_t CRegexp::MatchRepeat(const tNode& node, std::ptrdiff_t pos, int iFollowing, int iDepth)
{
	// Example: `a*a` on "aaa": after one `a` the following `a` matches at position 1, so the
	// repeat stops there and the whole match is "aa".
	const bool bCheckFollowing = iFollowing != -1
		&& !(m_Nodes[iFollowing].m_eType == NODE_REPEAT && m_Nodes[iFollowing].m_uiMin == 0);
	uint32_t uiCount = 0;
	while (uiCount < node.m_uiMax)
	{
		std::ptrdiff_t next = MatchNode(node.m_iChild, pos, iFollowing, iDepth + 1);
		if (next < 0)
			break;
		++uiCount;
		const bool bAdvanced = next != pos;
		pos = next;
		if (bCheckFollowing && uiCount >= node.m_uiMin
			&& MatchNode(iFollowing, pos, m_Nodes[iFollowing].m_iNext, iDepth + 1) >= 0)
			break;
		// An empty repetition would repeat forever.
		if (!bAdvanced || pos >= m_iLength)
			break;
	}
	// Fewer repetitions than the minimum fail the whole repeat.
	return uiCount >= node.m_uiMin ? pos : -1;
}

bool CRegexp::Run(std::string_view subject, std::size_t start, std::size_t position, tRegexpRange& match)
{
	m_pSubject = reinterpret_cast<const unsigned char*>(subject.data());
	m_iLength = static_cast<std::ptrdiff_t>(subject.size());
	m_iStart = static_cast<std::ptrdiff_t>(start);
	// Every capture range is reset for each attempt, so ranges from a failed start position do not
	// carry into the result.
	m_Groups.assign(m_uiGroups, tRegexpRange{});
	const std::ptrdiff_t begin = static_cast<std::ptrdiff_t>(position);
	std::ptrdiff_t end = MatchNode(m_iRoot, begin, -1, 0);
	if (end < 0)
		return false;
	match = {begin, end};
	return true;
}

bool CRegexp::Search(std::string_view subject, std::size_t start, tRegexpRange& match)
{
	if (m_iRoot < 0)
		return false;
	m_bTooDeep = false;
	m_uiSteps = 0;
	// Start positions run from `start` to the last byte; `start` is also the offset `^` anchors
	// to.
	for (std::size_t position = start; position < subject.size() && !m_bTooDeep; ++position)
	{
		if (Run(subject, start, position, match))
			return true;
	}
	return false;
}

bool CRegexp::Match(std::string_view subject)
{
	if (m_iRoot < 0)
		return false;
	m_bTooDeep = false;
	m_uiSteps = 0;
	tRegexpRange match;
	// Anchored at 0 and must consume the whole subject; a prefix match is not enough.
	return Run(subject, 0, 0, match) && match.m_iEnd == static_cast<std::ptrdiff_t>(subject.size());
}

bool CRegexp::Capture(std::string_view subject, std::size_t start, std::vector<tRegexpRange>& groups)
{
	tRegexpRange match;
	if (!Search(subject, start, match))
		return false;
	groups = m_Groups;
	// Slot 0 holds the overall match found by Search.
	groups[0] = match;
	return true;
}

}
