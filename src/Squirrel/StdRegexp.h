// The string library's regular expressions. Repetition does not backtrack: a
// quantifier stops taking repetitions as soon as its minimum is reached and the
// element after it matches, and a start position whose rest then fails is simply a
// failed start. `\b` looks at whitespace only. Works on bytes; no flags, no Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Squirrel
{

struct tRegexpRange
{
	std::ptrdiff_t m_iBegin = 0;
	std::ptrdiff_t m_iEnd = 0;
};

class CRegexp
{
public:
	// Compiles `pattern`; on failure returns false and leaves the message in `error`.
	bool Compile(std::string_view pattern, std::string& error);

	// First match at a position in start..len-1; an empty subject never matches.
	bool Search(std::string_view subject, std::size_t start, tRegexpRange& match);
	// Whether the whole subject matches from its first byte.
	bool Match(std::string_view subject);
	// Group 0 is the whole match; groups that took no part are {0, 0}.
	bool Capture(std::string_view subject, std::size_t start, std::vector<tRegexpRange>& groups);

	std::size_t GetSubExpressionCount() const { return m_uiGroups; }

private:
	enum eNodeType : uint8_t
	{
		NODE_CHAR,
		NODE_ANY,
		NODE_SET,
		NODE_CLASS,
		NODE_BEGIN,
		NODE_END,
		NODE_BOUNDARY,
		NODE_NOT_BOUNDARY,
		NODE_BALANCED,
		NODE_GROUP,
		NODE_REPEAT,
	};

	struct tSetItem
	{
		unsigned char m_ucLow, m_ucHigh;
		unsigned char m_ucClass; // a class letter such as 'd' or 'D', or 0 for a range
	};

	struct tNode
	{
		eNodeType m_eType;
		bool m_bNegated = false;
		unsigned char m_ucChar = 0;     // NODE_CHAR, the class letter, the balanced opener
		unsigned char m_ucClose = 0;    // NODE_BALANCED
		int m_iNext = -1;               // next node of the same sequence
		int m_iGroup = -1;              // capture index of a group, -1 for (?: )
		int m_iChild = -1;              // NODE_REPEAT
		uint32_t m_uiMin = 0, m_uiMax = 0;
		std::vector<int> m_Alternatives; // NODE_GROUP: first node of each alternative
		std::vector<tSetItem> m_Items;   // NODE_SET
	};

	struct tParser;

	int NewNode(eNodeType eType);
	int ParseGroupBody(tParser& parser, int iGroup, int iDepth);
	int ParseSequence(tParser& parser, int iDepth);
	int ParseAtom(tParser& parser, int iDepth);
	int ParseEscape(tParser& parser);
	int ParseSet(tParser& parser);
	bool ParseQuantifier(tParser& parser, uint32_t& uiMin, uint32_t& uiMax);

	bool Run(std::string_view subject, std::size_t start, std::size_t position, tRegexpRange& match);
	std::ptrdiff_t MatchNode(int iNode, std::ptrdiff_t pos, int iContinuation, int iDepth);
	std::ptrdiff_t MatchSequence(int iFirst, std::ptrdiff_t pos, int iContinuation, int iDepth);
	std::ptrdiff_t MatchRepeat(const tNode& node, std::ptrdiff_t pos, int iFollowing, int iDepth);
	bool AtBoundary(std::ptrdiff_t pos) const;
	static bool InClass(unsigned char ucLetter, unsigned char c);

	std::vector<tNode> m_Nodes;
	int m_iRoot = -1;
	std::size_t m_uiGroups = 0;

	// State of one run.
	const unsigned char* m_pSubject = nullptr;
	std::ptrdiff_t m_iLength = 0;
	std::ptrdiff_t m_iStart = 0;
	std::vector<tRegexpRange> m_Groups;
	bool m_bTooDeep = false;  // the run gave up: too deep or too long
	uint64_t m_uiSteps = 0;
};

}
