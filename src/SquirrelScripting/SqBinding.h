// What the Squirrel binding adds to the shared core (Engine/VantorBinding.h): one
// Squirrel VM for all resources, one thread with its own root and constant table per
// resource, reflected classes as Squirrel classes whose instances point at the native
// object, namespaces as tables whose delegate serves their properties, and how values
// are pushed and read. Everything goes through the interpreter's embedding interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBinding.h"
#include "Engine/VantorIntrusiveList.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorScripting.h"
#include "Squirrel/SqApi.h"
#include "SquirrelScripting/SqScripting.h"

namespace Vantor3D
{

class CSqScripting;
class CSqScriptEnvironment;

// A strong reference to a Squirrel value held by native code. The VM forgets every
// reference when it closes, so one that outlives the VM stays harmless.
class CSqStrongReference : public CIntrusiveList<CSqStrongReference>::CLink
{
public:
	CSqStrongReference() = default;
	~CSqStrongReference() { Release(); }
	CSqStrongReference(const CSqStrongReference&) = delete;
	CSqStrongReference& operator=(const CSqStrongReference&) = delete;

	// References the value at `index` of v (any thread of the VM).
	void Set(CSqScripting* pVM, Squirrel::CSqVM* v, Squirrel::SqInteger index);
	void SetFrom(const CSqStrongReference& other);
	void Release();
	// Pushes the value; null when empty.
	void Push(Squirrel::CSqVM* v) const;

	bool IsAlive() const { return m_pVM != nullptr; }
	CSqScripting* GetVM() const { return m_pVM; }

private:
	friend class CSqScripting;
	void Link(CSqScripting* pVM);
	void Unlink();

	CSqScripting* m_pVM = nullptr;
	Squirrel::CSqObjectRef m_Object;
};

// ARGUMENT_SQREF: a Squirrel value without an argument equivalent (tables, classes,
// generators, threads, weak references, foreign instances). No wire form.
class CArgumentSqRef : public CArgument
{
public:
	CArgumentSqRef() : CArgument(ARGUMENT_SQREF) {}
	CArgumentSqRef(CSqScripting* pVM, Squirrel::CSqVM* v, Squirrel::SqInteger index) : CArgument(ARGUMENT_SQREF)
	{
		m_Reference.Set(pVM, v, index);
	}

	bool Read(Stream* pStream) override;
	CArgument* Clone() const override;

	const CSqStrongReference& GetReference() const { return m_Reference; }

private:
	CSqStrongReference m_Reference;
};

// The binding's record of one reflected class; also the Squirrel class's type tag.
struct tSquirrelType
{
	ReflectedClass* m_pClass;
	CSqStrongReference m_Class;
};

class CSqScriptReference;

// What an instance's user pointer points at: the record of its native object. The
// first instance of an object uses the record's own link; only an object attached to
// further instances (a constructor handing back an object that has one) needs more.
struct tSqInstanceLink
{
	CSqScriptReference* m_pRecord;
	Squirrel::SqInstanceHandle m_hInstance = nullptr;
};

// The Squirrel side of one native object: the instance that represents it, held
// without a reference; each attached instance owns one reference to the object.
class CSqScriptReference : public IUserData
{
public:
	explicit CSqScriptReference(CBaseObject* pObject) : m_pObject(pObject) { m_First.m_pRecord = this; }
	~CSqScriptReference() override;

	// Pushes the object's instance (the same one while it lives); null for a null
	// object or one whose class has no Squirrel type.
	static bool PushReferenceable(CBaseObject* pObject, Squirrel::CSqVM* v);
	// Makes the instance at `index` represent the object (constructors, clones).
	static bool Attach(CBaseObject* pObject, Squirrel::CSqVM* v, Squirrel::SqInteger index);
	// Release hook of instances.
	static void Finalise(void* pUserPointer, Squirrel::SqInteger size);

	CBaseObject* m_pObject;
	tSqInstanceLink m_First;
	std::vector<tSqInstanceLink*> m_MoreLinks;
};

// A resource's context: its own thread with its own root table and constant table.
// Not an engine object: the functions made in it and the calls running in it hold it,
// and it goes when the last hold goes after Destroy.
class CSqScriptEnvironment : public CScriptEnvironment
{
public:
	explicit CSqScriptEnvironment(CSqScripting* pVM);

	bool IsValid() const { return m_bValid; }
	bool IsDestroyed() const { return m_bDestroyed; }
	void Destroy() override;
	bool DoFile(Stream* pSource, const char* name) override;

	void AddHold() { ++m_iHolds; }
	void ReleaseHold();

	Squirrel::CSqVM* GetThread() const { return m_pThread; }
	void PushRootTable(Squirrel::CSqVM* v) const { m_RootTable.Push(v); }
	CSqScripting* GetVM() const { return m_pVM; }

private:
	friend class CSqScripting;
	~CSqScriptEnvironment() override = default;
	bool Build(const char* szPrelude, size_t length);
	// Lets go of the thread and its tables, and so of the resource's globals.
	void ReleaseScriptState();

