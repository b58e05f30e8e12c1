// Reflected classes as JavaScript classes: a prototype (below the parent class's
// prototype) carrying the methods and accessor properties, and a constructor that
// makes the native object through the reflected constructor. Namespaces become plain
// objects holding functions, accessors, constructors and child namespaces.
#include <cstring>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "JSInternal.h"

namespace Vantor3D
{

namespace
{

// Searches only the class's own property list, not its parents', and returns the first property
// whose name matches; null when none does.
ReflectedProperty* FindProperty(ReflectedClass* pClass, const char* name)
{
	for (const std::unique_ptr<ReflectedProperty>& pProperty : pClass->m_Properties)
	{
		if (pProperty->m_Name == name)
			return pProperty.get();
	}
	return nullptr;
}

// The class record that scripts see a native object as: its own class's, or the
// nearest ancestor's that has one.
CJSScriptingClass* GetObjectClass(CJSScripting* pVM, CBaseObject* pObject)
{
	// Walks from the object's reflected class up through its parents and stops at the first class
	// that has a record here; null when no class in the chain has one, including an object with no
	// reflected class.
	CJSScriptingClass* pClass = nullptr;
	for (ReflectedClass* pReflected = pObject->GetReflectedClass(); pReflected && !pClass;
		 pReflected = pReflected->GetParent())
		pClass = pVM->GetJSClass(pReflected);
	return pClass;
}

// The getter and the setter are separate native functions that carry the property's getter or
// setter and its user data in their reserved slots. `method` picks MethodGenericThis for prototype
// accessors, which act on `this`, and MethodGeneric for namespace accessors. A read-only property
// gets no setter, so assignments never reach native code. Attributes 0 leave the property
// non-enumerable.
bool DefineAccessor(JSContext* cx, JS::HandleObject object, const char* name, ReflectedProperty* pProperty, bool method)
{
	JSNative native = method ? JSBinding::MethodGenericThis : JSBinding::MethodGeneric;
	bool bWritable = !pProperty->IsReadOnly();
	return JSUtil::JS_DefinePropertyWithPrivate(cx, object, name, native, &pProperty->m_Getter, pProperty->m_pUserData,
		bWritable ? native : nullptr, &pProperty->m_Setter, pProperty->m_pUserData, 0);
}

// The invoker of every reflected class: the reflected constructor makes the native
// object, which is then attached to the object made for the call.
bool ConstructInstance(CJSScriptingClass* pClass, JSContext* cx, JS::HandleObject object, const JS::CallArgs& args,
	bool subclass)
{
	CJSScripting* pVM = pClass->m_pVM;
	ReflectedClass* pReflected = pClass->m_pReflectedClass;
	// A class without a reflected constructor, or a record with no reflected class, cannot be
	// instantiated from script.
	if (!pReflected || !pReflected->HasConstructor())
	{
		JS_ReportErrorUTF8(cx, "Illegal constructor.");
		return false;
	}
	CJSScriptEnvironment* pScriptEnvironment = pVM->GetCurrentEnvironment();
	VASSERT(pScriptEnvironment);
	// Adopted, so the Strong holds the array's only reference. A failed conversion returns with
	// AddJSValue's exception still pending.
	Strong<CArgumentArray> pArguments = Strong<CArgumentArray>::Adopt(new CArgumentArray(args.length()));
	for (unsigned i = 0; i < args.length(); ++i)
	{
		if (!pVM->AddJSValue(pArguments, pScriptEnvironment, args[i]))
			return false;
	}

	// The error is collected as text and reported only after the CNativeState scope has closed, so
	// the native state is torn down before the exception is raised.
	std::string error;
	{
		CNativeState State(pVM->GetScripting(), pScriptEnvironment ? pScriptEnvironment->m_pResource : nullptr,
			pArguments);
		bool bResult = pReflected->m_Constructor.m_Function.Call(&State, static_cast<int>(args.length()),
			pReflected->m_Constructor.m_pUserData);
		// The native call's contract: it returns true exactly when it recorded no error.
		VASSERT(bResult != State.m_bHasError);
		CArgument* pFirst = bResult ? State.m_RVal.GetReturnArgument() : nullptr;
		CBaseObject* pNative = pFirst && pFirst->IsObject() ? pFirst->ToObject() : nullptr;
		if (!bResult)
			error = GetError();
		else if (!pNative)
			error = "Constructor failed!";
		else
		{
			// The record comes from the native object's own class, or its nearest ancestor's,
			// which may be a subclass of the class being constructed. Set returns null when the
			// native object already has a wrapper, and that is reported as an error.
			CJSScriptingClass* pOwnClass = GetObjectClass(pVM, pNative);
			CJSReferenceable* pRecord = pOwnClass ? pOwnClass->Set(object, pNative) : nullptr;
			if (!pRecord)
				error = "CJSScriptingClass::Set returned null!";
			else if (subclass)
				pRecord->m_bSealed = false;
		}
		// Leaving the scope drops the call's hold on the native object; from then on the
		// wrapper alone keeps it.
	}
	if (!error.empty())
	{
		JS_ReportErrorUTF8(cx, "%s", error.c_str());
		return false;
	}
	return true;
}

} // namespace

// ---- JSUtil: functions and accessors with private pointers ----

namespace JSUtil
{

namespace
{

// Makes a function that is not defined on any object, with both private pointers in its two
// reserved slots; the accessor getters and setters are made this way.
JSObject* NewFunctionWithPrivate(JSContext* cx, JSNative call, unsigned argumentCount, const char* name,
	void* pPrivate, void* pPrivate2)
{
	JSFunction* pFunction = js::NewFunctionWithReserved(cx, call, argumentCount, 0, name);
	if (!pFunction)
		return nullptr;
	JSObject* pObject = JS_GetFunctionObject(pFunction);
	js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(pPrivate));
	js::SetFunctionNativeReserved(pObject, 1, JS::PrivateValue(pPrivate2));
	return pObject;
}

} // namespace

JSFunction* JS_DefineFunctionWithPrivate(JSContext* cx, JS::HandleObject object, const char* name, JSNative call,
	unsigned argumentCount, unsigned attributes, void* pPrivate, void* pPrivate2)
{
	// JS::PrivateValue needs a pointer with its low bit clear, and every private pointer passed in
	// here is checked for that.
	VASSERT((uintptr_t(pPrivate) & 1) == 0);
	VASSERT((uintptr_t(pPrivate2) & 1) == 0);
	// Slot 0 holds the first private (the function to call) and slot 1 the user data; both are
	// read back through GetPrivate.
	JSFunction* pFunction = js::DefineFunctionWithReserved(cx, object, name, call, argumentCount, attributes);
	if (!pFunction)
		return nullptr;
	JSObject* pObject = JS_GetFunctionObject(pFunction);
	js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(pPrivate));
	js::SetFunctionNativeReserved(pObject, 1, JS::PrivateValue(pPrivate2));
	return pFunction;
}

