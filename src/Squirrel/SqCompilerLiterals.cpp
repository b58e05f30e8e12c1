// Literal forms: arrays, tables, functions and lambdas, classes and attributes.
#include "SqCompiler.h"

namespace Squirrel
{

// Compiles array, table, attribute and class literals and nested function bodies. Each literal
// builds its value in one destination register and resets the register top after every element, so
// element temporaries are reused. Array and table constructors patch their element count into the
// creating instruction once parsing ends. FunctionExpression switches m_pFs to a child state for
// the body, compiles default values back in the parent, and appends the finished prototype to the
// parent's function list for OP_CLOSURE.
void CSqCompiler::ArrayLiteral(tExp& e)
{
	Lex();
	int dest = AllocReg();
	int at = Emit(OP_NEWARRAY, dest);
	int count = 0;
	while (m_Lexer.m_iToken != ']')
	{
		tExp value;
		Expression(value);
		int v = ExpToAnyReg(value);
		Emit(OP_APPEND, dest, v);
		m_pFs->freeReg = dest + 1;
		++count;
		Accept(',');
	}
	Lex();
	// The element count is known only after the closing bracket, so the OP_NEWARRAY emitted first
	// has it patched into arg.
	m_pFs->pProto->m_Code[at].arg = count;
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

void CSqCompiler::TableLiteral(tExp& e)
{
	Lex();
	int dest = AllocReg();
	int at = Emit(OP_NEWTABLE, dest);
	int count = 0;
	while (m_Lexer.m_iToken != '}')
	{
		int keyReg = AllocReg();
		tExp value;
		// Besides [expr] = v, "str": v and name = v, a table accepts function name(...) and
		// constructor(...) entries, each keyed by that name.
		if (m_Lexer.m_iToken == TK_FUNCTION || m_Lexer.m_iToken == TK_CONSTRUCTOR)
		{
			std::string name = "constructor";
			if (m_Lexer.m_iToken == TK_FUNCTION)
			{
				Lex();
				name = ExpectIdentifier();
			}
			else
				Lex();
			Emit(OP_LOADK, keyReg, 0, 0, StringLiteral(name));
			FunctionExpression(value, false, name, -1);
		}
		else
		{
			if (Accept('['))
			{
				tExp key;
				Expression(key);
				ExpToReg(key, keyReg);
				m_pFs->freeReg = keyReg + 1;
				Expect(']');
				Expect('=');
			}
			else if (m_Lexer.m_iToken == TK_STRING_LITERAL)
			{
				Emit(OP_LOADK, keyReg, 0, 0, StringLiteral(m_Lexer.m_String));
				Lex();
				Expect(':');
			}
			else
			{
				Emit(OP_LOADK, keyReg, 0, 0, StringLiteral(ExpectIdentifier()));
				Expect('=');
			}
			Expression(value);
		}
		int v = ExpToAnyReg(value);
		Emit(OP_NEWSLOT, dest, keyReg, v);
		m_pFs->freeReg = dest + 1;
		++count;
		Accept(',');
	}
	Lex();
	m_pFs->pProto->m_Code[at].arg = count;
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

void CSqCompiler::FunctionExpression(tExp& e, bool lambda, const std::string& name, int boundEnv)
{
	CFuncState* pParent = m_pFs;
	CFuncState fs;
	fs.pParent = pParent;
	fs.pProto = new CSqFuncProto();
	fs.protoHolder = SqValue(fs.pProto);
	fs.pProto->m_Source = m_Source;
	fs.pProto->m_bDebugLines = m_pVM->m_pShared->m_bDebugInfo;
	if (!name.empty())
		fs.pProto->m_Name = m_pVM->m_pShared->String(name);
	m_pFs = &fs;
	// this always occupies register 0 and parameters follow from register 1, so params counts
	// this: function(a, b = 1) ends with params 3 and defaults 1.
	DeclareLocal("this", 0);
	Expect('(');
	int firstDefault = -1;
	int defaults = 0;
	int params = 1;
	while (m_Lexer.m_iToken != ')')
	{
		if (Accept(TK_VARPARAMS))
		{
			if (defaults > 0)
				Error("function with default parameters cannot have variable number of parameters");
			fs.pProto->m_bVarargs = true;
			if (m_Lexer.m_iToken != ')')
				Error("expected ')'");
			break;
		}
		std::string param = ExpectIdentifier();
		DeclareLocal(param, params++);
		fs.pProto->m_ParamNames.push_back(m_pVM->m_pShared->String(param));
		if (Accept('='))
		{
			// Default values are compiled in the enclosing function into consecutive registers
			// from firstDefault, and copied there when one lands elsewhere. Once one parameter has
			// a default, every later parameter needs one.
			m_pFs = pParent;
			tExp value;
			Expression(value);
			int reg = ExpToNextReg(value);
			if (firstDefault < 0)
				firstDefault = reg;
			else if (reg != firstDefault + defaults)
			{
				Emit(OP_MOVE, firstDefault + defaults, reg);
				m_pFs->freeReg = firstDefault + defaults + 1;
			}
			m_pFs = &fs;
			++defaults;
		}
		else if (defaults > 0)
			Error("expected '='");
		if (m_Lexer.m_iToken == ',')
			Lex();
		else if (m_Lexer.m_iToken != ')')
			Error("expected ')'");
	}
	Lex();
	if (fs.pProto->m_bVarargs)
	{
		// With ..., the extra arguments arrive in a local named vargv, declared after the named
		// parameters.
		DeclareLocal("vargv", params++);
		fs.pProto->m_ParamNames.push_back(m_pVM->m_pShared->String("vargv"));
	}
	fs.pProto->m_iParams = params;
	fs.pProto->m_iDefaults = defaults;
	if (lambda)
	{
		tExp body;
		Expression(body);
		Emit(OP_RETURN, ExpToAnyReg(body), 1);
	}
	else
		Statement();
	// A final valueless return is always appended, covering bodies that end without one.
	Emit(OP_RETURN, 0, 0);
	m_pFs = pParent;
	int index = static_cast<int>(pParent->pProto->m_Functions.size());
	pParent->pProto->m_Functions.push_back(fs.protoHolder);
	// The closure replaces the bound environment's register if there is one, else the first
	// default value, else a new register. b is boundEnv + 1, and c is firstDefault, using 0 for
	// none.
	int dest = boundEnv >= 0 ? boundEnv : (firstDefault >= 0 ? firstDefault : AllocReg());
	Emit(OP_CLOSURE, dest, boundEnv >= 0 ? boundEnv + 1 : 0, firstDefault >= 0 ? firstDefault : 0, index);
	m_pFs->freeReg = dest + 1;
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

int CSqCompiler::Attributes()
{
	Lex();
	int dest = AllocReg();
	Emit(OP_NEWTABLE, dest);
	while (m_Lexer.m_iToken != TK_ATTR_CLOSE)
	{
		int keyReg = AllocReg();
		if (Accept('['))
		{
			tExp key;
			Expression(key);
			ExpToReg(key, keyReg);
			m_pFs->freeReg = keyReg + 1;
			Expect(']');
		}
		else
			Emit(OP_LOADK, keyReg, 0, 0, StringLiteral(ExpectIdentifier()));
		tExp value;
		// An attribute written without = gets null as its value.
		if (Accept('='))
			Expression(value);
		else
			value.kind = E_NULL;
		int v = ExpToAnyReg(value);
		Emit(OP_NEWSLOT, dest, keyReg, v);
		m_pFs->freeReg = dest + 1;
		Accept(',');
		if (m_Lexer.m_iToken == TK_EOF)
			Error("expected '/>'");
	}
	Lex();
	return dest;
}

void CSqCompiler::ClassExpression(tExp& e)
{
	int baseReg = -1;
	int attrReg = -1;
	if (Accept(TK_EXTENDS))
	{
		tExp base;
		Postfix(base);
		baseReg = ExpToNextReg(base);
	}
	if (m_Lexer.m_iToken == TK_ATTR_OPEN)
		attrReg = Attributes();
	Expect('{');
	int dest = AllocReg();
	// Base and attribute registers are passed plus one, so 0 means no base class or no attributes.
	Emit(OP_NEWCLASS, dest, baseReg + 1, attrReg + 1);
	ClassBody(dest);
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

void CSqCompiler::ClassBody(int classReg)
{
	while (m_Lexer.m_iToken != '}')
	{
		int attrReg = -1;
		if (m_Lexer.m_iToken == TK_ATTR_OPEN)
			attrReg = Attributes();
		bool isStatic = Accept(TK_STATIC);
		int keyReg = AllocReg();
		tExp value;
		if (m_Lexer.m_iToken == TK_FUNCTION || m_Lexer.m_iToken == TK_CONSTRUCTOR)
		{
			std::string name = "constructor";
			if (m_Lexer.m_iToken == TK_FUNCTION)
			{
				Lex();
				name = ExpectIdentifier();
			}
			else
				Lex();
			Emit(OP_LOADK, keyReg, 0, 0, StringLiteral(name));
			FunctionExpression(value, false, name, -1);
		}
		else if (Accept('['))
		{
			tExp key;
			Expression(key);
			ExpToReg(key, keyReg);
			m_pFs->freeReg = keyReg + 1;
			Expect(']');
			Expect('=');
			Expression(value);
		}
		else
		{
			Emit(OP_LOADK, keyReg, 0, 0, StringLiteral(ExpectIdentifier()));
			Expect('=');
			Expression(value);
		}
		int v = ExpToAnyReg(value);
		// arg packs the static flag into bit 0 and the attribute register plus one above it: a
		// static member with attributes in register 5 gives 1 | (6 << 1) = 13.
		Emit(OP_NEWMEMBER, classReg, keyReg, v, (isStatic ? 1 : 0) | ((attrReg + 1) << 1));
		m_pFs->freeReg = classReg + 1;
		Accept(';');
	}
	Lex();
}

} // namespace Squirrel
