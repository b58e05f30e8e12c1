// Compiler infrastructure (registers, literals, scopes) and statements.
#include "SqCompiler.h"

#include <algorithm>
#include <new>

namespace Squirrel
{

CSqCompiler::CSqCompiler(CSqVM* pVM, const char* pSource, size_t length, const char* pSourceName)
	: m_pVM(pVM), m_Lexer(pSource, length), m_SourceName(pSourceName ? pSourceName : "unnamedbuffer")
{
	m_Source = pVM->m_pShared->String(m_SourceName);
}

// ---- tokens -----------------------------------------------------------------------------

void CSqCompiler::Lex()
{
	// m_iPrevLine keeps the line of the token now being consumed; Emit records it for each
	// instruction.
	m_iPrevLine = m_Lexer.m_iTokenLine;
	m_Lexer.Lex();
}

// Always throws; Compile turns the exception into its message, line and column.
void CSqCompiler::Error(const std::string& message)
{
	throw CSqCompileError{message, m_Lexer.m_iLine, m_Lexer.m_iColumn};
}

void CSqCompiler::Expect(int token)
{
	// Uses the lexer's name for the token when it has one, and otherwise the token as a single
	// character.
	if (m_Lexer.m_iToken != token)
	{
		if (const char* pName = m_Lexer.TokenName(token))
			Error(std::string("expected '") + pName + "'");
		Error(std::string("expected '") + static_cast<char>(token) + "'");
	}
	Lex();
}

bool CSqCompiler::Accept(int token)
{
	if (m_Lexer.m_iToken != token)
		return false;
	Lex();
	return true;
}

std::string CSqCompiler::ExpectIdentifier()
{
	if (m_Lexer.m_iToken != TK_IDENTIFIER)
		Error("expected 'IDENTIFIER'");
	std::string name = m_Lexer.m_String;
	Lex();
	return name;
}

bool CSqCompiler::IsEndOfStatement() const
{
	int t = m_Lexer.m_iToken;
	// A newline before the current token also ends a statement.
	return m_Lexer.m_bNewlineBefore || t == TK_EOF || t == '}' || t == ';';
}

void CSqCompiler::OptionalSemicolon()
{
	if (m_Lexer.m_iToken == ';')
	{
		Lex();
		return;
	}
	if (!IsEndOfStatement())
		Error("end of statement expected (; or lf)");
}

// ---- code -------------------------------------------------------------------------------

int CSqCompiler::Emit(uint8_t op, int a, int b, int c, int32_t arg)
{
	// Each instruction gets a matching m_Lines entry, so both vectors stay the same length. The
	// returned index is used for later patching.
	CSqFuncProto* p = m_pFs->pProto;
	p->m_Code.push_back({op, static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), arg});
	p->m_Lines.push_back(static_cast<int32_t>(m_iPrevLine));
	return static_cast<int>(p->m_Code.size()) - 1;
}

void CSqCompiler::PatchJump(int at, int target)
{
	// The offset counts from the next instruction: a jump at 10 gets 4 to reach 15, and -8 to
	// reach 3.
	m_pFs->pProto->m_Code[at].arg = target - (at + 1);
}

// Literals are shared within a function, keyed by type and raw m_iValue, so a repeated value
// returns its first index.
int CSqCompiler::Literal(const SqValue& value)
{
	std::pair<int, int64_t> key(static_cast<int>(value.m_Type), value.m_iValue);
	auto it = m_pFs->literalIndex.find(key);
	if (it != m_pFs->literalIndex.end())
		return it->second;
	int index = static_cast<int>(m_pFs->pProto->m_Literals.size());
	m_pFs->pProto->m_Literals.push_back(value);
	m_pFs->literalIndex[key] = index;
	return index;
}

int CSqCompiler::StringLiteral(const std::string& text)
{
	return Literal(m_pVM->m_pShared->String(text));
}

// The last declared local's register plus one is the first register not taken by locals; it is 0
// when there are none.
int CSqCompiler::ActiveLocalRegs() const
{
	return m_pFs->locals.empty() ? 0 : m_pFs->locals.back().reg + 1;
}

