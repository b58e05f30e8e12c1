// Single-pass compiler from tokens to register code. Expressions are described by a
// tExp (where the value is, or how to reach it) and put into registers only when
// needed, so assignments know their target.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SqLexer.h"
#include "SqOpcodes.h"
#include "SqVM.h"

namespace Squirrel
{

enum eExpKind
{
	E_VOID,
	E_NULL,
	E_INT,
	E_FLOAT,
	E_BOOL,
	E_STRING,	// literal index
	E_LOCAL,	// named local register
	E_TEMP,		// temporary register
	E_THIS,
	E_OUTER,	// outer index
	E_FIELD,	// obj register [key register or literal]
	E_NAME,		// bare name: this.name with root fallback
	E_BASE,
};

struct tExp
{
	eExpKind kind = E_VOID;
	int64_t i = 0;
	float f = 0;
	int reg = 0;	// register, outer index or literal index
	int key = 0;	// field key: register, or literal index when keyConst
	bool keyConst = false;
	bool objIsBase = false;	// base.x: `this` is the receiver of a call
	int compareAt = -1;	// instruction index when the value is a fresh comparison result
	int arithAt = -1;	// instruction index when the value is a fresh arithmetic result
	int postIncAt = -1;	// instruction index of the copy a postfix ++/-- on a local made
};

struct tLocalVar
{
	std::string name;
	int reg;
	bool captured;
	int startPc;
};

struct tBlock
{
	size_t firstLocal;
	int firstReg;
	bool isLoop;
	bool isSwitch;
	int trapDepth;
	std::vector<int> breaks;
	std::vector<int> continues;
};

struct CFuncState
{
	CFuncState* pParent = nullptr;
	CSqFuncProto* pProto = nullptr;
	SqValue protoHolder;
	std::vector<tLocalVar> locals;
	int freeReg = 0;
	int trapDepth = 0;
	std::vector<tBlock*> blocks;
	std::map<std::pair<int, int64_t>, int> literalIndex;
	bool isTopLevel = false;
	int64_t lastLineOp = -1;
};

class CSqCompiler
{
public:
	CSqCompiler(CSqVM* pVM, const char* pSource, size_t length, const char* pSourceName);
	// The closure of the whole source; throws CSqCompileError.
	SqValue CompileChunk();

private:
	static constexpr int MAX_REGISTERS = 250;
	static constexpr int MAX_DEPTH = 200;

	// tokens
	void Lex();
	[[noreturn]] void Error(const std::string& message);
	void Expect(int token);
	bool Accept(int token);
	std::string ExpectIdentifier();
	bool IsEndOfStatement() const;
	void OptionalSemicolon();

	// code
	int Emit(uint8_t op, int a = 0, int b = 0, int c = 0, int32_t arg = 0);
	int Pc() const { return static_cast<int>(m_pFs->pProto->m_Code.size()); }
	void PatchJump(int at, int target);
	void PatchToHere(int at) { PatchJump(at, Pc()); }
	int Literal(const SqValue& value);
	int StringLiteral(const std::string& text);
	int AllocReg();
	void FreeReg(int reg);
	void FreeExp(const tExp& e);
	void ExpToReg(tExp& e, int reg);
	int ExpToNextReg(tExp& e);
	int ExpToAnyReg(tExp& e);
	void StoreTo(tExp& target, int valueReg);
	// Jump taken when the condition is false; fuses a fresh comparison into it.
	int JumpIfFalse(tExp& cond);
	// A value nobody reads: drops the copy a postfix ++/-- kept of the old value.
	void DiscardValue(const tExp& e);
	int ActiveLocalRegs() const;
	void DeclareLocal(const std::string& name, int reg);

	// scopes
	void OpenBlock(tBlock& block, bool isLoop, bool isSwitch);
	void CloseBlock(tBlock& block);
	void CloseLoop(tBlock& block, int continueTarget);
	int FindLocal(CFuncState* pFs, const std::string& name);
	int FindOuter(CFuncState* pFs, const std::string& name);
	bool FindConstant(const std::string& name, SqValue& value);

	// statements
	void Statements();
	void Statement();
	void BlockStatement();
	void IfBlock();
	void LocalDeclaration();
	void IfStatement();
	void WhileStatement();
	void DoWhileStatement();
	void ForStatement();
	void ForEachStatement();
	void SwitchStatement();
	void TryStatement();
	void ReturnStatement(bool isYield);
	void BreakContinue(bool isBreak);
	void FunctionStatement();
	void ClassStatement();
	void ConstStatement();
	void EnumStatement();
	SqValue ScalarConstant();
	void ExpressionStatement();

	// expressions
	void CommaExpression(tExp& e);
	void Expression(tExp& e);
	void Ternary(tExp& e);
	void LogicalOr(tExp& e);
	void LogicalAnd(tExp& e);
	void Binary(tExp& e, int level);
	void Unary(tExp& e);
	void UnaryInner(tExp& e);
	void Postfix(tExp& e);
	void Primary(tExp& e);
	void Call(tExp& e);
	void CallArguments(int base, int& argCount, int closing);
	void PostCallInitializer(int objReg);
	void TableLiteral(tExp& e);
	void ArrayLiteral(tExp& e);
	void FunctionExpression(tExp& e, bool lambda, const std::string& name, int boundEnv);
	void ClassExpression(tExp& e);
	void ClassBody(int classReg);
	int Attributes();
	void CompoundAssign(tExp& target, int op);
	void IncDec(tExp& e, int delta, bool prefix);
	void DeleteExpression(tExp& e);
	void Identifier(tExp& e, const std::string& name);

	CSqVM* m_pVM;
	CSqLexer m_Lexer;
	std::string m_SourceName;
	SqValue m_Source;
	CFuncState* m_pFs = nullptr;
	int64_t m_iPrevLine = 1;
	int m_iDepth = 0;
};

} // namespace Squirrel
