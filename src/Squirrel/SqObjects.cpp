// Object lifetimes: reference counting with a non-recursive release queue, string
// interning, and the plain containers' collector hooks.
#include <new>

#include "SqVM.h"

namespace Squirrel
{

// ---- release ---------------------------------------------------------------------------

static thread_local bool t_bDestroying = false;
// Points at the outermost Destroy's local queue while it runs, and is null otherwise; both flags
// are per thread, so each thread drains its own queue.
static thread_local std::vector<CSqObject*>* t_pPending = nullptr;

// The outermost call deletes the object directly; any Destroy reached from inside that destructor
// only queues its object, because t_bDestroying is already set. The queue is then drained one
// object at a time, so a long chain such as an array inside an array inside an array is freed at
// constant stack depth rather than one nested destructor per link.
void CSqObject::Destroy(CSqObject* pObject)
{
	if (t_bDestroying)
	{
		t_pPending->push_back(pObject);
		return;
	}
	std::vector<CSqObject*> pending;
	t_pPending = &pending;
	t_bDestroying = true;
	delete pObject;
	// Each delete may append more objects, so the loop runs until nothing new was queued.
	while (!pending.empty())
	{
		CSqObject* pNext = pending.back();
		pending.pop_back();
		delete pNext;
	}
	t_bDestroying = false;
	t_pPending = nullptr;
}

CSqObject::~CSqObject()
{
	// Clears the shared weak reference's target so its Get returns null from now on; ~CSqWeakRef
	// does the reverse when the weak reference dies first.
	if (m_pWeakRef)
		m_pWeakRef->m_pTarget = nullptr;
	// Unlinks from the owner's doubly linked list of tracked objects; an object with no
	// predecessor is the head, so the head moves to its successor.
	if (m_bTracked && m_pGcOwner)
	{
		if (m_pGcPrev)
			m_pGcPrev->m_pGcNext = m_pGcNext;
		else
			m_pGcOwner->m_pGcHead = m_pGcNext;
		if (m_pGcNext)
			m_pGcNext->m_pGcPrev = m_pGcPrev;
		--m_pGcOwner->m_uiTracked;
	}
}

void CSqObject::ForEachChild(void (*)(CSqObject*, void*), void*)
{
}

// Pushes the object at the head of the owner's list; the limit check comes first, so a refused
// object is never linked or counted.
void CSqObject::Track(CSqShared* pShared)
{
	// a script that builds without end gets an error, not the host's memory
	if (pShared->m_uiTracked >= CSqShared::MAX_OBJECTS)
		throw std::bad_alloc();
	m_bTracked = true;
	m_pGcOwner = pShared;
	m_pGcNext = pShared->m_pGcHead;
	if (m_pGcNext)
		m_pGcNext->m_pGcPrev = this;
	pShared->m_pGcHead = this;
	++pShared->m_uiTracked;
}

static void VisitValue(const SqValue& v, void (*visit)(CSqObject*, void*), void* pUser)
{
	if (v.IsRefCounted())
		visit(v.m_pObject, pUser);
}

// ---- strings ---------------------------------------------------------------------------

CSqString* CSqString::Create(CSqShared* pShared, const char* pText, size_t length)
{
	// Both the single length and the owner's running byte total are capped, e.g. a string whose
	// length would push m_uiStringBytes past MAX_STRING_BYTES throws bad_alloc before any memory
	// is taken.
	if (length > MAX_LENGTH || pShared->m_uiStringBytes + length > CSqShared::MAX_STRING_BYTES)
		throw std::bad_alloc();
	// Header and bytes share one allocation; Data() reads just past the header, and the extra byte
	// holds the terminating NUL.
	void* pMemory = ::operator new(sizeof(CSqString) + length + 1);
	CSqString* pString = new (pMemory) CSqString();
	if (length && pText)
		memcpy(pString->MutableData(), pText, length);
	pString->MutableData()[length] = 0;
	pString->m_uiLength = length;
	pShared->m_uiStringBytes += length;
	// With no text the bytes are left for the caller and the hash stays 0; Concat fills both in
	// before inserting.
	pString->m_uiHash = pText ? Hash(pText, length) : 0;
	// Strings are not linked through Track; the owner pointer is set only so the destructor can
	// return the bytes and unintern.
	pString->m_pGcOwner = pShared;
	return pString;
}

CSqString::~CSqString()
{
	if (m_pGcOwner)
	{
		m_pGcOwner->m_uiStringBytes -= m_uiLength;
		m_pGcOwner->Unintern(this);
	}
}

CSqString* CSqShared::Intern(const char* pText, size_t length)
{
	uint64_t hash = CSqString::Hash(pText, length);
	// Masking works as a modulo only while the bucket count is a power of two, which the doubling
	// in Insert preserves.
	size_t mask = m_Strings.size() - 1;
	for (CSqString* p = m_Strings[hash & mask]; p; p = p->m_pNextInterned)
		if (p->m_uiHash == hash && p->m_uiLength == length && memcmp(p->Data(), pText, length) == 0)
			return p;
	return Insert(CSqString::Create(this, pText, length));
}

CSqString* CSqShared::Insert(CSqString* pString)
{
	uint64_t hash = pString->m_uiHash;
	size_t mask = m_Strings.size() - 1;
	pString->m_pNextInterned = m_Strings[hash & mask];
	m_Strings[hash & mask] = pString;
	// Grows once strings outnumber buckets: with 8 buckets the ninth insert builds 16. Chains are
	// rebuilt from each string's stored hash, so no bytes are hashed again.
	if (++m_uiStringCount > m_Strings.size())
	{
		std::vector<CSqString*> bigger(m_Strings.size() * 2, nullptr);
		size_t newMask = bigger.size() - 1;
		for (CSqString* p : m_Strings)
			while (p)
			{
				CSqString* pNext = p->m_pNextInterned;
				p->m_pNextInterned = bigger[p->m_uiHash & newMask];
				bigger[p->m_uiHash & newMask] = p;
				p = pNext;
			}
		m_Strings.swap(bigger);
	}
	return pString;
}

CSqString* CSqShared::Concat(const char* pA, size_t lengthA, const char* pB, size_t lengthB)
{
	size_t length = lengthA + lengthB;
	if (length > CSqString::MAX_LENGTH)
		throw std::bad_alloc();
	// Hashes the joined text without building it, so an already interned result is found without
	// allocating. About 32 characters are sampled from the end: for length 100 the step is 4,
	// visiting indices 99, 95, ..., 3 across both parts. This must equal the value CSqString::Hash
	// gives for the same bytes, or equal text could be interned twice.
	uint64_t hash = length;
	size_t step = (length >> 5) + 1;
	for (size_t i = length; i >= step; i -= step)
	{
		char c = i - 1 < lengthA ? pA[i - 1] : pB[i - 1 - lengthA];
		// Each char is sign-extended before widening, so byte 0xE9 becomes -23 and then 65513.
		hash ^= (hash << 5) + (hash >> 2) + static_cast<uint16_t>(static_cast<int8_t>(c));
	}
	size_t mask = m_Strings.size() - 1;
	for (CSqString* p = m_Strings[hash & mask]; p; p = p->m_pNextInterned)
		if (p->m_uiHash == hash && p->m_uiLength == length && memcmp(p->Data(), pA, lengthA) == 0 &&
			memcmp(p->Data() + lengthA, pB, lengthB) == 0)
			return p;
	// The hash must be set before Insert, which picks the bucket from m_uiHash.
	CSqString* pString = CSqString::Create(this, nullptr, length);
	memcpy(pString->MutableData(), pA, lengthA);
	memcpy(pString->MutableData() + lengthA, pB, lengthB);
	pString->m_uiHash = hash;
	return Insert(pString);
}

void CSqShared::Unintern(CSqString* pString)
{
	// Walking a pointer to the link removes a head entry and a middle entry in the same way; a
	// string absent from its chain leaves the table and count unchanged.
	CSqString** ppLink = &m_Strings[pString->m_uiHash & (m_Strings.size() - 1)];
	while (*ppLink)
	{
		if (*ppLink == pString)
		{
			*ppLink = pString->m_pNextInterned;
			--m_uiStringCount;
			return;
		}
		ppLink = &(*ppLink)->m_pNextInterned;
	}
}

// ---- arrays ----------------------------------------------------------------------------

CSqArray::CSqArray(CSqShared* pShared, size_t size) : CSqObject(eType::Array), m_Values(size)
{
	Track(pShared);
}

void CSqArray::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	for (const SqValue& v : m_Values)
		VisitValue(v, visit, pUser);
}

