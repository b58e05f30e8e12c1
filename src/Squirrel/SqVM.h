// The shared state of a VM and its threads, and one thread of execution (CSqVM).
//
// Script-to-script calls push frames on the thread's own stack and never recurse on
// the C stack; natives, metamethods and host calls enter Execute again (bounded).
// Runtime errors travel as CSqException inside the library and never leave it.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "SqObjects.h"

namespace Squirrel
{

struct CSqException
{
};

class CSqShared
{
public:
	CSqShared();
	~CSqShared();

	CSqString* Intern(const char* pText, size_t length);
	// The interned concatenation of two byte runs, copied once.
	CSqString* Concat(const char* pA, size_t lengthA, const char* pB, size_t lengthB);
	void Unintern(CSqString* pString);
	CSqString* Insert(CSqString* pString);
	SqValue String(const char* pText, size_t length) { return SqValue(Intern(pText, length)); }
	SqValue String(const char* pText) { return String(pText, strlen(pText)); }
	SqValue String(const std::string& text) { return String(text.data(), text.size()); }

	// Frees unreachable cycles; returns how many objects went.
	int64_t Collect(std::vector<SqValue>* pUnreachable = nullptr);
	void FreeEverything();

	// interned strings
	std::vector<CSqString*> m_Strings;
	size_t m_uiStringCount = 0;

	static constexpr size_t MAX_OBJECTS = size_t(1) << 22;
	static constexpr size_t MAX_STRING_BYTES = size_t(1) << 30;

	CSqObject* m_pGcHead = nullptr;
	size_t m_uiTracked = 0;
	size_t m_uiStringBytes = 0;

	SqValue m_MetaNames[MT_COUNT];
	SqValue m_ConstructorName;
	SqValue m_OutOfMemory;	// made up front: there may be no memory for it later
	SqValue m_ConstTable;
	SqValue m_Registry;
	// default delegates
	SqValue m_NumberDelegate, m_StringDelegate, m_TableDelegate, m_ArrayDelegate, m_ClosureDelegate,
		m_GeneratorDelegate, m_ThreadDelegate, m_ClassDelegate, m_InstanceDelegate, m_WeakRefDelegate;

	SqPrintFunction m_Print = nullptr;
	SqPrintFunction m_Error = nullptr;
	SqCompileErrorFunction m_CompileError = nullptr;
	bool m_bDebugInfo = false;
	SqValue m_DebugHook;
	CSqVM* m_pRootVM = nullptr;
	bool m_bClosing = false;
	int m_iNativeDepth = 0;	// nested Execute calls over all threads (C recursion)
	// Instruction budget of the host's current entry (SetInstructionBudget).
	bool m_bBudget = false;
	int64_t m_iInstructionsLeft = 0;
};

struct tSqFrame
{
	SqValue closure;	// CSqClosure or CSqNativeClosure
	int64_t base;		// stack index of register 0 (`this`)
	int64_t target;		// stack index that receives the result, -1 none
	int32_t pc = 0;
	uint8_t flags = 0;
	CSqGenerator* pGenerator = nullptr;	// the generator this frame runs, if any
	int64_t savedTop = 0;	// caller's top to restore (native frames)
};

constexpr uint8_t FRAME_ROOT = 1;		// return leaves Execute
constexpr uint8_t FRAME_CONSTRUCTOR = 2;	// result is `this`
constexpr uint8_t FRAME_NATIVE = 4;

class CSqVM : public CSqObject
{
public:
	static constexpr int64_t MAX_STACK = int64_t(1) << 21;
	static constexpr int MAX_NATIVE_DEPTH = 100;

	CSqVM(CSqShared* pShared, int64_t stackSize);
	~CSqVM() override;
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;

	// ---- stack for natives and the host
	void EnsureStack(int64_t size);
	void Push(const SqValue& value)
	{
		if (m_iTop >= static_cast<int64_t>(m_Stack.size()))
			EnsureStack(m_iTop + 1);
		m_Stack[m_iTop++] = value;
	}
	void Push(SqValue&& value)
	{
		if (m_iTop >= static_cast<int64_t>(m_Stack.size()))
			EnsureStack(m_iTop + 1);
		m_Stack[m_iTop++] = std::move(value);
	}
	void Pop(int64_t count);
	// Absolute index of an API index of the current native frame; -1 when invalid.
	int64_t AbsIndex(int64_t index) const;
	SqValue& At(int64_t absIndex) { return m_Stack[absIndex]; }

	// ---- errors
	[[noreturn]] void Throw(const SqValue& error);
	[[noreturn]] void ThrowText(const std::string& text);
	[[noreturn]] void ThrowFormat(const char* pFormat, ...) __attribute__((format(printf, 2, 3)));

	// ---- calls: arguments (`this` first) are the top `argCount` values; they are popped.
	// Throws on error. With `report`, an escaping error is given to the error handler.
	SqValue CallValue(const SqValue& function, int64_t argCount, bool report);
	SqValue Call0(const SqValue& function, const SqValue& thisObj);
	SqValue Call1(const SqValue& function, const SqValue& thisObj, const SqValue& arg);
	SqValue Call2(const SqValue& function, const SqValue& thisObj, const SqValue& a1, const SqValue& a2);

