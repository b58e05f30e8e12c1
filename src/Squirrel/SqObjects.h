// Heap objects of the language: strings, tables, arrays, functions, classes,
// instances, generators, weak references, userdata.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "Squirrel/SqApi.h"
#include "SqValue.h"

namespace Squirrel
{

class CSqVM;
class CSqClass;

// ---- strings -------------------------------------------------------------------------
// Interned: equal contents are the same object. The bytes follow the header and end
// with a NUL that is not part of the length.
class CSqString : public CSqObject
{
public:
	static CSqString* Create(CSqShared* pShared, const char* pText, size_t length);
	~CSqString() override;
	const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
	char* MutableData() { return reinterpret_cast<char*>(this + 1); }
	static uint64_t Hash(const char* pText, size_t length);
	// Longer strings are refused as out of memory.
	static constexpr size_t MAX_LENGTH = size_t(1) << 26;

	size_t m_uiLength = 0;
	uint64_t m_uiHash = 0;
	CSqString* m_pNextInterned = nullptr;

private:
	CSqString() : CSqObject(eType::String) {}
	static void operator delete(void* p) { ::operator delete(p); }
	friend class CSqObject;
};

// ---- tables --------------------------------------------------------------------------
// Chained scatter table with Brent's variation, kept bit-compatible in iteration order
// with the reference: nodes hold key, value and chain link; `m_pFirstFree` walks down.
class CSqTable : public CSqObject
{
public:
	struct tNode
	{
		SqValue key;
		SqValue value;
		tNode* pNext = nullptr;
	};

	static constexpr size_t MAX_NODES = size_t(1) << 24;

	explicit CSqTable(CSqShared* pShared, size_t sizeHint = 0);
	~CSqTable() override;

	tNode* Find(const SqValue& key) const
	{
		if (key.IsNull())
			return nullptr;
		uint64_t hash = key.m_Type == eType::String ? StringHash(key) : HashOf(key);
		tNode* pNode = &m_pNodes[hash & (m_uiSize - 1)];
		do
		{
			if (pNode->key.m_iValue == key.m_iValue && pNode->key.m_Type == key.m_Type)
				return pNode;
			pNode = pNode->pNext;
		} while (pNode);
		return nullptr;
	}
	bool Get(const SqValue& key, SqValue& value) const
	{
		if (tNode* pNode = Find(key))
		{
			value = pNode->value;
			return true;
		}
		return false;
	}
	// Creates or overwrites (key must not be null).
	void NewSlot(const SqValue& key, const SqValue& value);
	// Overwrites an existing slot only.
	bool Set(const SqValue& key, const SqValue& value);
	bool Remove(const SqValue& key);
	void Clear();
	size_t Count() const { return m_uiUsed; }
	size_t Capacity() const { return m_uiSize; }
	tNode* Nodes() const { return m_pNodes; }
	// Iteration: the first occupied node index >= `from`, or -1.
	int64_t NextOccupied(int64_t from) const;
	CSqTable* Clone() const;

	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;

	CSqShared* m_pShared;
	SqValue m_Delegate;

private:
	void AllocNodes(size_t size);
	void Rehash(bool forceGrow);
	tNode* MainPosition(const SqValue& key) const;
	static uint64_t StringHash(const SqValue& key);
	static uint64_t HashOf(const SqValue& key);

	tNode* m_pNodes = nullptr;
	tNode* m_pFirstFree = nullptr;
	size_t m_uiSize = 0;
	size_t m_uiUsed = 0;
};

uint64_t HashValue(const SqValue& key);

inline uint64_t CSqTable::StringHash(const SqValue& key)
{
	return key.As<CSqString>()->m_uiHash;
}

inline uint64_t CSqTable::HashOf(const SqValue& key)
{
	return HashValue(key);
}

// ---- arrays --------------------------------------------------------------------------
class CSqArray : public CSqObject
{
public:
	// Larger arrays are refused as out of memory.
	static constexpr size_t MAX_SIZE = size_t(1) << 25;

	explicit CSqArray(CSqShared* pShared, size_t size = 0);
	void Append(const SqValue& value)
	{
		if (m_Values.size() >= MAX_SIZE)
			throw std::bad_alloc();
		m_Values.push_back(value);
	}
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override { std::vector<SqValue>().swap(m_Values); }

	std::vector<SqValue> m_Values;
};

// ---- functions -----------------------------------------------------------------------
struct tSqInstruction
{
	uint8_t op;
	uint8_t a;
	uint8_t b;
	uint8_t c;
	int32_t arg;
};

struct tSqLocalInfo
{
	SqValue name;
	int32_t reg;
	int32_t startPc;
	int32_t endPc;
};

struct tSqOuterInfo
{
	SqValue name;
	bool fromLocal;	// a register of the enclosing function, else one of its outers
	int32_t index;
};

class CSqFuncProto : public CSqObject
{
public:
	CSqFuncProto() : CSqObject(eType::FuncProto) {}

	std::vector<tSqInstruction> m_Code;
	std::vector<int32_t> m_Lines;	// one per instruction
	std::vector<SqValue> m_Literals;
	std::vector<SqValue> m_Functions;	// nested prototypes
	std::vector<tSqOuterInfo> m_Outers;
	std::vector<tSqLocalInfo> m_Locals;
	std::vector<SqValue> m_ParamNames;	// without `this`
	SqValue m_Name;
	SqValue m_Source;
	int32_t m_iParams = 1;	// including `this` (and vargv when varargs)
	int32_t m_iDefaults = 0;
	int32_t m_iMaxStack = 2;
	bool m_bVarargs = false;
	bool m_bGenerator = false;
	bool m_bDebugLines = false;
};

// A captured variable: open while it aliases a register of a live frame, closed once
// that frame ended and it owns the value.
class CSqOuter : public CSqObject
{
public:
	CSqOuter() : CSqObject(eType::Outer) {}
	SqValue& Get();
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override { m_Closed.Reset(); }

