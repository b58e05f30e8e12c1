// The engine side of the native module interface: one small reference-counted wrapper
// per engine record, cached on the record so that a record has at most one wrapper.
#pragma once

#include <cstdint>

#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "QuorrelModule.h"

namespace Vantor3D
{

// What a reflection entry registered by a module forwards to; owned by the hub.
struct tModuleCall
{
	// The callback that a registered function, or the getter of a property, forwards to.
	ModuleCallback m_pCallback = nullptr;
	// Stays null unless a setter was registered.
	ModuleCallback m_pSetter = nullptr;
	// Opaque pointer handed back to the module unchanged.
	void* m_pUserData = nullptr;
};

// The reference count of a heap wrapper; at zero the wrapper detaches from its record
// and frees itself.
template<class Derived, class Interface>
class TModuleWrapper : public Interface
{
public:
	// A plain, non-atomic counter, so AddRef and Release on one wrapper must not race.
	uint32_t AddRef() override { return ++m_uRefs; }
	uint32_t Release() override
	{
		// Releasing a count that is already zero returns 0 and does not delete a second time.
		if (m_uRefs == 0)
			return 0;
		if (--m_uRefs != 0)
			return m_uRefs;
		// Detach and delete go through Derived (the curiously recurring template pattern) because
		// the base destructor is protected and not virtual. This runs the right Detach and
		// destructor for each wrapper type.
		Derived* pSelf = static_cast<Derived*>(this);
		// Detaching before the delete clears the record's cached pointer, so the record never
		// points at a freed wrapper. A later Get then has to make a new wrapper.
		pSelf->Detach();
		delete pSelf;
		return 0;
	}

protected:
	TModuleWrapper() = default;
	~TModuleWrapper() = default;
	// Answers only its own identifier.
	Result OwnInterface(const tUUID& id, const tUUID& own, void** out)
	{
		// A null out is refused without touching anything.
		if (!out)
			return RESULT_NULL_POINTER;
		if (id != own)
		{
			*out = nullptr;
			// A request for any other identifier gives RESULT_NOT_FOUND with *out set to null.
			return RESULT_NOT_FOUND;
		}
		// A successful query adds a reference, which the caller must release.
		AddRef();
		*out = static_cast<Interface*>(this);
		return RESULT_OK;
	}

	// Starts at 1 because the creator holds the first reference.
	uint32_t m_uRefs = 1;
};

// The module interface is built directly with a public constructor, not fetched through a Get
// cache. Its Detach is empty because no record points back to it.
class CModuleInterfaceImpl final : public TModuleWrapper<CModuleInterfaceImpl, IModuleInterface>
{
public:
	explicit CModuleInterfaceImpl(CScripting* pScripting) : m_pScripting(pScripting) {}

	Result GetInterface(const tUUID& id, void** out) override { return OwnInterface(id, ID_ModuleInterface, out); }
	void GetAPIVersion(unsigned int& major, unsigned int& minor) override;
	Result CreateInstance(const tUUID& id, void** out) override;
	Result GetScripting(IScripting** out) override;
	Result GetNamespace(IReflectedNamespace** out) override;
	Result SetInternalName(const char* name) override;
	Result Log(unsigned int level, const char* text) override;
	void SetError(const char* text) override;
	const char* GetError() override;

