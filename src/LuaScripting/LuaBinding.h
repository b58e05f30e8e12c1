// What the Lua 5.3 binding adds to the shared core (Engine/VantorBinding.h): one Lua
// state for all resources, one sandboxed global table per resource, the reflection
// tree as Lua tables and metatables, and how values are pushed and read.
//
// Lua raises errors with longjmp. Code that calls the Lua API from native code (not
// from inside a Lua call) goes through CLuaScripting::Protect, so that a script error
// can never reach the panic handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <lua.hpp>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBinding.h"
#include "Engine/VantorIntrusiveList.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorScripting.h"
#include "LuaScripting/LuaScripting.h"

namespace Vantor3D
{

class CLuaScripting;
class CLuaScriptEnvironment;

// A registry reference that keeps one Lua value alive. References of a VM are
// forgotten when the VM closes its state, so one that outlives the VM stays harmless.
class CLuaStrongReference : public CIntrusiveList<CLuaStrongReference>::CLink
{
public:
	CLuaStrongReference() = default;
	~CLuaStrongReference() { Release(); }
	CLuaStrongReference(const CLuaStrongReference&) = delete;
	CLuaStrongReference& operator=(const CLuaStrongReference&) = delete;

	// References the value at `index` of L (any thread of the VM's state).
	void Set(lua_State* L, int index);
	void Release();
	// Pushes the value; nil when empty.
	void Push(lua_State* L) const;

	bool IsAlive() const { return m_pVM != nullptr; }
	int GetRef() const { return m_iRef; }
	CLuaScripting* GetVM() const { return m_pVM; }

private:
	friend class CLuaScripting;
	void Link(CLuaScripting* pVM);
	void Unlink();

	CLuaScripting* m_pVM = nullptr;
	int m_iRef = LUA_NOREF;
};

// ARGUMENT_LUAREF: a Lua value without an argument equivalent (threads, foreign
// userdata). It has no wire form: writing stores nothing and reading fails.
class CArgumentLuaRef : public CArgument
{
public:
	CArgumentLuaRef() : CArgument(ARGUMENT_LUAREF) {}
	CArgumentLuaRef(lua_State* L, int index) : CArgument(ARGUMENT_LUAREF) { m_Reference.Set(L, index); }

	bool Read(Stream* pStream) override;
	CArgument* Clone() const override;

	void Push(lua_State* L) const { m_Reference.Push(L); }
	const CLuaStrongReference& GetReference() const { return m_Reference; }

private:
	CLuaStrongReference m_Reference;
};

// The binding's record of one reflected class, kept in the class's user data.
class CLuaType
{
public:
	static constexpr size_t MAX_NAME = 64;

	CLuaType(CLuaScripting* pVM, int iClassRef, ReflectedClass* pClass);
	~CLuaType();
	CLuaType(const CLuaType&) = delete;
	CLuaType& operator=(const CLuaType&) = delete;

	void PushClassTable(lua_State* L) const;
	const char* GetName() const { return m_szName; }

	CLuaScripting* m_pVM;
	int m_iClassRef;
	ReflectedClass* m_pClass;
	char m_szName[MAX_NAME];
};

// The Lua side of one native object. Each Lua userdata of the object is an 8-byte
// block pointing here and owns one reference to the object; the blocks are listed
// so that an object destroyed first leaves its userdata reading as null. While the
// object has userdata it owns a slot of the VM's weak-valued object cache, where its
// current userdata can be found again.
class CScriptReference : public IUserData
{
public:
	CScriptReference(CLuaType* pLuaType, CLuaScripting* pVM, CBaseObject* pObject);
	~CScriptReference() override;

	// Pushes the object's userdata (the same one while it lives); nil for a null
	// object or one whose class has no Lua type. Call from inside Lua or Protect.
	static void PushObject(CBaseObject* pObject, lua_State* L);

	bool HasUserData() const { return m_ppBlock != nullptr; }
	void AddBlock(void** ppBlock);
	void RemoveBlock(void** ppBlock);

	CLuaType* m_pLuaType;
	CLuaScripting* m_pVM;
	CBaseObject* m_pObject;

private:
	// Usually one; a second exists only while an unreachable one awaits its finaliser.
	void** m_ppBlock = nullptr;
	std::vector<void**> m_MoreBlocks;
	int m_iSlot = 0;
};

// A resource's sandbox: a private global table in the VM's state.
class CLuaScriptEnvironment : public CBaseObject, public CScriptEnvironment
{
public:
	explicit CLuaScriptEnvironment(CLuaScripting* pVM);
	~CLuaScriptEnvironment() override;

	// False when the sandbox could not be built.
	bool IsValid() const { return m_Table.IsAlive() && m_Table.GetRef() >= 0; }

	void Destroy() override;
	// Text chunks only, read in blocks of 512 bytes.
	bool DoFile(Stream* pSource, const char* name) override;
	// Calls the function below `argumentCount` arguments on the VM's main stack with this
	// environment current; errors are logged and give false. With `wantResult` one value
	// is left on the stack on success.
	bool Call(int argumentCount, bool wantResult);

	void PushTable(lua_State* L) const { m_Table.Push(L); }
	CLuaScripting* GetVM() const { return m_pVM; }

private:
	bool Build(lua_State* L);
	void RunThreadPrelude(lua_State* L);

	CLuaScripting* m_pVM;
	CLuaStrongReference m_Table;
};

// A Lua function held by native code.
class CLuaFunction : public CFunction
{
public:
	// References the function at `index`; the environment may be null.
	CLuaFunction(CLuaScripting* pVM, CLuaScriptEnvironment* pEnvironment, lua_State* L, int index);

	// False when the call failed or the environment it came from is gone.
	bool Call(const CArguments& arguments, CReturnValue* pResult) override;

