// Embedding interface of the project's Squirrel 3.2 interpreter.
//
// A host talks to a VM (or one of its threads) through a value stack, as natives do:
// index 1 is the bottom of the current frame (in a native: `this`, then the arguments
// from 2 on), negative indices count from the top (-1 = top). Functions that can fail
// return false (or SQ_ERROR) and leave the error readable with GetLastError; nothing
// here throws or aborts the host. Every value pushed by a failed call is popped again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Squirrel
{

class CSqVM;	// a VM or one of its threads; opaque to the host

using SqInteger = int64_t;
using SqFloat = float;
using SqResult = int64_t;	// of a native: 1 = returns the top of its stack, 0 = returns null, SQ_ERROR = raised

constexpr SqResult SQ_ERROR = -1;

// Type bits, combinable in masks (parameter checks use them internally).
enum eSqObjectType : uint32_t
{
	SQOT_NULL = 0x00000001,
	SQOT_INTEGER = 0x00000002,
	SQOT_FLOAT = 0x00000004,
	SQOT_BOOL = 0x00000008,
	SQOT_STRING = 0x00000010,
	SQOT_TABLE = 0x00000020,
	SQOT_ARRAY = 0x00000040,
	SQOT_USERDATA = 0x00000080,
	SQOT_CLOSURE = 0x00000100,
	SQOT_NATIVECLOSURE = 0x00000200,
	SQOT_GENERATOR = 0x00000400,
	SQOT_USERPOINTER = 0x00000800,
	SQOT_THREAD = 0x00001000,
	SQOT_CLASS = 0x00004000,
	SQOT_INSTANCE = 0x00008000,
	SQOT_WEAKREF = 0x00010000,
};

// State of a thread as GetVMState reports it.
enum eSqVMState
{
	SQ_VMSTATE_IDLE = 0,
	SQ_VMSTATE_RUNNING = 1,
	SQ_VMSTATE_SUSPENDED = 2,
};

using SqNativeFunction = SqResult (*)(CSqVM* pVM);
// Runs when the last reference to an instance or userdata goes (or at VM close); `size` is 0 for instances.
using SqReleaseHook = void (*)(void* pUserPointer, SqInteger size);
// Text of print() / error(): exactly the bytes to write, no newline added.
using SqPrintFunction = void (*)(CSqVM* pVM, const char* pText, size_t length);
using SqCompileErrorFunction = void (*)(CSqVM* pVM, const char* pDescription, const char* pSource, SqInteger line, SqInteger column);
// Stream compilation: fills up to `size` bytes, returns how many (0 = end of input).
using SqReadFunction = size_t (*)(void* pUser, char* pBuffer, size_t size);

// A strong reference to any value, held from native code. Copying adds a reference,
// destruction drops one. A default one holds null. It must not outlive its VM.
class CSqObjectRef
{
public:
	CSqObjectRef() = default;
	CSqObjectRef(const CSqObjectRef& other);
	CSqObjectRef& operator=(const CSqObjectRef& other);
	~CSqObjectRef();

	void Reset();
	bool IsNull() const { return m_uiType == SQOT_NULL; }
	eSqObjectType GetType() const { return static_cast<eSqObjectType>(m_uiType); }
	// The object itself for reference types (tables, arrays, ...), null for plain values.
	const void* GetIdentity() const
	{
		return (m_uiType & (SQOT_NULL | SQOT_INTEGER | SQOT_FLOAT | SQOT_BOOL)) ? nullptr : m_pObject;
	}
	// Identity (same object, or same plain value).
	bool operator==(const CSqObjectRef& other) const;

private:
	friend struct CSqObjectRefAccess;
	uint32_t m_uiType = SQOT_NULL;
	union
	{
		SqInteger m_iValue = 0;
		SqFloat m_fValue;
		void* m_pObject;
	};
};

// ---- VM lifetime -------------------------------------------------------------------
// A new VM with its root table, constant table and the base library (print, array,
// newthread, compilestring, ...) registered. Null when it cannot be created.
CSqVM* OpenVM(SqInteger initialStackSize = 1024);
// Releases every value the VM still holds (release hooks run), then the VM. Only the
// VM returned by OpenVM is closed; threads are ordinary values.
void CloseVM(CSqVM* pVM);
void SetForeignPointer(CSqVM* pVM, void* pPointer);
void* GetForeignPointer(CSqVM* pVM);
void SetPrintFunction(CSqVM* pVM, SqPrintFunction print, SqPrintFunction error);
SqPrintFunction GetPrintFunction(CSqVM* pVM);
SqPrintFunction GetErrorFunction(CSqVM* pVM);
// Bounds runaway scripts: from now on the VM (all its threads) runs at most
// `instructions` more instructions; the next one raises the error
// "script exceeded its instruction budget" and so does every one after it (a script's
// catch cannot go on running) until the host sets a new budget. 0 = no bound.
void SetInstructionBudget(CSqVM* pVM, SqInteger instructions);
// Full collection of unreachable cycles; returns the number of objects freed.
SqInteger CollectGarbage(CSqVM* pVM);
// The standard libraries (blob, io, math, system, string) into the root table.
// Implemented beside the libraries themselves.
bool RegisterStandardLibraries(CSqVM* pVM);

// ---- compiling ---------------------------------------------------------------------
// Pushes the compiled closure of the whole buffer. On a compile error nothing is
// pushed; with `reportError` the compile-error callback is called, and the message is
// the last error either way.
bool CompileBuffer(CSqVM* pVM, const char* pSource, size_t length, const char* pSourceName, bool reportError);
bool CompileStream(CSqVM* pVM, SqReadFunction read, void* pUser, const char* pSourceName, bool reportError);
void SetCompileErrorFunction(CSqVM* pVM, SqCompileErrorFunction function);
// Line debug events for code compiled afterwards.
void EnableDebugInfo(CSqVM* pVM, bool enable);

// ---- errors ------------------------------------------------------------------------
// Pops a closure or native closure (or null) and makes it the runtime error handler:
// called with the error when an error escapes a reporting call.
void SetErrorHandler(CSqVM* pVM);
// For natives: makes `pMessage` the error and returns SQ_ERROR, i.e. `return ThrowError(vm, "...")`.
SqResult ThrowError(CSqVM* pVM, const char* pMessage);
// Pops a value and makes it the error; returns SQ_ERROR.
SqResult ThrowObject(CSqVM* pVM);
void PushLastError(CSqVM* pVM);
void ResetLastError(CSqVM* pVM);

struct tSqStackInfo
{
	const char* pFunctionName;	// null when anonymous
	const char* pSource;		// null for natives
	SqInteger line;				// -1 for natives
};
// Level 0 = the innermost running function (inside an error handler: the handler).
bool GetStackInfo(CSqVM* pVM, SqInteger level, tSqStackInfo& info);

// ---- calls -------------------------------------------------------------------------
// Stack before: closure, this, then `argumentCount - 1` arguments (`argumentCount`
// counts `this`). Calls it; pops the arguments and `this` but leaves the closure.
// With `returnValue` the result is pushed on top (only when the call succeeded).
// With `reportError` an escaping error goes to the error handler first.
bool Call(CSqVM* pVM, SqInteger argumentCount, bool returnValue, bool reportError);

// ---- natives -----------------------------------------------------------------------
// Pops `freeVariableCount` values and pushes a native closure over them. When called,
// the native finds them on its stack after the arguments, in the order they were pushed
// (with `this` and N arguments: at N+2, N+3, ...).
void NewClosure(CSqVM* pVM, SqNativeFunction function, SqInteger freeVariableCount);
// Parameter check of the native closure at `index`: `count` > 0 exact count
// (including `this`), < 0 at least -count, 0 no check. `pTypeMask` one entry per
// parameter from `this` on: letters n (integer|float) i f b s t a u c (closure or
// native) g p (userpointer) v (thread) x (instance) y (class) r (weakref) o (null) .
// (any), combined with |. Null mask = no type check.
bool SetParamsCheck(CSqVM* pVM, SqInteger index, SqInteger count, const char* pTypeMask);
bool SetNativeClosureName(CSqVM* pVM, SqInteger index, const char* pName);
// The function of the native closure at `index` (null for every other value).
SqNativeFunction GetNativeFunction(CSqVM* pVM, SqInteger index);
// Pushes free variable `n` (from 0) of the native closure at `index`; false when it has none such.
bool PushFreeVariable(CSqVM* pVM, SqInteger index, SqInteger n);

// ---- stack -------------------------------------------------------------------------
SqInteger GetTop(CSqVM* pVM);
void SetTop(CSqVM* pVM, SqInteger top);
void Pop(CSqVM* pVM, SqInteger count);
void Remove(CSqVM* pVM, SqInteger index);
void Push(CSqVM* pVM, SqInteger index);	// a copy of the value at `index`
void PushNull(CSqVM* pVM);
void PushInteger(CSqVM* pVM, SqInteger value);
void PushFloat(CSqVM* pVM, SqFloat value);
void PushBool(CSqVM* pVM, bool value);
void PushString(CSqVM* pVM, const char* pText, size_t length);
void PushString(CSqVM* pVM, const char* pText);	// NUL-terminated
void PushUserPointer(CSqVM* pVM, void* pPointer);
void PushObject(CSqVM* pVM, const CSqObjectRef& object);
CSqObjectRef GetStackObject(CSqVM* pVM, SqInteger index);

eSqObjectType GetType(CSqVM* pVM, SqInteger index);
// Each returns false (output untouched) when the value has another type. Integer and
// float convert into each other; bool reads only bools.
bool GetInteger(CSqVM* pVM, SqInteger index, SqInteger& value);
bool GetFloat(CSqVM* pVM, SqInteger index, SqFloat& value);
bool GetBool(CSqVM* pVM, SqInteger index, bool& value);
// The string stays valid while the value is on the stack or otherwise referenced.
bool GetString(CSqVM* pVM, SqInteger index, const char*& pText, size_t& length);
bool GetUserPointer(CSqVM* pVM, SqInteger index, void*& pPointer);
bool GetThread(CSqVM* pVM, SqInteger index, CSqVM*& pThread);
// Truthiness of the language.
bool ToBool(CSqVM* pVM, SqInteger index);
// Pushes tostring() of the value (with _tostring); false on error.
bool ToString(CSqVM* pVM, SqInteger index);
// Length of a string, array, table or blob-like userdata size; -1 otherwise.
SqInteger GetSize(CSqVM* pVM, SqInteger index);

// ---- tables, arrays, slots -----------------------------------------------------------
void NewTable(CSqVM* pVM);
void NewArray(CSqVM* pVM, SqInteger size);
void PushRootTable(CSqVM* pVM);
// Pops a table (or null) and makes it this thread's root table.
bool SetRootTable(CSqVM* pVM);
void PushConstTable(CSqVM* pVM);
// Pops a table and makes it the VM-wide constant table used by later compilations.
bool SetConstTable(CSqVM* pVM);
void PushRegistryTable(CSqVM* pVM);
// Stack: ..., key, value -> pops both; `<-` on the object at `index`. `isStatic` for classes.
bool NewSlot(CSqVM* pVM, SqInteger index, bool isStatic);
// Stack: ..., key, value -> pops both; `=` (with delegates and _set) / raw.
bool Set(CSqVM* pVM, SqInteger index);
bool RawSet(CSqVM* pVM, SqInteger index);
// Stack: ..., key -> replaced by the value; on failure the key is popped.
bool Get(CSqVM* pVM, SqInteger index);
bool RawGet(CSqVM* pVM, SqInteger index);
// Stack: ..., key -> pops it; with `pushValue` the removed value is pushed.
bool DeleteSlot(CSqVM* pVM, SqInteger index, bool pushValue);
// Pops a value and appends it to the array at `index`.
bool ArrayAppend(CSqVM* pVM, SqInteger index);
// Pops a table (or null) and makes it the delegate of the table at `index`.
bool SetDelegate(CSqVM* pVM, SqInteger index);
// Iteration: push null, then while Next(vm, index) returns true the stack has
// ..., iterator, key, value; pop the key and value (2) before the next call, and the
// iterator after the last.
bool Next(CSqVM* pVM, SqInteger index);

// ---- classes and instances -----------------------------------------------------------
// With `hasBase` pops the base class first. Pushes the new class.
bool NewClass(CSqVM* pVM, bool hasBase);
bool SetTypeTag(CSqVM* pVM, SqInteger index, void* pTypeTag);
// Of a class or of an instance's class.
bool GetTypeTag(CSqVM* pVM, SqInteger index, void*& pTypeTag);
// Pushes an instance of the class at `index` with its defaults, constructor not called.
bool CreateInstance(CSqVM* pVM, SqInteger index);
bool SetInstanceUserPointer(CSqVM* pVM, SqInteger index, void* pPointer);
// With a non-null `pTypeTag`, fails unless the instance's class or a base has that tag.
bool GetInstanceUserPointer(CSqVM* pVM, SqInteger index, void*& pPointer, void* pTypeTag);
bool SetReleaseHook(CSqVM* pVM, SqInteger index, SqReleaseHook hook);
// Stack: ..., key, attributes -> pops both; key null = the class's own attributes.
bool SetAttributes(CSqVM* pVM, SqInteger index);
// Pushes the class of the instance at `index`.
bool GetClass(CSqVM* pVM, SqInteger index);

// An instance as the host remembers it without holding a reference: valid until the
// instance's release hook runs (which happens before the instance is freed), so a host
// that forgets the handle in that hook never sees a stale one.
using SqInstanceHandle = void*;
// The handle of the instance at `index`, or null when the value is not an instance.
SqInstanceHandle GetInstanceHandle(CSqVM* pVM, SqInteger index);
// Pushes the instance (a new reference); false when the stack cannot grow.
bool PushInstanceHandle(CSqVM* pVM, SqInstanceHandle handle);
// Clears the instance's user pointer and release hook: its host data is gone.
void DetachInstanceHandle(SqInstanceHandle handle);

// ---- userdata (blobs and other host data) ---------------------------------------------
// Pushes a userdata of `size` zeroed bytes and returns its memory.
void* NewUserData(CSqVM* pVM, SqInteger size);
bool GetUserData(CSqVM* pVM, SqInteger index, void*& pData, void*& pTypeTag);
// Pops a table (or null) and makes it the delegate of the userdata at `index`.
bool SetUserDataDelegate(CSqVM* pVM, SqInteger index);

// ---- blobs (implemented with the standard libraries) ----------------------------------
// Pushes a new blob of `size` zeroed bytes and returns its memory (null on failure).
void* CreateBlob(CSqVM* pVM, SqInteger size);
bool GetBlob(CSqVM* pVM, SqInteger index, void*& pData, SqInteger& size);

// ---- threads -------------------------------------------------------------------------
// Pushes a new thread sharing this VM's state (root table and error handler copied,
// its own stack); returns it, valid while the pushed value is referenced, or null.
CSqVM* NewThread(CSqVM* pVM, SqInteger initialStackSize);
eSqVMState GetVMState(CSqVM* pVM);
// For natives: `return Suspend(vm, hasValue);` suspends the calling script thread
// when the native returns; the suspend value is the top when `hasValue`, else null.
// A thread that is not running a script at its first level cannot be suspended.
SqResult Suspend(CSqVM* pVM, bool hasValue);
// Resumes a suspended thread; the top of its stack (when `resumedValue`) becomes the
// result of the suspend. With `returnValue` the next suspend value or result is pushed.
bool WakeUp(CSqVM* pVM, bool resumedValue, bool returnValue, bool reportError);

} // namespace Squirrel
