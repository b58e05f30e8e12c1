// The base library: functions and constants of the root table.
#include "SqNative.h"

namespace Squirrel
{

// Pushes the callee, then the receiver, then each argument, and passes a count that includes the
// receiver: with two arguments CallValue sees 3.
SqValue CallWith(CSqVM* pVM, const SqValue& function, const SqValue& thisObj, std::initializer_list<SqValue> args, bool report)
{
	pVM->Push(function);
	pVM->Push(thisObj);
	for (const SqValue& a : args)
		pVM->Push(a);
	return pVM->CallValue(function, static_cast<int64_t>(args.size()) + 1, report);
}

// The value is converted to text even when no output callback is set; with a null callback the
// text is simply dropped.
static void Write(CSqVM* pVM, SqPrintFunction function, const SqValue& value)
{
	std::string text = pVM->ToStdString(value);
	size_t length = strlen(text.c_str());
	if (function)
		function(pVM, text.c_str(), length);
}

static SqResult BasePrint(CSqVM* pVM)
{
	Write(pVM, pVM->m_pShared->m_Print, Arg(pVM, 1));
	return 0;
}

static SqResult BaseError(CSqVM* pVM)
{
	Write(pVM, pVM->m_pShared->m_Error, Arg(pVM, 1));
	return 0;
}

// Returns at once unless IsFalse accepts argument 1. ArgCount includes the receiver, so a count
// above 2 means a message was given; it is converted to a string and thrown, and otherwise the
// fixed text is thrown.
static SqResult BaseAssert(CSqVM* pVM)
{
	if (!IsFalse(Arg(pVM, 1)))
		return 0;
	if (ArgCount(pVM) > 2)
		pVM->Throw(pVM->ToStringValue(Arg(pVM, 2)));
	pVM->ThrowText("assertion failed");
}

// The size is checked before allocating, so a negative or oversized request throws instead. holder
// takes a reference straight after creation. With a second argument every element is set to it.
static SqResult BaseArray(CSqVM* pVM)
{
	int64_t size = Arg(pVM, 1).ToInteger();
	if (size < 0)
		pVM->ThrowText("negative size");
	if (size > static_cast<int64_t>(CSqArray::MAX_SIZE))
		pVM->ThrowText("not enough memory");
	CSqArray* pArray = new CSqArray(pVM->m_pShared, static_cast<size_t>(size));
	SqValue holder(pArray);
	if (ArgCount(pVM) > 2)
		for (SqValue& v : pArray->m_Values)
			v = Arg(pVM, 2);
	return Return(pVM, holder);
}

static SqResult BaseType(CSqVM* pVM)
{
	return Return(pVM, pVM->m_pShared->String(TypeName(Arg(pVM, 1).m_Type)));
}

// The top frame is this native call itself, so the frame below it holds the caller's closure; with
// fewer than two frames nothing is returned.
static SqResult BaseCallee(CSqVM* pVM)
{
	if (pVM->m_Frames.size() < 2)
		return 0;
	return Return(pVM, pVM->m_Frames[pVM->m_Frames.size() - 2].closure);
}

// The optional second argument names the chunk and defaults to "unnamedbuffer". On failure only
// the compiler's message is thrown; the line and column are dropped.
static SqResult BaseCompileString(CSqVM* pVM)
{
	CSqString* pSource = Arg(pVM, 1).As<CSqString>();
	std::string name = ArgCount(pVM) > 2 ? pVM->ToStdString(Arg(pVM, 2)) : "unnamedbuffer";
	SqValue closure;
	std::string error;
	int64_t line, column;
	if (!Compile(pVM, pSource->Data(), pSource->m_uiLength, name.c_str(), closure, error, line, column))
		pVM->ThrowText(error);
	return Return(pVM, closure);
}

// The new VM shares this VM's shared state and copies its root table, error handler and foreign
// pointer; argument 1 is only stored as the thread function, not called.
static SqResult BaseNewThread(CSqVM* pVM)
{
	CSqVM* pThread = new CSqVM(pVM->m_pShared, 1024);
	SqValue holder(pThread);
	pThread->m_RootTable = pVM->m_RootTable;
	pThread->m_ErrorHandler = pVM->m_ErrorHandler;
	pThread->m_ThreadFunction = Arg(pVM, 1);
	pThread->m_pForeignPointer = pVM->m_pForeignPointer;
	return Return(pVM, holder);
}

// Refused on a root VM and on one already suspended. Otherwise it only records the optional value,
// raises m_bSuspendRequested and returns normally.
static SqResult BaseSuspend(CSqVM* pVM)
{
	if (pVM->m_bIsRoot)
		pVM->ThrowText("cannot suspend through native calls/metamethods");
	if (pVM->m_State == SQ_VMSTATE_SUSPENDED)
		pVM->ThrowText("cannot suspend an already suspended vm");
	pVM->m_SuspendValue = ArgCount(pVM) > 1 ? Arg(pVM, 1) : SqValue();
	pVM->m_bSuspendRequested = true;
	return 0;
}

static SqResult BaseSetErrorHandler(CSqVM* pVM)
{
	pVM->m_ErrorHandler = Arg(pVM, 1);
	return 0;
}

static SqResult BaseSetDebugHook(CSqVM* pVM)
{
	pVM->m_pShared->m_DebugHook = Arg(pVM, 1);
	return 0;
}

static SqResult BaseEnableDebugInfo(CSqVM* pVM)
{
	pVM->m_pShared->m_bDebugInfo = !IsFalse(Arg(pVM, 1));
	return 0;
}

// Level 0 is the innermost frame: with three frames, level 0 reads m_Frames[2], level 2 reads
// m_Frames[0], and level 3 or a negative level gives a null value. Native frames report only a
// name, "NATIVE" and line -1.
SqValue StackInfos(CSqVM* pVM, int64_t level)
{
	if (level < 0 || level >= static_cast<int64_t>(pVM->m_Frames.size()))
		return SqValue();
	const tSqFrame& frame = pVM->m_Frames[pVM->m_Frames.size() - 1 - static_cast<size_t>(level)];
	CSqShared* pShared = pVM->m_pShared;
	CSqTable* pInfo = new CSqTable(pShared);
	SqValue holder(pInfo);
	if (frame.flags & FRAME_NATIVE)
	{
		CSqNativeClosure* pNative = frame.closure.As<CSqNativeClosure>();
		pInfo->NewSlot(pShared->String("func"), pNative->m_Name.IsNull() ? pShared->String("unknown") : pNative->m_Name);
		pInfo->NewSlot(pShared->String("src"), pShared->String("NATIVE"));
		pInfo->NewSlot(pShared->String("line"), SqValue::Integer(-1));
		return holder;
	}
	CSqClosure* pClosure = frame.closure.As<CSqClosure>();
	CSqFuncProto* pProto = pClosure->Proto();
	pInfo->NewSlot(pShared->String("func"), pProto->m_Name.IsNull() ? pShared->String("unknown") : pProto->m_Name);
	pInfo->NewSlot(pShared->String("src"), pProto->m_Source);
	int32_t pc = frame.pc > 0 ? frame.pc - 1 : 0;
	int64_t line = pProto->m_Lines.empty() ? 0 : pProto->m_Lines[static_cast<size_t>(pc) < pProto->m_Lines.size() ? pc : pProto->m_Lines.size() - 1];
	pInfo->NewSlot(pShared->String("line"), SqValue::Integer(line));
	CSqTable* pLocals = new CSqTable(pShared);
	SqValue localsHolder(pLocals);
	// Names starting with '@' are skipped. A local is listed only while pc lies in [startPc,
	// endPc), where endPc -1 means the range was never closed. Its value is read at the frame base
	// plus its register.
	for (const tSqLocalInfo& local : pProto->m_Locals)
	{
		const char* pName = local.name.As<CSqString>()->Data();
		if (pName[0] == '@')
			continue;
		if (local.startPc <= pc && (local.endPc < 0 || pc < local.endPc))
			pLocals->NewSlot(local.name, pVM->m_Stack[frame.base + local.reg]);
	}
	for (size_t i = 0; i < pProto->m_Outers.size(); ++i)
		pLocals->NewSlot(pProto->m_Outers[i].name, pClosure->m_Outers[i].As<CSqOuter>()->Get());
	pInfo->NewSlot(pShared->String("locals"), localsHolder);
	return holder;
}

static SqResult BaseGetStackInfos(CSqVM* pVM)
{
	return Return(pVM, StackInfos(pVM, Arg(pVM, 1).ToInteger()));
}

static SqResult BaseGetRootTable(CSqVM* pVM)
{
	return Return(pVM, pVM->m_RootTable);
}

static SqResult BaseSetRootTable(CSqVM* pVM)
{
	SqValue old = pVM->m_RootTable;
	pVM->m_RootTable = Arg(pVM, 1);
	return Return(pVM, old);
}

static SqResult BaseGetConstTable(CSqVM* pVM)
{
	return Return(pVM, pVM->m_pShared->m_ConstTable);
}

static SqResult BaseSetConstTable(CSqVM* pVM)
{
	SqValue old = pVM->m_pShared->m_ConstTable;
	pVM->m_pShared->m_ConstTable = Arg(pVM, 1);
	return Return(pVM, old);
}

static SqResult BaseCollectGarbage(CSqVM* pVM)
{
	return Return(pVM, SqValue::Integer(pVM->m_pShared->Collect()));
}

// Passing a vector makes Collect only gather the unreachable objects, so they stay alive in the
// returned array. Outers and function prototypes are left out, and with nothing unreachable no
// value is returned.
static SqResult BaseResurrectUnreachable(CSqVM* pVM)
{
	std::vector<SqValue> unreachable;
	pVM->m_pShared->Collect(&unreachable);
	if (unreachable.empty())
		return 0;
	CSqArray* pArray = new CSqArray(pVM->m_pShared);
	SqValue holder(pArray);
	for (SqValue& v : unreachable)
		if (v.m_Type != eType::Outer && v.m_Type != eType::FuncProto)
			pArray->m_Values.push_back(v);
	return Return(pVM, holder);
}

static SqResult BaseDummy(CSqVM*)
{
	return 0;
}

// Each entry gives the name, the native, the argument count including the receiver (negative on
// the entries that take optional arguments) and a type mask. The all-null entry ends the list.
static const tSqRegFunction BASE_FUNCTIONS[] = {
	{"seterrorhandler", BaseSetErrorHandler, 2, ".c|o"},
	{"setdebughook", BaseSetDebugHook, 2, ".c|o"},
	{"enabledebuginfo", BaseEnableDebugInfo, 2, nullptr},
	{"getstackinfos", BaseGetStackInfos, 2, ".n"},
	{"getroottable", BaseGetRootTable, 1, nullptr},
	{"setroottable", BaseSetRootTable, 2, ".t|o"},
	{"getconsttable", BaseGetConstTable, 1, nullptr},
	{"setconsttable", BaseSetConstTable, 2, ".t"},
	{"assert", BaseAssert, -2, nullptr},
	{"print", BasePrint, 2, nullptr},
	{"error", BaseError, 2, nullptr},
	{"compilestring", BaseCompileString, -2, ".ss"},
	{"newthread", BaseNewThread, 2, ".c"},
	{"suspend", BaseSuspend, -1, nullptr},
	{"array", BaseArray, -2, ".n"},
	{"type", BaseType, 2, nullptr},
	{"callee", BaseCallee, 1, nullptr},
	{"dummy", BaseDummy, 1, nullptr},
	{"collectgarbage", BaseCollectGarbage, 1, nullptr},
	{"resurrectunreachable", BaseResurrectUnreachable, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// Builds one bitmask per argument position. Letters joined by '|' are OR-ed into one position, and
// '.' makes it accept any type. Trace ".c|o": '.' pushes 0xFFFFFFFF; 'c' waits because '|'
// follows; 'o' adds SQOT_NULL and is pushed, giving two checks. A null mask leaves no checks. An
// unknown character returns false and keeps the checks built so far.
bool CompileTypeMask(const char* pMask, std::vector<uint32_t>& checks)
{
	checks.clear();
	if (!pMask)
		return true;
	uint32_t mask = 0;
	for (const char* p = pMask;; ++p)
	{
		char c = *p;
		if (c == '|')
			continue;
		uint32_t bit = 0;
		switch (c)
		{
		case 'o': bit = SQOT_NULL; break;
		case 'i': bit = SQOT_INTEGER; break;
		case 'f': bit = SQOT_FLOAT; break;
		case 'n': bit = SQOT_INTEGER | SQOT_FLOAT; break;
		case 's': bit = SQOT_STRING; break;
		case 't': bit = SQOT_TABLE; break;
		case 'a': bit = SQOT_ARRAY; break;
		case 'u': bit = SQOT_USERDATA; break;
		case 'c': bit = SQOT_CLOSURE | SQOT_NATIVECLOSURE; break;
		case 'b': bit = SQOT_BOOL; break;
		case 'g': bit = SQOT_GENERATOR; break;
		case 'p': bit = SQOT_USERPOINTER; break;
		case 'v': bit = SQOT_THREAD; break;
		case 'x': bit = SQOT_INSTANCE; break;
		case 'y': bit = SQOT_CLASS; break;
		case 'r': bit = SQOT_WEAKREF; break;
		case '.': bit = 0xFFFFFFFF; break;
		case ' ': continue;
		case 0: return true;
		default: return false;
		}
		mask = bit == 0xFFFFFFFF ? bit : (mask == 0xFFFFFFFF ? mask : mask | bit);
		if (p[1] != '|')
		{
			checks.push_back(mask);
			mask = 0;
		}
	}
}

SqValue NewNative(CSqVM* pVM, const tSqRegFunction& function)
{
	CSqNativeClosure* pNative = new CSqNativeClosure(pVM->m_pShared, function.function);
	SqValue holder(pNative);
	pNative->m_iParamsCheck = function.paramsCheck;
	CompileTypeMask(function.pTypeMask, pNative->m_TypeChecks);
	pNative->m_Name = pVM->m_pShared->String(function.pName);
	return holder;
}

void RegisterFunctions(CSqVM* pVM, CSqTable* pTable, const tSqRegFunction* pFunctions)
{
	for (const tSqRegFunction* p = pFunctions; p->pName; ++p)
		pTable->NewSlot(pVM->m_pShared->String(p->pName), NewNative(pVM, *p));
}

void RegisterBaseLibrary(CSqVM* pVM)
{
	CSqTable* pRoot = pVM->m_RootTable.As<CSqTable>();
	RegisterFunctions(pVM, pRoot, BASE_FUNCTIONS);
	CSqShared* pShared = pVM->m_pShared;
	pRoot->NewSlot(pShared->String("_versionnumber_"), SqValue::Integer(320));
	pRoot->NewSlot(pShared->String("_version_"), pShared->String("Squirrel 3.2 stable"));
	pRoot->NewSlot(pShared->String("_charsize_"), SqValue::Integer(1));
	pRoot->NewSlot(pShared->String("_intsize_"), SqValue::Integer(8));
	pRoot->NewSlot(pShared->String("_floatsize_"), SqValue::Integer(4));
}

} // namespace Squirrel