bool JS_DefinePropertyWithPrivate(JSContext* cx, JS::HandleObject object, const char* name, JSNative getter,
	void* pGetPrivate, void* pGetPrivate2, JSNative setter, void* pSetPrivate, void* pSetPrivate2, unsigned attributes)
{
	VASSERT((uintptr_t(pGetPrivate) & 1) == 0);
	VASSERT((uintptr_t(pGetPrivate2) & 1) == 0);
	// A getter is always made. Without a setter the accessor has only a getter, so assignment is
	// ignored in sloppy code and throws in strict code.
	JS::RootedObject getterObject(cx, NewFunctionWithPrivate(cx, getter, 0, name, pGetPrivate, pGetPrivate2));
	if (!getterObject)
		return false;
	JS::RootedObject setterObject(cx);
	if (setter)
	{
		VASSERT((uintptr_t(pSetPrivate) & 1) == 0);
		VASSERT((uintptr_t(pSetPrivate2) & 1) == 0);
		setterObject = NewFunctionWithPrivate(cx, setter, 1, name, pSetPrivate, pSetPrivate2);
		if (!setterObject)
			return false;
	}
	// Passing getter and setter objects to JS_DefineProperty defines an accessor property, not a
	// data property.
	return JS_DefineProperty(cx, object, name, getterObject, setterObject, attributes);
}

// A PrivateValue is stored as a double, so any other slot content, such as an unset undefined
// slot, gives null.
void* GetPrivate(JSObject* pFunction, size_t slot)
{
	const JS::Value& value = js::GetFunctionNativeReserved(pFunction, slot);
	return value.isDouble() ? value.toPrivate() : nullptr;
}