	bool HasError() const { return m_bError; }
	ReflectedNamespace* GetModuleNamespace() const { return m_pNamespace; }
	void Detach() {}

private:
	CScripting* m_pScripting;
	ReflectedNamespace* m_pNamespace = nullptr;
	// Returned by HasError.
	bool m_bError = false;
};

// Holds no state. Detach is empty because nothing caches this wrapper.
class CArgumentFactoryImpl final : public TModuleWrapper<CArgumentFactoryImpl, IArgumentFactory>
{
public:
	Result GetInterface(const tUUID& id, void** out) override { return OwnInterface(id, ID_ArgumentFactory, out); }
	Result CreateNull(IArgument** out) override;
	Result CreateBoolean(IArgument** out, bool value) override;
	Result CreateString(IArgument** out, const char* data, size_t length) override;
	Result CreateStringZ(IArgument** out, const char* text) override;
	Result CreateObject(IArgument** out, IBaseObject* object) override;
	Result CreateVector2D(IArgument** out, float x, float y) override;
	Result CreateVector3D(IArgument** out, float x, float y, float z) override;
	Result CreateVector4D(IArgument** out, float x, float y, float z, float w) override;
	Result CreateMatrix4x4(IArgument** out, const float* m) override;
	Result CreateInt32(IArgument** out, int value) override;
	Result CreateUInt32(IArgument** out, unsigned int value) override;
	Result CreateInt64(IArgument** out, int64_t value) override;
	Result CreateUInt64(IArgument** out, uint64_t value) override;
	Result CreateSingle(IArgument** out, float value) override;
	Result CreateDouble(IArgument** out, double value) override;
	Result CreateArray(IArgument** out) override;
	Result CreateDictionary(IArgument** out) override;
	Result CreateUndefined(IArgument** out) override;
	Result CreateFunction(IArgument** out, IScripting* hub, ModuleCallback callback, void* userData) override;
	void Detach() {}
};

// The constructor is private, so instances come only from Get. m_pInterface on the CScripting
// record is the cache slot that Detach clears.
class CScriptingImpl final : public TModuleWrapper<CScriptingImpl, IScripting>
{
public:
	static CScriptingImpl* Get(CScripting* pScripting);

	Result GetInterface(const tUUID& id, void** out) override { return OwnInterface(id, ID_Scripting, out); }
	Result GetGlobal(IReflectedNamespace** out) override;
	Result CollectGarbage() override;
	Result GetDefineHandlers(IDefineHandlers** out) override;

	CScripting* GetScripting() const { return m_pScripting; }
	// Clears the cache, so the next Get creates a new wrapper after the last Release.
	void Detach() { m_pScripting->m_pInterface = nullptr; }

private:
	explicit CScriptingImpl(CScripting* pScripting) : m_pScripting(pScripting) {}
	// A raw pointer: this wrapper does not keep the scripting record alive.
	CScripting* m_pScripting;
};

class CDefineHandlersImpl final : public TModuleWrapper<CDefineHandlersImpl, IDefineHandlers>
{
public:
	static CDefineHandlersImpl* Get(CDefineHandlers* pDefines);

	Result GetInterface(const tUUID& id, void** out) override { return OwnInterface(id, ID_DefineHandlers, out); }
	Result DefineSigned(const char* name, int value) override;
	Result DefineUnsigned(const char* name, unsigned int value) override;
	// Clears the define handlers' cache slot so that Get cannot return this wrapper after it is
	// freed.
	void Detach() { m_pDefines->m_pInterface = nullptr; }

private:
	explicit CDefineHandlersImpl(CDefineHandlers* pDefines) : m_pDefines(pDefines) {}
	CDefineHandlers* m_pDefines;
};

class CReflectedNamespaceImpl final : public TModuleWrapper<CReflectedNamespaceImpl, IReflectedNamespace>
{
public:
	static CReflectedNamespaceImpl* Get(CScripting* pScripting, ReflectedNamespace* pNamespace);

	Result GetInterface(const tUUID& id, void** out) override { return OwnInterface(id, ID_ReflectedNamespace, out); }
	Result Clear() override;
	Result GetNamespace(const char* name, IReflectedNamespace** out) override;
	Result AddNamespace(const char* name, IReflectedNamespace** out) override;
	Result RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* userData) override;
	Result AddProperty(void* userData, const char* name, unsigned char type, ModuleCallback getter,
		ModuleCallback setter) override;
	Result NewClass(IReflectedClass** out, const char* name, IReflectedClass* parent) override;
	const char* GetName() override { return m_pNamespace->GetName(); }
	// Each namespace caches its own wrapper, so repeated lookups of one namespace share a single
	// object.
	void Detach() { m_pNamespace->m_pInterface = nullptr; }

private:
	CReflectedNamespaceImpl(CScripting* pScripting, ReflectedNamespace* pNamespace)
		: m_pScripting(pScripting), m_pNamespace(pNamespace)
	{
	}
	CScripting* m_pScripting;
	// Raw pointers to the scripting and namespace records; the wrapper does not own or count them.
	ReflectedNamespace* m_pNamespace;
};

class CReflectedClassImpl final : public TModuleWrapper<CReflectedClassImpl, IReflectedClass>
{
public:
	static CReflectedClassImpl* Get(ReflectedClass* pClass);

