/*
 * CLockable wraps a recursive pthread mutex, and CLock holds it for a scope and releases it only
 * if it was taken. Signalable is an event built on that lock plus a count mutex and two
 * semaphores. Wait registers as a waiter and blocks on m_Release. Signal posts once for each
 * registered waiter, then blocks on m_Acknowledge until each one confirms. Thread starts Main on a
 * pthread, signals m_Running once the thread is named, and resets it when Main returns.
 */
#include "Engine/VantorThreading.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "Engine/VantorLog.h"

namespace Vantor3D
{

namespace
{

void WaitUninterrupted(sem_t* pSemaphore)
{
	// Retries only when interrupted by a signal; any other failure returns at once.
	while (sem_wait(pSemaphore) != 0 && errno == EINTR)
	{
	}
}

} // namespace

// ---- CLockable

CLockable::CLockable()
{
	pthread_mutexattr_t attributes;
	pthread_mutexattr_init(&attributes);
	// The mutex is recursive, so a thread that already holds it can lock it again, for example
	// through nested CLock scopes.
	pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&m_Mutex, &attributes);
	pthread_mutexattr_destroy(&attributes);
}

CLockable::~CLockable()
{
	pthread_mutex_destroy(&m_Mutex);
}

bool CLockable::Lock(bool bWait)
{
	// Without waiting, trylock returns false when another thread holds the mutex.
	return (bWait ? pthread_mutex_lock(&m_Mutex) : pthread_mutex_trylock(&m_Mutex)) == 0;
}

void CLockable::Unlock()
{
	pthread_mutex_unlock(&m_Mutex);
}

CLockable::CLock::CLock(CLockable& lockable, bool bLock)
	: m_pLockable(&lockable)
{
	if (bLock)
		Lock();
}

CLockable::CLock::CLock(CLockable* pLockable, bool bLock)
	: m_pLockable(pLockable)
{
	if (bLock)
		Lock();
}

CLockable::CLock::~CLock()
{
	Unlock();
}

bool CLockable::CLock::Lock(bool bWait)
{
	// A CLock takes its mutex at most once, so a repeated Lock just reports the current state.
	if (!m_bLocked && m_pLockable)
		m_bLocked = m_pLockable->Lock(bWait);
	return m_bLocked;
}

void CLockable::CLock::Unlock()
{
	if (m_bLocked)
	{
		m_pLockable->Unlock();
		m_bLocked = false;
	}
}

// ---- Signalable
//
// Signal holds the CLockable until every waiter it released has acknowledged, and
// waiters register under that same lock. So while m_uReleased is non-zero no new
// waiter can exist, which is what lets a timed-out waiter tell whether it was released.

Signalable::Signalable(bool bAutoReset)
	: m_bAutoReset(bAutoReset)
{
	pthread_mutex_init(&m_CountMutex, nullptr);
	sem_init(&m_Release, 0, 0);
	sem_init(&m_Acknowledge, 0, 0);
}

Signalable::~Signalable()
{
	sem_destroy(&m_Acknowledge);
	sem_destroy(&m_Release);
	pthread_mutex_destroy(&m_CountMutex);
}

void Signalable::Signal()
{
	CLock lock(*this);
	m_bSignalled = true;

	// Moves every registered waiter into m_uReleased and posts once for each. With three waiters,
	// m_uReleased grows by 3 and Signal then waits for three acknowledgements.
	pthread_mutex_lock(&m_CountMutex);
	uint32_t uReleasing = m_uWaiters;
	m_uWaiters = 0;
	m_uReleased += uReleasing;
	for (uint32_t i = 0; i < uReleasing; ++i)
		sem_post(&m_Release);
	pthread_mutex_unlock(&m_CountMutex);

	for (uint32_t i = 0; i < uReleasing; ++i)
		WaitUninterrupted(&m_Acknowledge);

	// The woken waiters consumed an auto-reset signal.
	if (uReleasing > 0 && m_bAutoReset)
		m_bSignalled = false;
}

bool Signalable::IsSignalled()
{
	CLock lock(*this);
	bool bSignalled = m_bSignalled;
	// On an auto-reset event, a successful check consumes the signal.
	if (m_bAutoReset)
		m_bSignalled = false;
	return bSignalled;
}

void Signalable::Reset()
{
	CLock lock(*this);
	m_bSignalled = false;
}