// If the getter fails, the exception stays pending. A non-object `prototype` is reported as an
// illegal constructor; both cases return null.
JSObject* GetConstructorPrototype(JSContext* cx, JS::HandleObject constructor)
{
	JS::RootedValue prototype(cx);
	if (!JS_GetProperty(cx, constructor, "prototype", &prototype))
		return nullptr;
	if (!prototype.isObject())
	{
		JS_ReportErrorUTF8(cx, "Illegal constructor.");
		return nullptr;
	}
	return &prototype.toObject();
}

JSObject* GetPrototypeConstructor(JSContext* cx, JS::HandleObject prototype)
{
	return JS_GetConstructor(cx, prototype);
}

} // namespace JSUtil

// ---- CJSScriptingClass ----

CJSScriptingClass::CJSScriptingClass(CJSScripting* pVM, ReflectedClass* pClass, const char* name)
	: m_pVM(pVM), m_pReflectedClass(pClass)
{
	// The name is cut to MAX_NAME - 1 characters and always terminated, because strncpy leaves the
	// buffer unterminated when it truncates. JSClass keeps a pointer to this buffer, so the record
	// must outlive the class.
	strncpy(m_szName, name ? name : "", MAX_NAME - 1);
	m_szName[MAX_NAME - 1] = '\0';
	// One reserved slot per wrapper object. JSCLASS_FOREGROUND_FINALIZE makes the finalizer run on
	// the main thread rather than in background sweeping.
	m_Class = JSClass{m_szName, JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &JSBinding::g_WrapperClassOps,
		nullptr, nullptr, nullptr};
	// Exists from construction, so GetConstructor can dereference it before Initialise has set it.
	m_pConstructor = std::make_unique<CJSRoot>();
}

CJSScriptingClass::~CJSScriptingClass() = default;

JSObject* CJSScriptingClass::GetPrototype() const
{
	return m_pPrototype ? m_pPrototype->GetJSObject() : nullptr;
}

JSObject* CJSScriptingClass::GetConstructor() const
{
	return m_pConstructor->GetObject();
}

// The parent's record must be initialised first, because its prototype becomes this class's
// prototype parent. An engine failure returns false with an exception pending.
bool CJSScriptingClass::Initialise(CJSScriptingClass* pParent)
{
	JSContext* cx = m_pVM->GetContext();
	JS::RootedObject parentPrototype(cx);
	if (pParent)
	{
		parentPrototype = pParent->GetPrototype();
		if (!parentPrototype)
		{
			Context::LogError("%s: no parent prototype", m_szName);
			VASSERT(pParent->m_pPrototype);
			return false;
		}
	}
	unsigned argumentCount = 0;
	// This becomes the constructor's `length`; it is 0 when there is no reflected constructor.
	if (m_pReflectedClass && m_pReflectedClass->HasConstructor())
		argumentCount = static_cast<unsigned>(m_pReflectedClass->m_Constructor.m_Function.CalcArgumentCount());

	// The constructor lands on a holder of its own, so that classes of the same name in
	// different namespaces do not meet.
	JS::RootedObject holder(cx, JS_NewPlainObject(cx));
	if (!holder)
		return false;
	// JS_InitClass makes the prototype below the parent's prototype and a MethodConstruct
	// constructor, both placed on the private holder.
	JS::RootedObject prototype(cx, JS_InitClass(cx, holder, parentPrototype, &m_Class, JSBinding::MethodConstruct,
		argumentCount, nullptr, nullptr, nullptr, nullptr));
	if (!prototype)
		return false;
	// The prototype gets a wrapper record with no native object. MethodConstruct recognises a
	// class prototype by exactly that.
	m_pPrototype = new CJSReferenceable(m_pVM, nullptr, this, prototype);
	m_pPrototype->m_bSealed = false;
	JS::RootedObject constructor(cx, JSUtil::GetPrototypeConstructor(cx, prototype));
	if (!constructor)
		return false;
	m_pConstructor->Set(m_pVM, JS::ObjectValue(*constructor));
	// A record without a reflected class gets a prototype and a constructor but no invoker, so
	// MethodConstruct rejects it.
	if (!m_pReflectedClass)
		return true;
	m_pInvoker = ConstructInstance;

	// Methods without a name are skipped. Each of the others becomes a read-only function on the
	// prototype, called with `this`.
	for (const std::unique_ptr<ReflectedFunction>& pMethod : m_pReflectedClass->m_Functions)
	{
		const char* szName = pMethod->m_Function.GetName();
		if (!szName)
			continue;
		if (!JSUtil::JS_DefineFunctionWithPrivate(cx, prototype, szName, JSBinding::MethodGenericThis,
				static_cast<unsigned>(pMethod->m_Function.CalcArgumentCount()), JSPROP_READONLY, &pMethod->m_Function,
				pMethod->m_pUserData))
			return false;
	}
	for (const std::unique_ptr<ReflectedProperty>& pProperty : m_pReflectedClass->m_Properties)
	{
		if (!DefineAccessor(cx, prototype, pProperty->GetName(), pProperty.get(), true))
			return false;
	}

	// Vectors can be indexed: element i is component i.
	static const char* const s_szComponents[] = {"x", "y", "z"};
	static const char* const s_szIndices[] = {"0", "1", "2"};
	const ReflectedNamespace& global = m_pVM->GetScripting()->m_Global;
	// Vector2D gets indices 0 and 1, and Vector3D gets 0 to 2; other classes get none. For
	// example, v[1] runs the same getter and setter as v.y. An index whose component property is
	// absent is skipped.
	size_t components = m_pReflectedClass == global.m_pVector2DClass ? 2 : m_pReflectedClass == global.m_pVector3DClass ? 3 : 0;
	for (size_t i = 0; i < components; ++i)
	{
		ReflectedProperty* pProperty = FindProperty(m_pReflectedClass, s_szComponents[i]);
		if (pProperty && !DefineAccessor(cx, prototype, s_szIndices[i], pProperty, true))
			return false;
	}
	return true;
}

