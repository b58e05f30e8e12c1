// The reflection tree and native calls. Everything scripts may call is described
// once here, independently of any language: namespaces hold functions, properties,
// classes and child namespaces; classes hold a constructor, methods, properties and
// the clone/move/toString hooks. Every native has one signature and receives its
// arguments, `this` and its return list through one CNativeState.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorMath.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class Context;
class CFunction;
class CNativeState;
class CResource;
class CScripting;
class Stream;
class ReflectedClass;
class CReflectedClassImpl;
class CReflectedNamespaceImpl;
class CDefineHandlersImpl;

// The one callback type of every entry: returns true with its results in the state's
// return list, or false after state->Error(). Native extension modules reach it
// through a callback of this type that forwards to them.
typedef bool (*NativeCallback)(CNativeState* pState, int iArgumentCount, void* pUserData);

// One callable entry: name, argument mask and callback.
class ScriptFunction
{
public:
	ScriptFunction() = default;
	ScriptFunction(const char* name, const char* mask, NativeCallback callback);

	// Null when the entry has no name / mask.
	const char* GetName() const { return m_bHasName ? m_Name.c_str() : nullptr; }
	const char* GetMask() const { return m_bHasMask ? m_Mask.c_str() : nullptr; }
	void SetName(const char* name);
	void SetMask(const char* mask);

	bool CanCall() const { return m_pCallback != nullptr; }
	// Required arguments: mask characters before the first "|" or "*", not counting "t".
	int CalcArgumentCount() const;
	bool Call(CNativeState* pState, int iArgumentCount, void* pUserData) const;

	NativeCallback m_pCallback = nullptr;

private:
	std::string m_Name;
	std::string m_Mask;
	bool m_bHasName = false;
	bool m_bHasMask = false;
};

// What script authors read about an entry, written once at its registration and read by
// the documentation dump and the editor definitions. Types use one small notation that
// the definition writers translate: string, number, integer, boolean, any, null, object,
// table, a class name, T[], A|B and function(Type name, ...); a parameter of type
// EventName followed by one of type EventHandler takes each event's handler signature.
struct tDocParameter
{
	std::string m_Type;
	std::string m_Name;
	bool m_bOptional = false;
	// "...Type name": any number of further arguments.
	bool m_bRest = false;
};

struct tFunctionDoc
{
	bool m_bPresent = false;
	std::vector<tDocParameter> m_Parameters;
	// Empty when the function returns nothing.
	std::string m_Result;
	std::string m_Description;
};

// Parses "(Type name, Type name?, ...Type rest) -> Result: description"; the result part
// may be left out. False (with `error` set) when the text does not follow that form.
bool ParseFunctionDoc(const char* text, tFunctionDoc& doc, std::string& error);
// Parses a bare list "Type name, Type name?, ...Type rest" (an empty text is no parameter).
bool ParseDocParameters(const char* text, std::vector<tDocParameter>& parameters, std::string& error);

// A function, method, constructor or class hook with the user data of its calls.
struct ReflectedFunction
{
	bool m_bObsolete = false;
	ScriptFunction m_Function;
	void* m_pUserData = nullptr;
	tFunctionDoc m_Doc;
};

// Stores the parsed documentation on the entry; a text that does not parse is logged
// and asserted. Null entries (refused registrations) pass through.
ReflectedFunction* DocumentFunction(ReflectedFunction* pFunction, const char* doc);

// The getter is called with the object as `this` and no arguments; the setter with the
// new value as its only argument. A property without a setter is read-only.
struct ReflectedProperty
{
	bool m_bObsolete = false;
	ScriptFunction m_Getter;
	ScriptFunction m_Setter;
	std::string m_Name;
	uint8_t m_ucType = ARGUMENT_NIL; // documentation only
	void* m_pUserData = nullptr;
	// From "Type: description"; the type is empty when only m_ucType is known.
	std::string m_DocType;
	std::string m_Description;

	const char* GetName() const { return m_Name.c_str(); }
	bool IsReadOnly() const { return !m_Setter.CanCall(); }
};

// Stores "Type: description" on the property; null entries pass through.
ReflectedProperty* DocumentProperty(ReflectedProperty* pProperty, const char* doc);

// Registering a name that its scope already holds is refused: the registration logs
// the clash, fails an assertion and returns null, so no entry is ever shadowed.

// Per-class records of the language bindings, one per VM id.
class ReflectedUserData
{
public:
	typedef void (*DestructorProc)(void** ppRecord);
	static constexpr size_t MAX_ENTRIES = 16;

