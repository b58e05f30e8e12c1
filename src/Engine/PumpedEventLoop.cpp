/*
 * Hands items from producer threads to a consumer. Push queues an item under the lock and signals.
 * Pump moves everything queued into the outgoing list and resets the signal. Flush releases the
 * outgoing items through the callback without taking the lock.
 */
#include "Engine/VantorThreading.h"

namespace Vantor3D
{

CPumpedEventLoop::CPumpedEventLoop(ReleaseCallback release)
	: m_pRelease(release)
{
}

CPumpedEventLoop::~CPumpedEventLoop()
{
	Clear();
}

void CPumpedEventLoop::Push(void* pItem)
{
	CLockable::CLock lock(m_Lock);
	m_Incoming.push_back(pItem);
	m_Signal.Signal();
}

size_t CPumpedEventLoop::Pump()
{
	CLockable::CLock lock(m_Lock);
	size_t uMoved = m_Incoming.size();
	m_Outgoing.insert(m_Outgoing.end(), m_Incoming.begin(), m_Incoming.end());
	m_Incoming.clear();
	m_Signal.Reset();
	return uMoved;
}

void CPumpedEventLoop::Flush()
{
	std::vector<void*> items;
	items.swap(m_Outgoing);
	Release(items);
}

void CPumpedEventLoop::Clear()
{
	std::vector<void*> outgoing;
	std::vector<void*> incoming;
	{
		CLockable::CLock lock(m_Lock);
		outgoing.swap(m_Outgoing);
		incoming.swap(m_Incoming);
		m_Signal.Reset();
	}
	// Released outside the lock so that a release function may push again.
	Release(outgoing);
	Release(incoming);
}

void CPumpedEventLoop::Release(std::vector<void*>& items)
{
	if (m_pRelease)
	{
		for (void* pItem : items)
			m_pRelease(pItem);
	}
	items.clear();
}

} // namespace Vantor3D