	const CLuaStrongReference& GetReference() const { return m_Function; }

private:
	static int ProtectedCall(lua_State* L);

	Weak<CLuaScriptEnvironment> m_pEnvironment;
	bool m_bHasEnvironment;
	CLuaStrongReference m_Function;
};

class CLuaUtil
{
public:
	// Pushes a new class table: the parent's entries copied in (so the parent must be
	// complete), `_base`, `__name`, `__index` = itself, and `__call` = the constructor.
	// Indices of 0 mean none.
	static void DefineClass(lua_State* L, const char* name, int parentIndex, int constructorIndex);
	// True when the object's metatable is the class table or one of its `_base` chain.
	static bool IsA(lua_State* L, int objectIndex, int classIndex);
	static void Push(CBaseObject* pObject, lua_State* L) { CScriptReference::PushObject(pObject, L); }
};

// Nested values follow the policy of CValueWalk: what it leaves out arrives as
// ARGUMENT_UNDEFINED from Lua and as nil in Lua.
class CLuaScripting : public CBindingVM
{
public:
	// Each outermost entry into the state may run about this many instructions; a script
	// that loops without end then fails with a script error instead of freezing the server.
	static constexpr int64_t INSTRUCTION_BUDGET = 25'000'000;
	static constexpr int HOOK_INTERVAL = 1000;

	// Creates the state; the caller adds the VM to the hub (AddVM with GetId()).
	explicit CLuaScripting(CScripting* pScripting);
	~CLuaScripting() override;

	bool DefineClasses() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* name) override;

	static CLuaScripting* FromState(lua_State* L) { return *static_cast<CLuaScripting**>(lua_getextraspace(L)); }
	lua_State* GetState() const { return m_pState; }

	// Runs `function(L)` with `pData` as its only argument in protected mode on the main
	// stack; an error is logged as a script error and gives false.
	bool Protect(lua_CFunction function, void* pData);
	// Logs the value at `index` as "SCRIPT ERROR: %s" without running script code that can fail.
	void LogScriptError(lua_State* L, int index);

	CLuaScriptEnvironment* GetCurrentEnvironment() const
	{
		return m_EnvironmentStack.empty() ? nullptr : m_EnvironmentStack.back();
	}
	// The protected call behind CLuaScriptEnvironment::Call; the environment may be null.
	bool Call(CLuaScriptEnvironment* pEnvironment, int argumentCount, bool wantResult);

	CLuaType* GetLuaType(const ReflectedClass* pClass) const { return static_cast<CLuaType*>(GetClassRecord(pClass)); }
	// The object of an engine userdata at `index` when its class is-a pClass, else null.
	CBaseObject* TestUserData(ReflectedClass* pClass, lua_State* L, int index);

	// Argument value → Lua: always pushes one value.
	int PushArgument(const CArgument* pArgument, lua_State* L, CLuaScriptEnvironment* pEnvironment);
	// Lua → argument value (count 1, owned by the caller); never null.
	CArgument* CreateArgument(lua_State* L, int index);
	void AddArgument(CArgumentArray* pArray, lua_State* L, int index);
	// Puts the value at `index` of the list, overwriting a plain value of the same kind
	// that an earlier call left there instead of making a new one.
	void SetArgument(CArgumentArray* pArray, size_t position, lua_State* L, int index);

	// Pushes a closure calling the function; a thiscall takes `this` from argument 1.
	void RegisterLuaFunction(lua_State* L, const ScriptFunction* pFunction, bool thiscall, void* pUserData);
	// Fills the table on top of the stack with the namespace's functions, classes and
	// child namespaces and gives it the namespace's property metatable.
	void RegisterNamespace(lua_State* L, ReflectedNamespace* pNamespace);

	// Converts the stack values [first, last] to arguments and calls the native with
	// `this`. Returns the values pushed (0 or 1), or -1 with the native's error as the
	// last error. Destroys every native object it made before returning, so the caller
	// may raise a Lua error afterwards.
	int CallNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis, int first,
		int last, bool wantResult);

	// The budget of later entries (tests use a small one).
	void SetInstructionBudget(int64_t instructions) { m_iInstructionBudget = instructions; }

	int GetObjectCacheRef() const { return m_iObjectCacheRef; }
	// Slots of the object cache are small integers, reused, so the cache stays a dense array.
	int AcquireObjectSlot();
	// Forgets the slot's userdata and frees the slot.
	void ReleaseObjectSlot(int slot);

private:
	friend class CLuaStrongReference;

	bool Open();
	static void CountHook(lua_State* L, lua_Debug* pDebug);
	void Enter();
	void Leave() { --m_iEntries; }
	bool DefineClassRecord(ReflectedClass* pClass, void* pParentRecord) override;
	void ForgetClassRecords(ReflectedNamespace* pNamespace);
	CArgument* Convert(lua_State* L, int index, CValueWalk& walk);
	// Nil, booleans, light userdata, numbers and strings; null for every other type.
	CArgument* ConvertScalar(lua_State* L, int index, int type);
	CArgument* ConvertTable(lua_State* L, int index, CValueWalk& walk);
	CArgument* ConvertFunction(lua_State* L, int index);

	lua_State* m_pState = nullptr;
	int m_iObjectCacheRef = LUA_NOREF;
	// Nested entries from native code; the outermost one starts a fresh budget.
	int m_iEntries = 0;
	int64_t m_iInstructionBudget = INSTRUCTION_BUDGET;
	int64_t m_iInstructionsLeft = 0;
	std::vector<CLuaScriptEnvironment*> m_EnvironmentStack;
	CIntrusiveList<CLuaStrongReference> m_References;
	std::vector<int> m_FreeObjectSlots;
	int m_iNextObjectSlot = 1;
};

} // namespace Vantor3D
