// Threads of execution: the value stack, frames, calls, errors and their unwinding.
#include "SqVM.h"

#include <cstdarg>
#include <new>

namespace Squirrel
{

// A requested stack size below 64 slots is raised to 64, so a request of 10 yields 64 slots while
// a request of 200 keeps 200; Track runs only after the stack exists.
CSqVM::CSqVM(CSqShared* pShared, int64_t stackSize) : CSqObject(eType::Thread), m_pShared(pShared)
{
	m_Stack.resize(static_cast<size_t>(stackSize < 64 ? 64 : stackSize));
	Track(pShared);
}

CSqVM::~CSqVM()
{
	// Closing every open outer from index 0 copies each captured register into its cell before the
	// stack vector is destroyed.
	CloseOuters(0);
}

void CSqVM::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	// The whole stack vector is walked, including slots above m_iTop, so anything left there is
	// still reported as reachable.
	for (const SqValue& v : m_Stack)
		if (v.IsRefCounted())
			visit(v.m_pObject, pUser);
	for (const tSqFrame& f : m_Frames)
		if (f.closure.IsRefCounted())
			visit(f.closure.m_pObject, pUser);
	// The five thread-owned values are visited the same way as stack slots, each only when it is
	// reference counted.
	for (const SqValue* p : {&m_RootTable, &m_ErrorHandler, &m_LastError, &m_SuspendValue, &m_ThreadFunction})
		if (p->IsRefCounted())
			visit(p->m_pObject, pUser);
}

void CSqVM::ClearReferences()
{
	// Outers are closed first, while the registers still hold the values the cells copy; only then
	// are the frames, traps and slots dropped.
	CloseOuters(0);
	m_Frames.clear();
	m_Traps.clear();
	for (SqValue& v : m_Stack)
		v.Reset();
	m_iTop = 0;
	m_RootTable.Reset();
	m_ErrorHandler.Reset();
	m_LastError.Reset();
	m_SuspendValue.Reset();
	m_ThreadFunction.Reset();
}

// Unlike ClearReferences, this keeps the root table, error handler, last error and thread
// function, and also resets the API base and suspend state so the thread can start again from
// empty.
void CSqVM::ClearReferencesOfStack()
{
	CloseOuters(0);
	m_Frames.clear();
	m_Traps.clear();
	for (SqValue& v : m_Stack)
		v.Reset();
	m_iTop = 0;
	m_iApiBase = 0;
	m_iSuspendTarget = -1;
	m_bSuspendRequested = false;
}

// ---- stack ------------------------------------------------------------------------------

void CSqVM::EnsureStack(int64_t size)
{
	// The stack grows only when the request exceeds its size, then doubles until it fits: size 64
	// and request 200 goes 128, then 256. A request above MAX_STACK raises a script error instead.
	if (size <= static_cast<int64_t>(m_Stack.size()))
		return;
	if (size > MAX_STACK)
		ThrowText("stack overflow");
	size_t newSize = m_Stack.size() * 2;
	while (static_cast<int64_t>(newSize) < size)
		newSize *= 2;
	m_Stack.resize(newSize);
}

void CSqVM::Pop(int64_t count)
{
	// Popping stops at the API base of the current native frame, so a count larger than the
	// frame's values empties only that frame; each popped slot is reset to drop its reference.
	while (count-- > 0 && m_iTop > m_iApiBase)
		m_Stack[--m_iTop].Reset();
}

int64_t CSqVM::AbsIndex(int64_t index) const
{
	// Positive indices count from the API base, with 1 as the first slot; negative ones count back
	// from the top, with -1 as the last. With base 10 and top 13: 1 gives 10, -1 gives 12, 4 gives
	// 13 and is rejected. Zero is always invalid.
	int64_t abs = index > 0 ? m_iApiBase + index - 1 : m_iTop + index;
	if (index == 0 || abs < m_iApiBase || abs >= m_iTop)
		return -1;
	return abs;
}