	CSqScripting* m_pVM;
	Squirrel::CSqVM* m_pThread = nullptr;
	CSqStrongReference m_Thread;
	CSqStrongReference m_RootTable;
	CSqStrongReference m_ConstTable;
	int m_iHolds = 1;
	// Entries of the VM's environment stack that are this environment.
	int m_iRunning = 0;
	bool m_bValid = false;
	bool m_bDestroyed = false;
};

// A Squirrel closure held by native code.
class CSqFunction : public CFunction
{
public:
	// References the closure at `index`; the environment may be null.
	CSqFunction(CSqScripting* pVM, CSqScriptEnvironment* pEnvironment, Squirrel::CSqVM* v, Squirrel::SqInteger index);
	~CSqFunction() override;

	// False when the call failed or the environment it came from is gone. The value the
	// closure returns reaches callers that ask for it (exports).
	bool Call(const CArguments& arguments, CReturnValue* pResult) override;

private:
	CSqScriptEnvironment* m_pEnvironment;
	CSqStrongReference m_Closure;
};

// Nested values follow the policy of CValueWalk: what it leaves out arrives as
// ARGUMENT_UNDEFINED from Squirrel and as null in Squirrel.
class CSqScripting : public CBindingVM
{
public:
	// Each outermost entry into the VM may run this many instructions; a script that
	// loops without end then fails with a script error instead of freezing the server.
	static constexpr Squirrel::SqInteger INSTRUCTION_BUDGET = 25'000'000;
	static constexpr Squirrel::SqInteger STACK_SIZE = 1024;

	explicit CSqScripting(CScripting* pScripting);
	~CSqScripting() override;

	bool DefineClasses() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* name) override;

	static CSqScripting* FromVM(Squirrel::CSqVM* v) { return static_cast<CSqScripting*>(Squirrel::GetForeignPointer(v)); }
	Squirrel::CSqVM* GetVM() const { return m_pVM; }
	// The budget of later entries (tests use a small one).
	void SetInstructionBudget(Squirrel::SqInteger instructions) { m_iInstructionBudget = instructions; }

	// The environment stack: entering makes the environment's constant table current
	// (and, at the outermost entry, starts a fresh instruction budget); leaving keeps
	// the constant table as the environment's and restores the one before.
	void PushScriptEnvironment(CSqScriptEnvironment* pEnvironment);
	void PopScriptEnvironment();
	CSqScriptEnvironment* GetCurrentEnvironment() const
	{
		return m_EnvironmentStack.empty() ? nullptr : m_EnvironmentStack.back();
	}

	tSquirrelType* GetSqType(const ReflectedClass* pClass) const { return static_cast<tSquirrelType*>(GetClassRecord(pClass)); }
	bool IsEngineType(const void* pTypeTag) const { return m_TypeTags.count(pTypeTag) != 0; }
	// The native object of an engine instance at `index`, else null.
	CBaseObject* GetObject(Squirrel::CSqVM* v, Squirrel::SqInteger index) const;

	// Argument value → Squirrel: always pushes one value.
	void PushArgument(const CArgument* pArgument, Squirrel::CSqVM* v);
	// Squirrel → argument value (count 1, owned by the caller); never null.
	CArgument* CreateArgument(Squirrel::CSqVM* v, Squirrel::SqInteger index);
	void AddArgument(CArgumentArray* pArray, Squirrel::CSqVM* v, Squirrel::SqInteger index);
	// Puts the value at `index` of the list, overwriting a plain value of the same kind
	// that an earlier call left there instead of making a new one.
	void SetArgument(CArgumentArray* pArray, size_t position, Squirrel::CSqVM* v, Squirrel::SqInteger index);

	// Pushes a native closure calling the function; a method takes `this` from the
	// receiving instance of the class with that type.
	void RegisterFunction(Squirrel::CSqVM* v, const ScriptFunction* pFunction, void* pUserData, tSquirrelType* pMethodOf);
	// Fills the table on top of the stack with the namespace and gives it the delegate
	// that serves the namespace's properties.
	bool RegisterFunctions(Squirrel::CSqVM* v, ReflectedNamespace* pNamespace);

	// Calls the native with the values [first, last] of v's stack and `this`; pushes its
	// result when it has one. Returns what a Squirrel native returns.
	Squirrel::SqResult CallNative(Squirrel::CSqVM* v, const ScriptFunction* pFunction, void* pUserData,
		CBaseObject* pThis, Squirrel::SqInteger first, Squirrel::SqInteger last);

	// The constructor at the bottom of a constructor call: its object is attached to the
	// instance being built (`this`).
	Squirrel::SqResult CallConstructor(Squirrel::CSqVM* v, const ScriptFunction* pFunction, void* pUserData);

private:
	friend class CSqStrongReference;

	bool Open();
	bool DefineClassRecord(ReflectedClass* pClass, void* pParentRecord) override;
	void ForgetClassRecords(ReflectedNamespace* pNamespace);
	CArgument* Convert(Squirrel::CSqVM* v, Squirrel::SqInteger index, CValueWalk& walk);

	Squirrel::CSqVM* m_pVM = nullptr;
	std::vector<CSqScriptEnvironment*> m_EnvironmentStack;
	// The constant tables current before each entry on the environment stack.
	std::vector<Squirrel::CSqObjectRef> m_SavedConstTables;
	std::unordered_set<const void*> m_TypeTags;
	CIntrusiveList<CSqStrongReference> m_References;
	Squirrel::SqInteger m_iInstructionBudget = INSTRUCTION_BUDGET;
};

} // namespace Vantor3D
