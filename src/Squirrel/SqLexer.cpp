#include "SqLexer.h"

#include <cstdlib>
#include <cstring>

namespace Squirrel
{

namespace
{

struct tKeyword
{
	const char* pName;
	int token;
};

const tKeyword KEYWORDS[] = {
	{"base", TK_BASE}, {"break", TK_BREAK}, {"case", TK_CASE}, {"catch", TK_CATCH}, {"class", TK_CLASS},
	{"clone", TK_CLONE}, {"const", TK_CONST}, {"constructor", TK_CONSTRUCTOR}, {"continue", TK_CONTINUE},
	{"default", TK_DEFAULT}, {"delete", TK_DELETE}, {"do", TK_DO}, {"else", TK_ELSE}, {"enum", TK_ENUM},
	{"extends", TK_EXTENDS}, {"false", TK_FALSE}, {"for", TK_FOR}, {"foreach", TK_FOREACH},
	{"function", TK_FUNCTION}, {"if", TK_IF}, {"in", TK_IN}, {"instanceof", TK_INSTANCEOF},
	{"local", TK_LOCAL}, {"null", TK_NULL}, {"rawcall", TK_RAWCALL}, {"resume", TK_RESUME},
	{"return", TK_RETURN}, {"static", TK_STATIC}, {"switch", TK_SWITCH}, {"this", TK_THIS},
	{"throw", TK_THROW}, {"true", TK_TRUE}, {"try", TK_TRY}, {"typeof", TK_TYPEOF}, {"while", TK_WHILE},
	{"yield", TK_YIELD}, {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__},
};

bool IsHex(int c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return c - 'A' + 10;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
	if (cp < 0x80)
		out += static_cast<char>(cp);
	else if (cp < 0x800)
	{
		out += static_cast<char>(0xC0 | (cp >> 6));
		out += static_cast<char>(0x80 | (cp & 0x3F));
	}
	else if (cp < 0x10000)
	{
		out += static_cast<char>(0xE0 | (cp >> 12));
		out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (cp & 0x3F));
	}
	else
	{
		out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
		out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (cp & 0x3F));
	}
}

} // namespace

CSqLexer::CSqLexer(const char* pSource, size_t length) : m_pSource(pSource), m_uiLength(strnlen(pSource, length))
{
	if (m_uiLength >= 3 && memcmp(pSource, "\xEF\xBB\xBF", 3) == 0)
		m_uiPos = 3;
}

void CSqLexer::Error(const std::string& message)
{
	throw CSqCompileError{message, m_iLine, m_iColumn};
}

void CSqLexer::Next()
{
	if (m_uiPos < m_uiLength)
	{
		if (m_pSource[m_uiPos] == '\n')
		{
			++m_iLine;
			m_iColumn = 0;
		}
		else
			++m_iColumn;
		++m_uiPos;
	}
}

void CSqLexer::SkipBlockComment()
{
	for (;;)
	{
		int c = Current();
		if (c == 0)
			Error("missing \"*/\" in comment");
		if (c == '*' && Peek() == '/')
		{
			Next();
			Next();
			return;
		}
		Next();
	}
}

void CSqLexer::SkipLineComment()
{
	while (Current() != '\n' && Current() != 0)
		Next();
}

