// The reflection tree in Squirrel: classes whose instances point at native objects,
// namespaces as tables whose delegate serves properties, and the natives behind both.
// Squirrel natives report errors by returning SQ_ERROR, so a native call finishes all
// its native work, clean-up included, before the error reaches the script.
#include <algorithm>
#include <cstring>
#include <string>

#include "Engine/VantorContext.h"
#include "SqBinding.h"

namespace Vantor3D
{

using namespace Squirrel;

namespace
{

// ---- natives behind functions and methods ----

// Free variables: the ScriptFunction and its user data.
SqResult SquirrelFunctionStatic(CSqVM* v)
{
	// Free variables sit above the arguments. For f(a, b) the stack holds 1 the receiver, 2 a, 3
	// b, 4 the function and 5 the user data, so top is 5 and the arguments run from 2 to top - 2 =
	// 3.
	SqInteger top = GetTop(v);
	void* pFunction = nullptr;
	void* pUserData = nullptr;
	GetUserPointer(v, top - 1, pFunction);
	GetUserPointer(v, top, pUserData);
	return CSqScripting::FromVM(v)->CallNative(v, static_cast<const ScriptFunction*>(pFunction), pUserData, nullptr, 2,
		top - 2);
}

// `this` of a method: the native object of the receiving instance (null receiver: none).
bool GetThis(CSqVM* v, void* pTypeTag, CBaseObject*& pThis)
{
	// Returns false only for a receiver that is neither null nor an instance. A null receiver, or
	// an instance that fails the tag check or has lost its object, leaves pThis null and still
	// succeeds.
	pThis = nullptr;
	eSqObjectType type = GetType(v, 1);
	if (type == SQOT_NULL)
		return true;
	if (type != SQOT_INSTANCE)
		return false;
	void* pPointer = nullptr;
	// An instance of another class gives no `this`; the native names the class it wants.
	if (GetInstanceUserPointer(v, 1, pPointer, pTypeTag) && pPointer)
		pThis = static_cast<tSqInstanceLink*>(pPointer)->m_pRecord->m_pObject;
	return true;
}

// Free variables: the ScriptFunction, its user data and the class's type.
SqResult SquirrelFunctionMethod(CSqVM* v)
{
	// There is one more free variable than for a static function. The arguments run from 2 to top
	// - 3, and the type tag at top names the class whose instances may serve as `this`.
	SqInteger top = GetTop(v);
	void* pFunction = nullptr;
	void* pUserData = nullptr;
	void* pTypeTag = nullptr;
	GetUserPointer(v, top - 2, pFunction);
	GetUserPointer(v, top - 1, pUserData);
	GetUserPointer(v, top, pTypeTag);
	CBaseObject* pThis = nullptr;
	if (!GetThis(v, pTypeTag, pThis))
		return ThrowError(v, "the object is not a class instance");
	return CSqScripting::FromVM(v)->CallNative(v, static_cast<const ScriptFunction*>(pFunction), pUserData, pThis, 2,
		top - 3);
}

// Constructors: the native makes the object, which the instance being built then represents.
SqResult SquirrelConstructor(CSqVM* v)
{
	SqInteger top = GetTop(v);
	void* pFunction = nullptr;
	void* pUserData = nullptr;
	GetUserPointer(v, top - 1, pFunction);
	GetUserPointer(v, top, pUserData);
	return CSqScripting::FromVM(v)->CallConstructor(v, static_cast<const ScriptFunction*>(pFunction), pUserData);
}

SqResult RefuseInheritance(CSqVM* v)
{
	return ThrowError(v, "this class cannot be inherited");
}

SqResult RefuseCloning(CSqVM* v)
{
	return ThrowError(v, "instances of this class cannot be cloned");
}

// _cloned(source) of a class with a clone hook: this is the new instance.
SqResult SquirrelCloned(CSqVM* v)
{
	CSqScripting* pVM = CSqScripting::FromVM(v);
	CBaseObject* pSource = pVM->GetObject(v, 2);
	if (!pSource)
		return ThrowError(v, "the object is not a class instance");
	Strong<CBaseObject> pClone = Strong<CBaseObject>::Adopt(Reflection::Clone(pVM->GetScripting(), pSource));
	if (pClone.IsNull())
		return ThrowError(v, GetError());
	// Attach gives the new instance its own link to the clone, and that link holds a reference to
	// it.
	if (!CSqScriptReference::Attach(pClone, v, 1))
		return ThrowError(v, GetError());
	return 0;
}

SqResult SquirrelToString(CSqVM* v)
{
	CSqScripting* pVM = CSqScripting::FromVM(v);
	CBaseObject* pObject = pVM->GetObject(v, 1);
	std::string text;
	if (!pObject || !Reflection::ToString(pVM->GetScripting(), pObject, text))
		return ThrowError(v, pObject ? GetError() : "the object is not a class instance");
	PushString(v, text.data(), text.size());
	return 1;
}

// Free variable: the class name.
SqResult SquirrelTypeOf(CSqVM* v)
{
	// The class name is the only free variable, so it sits at top; Push copies it there as the
	// result.
	Push(v, GetTop(v));
	return 1;
}

// The property that the key at 2 names in the ReflectedClass held as the last free
// variable; null without an object or a string key.
ReflectedProperty* FindInstanceProperty(CSqVM* v, CBaseObject* pObject)
{
	// The stack holds 1 the instance, 2 the key, and the class as the last free variable at top.
	void* pClass = nullptr;
	GetUserPointer(v, GetTop(v), pClass);
	const char* szKey = nullptr;
	size_t length = 0;
	if (!pObject || !GetString(v, 2, szKey, length))
		return nullptr;
	return static_cast<ReflectedClass*>(pClass)->GetProperty(std::string(szKey, length).c_str());
}

// Free variable: the ReflectedClass. A missing or read-only property throws null,
// which Squirrel reports as a missing index.
SqResult InstanceGet(CSqVM* v)
{
	CSqScripting* pVM = CSqScripting::FromVM(v);
	CBaseObject* pObject = pVM->GetObject(v, 1);
	ReflectedProperty* pProperty = FindInstanceProperty(v, pObject);
	// A getter that cannot be called counts as a missing property. With first 3 and last 2,
	// CallNative's count is 0, so the getter receives no arguments.
	if (!pProperty || !pProperty->m_Getter.CanCall())
	{
		PushNull(v);
		return ThrowObject(v);
	}
	return pVM->CallNative(v, &pProperty->m_Getter, pProperty->m_pUserData, pObject, 3, 2);
}

SqResult InstanceSet(CSqVM* v)
{
	CSqScripting* pVM = CSqScripting::FromVM(v);
	CBaseObject* pObject = pVM->GetObject(v, 1);
	ReflectedProperty* pProperty = FindInstanceProperty(v, pObject);
	// The stack holds 1 the instance, 2 the key, 3 the value and 4 the class. With first and last
	// both 3, the setter gets one argument, the assigned value.
	if (!pProperty || pProperty->IsReadOnly())
	{
		PushNull(v);
		return ThrowObject(v);
	}
	SqResult result = pVM->CallNative(v, &pProperty->m_Setter, pProperty->m_pUserData, pObject, 3, 3);
	// The setter's return value is dropped because _set itself returns nothing; only negative
	// results (errors) pass through.
	if (result > 0)
		Pop(v, 1);
	return result < 0 ? result : 0;
}

ReflectedProperty* FindProperty(ReflectedNamespace* pNamespace, const char* szKey, size_t length)
{
	for (const std::unique_ptr<ReflectedProperty>& pProperty : pNamespace->m_Properties)
	{
		// Comparing the length first and then the bytes matches the key exactly, without needing a
		// terminating nul.
		if (pProperty->m_Name.size() == length && memcmp(pProperty->m_Name.data(), szKey, length) == 0)
			return pProperty.get();
	}
	return nullptr;
}

// Free variable: the ReflectedNamespace.
SqResult NamespaceGet(CSqVM* v)
{
	void* pNamespace = nullptr;
	GetUserPointer(v, GetTop(v), pNamespace);
	const char* szKey = nullptr;
	size_t length = 0;
	ReflectedProperty* pProperty = nullptr;
	if (GetString(v, 2, szKey, length))
	{
		pProperty = FindProperty(static_cast<ReflectedNamespace*>(pNamespace), szKey, length);
		if (!pProperty)
			SetError("Property %.*s not found.", static_cast<int>(length), szKey);
	}
	if (!pProperty || !pProperty->m_Getter.CanCall())
	{
		PushNull(v);
		return ThrowObject(v);
	}
	// As with instances, first 3 and last 2 give the getter no arguments, and it runs without
	// `this`.
	return CSqScripting::FromVM(v)->CallNative(v, &pProperty->m_Getter, pProperty->m_pUserData, nullptr, 3, 2);
}

SqResult NamespaceSet(CSqVM* v)
{
	void* pNamespace = nullptr;
	GetUserPointer(v, GetTop(v), pNamespace);
	const char* szKey = nullptr;
	size_t length = 0;
	ReflectedProperty* pProperty = nullptr;
	if (GetString(v, 2, szKey, length))
		pProperty = FindProperty(static_cast<ReflectedNamespace*>(pNamespace), szKey, length);
	if (!pProperty || pProperty->IsReadOnly())
	{
		PushNull(v);
		return ThrowObject(v);
	}
	SqResult result = CSqScripting::FromVM(v)->CallNative(v, &pProperty->m_Setter, pProperty->m_pUserData, nullptr, 3, 3);
	if (result > 0)
		Pop(v, 1);
	return result < 0 ? result : 0;
}

void DestroySqType(void** ppRecord)
{
	// This destructor is registered with the class's user data. It also clears the slot, so
	// ForgetClassRecords skips the entry on any later pass.
	delete static_cast<tSquirrelType*>(*ppRecord);
	*ppRecord = nullptr;
}

// Adds the closure on top as the member `name` of the class below it.
bool AddMember(CSqVM* v, const char* name, SqInteger paramsCheck)
{
	// The stack starts as class, closure. After PushString and Push(-2) it is class, closure,
	// name, closure; Remove(-3) leaves class, name, closure. NewSlot at -3 then writes into the
	// class, and the class ends on top again, ready for the next member. A paramsCheck of 0 sets
	// no parameter check.
	if (paramsCheck)
		SetParamsCheck(v, -1, paramsCheck, nullptr);
	PushString(v, name);
	Push(v, -2);
	Remove(v, -3);
	return NewSlot(v, -3, false);
}

// ---- the namespace walk ----

class CSqNamespaceBuilder
{
public:
	static constexpr bool CLASSES_FIRST = false;

