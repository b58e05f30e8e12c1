// The binary interface between the server and its native extension modules.
//
// A module is a shared library built against this header alone. The server opens it
// (the `src` of a `module` element in server.xml, with ".so" appended), reads
// MODULE_NAME if present and calls RegisterModule once with its module interface; at
// shutdown it calls UnregisterModule, if present, with what RegisterModule returned.
//
// Every interface is an abstract class of virtual operations only. The order of the
// operations is the contract: never reorder, insert or remove one. Each begins with
// GetInterface, AddRef and Release; there is no virtual destructor.
//
// Reference counts: every interface handed out through an out pointer carries one
// reference that the receiver releases with Release(). Keep an interface past the call
// that gave it (for example the module interface past RegisterModule) with AddRef().
// A value or object interface keeps its engine value alive while it is held. The
// INativeState of a call lives only during that call: neither keep nor release it.
#ifndef QUORREL_MODULE_H
#define QUORREL_MODULE_H

#include <stddef.h>
#include <stdint.h>

struct tUUID
{
	uint32_t Data1;
	uint16_t Data2;
	uint16_t Data3;
	uint8_t Data4[8];
};

inline bool operator==(const tUUID& a, const tUUID& b)
{
	const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a);
	const uint8_t* pb = reinterpret_cast<const uint8_t*>(&b);
	for (size_t i = 0; i < sizeof(tUUID); ++i)
	{
		if (pa[i] != pb[i])
			return false;
	}
	return true;
}
inline bool operator!=(const tUUID& a, const tUUID& b) { return !(a == b); }

typedef int32_t Result;

enum : Result
{
	RESULT_OK = 0,               // success; yes for IsA, true for ToBoolean
	RESULT_NO = 1,               // no for IsA, false for ToBoolean
	RESULT_ERROR = -1,           // failed with an error text set
	RESULT_NOT_AVAILABLE = -2,   // cannot be copied, slot taken, 4D vectors
	RESULT_NOT_CREATED = -3,     // the registration record could not be created
	RESULT_OUT_OF_RANGE = -4,    // index or log level out of range
	RESULT_NOT_FOUND = -5,       // unknown identifier, missing namespace/key/this/object
	RESULT_NULL_POINTER = -6,    // a required pointer argument is null
	RESULT_NO_VALUE = -7,        // creation failed, empty function, not a stream, already returned
};

// Identifiers, in the usual GUID layout.
static constexpr tUUID ID_ModuleInterface = {0xF854DDA8, 0xFD5A, 0x4638, {0xB3, 0x91, 0x71, 0xFD, 0x58, 0xE5, 0x8D, 0x57}};
static constexpr tUUID ID_DefineHandlers = {0x0562748A, 0x7392, 0x4489, {0xB2, 0xF5, 0x10, 0x60, 0x32, 0x7F, 0xA2, 0xC8}};
static constexpr tUUID ID_ArgumentFactory = {0x4AC30720, 0x6D9F, 0x4DFD, {0xBC, 0x80, 0x6D, 0x6A, 0x02, 0x3D, 0xD0, 0xD1}};
static constexpr tUUID ID_Scripting = {0xC12D55C6, 0x5C90, 0x41A9, {0xAA, 0x43, 0x5E, 0xE2, 0x71, 0x5C, 0x40, 0xA5}};
static constexpr tUUID ID_ReflectedClass = {0x0BA8F85D, 0x9886, 0x40FF, {0x8C, 0xF0, 0x90, 0xCB, 0x1F, 0x9A, 0x6D, 0x8A}};
static constexpr tUUID ID_ReflectedNamespace = {0x7236C5A7, 0x6FE2, 0x4607, {0xB7, 0x07, 0x9D, 0xBF, 0x40, 0x11, 0x24, 0xAF}};
static constexpr tUUID ID_NativeState = {0x71B5C863, 0x8985, 0x4A8C, {0xBC, 0x68, 0xF5, 0x26, 0x4A, 0xEE, 0x78, 0xF9}};
static constexpr tUUID ID_Function = {0x4BCAB029, 0x1F06, 0x4D41, {0x96, 0x25, 0x21, 0xD2, 0x77, 0x50, 0xB5, 0x01}};
static constexpr tUUID ID_Dictionary = {0xD2218297, 0x376A, 0x46D5, {0x93, 0x84, 0xFC, 0x43, 0xBF, 0x3B, 0x66, 0x34}};
static constexpr tUUID ID_Array = {0xB82BEF65, 0x9B8A, 0x401E, {0x93, 0xDF, 0xAE, 0xF0, 0x5D, 0xA6, 0x5E, 0x8A}};
static constexpr tUUID ID_Argument = {0xF3903BDB, 0x425E, 0x4B9D, {0xAC, 0x1B, 0x6B, 0x10, 0xC5, 0x02, 0xBF, 0x63}};
static constexpr tUUID ID_Stream = {0x36D26F66, 0x3E21, 0x4251, {0x85, 0x8B, 0x91, 0xD0, 0x1D, 0xCB, 0x9C, 0xAE}};
static constexpr tUUID ID_BaseObject = {0x8D078537, 0xE58F, 0x4373, {0x84, 0x87, 0x5D, 0x2D, 0x09, 0xE6, 0x74, 0x15}};