int CSqLexer::Lex()
{
	m_iPrevToken = m_iToken;
	m_bNewlineBefore = false;
	for (;;)
	{
		int c = Current();
		m_iTokenLine = m_iLine;
		switch (c)
		{
		case 0:
			m_iToken = TK_EOF;
			return m_iToken;
		case '\n':
			m_bNewlineBefore = true;
			Next();
			continue;
		case ' ':
		case '\t':
		case '\r':
			Next();
			continue;
		case '#':
			SkipLineComment();
			continue;
		case '/':
			if (Peek() == '*')
			{
				Next();
				Next();
				SkipBlockComment();
				continue;
			}
			if (Peek() == '/')
			{
				SkipLineComment();
				continue;
			}
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_DIVEQ;
			}
			if (Current() == '>')
			{
				Next();
				return m_iToken = TK_ATTR_CLOSE;
			}
			return m_iToken = '/';
		case '=':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_EQ;
			}
			return m_iToken = '=';
		case '<':
			Next();
			if (Current() == '=')
			{
				Next();
				if (Current() == '>')
				{
					Next();
					return m_iToken = TK_3WAYSCMP;
				}
				return m_iToken = TK_LE;
			}
			if (Current() == '-')
			{
				Next();
				return m_iToken = TK_NEWSLOT;
			}
			if (Current() == '<')
			{
				Next();
				return m_iToken = TK_SHIFTL;
			}
			if (Current() == '/')
			{
				Next();
				return m_iToken = TK_ATTR_OPEN;
			}
			return m_iToken = '<';
		case '>':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_GE;
			}
			if (Current() == '>')
			{
				Next();
				if (Current() == '>')
				{
					Next();
					return m_iToken = TK_USHIFTR;
				}
				return m_iToken = TK_SHIFTR;
			}
			return m_iToken = '>';
		case '!':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_NE;
			}
			return m_iToken = '!';
		case '@':
			Next();
			if (Current() == '"')
				return ReadString('"', true);
			return m_iToken = '@';
		case '"':
		case '\'':
			return ReadString(c, false);
		case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',': case '?':
		case '^': case '~':
			Next();
			return m_iToken = c;
		case '.':
			Next();
			if (Current() != '.')
				return m_iToken = '.';
			Next();
			if (Current() != '.')
				Error("invalid token '..'");
			Next();
			return m_iToken = TK_VARPARAMS;
		case '&':
			Next();
			if (Current() == '&')
			{
				Next();
				return m_iToken = TK_AND;
			}
			return m_iToken = '&';
		case '|':
			Next();
			if (Current() == '|')
			{
				Next();
				return m_iToken = TK_OR;
			}
			return m_iToken = '|';
		case ':':
			Next();
			if (Current() == ':')
			{
				Next();
				return m_iToken = TK_DOUBLE_COLON;
			}
			return m_iToken = ':';
		case '*':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_MULEQ;
			}
			return m_iToken = '*';
		case '%':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_MODEQ;
			}
			return m_iToken = '%';
		case '-':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_MINUSEQ;
			}
			if (Current() == '-')
			{
				Next();
				return m_iToken = TK_MINUSMINUS;
			}
			return m_iToken = '-';
		case '+':
			Next();
			if (Current() == '=')
			{
				Next();
				return m_iToken = TK_PLUSEQ;
			}
			if (Current() == '+')
			{
				Next();
				return m_iToken = TK_PLUSPLUS;
			}
			return m_iToken = '+';
		default:
			if (c >= '0' && c <= '9')
				return ReadNumber();
			if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
				return ReadIdentifier();
			if (c < 32 || c == 127)
				Error("unexpected character(control)");
			Next();
			return m_iToken = c;
		}
	}
}

int CSqLexer::ReadIdentifier()
{
	m_String.clear();
	while (isalnum(Current()) || Current() == '_')
	{
		m_String += static_cast<char>(Current());
		Next();
	}
	for (const tKeyword& k : KEYWORDS)
		if (m_String == k.pName)
			return m_iToken = k.token;
	return m_iToken = TK_IDENTIFIER;
}

