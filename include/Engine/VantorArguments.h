// Argument values: the one value type that crosses between natives, the script
// languages, events, element data, network events and native modules, with one
// wire form per kind. The type tag is written by containers, not by the value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engine/VantorBase.h"
#include "Engine/VantorMath.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class Stream;
class CNetObjectMgr;
class CArgumentImpl;
class CArrayImpl;
class CDictionaryImpl;
class CFunction;

// The numeric values are part of every wire form.
enum eArgumentType : uint8_t
{
	ARGUMENT_NIL = 0,
	ARGUMENT_BOOLEAN = 1,
	ARGUMENT_STRING = 2,
	ARGUMENT_TABLE = 3,
	ARGUMENT_INTEGER = 4,
	ARGUMENT_FLOAT = 5,
	ARGUMENT_NETOBJECT = 6,
	ARGUMENT_OBJECT = 7,
	ARGUMENT_VECTOR2D = 8,
	ARGUMENT_VECTOR3D = 9,
	ARGUMENT_VECTOR4D = 10,
	ARGUMENT_MATRIX4X4 = 11,
	ARGUMENT_UNDEFINED = 12,
	ARGUMENT_LUAREF = 13,
	ARGUMENT_JSVALUE = 14,
	ARGUMENT_LONGINTEGER = 15,
	ARGUMENT_DOUBLE = 16,
	ARGUMENT_ARRAY = 17,
	ARGUMENT_MAP = 18,
	ARGUMENT_FUNCTION = 19,
	ARGUMENT_SQREF = 20,
	ARGUMENT_BYTES = 21,
};

constexpr unsigned ARGUMENT_TYPE_COUNT = 22;

// Containers nested deeper than this are refused on reading, so that a hostile
// peer cannot exhaust the stack with a few bytes per level.
constexpr unsigned ARGUMENT_MAX_READ_DEPTH = 128;

class CArgument : public CRefCounted
{
public:
	// An ARGUMENT_NIL value; other kinds come from the subclasses or Create().
	CArgument() = default;
	~CArgument() override = default;

	// A new empty value of that kind (count 1), or null for kinds the factory does not build.
	static CArgument* Create(unsigned char tag);
	// The object's own argument value, or ARGUMENT_NIL for null.
	static CArgument* Create(CBaseObject* pObject);

	// The kind is picked from the native type: the small and 32-bit integers give
	// ARGUMENT_INTEGER (unsigned keeps its bit pattern), 64-bit integers
	// ARGUMENT_LONGINTEGER, float ARGUMENT_FLOAT, double ARGUMENT_DOUBLE.
	static CArgument* CreateNumber(int value);
	static CArgument* CreateNumber(unsigned int value);
	static CArgument* CreateNumber(short value);
	static CArgument* CreateNumber(unsigned short value);
	static CArgument* CreateNumber(signed char value);
	static CArgument* CreateNumber(unsigned char value);
	static CArgument* CreateNumber(int64_t value);
	static CArgument* CreateNumber(uint64_t value);
	static CArgument* CreateNumber(float value);
	static CArgument* CreateNumber(double value);

	// Script-facing name of a kind ("null", "boolean", ...); "unknown" above 21.
	static const char* GetTypeName(unsigned tag);
	// Diagnostic name ("ARGUMENT_NIL", ...); null above 21.
	static const char* GetTagName(unsigned tag);

	virtual bool Read(Stream* pStream);
	// False when the value has no wire form.
	virtual bool GetSize(size_t& out) const;
	virtual bool Write(Stream* pStream) const;
	// A new value (count 1), or null when the kind cannot be copied.
	virtual CArgument* Clone() const;

	uint8_t GetType() const { return m_ucType; }
	const char* GetTypeName() const { return GetTypeName(m_ucType); }

	CNetObjectMgr* GetResolvingManager() const { return m_pResolvingManager; }
	void SetResolvingManager(CNetObjectMgr* pManager) { m_pResolvingManager = pManager; }

