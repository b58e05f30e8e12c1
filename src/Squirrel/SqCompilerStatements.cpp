// Statements: control flow, declarations, functions and classes by name.
#include "SqCompiler.h"

namespace Squirrel
{

// ---- statements -------------------------------------------------------------------------

void CSqCompiler::Statements()
{
	for (;;)
	{
		int t = m_Lexer.m_iToken;
		// Stops at a closing brace, end of input, or the next case or default label, which lets
		// switch bodies use this loop.
		if (t == '}' || t == TK_EOF || t == TK_DEFAULT || t == TK_CASE)
			return;
		Statement();
		int prev = m_Lexer.m_iPrevToken;
		// A statement that did not end with } or ; must still be properly terminated, which
		// OptionalSemicolon checks.
		if (prev != '}' && prev != ';')
			OptionalSemicolon();
	}
}

void CSqCompiler::Statement()
{
	if (++m_iDepth > MAX_DEPTH)
		Error("nesting too deep");
	// With debug lines on, one OP_LINE is emitted each time the source line changes within this
	// function.
	if (m_pFs->pProto->m_bDebugLines && m_Lexer.m_iTokenLine != m_pFs->lastLineOp)
	{
		m_pFs->lastLineOp = m_Lexer.m_iTokenLine;
		Emit(OP_LINE, 0, 0, 0, static_cast<int32_t>(m_Lexer.m_iTokenLine));
	}
	switch (m_Lexer.m_iToken)
	{
	case ';': Lex(); break;
	case TK_IF: IfStatement(); break;
	case TK_WHILE: WhileStatement(); break;
	case TK_DO: DoWhileStatement(); break;
	case TK_FOR: ForStatement(); break;
	case TK_FOREACH: ForEachStatement(); break;
	case TK_SWITCH: SwitchStatement(); break;
	case TK_LOCAL: LocalDeclaration(); break;
	case TK_RETURN: ReturnStatement(false); break;
	case TK_YIELD: ReturnStatement(true); break;
	case TK_BREAK: BreakContinue(true); break;
	case TK_CONTINUE: BreakContinue(false); break;
	case TK_FUNCTION: FunctionStatement(); break;
	case TK_CLASS: ClassStatement(); break;
	case TK_ENUM: EnumStatement(); break;
	case TK_CONST: ConstStatement(); break;
	case TK_TRY: TryStatement(); break;
	case TK_THROW:
	{
		Lex();
		tExp e;
		CommaExpression(e);
		Emit(OP_THROW, ExpToAnyReg(e));
		break;
	}
	case '{': BlockStatement(); break;
	default: ExpressionStatement(); break;
	}
	// Each statement ends by dropping all temporaries, so the register top returns to just above
	// the live locals.
	m_pFs->freeReg = ActiveLocalRegs();
	--m_iDepth;
}

void CSqCompiler::ExpressionStatement()
{
	tExp e;
	CommaExpression(e);
	// a bare field read or name still runs (it may raise)
	if (e.kind == E_FIELD || e.kind == E_NAME || e.kind == E_OUTER || e.kind == E_BASE)
		ExpToNextReg(e);
	DiscardValue(e);
}

void CSqCompiler::BlockStatement()
{
	Expect('{');
	tBlock block;
	OpenBlock(block, false, false);
	Statements();
	Expect('}');
	CloseBlock(block);
}

void CSqCompiler::IfBlock()
{
	if (m_Lexer.m_iToken == '{')
	{
		BlockStatement();
		return;
	}
	// A body without braces still gets its own scope, so a local declared in it ends with it.
	tBlock block;
	OpenBlock(block, false, false);
	Statement();
	int prev = m_Lexer.m_iPrevToken;
	if (prev != '}' && prev != ';')
		OptionalSemicolon();
	CloseBlock(block);
}

void CSqCompiler::IfStatement()
{
	Lex();
	Expect('(');
	tExp cond;
	CommaExpression(cond);
	Expect(')');
	int jz = JumpIfFalse(cond);
	m_pFs->freeReg = ActiveLocalRegs();
	IfBlock();
	if (m_Lexer.m_iToken == TK_ELSE)
	{
		// With else, the then branch jumps over the else body, and the false jump lands at the
		// start of the else body.
		int jmp = Emit(OP_JMP);
		PatchToHere(jz);
		Lex();
		IfBlock();
		PatchToHere(jmp);
	}
	else
		PatchToHere(jz);
}

void CSqCompiler::WhileStatement()
{
	Lex();
	// start is taken before the condition, so both the back jump and continue re-test it.
	int start = Pc();
	Expect('(');
	tExp cond;
	CommaExpression(cond);
	Expect(')');
	int jz = JumpIfFalse(cond);
	m_pFs->freeReg = ActiveLocalRegs();
	tBlock block;
	OpenBlock(block, true, false);
	Statement();
	CloseBlock(block);
	CloseLoop(block, start);
	PatchJump(Emit(OP_JMP), start);
	PatchToHere(jz);
	for (int at : block.breaks)
		PatchToHere(at);
}

void CSqCompiler::DoWhileStatement()
{
	Lex();
	int start = Pc();
	tBlock block;
	OpenBlock(block, true, false);
	Statement();
	CloseBlock(block);
	// continue in a do-while goes to the condition, which begins right after the body.
	CloseLoop(block, Pc());
	Expect(TK_WHILE);
	Expect('(');
	tExp cond;
	CommaExpression(cond);
	Expect(')');
	// The body runs once before the first test; a true condition jumps back to start.
	PatchJump(Emit(OP_JNZ, ExpToAnyReg(cond)), start);
	for (int at : block.breaks)
		PatchToHere(at);
}

void CSqCompiler::ForStatement()
{
	Lex();
	Expect('(');
	tBlock outer;
	// The outer block scopes locals declared in the initializer to the loop.
	OpenBlock(outer, false, false);
	if (m_Lexer.m_iToken == TK_LOCAL)
		LocalDeclaration();
	else if (m_Lexer.m_iToken != ';')
	{
		tExp e;
		CommaExpression(e);
		if (e.kind == E_FIELD || e.kind == E_NAME)
			ExpToNextReg(e);
	}
	m_pFs->freeReg = ActiveLocalRegs();
	Expect(';');
	int condStart = Pc();
	int jz = -1;
	// With no condition there is no exit jump, and the loop leaves only through break.
	if (m_Lexer.m_iToken != ';')
	{
		tExp cond;
		CommaExpression(cond);
		jz = JumpIfFalse(cond);
		m_pFs->freeReg = ActiveLocalRegs();
	}
	Expect(';');
	// The increment is compiled now and moved after the body.
	int incStart = Pc();
	if (m_Lexer.m_iToken != ')')
	{
		tExp inc;
		CommaExpression(inc);
		if (inc.kind == E_FIELD || inc.kind == E_NAME)
			ExpToNextReg(inc);
		DiscardValue(inc);
		m_pFs->freeReg = ActiveLocalRegs();
	}
	Expect(')');
	CSqFuncProto* p = m_pFs->pProto;
	// The increment's instructions and their matching line entries are cut out here and appended
	// after the body. So for (i = 0; i < n; i++) runs the body, then i++, then jumps back to the
	// condition.
	std::vector<tSqInstruction> incCode(p->m_Code.begin() + incStart, p->m_Code.end());
	std::vector<int32_t> incLines(p->m_Lines.begin() + incStart, p->m_Lines.end());
	p->m_Code.resize(incStart);
	p->m_Lines.resize(incStart);
	tBlock block;
	OpenBlock(block, true, false);
	Statement();
	CloseBlock(block);
	// continue targets Pc() here, which is where the increment is reinserted.
	CloseLoop(block, Pc());
	p->m_Code.insert(p->m_Code.end(), incCode.begin(), incCode.end());
	p->m_Lines.insert(p->m_Lines.end(), incLines.begin(), incLines.end());
	PatchJump(Emit(OP_JMP), condStart);
	if (jz >= 0)
		PatchToHere(jz);
	for (int at : block.breaks)
		PatchToHere(at);
	CloseBlock(outer);
}

void CSqCompiler::ForEachStatement()
{
	Lex();
	Expect('(');
	std::string keyName = "@key";
	std::string valueName = ExpectIdentifier();
	// With one name it is the value and the key goes to a helper local; with two names the first
	// is the key.
	if (Accept(','))
	{
		keyName = valueName;
		valueName = ExpectIdentifier();
	}
	Expect(TK_IN);
	tExp container;
	Expression(container);
	Expect(')');
	tBlock outer;
	OpenBlock(outer, false, false);
	int containerReg = ExpToNextReg(container);
	DeclareLocal("@container", containerReg);
	int stateReg = AllocReg();
	// Three registers are cleared: the state register and the key and value registers allocated
	// right after it.
	Emit(OP_LOADNULL, stateReg, 3);
	DeclareLocal("@state", stateReg);
	DeclareLocal(keyName, AllocReg());
	DeclareLocal(valueName, AllocReg());
	// The container, state, key and value sit in consecutive registers. OP_FOREACH's jump is
	// patched to the loop end, and continue and the back jump both return to it.
	int start = Emit(OP_FOREACH, containerReg, stateReg);
	tBlock block;
	OpenBlock(block, true, false);
	Statement();
	CloseBlock(block);
	CloseLoop(block, start);
	PatchJump(Emit(OP_JMP), start);
	PatchToHere(start);
	for (int at : block.breaks)
		PatchToHere(at);
	CloseBlock(outer);
}

void CSqCompiler::SwitchStatement()
{
	Lex();
	Expect('(');
	tExp subject;
	CommaExpression(subject);
	Expect(')');
	tBlock block;
	// The switch block is a target for break only; continue skips it and finds the enclosing loop.
	OpenBlock(block, false, true);
	int subjectReg = ExpToNextReg(subject);
	DeclareLocal("@switch", subjectReg);
	Expect('{');
	int pendingTest = -1;
	int pendingFall = -1;
	while (m_Lexer.m_iToken == TK_CASE)
	{
		Lex();
		// A failed previous test jumps here to try this case's value.
		if (pendingTest >= 0)
			PatchToHere(pendingTest);
		tExp value;
		Expression(value);
		Expect(':');
		int valueReg = ExpToAnyReg(value);
		FreeExp(value);
		int t = AllocReg();
		Emit(OP_EQ, t, subjectReg, valueReg);
		pendingTest = Emit(OP_JZ, t);
		m_pFs->freeReg = ActiveLocalRegs();
		// The previous case body's trailing jump lands after this test, so falling through enters
		// the body without comparing. For case 1: A case 2: B, the jump after A goes straight into
		// B.
		if (pendingFall >= 0)
			PatchToHere(pendingFall);
		tBlock caseBlock;
		OpenBlock(caseBlock, false, false);
		Statements();
		CloseBlock(caseBlock);
		pendingFall = Emit(OP_JMP);
	}
	if (m_Lexer.m_iToken == TK_DEFAULT)
	{
		Lex();
		Expect(':');
		// default is reached both from the last failed test and by falling through from the last
		// case.
		if (pendingTest >= 0)
			PatchToHere(pendingTest);
		if (pendingFall >= 0)
			PatchToHere(pendingFall);
		pendingTest = pendingFall = -1;
		tBlock caseBlock;
		OpenBlock(caseBlock, false, false);
		Statements();
		CloseBlock(caseBlock);
	}
	Expect('}');
	// Without default, the last failed test and the last fall-through both leave the switch here.
	if (pendingTest >= 0)
		PatchToHere(pendingTest);
	if (pendingFall >= 0)
		PatchToHere(pendingFall);
	for (int at : block.breaks)
		PatchToHere(at);
	CloseBlock(block);
}

void CSqCompiler::TryStatement()
{
	Lex();
	int trap = Emit(OP_PUSHTRAP);
	// trapDepth lets break, continue and return see how many traps enclose them.
	++m_pFs->trapDepth;
	Statement();
	--m_pFs->trapDepth;
	Emit(OP_POPTRAP, 0, 1);
	int jmp = Emit(OP_JMP);
	Expect(TK_CATCH);
	Expect('(');
	std::string name = ExpectIdentifier();
	Expect(')');
	tBlock block;
	OpenBlock(block, false, false);
	int catchReg = AllocReg();
	DeclareLocal(name, catchReg);
	// The catch variable's register is known only now, so it is patched into the trap, and the
	// trap's jump is pointed at the catch body.
	m_pFs->pProto->m_Code[trap].a = static_cast<uint8_t>(catchReg);
	PatchToHere(trap);
	Statement();
	CloseBlock(block);
	PatchToHere(jmp);
}

void CSqCompiler::ReturnStatement(bool isYield)
{
	Lex();
	if (isYield)
		m_pFs->pProto->m_bGenerator = true;
	uint8_t op = isYield ? OP_YIELD : OP_RETURN;
	if (IsEndOfStatement())
	{
		Emit(op, 0, 0);
		return;
	}
	tExp e;
	CommaExpression(e);
	int reg = ExpToAnyReg(e);
	CSqFuncProto* p = m_pFs->pProto;
	// A returned call result becomes a tail call when the CALL just emitted wrote the returned
	// register, as in return f(x). This is not done at top level, inside a try body, or for yield.
	if (!isYield && !m_pFs->isTopLevel && m_pFs->trapDepth == 0 && !p->m_Code.empty())
	{
		tSqInstruction& last = p->m_Code.back();
		if (last.op == OP_CALL && last.a == reg && last.b == reg)
			last.op = OP_TAILCALL;
	}
	Emit(op, reg, 1);
}

void CSqCompiler::BreakContinue(bool isBreak)
{
	Lex();
	tBlock* pTarget = nullptr;
	for (size_t i = m_pFs->blocks.size(); i-- > 0;)
	{
		tBlock* b = m_pFs->blocks[i];
		// The innermost loop is the target, and break also accepts an enclosing switch.
		if (b->isLoop || (isBreak && b->isSwitch))
		{
			pTarget = b;
			break;
		}
	}
	if (!pTarget)
		Error(isBreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
	// Before jumping, traps opened since the target block are popped and outers from its first
	// register on are closed; the jump is patched when the loop or switch closes.
	int traps = m_pFs->trapDepth - pTarget->trapDepth;
	if (traps > 0)
		Emit(OP_POPTRAP, 0, traps);
	Emit(OP_CLOSEOUTERS, pTarget->firstReg);
	int at = Emit(OP_JMP);
	(isBreak ? pTarget->breaks : pTarget->continues).push_back(at);
}

void CSqCompiler::LocalDeclaration()
{
	Lex();
	if (Accept(TK_FUNCTION))
	{
		std::string name = ExpectIdentifier();
		int env = -1;
		if (Accept('['))
		{
			tExp e;
			Expression(e);
			env = ExpToNextReg(e);
			Expect(']');
		}
		tExp fn;
		FunctionExpression(fn, false, name, env);
		// The function's name becomes a local only after its body is compiled. The closure is
		// moved into the next local register if it landed elsewhere.
		int expected = ActiveLocalRegs();
		int reg = ExpToAnyReg(fn);
		if (reg != expected)
		{
			Emit(OP_MOVE, expected, reg);
			reg = expected;
		}
		m_pFs->freeReg = reg + 1;
		DeclareLocal(name, reg);
		return;
	}
	for (;;)
	{
		std::string name = ExpectIdentifier();
		int expected = ActiveLocalRegs();
		// Each new local must take the register just above the active locals: local a = 1, b = a
		// leaves b's value in a's register, so it is copied up.
		m_pFs->freeReg = expected;
		int reg;
		if (Accept('='))
		{
			tExp e;
			Expression(e);
			reg = ExpToNextReg(e);
			if (reg != expected)
			{
				Emit(OP_MOVE, expected, reg);
				reg = expected;
			}
		}
		else
		{
			reg = AllocReg();
			// A local without an initializer is set to null.
			Emit(OP_LOADNULL, reg, 1);
		}
		m_pFs->freeReg = reg + 1;
		DeclareLocal(name, reg);
		if (!Accept(','))
			break;
	}
}

void CSqCompiler::FunctionStatement()
{
	Lex();
	std::string name = ExpectIdentifier();
	tExp target;
	target.kind = E_NAME;
	target.reg = StringLiteral(name);
	bool chained = false;
	// function a::b::c() reads each qualifier as a field of the one before and creates the last
	// name as a slot on that object; a plain name creates the slot on this, register 0.
	while (Accept(TK_DOUBLE_COLON))
	{
		int obj = ExpToAnyReg(target);
		name = ExpectIdentifier();
		target = tExp();
		target.kind = E_FIELD;
		target.reg = obj;
		target.keyConst = true;
		target.key = StringLiteral(name);
		chained = true;
	}
	int env = -1;
	if (Accept('['))
	{
		tExp e;
		Expression(e);
		env = ExpToNextReg(e);
		Expect(']');
	}
	int objReg = chained ? target.reg : 0;
	int keyReg = AllocReg();
	Emit(OP_LOADK, keyReg, 0, 0, chained ? target.key : target.reg);
	tExp fn;
	FunctionExpression(fn, false, name, env);
	int valueReg = ExpToAnyReg(fn);
	Emit(OP_NEWSLOT, objReg, keyReg, valueReg);
}

void CSqCompiler::ClassStatement()
{
	Lex();
	tExp target;
	if (m_Lexer.m_iToken != TK_IDENTIFIER)
		Error("invalid class name");
	std::string name = m_Lexer.m_String;
	Lex();
	// A class cannot be declared into a plain local, but local.member is allowed.
	if (FindLocal(m_pFs, name) >= 0 && m_Lexer.m_iToken != '.')
		Error("cannot create a class in a local with the syntax(class <local>)");
	Identifier(target, name);
	while (m_Lexer.m_iToken == '.')
	{
		Lex();
		int obj = ExpToAnyReg(target);
		std::string member = ExpectIdentifier();
		target = tExp();
		target.kind = E_FIELD;
		target.reg = obj;
		target.keyConst = true;
		target.key = StringLiteral(member);
	}
	int objReg;
	int keyLiteral;
	// Only a bare name or a field with a constant key is a valid class target; a name that
	// resolves to an outer or a constant fails as an invalid class name.
	if (target.kind == E_NAME)
	{
		objReg = 0;
		keyLiteral = target.reg;
	}
	else if (target.kind == E_FIELD && target.keyConst)
	{
		objReg = target.reg;
		keyLiteral = target.key;
	}
	else if (target.kind == E_LOCAL)
		Error("cannot create a class in a local with the syntax(class <local>)");
	else
		Error("invalid class name");
	int keyReg = AllocReg();
	Emit(OP_LOADK, keyReg, 0, 0, keyLiteral);
	tExp cls;
	ClassExpression(cls);
	Emit(OP_NEWSLOT, objReg, keyReg, ExpToAnyReg(cls));
}

SqValue CSqCompiler::ScalarConstant()
{
	SqValue value;
	switch (m_Lexer.m_iToken)
	{
	case TK_INTEGER: value = SqValue::Integer(m_Lexer.m_iInteger); break;
	case TK_FLOAT: value = SqValue::Float(m_Lexer.m_fFloat); break;
	case TK_STRING_LITERAL: value = m_pVM->m_pShared->String(m_Lexer.m_String); break;
	case TK_TRUE: value = SqValue::Bool(true); break;
	case TK_FALSE: value = SqValue::Bool(false); break;
	case '-':
		Lex();
		// Only numeric constants can be negated; negating the smallest integer wraps instead of
		// overflowing.
		if (m_Lexer.m_iToken == TK_INTEGER)
			value = SqValue::Integer(static_cast<int64_t>(0 - static_cast<uint64_t>(m_Lexer.m_iInteger)));
		else if (m_Lexer.m_iToken == TK_FLOAT)
			value = SqValue::Float(-m_Lexer.m_fFloat);
		else
			Error("scalar expected : integer, float");
		break;
	default: Error("scalar expected : integer, float, or string");
	}
	Lex();
	return value;
}

static CSqTable* ConstTable(CSqVM* pVM)
{
	SqValue& consts = pVM->m_pShared->m_ConstTable;
	// The shared constant table is created on first use.
	if (consts.m_Type != eType::Table)
		consts = SqValue(new CSqTable(pVM->m_pShared));
	return consts.As<CSqTable>();
}

void CSqCompiler::ConstStatement()
{
	Lex();
	std::string name = ExpectIdentifier();
	Expect('=');
	SqValue value = ScalarConstant();
	OptionalSemicolon();
	// A const emits no code; it only adds a slot to the shared constant table at compile time.
	ConstTable(m_pVM)->NewSlot(m_pVM->m_pShared->String(name), value);
}

void CSqCompiler::EnumStatement()
{
	Lex();
	std::string name = ExpectIdentifier();
	CSqTable* pEnum = new CSqTable(m_pVM->m_pShared);
	SqValue holder(pEnum);
	Expect('{');
	// Only members without = advance the counter: enum E { A, B = 10, C } gives A = 0, B = 10 and
	// C = 1.
	int64_t next = 0;
	while (m_Lexer.m_iToken != '}')
	{
		std::string member = ExpectIdentifier();
		SqValue value;
		if (Accept('='))
			value = ScalarConstant();
		else
			value = SqValue::Integer(next++);
		pEnum->NewSlot(m_pVM->m_pShared->String(member), value);
		Accept(',');
	}
	Lex();
	// The whole enum is stored as one table constant, which Identifier resolves through its
	// required .member.
	ConstTable(m_pVM)->NewSlot(m_pVM->m_pShared->String(name), holder);
}

} // namespace Squirrel