int CSqCompiler::AllocReg()
{
	// Registers are handed out stack-like from freeReg, and the highest count reached becomes
	// m_iMaxStack. Going past MAX_REGISTERS throws.
	int reg = m_pFs->freeReg++;
	if (m_pFs->freeReg > MAX_REGISTERS)
		Error("too many local variables");
	if (m_pFs->freeReg > m_pFs->pProto->m_iMaxStack)
		m_pFs->pProto->m_iMaxStack = m_pFs->freeReg;
	return reg;
}

void CSqCompiler::FreeReg(int reg)
{
	// Only the topmost register above all active locals is released, and any other call does
	// nothing, so temporaries must be freed newest first.
	if (reg >= ActiveLocalRegs() && reg == m_pFs->freeReg - 1)
		--m_pFs->freeReg;
}

void CSqCompiler::FreeExp(const tExp& e)
{
	if (e.kind == E_TEMP)
		FreeReg(e.reg);
	else if (e.kind == E_FIELD)
	{
		// The higher register is freed first so that both come off the top: reg 5 with key 6 frees
		// 6, then 5.
		if (!e.keyConst && e.key > e.reg)
		{
			FreeReg(e.key);
			FreeReg(e.reg);
		}
		else
		{
			FreeReg(e.reg);
			if (!e.keyConst)
				FreeReg(e.key);
		}
	}
}

void CSqCompiler::ExpToReg(tExp& e, int reg)
{
	// Integers that fit 32 bits go into the instruction and larger ones through the literal table.
	// For E_STRING, reg holds the literal index. Afterwards the expression is a temporary in reg.
	switch (e.kind)
	{
	case E_VOID:
	case E_NULL: Emit(OP_LOADNULL, reg, 1); break;
	case E_INT:
		if (e.i >= INT32_MIN && e.i <= INT32_MAX)
			Emit(OP_LOADINT, reg, 0, 0, static_cast<int32_t>(e.i));
		else
			Emit(OP_LOADK, reg, 0, 0, Literal(SqValue::Integer(e.i)));
		break;
	case E_FLOAT:
	{
		int32_t bits;
		// The first four bytes of e.f are copied unchanged into the argument.
		memcpy(&bits, &e.f, sizeof(bits));
		Emit(OP_LOADFLOAT, reg, 0, 0, bits);
		break;
	}
	case E_BOOL: Emit(OP_LOADBOOL, reg, e.i ? 1 : 0); break;
	case E_STRING: Emit(OP_LOADK, reg, 0, 0, e.reg); break;
	case E_LOCAL:
	case E_TEMP:
	case E_THIS:
		if (e.reg != reg)
			Emit(OP_MOVE, reg, e.reg);
		break;
	case E_OUTER: Emit(OP_GETOUTER, reg, 0, 0, e.reg); break;
	case E_FIELD:
		if (e.keyConst)
			Emit(OP_GETK, reg, e.reg, 0, e.key);
		else
			Emit(OP_GET, reg, e.reg, e.key);
		break;
	case E_NAME: Emit(OP_GETNAME, reg, 0, 0, e.reg); break;
	case E_BASE: Emit(OP_GETBASE, reg); break;
	}
	e = tExp();
	e.kind = E_TEMP;
	e.reg = reg;
}

int CSqCompiler::ExpToNextReg(tExp& e)
{
	FreeExp(e);
	int reg = AllocReg();
	ExpToReg(e, reg);
	return reg;
}

// Locals, temporaries and this already sit in a register, so no move is emitted.
int CSqCompiler::ExpToAnyReg(tExp& e)
{
	if (e.kind == E_LOCAL || e.kind == E_TEMP || e.kind == E_THIS)
		return e.reg;
	return ExpToNextReg(e);
}

int CSqCompiler::JumpIfFalse(tExp& cond)
{
	CSqFuncProto* p = m_pFs->pProto;
	// If the condition is the result of the comparison just emitted into the same register, that
	// instruction is rewritten as a fused compare-and-jump that keeps its opcode in field a.
	// Otherwise a plain OP_JZ is emitted. Either way the returned index is left for PatchJump.
	if (cond.kind == E_TEMP && cond.compareAt >= 0 && cond.compareAt == Pc() - 1 && p->m_Code.back().a == cond.reg)
	{
		tSqInstruction cmp = p->m_Code.back();
		if (cmp.c == CONST_OPERAND)
			p->m_Code.back() = {OP_JCMPKZ, cmp.op, cmp.b, static_cast<uint8_t>(cmp.arg), 0};
		else
			p->m_Code.back() = {OP_JCMPZ, cmp.op, cmp.b, cmp.c, 0};
		return Pc() - 1;
	}
	return Emit(OP_JZ, ExpToAnyReg(cond));
}