class INativeState;
class IBaseObject;
class IReflectedClass;
class IReflectedNamespace;
class IScripting;
class IDefineHandlers;
class IArgument;
class IArray;
class IDictionary;
class IFunction;
class IStream;

// A module function: true with at most one returned value, or false after SetError.
typedef bool (*ModuleCallback)(INativeState* state, int argumentCount, void* userData);
// Called once when an object with a destruction callback is destroyed.
typedef void (*DestructionCallback)(IBaseObject* object, void* userData);

class IUnknown
{
public:
	virtual Result GetInterface(const tUUID& id, void** out) = 0;
	virtual uint32_t AddRef() = 0;
	virtual uint32_t Release() = 0;
};

class IModuleInterface : public IUnknown
{
public:
	virtual void GetAPIVersion(unsigned int& major, unsigned int& minor) = 0;
	// ID_ArgumentFactory or ID_BaseObject.
	virtual Result CreateInstance(const tUUID& id, void** out) = 0;
	virtual Result GetScripting(IScripting** out) = 0;
	// The module's namespace; an error before SetInternalName.
	virtual Result GetNamespace(IReflectedNamespace** out) = 0;
	// Creates the namespace module.<name>; once only.
	virtual Result SetInternalName(const char* name) = 0;
	// Levels 0 to 6 of the server log.
	virtual Result Log(unsigned int level, const char* text) = 0;
	// Fails a registration in progress with this text.
	virtual void SetError(const char* text) = 0;
	// The engine's last error text, valid until the next call.
	virtual const char* GetError() = 0;
};

class IScripting : public IUnknown
{
public:
	virtual Result GetGlobal(IReflectedNamespace** out) = 0;
	virtual Result CollectGarbage() = 0;
	virtual Result GetDefineHandlers(IDefineHandlers** out) = 0;
};

class IDefineHandlers : public IUnknown
{
public:
	virtual Result DefineSigned(const char* name, int value) = 0;
	virtual Result DefineUnsigned(const char* name, unsigned int value) = 0;
};

class IReflectedNamespace : public IUnknown
{
public:
	virtual Result Clear() = 0;
	virtual Result GetNamespace(const char* name, IReflectedNamespace** out) = 0;
	virtual Result AddNamespace(const char* name, IReflectedNamespace** out) = 0;
	virtual Result RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* userData) = 0;
	// type: the argument tag shown in documentation; a null setter makes it read-only.
	virtual Result AddProperty(void* userData, const char* name, unsigned char type, ModuleCallback getter,
		ModuleCallback setter) = 0;
	virtual Result NewClass(IReflectedClass** out, const char* name, IReflectedClass* parent) = 0;
	virtual const char* GetName() = 0;
};

class IReflectedClass : public IUnknown
{
public:
	virtual const char* GetName() = 0;
	virtual Result Clear() = 0;
	virtual Result IsA(IReflectedClass* other) = 0;
	virtual Result RegisterConstructor(const char* mask, ModuleCallback callback, void* userData) = 0;
	virtual Result RegisterClone(ModuleCallback callback, void* userData) = 0;
	virtual Result RegisterMove(ModuleCallback callback, void* userData) = 0;
	virtual Result RegisterToString(ModuleCallback callback, void* userData) = 0;
	virtual Result RegisterFunction(const char* name, const char* mask, ModuleCallback callback, void* userData) = 0;
	virtual Result AddProperty(void* userData, const char* name, unsigned char type, ModuleCallback getter,
		ModuleCallback setter) = 0;
};