// ---- errors -----------------------------------------------------------------------------

void CSqVM::Throw(const SqValue& error)
{
	// The error travels in m_LastError and the exception object is empty; clearing the reported
	// flag lets the next reporting point pass it to the handler exactly once.
	m_LastError = error;
	m_bErrorReported = false;
	throw CSqException();
}

void CSqVM::ThrowText(const std::string& text)
{
	Throw(m_pShared->String(text));
}

void CSqVM::ThrowFormat(const char* pFormat, ...)
{
	// vsnprintf truncates longer messages to 511 characters plus the terminator.
	char buffer[512];
	va_list args;
	va_start(args, pFormat);
	vsnprintf(buffer, sizeof(buffer), pFormat, args);
	va_end(args);
	ThrowText(buffer);
}

std::string CSqVM::DescribeForError(const SqValue& value)
{
	std::string text;
	switch (value.m_Type)
	{
	// Strings are copied by length, so embedded zero bytes survive; every description is then cut
	// to 50 bytes.
	case eType::String: text.assign(value.As<CSqString>()->Data(), value.As<CSqString>()->m_uiLength); break;
	case eType::Integer: text = std::to_string(value.m_iValue); break;
	case eType::Float: text = FormatFloatForError(value.m_fValue); break;
	default: text = TypeName(value.m_Type); break;
	}
	if (text.size() > 50)
		text.resize(50);
	return text;
}

void CSqVM::CallErrorHandler(const SqValue& error)
{
	if (m_ErrorHandler.IsNull())
		return;
	// The handler is copied because the call may replace m_ErrorHandler. Errors raised inside it
	// are swallowed, and m_LastError is restored so the original error stays in place.
	SqValue handler = m_ErrorHandler;
	SqValue saved = m_LastError;
	try
	{
		Push(handler);
		Push(m_RootTable);
		Push(error);
		// The argument count of 2 covers the root table as `this` and the error value.
		CallValue(handler, 2, false);
	}
	catch (CSqException&)
	{
	}
	m_LastError = saved;
}

void CSqVM::DebugEvent(char event, int64_t line)
{
	SqValue hook = m_pShared->m_DebugHook;
	// The hook is skipped while it is already running (no recursion), when there is no frame, or
	// when the innermost frame is native and so has no prototype or line table.
	if (hook.IsNull() || m_bInDebugHook || m_Frames.empty() || (m_Frames.back().flags & FRAME_NATIVE))
		return;
	CSqFuncProto* pProto = m_Frames.back().closure.As<CSqClosure>()->Proto();
	if (line < 0)
	{
		size_t pc = m_Frames.back().pc > 0 ? static_cast<size_t>(m_Frames.back().pc - 1) : 0;
		line = pc < pProto->m_Lines.size() ? pProto->m_Lines[pc] : 0;
	}
	m_bInDebugHook = true;
	SqValue saved = m_LastError;
	try
	{
		Push(hook);
		Push(m_RootTable);
		Push(SqValue::Integer(event));
		Push(pProto->m_Source);
		Push(SqValue::Integer(line));
		Push(pProto->m_Name);
		// The count of five is `this` (the root table), the event code, the source, the line and
		// the function name.
		CallValue(hook, 5, false);
	}
	catch (CSqException&)
	{
	}
	m_LastError = saved;
	m_bInDebugHook = false;
}

// ---- outers -----------------------------------------------------------------------------

