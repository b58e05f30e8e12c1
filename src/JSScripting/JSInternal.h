// Shared pieces of the JavaScript binding's source files; not part of the engine's
// interface. Everything here runs on the thread that owns the VM's context.
#pragma once

// JS::Rooted links itself into the context's root list; GCC 12 takes that for a local
// address escaping its scope.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include <jsapi.h>
#include <jsfriendapi.h>

#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>

#include <string>

#include "JSBinding.h"

namespace Vantor3D
{

// A JavaScript value held by native code. Roots are traced by their VM; when the VM
// goes it empties and forgets them, so a root that outlives its VM is harmless.
class CJSRoot
{
public:
	CJSRoot() = default;
	~CJSRoot() { Reset(); }
	CJSRoot(const CJSRoot&) = delete;
	CJSRoot& operator=(const CJSRoot&) = delete;

	void Set(CJSScripting* pVM, const JS::Value& value);
	void Reset();

	bool IsSet() const { return m_pVM != nullptr; }
	CJSScripting* GetVM() const { return m_pVM; }
	// Undefined when empty.
	JS::Value Get() const { return m_pVM ? m_Value.get() : JS::UndefinedValue(); }
	JSObject* GetObject() const
	{
		JS::Value value = Get();
		return value.isObject() ? &value.toObject() : nullptr;
	}

private:
	friend class CJSScripting;

	CJSScripting* m_pVM = nullptr;
	JS::Heap<JS::Value> m_Value;
	CJSRoot* m_pPrev = nullptr;
	CJSRoot* m_pNext = nullptr;
};

// What a wrapper object's private slot points at. The link belongs to the JavaScript
// object and is freed by its finaliser; the record clears it when it goes first (its
// native object was destroyed directly), so the finaliser never reads a freed record.
struct tJSLink
{
	CJSReferenceable* m_pRecord;
	// The native memory reported to the collector for this object (0 for prototypes).
	size_t m_uAssociatedBytes;

	static void* operator new(size_t size);
	static void operator delete(void* p);
};

// The JavaScript side of one native object (or of a prototype, without one). While the
// native object has references the record roots its JavaScript object; when the last
// reference goes, destruction waits for the collector to finalise the JavaScript object.
class CJSReferenceable : public IUserData
{
public:
	CJSReferenceable(CJSScripting* pVM, CBaseObject* pObject, CJSScriptingClass* pClass, JSObject* pJSObject);
	~CJSReferenceable() override;

	// The native object's last reference went: true (keep it alive) while the
	// JavaScript object exists.
	bool Destruct() override;
	// The collector freed the JavaScript object.
	void Finalise();

	// The record of the object in this VM when its JavaScript object is alive, else null.
	static CJSReferenceable* Get(CJSScripting* pVM, CBaseObject* pObject);
	// The record behind a wrapper object; null for other objects and for wrappers whose
	// native object has been destroyed.
	static CJSReferenceable* Get(JSObject* pObject, CJSScripting* pVM);
	// True for objects of the binding's classes.
	static bool IsWrapper(JSObject* pObject);

	JSObject* GetJSObject() const { return m_Object; }
	// Roots the JavaScript object while the native one has references.
	void UpdateRoot() { m_pVM->SetRooted(this, m_pObject && m_pObject->GetRefCount() > 0); }

	// Records and links come from a free list outside sanitizer builds.
	static void* operator new(size_t size);
	static void operator delete(void* p);

	CJSScripting* m_pVM;
	CBaseObject* m_pObject;
	CJSScriptingClass* m_pClass;
	// Traced as a root while m_bRooted; otherwise a weak pointer, updated after each
	// collection. Change the flag through CJSScripting::SetRooted.
	JS::Heap<JSObject*> m_Object;
	bool m_bRooted = true;
	// New properties may not be added.
	bool m_bSealed = true;
	// Null once the JavaScript object has been finalised.
	tJSLink* m_pLink = nullptr;

	CJSReferenceable* m_pPrev = nullptr;
	CJSReferenceable* m_pNext = nullptr;
};

// The binding's record of one reflected class, kept in the class's user data.
class CJSScriptingClass
{
public:
	static constexpr size_t MAX_NAME = 64;
	// Attaches a native object to `object`, a new instance made for the call; `subclass`
	// when new.target is a JavaScript class extending this one.
	typedef bool (*ConstructorInvoker)(CJSScriptingClass* pClass, JSContext* cx, JS::Handle<JSObject*> object,
		const JS::CallArgs& args, bool subclass);

	// A null reflected class makes the root class `Referenceable`.
	CJSScriptingClass(CJSScripting* pVM, ReflectedClass* pClass, const char* name);
	~CJSScriptingClass();
	CJSScriptingClass(const CJSScriptingClass&) = delete;
	CJSScriptingClass& operator=(const CJSScriptingClass&) = delete;