	Result GetInterface(const tUUID& id, void** out) override { return OwnInterface(id, ID_ReflectedClass, out); }
	const char* GetName() override { return m_pClass->GetName(); }
	Result Clear() override;
	Result IsA(IReflectedClass* other) override;
	Result RegisterConstructor(const char* mask, ModuleCallback callback, void* userData) override;
	Result RegisterClone(ModuleCallback callback, void* userData) override;
	Result RegisterMove(ModuleCallback callback, void* userData) override;
	Result RegisterToString(ModuleCallback callback, void* userData) override;
	Result RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* userData) override;
	Result AddProperty(void* userData, const char* name, unsigned char type, ModuleCallback getter,
		ModuleCallback setter) override;

	ReflectedClass* GetClass() const { return m_pClass; }
	// Clears the class's cache slot. Holding the class by raw pointer means the wrapper does not
	// extend the class's life.
	void Detach() { m_pClass->m_pInterface = nullptr; }

private:
	explicit CReflectedClassImpl(ReflectedClass* pClass) : m_pClass(pClass) {}
	ReflectedClass* m_pClass;
};

class CArgumentImpl final : public TModuleWrapper<CArgumentImpl, IArgument>
{
public:
	static CArgumentImpl* Get(CArgument* pArgument);

	Result GetInterface(const tUUID& id, void** out) override;
	Result Clone(IArgument** out) override;
	uint8_t GetType() override { return m_pArgument->GetType(); }
	// The type name comes from the static CArgument table, keyed by the argument's current type.
	const char* GetTypeName() override { return CArgument::GetTypeName(m_pArgument->GetType()); }
	bool IsNull() override { return m_pArgument->IsNull(); }
	bool IsBoolean() override { return m_pArgument->IsBoolean(); }
	bool IsString() override { return m_pArgument->IsString(); }
	bool IsObject() override { return m_pArgument->IsObject(); }
	bool IsVector2D() override { return m_pArgument->IsVector2D(); }
	bool IsVector3D() override { return m_pArgument->IsVector3D(); }
	bool IsVector4D() override { return m_pArgument->IsVector4D(); }
	bool IsMatrix4x4() override { return m_pArgument->IsMatrix4x4(); }
	bool IsNumber() override { return m_pArgument->IsNumber(); }
	bool IsArray() override { return m_pArgument->IsArray(); }
	// The module-side name "dictionary" corresponds to the engine's map type.
	bool IsDictionary() override { return m_pArgument->IsMap(); }
	bool IsFunction() override { return m_pArgument->IsFunction(); }
	Result ToBoolean() override;
	Result ToString(const char** out, size_t* length) override;
	Result ToObject(IBaseObject** out, IReflectedClass* cls) override;
	Result ToVector2D(float& x, float& y) override;
	Result ToVector3D(float& x, float& y, float& z) override;
	Result ToVector4D(float& x, float& y, float& z, float& w) override;
	Result ToMatrix4x4(float* m) override;
	// Every numeric conversion goes through ToNumber, so the rules for range and type come from
	// CArgument::ToNumber.
	Result ToInt32(int& out) override { return ToNumber(out); }
	Result ToUInt32(unsigned int& out) override { return ToNumber(out); }
	Result ToInt64(int64_t& out) override { return ToNumber(out); }
	Result ToUInt64(uint64_t& out) override { return ToNumber(out); }
	Result ToSingle(float& out) override { return ToNumber(out); }
	Result ToDouble(double& out) override { return ToNumber(out); }
	Result ToFunction(IFunction** out) override;
	Result ToStream(IStream** out) override;

	CArgument* GetArgument() const { return m_pArgument; }
	void Detach() { m_pArgument->m_pArgumentImpl = nullptr; }

private:
	explicit CArgumentImpl(CArgument* pArgument) : m_pArgument(pArgument) {}
	template<class T>
	Result ToNumber(T& out)
	{
		// The value is converted into a local first and copied to out only on success, so out is
		// unchanged when conversion fails.
		T value{};
		if (!m_pArgument->ToNumber(value))
			return RESULT_ERROR;
		out = value;
		return RESULT_OK;
	}
	// A Strong reference, so the argument lives at least as long as the wrapper, while the
	// argument caches the wrapper in m_pArgumentImpl.
	Strong<CArgument> m_pArgument;
};