	ReflectedUserData() = default;
	~ReflectedUserData() { Clear(); }
	ReflectedUserData(const ReflectedUserData&) = delete;
	ReflectedUserData& operator=(const ReflectedUserData&) = delete;

	// The address of the new entry's record slot; null (after an assertion) when full.
	void** AddUserData(uint32_t id, DestructorProc destructor);
	void* GetUserData(uint32_t id) const;
	// Calls every destructor and empties the list.
	void Clear();

	struct tEntry
	{
		uint32_t m_uId = 0;
		void* m_pRecord = nullptr;
		DestructorProc m_pDestructor = nullptr;
	};
	tEntry m_rgUserData[MAX_ENTRIES];
	size_t m_UserDataCount = 0;
};

class ReflectedClass
{
public:
	ReflectedClass(const char* name, ReflectedClass* pParent);
	~ReflectedClass();
	ReflectedClass(const ReflectedClass&) = delete;
	ReflectedClass& operator=(const ReflectedClass&) = delete;

	const char* GetName() const { return m_Name.c_str(); }
	ReflectedClass* GetParent() const { return m_pParent; }

	// Methods and properties share one scope; each hook and the constructor can be
	// registered once.
	ReflectedFunction* RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData = nullptr, bool obsolete = false);
	ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter, NativeCallback setter, bool obsolete = false);
	// The same with the entry's documentation (see tFunctionDoc and DocumentProperty).
	ReflectedFunction* RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData,
		const char* doc, bool obsolete = false)
	{
		return DocumentFunction(RegisterFunction(name, mask, callback, pUserData, obsolete), doc);
	}
	ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter,
		NativeCallback setter, const char* doc, bool obsolete = false)
	{
		return DocumentProperty(AddProperty(pUserData, name, type, getter, setter, obsolete), doc);
	}
	ReflectedFunction* RegisterConstructor(const char* mask, NativeCallback callback, void* pUserData = nullptr);
	ReflectedFunction* RegisterConstructor(const char* mask, NativeCallback callback, void* pUserData, const char* doc)
	{
		return DocumentFunction(RegisterConstructor(mask, callback, pUserData), doc);
	}
	ReflectedFunction* RegisterClone(NativeCallback callback, void* pUserData = nullptr);
	ReflectedFunction* RegisterMove(NativeCallback callback, void* pUserData = nullptr);
	ReflectedFunction* RegisterToString(NativeCallback callback, void* pUserData = nullptr);

	// A method of this class only.
	ReflectedFunction* GetFunction(const char* name) const;
	// This class's properties, then each ancestor's; null with the last error
	// "Property %s not found." when none matches.
	ReflectedProperty* GetProperty(const char* name) const;
	// True when `other` is this class or one of its ancestors.
	bool IsA(const ReflectedClass* other) const;
	bool HasConstructor() const { return m_Constructor.m_Function.CanCall(); }
	// Releases the entries and the language records.
	void Clear();

	CReflectedClassImpl* m_pInterface = nullptr;
	ReflectedUserData m_UserData;
	// The constructor is named after the class, the hooks "clone", "move" and
	// "toString"; an entry that was not registered cannot be called.
	ReflectedFunction m_Constructor;
	ReflectedFunction m_Clone;
	ReflectedFunction m_Move;
	ReflectedFunction m_ToString;
	// Entries are heap-allocated so that bindings may keep pointers to them.
	std::vector<std::unique_ptr<ReflectedFunction>> m_Functions;
	std::vector<std::unique_ptr<ReflectedProperty>> m_Properties;

private:
	bool ClaimName(const char* name) const;
	ReflectedFunction* SetHook(ReflectedFunction& hook, const char* name, const char* mask, NativeCallback callback, void* pUserData);

	std::string m_Name;
	ReflectedClass* m_pParent;
};

// A new object of a box class (the hub's Vec2, Vec3 or Matrix4x4) holding the value, or
// null (with the last error) when the class is missing or not constructable. The
// constructors of these classes make a plain box of their own class, so the bindings
// make it directly: this runs for every vector a native returns, and a call through the
// constructor would cost a call state, a return list and an object value each time.
template<class T>
CBaseObject* NewValueBox(ReflectedClass* pClass, const T& value)
{
	if (!pClass || !pClass->HasConstructor())
	{
		SetError("Class is not constructable");
		return nullptr;
	}
	return new CObjectValue<T>(pClass, value);
}