class IArgumentFactory : public IUnknown
{
public:
	virtual Result CreateNull(IArgument** out) = 0;
	virtual Result CreateBoolean(IArgument** out, bool value) = 0;
	virtual Result CreateString(IArgument** out, const char* data, size_t length) = 0;
	virtual Result CreateStringZ(IArgument** out, const char* text) = 0;
	virtual Result CreateObject(IArgument** out, IBaseObject* object) = 0;
	virtual Result CreateVector2D(IArgument** out, float x, float y) = 0;
	virtual Result CreateVector3D(IArgument** out, float x, float y, float z) = 0;
	virtual Result CreateVector4D(IArgument** out, float x, float y, float z, float w) = 0;
	virtual Result CreateMatrix4x4(IArgument** out, const float* m) = 0;
	virtual Result CreateInt32(IArgument** out, int value) = 0;
	virtual Result CreateUInt32(IArgument** out, unsigned int value) = 0;
	virtual Result CreateInt64(IArgument** out, int64_t value) = 0;
	virtual Result CreateUInt64(IArgument** out, uint64_t value) = 0;
	virtual Result CreateSingle(IArgument** out, float value) = 0;
	virtual Result CreateDouble(IArgument** out, double value) = 0;
	virtual Result CreateArray(IArgument** out) = 0;
	virtual Result CreateDictionary(IArgument** out) = 0;
	virtual Result CreateUndefined(IArgument** out) = 0;
	virtual Result CreateFunction(IArgument** out, IScripting* hub, ModuleCallback callback, void* userData) = 0;
};

class IArgument : public IUnknown
{
public:
	virtual Result Clone(IArgument** out) = 0;
	virtual uint8_t GetType() = 0;
	virtual const char* GetTypeName() = 0;
	virtual bool IsNull() = 0;
	virtual bool IsBoolean() = 0;
	virtual bool IsString() = 0;
	virtual bool IsObject() = 0;
	virtual bool IsVector2D() = 0;
	virtual bool IsVector3D() = 0;
	virtual bool IsVector4D() = 0;
	virtual bool IsMatrix4x4() = 0;
	virtual bool IsNumber() = 0;
	virtual bool IsArray() = 0;
	virtual bool IsDictionary() = 0;
	virtual bool IsFunction() = 0;
	virtual Result ToBoolean() = 0;
	// The buffer is borrowed and lives as long as the value.
	virtual Result ToString(const char** out, size_t* length) = 0;
	virtual Result ToObject(IBaseObject** out, IReflectedClass* cls) = 0;
	virtual Result ToVector2D(float& x, float& y) = 0;
	virtual Result ToVector3D(float& x, float& y, float& z) = 0;
	virtual Result ToVector4D(float& x, float& y, float& z, float& w) = 0;
	virtual Result ToMatrix4x4(float* m) = 0;
	virtual Result ToInt32(int& out) = 0;
	virtual Result ToUInt32(unsigned int& out) = 0;
	virtual Result ToInt64(int64_t& out) = 0;
	virtual Result ToUInt64(uint64_t& out) = 0;
	virtual Result ToSingle(float& out) = 0;
	virtual Result ToDouble(double& out) = 0;
	virtual Result ToFunction(IFunction** out) = 0;
	virtual Result ToStream(IStream** out) = 0;
};

class IArray : public IUnknown
{
public:
	virtual size_t GetCount() = 0;
	virtual Result GetAt(size_t index, IArgument** out) = 0;
	virtual Result Clear() = 0;
	virtual Result Resize(size_t count) = 0;
	// Appends a copy.
	virtual Result Insert(IArgument* value) = 0;
	// Moves every element into target, which is emptied first.
	virtual Result Move(IArray* target) = 0;
};

class IDictionary : public IUnknown
{
public:
	virtual Result Clear() = 0;
	virtual Result Resize(size_t count) = 0;
	virtual Result Remove(const char* key) = 0;
	virtual Result Get(const char* key, IArgument** out) = 0;
	// Stores the value itself, not a copy.
	virtual Result Set(const char* key, IArgument* value) = 0;
};

class IFunction : public IUnknown
{
public:
	// arguments may be null; results, when given, receives the returned values.
	virtual Result Call(IArray* arguments, IArray* results) = 0;
};