class CArrayImpl final : public TModuleWrapper<CArrayImpl, IArray>
{
public:
	static CArrayImpl* Get(CArgumentArray* pArray);

	Result GetInterface(const tUUID& id, void** out) override;
	size_t GetCount() override { return m_pArray->GetArrayCount(); }
	Result GetAt(size_t index, IArgument** out) override;
	Result Clear() override;
	Result Resize(size_t count) override;
	Result Insert(IArgument* value) override;
	Result Move(IArray* target) override;

	CArgumentArray* GetArray() const { return m_pArray; }
	// Clears the array's cache slot before the wrapper and its Strong reference go away.
	void Detach() { m_pArray->m_pArrayImpl = nullptr; }

private:
	explicit CArrayImpl(CArgumentArray* pArray) : m_pArray(pArray) {}
	// Keeps the array alive while a module holds the wrapper.
	Strong<CArgumentArray> m_pArray;
};

class CDictionaryImpl final : public TModuleWrapper<CDictionaryImpl, IDictionary>
{
public:
	static CDictionaryImpl* Get(CArgumentMap* pMap);

	Result GetInterface(const tUUID& id, void** out) override;
	Result Clear() override;
	Result Resize(size_t count) override;
	Result Remove(const char* key) override;
	Result Get(const char* key, IArgument** out) override;
	Result Set(const char* key, IArgument* value) override;
	// Clears the map's cache slot so the map can be wrapped again later.
	void Detach() { m_pMap->m_pDictionaryImpl = nullptr; }

private:
	explicit CDictionaryImpl(CArgumentMap* pMap) : m_pMap(pMap) {}
	Strong<CArgumentMap> m_pMap;
};

class CFunctionImpl final : public TModuleWrapper<CFunctionImpl, IFunction>
{
public:
	static CFunctionImpl* Get(CFunction* pFunction);

	Result GetInterface(const tUUID& id, void** out) override;
	Result Call(IArray* arguments, IArray* results) override;
	// Clears the function's cache slot; the Strong member below is released by the delete that
	// follows.
	void Detach() { m_pFunction->m_pFunctionImpl = nullptr; }

private:
	explicit CFunctionImpl(CFunction* pFunction) : m_pFunction(pFunction) {}
	Strong<CFunction> m_pFunction;
};

class CStreamImpl final : public TModuleWrapper<CStreamImpl, IStream>
{
public:
	static CStreamImpl* Get(Stream* pStream);

	Result GetInterface(const tUUID& id, void** out) override;
	Stream* GetStream() const { return m_pStream; }
	// Clears the stream's cache slot. The stream itself is held by m_pStream until the wrapper is
	// deleted.
	void Detach() { m_pStream->m_pStreamImpl = nullptr; }

private:
	explicit CStreamImpl(Stream* pStream) : m_pStream(pStream) {}
	Strong<Stream> m_pStream;
};

class CBaseObjectImpl final : public TModuleWrapper<CBaseObjectImpl, IBaseObject>
{
public:
	static CBaseObjectImpl* Get(CBaseObject* pObject);
	// Takes over the creator's reference of a new object.
	static CBaseObjectImpl* Adopt(CBaseObject* pObject);

	Result GetInterface(const tUUID& id, void** out) override;
	Result SetPrivate(void* p) override;
	void* GetPrivate() override { return m_pObject->GetPrivate(); }
	Result IsA(IReflectedClass* cls) override;
	Result AddDestructor(DestructionCallback callback, void* userData) override;
	Result AssignClass(IReflectedClass* cls) override;
	Result GetReflectedClass(IReflectedClass** out) override;

	CBaseObject* GetObject() const { return m_pObject; }
	void Detach() { m_pObject->m_pObjectImpl = nullptr; }

private:
	// The Strong reference is taken by value and moved in, so Adopt can hand over the creator's
	// reference without an extra count.
	explicit CBaseObjectImpl(Strong<CBaseObject> pObject) : m_pObject(std::move(pObject)) {}
	// Keeps the object alive while the module holds this wrapper.
	Strong<CBaseObject> m_pObject;
};

// The view of one engine call state during one module call; lives on the stack.
class CNativeStateImpl final : public INativeState
{
public:
	// The state is neither owned nor counted. This view must not outlive the module call it was
	// made for.
	explicit CNativeStateImpl(CNativeState* pState) : m_pState(pState) {}