	// Creates the prototype and the constructor, below the parent's prototype (the
	// engine's Object.prototype without a parent).
	bool Initialise(CJSScriptingClass* pParent);
	// A new wrapper object for the native object; null with an exception pending.
	JSObject* Create(CBaseObject* pObject);
	// Attaches the native object to `object`; null when the native object has a wrapper already.
	CJSReferenceable* Set(JSObject* pObject, CBaseObject* pNative);
	// True in `*pResult` when the value is a wrapper whose native object is of this class.
	bool HasInstance(JS::Handle<JS::Value> value, bool* pResult) const;
	// The native object of a wrapper when it is of this class, else null.
	CBaseObject* GetInstance(JSObject* pObject) const;
	CBaseObject* GetArgumentInstance(JS::Handle<JS::Value> value) const;

	JSObject* GetPrototype() const;
	JSObject* GetConstructor() const;
	const char* GetName() const { return m_szName; }

	CJSScripting* m_pVM;
	ReflectedClass* m_pReflectedClass;
	char m_szName[MAX_NAME];
	JSClass m_Class;
	CJSReferenceable* m_pPrototype = nullptr;
	std::unique_ptr<CJSRoot> m_pConstructor;
	bool m_bAllowSubclass = true;
	ConstructorInvoker m_pInvoker = nullptr;
};

// The engine's promise job queue: jobs wait until the outermost script entry ends.
class CJSJobQueue : public JS::JobQueue
{
public:
	explicit CJSJobQueue(CJSScripting* pVM) : m_pVM(pVM) {}

	JSObject* getIncumbentGlobal(JSContext* cx) override;
	bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
		JS::HandleObject allocationSite, JS::HandleObject incumbentGlobal) override;
	void runJobs(JSContext* cx) override;
	bool empty() const override;

private:
	class CSavedJobs : public SavedJobQueue
	{
	};

	js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;

	CJSScripting* m_pVM;
};

namespace JSUtil
{

// Sets the native object's wrapper as the call's result; null for a null object.
bool Return(CJSScripting* pVM, CBaseObject* pObject, JS::CallArgs& args);
// A native function defined on `object` whose reserved slots hold the two pointers.
JSFunction* JS_DefineFunctionWithPrivate(JSContext* cx, JS::Handle<JSObject*> object, const char* name,
	JSNative call, unsigned argumentCount, unsigned attributes, void* pPrivate, void* pPrivate2);
// An accessor property whose getter (and setter, when one is given) are native
// functions with their pointers in reserved slots.
bool JS_DefinePropertyWithPrivate(JSContext* cx, JS::Handle<JSObject*> object, const char* name, JSNative getter,
	void* pGetPrivate, void* pGetPrivate2, JSNative setter, void* pSetPrivate, void* pSetPrivate2,
	unsigned attributes);
// `constructor.prototype` and `prototype.constructor`; null with an exception pending.
JSObject* GetConstructorPrototype(JSContext* cx, JS::Handle<JSObject*> constructor);
JSObject* GetPrototypeConstructor(JSContext* cx, JS::Handle<JSObject*> prototype);
// ToString of any value as UTF-8; false with an exception pending.
bool ToString(JSContext* cx, JS::Handle<JS::Value> value, std::string& out);
// UTF-8 of a string value (may contain NULs); false on failure.
bool EncodeString(JSContext* cx, JSString* pString, std::string& out);
// A string from UTF-8 text; bytes that are not UTF-8 are taken as Latin-1.
JSString* NewString(JSContext* cx, const char* text, size_t length);
// The pointer stored in a reserved slot of a binding's native function.
void* GetPrivate(JSObject* pFunction, size_t slot);

} // namespace JSUtil

namespace JSBinding
{

// The natives behind every reflected function: plain functions, and methods that
// require `this` to be a wrapper holding a native object. Reserved slots: the
// ScriptFunction and its user data.
bool MethodGeneric(JSContext* cx, unsigned argc, JS::Value* vp);
bool MethodGenericThis(JSContext* cx, unsigned argc, JS::Value* vp);
// The constructor of every class.
bool MethodConstruct(JSContext* cx, unsigned argc, JS::Value* vp);
// A function of native code or another language: reserved slots hold the VM's
// call-through ScriptFunction and the CFunction's wrapper object.
bool MethodCallThrough(JSContext* cx, unsigned argc, JS::Value* vp);
// The CFunction behind a call-through function, else null.
CFunction* GetCallThroughFunction(JSObject* pObject);

// Class hooks of every wrapper class.
extern const JSClassOps g_WrapperClassOps;

} // namespace JSBinding

} // namespace Vantor3D