int CSqLexer::ReadString(int delimiter, bool verbatim)
{
	m_String.clear();
	Next();
	for (;;)
	{
		int c = Current();
		if (c == 0)
			Error("unfinished string");
		if (c == delimiter)
		{
			Next();
			if (verbatim && Current() == delimiter)
			{
				m_String += static_cast<char>(delimiter);
				Next();
				continue;
			}
			break;
		}
		if (c == '\n' && !verbatim)
			Error("newline in a constant");
		if (c == '\\' && !verbatim)
		{
			Next();
			int e = Current();
			switch (e)
			{
			case 't': m_String += '\t'; Next(); break;
			case 'a': m_String += '\a'; Next(); break;
			case 'b': m_String += '\b'; Next(); break;
			case 'n': m_String += '\n'; Next(); break;
			case 'r': m_String += '\r'; Next(); break;
			case 'v': m_String += '\v'; Next(); break;
			case 'f': m_String += '\f'; Next(); break;
			case '0': m_String += '\0'; Next(); break;
			case '\\': m_String += '\\'; Next(); break;
			case '"': m_String += '"'; Next(); break;
			case '\'': m_String += '\''; Next(); break;
			case 'x':
			case 'u':
			case 'U':
			{
				Next();
				int maxDigits = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
				if (!IsHex(Current()))
					Error("hexadecimal number expected");
				uint32_t value = 0;
				for (int i = 0; i < maxDigits && IsHex(Current()); ++i)
				{
					value = value * 16 + HexValue(Current());
					Next();
				}
				if (e == 'x')
					m_String += static_cast<char>(value);
				else
					AppendUtf8(m_String, value);
				break;
			}
			default:
				Error("unrecognised escaper char");
			}
			continue;
		}
		m_String += static_cast<char>(c);
		Next();
	}
	if (delimiter == '\'')
	{
		if (m_String.empty())
			Error("empty constant");
		if (m_String.size() > 1)
			Error("constant too long");
		m_iInteger = static_cast<signed char>(m_String[0]);
		return m_iToken = TK_INTEGER;
	}
	return m_iToken = TK_STRING_LITERAL;
}

int CSqLexer::ReadNumber()
{
	std::string text;
	int c = Current();
	if (c == '0' && (Peek() == 'x' || Peek() == 'X'))
	{
		Next();
		Next();
		uint64_t value = 0;
		int digits = 0;
		while (IsHex(Current()))
		{
			if (++digits > 16)
				Error("too many digits for an Hex number");
			value = value * 16 + HexValue(Current());
			Next();
		}
		m_iInteger = static_cast<int64_t>(value);
		return m_iToken = TK_INTEGER;
	}
	if (c == '0' && Peek() >= '0' && Peek() <= '9')
	{
		// octal, except that 08 and 09 read as decimal
		Next();
		if (Current() == '8' || Current() == '9')
		{
			m_iInteger = Current() - '0';
			Next();
			if (isdigit(Current()))
				Error("invalid octal number");
			return m_iToken = TK_INTEGER;
		}
		uint64_t value = 0;
		while (Current() >= '0' && Current() <= '7')
		{
			value = value * 8 + (Current() - '0');
			Next();
		}
		if (Current() == '8' || Current() == '9')
			Error("invalid octal number");
		m_iInteger = static_cast<int64_t>(value);
		return m_iToken = TK_INTEGER;
	}
	bool isFloat = false;
	while (isdigit(Current()))
	{
		text += static_cast<char>(Current());
		Next();
	}
	if (Current() == '.' || Current() == 'e' || Current() == 'E')
	{
		isFloat = true;
		while (Current() == '.' || isdigit(Current()) || Current() == 'e' || Current() == 'E')
		{
			int ch = Current();
			text += static_cast<char>(ch);
			Next();
			if (ch == 'e' || ch == 'E')
			{
				if (Current() == '+' || Current() == '-')
				{
					text += static_cast<char>(Current());
					Next();
				}
				if (!isdigit(Current()))
					Error("exponent expected");
			}
		}
	}
	if (isFloat)
	{
		m_fFloat = static_cast<float>(strtod(text.c_str(), nullptr));
		return m_iToken = TK_FLOAT;
	}
	uint64_t value = 0;
	for (char ch : text)
		value = value * 10 + static_cast<uint64_t>(ch - '0');
	m_iInteger = static_cast<int64_t>(value);
	return m_iToken = TK_INTEGER;
}

const char* CSqLexer::TokenName(int token) const
{
	switch (token)
	{
	case TK_IDENTIFIER: return "IDENTIFIER";
	case TK_STRING_LITERAL: return "STRING_LITERAL";
	case TK_INTEGER: return "INTEGER";
	case TK_FLOAT: return "FLOAT";
	default: break;
	}
	for (const tKeyword& k : KEYWORDS)
		if (k.token == token)
			return k.pName;
	return nullptr;
}

} // namespace Squirrel