	Result GetInterface(const tUUID& id, void** out) override;
	uint32_t AddRef() override { return ++m_uRefs; }
	// The count never drops below 1 and the object is never deleted, because it lives on the
	// stack. Extra references from GetInterface only change the counter.
	uint32_t Release() override { return m_uRefs > 1 ? --m_uRefs : 1; }
	// Argument 1 is the implicit this, so the format string is argument 2 and the variable
	// arguments start at 3.
	void SetError(const char* format, ...) override __attribute__((format(printf, 2, 3)));
	Result GetArgument(size_t i, IArgument** out) override;
	bool CheckBoolean(size_t i, bool& out) override { return m_pState->CheckBoolean(i, out); }
	bool CheckInt32(size_t i, int& out) override { return m_pState->CheckNumber(i, out); }
	bool CheckUInt32(size_t i, unsigned int& out) override { return m_pState->CheckNumber(i, out); }
	bool CheckInt64(size_t i, int64_t& out) override { return m_pState->CheckNumber(i, out); }
	bool CheckUInt64(size_t i, uint64_t& out) override { return m_pState->CheckNumber(i, out); }
	bool CheckSingle(size_t i, float& out) override { return m_pState->CheckNumber(i, out); }
	bool CheckDouble(size_t i, double& out) override { return m_pState->CheckNumber(i, out); }
	const char* CheckString(size_t i, size_t* length) override { return m_pState->CheckString(i, length); }
	bool CheckVector2D(size_t i, float& x, float& y) override;
	bool CheckVector3D(size_t i, float& x, float& y, float& z) override;
	// Always reports failure, whatever the argument holds.
	bool CheckVector4D(size_t, float&, float&, float&, float&) override { return false; }
	bool CheckMatrix4x4(size_t i, float* m) override;
	bool CheckClass(IReflectedClass* cls, size_t i, bool nullable, IBaseObject** out) override;
	bool CheckObject(size_t i, IBaseObject** out) override;
	bool CheckFunction(size_t i, IFunction** out) override;
	bool CheckStream(size_t i, IStream** out) override;
	bool CheckThis(IBaseObject** out, IReflectedClass* cls) override;
	Result GetThis(IBaseObject** out, IReflectedClass* cls) override;
	Result Return(IArgument* value) override;
	Result ReturnNull() override;
	Result ReturnUndefined() override;
	Result ReturnBoolean(bool value) override;
	Result ReturnString(const char* data, size_t length) override;
	Result ReturnStringZ(const char* text) override;
	Result ReturnInt32(int value) override;
	Result ReturnUInt32(unsigned int value) override;
	Result ReturnInt64(int64_t value) override;
	Result ReturnUInt64(uint64_t value) override;
	Result ReturnSingle(float value) override;
	Result ReturnDouble(double value) override;
	Result ReturnVector2D(float x, float y) override;
	Result ReturnVector3D(float x, float y, float z) override;
	Result ReturnVector4D(float x, float y, float z, float w) override;
	Result ReturnMatrix4x4(const float* m) override;
	Result ReturnObject(IBaseObject* object) override;
	Result ReturnStream(IStream* stream) override;

private:
	// True once any value has been placed in the state's return array.
	bool HasReturned() const { return m_pState->m_RVal.GetArrayCount() != 0; }
	CNativeState* m_pState;
	uint32_t m_uRefs = 1;
};

// A module's native callback as a function value of every language.
class CInlineFunction final : public CFunction
{
public:
	// The scripting record goes to the CFunction base and is also kept here for use when the
	// callback runs.
	CInlineFunction(CScripting* pScripting, ModuleCallback callback, void* pUserData)
		: CFunction(pScripting), m_pScripting(pScripting), m_pCallback(callback), m_pUserData(pUserData)
	{
	}
	// Runs m_pCallback with m_pUserData for calls made from any scripting language.
	bool Call(const CArguments& arguments, CReturnValue* pResult) override;

private:
	CScripting* m_pScripting;
	ModuleCallback m_pCallback;
	void* m_pUserData;
};

// Calls a module callback around an engine call state, keeping the native contract.
bool CallModule(ModuleCallback callback, CNativeState* pState, int iArgumentCount, void* pUserData);

} // namespace Vantor3D