// ---- functions -------------------------------------------------------------------------

SqValue& CSqOuter::Get()
{
	// An open outer reads the live register in its thread's stack; a closed one reads its own
	// copy.
	return m_pThread ? m_pThread->m_Stack[m_iStackIndex] : m_Closed;
}

void CSqOuter::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	VisitValue(m_Closed, visit, pUser);
}

CSqClosure::CSqClosure(CSqShared* pShared, CSqFuncProto* pProto)
	: CSqObject(eType::Closure), m_Proto(pProto), m_pShared(pShared)
{
	Track(pShared);
}

void CSqClosure::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	for (const SqValue& v : m_Outers)
		VisitValue(v, visit, pUser);
	for (const SqValue& v : m_Defaults)
		VisitValue(v, visit, pUser);
	VisitValue(m_Env, visit, pUser);
	VisitValue(m_Root, visit, pUser);
	VisitValue(m_Base, visit, pUser);
}

// Drops every value ForEachChild visits; m_Proto is neither visited nor cleared.
void CSqClosure::ClearReferences()
{
	m_Outers.clear();
	m_Defaults.clear();
	m_Env.Reset();
	m_Root.Reset();
	m_Base.Reset();
}

// The copy holds the same outer objects as the original, so both closures read and write the same
// captured variables.
CSqClosure* CSqClosure::Clone() const
{
	CSqClosure* pCopy = new CSqClosure(m_pShared, Proto());
	pCopy->m_Outers = m_Outers;
	pCopy->m_Defaults = m_Defaults;
	pCopy->m_Env = m_Env;
	pCopy->m_Root = m_Root;
	pCopy->m_Base = m_Base;
	return pCopy;
}

