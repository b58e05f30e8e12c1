// A doubly linked list threaded through its members. A VM keeps the references that
// native code holds into it this way, to reach each of them when it closes, without
// allocating per reference.
#pragma once

namespace Vantor3D
{

template <class T>
class CIntrusiveList
{
public:
	// A member's place in one list; T derives from it publicly.
	class CLink
	{
		friend class CIntrusiveList;
		T* m_pPrev = nullptr;
		T* m_pNext = nullptr;
	};

	T* Front() const { return m_pHead; }

	void PushFront(T* pItem)
	{
		CLink& link = *pItem;
		link.m_pPrev = nullptr;
		link.m_pNext = m_pHead;
		if (m_pHead)
			static_cast<CLink&>(*m_pHead).m_pPrev = pItem;
		m_pHead = pItem;
	}

	// `pItem` must be in this list.
	void Remove(T* pItem)
	{
		CLink& link = *pItem;
		if (link.m_pPrev)
			static_cast<CLink&>(*link.m_pPrev).m_pNext = link.m_pNext;
		else
			m_pHead = link.m_pNext;
		if (link.m_pNext)
			static_cast<CLink&>(*link.m_pNext).m_pPrev = link.m_pPrev;
		link.m_pPrev = nullptr;
		link.m_pNext = nullptr;
	}

private:
	T* m_pHead = nullptr;
};

} // namespace Vantor3D