	CSqVM* m_pThread = nullptr;	// while open
	int64_t m_iStackIndex = -1;
	SqValue m_Closed;
	CSqOuter* m_pNextOpen = nullptr;
};

class CSqClosure : public CSqObject
{
public:
	CSqClosure(CSqShared* pShared, CSqFuncProto* pProto);
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;
	CSqClosure* Clone() const;

	SqValue m_Proto;
	std::vector<SqValue> m_Outers;	// CSqOuter each
	std::vector<SqValue> m_Defaults;
	SqValue m_Env;	// weakref to the bound `this`, or null
	SqValue m_Root;	// weakref to the root table at creation
	SqValue m_Base;	// base class for `base` in methods
	CSqShared* m_pShared;
	CSqFuncProto* Proto() const { return m_Proto.As<CSqFuncProto>(); }
};

class CSqNativeClosure : public CSqObject
{
public:
	CSqNativeClosure(CSqShared* pShared, SqNativeFunction function);
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;
	CSqNativeClosure* Clone() const;

	SqNativeFunction m_Function;
	std::vector<SqValue> m_Outers;
	std::vector<uint32_t> m_TypeChecks;
	int64_t m_iParamsCheck = 0;
	SqValue m_Name;
	SqValue m_Env;
	CSqShared* m_pShared;
};

// ---- classes -------------------------------------------------------------------------
enum eMetaMethod
{
	MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO, MT_UNM, MT_TYPEOF, MT_TOSTRING, MT_CMP, MT_CALL,
	MT_GET, MT_SET, MT_NEWSLOT, MT_DELSLOT, MT_NEXTI, MT_CLONED, MT_INHERITED, MT_NEWMEMBER,
	MT_COUNT
};

struct tSqClassMember
{
	SqValue value;
	SqValue attributes;
};

class CSqClass : public CSqObject
{
public:
	// Member index encoding stored in m_Members: field or method, and its slot.
	static constexpr int64_t FIELD_FLAG = int64_t(1) << 40;

	CSqClass(CSqShared* pShared, CSqClass* pBase);
	~CSqClass() override;
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;

	// Adds or replaces a member as a class body does (metamethod names go aside).
	bool NewSlot(CSqShared* pShared, const SqValue& key, const SqValue& value, bool isStatic, std::string& error);
	bool Get(const SqValue& key, SqValue& value) const;
	bool GetAttributes(const SqValue& key, SqValue& attrs) const;
	bool SetAttributes(const SqValue& key, const SqValue& attrs, SqValue& old);
	void Lock();

	CSqTable* m_pMembers;	// key -> integer (FIELD_FLAG | index into defaults, or index into methods)
	std::vector<tSqClassMember> m_Defaults;
	std::vector<tSqClassMember> m_Methods;
	SqValue m_MetaMethods[MT_COUNT];
	SqValue m_Base;
	SqValue m_Attributes;
	SqValue m_Constructor;
	void* m_pTypeTag = nullptr;
	bool m_bLocked = false;
	CSqShared* m_pShared;
};

class CSqInstance : public CSqObject
{
public:
	CSqInstance(CSqShared* pShared, CSqClass* pClass);
	~CSqInstance() override;
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;
	CSqClass* Class() const { return m_Class.As<CSqClass>(); }
	bool InstanceOf(const CSqClass* pClass) const;
	void RunReleaseHook();

	SqValue m_Class;
	std::vector<SqValue> m_Fields;
	void* m_pUserPointer = nullptr;
	SqReleaseHook m_ReleaseHook = nullptr;
};

// ---- generators ----------------------------------------------------------------------
struct tSqTrap
{
	int64_t frame;	// index of the frame that set it
	int32_t catchPc;
	int32_t catchReg;
	int64_t stackTop;
};

class CSqGenerator : public CSqObject
{
public:
	enum eState { SUSPENDED, RUNNING, DEAD };
	CSqGenerator(CSqShared* pShared, CSqClosure* pClosure);
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override;

	SqValue m_Closure;
	std::vector<SqValue> m_Stack;	// registers while suspended
	std::vector<tSqTrap> m_Traps;	// relative frame 0
	int32_t m_iPc = 0;
	int32_t m_iResultReg = -1;	// register that receives the next resume's value (unused)
	eState m_State = SUSPENDED;
};

// ---- weak references and userdata --------------------------------------------------
class CSqWeakRef : public CSqObject
{
public:
	CSqWeakRef() : CSqObject(eType::WeakRef) {}
	~CSqWeakRef() override;
	CSqObject* m_pTarget = nullptr;	// holds no reference: the object clears it when it dies

	SqValue Get() const { return m_pTarget ? SqValue(m_pTarget) : SqValue(); }
};
// The weak reference of an object (created once and shared).
SqValue MakeWeakRef(const SqValue& object);

class CSqUserData : public CSqObject
{
public:
	CSqUserData(CSqShared* pShared, size_t size);
	~CSqUserData() override;
	void ForEachChild(void (*visit)(CSqObject*, void*), void* pUser) override;
	void ClearReferences() override { m_Delegate.Reset(); }

	std::vector<unsigned char> m_Data;
	SqValue m_Delegate;
	void* m_pTypeTag = nullptr;
	SqReleaseHook m_ReleaseHook = nullptr;
};

} // namespace Squirrel
