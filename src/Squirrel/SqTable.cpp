// Tables: the reference's node layout, so that iteration order matches it.
//
// Main position = hash & (size - 1). A collision either moves the occupant (when it
// is not in its own main position and lies above the free pointer) or chains a free
// node after the main one. The free pointer only walks down; when it reaches node 0
// the table is rebuilt, re-inserting nodes in index order.
#include <new>

#include "SqVM.h"

namespace Squirrel
{

uint64_t CSqString::Hash(const char* pText, size_t length)
{
	uint64_t h = length;
	size_t step = (length >> 5) + 1;
	for (size_t i = length; i >= step; i -= step)
		h ^= (h << 5) + (h >> 2) + static_cast<uint16_t>(static_cast<int8_t>(pText[i - 1]));
	return h;
}

uint64_t HashValue(const SqValue& key)
{
	switch (key.m_Type)
	{
	case eType::String: return key.As<CSqString>()->m_uiHash;
	case eType::Integer: return static_cast<uint64_t>(key.m_iValue);
	case eType::Bool: return key.m_bValue ? 1 : 0;
	case eType::Float: return static_cast<uint64_t>(SqValue::FloatToInteger(key.m_fValue));
	default: return reinterpret_cast<uint64_t>(key.m_pPointer) >> 3;
	}
}

CSqTable::CSqTable(CSqShared* pShared, size_t sizeHint) : CSqObject(eType::Table), m_pShared(pShared)
{
	size_t size = 4;
	while (size < sizeHint)
		size <<= 1;
	AllocNodes(size);
	Track(pShared);
}

CSqTable::~CSqTable()
{
	delete[] m_pNodes;
}

void CSqTable::AllocNodes(size_t size)
{
	if (size > MAX_NODES)
		throw std::bad_alloc();
	m_pNodes = new tNode[size];
	m_uiSize = size;
	m_pFirstFree = &m_pNodes[size - 1];
	m_uiUsed = 0;
}

CSqTable::tNode* CSqTable::MainPosition(const SqValue& key) const
{
	return &m_pNodes[HashValue(key) & (m_uiSize - 1)];
}


void CSqTable::Rehash(bool forceGrow)
{
	size_t oldSize = m_uiSize;
	size_t used = m_uiUsed;
	size_t newSize = oldSize;
	if (used >= oldSize - oldSize / 4)
		newSize = oldSize * 2;
	else if (used <= oldSize / 4 && oldSize > 4)
		newSize = oldSize / 2;
	else if (forceGrow)
		newSize = oldSize;
	tNode* pOld = m_pNodes;
	AllocNodes(newSize);
	for (size_t i = 0; i < oldSize; ++i)
	{
		tNode& node = pOld[i];
		if (!node.key.IsNull())
			NewSlot(node.key, node.value);
	}
	delete[] pOld;
}

void CSqTable::NewSlot(const SqValue& key, const SqValue& value)
{
	if (tNode* pExisting = Find(key))
	{
		pExisting->value = value;
		return;
	}
	for (;;)
	{
		tNode* mp = MainPosition(key);
		if (!mp->key.IsNull())
		{
			tNode* f = m_pFirstFree;
			tNode* othern = MainPosition(mp->key);
			if (mp > f && othern != mp)
			{
				while (othern->pNext != mp)
					othern = othern->pNext;
				othern->pNext = f;
				f->key = std::move(mp->key);
				f->value = std::move(mp->value);
				f->pNext = mp->pNext;
				mp->pNext = nullptr;
			}
			else
			{
				f->pNext = mp->pNext;
				mp->pNext = f;
				mp = f;
			}
		}
		mp->key = key;
		for (;;)
		{
			if (m_pFirstFree->key.IsNull() && m_pFirstFree->pNext == nullptr)
			{
				mp->value = value;
				++m_uiUsed;
				return;
			}
			if (m_pFirstFree == m_pNodes)
				break;
			--m_pFirstFree;
		}
		// Full: rebuild with the new key in place (null value), then set it.
		Rehash(true);
		if (tNode* pNode = Find(key))
		{
			pNode->value = value;
			return;
		}
	}
}

bool CSqTable::Set(const SqValue& key, const SqValue& value)
{
	if (tNode* pNode = Find(key))
	{
		pNode->value = value;
		return true;
	}
	return false;
}

bool CSqTable::Remove(const SqValue& key)
{
	tNode* pNode = Find(key);
	if (!pNode)
		return false;
	pNode->key.Reset();
	SqValue old(std::move(pNode->value));
	--m_uiUsed;
	if (m_uiUsed <= m_uiSize / 4 && m_uiSize > 4)
		Rehash(false);
	return true;
}

void CSqTable::Clear()
{
	tNode* pOld = m_pNodes;
	size_t oldSize = m_uiSize;
	AllocNodes(oldSize);
	// Values may release objects that look at this table: free them after the swap.
	for (size_t i = 0; i < oldSize; ++i)
	{
		pOld[i].key.Reset();
		pOld[i].value.Reset();
	}
	delete[] pOld;
}

int64_t CSqTable::NextOccupied(int64_t from) const
{
	for (int64_t i = from < 0 ? 0 : from; i < static_cast<int64_t>(m_uiSize); ++i)
		if (!m_pNodes[i].key.IsNull())
			return i;
	return -1;
}

CSqTable* CSqTable::Clone() const
{
	CSqTable* pCopy = new CSqTable(m_pShared, m_uiSize);
	for (size_t i = 0; i < m_uiSize; ++i)
		if (!m_pNodes[i].key.IsNull())
			pCopy->NewSlot(m_pNodes[i].key, m_pNodes[i].value);
	pCopy->m_Delegate = m_Delegate;
	return pCopy;
}

void CSqTable::ForEachChild(void (*visit)(CSqObject*, void*), void* pUser)
{
	for (size_t i = 0; i < m_uiSize; ++i)
	{
		if (m_pNodes[i].key.IsRefCounted())
			visit(m_pNodes[i].key.m_pObject, pUser);
		if (m_pNodes[i].value.IsRefCounted())
			visit(m_pNodes[i].value.m_pObject, pUser);
	}
	if (m_Delegate.IsRefCounted())
		visit(m_Delegate.m_pObject, pUser);
}

void CSqTable::ClearReferences()
{
	Clear();
	m_Delegate.Reset();
}

} // namespace Squirrel
