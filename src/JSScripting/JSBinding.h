// What the JavaScript binding on SpiderMonkey adds to the shared core
// (Engine/VantorBinding.h): one context for all resources, one global object (a realm
// of its own) per resource, the reflection tree as JavaScript classes with prototypes
// and constructors, engine objects as wrapper objects whose lifetime is coupled to the
// native object in both directions, and how values are written and read.
//
// SpiderMonkey's headers stay out of this one: its types appear only as forward
// declarations, so that tests and benchmarks can use it. The rest of the binding's
// internals live in JSInternal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBinding.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorScripting.h"
#include "JSScripting/JSScripting.h"

struct JSContext;
class JSObject;
class JSTracer;

namespace JS
{
class Value;
class CallArgs;
template<typename T>
class Handle;
template<typename T>
class MutableHandle;
} // namespace JS

namespace Vantor3D
{

class CJSScripting;
class CJSScriptEnvironment;
class CJSScriptingClass;
class CJSReferenceable;
class CJSRoot;
class CJSJobQueue;

// ARGUMENT_JSVALUE: a JavaScript value that has no other argument form (plain objects,
// dates, typed arrays). It has no wire form: writing stores nothing, reading fails.
class CArgumentJSValue : public CArgument
{
public:
	CArgumentJSValue();
	// Roots the value in the VM's context.
	CArgumentJSValue(CJSScripting* pVM, JS::Handle<JS::Value> value);
	~CArgumentJSValue() override;

	bool Read(Stream* pStream) override;
	// Roots the same value again.
	CArgument* Clone() const override;

	const CJSRoot& GetRoot() const { return *m_pRoot; }

private:
	std::unique_ptr<CJSRoot> m_pRoot;
};

// A resource's global object. The environment is the private value of its realm and
// lives until the engine destroys that realm, which it does once Destroy has dropped
// the global and nothing else in JavaScript refers to it.
class CJSScriptEnvironment : public CBaseObject, public CScriptEnvironment
{
public:
	explicit CJSScriptEnvironment(CJSScripting* pVM);
	~CJSScriptEnvironment() override;

	// Creates and fills the global; false when that failed (the error is logged).
	bool Initialise();

	void Destroy() override;
	// Reads the whole stream through a text reader, so any supported encoding works.
	bool DoFile(Stream* pSource, const char* name) override;
	// Compiles UTF-8 text with `name` as its file name and runs it in this global; the
	// completion value is appended to `pResult` when one is given.
	bool DoText(const char* text, size_t length, const char* name, CArgumentArray* pResult = nullptr);

	// False after Destroy and once the VM has gone: no script of this environment runs then.
	bool IsAlive() const;
	// Null when the environment is not alive.
	JSObject* GetGlobal() const;
	CJSScripting* GetVM() const { return m_pVM; }

private:
	bool Build(JSContext* cx, JS::Handle<JSObject*> global);
	bool RunThreadPrelude();

	CJSScripting* m_pVM;
	std::unique_ptr<CJSRoot> m_pGlobal;
	bool m_bDestroyed = false;
};

// A JavaScript function held by native code.
class CJSFunction : public CFunction
{
public:
	// The environment may be null (a function met outside any script entry).
	CJSFunction(CJSScripting* pVM, CJSScriptEnvironment* pEnvironment, JS::Handle<JSObject*> function);
	~CJSFunction() override;

	// Runs the function with `this` null. False when it threw (logged), when its
	// environment has been destroyed or when the VM has gone.
	bool Call(const CArguments& arguments, CReturnValue* pResult) override;

	// Null once the VM has gone.
	JSObject* GetFunctionObject() const;
	CJSScripting* GetVM() const;

private:
	Weak<CJSScriptEnvironment> m_pEnvironment;
	bool m_bHasEnvironment;
	std::unique_ptr<CJSRoot> m_pFunction;
};

// Nested values follow the policy of CValueWalk: what it leaves out converts as
// undefined in both directions.
class CJSScripting : public CBindingVM
{
public:
	// Heap limit of the context, and the nursery size.
	static constexpr uint32_t HEAP_LIMIT = 0x2000000;
	static constexpr uint32_t NURSERY_SIZE = 0x1000000;

	// The context is created with the first environment; the caller adds the VM to
	// the hub (AddVM with GetId()). The heap limit bounds the collector's heap (the
	// memory of GC things); buffers the engine allocates outside it (array elements,
	// long strings, ArrayBuffer contents) do not count.
	explicit CJSScripting(CScripting* pScripting, uint32_t heapLimit = HEAP_LIMIT);
	~CJSScripting() override;

	// Deferred until the context exists.
	bool DefineClasses() override;
	// A full collection.
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* name) override;

	// Null until the first environment has been created.
	JSContext* GetContext() const { return m_cx; }
	bool IsClosing() const { return m_bClosing; }
	// Live wrapper records, prototypes included.
	size_t GetWrapperCount() const { return m_WrapperCount; }

	CJSScriptEnvironment* GetCurrentEnvironment() const
	{
		return m_EnvironmentStack.empty() ? nullptr : m_EnvironmentStack.back();
	}

