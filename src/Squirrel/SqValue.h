// The tagged value every register, slot and element holds, and the reference-counted
// object header all heap values share.
//
// Values of type String and above point to a CSqObject and own one reference to it.
// Objects that can take part in cycles are also linked into their VM's collector list.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

namespace Squirrel
{

enum class eType : uint8_t
{
	Null,
	Integer,
	Float,
	Bool,
	UserPointer,
	// reference-counted from here on
	String,
	Table,
	Array,
	Closure,
	NativeClosure,
	Generator,
	Thread,
	Class,
	Instance,
	WeakRef,
	UserData,
	FuncProto,
	Outer,
};

class CSqShared;
class CSqWeakRef;
class CSqCollector;
struct SqValue;

class CSqObject
{
public:
	CSqObject(eType type) : m_Type(type) {}
	virtual ~CSqObject();
	CSqObject(const CSqObject&) = delete;
	CSqObject& operator=(const CSqObject&) = delete;

	void AddRef() { ++m_uiRefs; }
	void Release()
	{
		if (--m_uiRefs == 0)
			Destroy(this);
	}
	// Frees objects whose count reached zero without recursing deeply: a long chain of
	// tables is released one level at a time.
	static void Destroy(CSqObject* pObject);

	// Collector support: every reference this object holds, and dropping them all.
	virtual void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser);
	virtual void ClearReferences() {}
	// Links the object into the shared collector list.
	void Track(CSqShared* pShared);

	uint32_t m_uiRefs = 0;
	eType m_Type;
	bool m_bTracked = false;
	int32_t m_iGcRefs = 0;
	CSqObject* m_pGcPrev = nullptr;
	CSqObject* m_pGcNext = nullptr;
	CSqShared* m_pGcOwner = nullptr;
	CSqWeakRef* m_pWeakRef = nullptr;
};

struct SqValue
{
	eType m_Type = eType::Null;
	union
	{
		int64_t m_iValue = 0;
		float m_fValue;
		bool m_bValue;
		void* m_pPointer;
		CSqObject* m_pObject;
	};

	SqValue() = default;
	SqValue(const SqValue& other) : m_Type(other.m_Type), m_iValue(other.m_iValue)
	{
		if (IsRefCounted())
			m_pObject->AddRef();
	}
	SqValue(SqValue&& other) noexcept : m_Type(other.m_Type), m_iValue(other.m_iValue)
	{
		other.m_Type = eType::Null;
	}
	explicit SqValue(CSqObject* pObject) : m_Type(pObject->m_Type), m_pObject(pObject) { pObject->AddRef(); }
	~SqValue()
	{
		if (IsRefCounted())
			m_pObject->Release();
	}
	SqValue& operator=(const SqValue& other)
	{
		if (other.IsRefCounted())
			other.m_pObject->AddRef();
		SqValue old(std::move(*this));
		m_Type = other.m_Type;
		m_iValue = other.m_iValue;
		return *this;
	}
	SqValue& operator=(SqValue&& other) noexcept
	{
		if (this != &other)
		{
			SqValue old(std::move(*this));
			m_Type = other.m_Type;
			m_iValue = other.m_iValue;
			other.m_Type = eType::Null;
		}
		return *this;
	}

	static SqValue Integer(int64_t value)
	{
		SqValue v;
		v.m_Type = eType::Integer;
		v.m_iValue = value;
		return v;
	}
	static SqValue Float(float value)
	{
		SqValue v;
		v.m_Type = eType::Float;
		v.m_iValue = 0;
		v.m_fValue = value;
		return v;
	}
	static SqValue Bool(bool value)
	{
		SqValue v;
		v.m_Type = eType::Bool;
		v.m_iValue = value ? 1 : 0;
		return v;
	}
	static SqValue UserPointer(void* pPointer)
	{
		SqValue v;
		v.m_Type = eType::UserPointer;
		v.m_pPointer = pPointer;
		return v;
	}

	void SetInteger(int64_t value)
	{
		if (IsRefCounted())
			Reset();
		m_Type = eType::Integer;
		m_iValue = value;
	}
	void SetFloat(float value)
	{
		if (IsRefCounted())
			Reset();
		m_Type = eType::Float;
		m_iValue = 0;
		m_fValue = value;
	}
	void SetBool(bool value)
	{
		if (IsRefCounted())
			Reset();
		m_Type = eType::Bool;
		m_iValue = value ? 1 : 0;
	}
	void Reset()
	{
		SqValue old(std::move(*this));
		m_iValue = 0;
	}

	bool IsRefCounted() const { return m_Type >= eType::String; }
	bool IsNull() const { return m_Type == eType::Null; }
	bool IsNumber() const { return m_Type == eType::Integer || m_Type == eType::Float; }
	float ToFloat() const { return m_Type == eType::Integer ? static_cast<float>(m_iValue) : m_fValue; }
	int64_t ToInteger() const { return m_Type == eType::Float ? FloatToInteger(m_fValue) : m_iValue; }
	// Truncation as x86 does it: out of range (and NaN) gives INT64_MIN.
	static int64_t FloatToInteger(float value)
	{
		if (!(value >= -9223372036854775808.0f && value < 9223372036854775808.0f))
			return INT64_MIN;
		return static_cast<int64_t>(value);
	}
	// Same type and same raw value (identity for objects).
	bool RawEquals(const SqValue& other) const { return m_Type == other.m_Type && m_iValue == other.m_iValue; }

	template<class T>
	T* As() const { return static_cast<T*>(m_pObject); }
};

inline bool IsFalse(const SqValue& v)
{
	switch (v.m_Type)
	{
	case eType::Null: return true;
	case eType::Integer: return v.m_iValue == 0;
	case eType::Float: return v.m_fValue == 0.0f;
	case eType::Bool: return !v.m_bValue;
	default: return false;
	}
}

const char* TypeName(eType type);

} // namespace Squirrel