class ReflectedNamespace
{
public:
	explicit ReflectedNamespace(const char* name);
	~ReflectedNamespace();
	ReflectedNamespace(const ReflectedNamespace&) = delete;
	ReflectedNamespace& operator=(const ReflectedNamespace&) = delete;

	const char* GetName() const { return m_Name.c_str(); }
	void SetAlias(const char* alias);
	const char* GetAlias() const { return m_bHasAlias ? m_Alias.c_str() : nullptr; }

	// Functions, properties, classes and child namespaces share one scope.
	// The child of that exact name, created and appended when absent.
	ReflectedNamespace* AddNamespace(const char* name);
	// The child or null, setting the last error "Namespace %s not found.".
	ReflectedNamespace* GetNamespace(const char* name) const;
	// A new class appended here; "Stream", "Matrix4x4", "Vec2" and "Vec3" also fill the
	// well-known slots.
	ReflectedClass* NewClass(const char* name, ReflectedClass* pParent = nullptr);
	// Appends a class created elsewhere; the namespace owns it from now on (and deletes
	// it at once when its name is taken).
	ReflectedClass* RegisterClassPtr(ReflectedClass* pClass);

	ReflectedFunction* RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData = nullptr, bool obsolete = false);
	ReflectedFunction* RegisterFunction(const ScriptFunction* pFunction, void* pUserData = nullptr, bool obsolete = false);
	ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter, NativeCallback setter, bool obsolete = false);
	// The same with the entry's documentation (see tFunctionDoc and DocumentProperty).
	ReflectedFunction* RegisterFunction(const char* name, const char* mask, NativeCallback callback, void* pUserData,
		const char* doc, bool obsolete = false)
	{
		return DocumentFunction(RegisterFunction(name, mask, callback, pUserData, obsolete), doc);
	}
	ReflectedProperty* AddProperty(void* pUserData, const char* name, uint8_t type, NativeCallback getter,
		NativeCallback setter, const char* doc, bool obsolete = false)
	{
		return DocumentProperty(AddProperty(pUserData, name, type, getter, setter, obsolete), doc);
	}

	ReflectedFunction* GetFunction(const char* name) const;
	ReflectedProperty* GetProperty(const char* name) const;
	ReflectedClass* GetClass(const char* name) const;
	void Clear();

	CReflectedNamespaceImpl* m_pInterface = nullptr;
	std::vector<std::unique_ptr<ReflectedFunction>> m_Functions;
	std::vector<std::unique_ptr<ReflectedProperty>> m_Properties;
	std::vector<std::unique_ptr<ReflectedClass>> m_Classes;
	std::vector<std::unique_ptr<ReflectedNamespace>> m_Namespaces;

	ReflectedClass* m_pStreamClass = nullptr;
	ReflectedClass* m_pMatrixClass = nullptr;
	ReflectedClass* m_pVector2DClass = nullptr;
	ReflectedClass* m_pVector3DClass = nullptr;

private:
	bool ClaimName(const char* name) const;

	std::string m_Name;
	std::string m_Alias;
	bool m_bHasAlias = false;
};

// The state of one native call. Argument indices are zero-based; error texts count from one.
class CNativeState
{
public:
	// Clears the engine's last-error text.
	CNativeState(CScripting* pScripting, CResource* pResource, const CArguments* pArguments);
	CNativeState(const CNativeState&) = delete;
	CNativeState& operator=(const CNativeState&) = delete;

	CScripting* GetScripting() const { return m_pScripting; }
	CResource* GetResource() const { return m_pResource; }
	const CArguments* GetArguments() const { return m_pArguments; }
	size_t GetArgumentCount() const;

	CArgument* GetArgument(size_t i) const;
	// True for ARGUMENT_NIL or ARGUMENT_UNDEFINED.
	bool IsNull(size_t i) const;