CSqOuter* CSqVM::FindOuter(int64_t stackIndex)
{
	CSqOuter** ppLink = &m_pOpenOuters;
	// The open list is sorted by stack index, highest first, so each slot has at most one cell.
	// With a list of 9,5,2, index 5 returns the existing cell, and index 7 splices a new cell in
	// between 9 and 5.
	while (*ppLink && (*ppLink)->m_iStackIndex > stackIndex)
		ppLink = &(*ppLink)->m_pNextOpen;
	if (*ppLink && (*ppLink)->m_iStackIndex == stackIndex)
		return *ppLink;
	CSqOuter* pOuter = new CSqOuter();
	pOuter->Track(m_pShared);
	pOuter->m_pThread = this;
	pOuter->m_iStackIndex = stackIndex;
	pOuter->m_pNextOpen = *ppLink;
	*ppLink = pOuter;
	// the open list holds a reference so the cell lives while its register does
	pOuter->AddRef();
	return pOuter;
}

void CSqVM::CloseOuters(int64_t fromIndex)
{
	// Because the list is sorted highest first, closing every cell at or above fromIndex only ever
	// removes from the head. Each cell copies its register, detaches from the thread and drops the
	// list's reference.
	while (m_pOpenOuters && m_pOpenOuters->m_iStackIndex >= fromIndex)
	{
		CSqOuter* pOuter = m_pOpenOuters;
		m_pOpenOuters = pOuter->m_pNextOpen;
		pOuter->m_Closed = m_Stack[pOuter->m_iStackIndex];
		pOuter->m_pThread = nullptr;
		pOuter->m_pNextOpen = nullptr;
		pOuter->Release();
	}
}

SqValue CSqVM::MakeClosure(CSqFuncProto* pProto, int64_t base, const SqValue& parent)
{
	CSqClosure* pParent = parent.As<CSqClosure>();
	CSqClosure* pClosure = new CSqClosure(m_pShared, pProto);
	SqValue result(pClosure);
	pClosure->m_Outers.reserve(pProto->m_Outers.size());
	for (const tSqOuterInfo& info : pProto->m_Outers)
	{
		// A capture of a local shares the open cell for that register of the frame at `base`; any
		// other capture reuses the parent closure's cell at that index.
		if (info.fromLocal)
			pClosure->m_Outers.emplace_back(FindOuter(base + info.index));
		else
			pClosure->m_Outers.push_back(pParent->m_Outers[info.index]);
	}
	pClosure->m_Root = pParent->m_Root;
	return result;
}

// ---- calls ------------------------------------------------------------------------------