void Signalable::SetAutoReset(bool bAutoReset)
{
	CLock lock(*this);
	m_bAutoReset = bAutoReset;
}

bool Signalable::IsAutoReset()
{
	CLock lock(*this);
	return m_bAutoReset;
}

bool Signalable::Wait(uint32_t uMilliseconds)
{
	{
		CLock lock(*this);
		if (m_bSignalled)
		{
			if (m_bAutoReset)
				m_bSignalled = false;
			return true;
		}
		// A zero timeout only polls and never registers.
		if (uMilliseconds == 0)
			return false;
		pthread_mutex_lock(&m_CountMutex);
		++m_uWaiters;
		pthread_mutex_unlock(&m_CountMutex);
	}

	int iResult;
	// UINT32_MAX waits with no deadline.
	if (uMilliseconds == UINT32_MAX)
	{
		WaitUninterrupted(&m_Release);
		iResult = 0;
	}
	else
	{
		// The deadline uses the monotonic clock. For 1500 ms, 1 s and 500,000,000 ns are added,
		// and the nanoseconds carry into seconds once they reach 1,000,000,000.
		timespec deadline;
		clock_gettime(CLOCK_MONOTONIC, &deadline);
		deadline.tv_sec += uMilliseconds / 1000;
		deadline.tv_nsec += static_cast<long>(uMilliseconds % 1000) * 1000000L;
		if (deadline.tv_nsec >= 1000000000L)
		{
			deadline.tv_sec += 1;
			deadline.tv_nsec -= 1000000000L;
		}
		do
		{
			iResult = sem_clockwait(&m_Release, CLOCK_MONOTONIC, &deadline);
		} while (iResult != 0 && errno == EINTR);
	}

	if (iResult != 0)
	{
		pthread_mutex_lock(&m_CountMutex);
		// m_uReleased at zero means no Signal has counted this waiter, so it unregisters and
		// reports a timeout.
		if (m_uReleased == 0)
		{
			--m_uWaiters;
			pthread_mutex_unlock(&m_CountMutex);
			return false;
		}
		pthread_mutex_unlock(&m_CountMutex);
		// Released just as the time ran out: the post is already made, take it.
		WaitUninterrupted(&m_Release);
	}

	pthread_mutex_lock(&m_CountMutex);
	--m_uReleased;
	pthread_mutex_unlock(&m_CountMutex);
	// Each acknowledgement lets Signal move past one of its waits on m_Acknowledge.
	sem_post(&m_Acknowledge);
	return true;
}

// ---- Thread

Thread::Thread(const char* name)
	: m_szName(name)
{
}

Thread::~Thread()
{
	// Detaching lets a thread that was never joined release its resources when it ends.
	if (m_bThread)
		pthread_detach(m_Thread);
}

bool Thread::Start()
{
	VASSERT(!m_bThread);
	if (m_bThread)
		return false;
	if (pthread_create(&m_Thread, nullptr, &Thread::ThreadMain, this) != 0)
		return false;
	m_bThread = true;
	return true;
}

bool Thread::Start(eThreadPriority)
{
	// The priority is ignored.
	return Start();
}

void Thread::Join()
{
	if (!m_bThread)
		return;
	pthread_join(m_Thread, nullptr);
	// After a join, Start may be called again.
	m_bThread = false;
}

void* Thread::ThreadMain(void* pThread)
{
	Thread* pSelf = static_cast<Thread*>(pThread);
	// Named from inside so that the body never runs unnamed. Names over 15 characters
	// are refused by the system; the thread keeps the process name then.
	if (pSelf->m_szName)
		pthread_setname_np(pthread_self(), pSelf->m_szName);
	pSelf->m_Running.Signal();
	int iResult = pSelf->Main();
	// m_Running is cleared before the exit code is stored.
	pSelf->m_Running.Reset();
	pSelf->m_iExitCode = iResult;
	return reinterpret_cast<void*>(static_cast<intptr_t>(iResult));
}

CThreadCB::CThreadCB(const char* name, ThreadCallback callback, void* data)
	: Thread(name)
	, m_pCallback(callback)
	, m_pData(data)
{
}

int CThreadCB::Main()
{
	return m_pCallback ? m_pCallback(this, m_pData) : 0;
}

} // namespace Vantor3D
