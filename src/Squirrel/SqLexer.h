// Tokenizer of Squirrel source. Errors are reported through CSqCompileError with the
// position of the offending character.
#pragma once

#include <cstdint>
#include <string>

namespace Squirrel
{

struct CSqCompileError
{
	std::string message;
	int64_t line;
	int64_t column;
};

enum eToken : int
{
	TK_EOF = 0,
	// single characters use their own code below 256
	TK_IDENTIFIER = 256,
	TK_STRING_LITERAL,
	TK_INTEGER,
	TK_FLOAT,
	TK_BASE, TK_BREAK, TK_CASE, TK_CATCH, TK_CLASS, TK_CLONE, TK_CONST, TK_CONSTRUCTOR, TK_CONTINUE,
	TK_DEFAULT, TK_DELETE, TK_DO, TK_ELSE, TK_ENUM, TK_EXTENDS, TK_FALSE, TK_FOR, TK_FOREACH,
	TK_FUNCTION, TK_IF, TK_IN, TK_INSTANCEOF, TK_LOCAL, TK_NULL, TK_RAWCALL, TK_RESUME, TK_RETURN,
	TK_STATIC, TK_SWITCH, TK_THIS, TK_THROW, TK_TRUE, TK_TRY, TK_TYPEOF, TK_WHILE, TK_YIELD,
	TK___LINE__, TK___FILE__,
	TK_EQ, TK_NE, TK_LE, TK_GE, TK_3WAYSCMP, TK_AND, TK_OR, TK_SHIFTL, TK_SHIFTR, TK_USHIFTR,
	TK_PLUSPLUS, TK_MINUSMINUS, TK_PLUSEQ, TK_MINUSEQ, TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_NEWSLOT,
	TK_DOUBLE_COLON, TK_VARPARAMS, TK_ATTR_OPEN, TK_ATTR_CLOSE,
};

class CSqLexer
{
public:
	CSqLexer(const char* pSource, size_t length);

	int Lex();
	const char* TokenName(int token) const;

	int m_iToken = 0;
	int m_iPrevToken = 0;
	bool m_bNewlineBefore = false;	// a newline separates the current token from the previous
	std::string m_String;	// identifier or string literal
	int64_t m_iInteger = 0;
	float m_fFloat = 0;
	int64_t m_iLine = 1;
	int64_t m_iColumn = 0;
	int64_t m_iTokenLine = 1;

private:
	[[noreturn]] void Error(const std::string& message);
	int Current() const { return m_uiPos < m_uiLength ? static_cast<unsigned char>(m_pSource[m_uiPos]) : 0; }
	int Peek(size_t ahead = 1) const
	{
		return m_uiPos + ahead < m_uiLength ? static_cast<unsigned char>(m_pSource[m_uiPos + ahead]) : 0;
	}
	void Next();
	int ReadString(int delimiter, bool verbatim);
	int ReadNumber();
	int ReadIdentifier();
	void SkipBlockComment();
	void SkipLineComment();

	const char* m_pSource;
	size_t m_uiLength;
	size_t m_uiPos = 0;
};

} // namespace Squirrel