	bool IsNull() const { return m_ucType == ARGUMENT_NIL || m_ucType == ARGUMENT_UNDEFINED; }
	bool IsBoolean() const { return m_ucType == ARGUMENT_BOOLEAN; }
	bool IsString() const { return m_ucType == ARGUMENT_STRING; }
	bool IsNumber() const
	{
		return m_ucType == ARGUMENT_INTEGER || m_ucType == ARGUMENT_FLOAT || m_ucType == ARGUMENT_LONGINTEGER
			|| m_ucType == ARGUMENT_DOUBLE;
	}
	bool IsObject() const { return m_ucType == ARGUMENT_NETOBJECT || m_ucType == ARGUMENT_OBJECT; }
	bool IsVector2D() const { return m_ucType == ARGUMENT_VECTOR2D; }
	bool IsVector3D() const { return m_ucType == ARGUMENT_VECTOR3D; }
	bool IsVector4D() const { return m_ucType == ARGUMENT_VECTOR4D; }
	bool IsMatrix4x4() const { return m_ucType == ARGUMENT_MATRIX4X4; }
	bool IsArray() const { return m_ucType == ARGUMENT_ARRAY; }
	bool IsMap() const { return m_ucType == ARGUMENT_MAP; }
	bool IsFunction() const { return m_ucType == ARGUMENT_FUNCTION; }
	bool IsBytes() const { return m_ucType == ARGUMENT_BYTES; }

	// Stores into a value whose kind is the one picked for the native type (as
	// CreateNumber does); any other kind is an assertion failure and stays unchanged.
	bool SetNumber(int value);
	bool SetNumber(unsigned int value);
	bool SetNumber(short value);
	bool SetNumber(unsigned short value);
	bool SetNumber(signed char value);
	bool SetNumber(unsigned char value);
	bool SetNumber(int64_t value);
	bool SetNumber(uint64_t value);
	bool SetNumber(float value);
	bool SetNumber(double value);

	// Conversions: a wrong kind is an assertion failure (the predicate is the
	// reported expression) and leaves the output unchanged.
	bool ToBoolean() const;
	const char* ToString(size_t* length = nullptr) const;
	const uint8_t* ToBytes(size_t& length) const;
	bool ToNumber(int8_t& out) const;
	bool ToNumber(uint8_t& out) const;
	bool ToNumber(int16_t& out) const;
	bool ToNumber(uint16_t& out) const;
	bool ToNumber(int32_t& out) const;
	bool ToNumber(uint32_t& out) const;
	bool ToNumber(int64_t& out) const;
	bool ToNumber(uint64_t& out) const;
	bool ToNumber(float& out) const;
	bool ToNumber(double& out) const;
	bool ToVector2D(CVector2D& out) const;
	bool ToVector3D(CVector3D& out) const;
	// No value of that kind exists; always an assertion failure.
	bool ToVector4D(float* xyzw) const;
	bool ToMatrix4x4(CMatrix4x4& out) const;
	CBaseObject* ToObject() const;
	// The object when its reflected class is pClass or a descendant, else null (also for a gone object).
	CBaseObject* ToObject(ReflectedClass* pClass) const;
	CFunction* ToFunction() const;
	// The stream held by an object value whose object is a stream box, else null.
	Stream* ToStream() const;

	// Module-interface wrapper of this value, not owned.
	CArgumentImpl* m_pArgumentImpl = nullptr;

protected:
	explicit CArgument(uint8_t type) : m_ucType(type) {}

	template<class T>
	bool ToNumberImpl(T& out) const;
	template<class T>
	bool SetNumberImpl(uint8_t type, T value);

	CNetObjectMgr* m_pResolvingManager = nullptr;
	uint8_t m_ucType = ARGUMENT_NIL;
};

class CArgumentBoolean : public CArgument
{
public:
	explicit CArgumentBoolean(bool value = false) : CArgument(ARGUMENT_BOOLEAN), m_bValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	bool GetValue() const { return m_bValue; }
	void SetValue(bool value) { m_bValue = value; }

private:
	bool m_bValue;
};