	// m_iTable is an absolute index taken at construction, so the table being filled must be on
	// top at that moment, and later pushes do not move it.
	CSqNamespaceBuilder(CSqScripting* pVM, CSqVM* v) : m_pVM(pVM), m_v(v), m_iTable(GetTop(v)) {}

	bool Function(ReflectedFunction* pFunction)
	{
		PushString(m_v, pFunction->m_Function.GetName());
		m_pVM->RegisterFunction(m_v, &pFunction->m_Function, pFunction->m_pUserData, nullptr);
		return NewSlot(m_v, m_iTable, false);
	}
	bool Class(ReflectedClass* pClass)
	{
		// A class without a record from DefineClassRecord stops the walk.
		tSquirrelType* pSqType = m_pVM->GetSqType(pClass);
		VASSERT(pSqType);
		if (!pSqType)
			return false;
		PushString(m_v, pClass->GetName());
		pSqType->m_Class.Push(m_v);
		return NewSlot(m_v, m_iTable, false);
	}
	bool Properties(ReflectedNamespace* pNamespace)
	{
		// The namespace table's properties are served through its delegate, whose _get and _set
		// capture the namespace. Their parameter checks count the table and the key, plus the
		// value for _set.
		NewTable(m_v);
		PushString(m_v, "_get");
		PushUserPointer(m_v, pNamespace);
		NewClosure(m_v, NamespaceGet, 1);
		SetParamsCheck(m_v, -1, 2, nullptr);
		NewSlot(m_v, -3, false);
		PushString(m_v, "_set");
		PushUserPointer(m_v, pNamespace);
		NewClosure(m_v, NamespaceSet, 1);
		SetParamsCheck(m_v, -1, 3, nullptr);
		NewSlot(m_v, -3, false);
		return SetDelegate(m_v, m_iTable);
	}
	bool Child(ReflectedNamespace* pChild)
	{
		NewTable(m_v);
		// The child table is now on top, so the nested builder fills it.
		if (!m_pVM->RegisterFunctions(m_v, pChild))
			return false;
		if (const char* szAlias = pChild->GetAlias())
		{
			PushString(m_v, szAlias);
			Push(m_v, -2);
			NewSlot(m_v, m_iTable, false);
		}
		PushString(m_v, pChild->GetName());
		Push(m_v, -2);
		// The stack is parent..., child, name, child; removing -3 leaves the name and the child
		// above the parent for NewSlot.
		Remove(m_v, -3);
		return NewSlot(m_v, m_iTable, false);
	}

private:
	CSqScripting* m_pVM;
	CSqVM* m_v;
	SqInteger m_iTable;
};

} // namespace

void CSqScripting::RegisterFunction(CSqVM* v, const ScriptFunction* pFunction, void* pUserData, tSquirrelType* pMethodOf)
{
	// Leaves the new closure on top for the caller to store. Methods get the class record as a
	// third free variable, which is the tag GetThis checks the receiver against.
	PushUserPointer(v, const_cast<ScriptFunction*>(pFunction));
	PushUserPointer(v, pUserData);
	if (pMethodOf)
	{
		PushUserPointer(v, pMethodOf);
		NewClosure(v, SquirrelFunctionMethod, 3);
	}
	else
		NewClosure(v, SquirrelFunctionStatic, 2);
	if (const char* szName = pFunction->GetName())
		SetNativeClosureName(v, -1, szName);
}

bool CSqScripting::RegisterFunctions(CSqVM* v, ReflectedNamespace* pNamespace)
{
	CSqNamespaceBuilder builder(this, v);
	return BuildNamespace(builder, pNamespace);
}

bool CSqScripting::DefineClassRecord(ReflectedClass* pClass, void* pParentRecord)
{
	CSqVM* v = m_pVM;
	SqInteger top = GetTop(v);
	// A derived class needs its parent's record, so parents must be defined first.
	if (pClass->GetParent() && !pParentRecord)
	{
		VASSERT(!"pSqType");
		return false;
	}
	if (pParentRecord)
		static_cast<tSquirrelType*>(pParentRecord)->m_Class.Push(v);
	if (!NewClass(v, pParentRecord != nullptr))
	{
		SetTop(v, top);
		return false;
	}
	// The record lives in the class's user data under this VM's id, so each VM keeps its own
	// record for the same class, and ForgetClassRecords finds it by that id.
	void** ppRecord = pClass->m_UserData.AddUserData(m_uId, DestroySqType);
	if (!ppRecord)
	{
		SetTop(v, top);
		return false;
	}
	auto* pSqType = new tSquirrelType{pClass, {}};
	*ppRecord = pSqType;
	// m_Class keeps the class alive after SetTop drops it from the stack at the end. The type tag
	// lets tagged lookups such as GetThis recognise the class's instances, and m_TypeTags collects
	// every tag this VM makes.
	pSqType->m_Class.Set(this, v, -1);
	SetTypeTag(v, -1, pSqType);
	m_TypeTags.insert(pSqType);

	// The refusals of inheritance and cloning come first. A class with a clone hook then registers
	// a second _cloned below, under the same name.
	NewClosure(v, RefuseInheritance, 0);
	AddMember(v, "_inherited", 0);
	NewClosure(v, RefuseCloning, 0);
	AddMember(v, "_cloned", 0);
	if (pClass->HasConstructor())
	{
		PushUserPointer(v, &pClass->m_Constructor.m_Function);
		PushUserPointer(v, pClass->m_Constructor.m_pUserData);
		NewClosure(v, SquirrelConstructor, 2);
		AddMember(v, "constructor", 0);
	}
	if (pClass->m_ToString.m_Function.CanCall())
	{
		NewClosure(v, SquirrelToString, 0);
		AddMember(v, "_tostring", 1);
	}
	if (pClass->m_Clone.m_Function.CanCall())
	{
		NewClosure(v, SquirrelCloned, 0);
		AddMember(v, "_cloned", 2);
	}
	PushString(v, pClass->GetName());
	NewClosure(v, SquirrelTypeOf, 1);
	AddMember(v, "_typeof", 1);
	PushUserPointer(v, pClass);
	NewClosure(v, InstanceGet, 1);
	AddMember(v, "_get", 2);
	PushUserPointer(v, pClass);
	NewClosure(v, InstanceSet, 1);
	AddMember(v, "_set", 3);
	// Every method gets the record as its tag, so calling it on an instance of another class runs
	// with no `this`.
	for (const std::unique_ptr<ReflectedFunction>& pFunction : pClass->m_Functions)
	{
		RegisterFunction(v, &pFunction->m_Function, pFunction->m_pUserData, pSqType);
		AddMember(v, pFunction->m_Function.GetName(), 0);
	}
	SetTop(v, top);
	return true;
}

CBaseObject* CSqScripting::GetObject(CSqVM* v, SqInteger index) const
{
	void* pTypeTag = nullptr;
	void* pPointer = nullptr;
	// Only an instance tagged with an engine type that still holds a link yields an object; any
	// other value gives null.
	if (GetType(v, index) != SQOT_INSTANCE || !GetTypeTag(v, index, pTypeTag) || !IsEngineType(pTypeTag)
		|| !GetInstanceUserPointer(v, index, pPointer, nullptr) || !pPointer)
		return nullptr;
	return static_cast<tSqInstanceLink*>(pPointer)->m_pRecord->m_pObject;
}

SqResult CSqScripting::CallConstructor(CSqVM* v, const ScriptFunction* pFunction, void* pUserData)
{
	SqInteger top = GetTop(v);
	Strong<CBaseObject> pObject;
	{
		// The block ends the call before Attach, while pObject keeps its own reference, so the
		// object outlives the call's result.
		CNativeCall call(m_ArgumentPool, false);
		for (SqInteger i = 2; i <= top - 2; ++i)
			AddArgument(call.GetArguments(), v, i);
		// For constructor(x, y) the stack holds 1 the instance, 2 x, 3 y, 4 the function and 5 the
		// user data. Top is 5, the loop adds 2 and 3, and iCount is 5 - 3 = 2. With no arguments
		// top is 3 and iCount is 0.
		int iCount = top - 2 >= 2 ? static_cast<int>(top - 3) : 0;
		if (!call.Invoke(m_pScripting, GetCurrentEnvironment(), nullptr, pFunction, iCount, pUserData))
			return ThrowError(v, GetError());
		CArgument* pResult = call.GetResult();
		VASSERT(pResult);
		VASSERT(pResult && pResult->IsObject());
		if (!pResult || !pResult->IsObject() || !pResult->ToObject())
			return ThrowError(v, "the constructor made no object");
		pObject = pResult->ToObject();
	}
	if (!CSqScriptReference::Attach(pObject, v, 1))
		return ThrowError(v, GetError());
	return 0;
}

SqResult CSqScripting::CallNative(CSqVM* v, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
	SqInteger first, SqInteger last)
{
	// The list comes back from the pool with the plain values of an earlier call, which
	// numbers and booleans overwrite in place.
	CNativeCall call(m_ArgumentPool, true);
	CArgumentArray* pArguments = call.GetArguments();
	// A range with last below first, as the property getters pass, gives no arguments.
	int iCount = last >= first ? static_cast<int>(last - first + 1) : 0;
	for (int i = 0; i < iCount; ++i)
		SetArgument(pArguments, static_cast<size_t>(i), v, first + i);
	// A pooled list longer than this call's arguments still holds values from the earlier call,
	// and they are cut off here.
	if (pArguments->GetArrayCount() > static_cast<size_t>(iCount))
		pArguments->Resize(static_cast<size_t>(iCount));
	if (!call.Invoke(m_pScripting, GetCurrentEnvironment(), pThis, pFunction, iCount, pUserData))
		return ThrowError(v, GetError());
	CArgument* pResult = call.GetResult();
	// A function without a result returns 0 and leaves nothing on the stack; otherwise the result
	// is pushed, and 1 tells Squirrel there is one.
	if (!pResult)
		return 0;
	PushArgument(pResult, v);
	return 1;
}

// ---- CSqScriptReference ----

CSqScriptReference::~CSqScriptReference()
{
	// The object goes while instances still represent it: they read as instances
	// without an object from now on.
	DetachInstanceHandle(m_First.m_hInstance);
	for (tSqInstanceLink* pLink : m_MoreLinks)
	{
		DetachInstanceHandle(pLink->m_hInstance);
		delete pLink;
	}
}

namespace
{

CSqScriptReference* GetRecord(CBaseObject* pObject)
{
	// Each object gets one record, made when first needed and stored on the object.
	auto* pRecord = static_cast<CSqScriptReference*>(pObject->GetSqScriptReference());
	if (!pRecord)
	{
		pRecord = new CSqScriptReference(pObject);
		pObject->AddSqScriptReference(pRecord);
	}
	return pRecord;
}

bool Link(tSqInstanceLink* pLink, CSqVM* v, SqInteger index)
{
	// Each linked instance holds one reference to the object. It is taken here and given back by
	// Finalise when Squirrel releases the instance.
	if (!SetInstanceUserPointer(v, index, pLink) || !SetReleaseHook(v, index, CSqScriptReference::Finalise))
		return false;
	pLink->m_hInstance = GetInstanceHandle(v, index);
	pLink->m_pRecord->m_pObject->AddRef();
	return true;
}

} // namespace

bool CSqScriptReference::PushReferenceable(CBaseObject* pObject, CSqVM* v)
{
	CSqScripting* pVM = CSqScripting::FromVM(v);
	tSquirrelType* pSqType = pObject ? pVM->GetSqType(pObject->GetReflectedClass()) : nullptr;
	// A null object, a class without a record in this VM, or an object being destroyed pushes
	// null, and that counts as success.
	if (!pSqType || pObject->IsDestroying())
	{
		PushNull(v);
		return true;
	}
	CSqScriptReference* pRecord = GetRecord(pObject);
	// An object already shown to Squirrel gets its first instance again, so scripts see one
	// instance per object.
	if (pRecord->m_First.m_hInstance)
		return PushInstanceHandle(v, pRecord->m_First.m_hInstance);
	pSqType->m_Class.Push(v);
	if (!CreateInstance(v, -1))
	{
		Pop(v, 1);
		PushNull(v);
		return false;
	}
	Remove(v, -2);
	return Link(&pRecord->m_First, v, -1);
}

bool CSqScriptReference::Attach(CBaseObject* pObject, CSqVM* v, SqInteger index)
{
	if (!CSqScripting::FromVM(v)->GetSqType(pObject->GetReflectedClass()))
	{
		SetError("Class not part of reflection");
		return false;
	}
	CSqScriptReference* pRecord = GetRecord(pObject);
	// The first link is a member of the record. Further instances of the same object, such as
	// those made by constructors or cloning, get links of their own in m_MoreLinks.
	if (!pRecord->m_First.m_hInstance)
		return Link(&pRecord->m_First, v, index);
	auto* pLink = new tSqInstanceLink{pRecord};
	if (!Link(pLink, v, index))
	{
		delete pLink;
		return false;
	}
	pRecord->m_MoreLinks.push_back(pLink);
	return true;
}

void CSqScriptReference::Finalise(void* pUserPointer, SqInteger)
{
	auto* pLink = static_cast<tSqInstanceLink*>(pUserPointer);
	if (!pLink)
		return;
	CSqScriptReference* pRecord = pLink->m_pRecord;
	CBaseObject* pObject = pRecord->m_pObject;
	// The handle is cleared before Release, so a record that stays alive no longer points at the
	// finished instance.
	pLink->m_hInstance = nullptr;
	if (pLink != &pRecord->m_First)
	{
		auto it = std::find(pRecord->m_MoreLinks.begin(), pRecord->m_MoreLinks.end(), pLink);
		if (it != pRecord->m_MoreLinks.end())
			pRecord->m_MoreLinks.erase(it);
		delete pLink;
	}
	// Last: this may destroy the object and its record.
	pObject->Release();
}

} // namespace Vantor3D
