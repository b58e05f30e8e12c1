/*
 * Gives engine objects their allocation, reference counting and weak-reference bookkeeping.
 * Objects come from malloc or from a Pool, and Obliterate hands each back to where it came from.
 * Release destroys the object on the last reference unless a JavaScript wrapper defers it. Weak
 * references are addresses of caller-owned pointers, kept in a small fixed array first and an
 * overflow set after, and all of them are nulled when the object dies. Each user-data and
 * script-reference slot takes one owner, deleted in the destructor.
 */
#include "Engine/VantorBase.h"

#include <cstdlib>
#include <new>

#include "Engine/VantorLog.h"
#include "Engine/VantorPool.h"

namespace Vantor3D
{

// ---- allocation ----

void* CBase::operator new(size_t size)
{
	// A zero-byte request still gets a distinct allocation.
	void* p = malloc(size ? size : 1);
	if (!p)
		throw std::bad_alloc();
	return p;
}

// The file and line arguments are ignored; it allocates like plain new.
void* CBase::operator new(size_t size, const char*, int)
{
	return operator new(size);
}

void* CBase::operator new(size_t size, Pool* pool)
{
	// A null pool and a failed pool allocation both throw.
	void* p = pool ? pool->New(size) : nullptr;
	if (!p)
		throw std::bad_alloc();
	return p;
}

void CBase::operator delete(void* p)
{
	free(p);
}

void CBase::operator delete(void* p, const char*, int)
{
	free(p);
}

// Matching placement delete, used if a constructor throws after a pool allocation.
void CBase::operator delete(void* p, Pool* pool)
{
	if (pool)
		pool->Delete(p);
}

// ---- reference counting ----

int32_t CRefCounted::Release()
{
	// acq_rel lets the thread that deletes see every other thread's writes; iBefore is the count
	// before this release.
	int32_t iBefore = m_iRefCount.fetch_sub(1, std::memory_order_acq_rel);
	if (iBefore > 1)
		return iBefore - 1;
	delete this;
	return 0;
}

int32_t CBaseObject::Release()
{
	int32_t iBefore = m_iRefCount.fetch_sub(1, std::memory_order_acq_rel);
	if (iBefore > 1)
		return iBefore - 1;
	// An object already being destroyed is not destroyed a second time when its count drops again.
	if (m_bDestroying)
		return 0;
	// A live JavaScript wrapper defers destruction to its finaliser.
	if (m_pJSScriptReference && m_pJSScriptReference->Destruct())
		return 0;
	Obliterate();
	return 0;
}

void CBaseObject::Obliterate()
{
	m_bDestroying = true;
	// The pool is read before the destructor runs, since the member is gone afterwards.
	Pool* pPool = m_pPool;
	if (!pPool)
	{
		delete this;
		return;
	}
	// Pool objects are destructed explicitly and their memory is handed back to the pool, because
	// plain delete would pass it to free().
	this->~CBaseObject();
	pPool->Delete(this);
}

CBaseObject::~CBaseObject()
{
	// Set here as well, so objects deleted directly get the same guard.
	m_bDestroying = true;
	ClearWeakReferences();
	delete m_pUser;
	m_pUser = nullptr;
	delete m_pScriptReference;
	m_pScriptReference = nullptr;
	delete m_pJSScriptReference;
	m_pJSScriptReference = nullptr;
	delete m_pSqScriptReference;
	m_pSqScriptReference = nullptr;
}

// ---- weak references and slots ----

void CBaseObject::CreateReference(CBaseObject** slot)
{
	CBaseObject*** ppFree = nullptr;
	// Duplicates are ignored, and the first empty array slot is remembered while scanning.
	for (CBaseObject**& pSlot : m_rgWeakReferences)
	{
		if (pSlot == slot)
			return;
		if (!pSlot && !ppFree)
			ppFree = &pSlot;
	}
	// The overflow set is checked before a free array slot is used, so a slot is never recorded
	// twice.
	if (m_pMoreWeakReferences && m_pMoreWeakReferences->count(slot))
		return;
	if (ppFree)
	{
		*ppFree = slot;
		return;
	}
	if (!m_pMoreWeakReferences)
	{
		// Created on first overflow with a single bucket.
		m_pMoreWeakReferences = std::make_unique<std::unordered_set<CBaseObject**>>(1);
		m_pMoreWeakReferences->max_load_factor(1.0f);
	}
	m_pMoreWeakReferences->insert(slot);
}

void CBaseObject::RemoveReference(CBaseObject** slot)
{
	for (CBaseObject**& pSlot : m_rgWeakReferences)
	{
		if (pSlot == slot)
		{
			pSlot = nullptr;
			return;
		}
	}
	if (m_pMoreWeakReferences)
		m_pMoreWeakReferences->erase(slot);
}

void CBaseObject::ClearWeakReferences()
{
	for (CBaseObject**& pSlot : m_rgWeakReferences)
	{
		// Each caller's pointer is set to null so it no longer points at this object, then the
		// slot itself is freed.
		if (pSlot)
			*pSlot = nullptr;
		pSlot = nullptr;
	}
	if (m_pMoreWeakReferences)
	{
		for (CBaseObject** pSlot : *m_pMoreWeakReferences)
			*pSlot = nullptr;
		m_pMoreWeakReferences->clear();
	}
}

size_t CBaseObject::GetWeakReferenceCount() const
{
	size_t uCount = m_pMoreWeakReferences ? m_pMoreWeakReferences->size() : 0;
	for (CBaseObject** pSlot : m_rgWeakReferences)
	{
		if (pSlot)
			++uCount;
	}
	return uCount;
}

void CBaseObject::AddUserData(IUserData* pData)
{
	// Only the first user data is kept; a second one trips the assert and is not stored, so this
	// object never deletes it.
	VASSERT(!m_pUser);
	if (!m_pUser)
		m_pUser = pData;
}

void CBaseObject::AddScriptReference(IUserData* pData)
{
	VASSERT(!m_pScriptReference);
	if (!m_pScriptReference)
		m_pScriptReference = pData;
}

void CBaseObject::AddJSScriptReference(IUserData* pData)
{
	VASSERT(!m_pJSScriptReference);
	if (!m_pJSScriptReference)
		m_pJSScriptReference = pData;
}

void CBaseObject::AddSqScriptReference(IUserData* pData)
{
	VASSERT(!m_pSqScriptReference);
	if (!m_pSqScriptReference)
		m_pSqScriptReference = pData;
}

} // namespace Vantor3D