bool CSqVM::PushScriptFrame(CSqClosure* pClosure, int64_t funcIndex, int64_t argCount, int64_t target, uint8_t flags)
{
	CSqFuncProto* pProto = pClosure->Proto();
	// Register 0 (`this`) sits just after the function slot. argCount and m_iParams both count
	// `this`.
	int64_t base = funcIndex + 1;
	int64_t params = pProto->m_iParams;
	EnsureStack(base + pProto->m_iMaxStack + 1);
	if (pProto->m_bVarargs)
	{
		// The last parameter slot receives an array of the extra arguments. With params 3 and
		// argCount 5, fixed is 2, the values in registers 2..4 move into a 3-element array, and
		// register 2 then holds that array.
		int64_t fixed = params - 1;
		if (argCount < fixed)
			ThrowFormat("wrong number of parameters (%lld passed, at least %lld required)", static_cast<long long>(argCount),
				static_cast<long long>(fixed));
		CSqArray* pVarargs = new CSqArray(m_pShared, static_cast<size_t>(argCount - fixed));
		SqValue holder(pVarargs);
		for (int64_t i = fixed; i < argCount; ++i)
		{
			pVarargs->m_Values[i - fixed] = std::move(m_Stack[base + i]);
		}
		m_Stack[base + fixed] = holder;
	}
	else if (argCount != params)
	{
		int64_t defaults = pProto->m_iDefaults;
		// Missing trailing parameters come from the closure's defaults when the shortfall fits.
		// With params 4 and defaults 2: argCount 2 fills registers 2 and 3 from defaults 0 and 1,
		// argCount 3 fills register 3 from default 1, and argCount 1 or 5 throws.
		if (defaults && argCount < params && argCount >= params - defaults)
		{
			for (int64_t i = argCount; i < params; ++i)
				m_Stack[base + i] = pClosure->m_Defaults[i - (params - defaults)];
		}
		else
			ThrowFormat("wrong number of parameters (%lld passed, %lld required)", static_cast<long long>(argCount),
				static_cast<long long>(params));
	}
	if (!pClosure->m_Env.IsNull())
		m_Stack[base] = pClosure->m_Env.As<CSqWeakRef>()->Get();
	if (pProto->m_bGenerator)
	{
		// A generator call runs no code. The registers above the parameters are cleared and the
		// whole window moves into the new generator, which becomes the result; false tells the
		// caller that no frame was pushed.
		for (int64_t i = params; i < pProto->m_iMaxStack; ++i)
			m_Stack[base + i].Reset();
		CSqGenerator* pGenerator = new CSqGenerator(m_pShared, pClosure);
		SqValue holder(pGenerator);
		pGenerator->m_Stack.resize(pProto->m_iMaxStack);
		for (int64_t i = 0; i < pProto->m_iMaxStack; ++i)
			pGenerator->m_Stack[i] = std::move(m_Stack[base + i]);
		if (target >= 0)
			m_Stack[target] = holder;
		return false;
	}
	// Nesting is capped at MAX_STACK / 8 frames, which is 262144.
	if (m_Frames.size() > static_cast<size_t>(MAX_STACK / 8))
		ThrowText("stack overflow");
	tSqFrame& frame = m_Frames.emplace_back();
	frame.closure = SqValue(pClosure);
	frame.base = base;
	frame.target = target;
	frame.flags = flags;
	// The top is set to the end of the register window, so values pushed later land above the
	// locals.
	m_iTop = base + pProto->m_iMaxStack;
	return true;
}

uint32_t TypeBit(eType type)
{
	switch (type)
	{
	case eType::Null: return SQOT_NULL;
	case eType::Integer: return SQOT_INTEGER;
	case eType::Float: return SQOT_FLOAT;
	case eType::Bool: return SQOT_BOOL;
	case eType::String: return SQOT_STRING;
	case eType::Table: return SQOT_TABLE;
	case eType::Array: return SQOT_ARRAY;
	case eType::UserData: return SQOT_USERDATA;
	case eType::Closure: return SQOT_CLOSURE;
	case eType::NativeClosure: return SQOT_NATIVECLOSURE;
	case eType::Generator: return SQOT_GENERATOR;
	case eType::UserPointer: return SQOT_USERPOINTER;
	case eType::Thread: return SQOT_THREAD;
	case eType::Class: return SQOT_CLASS;
	case eType::Instance: return SQOT_INSTANCE;
	case eType::WeakRef: return SQOT_WEAKREF;
	// A type without a bit maps to 0 and so matches no type mask.
	default: return 0;
	}
}

static std::string MaskNames(uint32_t mask)
{
	static const struct
	{
		uint32_t bit;
		const char* pName;
	} NAMES[] = {{SQOT_NULL, "null"}, {SQOT_INTEGER, "integer"}, {SQOT_FLOAT, "float"}, {SQOT_BOOL, "bool"},
		{SQOT_STRING, "string"}, {SQOT_TABLE, "table"}, {SQOT_ARRAY, "array"}, {SQOT_USERDATA, "userdata"},
		{SQOT_CLOSURE, "closure"}, {SQOT_NATIVECLOSURE, "native closure"}, {SQOT_GENERATOR, "generator"},
		{SQOT_USERPOINTER, "userpointer"}, {SQOT_THREAD, "thread"}, {SQOT_CLASS, "class"}, {SQOT_INSTANCE, "instance"},
		{SQOT_WEAKREF, "weakref"}};
	std::string text;
	// Names are joined with '|' in table order, so a mask with the integer and float bits reads
	// "integer|float".
	for (const auto& n : NAMES)
		if (mask & n.bit)
		{
			if (!text.empty())
				text += '|';
			text += n.pName;
		}
	return text;
}