JSObject* CJSScriptingClass::Create(CBaseObject* pObject)
{
	JSContext* cx = m_pVM->GetContext();
	JS::RootedObject prototype(cx, GetPrototype());
	JS::RootedObject object(cx);
	// Up to ten attempts, clearing the pending exception after each of the first nine failures.
	// After a tenth failure the exception stays pending and null is returned.
	for (int i = 0; i < 10 && !object; ++i)
	{
		object = JS_NewObjectWithGivenProto(cx, &m_Class, prototype);
		VASSERT(object);
		if (!object && i < 9)
			JS_ClearPendingException(cx);
	}
	if (!object)
		return nullptr;
	// Set fails only when the native object already has a different wrapper.
	if (!Set(object, pObject))
	{
		JS_ReportErrorUTF8(cx, "CJSScriptingClass::Set returned null!");
		return nullptr;
	}
	return object;
}

CJSReferenceable* CJSScriptingClass::Set(JSObject* pObject, CBaseObject* pNative)
{
	// AddJSScriptReference is the native side of the link. If the native object keeps its existing
	// record, the new one is not adopted, which the comparison detects.
	auto* pRecord = new CJSReferenceable(m_pVM, pNative, this, pObject);
	pNative->AddJSScriptReference(pRecord);
	if (pNative->GetJSScriptReference() != pRecord)
	{
		// The object has a wrapper already; this one stays without a native object.
		pRecord->m_pObject = nullptr;
		delete pRecord;
		return nullptr;
	}
	// After the link is made, UpdateRoot places the record among the rooted or the weak wrappers.
	pRecord->UpdateRoot();
	return pRecord;
}

// Returns null when the object has no record, when its record has no native object (a prototype),
// or when the native object's class is not this class or a descendant. A record without a
// reflected class accepts any native object.
CBaseObject* CJSScriptingClass::GetInstance(JSObject* pObject) const
{
	CJSReferenceable* pRecord = CJSReferenceable::Get(pObject, m_pVM);
	CBaseObject* pNative = pRecord ? pRecord->m_pObject : nullptr;
	if (!pNative || !m_pReflectedClass)
		return pNative;
	ReflectedClass* pClass = pNative->GetReflectedClass();
	return pClass && pClass->IsA(m_pReflectedClass) ? pNative : nullptr;
}

CBaseObject* CJSScriptingClass::GetArgumentInstance(JS::HandleValue value) const
{
	return value.isObject() ? GetInstance(&value.toObject()) : nullptr;
}

// Never fails; the answer is whether the value wraps a native object of this class.
bool CJSScriptingClass::HasInstance(JS::HandleValue value, bool* pResult) const
{
	*pResult = GetArgumentInstance(value) != nullptr;
	return true;
}

// ---- the constructor native ----