	// Each check writes the converted value, or reports "Expected %s for argument %d".
	bool CheckBoolean(size_t i, bool& out);
	bool CheckNumber(size_t i, int8_t& out);
	bool CheckNumber(size_t i, uint8_t& out);
	bool CheckNumber(size_t i, int16_t& out);
	bool CheckNumber(size_t i, uint16_t& out);
	bool CheckNumber(size_t i, int32_t& out);
	bool CheckNumber(size_t i, uint32_t& out);
	bool CheckNumber(size_t i, int64_t& out);
	bool CheckNumber(size_t i, uint64_t& out);
	bool CheckNumber(size_t i, float& out);
	bool CheckNumber(size_t i, double& out);
	const char* CheckString(size_t i, size_t* pLength = nullptr);
	const uint8_t* CheckBytes(size_t i, size_t& length);
	bool CheckVector2D(size_t i, CVector2D& out);
	bool CheckVector3D(size_t i, CVector3D& out);
	bool CheckMatrix4x4(size_t i, CMatrix4x4& out);
	bool CheckClass(ReflectedClass* pClass, size_t i, bool nullable, CBaseObject** ppOut);
	template<class T>
	bool CheckClass(ReflectedClass* pClass, size_t i, bool nullable, T** ppOut)
	{
		CBaseObject* pObject = nullptr;
		if (!CheckClass(pClass, i, nullable, &pObject))
			return false;
		*ppOut = static_cast<T*>(pObject);
		return true;
	}
	CBaseObject* CheckReferenceable(size_t i);
	CFunction* CheckFunction(size_t i);
	Stream* CheckStream(size_t i);

	bool GetThis(ReflectedClass* pClass, CBaseObject** ppOut);
	template<class T>
	bool GetThis(ReflectedClass* pClass, T** ppOut)
	{
		CBaseObject* pObject = nullptr;
		if (!GetThis(pClass, &pObject))
			return false;
		*ppOut = static_cast<T*>(pObject);
		return true;
	}
	void SetThis(CBaseObject* pThis) { m_pThis = pThis; }
	CBaseObject* GetThisObject() const { return m_pThis; }

	void ReturnNull();
	void ReturnUndefined();
	void ReturnBoolean(bool value);
	void ReturnNumber(int value);
	void ReturnNumber(unsigned int value);
	void ReturnNumber(short value);
	void ReturnNumber(unsigned short value);
	void ReturnNumber(signed char value);
	void ReturnNumber(unsigned char value);
	void ReturnNumber(int64_t value);
	void ReturnNumber(uint64_t value);
	void ReturnNumber(float value);
	void ReturnNumber(double value);
	void ReturnString(const char* text);
	void ReturnString(const char* text, size_t length);
	void ReturnBytes(const uint8_t* data, size_t length);
	void ReturnVector2D(const CVector2D& value);
	void ReturnVector3D(const CVector3D& value);
	void ReturnMatrix4x4(const CMatrix4x4& value);
	// Null gives ARGUMENT_NIL.
	void ReturnObject(CBaseObject* pObject);
	// Wraps the stream in a new script Stream object.
	void ReturnStream(Stream* pStream);
	// Appends a clone.
	void Return(const CArgument* pValue);
	// Adopts the caller's reference.
	void ReturnAndOwn(CArgument* pValue);

	// Stores the message as the engine's last error, marks the state and returns false,
	// so that a native can `return pState->Error(...)`.
	bool Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

	CReturnValue m_RVal;
	bool m_bHasError = false;

private:
	bool ArgumentError(const char* expected, size_t i);

	CScripting* m_pScripting;
	CResource* m_pResource;
	const CArguments* m_pArguments;
	Weak<CBaseObject> m_pThis;
};

// Integer constants published to every script language.
class CDefineHandlers
{
public:
	struct IntDefine
	{
		std::string m_Name;
		uint8_t m_ucUnsigned; // 0 signed, 1 unsigned
		uint32_t m_uValue;
	};

	void Define(const char* name, int value);
	void Define(const char* name, unsigned int value);
	const std::vector<IntDefine>& GetDefines() const { return m_Defines; }
	void DebugDump(Context* pContext) const;

	// Module-interface wrapper of the list, not owned.
	CDefineHandlersImpl* m_pInterface = nullptr;

private:
	std::vector<IntDefine> m_Defines;
};

// Generic services over reflected objects, for the bindings and for native callers.
namespace Reflection
{
// A new object (one reference owned by the caller), or null with the last error set.
CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass);
CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass, CArgumentArray* pArguments);
// Vector and matrix boxes become plain values; other objects their own argument.
CArgument* ToArgument(CBaseObject* pObject, CScripting* pScripting);
// A new object, or null with the last error set.
CBaseObject* Clone(CScripting* pScripting, CBaseObject* pObject);
bool Move(CScripting* pScripting, CBaseObject* pTarget, CBaseObject* pSource);
// The object's text, or false with the last error set.
bool ToString(CScripting* pScripting, CBaseObject* pObject, std::string& out);
} // namespace Reflection

} // namespace Vantor3D