// A byte string; may contain NULs and is always NUL-terminated in memory.
class CArgumentString : public CArgument
{
public:
	CArgumentString() : CArgument(ARGUMENT_STRING) {}
	explicit CArgumentString(const char* text);
	CArgumentString(const char* text, size_t length);

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	void SetString(const char* text, size_t length);
	const char* GetString() const { return m_String.c_str(); }
	size_t GetLength() const { return m_String.size(); }

private:
	std::string m_String;
};

class CArgumentInteger : public CArgument
{
public:
	explicit CArgumentInteger(int32_t value = 0) : CArgument(ARGUMENT_INTEGER), m_iValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	int32_t GetValue() const { return m_iValue; }
	void SetValue(int32_t value) { m_iValue = value; }

private:
	int32_t m_iValue;
};

class CArgumentLongInteger : public CArgument
{
public:
	explicit CArgumentLongInteger(int64_t value = 0) : CArgument(ARGUMENT_LONGINTEGER), m_iValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	int64_t GetValue() const { return m_iValue; }
	void SetValue(int64_t value) { m_iValue = value; }

private:
	int64_t m_iValue;
};

class CArgumentFloat : public CArgument
{
public:
	explicit CArgumentFloat(float value = 0.0f) : CArgument(ARGUMENT_FLOAT), m_fValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	float GetValue() const { return m_fValue; }
	void SetValue(float value) { m_fValue = value; }

private:
	float m_fValue;
};

class CArgumentDouble : public CArgument
{
public:
	explicit CArgumentDouble(double value = 0.0) : CArgument(ARGUMENT_DOUBLE), m_dValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	double GetValue() const { return m_dValue; }
	void SetValue(double value) { m_dValue = value; }

private:
	double m_dValue;
};

class CArgumentVector2D : public CArgument
{
public:
	explicit CArgumentVector2D(const CVector2D& value = CVector2D()) : CArgument(ARGUMENT_VECTOR2D), m_vecValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	const CVector2D& GetValue() const { return m_vecValue; }
	void SetValue(const CVector2D& value) { m_vecValue = value; }

private:
	CVector2D m_vecValue;
};

class CArgumentVector3D : public CArgument
{
public:
	explicit CArgumentVector3D(const CVector3D& value = CVector3D()) : CArgument(ARGUMENT_VECTOR3D), m_vecValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	const CVector3D& GetValue() const { return m_vecValue; }
	void SetValue(const CVector3D& value) { m_vecValue = value; }

private:
	CVector3D m_vecValue;
};

class CArgumentMatrix4x4 : public CArgument
{
public:
	explicit CArgumentMatrix4x4(const CMatrix4x4& value = CMatrix4x4()) : CArgument(ARGUMENT_MATRIX4X4), m_matValue(value) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	const CMatrix4x4& GetValue() const { return m_matValue; }
	void SetValue(const CMatrix4x4& value) { m_matValue = value; }

private:
	CMatrix4x4 m_matValue;
};

class CArgumentBytes : public CArgument
{
public:
	CArgumentBytes() : CArgument(ARGUMENT_BYTES) {}
	CArgumentBytes(const uint8_t* data, size_t length);

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	void SetData(const uint8_t* data, size_t length);
	const uint8_t* GetData() const { return m_Data.data(); }
	size_t GetLength() const { return m_Data.size(); }

private:
	std::vector<uint8_t> m_Data;
};

// A strong reference to an engine object. It has no wire form: reading and writing fail.
class CArgumentObject : public CArgument
{
public:
	explicit CArgumentObject(CBaseObject* pObject) : CArgument(ARGUMENT_OBJECT), m_pObject(pObject) {}

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	CBaseObject* GetObject() const { return m_pObject; }
	void SetObject(CBaseObject* pObject) { m_pObject = pObject; }

protected:
	CArgumentObject(uint8_t type, CBaseObject* pObject) : CArgument(type), m_pObject(pObject) {}

