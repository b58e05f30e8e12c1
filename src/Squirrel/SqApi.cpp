// The embedding interface over the VM. Every entry point catches the library's own
// errors: nothing escapes into the host.
#include "Squirrel/SqApi.h"

#include <new>

#include "SqApiSupport.h"

namespace Squirrel
{

// Converts between the host-facing CSqObjectRef and the VM's SqValue. Null, integer, float, bool
// and user-pointer refs carry plain values; every other type holds a counted CSqObject in
// m_pObject.
struct CSqObjectRefAccess
{
	static SqValue ToValue(const CSqObjectRef& ref)
	{
		SqValue v;
		switch (ref.m_uiType)
		{
		case SQOT_NULL: return v;
		case SQOT_INTEGER: return SqValue::Integer(ref.m_iValue);
		case SQOT_FLOAT: return SqValue::Float(ref.m_fValue);
		case SQOT_BOOL: return SqValue::Bool(ref.m_iValue != 0);
		case SQOT_USERPOINTER: return SqValue::UserPointer(ref.m_pObject);
		// Every type that is not a plain value is handed back as an object, so the counted
		// reference stays tied to the same CSqObject.
		default: return SqValue(static_cast<CSqObject*>(ref.m_pObject));
		}
	}
	// The old content is released first. A type whose TypeBit is 0 is stored as null, and counted
	// values take a new reference so the ref keeps its object alive.
	static void Assign(CSqObjectRef& ref, const SqValue& value)
	{
		ref.Reset();
		ref.m_uiType = TypeBit(value.m_Type);
		if (ref.m_uiType == 0)
			ref.m_uiType = SQOT_NULL;
		ref.m_iValue = value.m_iValue;
		if (value.IsRefCounted())
			value.m_pObject->AddRef();
	}
	static bool IsObject(const CSqObjectRef& ref)
	{
		return ref.m_uiType != SQOT_NULL && ref.m_uiType != SQOT_INTEGER && ref.m_uiType != SQOT_FLOAT &&
			ref.m_uiType != SQOT_BOOL && ref.m_uiType != SQOT_USERPOINTER;
	}
	static CSqObject* Object(const CSqObjectRef& ref) { return static_cast<CSqObject*>(ref.m_pObject); }
};

CSqObjectRef::CSqObjectRef(const CSqObjectRef& other) : m_uiType(other.m_uiType), m_iValue(other.m_iValue)
{
	if (CSqObjectRefAccess::IsObject(*this))
		CSqObjectRefAccess::Object(*this)->AddRef();
}

CSqObjectRef& CSqObjectRef::operator=(const CSqObjectRef& other)
{
	if (this != &other)
	{
		// The new object gets its reference before the old one is released. Assigning a ref that
		// holds the same object therefore never drops that object's count to zero in between.
		if (CSqObjectRefAccess::IsObject(other))
			CSqObjectRefAccess::Object(other)->AddRef();
		Reset();
		m_uiType = other.m_uiType;
		m_iValue = other.m_iValue;
	}
	return *this;
}

CSqObjectRef::~CSqObjectRef()
{
	Reset();
}

void CSqObjectRef::Reset()
{
	// The fields are cleared before Release, so any code that Release ends up running sees this
	// ref as null rather than pointing at a freed object.
	if (CSqObjectRefAccess::IsObject(*this))
	{
		CSqObject* pObject = CSqObjectRefAccess::Object(*this);
		m_uiType = SQOT_NULL;
		m_iValue = 0;
		pObject->Release();
	}
	m_uiType = SQOT_NULL;
	m_iValue = 0;
}

bool CSqObjectRef::operator==(const CSqObjectRef& other) const
{
	// Compares the type and the raw value bits, which for objects means identity, not content.
	return m_uiType == other.m_uiType && m_iValue == other.m_iValue;
}

namespace
{

// A no-op sink that stands in for an unset print or error callback, so those pointers are never
// null.
void ConsoleLess(CSqVM*, const char*, size_t)
{
}

} // namespace

// ---- VM lifetime ----------------------------------------------------------------------------

CSqVM* OpenVM(SqInteger initialStackSize)
{
	// The root VM takes one reference of its own, which CloseVM gives up. It gets fresh root,
	// const and registry tables. Any exception during setup makes the result null.
	try
	{
		CSqShared* pShared = new CSqShared();
		CSqVM* pVM = new CSqVM(pShared, initialStackSize);
		pVM->AddRef();
		pVM->m_bIsRoot = true;
		pShared->m_pRootVM = pVM;
		pShared->m_Print = ConsoleLess;
		pShared->m_Error = ConsoleLess;
		pVM->m_RootTable = SqValue(new CSqTable(pShared));
		pShared->m_ConstTable = SqValue(new CSqTable(pShared));
		pShared->m_Registry = SqValue(new CSqTable(pShared));
		CreateDefaultDelegates(pVM);
		RegisterBaseLibrary(pVM);
		return pVM;
	}
	catch (...)
	{
		return nullptr;
	}
}

void CloseVM(CSqVM* pVM)
{
	if (!pVM)
		return;
	// The shared state is read before Release and deleted after it, because the VM and its objects
	// refer to it while they are being torn down.
	CSqShared* pShared = pVM->m_pShared;
	pVM->ClearReferences();
	pVM->Release();
	delete pShared;
}

void SetForeignPointer(CSqVM* pVM, void* pPointer)
{
	pVM->m_pForeignPointer = pPointer;
}

void* GetForeignPointer(CSqVM* pVM)
{
	return pVM->m_pForeignPointer;
}

void SetPrintFunction(CSqVM* pVM, SqPrintFunction print, SqPrintFunction error)
{
	pVM->m_pShared->m_Print = print ? print : ConsoleLess;
	pVM->m_pShared->m_Error = error ? error : ConsoleLess;
}

SqPrintFunction GetPrintFunction(CSqVM* pVM)
{
	return pVM->m_pShared->m_Print;
}

SqPrintFunction GetErrorFunction(CSqVM* pVM)
{
	return pVM->m_pShared->m_Error;
}

void SetInstructionBudget(CSqVM* pVM, SqInteger instructions)
{
	// A count of zero or less turns the budget off. For example, -5 gives no budget and 0
	// instructions left.
	pVM->m_pShared->m_bBudget = instructions > 0;
	pVM->m_pShared->m_iInstructionsLeft = instructions > 0 ? instructions : 0;
}

SqInteger CollectGarbage(CSqVM* pVM)
{
	return pVM->m_pShared->Collect();
}

// ---- compiling ------------------------------------------------------------------------------

bool CompileBuffer(CSqVM* pVM, const char* pSource, size_t length, const char* pSourceName, bool reportError)
{
	SqValue closure;
	std::string error;
	int64_t line = 0, column = 0;
	const char* pName = pSourceName ? pSourceName : "unnamedbuffer";
	// A null source is compiled as empty text and its length is ignored. A null name becomes
	// "unnamedbuffer", which is also the name passed to the error callback.
	if (Compile(pVM, pSource ? pSource : "", pSource ? length : 0, pName, closure, error, line, column))
	{
		return SafePush(pVM, closure);
	}
	// A failure always sets the last error. The compile-error callback runs only when reportError
	// is set and a callback is installed.
	pVM->m_LastError = pVM->m_pShared->String(error);
	if (reportError && pVM->m_pShared->m_CompileError)
		pVM->m_pShared->m_CompileError(pVM, error.c_str(), pName, line, column);
	return false;
}

bool CompileStream(CSqVM* pVM, SqReadFunction read, void* pUser, const char* pSourceName, bool reportError)
{
	std::string source;
	char buffer[4096];
	for (;;)
	{
		// The source is read in 4096-byte chunks until read returns 0, then compiled as one
		// buffer, so the whole script is held in memory.
		size_t n = read(pUser, buffer, sizeof(buffer));
		if (n == 0)
			break;
		source.append(buffer, n);
	}
	return CompileBuffer(pVM, source.data(), source.size(), pSourceName, reportError);
}

void SetCompileErrorFunction(CSqVM* pVM, SqCompileErrorFunction function)
{
	pVM->m_pShared->m_CompileError = function;
}

void EnableDebugInfo(CSqVM* pVM, bool enable)
{
	pVM->m_pShared->m_bDebugInfo = enable;
}

// ---- errors ---------------------------------------------------------------------------------

void SetErrorHandler(CSqVM* pVM)
{
	// The handler is taken from the top of the stack and popped, whatever its type.
	pVM->m_ErrorHandler = ValueAt(pVM, -1);
	pVM->Pop(1);
}

SqResult ThrowError(CSqVM* pVM, const char* pMessage)
{
	// If building the message string throws, the last error is left null, not stale.
	if (!Guard(pVM, [&] { pVM->m_LastError = pVM->m_pShared->String(pMessage ? pMessage : ""); }))
		pVM->m_LastError.Reset();
	return SQ_ERROR;
}

SqResult ThrowObject(CSqVM* pVM)
{
	// Any value can be the error object. It is popped from the stack, and SQ_ERROR is returned for
	// the native to hand back.
	pVM->m_LastError = ValueAt(pVM, -1);
	pVM->Pop(1);
	return SQ_ERROR;
}

void PushLastError(CSqVM* pVM)
{
	SafePush(pVM, pVM->m_LastError);
}

void ResetLastError(CSqVM* pVM)
{
	pVM->m_LastError.Reset();
}

bool GetStackInfo(CSqVM* pVM, SqInteger level, tSqStackInfo& info)
{
	// Level 0 is the innermost frame, the last one in m_Frames. With 3 frames, level 0 reads index
	// 2 and level 2 reads index 0.
	if (level < 0 || level >= static_cast<SqInteger>(pVM->m_Frames.size()))
		return false;
	const tSqFrame& frame = pVM->m_Frames[pVM->m_Frames.size() - 1 - static_cast<size_t>(level)];
	if (frame.flags & FRAME_NATIVE)
	{
		const SqValue& name = frame.closure.As<CSqNativeClosure>()->m_Name;
		info.pFunctionName = name.IsNull() ? nullptr : name.As<CSqString>()->Data();
		info.pSource = nullptr;
		info.line = -1;
		return true;
	}
	CSqFuncProto* pProto = frame.closure.As<CSqClosure>()->Proto();
	info.pFunctionName = pProto->m_Name.IsNull() ? nullptr : pProto->m_Name.As<CSqString>()->Data();
	info.pSource = pProto->m_Source.IsNull() ? nullptr : pProto->m_Source.As<CSqString>()->Data();
	size_t pc = frame.pc > 0 ? static_cast<size_t>(frame.pc - 1) : 0;
	info.line = pc < pProto->m_Lines.size() ? pProto->m_Lines[pc] : 0;
	return true;
}

// ---- calls ----------------------------------------------------------------------------------

bool Call(CSqVM* pVM, SqInteger argumentCount, bool returnValue, bool reportError)
{
	// The function sits just below its arguments. With top 10 and 2 arguments it is at slot 7. At
	// least one argument is required, and the function slot may not lie below the API base.
	int64_t funcIndex = pVM->m_iTop - argumentCount - 1;
	if (argumentCount < 1 || funcIndex < pVM->m_iApiBase)
	{
		pVM->m_LastError = pVM->m_pShared->String("wrong number of parameters");
		return false;
	}
	SqValue function = pVM->m_Stack[funcIndex];
	SqValue result;
	// Guard turns the library's errors into a false result, so a failing script call never throws
	// into the host.
	bool ok = Guard(pVM, [&] { result = pVM->CallValue(function, argumentCount, reportError); });
	if (!ok)
	{
		// the failed call popped everything down to the closure's slot
		while (pVM->m_iTop > funcIndex)
			pVM->m_Stack[--pVM->m_iTop].Reset();
	}
	// After the call the function is pushed again, with the result above it when returnValue is
	// set. If that push fails, the call reports failure.
	SafePush(pVM, function);
	if (ok && returnValue)
		ok = SafePush(pVM, result);
	return ok;
}

// ---- natives --------------------------------------------------------------------------------

void NewClosure(CSqVM* pVM, SqNativeFunction function, SqInteger freeVariableCount)
{
	SqValue holder;
	// The holder keeps the closure alive through Guard. Free variables are copied from the top of
	// the stack, deepest first, so their order matches the push order.
	Guard(pVM, [&] {
		CSqNativeClosure* pNative = new CSqNativeClosure(pVM->m_pShared, function);
		holder = SqValue(pNative);
		for (SqInteger i = freeVariableCount; i > 0; --i)
			pNative->m_Outers.push_back(ValueAt(pVM, -i));
	});
	// The free variables are popped even when creating the closure failed.
	pVM->Pop(freeVariableCount);
	SafePush(pVM, holder);
}

bool SetParamsCheck(CSqVM* pVM, SqInteger index, SqInteger count, const char* pTypeMask)
{
	SqValue v = ValueAt(pVM, index);
	// Only native closures accept checks. The count is stored before the mask is compiled, so an
	// invalid mask returns false but still leaves the new count in place.
	if (v.m_Type != eType::NativeClosure)
		return false;
	CSqNativeClosure* pNative = v.As<CSqNativeClosure>();
	pNative->m_iParamsCheck = count;
	return CompileTypeMask(pTypeMask, pNative->m_TypeChecks);
}

bool SetNativeClosureName(CSqVM* pVM, SqInteger index, const char* pName)
{
	SqValue v = ValueAt(pVM, index);
	if (v.m_Type != eType::NativeClosure)
		return false;
	return Guard(pVM, [&] { v.As<CSqNativeClosure>()->m_Name = pVM->m_pShared->String(pName ? pName : ""); });
}

// ---- stack ----------------------------------------------------------------------------------

SqInteger GetTop(CSqVM* pVM)
{
	return pVM->m_iTop - pVM->m_iApiBase;
}

void SetTop(CSqVM* pVM, SqInteger top)
{
	// A negative top means 0. For example, with base 4 and top 7, SetTop(1) targets 5 and pops 2.
	// Growing fills the new slots with null and stops early if a push fails.
	int64_t target = pVM->m_iApiBase + (top < 0 ? 0 : top);
	if (target < pVM->m_iTop)
		pVM->Pop(pVM->m_iTop - target);
	else
		while (pVM->m_iTop < target && SafePush(pVM, SqValue()))
			;
}

void Pop(CSqVM* pVM, SqInteger count)
{
	pVM->Pop(count);
}

void Remove(CSqVM* pVM, SqInteger index)
{
	int64_t abs = pVM->AbsIndex(index);
	if (abs < 0)
		return;
	// Every slot above the removed one moves down by one and the old top slot is reset. An index
	// that doesn't resolve leaves the stack unchanged.
	for (int64_t i = abs; i + 1 < pVM->m_iTop; ++i)
		pVM->m_Stack[i] = std::move(pVM->m_Stack[i + 1]);
	pVM->m_Stack[--pVM->m_iTop].Reset();
}

void Push(CSqVM* pVM, SqInteger index)
{
	SafePush(pVM, ValueAt(pVM, index));
}

void PushNull(CSqVM* pVM)
{
	SafePush(pVM, SqValue());
}

void PushInteger(CSqVM* pVM, SqInteger value)
{
	SafePush(pVM, SqValue::Integer(value));
}

void PushFloat(CSqVM* pVM, SqFloat value)
{
	SafePush(pVM, SqValue::Float(value));
}

void PushBool(CSqVM* pVM, bool value)
{
	SafePush(pVM, SqValue::Bool(value));
}

void PushString(CSqVM* pVM, const char* pText, size_t length)
{
	// Null text pushes an empty string and ignores length. Embedded zero bytes are kept because
	// the length is passed through.
	Guard(pVM, [&] { pVM->Push(pVM->m_pShared->String(pText ? pText : "", pText ? length : 0)); });
}

void PushString(CSqVM* pVM, const char* pText)
{
	PushString(pVM, pText, pText ? strlen(pText) : 0);
}

void PushUserPointer(CSqVM* pVM, void* pPointer)
{
	SafePush(pVM, SqValue::UserPointer(pPointer));
}

void PushObject(CSqVM* pVM, const CSqObjectRef& object)
{
	SafePush(pVM, CSqObjectRefAccess::ToValue(object));
}

CSqObjectRef GetStackObject(CSqVM* pVM, SqInteger index)
{
	CSqObjectRef ref;
	// The returned ref holds its own reference, so the object stays alive after it leaves the
	// stack.
	CSqObjectRefAccess::Assign(ref, ValueAt(pVM, index));
	return ref;
}

eSqObjectType GetType(CSqVM* pVM, SqInteger index)
{
	SqValue* p = Slot(pVM, index);
	// An invalid index, and a type with no bit, both report null.
	uint32_t bit = p ? TypeBit(p->m_Type) : SQOT_NULL;
	return static_cast<eSqObjectType>(bit ? bit : SQOT_NULL);
}

bool GetInteger(CSqVM* pVM, SqInteger index, SqInteger& value)
{
	SqValue* p = Slot(pVM, index);
	// Integers and floats are both accepted and converted. Other types leave value untouched and
	// return false.
	if (!p || !p->IsNumber())
		return false;
	value = p->ToInteger();
	return true;
}

bool GetFloat(CSqVM* pVM, SqInteger index, SqFloat& value)
{
	SqValue* p = Slot(pVM, index);
	if (!p || !p->IsNumber())
		return false;
	value = p->ToFloat();
	return true;
}

bool GetBool(CSqVM* pVM, SqInteger index, bool& value)
{
	SqValue* p = Slot(pVM, index);
	if (!p || p->m_Type != eType::Bool)
		return false;
	value = p->m_bValue;
	return true;
}

bool GetString(CSqVM* pVM, SqInteger index, const char*& pText, size_t& length)
{
	SqValue* p = Slot(pVM, index);
	if (!p || p->m_Type != eType::String)
		return false;
	pText = p->As<CSqString>()->Data();
	length = p->As<CSqString>()->m_uiLength;
	return true;
}

bool GetUserPointer(CSqVM* pVM, SqInteger index, void*& pPointer)
{
	SqValue* p = Slot(pVM, index);
	if (!p || p->m_Type != eType::UserPointer)
		return false;
	pPointer = p->m_pPointer;
	return true;
}

bool GetThread(CSqVM* pVM, SqInteger index, CSqVM*& pThread)
{
	SqValue* p = Slot(pVM, index);
	if (!p || p->m_Type != eType::Thread)
		return false;
	pThread = p->As<CSqVM>();
	return true;
}

bool ToBool(CSqVM* pVM, SqInteger index)
{
	SqValue* p = Slot(pVM, index);
	return p && !IsFalse(*p);
}

bool ToString(CSqVM* pVM, SqInteger index)
{
	SqValue v = ValueAt(pVM, index);
	return Guard(pVM, [&] { pVM->Push(pVM->ToStringValue(v)); });
}

SqInteger GetSize(CSqVM* pVM, SqInteger index)
{
	SqValue v = ValueAt(pVM, index);
	switch (v.m_Type)
	{
	case eType::String: return static_cast<SqInteger>(v.As<CSqString>()->m_uiLength);
	case eType::Array: return static_cast<SqInteger>(v.As<CSqArray>()->m_Values.size());
	case eType::Table: return static_cast<SqInteger>(v.As<CSqTable>()->Count());
	case eType::UserData: return static_cast<SqInteger>(v.As<CSqUserData>()->m_Data.size());
	// Types without a size, including invalid indexes, give -1.
	default: return -1;
	}
}

// ---- tables, arrays, slots ------------------------------------------------------------------

void NewTable(CSqVM* pVM)
{
	Guard(pVM, [&] { pVM->Push(SqValue(new CSqTable(pVM->m_pShared))); });
}

void NewArray(CSqVM* pVM, SqInteger size)
{
	Guard(pVM, [&] {
		// A size above MAX_SIZE throws bad_alloc, which Guard turns into a failed push. A negative
		// size gives an empty array.
		if (size > static_cast<SqInteger>(CSqArray::MAX_SIZE))
			throw std::bad_alloc();
		pVM->Push(SqValue(new CSqArray(pVM->m_pShared, static_cast<size_t>(size < 0 ? 0 : size))));
	});
}

void PushRootTable(CSqVM* pVM)
{
	SafePush(pVM, pVM->m_RootTable);
}

bool SetRootTable(CSqVM* pVM)
{
	SqValue v = ValueAt(pVM, -1);
	// The root table may be set to null. SetConstTable below accepts only a table.
	if (v.m_Type != eType::Table && !v.IsNull())
		return false;
	pVM->m_RootTable = v;
	pVM->Pop(1);
	return true;
}

void PushConstTable(CSqVM* pVM)
{
	SafePush(pVM, pVM->m_pShared->m_ConstTable);
}

bool SetConstTable(CSqVM* pVM)
{
	SqValue v = ValueAt(pVM, -1);
	if (v.m_Type != eType::Table)
		return false;
	pVM->m_pShared->m_ConstTable = v;
	pVM->Pop(1);
	return true;
}

void PushRegistryTable(CSqVM* pVM)
{
	SafePush(pVM, pVM->m_pShared->m_Registry);
}

bool NewSlot(CSqVM* pVM, SqInteger index, bool isStatic)
{
	// All three values are read before the pop, so a negative object index counts the key and
	// value still on the stack. For example, -3 is the slot just under them. The key and value are
	// popped even if the slot cannot be created.
	SqValue obj = ValueAt(pVM, index), key = ValueAt(pVM, -2), value = ValueAt(pVM, -1);
	pVM->Pop(2);
	return Guard(pVM, [&] { pVM->NewSlot(obj, key, value, isStatic); });
}

bool Set(CSqVM* pVM, SqInteger index)
{
	SqValue obj = ValueAt(pVM, index), key = ValueAt(pVM, -2), value = ValueAt(pVM, -1);
	pVM->Pop(2);
	return Guard(pVM, [&] { pVM->Set(obj, key, value, false, false); });
}

bool RawSet(CSqVM* pVM, SqInteger index)
{
	SqValue obj = ValueAt(pVM, index), key = ValueAt(pVM, -2), value = ValueAt(pVM, -1);
	pVM->Pop(2);
	// On tables a raw set creates the slot directly and rejects a null key. Other objects go
	// through the VM's Set with the raw flag set.
	return Guard(pVM, [&] {
		if (obj.m_Type == eType::Table)
		{
			if (key.IsNull())
				pVM->ThrowText("null cannot be used as index");
			obj.As<CSqTable>()->NewSlot(key, value);
		}
		else
			pVM->Set(obj, key, value, true, false);
	});
}

static bool GetImpl(CSqVM* pVM, SqInteger index, bool raw)
{
	// The key is popped whether or not the lookup succeeds. A missing key is not thrown as an
	// error; it sets the last error and returns false.
	SqValue obj = ValueAt(pVM, index), key = ValueAt(pVM, -1);
	pVM->Pop(1);
	SqValue out;
	bool found = false;
	if (!Guard(pVM, [&] { found = pVM->Get(obj, key, out, raw, false, false); }))
		return false;
	if (!found)
	{
		pVM->m_LastError = pVM->m_pShared->String("the index '" + pVM->DescribeForError(key) + "' does not exist");
		return false;
	}
	return SafePush(pVM, out);
}

bool Get(CSqVM* pVM, SqInteger index)
{
	return GetImpl(pVM, index, false);
}

bool RawGet(CSqVM* pVM, SqInteger index)
{
	return GetImpl(pVM, index, true);
}

bool DeleteSlot(CSqVM* pVM, SqInteger index, bool pushValue)
{
	SqValue obj = ValueAt(pVM, index), key = ValueAt(pVM, -1);
	pVM->Pop(1);
	SqValue out;
	if (!Guard(pVM, [&] { out = pVM->DeleteSlot(obj, key); }))
		return false;
	// With pushValue false, success returns true without pushing the deleted value.
	return !pushValue || SafePush(pVM, out);
}

bool ArrayAppend(CSqVM* pVM, SqInteger index)
{
	SqValue obj = ValueAt(pVM, index), value = ValueAt(pVM, -1);
	// On a non-array this returns false and leaves the value on the stack. On success the value is
	// popped and appended.
	if (obj.m_Type != eType::Array)
		return false;
	pVM->Pop(1);
	obj.As<CSqArray>()->m_Values.push_back(value);
	return true;
}

bool SetDelegate(CSqVM* pVM, SqInteger index)
{
	SqValue obj = ValueAt(pVM, index), delegate = ValueAt(pVM, -1);
	// Both values are checked before anything is popped, so a failure leaves the stack as it was.
	// A null delegate is allowed.
	if ((delegate.m_Type != eType::Table && !delegate.IsNull()) ||
		(obj.m_Type != eType::Table && obj.m_Type != eType::UserData))
		return false;
	pVM->Pop(1);
	if (obj.m_Type == eType::Table)
		obj.As<CSqTable>()->m_Delegate = delegate;
	else
		obj.As<CSqUserData>()->m_Delegate = delegate;
	return true;
}

bool Next(CSqVM* pVM, SqInteger index)
{
	SqValue obj = ValueAt(pVM, index);
	SqValue* pIterator = Slot(pVM, -1);
	if (!pIterator)
		return false;
	// The iterator is the top slot. An integer gives the next position, and anything else starts
	// at 0. It is updated in place, so callers pass it back unchanged on the next call.
	int64_t position = pIterator->m_Type == eType::Integer ? pIterator->m_iValue : 0;
	SqValue key, value;
	switch (obj.m_Type)
	{
	case eType::Table:
	case eType::Class:
	{
		// Classes are walked through their member table, but each value is read through the
		// class's own Get rather than from the node.
		CSqTable* pTable = obj.m_Type == eType::Table ? obj.As<CSqTable>() : obj.As<CSqClass>()->m_pMembers;
		int64_t n = pTable->NextOccupied(position);
		if (n < 0)
			return false;
		key = pTable->Nodes()[n].key;
		if (obj.m_Type == eType::Table)
			value = pTable->Nodes()[n].value;
		else
			obj.As<CSqClass>()->Get(key, value);
		position = n + 1;
		break;
	}
	case eType::Array:
	{
		std::vector<SqValue>& values = obj.As<CSqArray>()->m_Values;
		// Arrays iterate by index. With 2 items, positions 0 and 1 push keys 0 and 1, and position
		// 2 returns false.
		if (position >= static_cast<int64_t>(values.size()))
			return false;
		key = SqValue::Integer(position);
		value = values[position];
		++position;
		break;
	}
	default: return false;
	}
	pIterator->SetInteger(position);
	return SafePush(pVM, key) && SafePush(pVM, value);
}

} // namespace Squirrel