class IStream : public IUnknown
{
};

class IBaseObject : public IUnknown
{
public:
	virtual Result SetPrivate(void* p) = 0;
	virtual void* GetPrivate() = 0;
	virtual Result IsA(IReflectedClass* cls) = 0;
	// One per object; called when the object is destroyed.
	virtual Result AddDestructor(DestructionCallback callback, void* userData) = 0;
	virtual Result AssignClass(IReflectedClass* cls) = 0;
	virtual Result GetReflectedClass(IReflectedClass** out) = 0;
};

class INativeState : public IUnknown
{
public:
	virtual void SetError(const char* format, ...) = 0;
	virtual Result GetArgument(size_t i, IArgument** out) = 0;
	virtual bool CheckBoolean(size_t i, bool& out) = 0;
	virtual bool CheckInt32(size_t i, int& out) = 0;
	virtual bool CheckUInt32(size_t i, unsigned int& out) = 0;
	virtual bool CheckInt64(size_t i, int64_t& out) = 0;
	virtual bool CheckUInt64(size_t i, uint64_t& out) = 0;
	virtual bool CheckSingle(size_t i, float& out) = 0;
	virtual bool CheckDouble(size_t i, double& out) = 0;
	virtual const char* CheckString(size_t i, size_t* length) = 0;
	virtual bool CheckVector2D(size_t i, float& x, float& y) = 0;
	virtual bool CheckVector3D(size_t i, float& x, float& y, float& z) = 0;
	virtual bool CheckVector4D(size_t i, float& x, float& y, float& z, float& w) = 0;
	virtual bool CheckMatrix4x4(size_t i, float* m) = 0;
	virtual bool CheckClass(IReflectedClass* cls, size_t i, bool nullable, IBaseObject** out) = 0;
	virtual bool CheckObject(size_t i, IBaseObject** out) = 0;
	virtual bool CheckFunction(size_t i, IFunction** out) = 0;
	virtual bool CheckStream(size_t i, IStream** out) = 0;
	virtual bool CheckThis(IBaseObject** out, IReflectedClass* cls) = 0;
	virtual Result GetThis(IBaseObject** out, IReflectedClass* cls) = 0;
	virtual Result Return(IArgument* value) = 0;
	virtual Result ReturnNull() = 0;
	virtual Result ReturnUndefined() = 0;
	virtual Result ReturnBoolean(bool value) = 0;
	virtual Result ReturnString(const char* data, size_t length) = 0;
	virtual Result ReturnStringZ(const char* text) = 0;
	virtual Result ReturnInt32(int value) = 0;
	virtual Result ReturnUInt32(unsigned int value) = 0;
	virtual Result ReturnInt64(int64_t value) = 0;
	virtual Result ReturnUInt64(uint64_t value) = 0;
	virtual Result ReturnSingle(float value) = 0;
	virtual Result ReturnDouble(double value) = 0;
	virtual Result ReturnVector2D(float x, float y) = 0;
	virtual Result ReturnVector3D(float x, float y, float z) = 0;
	virtual Result ReturnVector4D(float x, float y, float z, float w) = 0;
	virtual Result ReturnMatrix4x4(const float* m) = 0;
	virtual Result ReturnObject(IBaseObject* object) = 0;
	virtual Result ReturnStream(IStream* stream) = 0;
};

// What a module exports (with C linkage):
//   extern "C" const char* MODULE_NAME;                                   optional
//   extern "C" void* RegisterModule(IReflectedNamespace* ns, IModuleInterface* module);
//   extern "C" void UnregisterModule(void* value);                         optional
// ns is the namespace made from MODULE_NAME, or null; it carries no reference.
#if defined(_WIN32)
#define QUORREL_MODULE_VISIBLE __declspec(dllexport)
#else
#define QUORREL_MODULE_VISIBLE __attribute__((visibility("default")))
#endif
#define QUORREL_MODULE_EXPORT extern "C" QUORREL_MODULE_VISIBLE
// Defines MODULE_NAME: QUORREL_MODULE_NAME("mymodule")
#define QUORREL_MODULE_NAME(name) \
	extern "C" \
	{ \
	QUORREL_MODULE_VISIBLE const char* MODULE_NAME = name; \
	}

#endif // QUORREL_MODULE_H