	static CJSScripting* FromContext(JSContext* cx);
	// The VM's own global, in whose realm the classes live; null before the context.
	JSObject* GetGlobalObject() const;

	// ---- binding operations (used by src/JSScripting) ----

	// Argument value → JavaScript. False with an exception pending (out of memory).
	bool GetJSValue(const CArgument* pArgument, JS::MutableHandle<JS::Value> out);
	// A native's result → the call's return value (NIL and the kinds without a
	// JavaScript form give null).
	bool SetJSReturnValue(const CArgument* pArgument, JS::CallArgs& args);
	// JavaScript → argument value appended to the array. False with an exception
	// pending when script code run by the conversion (a getter, a proxy) threw.
	bool AddJSValue(CArgumentArray* pArray, CJSScriptEnvironment* pEnvironment, JS::Handle<JS::Value> value);
	// The object's wrapper (the same one while it lives), made on first use; undefined
	// when the object's class has no JavaScript class. False with an exception pending.
	bool WrapObject(CBaseObject* pObject, JS::MutableHandle<JS::Value> out);

	bool DefineNamespace(ReflectedNamespace* pNamespace, JS::Handle<JSObject*> object);
	CJSScriptingClass* GetJSClass(const ReflectedClass* pClass) const
	{
		return static_cast<CJSScriptingClass*>(GetClassRecord(pClass));
	}
	CJSScriptingClass* GetReferenceableClass() const { return m_pReferenceable; }
	// Keeps a record whose reflected class went away until the context has gone.
	void RetireClass(CJSScriptingClass* pClass);

	// Takes, clears and logs the pending exception.
	void HandleError();
	// Logs a thrown value; `stack` (may be null) gives the position of a non-error value.
	void HandleError(JS::Handle<JS::Value> value, JS::Handle<JSObject*> stack);

	// Converts the call's arguments, calls the native with `this` and sets the result.
	// False with an exception pending.
	bool CallNative(JS::CallArgs& args, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis);

	// Every entry from native code into script code goes between these: the environment
	// is kept alive and current meanwhile, and leaving the outermost entry runs the
	// queued promise jobs and reports the rejections nobody handled.
	void EnterScript(CJSScriptEnvironment* pEnvironment);
	void LeaveScript();

	void AddRoot(CJSRoot* pRoot);
	void RemoveRoot(CJSRoot* pRoot);
	void AddWrapper(CJSReferenceable* pWrapper);
	void RemoveWrapper(CJSReferenceable* pWrapper);
	// Rooted wrappers are traced at every collection, the others updated after it.
	void SetRooted(CJSReferenceable* pWrapper, bool rooted);

	// The job queue and rejection tracker call these.
	void EnqueueJob(JS::Handle<JSObject*> job);
	void TrackRejection(JS::Handle<JSObject*> promise, bool handled);
	bool HasPendingJobs() const { return !m_Jobs.empty(); }

private:
	bool Initialise();
	bool DefineClassRecord(ReflectedClass* pClass, void* pParentRecord) override;
	void Close();
	void RunJobs();
	void ReportRejections();
	void RetireClassRecords(ReflectedNamespace* pNamespace);
	bool Convert(JS::Handle<JS::Value> value, CJSScriptEnvironment* pEnvironment, CValueWalk& walk, CArgument** ppOut);
	bool ConvertArray(JS::Handle<JSObject*> object, CJSScriptEnvironment* pEnvironment, CValueWalk& walk, CArgument** ppOut);
	// The pool's lists come back still holding the plain values of their last call,
	// which SetArgument overwrites in place.
	bool SetArgument(CArgumentArray* pArray, size_t index, CJSScriptEnvironment* pEnvironment, JS::Handle<JS::Value> value);

	static void TraceRoots(JSTracer* trc, void* pData);
	static void UpdateWeakPointers(JSTracer* trc, void* pData);

	uint32_t m_uHeapLimit;
	JSContext* m_cx = nullptr;
	std::unique_ptr<CJSRoot> m_pGlobal;
	std::vector<CJSScriptEnvironment*> m_EnvironmentStack;
	CJSScriptingClass* m_pReferenceable = nullptr;
	// Intrusive lists: every root and every wrapper record of this VM, the wrappers
	// split by whether they root their object.
	CJSRoot* m_pRoots = nullptr;
	CJSReferenceable* m_pRootedWrappers = nullptr;
	CJSReferenceable* m_pWeakWrappers = nullptr;
	size_t m_WrapperCount = 0;
	// Class records whose reflected class went away while objects may still use them.
	std::vector<CJSScriptingClass*> m_RetiredClasses;
	bool m_bDefineClasses = false;
	bool m_bClosing = false;
	bool m_bInitialiseFailed = false;
	std::unique_ptr<CJSJobQueue> m_pJobQueue;
	std::deque<std::unique_ptr<CJSRoot>> m_Jobs;
	std::vector<std::unique_ptr<CJSRoot>> m_Rejections;
	bool m_bRunningJobs = false;
};

} // namespace Vantor3D