void CSqVM::CallNative(CSqNativeClosure* pNative, int64_t funcIndex, int64_t argCount, int64_t target)
{
	int64_t base = funcIndex + 1;
	int64_t check = pNative->m_iParamsCheck;
	// A positive check requires exactly that many arguments (`this` included), a negative one
	// requires at least its absolute value, and 0 accepts any count; for example, -2 accepts 2 or
	// more.
	if ((check > 0 && argCount != check) || (check < 0 && argCount < -check))
		ThrowText("wrong number of parameters");
	size_t checks = pNative->m_TypeChecks.size();
	for (size_t i = 0; i < checks && static_cast<int64_t>(i) < argCount; ++i)
	{
		uint32_t mask = pNative->m_TypeChecks[i];
		// Only arguments covered by both the check list and argCount are tested, and an all-ones
		// mask accepts any type.
		if (mask != 0xFFFFFFFF && !(TypeBit(m_Stack[base + i].m_Type) & mask))
			ThrowFormat("parameter %d has an invalid type '%s' ; expected: '%s'", static_cast<int>(i),
				TypeName(m_Stack[base + i].m_Type), MaskNames(mask).c_str());
	}
	int64_t savedTop = m_iTop;
	int64_t savedApiBase = m_iApiBase;
	// The native sees exactly its arguments, with its bound outers pushed after them; setting the
	// API base to `base` makes index 1 refer to `this`.
	m_iTop = base + argCount;
	if (!pNative->m_Env.IsNull())
		m_Stack[base] = pNative->m_Env.As<CSqWeakRef>()->Get();
	for (const SqValue& outer : pNative->m_Outers)
		Push(outer);
	m_iApiBase = base;
	tSqFrame frame;
	frame.closure = SqValue(pNative);
	frame.base = base;
	frame.target = target;
	frame.flags = FRAME_NATIVE;
	frame.savedTop = savedTop;
	m_Frames.push_back(std::move(frame));
	// The depth is recorded so that any frames the native left behind are popped along with its
	// own.
	size_t depth = m_Frames.size();
	SqResult result;
	bool raisedInside = false;	// an error of the library itself keeps its reported state
	try
	{
		result = pNative->m_Function(this);
	}
	catch (CSqException&)
	{
		result = SQ_ERROR;
		raisedInside = true;
	}
	catch (std::bad_alloc&)
	{
		m_LastError = m_pShared->m_OutOfMemory;
		result = SQ_ERROR;
	}
	SqValue value;
	// A positive result returns the value on top of the native's stack; zero or no value leaves
	// null. The value is read before the stack is restored.
	if (result > 0 && m_iTop > base)
		value = m_Stack[m_iTop - 1];
	while (m_Frames.size() >= depth)
		m_Frames.pop_back();
	int64_t top = m_iTop;
	m_iApiBase = savedApiBase;
	m_iTop = savedTop;
	// `this` and the arguments go too: nothing the call used keeps objects alive
	for (int64_t i = base; i < top; ++i)
		m_Stack[i].Reset();
	if (result < 0)
	{
		// A native that returned an error without throwing is marked unreported; a library throw
		// keeps the reported state it already set.
		if (!raisedInside)
			m_bErrorReported = false;
		throw CSqException();
	}
	if (target >= 0)
		m_Stack[target] = std::move(value);
}

