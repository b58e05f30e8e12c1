// Expressions: precedence climbing over tExp descriptions.
#include "SqCompiler.h"

namespace Squirrel
{

namespace
{

// Parses expressions by recursive descent: assignment, then the ternary, then ||, then &&, then
// the binary precedence table, then unary, postfix and primary forms. Each level fills a tExp that
// its caller either reads or stores into. Values reach registers only when an operator needs them,
// through ExpToAnyReg or ExpToNextReg. Temporaries are released by FreeExp or by resetting
// m_pFs->freeReg. Some forms record the instruction that produced their value in compareAt,
// arithAt or postIncAt, so a later step can rewrite or drop it. The shared state is the lexer's
// current token, the function state m_pFs with its register top, and the m_iDepth nesting counter.
struct tBinaryOp
{
	int token;
	uint8_t op;
};

// Levels from loosest to tightest, below && (handled apart).
const tBinaryOp LEVELS[][6] = {
	{{'|', OP_BOR}},
	{{'^', OP_BXOR}},
	{{'&', OP_BAND}},
	{{TK_EQ, OP_EQ}, {TK_NE, OP_NE}, {TK_3WAYSCMP, OP_CMP3}},
	{{'<', OP_LT}, {TK_LE, OP_LE}, {'>', OP_GT}, {TK_GE, OP_GE}, {TK_IN, OP_IN}, {TK_INSTANCEOF, OP_INSTANCEOF}},
	{{TK_SHIFTL, OP_SHL}, {TK_SHIFTR, OP_SHR}, {TK_USHIFTR, OP_USHR}},
	{{'+', OP_ADD}, {'-', OP_SUB}},
	{{'*', OP_MUL}, {'/', OP_DIV}, {'%', OP_MOD}},
};
constexpr int LEVEL_COUNT = sizeof(LEVELS) / sizeof(LEVELS[0]);

} // namespace

void CSqCompiler::CommaExpression(tExp& e)
{
	Expression(e);
	// Each comma drops the value before it, and only the last expression survives as e; for
	// example (f(), x) yields x.
	while (m_Lexer.m_iToken == ',')
	{
		Lex();
		// A field or bare-name read left as a description would emit no code, so it is forced into
		// a register to make the get still run before it is freed.
		if (e.kind == E_FIELD || e.kind == E_NAME)
			ExpToNextReg(e);
		FreeExp(e);
		e = tExp();
		Expression(e);
	}
}

void CSqCompiler::Expression(tExp& e)
{
	// Depth is counted here, in Unary and in Statement, so deeply nested source fails with a
	// compile error instead of recursing without limit.
	if (++m_iDepth > MAX_DEPTH)
		Error("nesting too deep");
	Ternary(e);
	int t = m_Lexer.m_iToken;
	switch (t)
	{
	case '=':
	{
		if (e.kind != E_LOCAL && e.kind != E_OUTER && e.kind != E_FIELD && e.kind != E_NAME)
		{
			if (e.kind == E_BASE)
				Error("'base' cannot be modified");
			Error("can't assign expression");
		}
		Lex();
		tExp value;
		Expression(value);
		if (e.kind == E_LOCAL)
		{
			CSqFuncProto* p = m_pFs->pProto;
			// If the last instruction is the arithmetic that produced this temporary, its
			// destination is rewritten to the local. For local x, the statement x = y + 1 becomes
			// a single ADDI x, y, 0, 1 instead of an ADDI into a temporary followed by a MOVE.
			if (value.kind == E_TEMP && value.arithAt >= 0 && value.arithAt == Pc() - 1 && p->m_Code.back().a == value.reg)
				p->m_Code.back().a = static_cast<uint8_t>(e.reg);	// computed straight into the local
			else
				ExpToReg(value, e.reg);
			e.kind = E_LOCAL;
			break;
		}
		int reg = ExpToAnyReg(value);
		StoreTo(e, reg);
		e = tExp();
		// The assignment's own value is the register holding the stored value. A register below
		// the active locals means the value already was a local, so it is not described as a
		// temporary.
		e.kind = reg >= ActiveLocalRegs() ? E_TEMP : E_LOCAL;
		e.reg = reg;
		break;
	}
	case TK_NEWSLOT:
	{
		if (e.kind == E_LOCAL || e.kind == E_OUTER)
			Error("can't 'create' a local slot");
		if (e.kind != E_FIELD && e.kind != E_NAME)
			Error("can't 'create' a local slot");
		Lex();
		int objReg;
		int keyReg;
		if (e.kind == E_NAME)
		{
			objReg = 0;
			keyReg = AllocReg();
			Emit(OP_LOADK, keyReg, 0, 0, e.reg);
		}
		else
		{
			objReg = e.reg;
			if (e.keyConst)
			{
				keyReg = AllocReg();
				Emit(OP_LOADK, keyReg, 0, 0, e.key);
			}
			else
				keyReg = e.key;
		}
		tExp value;
		Expression(value);
		int reg = ExpToAnyReg(value);
		Emit(OP_NEWSLOT, objReg, keyReg, reg);
		e = tExp();
		e.kind = reg >= ActiveLocalRegs() ? E_TEMP : E_LOCAL;
		e.reg = reg;
		break;
	}
	case TK_PLUSEQ: CompoundAssign(e, OP_ADD); break;
	case TK_MINUSEQ: CompoundAssign(e, OP_SUB); break;
	case TK_MULEQ: CompoundAssign(e, OP_MUL); break;
	case TK_DIVEQ: CompoundAssign(e, OP_DIV); break;
	case TK_MODEQ: CompoundAssign(e, OP_MOD); break;
	default: break;
	}
	--m_iDepth;
}

void CSqCompiler::CompoundAssign(tExp& target, int op)
{
	if (target.kind != E_LOCAL && target.kind != E_OUTER && target.kind != E_FIELD && target.kind != E_NAME)
		Error("can't assign expression");
	Lex();
	tExp value;
	Expression(value);
	if (target.kind == E_LOCAL)
	{
		int v = ExpToAnyReg(value);
		Emit(op, target.reg, target.reg, v);
		FreeExp(value);
		return;
	}
	// The right side is evaluated before the current value is read, so in a.b += f() the call runs
	// before a.b is fetched.
	int v = ExpToAnyReg(value);
	tExp current = target;
	int cur = AllocReg();
	ExpToReg(current, cur);
	Emit(op, cur, cur, v);
	StoreTo(target, cur);
	target = tExp();
	target.kind = E_TEMP;
	target.reg = cur;
}

void CSqCompiler::IncDec(tExp& e, int delta, bool prefix)
{
	if (e.kind != E_LOCAL && e.kind != E_OUTER && e.kind != E_FIELD && e.kind != E_NAME)
		Error("can't '++' or '--' an expression");
	if (e.kind == E_LOCAL)
	{
		if (prefix)
		{
			Emit(OP_ADDI, e.reg, e.reg, 0, delta);
			return;
		}
		// Postfix on a local keeps the old value in a fresh register. postIncAt marks that MOVE so
		// DiscardValue can drop it when the result is unused, as in a plain i++; statement.
		int old = AllocReg();
		int at = Emit(OP_MOVE, old, e.reg);
		Emit(OP_ADDI, e.reg, e.reg, 0, delta);
		e = tExp();
		e.kind = E_TEMP;
		e.reg = old;
		e.postIncAt = at;
		return;
	}
	tExp current = e;
	int cur = AllocReg();
	ExpToReg(current, cur);
	if (prefix)
	{
		Emit(OP_ADDI, cur, cur, 0, delta);
		StoreTo(e, cur);
		e = tExp();
		e.kind = E_TEMP;
		e.reg = cur;
		return;
	}
	int next = AllocReg();
	Emit(OP_ADDI, next, cur, 0, delta);
	// The new value is built in a scratch register that is released after the store, so cur still
	// holds the old value as the postfix result.
	StoreTo(e, next);
	FreeReg(next);
	e = tExp();
	e.kind = E_TEMP;
	e.reg = cur;
}

void CSqCompiler::Ternary(tExp& e)
{
	LogicalOr(e);
	if (m_Lexer.m_iToken != '?')
		return;
	Lex();
	ExpToAnyReg(e);
	// The condition register is freed before dest is allocated, so dest may take it; the
	// conditional jump that reads it is emitted before either branch writes dest.
	FreeExp(e);
	int jz = JumpIfFalse(e);
	int dest = AllocReg();
	tExp a;
	Expression(a);
	ExpToReg(a, dest);
	// Both branches write dest. Resetting the top after each one drops that branch's temporaries,
	// so the other branch and the following code see the same layout.
	m_pFs->freeReg = dest + 1;
	int jmp = Emit(OP_JMP);
	PatchToHere(jz);
	Expect(':');
	tExp b;
	Expression(b);
	ExpToReg(b, dest);
	m_pFs->freeReg = dest + 1;
	PatchToHere(jmp);
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

void CSqCompiler::LogicalOr(tExp& e)
{
	LogicalAnd(e);
	while (m_Lexer.m_iToken == TK_OR)
	{
		Lex();
		// The result is the operand value itself, not a boolean: null || 5 yields 5, and 3 || f()
		// yields 3 without calling f.
		int dest = (e.kind == E_TEMP) ? e.reg : ExpToNextReg(e);
		int j = Emit(OP_JNZ, dest);
		// Lowering the top to dest lets the right side reuse dest as scratch; that code runs only
		// when the left value was falsy and is being replaced anyway.
		m_pFs->freeReg = dest;
		tExp right;
		LogicalAnd(right);
		ExpToReg(right, dest);
		m_pFs->freeReg = dest + 1;
		PatchToHere(j);
		e = tExp();
		e.kind = E_TEMP;
		e.reg = dest;
	}
}

void CSqCompiler::LogicalAnd(tExp& e)
{
	Binary(e, 0);
	while (m_Lexer.m_iToken == TK_AND)
	{
		Lex();
		// Works as in LogicalOr, but JZ keeps a falsy left value, and only a truthy one is
		// replaced by the right side; && binds tighter because LogicalOr parses its operands here.
		int dest = (e.kind == E_TEMP) ? e.reg : ExpToNextReg(e);
		int j = Emit(OP_JZ, dest);
		m_pFs->freeReg = dest;
		tExp right;
		Binary(right, 0);
		ExpToReg(right, dest);
		m_pFs->freeReg = dest + 1;
		PatchToHere(j);
		e = tExp();
		e.kind = E_TEMP;
		e.reg = dest;
	}
}

void CSqCompiler::Binary(tExp& e, int level)
{
	if (level >= LEVEL_COUNT)
	{
		Unary(e);
		return;
	}
	// Each level first parses an operand of the next tighter level and then loops, making
	// operators left-associative: a - b - c is (a - b) - c, and in a + b * c the right operand of
	// + is all of b * c, parsed at level 7.
	Binary(e, level + 1);
	for (;;)
	{
		uint8_t op = OP_COUNT;
		for (const tBinaryOp& candidate : LEVELS[level])
			if (candidate.token && candidate.token == m_Lexer.m_iToken)
				op = candidate.op;
		if (op == OP_COUNT)
			return;
		Lex();
		// The left operand's code is emitted before the right side is parsed, so operands are
		// evaluated left to right.
		int left = ExpToAnyReg(e);
		tExp right;
		Binary(right, level + 1);
		// Adding or subtracting a non-negative integer that fits in 32 bits becomes one OP_ADDI,
		// with the constant in arg and c set to 1 for subtraction: x - 5 gives ADDI dest, x, 1, 5.
		if ((op == OP_ADD || op == OP_SUB) && right.kind == E_INT && right.i >= 0 && right.i <= INT32_MAX)
		{
			FreeExp(e);
			int dest = AllocReg();
			int at = Emit(OP_ADDI, dest, left, op == OP_SUB ? 1 : 0, static_cast<int32_t>(right.i));
			e = tExp();
			e.kind = E_TEMP;
			e.reg = dest;
			e.arithAt = at;
			continue;
		}
		bool isCompare = op == OP_LT || op == OP_LE || op == OP_GT || op == OP_GE || op == OP_EQ || op == OP_NE;
		// A comparison with a numeric literal encodes c = CONST_OPERAND with the literal index in
		// arg, but only while that index is below CONST_OPERAND. Otherwise it falls through to the
		// register form at the end.
		if (isCompare && (right.kind == E_INT || right.kind == E_FLOAT))
		{
			SqValue k = right.kind == E_INT ? SqValue::Integer(right.i) : SqValue::Float(right.f);
			int literal = Literal(k);
			if (literal < CONST_OPERAND)
			{
				FreeExp(e);
				int dest = AllocReg();
				int at = Emit(op, dest, left, CONST_OPERAND, literal);
				e = tExp();
				e.kind = E_TEMP;
				e.reg = dest;
				e.compareAt = at;
				continue;
			}
		}
		if ((op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV || op == OP_MOD) &&
			(right.kind == E_INT || right.kind == E_FLOAT))
		{
			FreeExp(e);
			int dest = AllocReg();
			SqValue k = right.kind == E_INT ? SqValue::Integer(right.i) : SqValue::Float(right.f);
			int at = Emit(op, dest, left, CONST_OPERAND, Literal(k));
			e = tExp();
			e.kind = E_TEMP;
			e.reg = dest;
			e.arithAt = at;
			continue;
		}
		int r = ExpToAnyReg(right);
		FreeExp(right);
		FreeExp(e);
		int dest = AllocReg();
		int at = Emit(op, dest, left, r);
		e = tExp();
		e.kind = E_TEMP;
		e.reg = dest;
		// Only plain comparisons are marked for fusion into JumpIfFalse; in, instanceof and <=>
		// get neither mark.
		if (op == OP_LT || op == OP_LE || op == OP_GT || op == OP_GE || op == OP_EQ || op == OP_NE)
			e.compareAt = at;
		else if (op != OP_IN && op != OP_INSTANCEOF && op != OP_CMP3)
			e.arithAt = at;
	}
}

void CSqCompiler::Unary(tExp& e)
{
	if (++m_iDepth > MAX_DEPTH)
		Error("nesting too deep");
	UnaryInner(e);
	--m_iDepth;
}

void CSqCompiler::UnaryInner(tExp& e)
{
	int t = m_Lexer.m_iToken;
	uint8_t op;
	switch (t)
	{
	case '-':
		Lex();
		Unary(e);
		if (e.kind == E_INT)
		{
			// Negating a literal folds at compile time. The unsigned subtraction wraps, so
			// negating the smallest 64-bit integer yields itself instead of overflowing.
			e.i = static_cast<int64_t>(0 - static_cast<uint64_t>(e.i));
			return;
		}
		if (e.kind == E_FLOAT)
		{
			e.f = -e.f;
			return;
		}
		op = OP_NEG;
		break;
	case '!': Lex(); Unary(e); op = OP_NOT; break;
	case '~': Lex(); Unary(e); op = OP_BNOT; break;
	case TK_TYPEOF: Lex(); Unary(e); op = OP_TYPEOF; break;
	case TK_CLONE: Lex(); Unary(e); op = OP_CLONE; break;
	case TK_RESUME: Lex(); Unary(e); op = OP_RESUME; break;
	case TK_DELETE: Lex(); DeleteExpression(e); return;
	case TK_PLUSPLUS:
	case TK_MINUSMINUS:
		Lex();
		Unary(e);
		IncDec(e, t == TK_PLUSPLUS ? 1 : -1, true);
		return;
	default:
		Postfix(e);
		return;
	}
	int src = ExpToAnyReg(e);
	FreeExp(e);
	int dest = AllocReg();
	Emit(op, dest, src);
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

void CSqCompiler::DeleteExpression(tExp& e)
{
	Unary(e);
	if (e.kind == E_BASE)
		Error("can't delete 'base'");
	if (e.kind == E_LOCAL || e.kind == E_OUTER)
		Error("cannot delete an (outer) local");
	int objReg;
	int keyReg;
	if (e.kind == E_NAME)
	{
		objReg = 0;
		keyReg = AllocReg();
		Emit(OP_LOADK, keyReg, 0, 0, e.reg);
	}
	else if (e.kind == E_FIELD)
	{
		objReg = e.reg;
		if (e.keyConst)
		{
			keyReg = AllocReg();
			Emit(OP_LOADK, keyReg, 0, 0, e.key);
		}
		else
			keyReg = e.key;
	}
	else
		Error("can't delete an expression");
	int dest = AllocReg();
	Emit(OP_DELETE, dest, objReg, keyReg);
	e = tExp();
	e.kind = E_TEMP;
	e.reg = dest;
}

void CSqCompiler::Postfix(tExp& e)
{
	Primary(e);
	for (;;)
	{
		switch (m_Lexer.m_iToken)
		{
		case '.':
		{
			Lex();
			std::string name;
			if (m_Lexer.m_iToken == TK_CONSTRUCTOR)
			{
				name = "constructor";
				Lex();
			}
			else
				name = ExpectIdentifier();
			bool isBase = e.kind == E_BASE;
			int obj = ExpToAnyReg(e);
			e = tExp();
			e.kind = E_FIELD;
			e.reg = obj;
			e.keyConst = true;
			e.key = StringLiteral(name);
			e.objIsBase = isBase;
			break;
		}
		case '[':
		{
			// An index bracket must stay on the same line as its object; a [ after a line break is
			// a compile error.
			if (m_Lexer.m_bNewlineBefore)
				Error("cannot break deref/or comma needed after [exp]=exp slot declaration");
			Lex();
			bool isBase = e.kind == E_BASE;
			int obj = ExpToAnyReg(e);
			tExp key;
			Expression(key);
			int keyReg = ExpToAnyReg(key);
			Expect(']');
			e = tExp();
			e.kind = E_FIELD;
			e.reg = obj;
			e.key = keyReg;
			e.objIsBase = isBase;
			break;
		}
		case '(':
			Call(e);
			break;
		case TK_PLUSPLUS:
		case TK_MINUSMINUS:
		{
			// A ++ or -- after a line break is not taken as postfix; the token is left for the
			// following statement.
			if (m_Lexer.m_bNewlineBefore)
				return;
			int delta = m_Lexer.m_iToken == TK_PLUSPLUS ? 1 : -1;
			Lex();
			IncDec(e, delta, false);
			return;
		}
		default:
			return;
		}
	}
}

void CSqCompiler::CallArguments(int base, int& argCount, int closing)
{
	// Counting starts at 1 for the receiver: the callee sits at base, this at base + 1, and the
	// first argument at base + 2.
	argCount = 1;
	while (m_Lexer.m_iToken != closing)
	{
		tExp arg;
		Expression(arg);
		int expected = base + 1 + argCount;
		int reg = ExpToNextReg(arg);
		// Each argument must occupy the next consecutive register; when it landed elsewhere, such
		// as in a local's own register, it is copied into place.
		if (reg != expected)
		{
			Emit(OP_MOVE, expected, reg);
			m_pFs->freeReg = expected + 1;
		}
		++argCount;
		if (m_Lexer.m_iToken == ',')
		{
			Lex();
			if (m_Lexer.m_iToken == closing)
				Error(std::string("expression expected, found '") + static_cast<char>(closing) + "'");
		}
	}
	Lex();
}

void CSqCompiler::Call(tExp& e)
{
	int base;
	// A method call on a field that is not reached through base loads the method and its receiver
	// from the object into base and base + 1.
	if (e.kind == E_FIELD && !e.objIsBase)
	{
		int obj = e.reg;
		FreeExp(e);
		base = AllocReg();
		AllocReg();
		if (e.keyConst)
			Emit(OP_PREPCALLK, base, obj, 0, e.key);
		else
			Emit(OP_PREPCALL, base, obj, e.key);
	}
	else
	{
		// Any other callee, including base.name, is put at base with register 0 copied in as the
		// receiver. Freeing e first lets a temporary callee register serve as base.
		FreeExp(e);
		base = AllocReg();
		ExpToReg(e, base);
		int self = AllocReg();
		Emit(OP_MOVE, self, 0);
	}
	Lex();
	int argCount;
	CallArguments(base, argCount, ')');
	Emit(OP_CALL, base, base, argCount);
	m_pFs->freeReg = base + 1;
	e = tExp();
	e.kind = E_TEMP;
	e.reg = base;
	// A brace right after a call starts an initializer list that assigns slots on the returned
	// object with OP_SET.
	if (m_Lexer.m_iToken == '{')
		PostCallInitializer(base);
}

void CSqCompiler::PostCallInitializer(int objReg)
{
	Lex();
	while (m_Lexer.m_iToken != '}')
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
		Expect('=');
		tExp value;
		Expression(value);
		int v = ExpToAnyReg(value);
		Emit(OP_SET, objReg, keyReg, v);
		m_pFs->freeReg = objReg + 1;
		Accept(',');
	}
	Lex();
}

void CSqCompiler::Identifier(tExp& e, const std::string& name)
{
	e = tExp();
	// Names resolve in this order: local register, outer from an enclosing function, compile-time
	// constant, and finally E_NAME for a lookup at run time.
	int local = FindLocal(m_pFs, name);
	if (local >= 0)
	{
		e.kind = E_LOCAL;
		e.reg = m_pFs->locals[local].reg;
		return;
	}
	int outer = FindOuter(m_pFs, name);
	if (outer >= 0)
	{
		e.kind = E_OUTER;
		e.reg = outer;
		return;
	}
	SqValue constant;
	if (FindConstant(name, constant))
	{
		// A table constant must be followed by .member, which is looked up now; a missing member
		// is a compile error.
		if (constant.m_Type == eType::Table)
		{
			Expect('.');
			std::string member = ExpectIdentifier();
			SqValue value;
			if (!constant.As<CSqTable>()->Get(m_pVM->m_pShared->String(member), value))
				Error("invalid constant [" + name + "." + member + "]");
			constant = value;
		}
		switch (constant.m_Type)
		{
		case eType::Integer: e.kind = E_INT; e.i = constant.m_iValue; break;
		case eType::Float: e.kind = E_FLOAT; e.f = constant.m_fValue; break;
		case eType::Bool: e.kind = E_BOOL; e.i = constant.m_bValue; break;
		case eType::String: e.kind = E_STRING; e.reg = Literal(constant); break;
		default: e.kind = E_NULL; break;
		}
		return;
	}
	e.kind = E_NAME;
	e.reg = StringLiteral(name);
}

void CSqCompiler::Primary(tExp& e)
{
	e = tExp();
	switch (m_Lexer.m_iToken)
	{
	case TK_INTEGER: e.kind = E_INT; e.i = m_Lexer.m_iInteger; Lex(); return;
	case TK_FLOAT: e.kind = E_FLOAT; e.f = m_Lexer.m_fFloat; Lex(); return;
	case TK_STRING_LITERAL: e.kind = E_STRING; e.reg = StringLiteral(m_Lexer.m_String); Lex(); return;
	case TK_NULL: e.kind = E_NULL; Lex(); return;
	case TK_TRUE: e.kind = E_BOOL; e.i = 1; Lex(); return;
	case TK_FALSE: e.kind = E_BOOL; e.i = 0; Lex(); return;
	case TK___LINE__: e.kind = E_INT; e.i = m_Lexer.m_iTokenLine; Lex(); return;
	case TK___FILE__: e.kind = E_STRING; e.reg = StringLiteral(m_SourceName); Lex(); return;
	case TK_THIS: e.kind = E_THIS; e.reg = 0; Lex(); return;
	case TK_BASE: e.kind = E_BASE; Lex(); return;
	case TK_IDENTIFIER:
	{
		std::string name = m_Lexer.m_String;
		Lex();
		Identifier(e, name);
		return;
	}
	case TK_CONSTRUCTOR:
		// `constructor` as a bare name reads the member of `this`
		e.kind = E_NAME;
		e.reg = StringLiteral("constructor");
		Lex();
		return;
	case TK_DOUBLE_COLON:
	{
		Lex();
		int root = AllocReg();
		Emit(OP_LOADROOT, root);
		e.kind = E_FIELD;
		e.reg = root;
		e.keyConst = true;
		e.key = StringLiteral(ExpectIdentifier());
		return;
	}
	case '(':
		Lex();
		CommaExpression(e);
		Expect(')');
		return;
	case '[': ArrayLiteral(e); return;
	case '{': TableLiteral(e); return;
	case TK_FUNCTION:
	case '@':
	{
		bool lambda = m_Lexer.m_iToken == '@';
		Lex();
		// An optional [expr] binds an environment. Its value goes to the next register, which
		// FunctionExpression then overwrites with the closure.
		int env = -1;
		if (Accept('['))
		{
			tExp envExp;
			Expression(envExp);
			env = ExpToNextReg(envExp);
			Expect(']');
		}
		FunctionExpression(e, lambda, "", env);
		return;
	}
	case TK_CLASS: Lex(); ClassExpression(e); return;
	case TK_RAWCALL:
	{
		Lex();
		Expect('(');
		// rawcall(f, this, args...) places f at base and this at base + 1. The top is reset to
		// base and CallArguments is given base - 2, so its first expected register, base - 2 + 1 +
		// 1, is base.
		int base = AllocReg();
		int argCount = 0;
		// rawcall(f, this, args...): the same layout as a call
		m_pFs->freeReg = base;
		CallArguments(base - 2, argCount, ')');
		if (argCount < 3)
			Error("rawcall requires at least 2 parameters (callee and this)");
		// argCount is one more than the number of written arguments, so argCount - 2 matches what
		// a normal call passes: rawcall(f, t, x) gives argCount 4 and c = 2, the same as f(x)
		// called on t.
		Emit(OP_CALL, base, base, argCount - 2);
		m_pFs->freeReg = base + 1;
		e.kind = E_TEMP;
		e.reg = base;
		return;
	}
	default:
		Error("expression expected");
	}
}

} // namespace Squirrel