void CSqCompiler::DiscardValue(const tExp& e)
{
	CSqFuncProto* p = m_pFs->pProto;
	// The instruction at postIncAt is removed only when it is exactly two back, along with its
	// line entry, so code and lines stay parallel.
	if (e.kind != E_TEMP || e.postIncAt < 0 || e.postIncAt != Pc() - 2)
		return;
	p->m_Code.erase(p->m_Code.begin() + e.postIncAt);
	p->m_Lines.erase(p->m_Lines.begin() + e.postIncAt);
}

void CSqCompiler::StoreTo(tExp& target, int valueReg)
{
	switch (target.kind)
	{
	case E_LOCAL:
		if (target.reg != valueReg)
			Emit(OP_MOVE, target.reg, valueReg);
		break;
	case E_OUTER: Emit(OP_SETOUTER, valueReg, 0, 0, target.reg); break;
	case E_FIELD:
		if (target.keyConst)
			Emit(OP_SETK, target.reg, 0, valueReg, target.key);
		else
			Emit(OP_SET, target.reg, target.key, valueReg);
		break;
	case E_NAME: Emit(OP_SETNAME, valueReg, 0, 0, target.reg); break;
	// Error throws, so this case never falls into the default.
	case E_BASE: Error("'base' cannot be modified");
	default: Error("can't assign expression");
	}
}

// The debug record starts open, with endPc -1, until CloseBlock ends it. freeReg and m_iMaxStack
// grow to cover the register.
void CSqCompiler::DeclareLocal(const std::string& name, int reg)
{
	m_pFs->locals.push_back({name, reg, false, Pc()});
	if (reg + 1 > m_pFs->freeReg)
		m_pFs->freeReg = reg + 1;
	if (m_pFs->freeReg > m_pFs->pProto->m_iMaxStack)
		m_pFs->pProto->m_iMaxStack = m_pFs->freeReg;
	tSqLocalInfo info;
	info.name = m_pVM->m_pShared->String(name);
	info.reg = reg;
	info.startPc = Pc();
	info.endPc = -1;
	m_pFs->pProto->m_Locals.push_back(info);
}

// ---- scopes -----------------------------------------------------------------------------

void CSqCompiler::OpenBlock(tBlock& block, bool isLoop, bool isSwitch)
{
	block.firstLocal = m_pFs->locals.size();
	block.firstReg = ActiveLocalRegs();
	block.isLoop = isLoop;
	block.isSwitch = isSwitch;
	block.trapDepth = m_pFs->trapDepth;
	m_pFs->blocks.push_back(&block);
}

void CSqCompiler::CloseBlock(tBlock& block)
{
	// If any local of the block was captured, a single OP_CLOSEOUTERS is emitted from the block's
	// first local register. The open debug ranges of those registers end at the current pc. The
	// locals are then dropped and freeReg falls back to the last remaining local.
	bool captured = false;
	int firstReg = -1;
	for (size_t i = block.firstLocal; i < m_pFs->locals.size(); ++i)
	{
		if (firstReg < 0)
			firstReg = m_pFs->locals[i].reg;
		captured = captured || m_pFs->locals[i].captured;
	}
	if (captured)
		Emit(OP_CLOSEOUTERS, firstReg);
	for (size_t i = block.firstLocal; i < m_pFs->locals.size(); ++i)
		for (tSqLocalInfo& info : m_pFs->pProto->m_Locals)
			if (info.reg == m_pFs->locals[i].reg && info.endPc < 0)
				info.endPc = Pc();
	m_pFs->locals.resize(block.firstLocal);
	m_pFs->freeReg = ActiveLocalRegs();
	m_pFs->blocks.pop_back();
}

void CSqCompiler::CloseLoop(tBlock& block, int continueTarget)
{
	for (int at : block.continues)
		PatchJump(at, continueTarget);
}