bool CSqVM::StartCall(const SqValue& function, int64_t funcIndex, int64_t argCount, int64_t target, bool enter)
{
	// True means a script frame was pushed for the current Execute loop to run; every other path
	// runs to completion here and returns false.
	switch (function.m_Type)
	{
	case eType::Closure:
	{
		if (!PushScriptFrame(function.As<CSqClosure>(), funcIndex, argCount, target, enter ? FRAME_ROOT : 0))
			return false;
		if (enter)
		{
			Execute(m_Frames.size() - 1, false);
			return false;
		}
		return true;
	}
	case eType::NativeClosure:
		CallNative(function.As<CSqNativeClosure>(), funcIndex, argCount, target);
		return false;
	case eType::Class:
	{
		CSqClass* pClass = function.As<CSqClass>();
		// The new instance replaces `this` in the argument list. A script constructor is flagged
		// FRAME_CONSTRUCTOR, and a native constructor's own result is discarded in favour of the
		// instance.
		SqValue instance = CreateInstance(pClass);
		m_Stack[funcIndex + 1] = instance;
		SqValue ctor = pClass->m_Constructor;
		if (ctor.m_Type == eType::Closure)
		{
			uint8_t flags = FRAME_CONSTRUCTOR | (enter ? FRAME_ROOT : 0);
			if (!PushScriptFrame(ctor.As<CSqClosure>(), funcIndex, argCount, target, flags))
				return false;
			if (enter)
			{
				Execute(m_Frames.size() - 1, false);
				return false;
			}
			return true;
		}
		if (ctor.m_Type == eType::NativeClosure)
			CallNative(ctor.As<CSqNativeClosure>(), funcIndex, argCount, -1);
		if (target >= 0)
			m_Stack[target] = instance;
		return false;
	}
	case eType::Table:
	case eType::Instance:
	case eType::UserData:
	{
		SqValue method;
		if (GetMetaMethod(function, MT_CALL, method))
		{
			// _call(callerThis, args...) with the object as `this`
			std::vector<SqValue> args(m_Stack.begin() + funcIndex + 1, m_Stack.begin() + funcIndex + 1 + argCount);
			Push(method);
			Push(function);
			for (const SqValue& a : args)
				Push(a);
			SqValue result = CallValue(method, argCount + 1, false);
			if (target >= 0)
				m_Stack[target] = std::move(result);
			return false;
		}
		break;
	}
	default:
		break;
	}
	ThrowFormat("attempt to call '%s'", TypeName(function.m_Type));
}

SqValue CSqVM::CallValue(const SqValue& function, int64_t argCount, bool report)
{
	// The function sits just below its arguments, and its slot also receives the result.
	int64_t funcIndex = m_iTop - argCount - 1;
	int64_t savedApiBase = m_iApiBase;
	// The depth counts nested Execute calls across all threads; at the limit the call's values are
	// popped before the error is raised.
	if (m_pShared->m_iNativeDepth >= MAX_NATIVE_DEPTH)
	{
		Pop(argCount + 1);
		ThrowText("Native stack overflow");
	}
	++m_pShared->m_iNativeDepth;
	SqValue fn = function;
	try
	{
		// Closures and classes may push a frame that must run here. FRAME_ROOT makes that frame's
		// return leave this Execute: closures get it at push, while a class call goes through
		// StartCall without entering and the flag is added afterwards.
		if (fn.m_Type == eType::Closure || fn.m_Type == eType::Class)
		{
			bool pushed;
			if (fn.m_Type == eType::Closure)
				pushed = PushScriptFrame(fn.As<CSqClosure>(), funcIndex, argCount, funcIndex, FRAME_ROOT);
			else
				pushed = StartCall(fn, funcIndex, argCount, funcIndex, false);
			if (pushed)
			{
				m_Frames.back().flags |= FRAME_ROOT;
				Execute(m_Frames.size() - 1, report);
			}
		}
		else
			StartCall(fn, funcIndex, argCount, funcIndex, false);
	}
	catch (CSqException&)
	{
		// On failure the error handler runs at most once when reporting, and every slot from the
		// function slot upward is cleared, so the caller's stack is as it was before the pushes.
		--m_pShared->m_iNativeDepth;
		if (report && !m_bErrorReported)
		{
			m_bErrorReported = true;
			CallErrorHandler(m_LastError);
		}
		for (int64_t i = funcIndex; i < m_iTop; ++i)
			m_Stack[i].Reset();
		m_iTop = funcIndex;
		m_iApiBase = savedApiBase;
		throw;
	}
	--m_pShared->m_iNativeDepth;
	// The result is taken from the function slot, then all the call's slots are cleared.
	SqValue result = std::move(m_Stack[funcIndex]);
	for (int64_t i = funcIndex; i < m_iTop; ++i)
		m_Stack[i].Reset();
	m_iTop = funcIndex;
	m_iApiBase = savedApiBase;
	return result;
}