	// ---- value operations (throwing the language's errors)
	bool Get(const SqValue& obj, const SqValue& key, SqValue& result, bool raw, bool bareName, bool throwMissing);
	// With `softMissing` a missing key answers false instead of raising.
	bool Set(const SqValue& obj, const SqValue& key, const SqValue& value, bool raw, bool softMissing);
	void NewSlot(const SqValue& obj, const SqValue& key, const SqValue& value, bool isStatic);
	SqValue DeleteSlot(const SqValue& obj, const SqValue& key);
	SqValue Arith(int op, const SqValue& a, const SqValue& b);
	SqValue Bitwise(int op, const SqValue& a, const SqValue& b);
	int64_t Compare(const SqValue& a, const SqValue& b);
	static bool Equal(const SqValue& a, const SqValue& b);
	SqValue ToStringValue(const SqValue& value);
	std::string ToStdString(const SqValue& value);
	SqValue TypeOf(const SqValue& value);
	SqValue Clone(const SqValue& value);
	bool In(const SqValue& key, const SqValue& obj);
	SqValue CreateInstance(CSqClass* pClass);
	SqValue DefaultDelegate(const SqValue& value);
	bool GetMetaMethod(const SqValue& obj, eMetaMethod mt, SqValue& method);
	SqValue Negate(const SqValue& value);
	SqValue ResumeGenerator(CSqGenerator* pGenerator);
	SqValue MakeClosure(CSqFuncProto* pProto, int64_t base, const SqValue& parent);
	SqValue RootTable() const { return m_RootTable; }
	void CloseOuters(int64_t fromIndex);
	// Calls the debug hook (if any) with an event of the innermost script frame.
	void DebugEvent(char event, int64_t line);
	bool m_bInDebugHook = false;
	// Drops every frame and stack value (a thread going idle).
	void ClearReferencesOfStack();

	// ---- execution
	void Execute(size_t entryDepth, bool report);
	// Calls the value at absolute stack index `funcIndex` with `argCount` values after
	// it; result into `target` (absolute, -1 none). Script closures get a frame and run
	// in the current Execute unless `enter`; natives run at once.
	bool StartCall(const SqValue& function, int64_t funcIndex, int64_t argCount, int64_t target, bool enter);
	void CallNative(CSqNativeClosure* pNative, int64_t funcIndex, int64_t argCount, int64_t target);
	void CallErrorHandler(const SqValue& error);
	std::string DescribeForError(const SqValue& value);

	CSqShared* m_pShared;
	std::vector<SqValue> m_Stack;
	int64_t m_iTop = 0;
	int64_t m_iApiBase = 0;	// stack index of API index 1
	std::deque<tSqFrame> m_Frames;	// a deque: frames keep their address while others are pushed
	std::vector<tSqTrap> m_Traps;
	CSqOuter* m_pOpenOuters = nullptr;
	SqValue m_RootTable;
	SqValue m_ErrorHandler;
	SqValue m_LastError;
	bool m_bErrorReported = false;
	int m_iExecuteDepth = 0;	// Execute calls active on this thread
	void* m_pForeignPointer = nullptr;

	// threads
	eSqVMState m_State = SQ_VMSTATE_IDLE;
	bool m_bSuspendRequested = false;
	SqValue m_SuspendValue;
	int64_t m_iSuspendTarget = -1;
	bool m_bIsRoot = false;
	bool m_bPendingThrow = false;	// wakeupthrow: raise m_LastError on resuming
	SqValue m_ThreadFunction;

	// execution internals
	void Run(size_t entryDepth);
	bool HandleException(size_t entryDepth, bool report);
	void UnwindFrame();
	bool PushScriptFrame(CSqClosure* pClosure, int64_t funcIndex, int64_t argCount, int64_t target, uint8_t flags);
	void ForEach(const tSqInstruction& i, int64_t base, int32_t& pc);
	CSqOuter* FindOuter(int64_t stackIndex);
};

// Registration helpers for built-in natives.
struct tSqRegFunction
{
	const char* pName;
	SqNativeFunction function;
	int64_t paramsCheck;
	const char* pTypeMask;
};
void RegisterFunctions(CSqVM* pVM, CSqTable* pTable, const tSqRegFunction* pFunctions);
SqValue NewNative(CSqVM* pVM, const tSqRegFunction& function);
bool CompileTypeMask(const char* pMask, std::vector<uint32_t>& checks);
uint32_t TypeBit(eType type);

void RegisterBaseLibrary(CSqVM* pVM);
void CreateDefaultDelegates(CSqVM* pVM);
std::string FormatFloat(float value);	// %g of the widened value
std::string FormatFloatForError(float value);	// %.14g

// Compiles into a closure; on error returns false with message, line and column.
bool Compile(CSqVM* pVM, const char* pSource, size_t length, const char* pSourceName, SqValue& closure,
	std::string& error, int64_t& line, int64_t& column);

} // namespace Squirrel