int CSqCompiler::FindLocal(CFuncState* pFs, const std::string& name)
{
	// Searches newest first, so an inner declaration shadows an outer one with the same name.
	for (size_t i = pFs->locals.size(); i-- > 0;)
		if (pFs->locals[i].name == name)
			return static_cast<int>(i);
	return -1;
}

// Resolves through the enclosing functions and adds an entry to each one on the way. With three
// nested functions and the name a local of the outermost, the middle one gets an outer with
// fromLocal set to that register, and the innermost gets one with fromLocal false pointing at the
// middle's index. The local is marked captured so that its block closes it.
int CSqCompiler::FindOuter(CFuncState* pFs, const std::string& name)
{
	std::vector<tSqOuterInfo>& outers = pFs->pProto->m_Outers;
	for (size_t i = 0; i < outers.size(); ++i)
		if (outers[i].name.As<CSqString>()->Data() == name)
			return static_cast<int>(i);
	if (!pFs->pParent)
		return -1;
	tSqOuterInfo info;
	info.name = m_pVM->m_pShared->String(name);
	int local = FindLocal(pFs->pParent, name);
	if (local >= 0)
	{
		pFs->pParent->locals[local].captured = true;
		info.fromLocal = true;
		info.index = pFs->pParent->locals[local].reg;
	}
	else
	{
		int outer = FindOuter(pFs->pParent, name);
		if (outer < 0)
			return -1;
		info.fromLocal = false;
		info.index = outer;
	}
	outers.push_back(info);
	return static_cast<int>(outers.size()) - 1;
}

bool CSqCompiler::FindConstant(const std::string& name, SqValue& value)
{
	const SqValue& consts = m_pVM->m_pShared->m_ConstTable;
	if (consts.m_Type != eType::Table)
		return false;
	return consts.As<CSqTable>()->Get(m_pVM->m_pShared->String(name), value);
}

// ---- chunk ------------------------------------------------------------------------------

SqValue CSqCompiler::CompileChunk()
{
	// The top-level function keeps this in register 0 and vargv in register 1 and takes varargs.
	// protoHolder keeps the prototype referenced if compilation throws.
	CFuncState fs;
	fs.pProto = new CSqFuncProto();
	fs.protoHolder = SqValue(fs.pProto);
	fs.isTopLevel = true;
	fs.pProto->m_Source = m_Source;
	fs.pProto->m_Name = m_pVM->m_pShared->String("main");
	fs.pProto->m_bDebugLines = m_pVM->m_pShared->m_bDebugInfo;
	m_pFs = &fs;
	DeclareLocal("this", 0);
	DeclareLocal("vargv", 1);
	fs.pProto->m_iParams = 2;
	fs.pProto->m_bVarargs = true;
	fs.pProto->m_ParamNames.push_back(m_pVM->m_pShared->String("vargv"));
	Lex();
	while (m_Lexer.m_iToken != TK_EOF)
	{
		Statement();
		// A semicolon or line end is required after a statement unless the statement ended with
		// '}' or ';'.
		int prev = m_Lexer.m_iPrevToken;
		if (prev != '}' && prev != ';')
			OptionalSemicolon();
	}
	Emit(OP_RETURN, 0, 0);
	// m_pFs is cleared because fs is a local that ends with this call.
	m_pFs = nullptr;
	CSqClosure* pClosure = new CSqClosure(m_pVM->m_pShared, fs.pProto);
	// The closure reaches its root table only through a weak reference.
	pClosure->m_Root = MakeWeakRef(m_pVM->m_RootTable);
	return SqValue(pClosure);
}

} // namespace Squirrel

namespace Squirrel
{

// Compile errors and exhausted memory become a false result; for exhausted memory the position is
// reported as 0, 0.
bool Compile(CSqVM* pVM, const char* pSource, size_t length, const char* pSourceName, SqValue& closure,
	std::string& error, int64_t& line, int64_t& column)
{
	try
	{
		CSqCompiler compiler(pVM, pSource, length, pSourceName);
		closure = compiler.CompileChunk();
		return true;
	}
	catch (CSqCompileError& e)
	{
		error = e.message;
		line = e.line;
		column = e.column;
		return false;
	}
	catch (std::bad_alloc&)
	{
		error = "not enough memory";
		line = column = 0;
		return false;
	}
}

} // namespace Squirrel
