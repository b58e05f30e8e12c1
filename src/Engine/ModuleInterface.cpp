/*
 * Implements the engine side of the module interface: wrapper classes that expose engine records
 * (hub, namespaces, classes, values, arrays, dictionaries, functions, streams, objects and native
 * call states) to modules through interfaces and Result codes. Almost every wrapper is reached
 * through a static Get that caches it in a slot on the engine record. The first request creates
 * the wrapper; later requests add a reference to the cached one, so one record never has two
 * wrappers. Module callbacks for functions, properties and class hooks are stored as tModuleCall
 * records and run through the ModuleFunction and ModuleSetter trampolines. These call CallModule,
 * which wraps the engine's native state in a CNativeStateImpl only while the callback runs. A null
 * out-pointer is answered with RESULT_NULL_POINTER before any other work.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "ModuleImpl.h"

namespace Vantor3D
{

namespace
{

// Writes the pointer to out even when it is null and maps null to RESULT_NO_VALUE. No reference is
// added here, because the Get calls that feed it have already added the caller's reference.
template<class T>
Result Hand(T* pInterface, void** out)
{
	*out = pInterface;
	return pInterface ? RESULT_OK : RESULT_NO_VALUE;
}

// The engine record behind an interface the engine handed out. A module can only pass
// back what it received, so the cast holds for every well-behaved module.
CReflectedClassImpl* ClassOf(IReflectedClass* p) { return static_cast<CReflectedClassImpl*>(p); }
CBaseObjectImpl* ObjectOf(IBaseObject* p) { return static_cast<CBaseObjectImpl*>(p); }
CArgumentImpl* ArgumentOf(IArgument* p) { return static_cast<CArgumentImpl*>(p); }
CArrayImpl* ArrayOf(IArray* p) { return static_cast<CArrayImpl*>(p); }

// Trampoline the engine calls for every module function, property getter, constructor and class
// hook. pUserData is the tModuleCall made by AddModuleCall, and the module sees only that record's
// own m_pUserData.
bool ModuleFunction(CNativeState* pState, int iArgumentCount, void* pUserData)
{
	const tModuleCall* pCall = static_cast<const tModuleCall*>(pUserData);
	return CallModule(pCall->m_pCallback, pState, iArgumentCount, pCall->m_pUserData);
}

// Same as ModuleFunction but runs the record's setter. It is registered only where the setter
// passed in was non-null, so m_pSetter is set whenever this runs.
bool ModuleSetter(CNativeState* pState, int iArgumentCount, void* pUserData)
{
	const tModuleCall* pCall = static_cast<const tModuleCall*>(pUserData);
	return CallModule(pCall->m_pSetter, pState, iArgumentCount, pCall->m_pUserData);
}

// Gives a new value (count 1) to a new argument interface, which then holds its only reference.
Result HandNewValue(CArgument* pValue, IArgument** out)
{
	// A factory or Clone that yields nothing leaves no reference to drop, so out is cleared and
	// RESULT_NO_VALUE is returned.
	if (!pValue)
	{
		*out = nullptr;
		return RESULT_NO_VALUE;
	}
	*out = CArgumentImpl::Get(pValue);
	pValue->Release();
	return RESULT_OK;
}

// The destruction callback of a module object, attached to the object's user-data slot.
class CEventDestruction final : public IUserData
{
public:
	// Holds the object without a reference of its own; the object lives only as long as its other
	// owners keep it.
	CEventDestruction(CBaseObject* pObject, DestructionCallback callback, void* pUserData)
		: m_pObject(pObject), m_pCallback(callback), m_pUserData(pUserData)
	{
	}
	~CEventDestruction() override
	{
		// The object is marked as being destroyed, so this reference starts no second destruction.
		CBaseObjectImpl* pInterface = CBaseObjectImpl::Get(m_pObject);
		// The callback gets an interface to the object, and the reference Get took is dropped as
		// soon as the callback returns.
		m_pCallback(pInterface, m_pUserData);
		pInterface->Release();
	}

private:
	CBaseObject* m_pObject;
	DestructionCallback m_pCallback;
	void* m_pUserData;
};

// What reflection entries of modules forward to; entries live as long as the process
// because a class's wrapper may be asked for without knowing its hub.
tModuleCall* AddModuleCall(const tModuleCall& call)
{
	// The static vector owns every record, and unique_ptr keeps each record at a fixed address
	// while the vector grows, so pointers already given to the engine stay valid. Every
	// registration adds a record, even a repeated or failed one, and none is ever removed.
	static std::vector<std::unique_ptr<tModuleCall>> s_Calls;
	s_Calls.push_back(std::make_unique<tModuleCall>(call));
	return s_Calls.back().get();
}

} // namespace

// Returns true only when the callback returned true and the state holds no error. For example, a
// callback that calls SetError and then returns true still makes the call fail. The
// CNativeStateImpl lives on this stack frame, so it is gone once the callback returns.
bool CallModule(ModuleCallback callback, CNativeState* pState, int iArgumentCount, void* pUserData)
{
	CNativeStateImpl state(pState);
	bool bResult = callback(&state, iArgumentCount, pUserData);
	// A module that breaks the native contract fails the call instead of the engine.
	if (!bResult && !pState->m_bHasError)
		pState->Error("Module function failed without an error");
	return bResult && !pState->m_bHasError;
}

// ---- the hub's side ----

CModuleInterfaceImpl* CScripting::CreateModuleInterface()
{
	// Each call builds a separate module interface bound to this hub.
	return new CModuleInterfaceImpl(this);
}


// ---- IModuleInterface ----

void CModuleInterfaceImpl::GetAPIVersion(unsigned int& major, unsigned int& minor)
{
	major = 1;
	minor = 1;
}

// Only two ids are known. A fresh argument factory is built on every call. A new base object is
// adopted so its interface takes over the creation reference instead of adding one. Any other id
// clears out and gives RESULT_NOT_FOUND.
Result CModuleInterfaceImpl::CreateInstance(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (id == ID_ArgumentFactory)
	{
		*out = static_cast<IArgumentFactory*>(new CArgumentFactoryImpl());
		return RESULT_OK;
	}
	if (id == ID_BaseObject)
	{
		*out = static_cast<IBaseObject*>(CBaseObjectImpl::Adopt(new CBaseObject()));
		return RESULT_OK;
	}
	*out = nullptr;
	return RESULT_NOT_FOUND;
}

Result CModuleInterfaceImpl::GetScripting(IScripting** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	*out = CScriptingImpl::Get(m_pScripting);
	return RESULT_OK;
}

// A module has a namespace only after a successful SetInternalName. Before that, this fails and
// leaves an error message.
Result CModuleInterfaceImpl::GetNamespace(IReflectedNamespace** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (!m_pNamespace)
	{
		*out = nullptr;
		SetError("Module not registered");
		return RESULT_ERROR;
	}
	*out = CReflectedNamespaceImpl::Get(m_pScripting, m_pNamespace);
	return RESULT_OK;
}

// The name can be set only once; a second call fails with an error. If AddNamespace yields
// nothing, m_pNamespace stays null, so a later call may try again.
Result CModuleInterfaceImpl::SetInternalName(const char* name)
{
	if (!name)
		return RESULT_NULL_POINTER;
	if (m_pNamespace)
	{
		SetError("Module already registered");
		return RESULT_ERROR;
	}
	m_pNamespace = m_pScripting->m_pModule->AddNamespace(name);
	return m_pNamespace ? RESULT_OK : RESULT_NOT_CREATED;
}

// Levels above LOGTYPE_CRITICAL are refused. The text goes through "%s", so percent signs in it
// print as they are instead of being read as format codes.
Result CModuleInterfaceImpl::Log(unsigned int level, const char* text)
{
	if (!text)
		return RESULT_NULL_POINTER;
	if (level > LOGTYPE_CRITICAL)
		return RESULT_OUT_OF_RANGE;
	Context::LogMessage(static_cast<eLogType>(level), "%s", text);
	return RESULT_OK;
}

// Null text is stored as an empty message, but the interface is still marked as having an error.
void CModuleInterfaceImpl::SetError(const char* text)
{
	Vantor3D::SetError("%s", text ? text : "");
	m_bError = true;
}

const char* CModuleInterfaceImpl::GetError()
{
	// One static buffer serves every module interface and is overwritten on each call, so the
	// returned pointer stays valid only until the next GetError. Longer messages are cut to 1023
	// characters.
	static char s_szError[1024];
	snprintf(s_szError, sizeof(s_szError), "%s", Vantor3D::GetError());
	return s_szError;
}

// ---- IArgumentFactory ----

#define CHECK_OUT(out) \
	do \
	{ \
		if (!(out)) \
			return RESULT_NULL_POINTER; \
	} while (0)

// CHECK_OUT returns before anything else when out is null and leaves it untouched. Later
// null-input checks in these factories also return without writing out.
Result CArgumentFactoryImpl::CreateNull(IArgument** out)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::Create(ARGUMENT_NIL), out);
}

Result CArgumentFactoryImpl::CreateBoolean(IArgument** out, bool value)
{
	CHECK_OUT(out);
	return HandNewValue(new CArgumentBoolean(value), out);
}

Result CArgumentFactoryImpl::CreateString(IArgument** out, const char* data, size_t length)
{
	CHECK_OUT(out);
	if (!data)
		return RESULT_NULL_POINTER;
	return HandNewValue(new CArgumentString(data, length), out);
}

Result CArgumentFactoryImpl::CreateStringZ(IArgument** out, const char* text)
{
	CHECK_OUT(out);
	if (!text)
		return RESULT_NULL_POINTER;
	return HandNewValue(new CArgumentString(text), out);
}

// The value comes from the object's own CreateArgument. If that yields nothing, HandNewValue gives
// RESULT_NO_VALUE.
Result CArgumentFactoryImpl::CreateObject(IArgument** out, IBaseObject* object)
{
	CHECK_OUT(out);
	if (!object)
		return RESULT_NULL_POINTER;
	return HandNewValue(ObjectOf(object)->GetObject()->CreateArgument(), out);
}

Result CArgumentFactoryImpl::CreateVector2D(IArgument** out, float x, float y)
{
	CHECK_OUT(out);
	return HandNewValue(new CArgumentVector2D(CVector2D(x, y)), out);
}

Result CArgumentFactoryImpl::CreateVector3D(IArgument** out, float x, float y, float z)
{
	CHECK_OUT(out);
	return HandNewValue(new CArgumentVector3D(CVector3D(x, y, z)), out);
}

// No 4D vector value exists, so this clears out and always reports RESULT_NOT_AVAILABLE.
Result CArgumentFactoryImpl::CreateVector4D(IArgument** out, float, float, float, float)
{
	CHECK_OUT(out);
	*out = nullptr;
	return RESULT_NOT_AVAILABLE;
}

// m must hold 16 floats. They are copied as-is into the matrix storage with no reordering.
Result CArgumentFactoryImpl::CreateMatrix4x4(IArgument** out, const float* m)
{
	CHECK_OUT(out);
	if (!m)
		return RESULT_NULL_POINTER;
	CMatrix4x4 matrix;
	memcpy(matrix.GetData(), m, 16 * sizeof(float));
	return HandNewValue(new CArgumentMatrix4x4(matrix), out);
}

// Each integer and float width goes to the CreateNumber overload for its own type, so how wide
// values are stored is decided there.
Result CArgumentFactoryImpl::CreateInt32(IArgument** out, int value)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::CreateNumber(value), out);
}

Result CArgumentFactoryImpl::CreateUInt32(IArgument** out, unsigned int value)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::CreateNumber(value), out);
}

Result CArgumentFactoryImpl::CreateInt64(IArgument** out, int64_t value)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::CreateNumber(value), out);
}

Result CArgumentFactoryImpl::CreateUInt64(IArgument** out, uint64_t value)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::CreateNumber(value), out);
}

Result CArgumentFactoryImpl::CreateSingle(IArgument** out, float value)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::CreateNumber(value), out);
}

Result CArgumentFactoryImpl::CreateDouble(IArgument** out, double value)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::CreateNumber(value), out);
}

Result CArgumentFactoryImpl::CreateArray(IArgument** out)
{
	CHECK_OUT(out);
	return HandNewValue(new CArgumentArray(), out);
}

Result CArgumentFactoryImpl::CreateDictionary(IArgument** out)
{
	CHECK_OUT(out);
	return HandNewValue(new CArgumentMap(), out);
}

Result CArgumentFactoryImpl::CreateUndefined(IArgument** out)
{
	CHECK_OUT(out);
	return HandNewValue(CArgument::Create(ARGUMENT_UNDEFINED), out);
}

// hub must be an interface the engine handed out, since it is cast straight to CScriptingImpl. The
// new function is adopted, so pFunction's reference is released at return and the function lives
// on only through references the argument takes.
Result CArgumentFactoryImpl::CreateFunction(IArgument** out, IScripting* hub, ModuleCallback callback, void* userData)
{
	CHECK_OUT(out);
	if (!hub || !callback)
	{
		*out = nullptr;
		return RESULT_NULL_POINTER;
	}
	CScripting* pScripting = static_cast<CScriptingImpl*>(hub)->GetScripting();
	Strong<CFunction> pFunction = Strong<CFunction>::Adopt(new CInlineFunction(pScripting, callback, userData));
	return HandNewValue(new CArgumentFunction(pFunction), out);
}

// ---- IScripting, IDefineHandlers ----

CScriptingImpl* CScriptingImpl::Get(CScripting* pScripting)
{
	// First request builds the hub's wrapper and caches it in m_pInterface; later requests add a
	// reference to the cached one.
	if (pScripting->m_pInterface)
	{
		pScripting->m_pInterface->AddRef();
		return pScripting->m_pInterface;
	}
	pScripting->m_pInterface = new CScriptingImpl(pScripting);
	return pScripting->m_pInterface;
}

Result CScriptingImpl::GetGlobal(IReflectedNamespace** out)
{
	CHECK_OUT(out);
	*out = CReflectedNamespaceImpl::Get(m_pScripting, &m_pScripting->m_Global);
	return RESULT_OK;
}

Result CScriptingImpl::CollectGarbage()
{
	m_pScripting->CollectGarbage();
	return RESULT_OK;
}

Result CScriptingImpl::GetDefineHandlers(IDefineHandlers** out)
{
	CHECK_OUT(out);
	*out = CDefineHandlersImpl::Get(&m_pScripting->m_Defines);
	return RESULT_OK;
}

// Same create-once caching as the other Get functions, keyed on the hub's define table.
CDefineHandlersImpl* CDefineHandlersImpl::Get(CDefineHandlers* pDefines)
{
	if (pDefines->m_pInterface)
	{
		pDefines->m_pInterface->AddRef();
		return pDefines->m_pInterface;
	}
	pDefines->m_pInterface = new CDefineHandlersImpl(pDefines);
	return pDefines->m_pInterface;
}

// Signed and unsigned values go to separate Define overloads, so each value keeps its signedness.
Result CDefineHandlersImpl::DefineSigned(const char* name, int value)
{
	if (!name)
		return RESULT_NULL_POINTER;
	m_pDefines->Define(name, value);
	return RESULT_OK;
}

Result CDefineHandlersImpl::DefineUnsigned(const char* name, unsigned int value)
{
	if (!name)
		return RESULT_NULL_POINTER;
	m_pDefines->Define(name, value);
	return RESULT_OK;
}

// ---- IReflectedNamespace ----

CReflectedNamespaceImpl* CReflectedNamespaceImpl::Get(CScripting* pScripting, ReflectedNamespace* pNamespace)
{
	// The hub pointer is stored only when the wrapper is first built. Later requests return that
	// wrapper whatever hub they pass.
	if (pNamespace->m_pInterface)
	{
		pNamespace->m_pInterface->AddRef();
		return pNamespace->m_pInterface;
	}
	pNamespace->m_pInterface = new CReflectedNamespaceImpl(pScripting, pNamespace);
	return pNamespace->m_pInterface;
}

Result CReflectedNamespaceImpl::Clear()
{
	m_pNamespace->Clear();
	return RESULT_OK;
}

// Finds an existing child only; nothing is created, and a missing child gives RESULT_NOT_FOUND.
Result CReflectedNamespaceImpl::GetNamespace(const char* name, IReflectedNamespace** out)
{
	if (!name || !out)
		return RESULT_NULL_POINTER;
	ReflectedNamespace* pChild = m_pNamespace->GetNamespace(name);
	if (!pChild)
	{
		*out = nullptr;
		return RESULT_NOT_FOUND;
	}
	*out = Get(m_pScripting, pChild);
	return RESULT_OK;
}

Result CReflectedNamespaceImpl::AddNamespace(const char* name, IReflectedNamespace** out)
{
	if (!name || !out)
		return RESULT_NULL_POINTER;
	ReflectedNamespace* pChild = m_pNamespace->AddNamespace(name);
	if (!pChild)
	{
		*out = nullptr;
		return RESULT_NOT_CREATED;
	}
	*out = Get(m_pScripting, pChild);
	return RESULT_OK;
}

// A null mask is registered as an empty one. The call record is made before the engine
// registration, so it remains even when registration fails.
Result CReflectedNamespaceImpl::RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* userData)
{
	if (!name || !callback)
		return RESULT_NULL_POINTER;
	tModuleCall* pCall = AddModuleCall({callback, nullptr, userData});
	return m_pNamespace->RegisterFunction(name, mask ? mask : "", ModuleFunction, pCall) ? RESULT_OK : RESULT_NOT_CREATED;
}

// One call record holds both accessors. The getter is required. Without a setter, no setter
// trampoline is registered.
Result CReflectedNamespaceImpl::AddProperty(void* userData, const char* name, unsigned char type, ModuleCallback getter,
	ModuleCallback setter)
{
	if (!name || !getter)
		return RESULT_NULL_POINTER;
	tModuleCall* pCall = AddModuleCall({getter, setter, userData});
	return m_pNamespace->AddProperty(pCall, name, type, ModuleFunction, setter ? ModuleSetter : nullptr)
		? RESULT_OK
		: RESULT_NOT_CREATED;
}

Result CReflectedNamespaceImpl::NewClass(IReflectedClass** out, const char* name, IReflectedClass* parent)
{
	if (!out || !name)
		return RESULT_NULL_POINTER;
	// The parent is optional; a given parent interface is mapped to its engine class record.
	ReflectedClass* pClass = m_pNamespace->NewClass(name, parent ? ClassOf(parent)->GetClass() : nullptr);
	if (!pClass)
	{
		*out = nullptr;
		return RESULT_NOT_CREATED;
	}
	*out = CReflectedClassImpl::Get(pClass);
	return RESULT_OK;
}

// ---- IReflectedClass ----

CReflectedClassImpl* CReflectedClassImpl::Get(ReflectedClass* pClass)
{
	if (pClass->m_pInterface)
	{
		pClass->m_pInterface->AddRef();
		return pClass->m_pInterface;
	}
	pClass->m_pInterface = new CReflectedClassImpl(pClass);
	return pClass->m_pInterface;
}

Result CReflectedClassImpl::Clear()
{
	m_pClass->Clear();
	return RESULT_OK;
}

Result CReflectedClassImpl::IsA(IReflectedClass* other)
{
	if (!other)
		return RESULT_NULL_POINTER;
	// A class that does not derive from other gives RESULT_NO, not an error code.
	return m_pClass->IsA(ClassOf(other)->GetClass()) ? RESULT_OK : RESULT_NO;
}

namespace
{
// Hooks replace an earlier registration, which the engine would refuse.
void ResetHook(ReflectedFunction& hook)
{
	// Empties both the function and its user data, so the next Register call finds a free slot.
	hook.m_Function = ScriptFunction();
	hook.m_pUserData = nullptr;
}
} // namespace

Result CReflectedClassImpl::RegisterConstructor(const char* mask, ModuleCallback callback, void* userData)
{
	if (!callback)
		return RESULT_NULL_POINTER;
	// The old hook is cleared before the new one is registered. If the new registration fails, the
	// class is left with no constructor hook at all.
	ResetHook(m_pClass->m_Constructor);
	tModuleCall* pCall = AddModuleCall({callback, nullptr, userData});
	return m_pClass->RegisterConstructor(mask ? mask : "", ModuleFunction, pCall) ? RESULT_OK : RESULT_NOT_CREATED;
}

Result CReflectedClassImpl::RegisterClone(ModuleCallback callback, void* userData)
{
	if (!callback)
		return RESULT_NULL_POINTER;
	ResetHook(m_pClass->m_Clone);
	tModuleCall* pCall = AddModuleCall({callback, nullptr, userData});
	return m_pClass->RegisterClone(ModuleFunction, pCall) ? RESULT_OK : RESULT_NOT_CREATED;
}

Result CReflectedClassImpl::RegisterMove(ModuleCallback callback, void* userData)
{
	if (!callback)
		return RESULT_NULL_POINTER;
	ResetHook(m_pClass->m_Move);
	tModuleCall* pCall = AddModuleCall({callback, nullptr, userData});
	return m_pClass->RegisterMove(ModuleFunction, pCall) ? RESULT_OK : RESULT_NOT_CREATED;
}

Result CReflectedClassImpl::RegisterToString(ModuleCallback callback, void* userData)
{
	if (!callback)
		return RESULT_NULL_POINTER;
	ResetHook(m_pClass->m_ToString);
	tModuleCall* pCall = AddModuleCall({callback, nullptr, userData});
	return m_pClass->RegisterToString(ModuleFunction, pCall) ? RESULT_OK : RESULT_NOT_CREATED;
}

Result CReflectedClassImpl::RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* userData)
{
	if (!name || !callback)
		return RESULT_NULL_POINTER;
	tModuleCall* pCall = AddModuleCall({callback, nullptr, userData});
	return m_pClass->RegisterFunction(name, mask ? mask : "", ModuleFunction, pCall) ? RESULT_OK : RESULT_NOT_CREATED;
}

Result CReflectedClassImpl::AddProperty(void* userData, const char* name, unsigned char type, ModuleCallback getter,
	ModuleCallback setter)
{
	if (!name || !getter)
		return RESULT_NULL_POINTER;
	tModuleCall* pCall = AddModuleCall({getter, setter, userData});
	// Built like the namespace version, but afterwards both accessor masks are set to "t", which
	// the namespace version does not do.
	ReflectedProperty* pProperty = m_pClass->AddProperty(pCall, name, type, ModuleFunction, setter ? ModuleSetter : nullptr);
	if (!pProperty)
		return RESULT_NOT_CREATED;
	pProperty->m_Getter.SetMask("t");
	if (setter)
		pProperty->m_Setter.SetMask("t");
	return RESULT_OK;
}

// ---- IArgument ----

CArgumentImpl* CArgumentImpl::Get(CArgument* pArgument)
{
	// Create-once caching on the argument's m_pArgumentImpl slot.
	if (pArgument->m_pArgumentImpl)
	{
		pArgument->m_pArgumentImpl->AddRef();
		return pArgument->m_pArgumentImpl;
	}
	pArgument->m_pArgumentImpl = new CArgumentImpl(pArgument);
	return pArgument->m_pArgumentImpl;
}

Result CArgumentImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	*out = nullptr;
	if (id == ID_Argument)
	{
		AddRef();
		*out = static_cast<IArgument*>(this);
		return RESULT_OK;
	}
	// Array and dictionary views are given only when the value really is that kind. Otherwise the
	// request falls through to RESULT_NOT_FOUND.
	if (id == ID_Array && m_pArgument->IsArray())
		return Hand(static_cast<IArray*>(CArrayImpl::Get(static_cast<CArgumentArray*>(m_pArgument.GetPointer()))), out);
	if (id == ID_Dictionary && m_pArgument->IsMap())
		return Hand(static_cast<IDictionary*>(CDictionaryImpl::Get(static_cast<CArgumentMap*>(m_pArgument.GetPointer()))), out);
	// The function view is produced by ToFunction, which writes straight into out.
	if (id == ID_Function && m_pArgument->IsFunction())
		return ToFunction(reinterpret_cast<IFunction**>(out));
	return RESULT_NOT_FOUND;
}

Result CArgumentImpl::Clone(IArgument** out)
{
	CHECK_OUT(out);
	CArgument* pCopy = m_pArgument->Clone();
	// A value whose Clone yields nothing gives RESULT_NOT_AVAILABLE.
	if (!pCopy)
	{
		*out = nullptr;
		return RESULT_NOT_AVAILABLE;
	}
	return HandNewValue(pCopy, out);
}

Result CArgumentImpl::ToBoolean()
{
	// Truth is reported as RESULT_OK or RESULT_NO, never as an error code.
	return m_pArgument->ToBoolean() ? RESULT_OK : RESULT_NO;
}

Result CArgumentImpl::ToString(const char** out, size_t* length)
{
	CHECK_OUT(out);
	size_t size = 0;
	// The text pointer comes straight from the value. length is written only when the caller asks
	// for it.
	const char* text = m_pArgument->ToString(&size);
	if (!text)
		return RESULT_ERROR;
	*out = text;
	if (length)
		*length = size;
	return RESULT_OK;
}

Result CArgumentImpl::ToObject(IBaseObject** out, IReflectedClass* cls)
{
	CHECK_OUT(out);
	// The assert flags non-object values in debug builds, while the check below still guards other
	// builds by answering RESULT_NOT_FOUND.
	VASSERT(m_pArgument->IsObject());
	CBaseObject* pObject = nullptr;
	if (m_pArgument->IsObject())
		pObject = cls ? m_pArgument->ToObject(ClassOf(cls)->GetClass()) : m_pArgument->ToObject();
	if (!pObject)
	{
		*out = nullptr;
		return RESULT_NOT_FOUND;
	}
	*out = CBaseObjectImpl::Get(pObject);
	return RESULT_OK;
}

Result CArgumentImpl::ToVector2D(float& x, float& y)
{
	CVector2D value;
	// On a failed conversion, x and y are left as they were.
	if (!m_pArgument->ToVector2D(value))
		return RESULT_ERROR;
	x = value.x;
	y = value.y;
	return RESULT_OK;
}

Result CArgumentImpl::ToVector3D(float& x, float& y, float& z)
{
	CVector3D value;
	if (!m_pArgument->ToVector3D(value))
		return RESULT_ERROR;
	x = value.x;
	y = value.y;
	z = value.z;
	return RESULT_OK;
}

Result CArgumentImpl::ToVector4D(float&, float&, float&, float&)
{
	// No value holds a 4D vector.
	return RESULT_NOT_AVAILABLE;
}

Result CArgumentImpl::ToMatrix4x4(float* m)
{
	if (!m)
		return RESULT_NULL_POINTER;
	CMatrix4x4 value;
	if (!m_pArgument->ToMatrix4x4(value))
		return RESULT_ERROR;
	// Writes exactly 16 floats to m in the matrix's storage order.
	memcpy(m, value.GetData(), 16 * sizeof(float));
	return RESULT_OK;
}

Result CArgumentImpl::ToFunction(IFunction** out)
{
	CHECK_OUT(out);
	CFunction* pFunction = m_pArgument->ToFunction();
	if (!pFunction)
	{
		*out = nullptr;
		return RESULT_NO_VALUE;
	}
	*out = CFunctionImpl::Get(pFunction);
	return RESULT_OK;
}

Result CArgumentImpl::ToStream(IStream** out)
{
	CHECK_OUT(out);
	// Only object values are asked for a stream; any other value gives RESULT_NO_VALUE.
	Stream* pStream = m_pArgument->IsObject() ? m_pArgument->ToStream() : nullptr;
	if (!pStream)
	{
		*out = nullptr;
		return RESULT_NO_VALUE;
	}
	*out = CStreamImpl::Get(pStream);
	return RESULT_OK;
}

// ---- IArray ----

CArrayImpl* CArrayImpl::Get(CArgumentArray* pArray)
{
	// Create-once caching on the array's own m_pArrayImpl slot.
	if (pArray->m_pArrayImpl)
	{
		pArray->m_pArrayImpl->AddRef();
		return pArray->m_pArrayImpl;
	}
	pArray->m_pArrayImpl = new CArrayImpl(pArray);
	return pArray->m_pArrayImpl;
}

Result CArrayImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (id == ID_Array)
	{
		AddRef();
		*out = static_cast<IArray*>(this);
		return RESULT_OK;
	}
	if (id == ID_Argument)
	{
		*out = static_cast<IArgument*>(CArgumentImpl::Get(m_pArray));
		return RESULT_OK;
	}
	*out = nullptr;
	return RESULT_NOT_FOUND;
}

Result CArrayImpl::GetAt(size_t index, IArgument** out)
{
	CHECK_OUT(out);
	// When the engine yields no element for index, the result is RESULT_OUT_OF_RANGE.
	CArgument* pElement = m_pArray->GetAt(index);
	if (!pElement)
	{
		*out = nullptr;
		return RESULT_OUT_OF_RANGE;
	}
	*out = CArgumentImpl::Get(pElement);
	return RESULT_OK;
}

Result CArrayImpl::Clear()
{
	m_pArray->Clear();
	return RESULT_OK;
}

Result CArrayImpl::Resize(size_t count)
{
	// Existing elements are always dropped; count is only passed to Reserve afterwards.
	m_pArray->Clear();
	m_pArray->Reserve(count);
	return RESULT_OK;
}

Result CArrayImpl::Insert(IArgument* value)
{
	if (!value)
		return RESULT_NULL_POINTER;
	// Appends the engine record behind the given value to this array.
	m_pArray->Add(ArgumentOf(value)->GetArgument());
	return RESULT_OK;
}

Result CArrayImpl::Move(IArray* target)
{
	if (!target)
		return RESULT_NULL_POINTER;
	CArgumentArray* pTarget = ArrayOf(target)->GetArray();
	// A move onto the same array does nothing.
	if (pTarget != m_pArray)
		m_pArray->Move(pTarget);
	return RESULT_OK;
}

// ---- IDictionary ----

CDictionaryImpl* CDictionaryImpl::Get(CArgumentMap* pMap)
{
	// Create-once caching on the map's m_pDictionaryImpl slot.
	if (pMap->m_pDictionaryImpl)
	{
		pMap->m_pDictionaryImpl->AddRef();
		return pMap->m_pDictionaryImpl;
	}
	pMap->m_pDictionaryImpl = new CDictionaryImpl(pMap);
	return pMap->m_pDictionaryImpl;
}

Result CDictionaryImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (id == ID_Dictionary)
	{
		AddRef();
		*out = static_cast<IDictionary*>(this);
		return RESULT_OK;
	}
	if (id == ID_Argument)
	{
		*out = static_cast<IArgument*>(CArgumentImpl::Get(m_pMap));
		return RESULT_OK;
	}
	*out = nullptr;
	return RESULT_NOT_FOUND;
}

Result CDictionaryImpl::Clear()
{
	m_pMap->Clear();
	return RESULT_OK;
}

Result CDictionaryImpl::Resize(size_t count)
{
	// Like the array version, this empties the map before passing count on.
	m_pMap->Clear();
	m_pMap->Resize(count);
	return RESULT_OK;
}

Result CDictionaryImpl::Remove(const char* key)
{
	if (!key)
		return RESULT_NULL_POINTER;
	// A key that is not in the map gives RESULT_NOT_FOUND.
	return m_pMap->Remove(key) ? RESULT_OK : RESULT_NOT_FOUND;
}

Result CDictionaryImpl::Get(const char* key, IArgument** out)
{
	if (!key || !out)
		return RESULT_NULL_POINTER;
	CArgument* pValue = m_pMap->Get(key);
	if (!pValue)
	{
		*out = nullptr;
		return RESULT_NOT_FOUND;
	}
	*out = CArgumentImpl::Get(pValue);
	return RESULT_OK;
}

Result CDictionaryImpl::Set(const char* key, IArgument* value)
{
	if (!key || !value)
		return RESULT_NULL_POINTER;
	CArgument* pValue = ArgumentOf(value)->GetArgument();
	// Storing the map inside itself is refused, since the map would then contain itself.
	if (pValue == m_pMap.GetPointer())
		return RESULT_NOT_AVAILABLE;
	pValue->AddRef();
	m_pMap->Set(key, pValue);
	return RESULT_OK;
}

// ---- IFunction ----

CFunctionImpl* CFunctionImpl::Get(CFunction* pFunction)
{
	// Create-once caching on the function's m_pFunctionImpl slot.
	if (pFunction->m_pFunctionImpl)
	{
		pFunction->m_pFunctionImpl->AddRef();
		return pFunction->m_pFunctionImpl;
	}
	pFunction->m_pFunctionImpl = new CFunctionImpl(pFunction);
	return pFunction->m_pFunctionImpl;
}

Result CFunctionImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (id == ID_Function)
	{
		AddRef();
		*out = static_cast<IFunction*>(this);
		return RESULT_OK;
	}
	if (id == ID_BaseObject)
	{
		*out = static_cast<IBaseObject*>(CBaseObjectImpl::Get(m_pFunction));
		return RESULT_OK;
	}
	*out = nullptr;
	return RESULT_NOT_FOUND;
}

Result CFunctionImpl::Call(IArray* arguments, IArray* results)
{
	CArguments none;
	// A null argument array is replaced by an empty list.
	const CArguments& callArguments = arguments ? *ArrayOf(arguments)->GetArray() : none;
	// With no results array, any return values are discarded. Otherwise they are gathered locally
	// and moved into the caller's array only on success.
	if (!results)
		return m_pFunction->Call(callArguments, nullptr) ? RESULT_OK : RESULT_ERROR;
	CReturnValue returned;
	if (!m_pFunction->Call(callArguments, &returned))
		return RESULT_ERROR;
	returned.Move(ArrayOf(results)->GetArray());
	return RESULT_OK;
}

// ---- IStream ----

CStreamImpl* CStreamImpl::Get(Stream* pStream)
{
	// Create-once caching on the stream's m_pStreamImpl slot.
	if (pStream->m_pStreamImpl)
	{
		pStream->m_pStreamImpl->AddRef();
		return pStream->m_pStreamImpl;
	}
	pStream->m_pStreamImpl = new CStreamImpl(pStream);
	return pStream->m_pStreamImpl;
}

Result CStreamImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (id == ID_Stream)
	{
		AddRef();
		*out = static_cast<IStream*>(this);
		return RESULT_OK;
	}
	if (id == ID_BaseObject)
	{
		*out = static_cast<IBaseObject*>(CBaseObjectImpl::Get(m_pStream));
		return RESULT_OK;
	}
	*out = nullptr;
	return RESULT_NOT_FOUND;
}

// ---- IBaseObject ----

CBaseObjectImpl* CBaseObjectImpl::Get(CBaseObject* pObject)
{
	if (pObject->m_pObjectImpl)
	{
		pObject->m_pObjectImpl->AddRef();
		return pObject->m_pObjectImpl;
	}
	// The wrapper holds its own reference through Strong's constructor, unlike Adopt below.
	pObject->m_pObjectImpl = new CBaseObjectImpl(Strong<CBaseObject>(pObject));
	return pObject->m_pObjectImpl;
}

CBaseObjectImpl* CBaseObjectImpl::Adopt(CBaseObject* pObject)
{
	// Takes over the creation reference and does not look for an existing wrapper. It is used only
	// on an object made with new just before.
	pObject->m_pObjectImpl = new CBaseObjectImpl(Strong<CBaseObject>::Adopt(pObject));
	return pObject->m_pObjectImpl;
}

Result CBaseObjectImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	if (id == ID_BaseObject)
	{
		AddRef();
		*out = static_cast<IBaseObject*>(this);
		return RESULT_OK;
	}
	if (id == ID_Stream)
	{
		// A stream view is offered only when the object is a CScriptStream that currently holds a
		// stream.
		CScriptStream* pBox = dynamic_cast<CScriptStream*>(m_pObject.GetPointer());
		if (pBox && pBox->GetStream())
		{
			*out = static_cast<IStream*>(CStreamImpl::Get(pBox->GetStream()));
			return RESULT_OK;
		}
	}
	*out = nullptr;
	return RESULT_NOT_FOUND;
}

Result CBaseObjectImpl::SetPrivate(void* p)
{
	m_pObject->SetPrivate(p);
	return RESULT_OK;
}

Result CBaseObjectImpl::IsA(IReflectedClass* cls)
{
	if (!cls)
		return RESULT_NULL_POINTER;
	ReflectedClass* pClass = m_pObject->GetReflectedClass();
	// An object with no class gives RESULT_NO.
	return pClass && pClass->IsA(ClassOf(cls)->GetClass()) ? RESULT_OK : RESULT_NO;
}

Result CBaseObjectImpl::AddDestructor(DestructionCallback callback, void* userData)
{
	if (!callback)
		return RESULT_NULL_POINTER;
	// When GetUser already yields a value, no destruction callback is attached and
	// RESULT_NOT_AVAILABLE is returned.
	if (m_pObject->GetUser())
		return RESULT_NOT_AVAILABLE;
	m_pObject->AddUserData(new CEventDestruction(m_pObject, callback, userData));
	return RESULT_OK;
}

Result CBaseObjectImpl::AssignClass(IReflectedClass* cls)
{
	if (!cls)
		return RESULT_NULL_POINTER;
	m_pObject->SetReflectedClass(ClassOf(cls)->GetClass());
	return RESULT_OK;
}

Result CBaseObjectImpl::GetReflectedClass(IReflectedClass** out)
{
	CHECK_OUT(out);
	ReflectedClass* pClass = m_pObject->GetReflectedClass();
	*out = pClass ? CReflectedClassImpl::Get(pClass) : nullptr;
	return RESULT_OK;
}

// ---- INativeState ----

Result CNativeStateImpl::GetInterface(const tUUID& id, void** out)
{
	if (!out)
		return RESULT_NULL_POINTER;
	// A native state offers only its own interface.
	if (id != ID_NativeState)
	{
		*out = nullptr;
		return RESULT_NOT_FOUND;
	}
	AddRef();
	*out = static_cast<INativeState*>(this);
	return RESULT_OK;
}

void CNativeStateImpl::SetError(const char* format, ...)
{
	// Formatted text is cut at 4095 characters. A null format still raises an error, with an empty
	// message.
	char text[4096] = "";
	if (format)
	{
		va_list args;
		va_start(args, format);
		vsnprintf(text, sizeof(text), format, args);
		va_end(args);
	}
	// The formatted text is passed through "%s", so percent signs in it are not formatted a second
	// time.
	m_pState->Error("%s", text);
}

Result CNativeStateImpl::GetArgument(size_t i, IArgument** out)
{
	CHECK_OUT(out);
	// The index is checked against the argument count before any lookup, so it never reaches
	// GetArgument out of range.
	CArgument* pArgument = i < m_pState->GetArgumentCount() ? m_pState->GetArgument(i) : nullptr;
	if (!pArgument)
	{
		*out = nullptr;
		return RESULT_OUT_OF_RANGE;
	}
	*out = CArgumentImpl::Get(pArgument);
	return RESULT_OK;
}

bool CNativeStateImpl::CheckVector2D(size_t i, float& x, float& y)
{
	CVector2D value;
	// The bool-returning Check functions leave their outputs untouched when the check fails.
	if (!m_pState->CheckVector2D(i, value))
		return false;
	x = value.x;
	y = value.y;
	return true;
}

bool CNativeStateImpl::CheckVector3D(size_t i, float& x, float& y, float& z)
{
	CVector3D value;
	if (!m_pState->CheckVector3D(i, value))
		return false;
	x = value.x;
	y = value.y;
	z = value.z;
	return true;
}

bool CNativeStateImpl::CheckMatrix4x4(size_t i, float* m)
{
	// A null m fails before the argument is checked.
	if (!m)
		return false;
	CMatrix4x4 value;
	if (!m_pState->CheckMatrix4x4(i, value))
		return false;
	memcpy(m, value.GetData(), 16 * sizeof(float));
	return true;
}

namespace
{
// Always returns true so callers can chain it after their own checks. A null object hands out
// null.
bool HandObject(CBaseObject* pObject, IBaseObject** out)
{
	*out = pObject ? CBaseObjectImpl::Get(pObject) : nullptr;
	return true;
}
} // namespace

bool CNativeStateImpl::CheckClass(IReflectedClass* cls, size_t i, bool nullable, IBaseObject** out)
{
	if (!cls || !out)
		return false;
	CBaseObject* pObject = nullptr;
	*out = nullptr;
	// With nullable set, a missing object passes the check, so this returns true with a null out.
	if (!m_pState->CheckClass(ClassOf(cls)->GetClass(), i, nullable, &pObject))
		return false;
	return HandObject(pObject, out);
}

bool CNativeStateImpl::CheckObject(size_t i, IBaseObject** out)
{
	if (!out)
		return false;
	*out = nullptr;
	CBaseObject* pObject = m_pState->CheckReferenceable(i);
	// A missing object makes this check fail, unlike CheckClass with nullable.
	return pObject && HandObject(pObject, out);
}

bool CNativeStateImpl::CheckFunction(size_t i, IFunction** out)
{
	if (!out)
		return false;
	*out = nullptr;
	CFunction* pFunction = m_pState->CheckFunction(i);
	if (!pFunction)
		return false;
	*out = CFunctionImpl::Get(pFunction);
	return true;
}

// No stream argument can be checked, so this always fails and clears out when given.
bool CNativeStateImpl::CheckStream(size_t, IStream** out)
{
	if (out)
		*out = nullptr;
	return false;
}

bool CNativeStateImpl::CheckThis(IBaseObject** out, IReflectedClass* cls)
{
	if (!out)
		return false;
	*out = nullptr;
	CBaseObject* pObject = nullptr;
	// The engine's GetThis does the class check here. A missing 'this' also fails.
	if (!m_pState->GetThis(cls ? ClassOf(cls)->GetClass() : nullptr, &pObject) || !pObject)
		return false;
	return HandObject(pObject, out);
}

Result CNativeStateImpl::GetThis(IBaseObject** out, IReflectedClass* cls)
{
	CHECK_OUT(out);
	*out = nullptr;
	// No 'this' gives RESULT_NOT_FOUND without raising an error on the state.
	CBaseObject* pObject = m_pState->GetThisObject();
	if (!pObject)
		return RESULT_NOT_FOUND;
	if (cls)
	{
		ReflectedClass* pClass = ClassOf(cls)->GetClass();
		ReflectedClass* pInstanceClass = pObject->GetReflectedClass();
		VASSERT(pInstanceClass);
		// A class mismatch raises a script error naming the expected class, and the call then
		// returns RESULT_ERROR.
		if (!pInstanceClass || !pInstanceClass->IsA(pClass))
		{
			m_pState->Error("%s expected for 'this'", pClass->GetName());
			return RESULT_ERROR;
		}
	}
	HandObject(pObject, out);
	return RESULT_OK;
}

// Once HasReturned reports true, every Return call below answers RESULT_NO_VALUE and changes
// nothing, so the first return stands.
#define CHECK_RETURN() \
	do \
	{ \
		if (HasReturned()) \
			return RESULT_NO_VALUE; \
	} while (0)

Result CNativeStateImpl::Return(IArgument* value)
{
	// The returned-check runs before the null check, so after a return even a null value gives
	// RESULT_NO_VALUE.
	CHECK_RETURN();
	if (!value)
		return RESULT_NULL_POINTER;
	m_pState->Return(ArgumentOf(value)->GetArgument());
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnNull()
{
	CHECK_RETURN();
	m_pState->ReturnNull();
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnUndefined()
{
	CHECK_RETURN();
	m_pState->ReturnUndefined();
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnBoolean(bool value)
{
	CHECK_RETURN();
	m_pState->ReturnBoolean(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnString(const char* data, size_t length)
{
	CHECK_RETURN();
	if (!data)
		return RESULT_NULL_POINTER;
	m_pState->ReturnString(data, length);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnStringZ(const char* text)
{
	CHECK_RETURN();
	if (!text)
		return RESULT_NULL_POINTER;
	m_pState->ReturnString(text);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnInt32(int value)
{
	CHECK_RETURN();
	m_pState->ReturnNumber(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnUInt32(unsigned int value)
{
	CHECK_RETURN();
	m_pState->ReturnNumber(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnInt64(int64_t value)
{
	CHECK_RETURN();
	m_pState->ReturnNumber(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnUInt64(uint64_t value)
{
	CHECK_RETURN();
	m_pState->ReturnNumber(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnSingle(float value)
{
	CHECK_RETURN();
	m_pState->ReturnNumber(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnDouble(double value)
{
	CHECK_RETURN();
	m_pState->ReturnNumber(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnVector2D(float x, float y)
{
	CHECK_RETURN();
	m_pState->ReturnVector2D(CVector2D(x, y));
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnVector3D(float x, float y, float z)
{
	CHECK_RETURN();
	m_pState->ReturnVector3D(CVector3D(x, y, z));
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnVector4D(float, float, float, float)
{
	// No 4D vector value exists, so this answers RESULT_NOT_AVAILABLE whenever nothing has been
	// returned yet.
	CHECK_RETURN();
	return RESULT_NOT_AVAILABLE;
}

Result CNativeStateImpl::ReturnMatrix4x4(const float* m)
{
	CHECK_RETURN();
	if (!m)
		return RESULT_NULL_POINTER;
	CMatrix4x4 value;
	memcpy(value.GetData(), m, 16 * sizeof(float));
	m_pState->ReturnMatrix4x4(value);
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnObject(IBaseObject* object)
{
	CHECK_RETURN();
	if (!object)
		return RESULT_NULL_POINTER;
	m_pState->ReturnObject(ObjectOf(object)->GetObject());
	return RESULT_OK;
}

Result CNativeStateImpl::ReturnStream(IStream* stream)
{
	CHECK_RETURN();
	if (!stream)
		return RESULT_NULL_POINTER;
	// stream must be an interface the engine handed out, since it is cast straight to CStreamImpl.
	m_pState->ReturnStream(static_cast<CStreamImpl*>(stream)->GetStream());
	return RESULT_OK;
}

// ---- CInlineFunction ----

bool CInlineFunction::Call(const CArguments& arguments, CReturnValue* pResult)
{
	// The callback gets its own copy of the arguments, held by pCopy for the length of the call.
	Strong<CArgumentArray> pCopy = Strong<CArgumentArray>::Adopt(static_cast<CArgumentArray*>(arguments.Clone()));
	CNativeState state(m_pScripting, nullptr, pCopy);
	CNativeStateImpl wrapper(&state);
	bool bResult = m_pCallback(&wrapper, static_cast<int>(pCopy->GetArrayCount()), m_pUserData);
	// As in CallModule, a failure reported without an error raises one. The result is still
	// bResult alone, and return values move to pResult only on success and when it is given.
	if (!bResult && !state.m_bHasError)
		state.Error("Module function failed without an error");
	if (bResult && pResult)
		state.m_RVal.Move(pResult);
	return bResult;
}

} // namespace Vantor3D