SqValue CSqVM::Call0(const SqValue& function, const SqValue& thisObj)
{
	// These helpers push the function, `this` and the arguments, then call with a count that
	// includes `this`; they never report to the error handler.
	Push(function);
	Push(thisObj);
	return CallValue(function, 1, false);
}

SqValue CSqVM::Call1(const SqValue& function, const SqValue& thisObj, const SqValue& arg)
{
	Push(function);
	Push(thisObj);
	Push(arg);
	return CallValue(function, 2, false);
}

SqValue CSqVM::Call2(const SqValue& function, const SqValue& thisObj, const SqValue& a1, const SqValue& a2)
{
	Push(function);
	Push(thisObj);
	Push(a1);
	Push(a2);
	return CallValue(function, 3, false);
}

// ---- execution and unwinding ---------------------------------------------------------------

void CSqVM::UnwindFrame()
{
	tSqFrame& frame = m_Frames.back();
	int64_t frameIndex = static_cast<int64_t>(m_Frames.size()) - 1;
	// Traps owned by this frame or by deeper frames go with it.
	while (!m_Traps.empty() && m_Traps.back().frame >= frameIndex)
		m_Traps.pop_back();
	if (!(frame.flags & FRAME_NATIVE))
	{
		if (m_pOpenOuters && m_pOpenOuters->m_iStackIndex >= frame.base)
			CloseOuters(frame.base);
		int64_t maxStack = frame.closure.As<CSqClosure>()->Proto()->m_iMaxStack;
		int64_t end = frame.base + maxStack;
		if (end > static_cast<int64_t>(m_Stack.size()))
			end = static_cast<int64_t>(m_Stack.size());
		// For a script frame, the register window is clamped to the stack size; reference-counted
		// slots are reset and all others are simply retyped as null.
		for (SqValue* p = m_Stack.data() + frame.base, *pEnd = m_Stack.data() + end; p < pEnd; ++p)
		{
			if (p->IsRefCounted())
				p->Reset();
			else
				p->m_Type = eType::Null;
		}
	}
	// Unwinding a generator's frame leaves that generator dead with no saved registers.
	if (frame.pGenerator)
	{
		frame.pGenerator->m_State = CSqGenerator::DEAD;
		frame.pGenerator->m_Stack.clear();
	}
	m_Frames.pop_back();
}

bool CSqVM::HandleException(size_t entryDepth, bool report)
{
	// Only a trap owned by a frame this Execute entered is taken. Deeper frames are unwound, cells
	// from the catch register upward are closed, the error lands in the catch register, and
	// execution resumes at the catch pc.
	if (!m_Traps.empty() && m_Traps.back().frame >= static_cast<int64_t>(entryDepth))
	{
		tSqTrap trap = m_Traps.back();
		m_Traps.pop_back();
		while (static_cast<int64_t>(m_Frames.size()) - 1 > trap.frame)
			UnwindFrame();
		tSqFrame& frame = m_Frames.back();
		// locals of the abandoned try block lose their captured cells
		CloseOuters(frame.base + trap.catchReg);
		frame.pc = trap.catchPc;
		m_Stack[frame.base + trap.catchReg] = m_LastError;
		m_iTop = frame.base + frame.closure.As<CSqClosure>()->Proto()->m_iMaxStack;
		m_iApiBase = 0;
		return true;
	}
	// With no usable trap, the error is reported once if requested and every frame this Execute
	// entered is unwound.
	if (report && !m_bErrorReported)
	{
		m_bErrorReported = true;
		CallErrorHandler(m_LastError);
	}
	while (m_Frames.size() > entryDepth)
		UnwindFrame();
	return false;
}