namespace JSBinding
{

// Finds the class through the callee's `prototype`. That object must carry a record with no native
// object, whose class has an invoker and owns this very prototype; anything else is an illegal
// constructor. A call without `new` throws.
bool MethodConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	CJSScripting* pVM = CJSScripting::FromContext(cx);
	JS::RootedObject callee(cx, &args.callee());
	JS::RootedObject prototype(cx, JSUtil::GetConstructorPrototype(cx, callee));
	if (!prototype)
		return false;
	CJSReferenceable* pPrototype = CJSReferenceable::Get(prototype, pVM);
	CJSScriptingClass* pClass = pPrototype && !pPrototype->m_pObject ? pPrototype->m_pClass : nullptr;
	if (!pClass || !pClass->m_pInvoker || pClass->GetPrototype() != prototype)
	{
		JS_ReportErrorUTF8(cx, "Illegal constructor.");
		return false;
	}
	if (!args.isConstructing())
	{
		JS_ReportErrorUTF8(cx, "Constructor %s requires 'new'", pClass->GetName());
		return false;
	}
	// For `class B extends A {}; new B()`, new.target is B, not A's constructor; that is allowed
	// only when the class permits subclassing.
	bool bSubclass = &args.newTarget().toObject() != callee.get();
	if (bSubclass && !pClass->m_bAllowSubclass)
	{
		JS_ReportErrorUTF8(cx, "Illegal constructor.");
		return false;
	}
	// Uses new.target's `prototype`, so a subclass instance gets B.prototype while still using
	// this class's JSClass.
	JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &pClass->m_Class, args));
	if (!object)
		return false;
	if (!pClass->m_pInvoker(pClass, cx, object, args, bSubclass))
		return false;
	args.rval().setObject(*object);
	return true;
}

} // namespace JSBinding

// ---- CJSScripting: namespaces ----

namespace
{

// The JavaScript half of the walk over a namespace: fills one plain object. Classes
// and child namespaces are plain data properties (writable, not enumerable,
// configurable); functions are read-only and properties accessors.
class CJSNamespaceBuilder
{
public:
	static constexpr bool CLASSES_FIRST = true;

	CJSNamespaceBuilder(CJSScripting* pVM, JS::HandleObject object) : m_pVM(pVM), m_cx(pVM->GetContext()), m_Object(object) {}

	// Namespace functions use MethodGeneric, since they have no `this`.
	bool Function(ReflectedFunction* pFunction)
	{
		return JSUtil::JS_DefineFunctionWithPrivate(m_cx, m_Object, pFunction->m_Function.GetName(),
				   JSBinding::MethodGeneric, static_cast<unsigned>(pFunction->m_Function.CalcArgumentCount()),
				   JSPROP_READONLY, &pFunction->m_Function, pFunction->m_pUserData)
			!= nullptr;
	}
	bool Class(ReflectedClass* pClass)
	{
		// A class without a record or constructor is skipped and does not fail the walk.
		CJSScriptingClass* pRecord = m_pVM->GetJSClass(pClass);
		VASSERT(pRecord && pRecord->m_pVM);
		JS::RootedObject constructor(m_cx, pRecord ? pRecord->GetConstructor() : nullptr);
		return !constructor || JS_DefineProperty(m_cx, m_Object, pClass->GetName(), constructor, 0);
	}
	bool Properties(ReflectedNamespace* pNamespace)
	{
		for (const std::unique_ptr<ReflectedProperty>& pProperty : pNamespace->m_Properties)
		{
			if (!DefineAccessor(m_cx, m_Object, pProperty->GetName(), pProperty.get(), false))
				return false;
		}
		return true;
	}
	// The same plain object is defined under the child's name and, when it has one, its alias;
	// DefineNamespace then fills it recursively.
	bool Child(ReflectedNamespace* pChild)
	{
		JS::RootedObject child(m_cx, JS_NewPlainObject(m_cx));
		if (!child || !JS_DefineProperty(m_cx, m_Object, pChild->GetName(), child, 0))
			return false;
		if (const char* szAlias = pChild->GetAlias())
		{
			if (!JS_DefineProperty(m_cx, m_Object, szAlias, child, 0))
				return false;
		}
		return m_pVM->DefineNamespace(pChild, child);
	}

private:
	CJSScripting* m_pVM;
	JSContext* m_cx;
	JS::HandleObject m_Object;
};

} // namespace

// BuildNamespace drives the walk and calls back into the builder for each member.
bool CJSScripting::DefineNamespace(ReflectedNamespace* pNamespace, JS::HandleObject object)
{
	CJSNamespaceBuilder builder(this, object);
	return BuildNamespace(builder, pNamespace);
}

} // namespace Vantor3D