CSqNativeClosure::CSqNativeClosure(CSqShared* pShared, SqNativeFunction function)
	: CSqObject(eType::NativeClosure), m_Function(function), m_pShared(pShared)
{
	Track(pShared);
}

void CSqNativeClosure::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	for (const SqValue& v : m_Outers)
		VisitValue(v, visit, pUser);
	VisitValue(m_Env, visit, pUser);
}

void CSqNativeClosure::ClearReferences()
{
	m_Outers.clear();
	m_Env.Reset();
}

CSqNativeClosure* CSqNativeClosure::Clone() const
{
	CSqNativeClosure* pCopy = new CSqNativeClosure(m_pShared, m_Function);
	pCopy->m_Outers = m_Outers;
	pCopy->m_TypeChecks = m_TypeChecks;
	pCopy->m_iParamsCheck = m_iParamsCheck;
	pCopy->m_Name = m_Name;
	pCopy->m_Env = m_Env;
	return pCopy;
}

// ---- generators, weak references, userdata ---------------------------------------------

CSqGenerator::CSqGenerator(CSqShared* pShared, CSqClosure* pClosure)
	: CSqObject(eType::Generator), m_Closure(pClosure)
{
	Track(pShared);
}

void CSqGenerator::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	VisitValue(m_Closure, visit, pUser);
	for (const SqValue& v : m_Stack)
		VisitValue(v, visit, pUser);
}

// Also marks the generator dead, since its closure and saved registers are gone.
void CSqGenerator::ClearReferences()
{
	m_Closure.Reset();
	m_Stack.clear();
	m_State = DEAD;
}

CSqWeakRef::~CSqWeakRef()
{
	if (m_pTarget)
		m_pTarget->m_pWeakRef = nullptr;
}

// Values that are not reference counted come back unchanged. Each object gets at most one weak
// reference, created on first request and shared by every later call.
SqValue MakeWeakRef(const SqValue& object)
{
	if (!object.IsRefCounted())
		return object;
	CSqObject* pObject = object.m_pObject;
	if (!pObject->m_pWeakRef)
	{
		pObject->m_pWeakRef = new CSqWeakRef();
		pObject->m_pWeakRef->m_pTarget = pObject;
	}
	return SqValue(pObject->m_pWeakRef);
}

CSqUserData::CSqUserData(CSqShared* pShared, size_t size) : CSqObject(eType::UserData), m_Data(size, 0)
{
	Track(pShared);
}

CSqUserData::~CSqUserData()
{
	// The hook receives the block and its size just before the block is freed.
	if (m_ReleaseHook)
		m_ReleaseHook(m_Data.data(), static_cast<SqInteger>(m_Data.size()));
}

void CSqUserData::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	VisitValue(m_Delegate, visit, pUser);
}

// Both closure kinds report "function" and both user kinds report "userdata"; a value outside the
// enum reports "unknown".
const char* TypeName(eType type)
{
	switch (type)
	{
	case eType::Null: return "null";
	case eType::Integer: return "integer";
	case eType::Float: return "float";
	case eType::Bool: return "bool";
	case eType::String: return "string";
	case eType::Table: return "table";
	case eType::Array: return "array";
	case eType::Closure:
	case eType::NativeClosure: return "function";
	case eType::Generator: return "generator";
	case eType::Thread: return "thread";
	case eType::Class: return "class";
	case eType::Instance: return "instance";
	case eType::WeakRef: return "weakref";
	case eType::UserData:
	case eType::UserPointer: return "userdata";
	case eType::FuncProto: return "funcproto";
	case eType::Outer: return "outer";
	}
	return "unknown";
}

} // namespace Squirrel