	Strong<CBaseObject> m_pObject;
};

// An ordered list of owned values; also the argument list of a call.
class CArgumentArray : public CArgument
{
public:
	// The element count travels in one byte.
	static constexpr size_t MAX_WIRE_COUNT = 255;

	explicit CArgumentArray(size_t reserve = 0);
	~CArgumentArray() override;
	CArgumentArray(const CArgumentArray&) = delete;
	CArgumentArray& operator=(const CArgumentArray&) = delete;

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	void AddNull();
	void AddUndefined();
	void AddBoolean(bool value);
	void AddString(const char* text);
	void AddString(const char* text, size_t length);
	void AddNumber(int value);
	void AddNumber(unsigned int value);
	void AddNumber(short value);
	void AddNumber(unsigned short value);
	void AddNumber(signed char value);
	void AddNumber(unsigned char value);
	void AddNumber(int64_t value);
	void AddNumber(uint64_t value);
	void AddNumber(float value);
	void AddNumber(double value);
	void AddVector2D(const CVector2D& value);
	void AddVector3D(const CVector3D& value);
	void AddMatrix4x4(const CMatrix4x4& value);
	void AddObject(CBaseObject* pObject);
	void AddBytes(const uint8_t* data, size_t length);
	// Appends a clone; a value that cannot be cloned is appended as ARGUMENT_UNDEFINED.
	void Add(const CArgument* pArgument);
	// Appends the value itself, adopting the caller's reference.
	void AddAndOwn(CArgument* pArgument);

	CArgument* GetAt(size_t index) const { return index < m_Arguments.size() ? m_Arguments[index].GetPointer() : nullptr; }
	size_t GetArrayCount() const { return m_Arguments.size(); }
	// Shrinking releases the dropped elements; growing appends ARGUMENT_NIL values.
	void Resize(size_t count);
	void Reserve(size_t count) { m_Arguments.reserve(count); }
	void Clear();
	// Appends this array's elements to the target, sharing them (one new reference each).
	void InsertTo(CArgumentArray* pTarget) const;
	// Empties the target, then moves every element into it in order; this array ends empty.
	void Move(CArgumentArray* pTarget);

	// Module-interface wrapper of this array, not owned.
	CArrayImpl* m_pArrayImpl = nullptr;

private:
	std::vector<Strong<CArgument>> m_Arguments;
};

using CArguments = CArgumentArray;

// The result list of a native call; only its first element reaches the script.
class CReturnValue : public CArgumentArray
{
public:
	CReturnValue() : CArgumentArray(1) {}

	CArgument* GetReturnArgument() const { return GetAt(0); }
};

// A hash map from byte-string keys (compared exactly) to owned values.
class CArgumentMap : public CArgument
{
public:
	struct tKeyHash
	{
		using is_transparent = void;
		size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
	};
	using tMap = std::unordered_map<std::string, Strong<CArgument>, tKeyHash, std::equal_to<>>;

	explicit CArgumentMap(size_t reserve = 0);
	~CArgumentMap() override;
	CArgumentMap(const CArgumentMap&) = delete;
	CArgumentMap& operator=(const CArgumentMap&) = delete;

	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	bool Write(Stream* pStream) const override;
	CArgument* Clone() const override;

	// The stored value (borrowed) or null.
	CArgument* Get(std::string_view key) const;
	// Stores the value adopting the caller's reference; the previous value under the key
	// is released. Storing the value that is already stored there changes nothing.
	void Set(std::string_view key, CArgument* pValue);
	bool Remove(std::string_view key);
	void Clear();
	void Resize(size_t count);
	size_t GetCount() const { return m_Map.size(); }
	const tMap& GetMap() const { return m_Map; }

	// Module-interface wrapper of this map, not owned.
	CDictionaryImpl* m_pDictionaryImpl = nullptr;

private:
	tMap m_Map;
};

} // namespace Vantor3D
