// The threading toolkit: a recursive lock with a scoped guard, a signal flag,
// named threads, and the pumped event loop that hands items to the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pthread.h>
#include <semaphore.h>

namespace Vantor3D
{

class CLockable
{
public:
	CLockable();
	~CLockable();
	CLockable(const CLockable&) = delete;
	CLockable& operator=(const CLockable&) = delete;

	// bWait false only tries; returns whether the lock is now held. The lock is recursive.
	bool Lock(bool bWait = true);
	void Unlock();

	// Unlocks on destruction if it holds the lock.
	class CLock
	{
	public:
		explicit CLock(CLockable& lockable, bool bLock = true);
		explicit CLock(CLockable* pLockable, bool bLock = true);
		~CLock();
		CLock(const CLock&) = delete;
		CLock& operator=(const CLock&) = delete;

		bool Lock(bool bWait = true);
		void Unlock();
		bool IsLocked() const { return m_bLocked; }

	private:
		CLockable* m_pLockable;
		bool m_bLocked = false;
	};

private:
	pthread_mutex_t m_Mutex;
};

// A flag that one side sets and the other polls or waits for. The CLockable guards the
// flag; the inner mutex guards the waiter counts.
class Signalable : public CLockable
{
public:
	explicit Signalable(bool bAutoReset = false);
	~Signalable();

	// Sets the flag and wakes every thread waiting in Wait.
	void Signal();
	// Reads the flag, clearing it when auto-reset is on.
	bool IsSignalled();
	void Reset();

	void SetAutoReset(bool bAutoReset);
	bool IsAutoReset();

	// Returns true when the flag is set or a Signal arrives within the time; with
	// auto-reset the signal is consumed. UINT32_MAX waits without limit.
	bool Wait(uint32_t uMilliseconds = UINT32_MAX);

private:
	bool m_bSignalled = false;
	bool m_bAutoReset;
	uint32_t m_uWaiters = 0;  // waiting and not yet released
	uint32_t m_uReleased = 0; // released by a Signal that still waits for their acknowledgement
	pthread_mutex_t m_CountMutex;
	sem_t m_Release;
	sem_t m_Acknowledge;
};

// Accepted for portability; this platform runs every thread at the default priority.
enum eThreadPriority
{
	THREADPRIORITY_LOWEST = 0,
	THREADPRIORITY_LOW = 1,
	THREADPRIORITY_NORMAL = 2,
	THREADPRIORITY_HIGH = 3,
	THREADPRIORITY_HIGHEST = 4,
};

// A named system thread running Main(). The owner starts it once, joins it once and
// deletes it afterwards; deleting a thread that was not joined detaches it.
class Thread
{
public:
	explicit Thread(const char* name);
	virtual ~Thread();
	Thread(const Thread&) = delete;
	Thread& operator=(const Thread&) = delete;

	bool Start();
	bool Start(eThreadPriority priority);
	void Join();

	bool IsStarted() const { return m_bThread; }
	// True while Main runs.
	bool IsRunning() { return m_Running.IsSignalled(); }
	const char* GetName() const { return m_szName; }
	// Main's result, valid after Join.
	int GetExitCode() const { return m_iExitCode; }

	static void* ThreadMain(void* pThread);

protected:
	virtual int Main() = 0;

private:
	const char* m_szName;
	bool m_bThread = false;
	pthread_t m_Thread{};
	Signalable m_Running;
	int m_iExitCode = 0;
};

class CThreadCB : public Thread
{
public:
	typedef int (*ThreadCallback)(Thread* pThread, void* pData);

	CThreadCB(const char* name, ThreadCallback callback, void* data);

protected:
	int Main() override;

private:
	ThreadCallback m_pCallback;
	void* m_pData;
};

// Producers Push opaque items from any thread; once per frame the consumer calls Pump,
// handles GetEvent(0 .. Count() - 1) and then Flush, which releases them. Items pushed
// during the handling wait for the next Pump.
class CPumpedEventLoop
{
public:
	typedef void (*ReleaseCallback)(void* pItem);

	explicit CPumpedEventLoop(ReleaseCallback release);
	~CPumpedEventLoop();
	CPumpedEventLoop(const CPumpedEventLoop&) = delete;
	CPumpedEventLoop& operator=(const CPumpedEventLoop&) = delete;

	void Push(void* pItem);
	// Set by Push, reset by Pump and Clear; lets the consumer skip the lock when idle.
	bool IsSignalled() { return m_Signal.IsSignalled(); }

	// Consumer side: moves the incoming items behind the outgoing ones; returns how many moved.
	size_t Pump();
	size_t Count() const { return m_Outgoing.size(); }
	void* GetEvent(size_t uIndex) const { return uIndex < m_Outgoing.size() ? m_Outgoing[uIndex] : nullptr; }
	// Releases every outgoing item.
	void Flush();
	// Releases the items of both lists.
	void Clear();

private:
	void Release(std::vector<void*>& items);

	CLockable m_Lock;
	Signalable m_Signal;
	std::vector<void*> m_Incoming;
	std::vector<void*> m_Outgoing;
	ReleaseCallback m_pRelease;
};

} // namespace Vantor3D