void CSqVM::Execute(size_t entryDepth, bool report)
{
	++m_iExecuteDepth;
	// Each caught error either resumes Run at a catch block through this loop or is rethrown once
	// its frames are gone. m_iExecuteDepth is decremented on both exits.
	for (;;)
	{
		try
		{
			Run(entryDepth);
			--m_iExecuteDepth;
			return;
		}
		catch (CSqException&)
		{
		}
		catch (std::bad_alloc&)
		{
			m_LastError = m_pShared->m_OutOfMemory;
			m_bErrorReported = false;
		}
		if (!HandleException(entryDepth, report))
		{
			--m_iExecuteDepth;
			throw CSqException();
		}
	}
}

SqValue CSqVM::ResumeGenerator(CSqGenerator* pGenerator)
{
	if (pGenerator->m_State == CSqGenerator::DEAD)
		ThrowText("resuming dead generator");
	if (pGenerator->m_State == CSqGenerator::RUNNING)
		ThrowText("resuming active generator");
	if (m_pShared->m_iNativeDepth >= MAX_NATIVE_DEPTH)
		ThrowText("Native stack overflow");
	SqValue holder(pGenerator);
	CSqClosure* pClosure = pGenerator->m_Closure.As<CSqClosure>();
	int64_t maxStack = pClosure->Proto()->m_iMaxStack;
	// The generator's frame is rebuilt above the current top from its saved registers, and the
	// result is whatever that frame leaves in the function slot.
	int64_t funcIndex = m_iTop;
	int64_t savedApiBase = m_iApiBase;
	EnsureStack(funcIndex + maxStack + 2);
	m_Stack[funcIndex].Reset();
	int64_t base = funcIndex + 1;
	for (int64_t i = 0; i < maxStack; ++i)
		m_Stack[base + i] = std::move(pGenerator->m_Stack[i]);
	pGenerator->m_Stack.clear();
	tSqFrame frame;
	frame.closure = pGenerator->m_Closure;
	frame.base = base;
	frame.target = funcIndex;
	frame.pc = pGenerator->m_iPc;
	frame.flags = FRAME_ROOT;
	frame.pGenerator = pGenerator;
	m_Frames.push_back(std::move(frame));
	int64_t frameIndex = static_cast<int64_t>(m_Frames.size()) - 1;
	// Saved traps are re-pointed at the frame's new index on this thread, which may differ from
	// the index they were saved with.
	for (tSqTrap trap : pGenerator->m_Traps)
	{
		trap.frame = frameIndex;
		m_Traps.push_back(trap);
	}
	pGenerator->m_Traps.clear();
	pGenerator->m_State = CSqGenerator::RUNNING;
	m_iTop = base + maxStack;
	++m_pShared->m_iNativeDepth;
	try
	{
		// Reporting is off, so errors reach resume's caller unhandled.
		Execute(static_cast<size_t>(frameIndex), false);
	}
	catch (CSqException&)
	{
		--m_pShared->m_iNativeDepth;
		for (int64_t i = funcIndex; i < m_iTop; ++i)
			m_Stack[i].Reset();
		m_iTop = funcIndex;
		m_iApiBase = savedApiBase;
		throw;
	}
	--m_pShared->m_iNativeDepth;
	SqValue result = std::move(m_Stack[funcIndex]);
	for (int64_t i = funcIndex; i < m_iTop; ++i)
		m_Stack[i].Reset();
	m_iTop = funcIndex;
	m_iApiBase = savedApiBase;
	return result;
}

} // namespace Squirrel
