/*
 * Tests the recursive lock and its guard, auto and manual reset signals, the named callback
 * thread, and the pumped event loop. PollUntil repeats a check with yields until a 10-second
 * deadline, so a broken primitive fails the test instead of hanging it. LockedElsewhere tests the
 * lock from a new thread. The event-loop fixture frees each pushed int in ReleaseItem, counts
 * releases per value in s_Released and clears that map in SetUp. Tests then pump, read the batch
 * and flush in that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "Engine/VantorLog.h"
#include "Engine/VantorThreading.h"

using namespace Vantor3D;

namespace
{

template <typename Predicate>
bool PollUntil(Predicate predicate)
{
	// Returns true as soon as the predicate holds; the predicate may run many times, so it must be
	// safe to repeat.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!predicate())
	{
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::yield();
	}
	return true;
}

bool LockedElsewhere(CLockable& lockable)
{
	bool bLocked = false;
	// A separate thread is needed because the lock is recursive and would always succeed on the
	// owning thread.
	std::thread other([&] {
		bLocked = lockable.Lock(false);
		if (bLocked)
			lockable.Unlock();
	});
	other.join();
	return !bLocked;
}

TEST(LockableTest, IsRecursiveAndGuardReleasesOnScopeExit)
{
	CLockable lockable;
	{
		CLockable::CLock outer(lockable);
		CLockable::CLock inner(lockable);
		EXPECT_TRUE(inner.IsLocked());
		// Drops only inner's hold; outer still keeps the lock.
		inner.Unlock();
		EXPECT_TRUE(LockedElsewhere(lockable));
	}
	EXPECT_FALSE(LockedElsewhere(lockable));

	// Constructed with false it does not lock, and after Lock it holds until the end of the test.
	CLockable::CLock deferred(lockable, false);
	EXPECT_FALSE(deferred.IsLocked());
	EXPECT_FALSE(LockedElsewhere(lockable));
	EXPECT_TRUE(deferred.Lock());
	EXPECT_TRUE(LockedElsewhere(lockable));
}

TEST(SignalableTest, FlagStaysUntilResetUnlessAutoReset)
{
	Signalable manual;
	EXPECT_FALSE(manual.IsSignalled());
	manual.Signal();
	EXPECT_TRUE(manual.IsSignalled());
	EXPECT_TRUE(manual.IsSignalled());
	manual.Reset();
	EXPECT_FALSE(manual.IsSignalled());

	Signalable automatic(true);
	automatic.Signal();
	EXPECT_TRUE(automatic.IsSignalled());
	// Reading an auto-reset signal consumes it, so the second call is false.
	EXPECT_FALSE(automatic.IsSignalled());
}

TEST(SignalableTest, WaitTimesOutWithoutSignalAndSeesASetFlag)
{
	Signalable signal;
	EXPECT_FALSE(signal.Wait(0));
	EXPECT_FALSE(signal.Wait(1));
	signal.Signal();
	EXPECT_TRUE(signal.Wait(0));
	EXPECT_TRUE(signal.Wait());
}

TEST(SignalableTest, SignalWakesEveryWaiter)
{
	Signalable signal;
	std::atomic<int> woken{0};
	std::vector<std::thread> waiters;
	for (int i = 0; i < 4; ++i)
		waiters.emplace_back([&] {
			if (signal.Wait())
				++woken;
		});
	// Waiters may block before or after this call; all four must return true from the manual-reset
	// signal.
	signal.Signal();
	for (std::thread& waiter : waiters)
		waiter.join();
	EXPECT_EQ(woken.load(), 4);
}

// Short timeouts racing with Signal: every round must end, with the waiter woken.
TEST(SignalableTest, TimedWaitsRacingSignalsNeverHang)
{
	int woken = 0;
	for (int round = 0; round < 200; ++round)
	{
		Signalable signal(true);
		std::thread waiter([&] {
			while (!signal.Wait(1))
			{
			}
			++woken;
		});
		// Signal may come before the waiter's first Wait, so the auto-reset flag must persist
		// until a Wait takes it.
		signal.Signal();
		waiter.join();
	}
	// Every waiter saw its signal and returned.
	EXPECT_EQ(woken, 200);
}

struct tThreadProbe
{
	Signalable m_Release;
	// 16 bytes is the pthread name limit including the NUL.
	char m_szName[16] = {};
	Thread* m_pSeen = nullptr;
	int m_iRuns = 0;
};

// Records the thread name, the Thread pointer it gets and its run count, then blocks on m_Release
// so the test can see it running; 42 becomes the exit code.
int ProbeMain(Thread* pThread, void* pData)
{
	tThreadProbe* pProbe = static_cast<tThreadProbe*>(pData);
	pthread_getname_np(pthread_self(), pProbe->m_szName, sizeof(pProbe->m_szName));
	pProbe->m_pSeen = pThread;
	++pProbe->m_iRuns;
	pProbe->m_Release.Wait();
	return 42;
}

TEST(ThreadTest, RunsTheCallbackNamedAndReturnsItsResult)
{
	tThreadProbe probe;
	CThreadCB thread("TestWorker", &ProbeMain, &probe);
	EXPECT_FALSE(thread.IsStarted());
	ASSERT_TRUE(thread.Start(THREADPRIORITY_HIGH));
	EXPECT_TRUE(PollUntil([&] { return thread.IsRunning(); }));
	probe.m_Release.Signal();
	thread.Join();
	// After Join the thread is neither started nor running.
	EXPECT_FALSE(thread.IsStarted());
	EXPECT_FALSE(thread.IsRunning());
	EXPECT_EQ(thread.GetExitCode(), 42);
	EXPECT_STREQ(probe.m_szName, "TestWorker");
	EXPECT_EQ(probe.m_pSeen, &thread);
}

TEST(ThreadTest, StartingAStartedThreadFailsAndLeavesItRunning)
{
	tThreadProbe probe;
	CThreadCB thread("TestTwice", &ProbeMain, &probe);
	ASSERT_TRUE(thread.Start());
	ASSERT_TRUE(PollUntil([&] { return thread.IsRunning(); }));

	bool bAsserts = g_bAsserts;
	g_bAsserts = false;
	uint32_t uFailures = VGetAssertFailureCount();
	// The second Start counts one assert failure with asserts disabled, and m_iRuns of 1 shows the
	// callback ran once.
	EXPECT_FALSE(thread.Start());
	EXPECT_EQ(VGetAssertFailureCount(), uFailures + 1);
	g_bAsserts = bAsserts;

	EXPECT_TRUE(thread.IsStarted());
	EXPECT_TRUE(thread.IsRunning());
	probe.m_Release.Signal();
	thread.Join();
	EXPECT_EQ(thread.GetExitCode(), 42);
	EXPECT_EQ(probe.m_iRuns, 1);
}

TEST(ThreadTest, StopsOnItsOwnersSignalAndAcceptsOverlongNames)
{
	Signalable stop;
	std::atomic<int> loops{0};
	auto body = [](Thread*, void* pData) -> int {
		auto* pState = static_cast<std::pair<Signalable*, std::atomic<int>*>*>(pData);
		while (!pState->first->IsSignalled())
			++*pState->second;
		return 0;
	};
	std::pair<Signalable*, std::atomic<int>*> state(&stop, &loops);
	// The name is longer than 15 characters, and Start still succeeds.
	CThreadCB thread("AThreadNameFarOverFifteen", body, &state);
	ASSERT_TRUE(thread.Start());
	EXPECT_TRUE(PollUntil([&] { return loops.load() > 0; }));
	stop.Signal();
	thread.Join();
	// Reset after Join, once the thread has stopped reading the flag.
	stop.Reset();
	EXPECT_FALSE(thread.IsStarted());
}

class PumpedEventLoopTest : public ::testing::Test
{
protected:
	// Frees the item and counts its value, so EachReleasedOnce can detect a missing or double
	// release.
	static void ReleaseItem(void* pItem)
	{
		int* pValue = static_cast<int*>(pItem);
		++s_Released[*pValue];
		delete pValue;
	}

	void SetUp() override { s_Released.clear(); }

	// Reads the batch that the last Pump moved out, by index up to Count.
	static std::vector<int> Batch(CPumpedEventLoop& loop)
	{
		std::vector<int> values;
		for (size_t i = 0; i < loop.Count(); ++i)
			values.push_back(*static_cast<int*>(loop.GetEvent(i)));
		return values;
	}

	static bool EachReleasedOnce(int iCount)
	{
		if (s_Released.size() != static_cast<size_t>(iCount))
			return false;
		for (const auto& entry : s_Released)
		{
			if (entry.second != 1)
				return false;
		}
		return true;
	}

	static std::map<int, int> s_Released;
};

std::map<int, int> PumpedEventLoopTest::s_Released;

TEST_F(PumpedEventLoopTest, ItemPushedDuringABatchWaitsForTheNextOne)
{
	CPumpedEventLoop loop(&ReleaseItem);
	EXPECT_FALSE(loop.IsSignalled());
	loop.Push(new int(1));
	loop.Push(new int(2));
	EXPECT_TRUE(loop.IsSignalled());
	// Pump returns the number of queued items it moved into the batch and clears the signal.
	EXPECT_EQ(loop.Pump(), 2u);
	EXPECT_FALSE(loop.IsSignalled());

	loop.Push(new int(3));
	EXPECT_EQ(Batch(loop), (std::vector<int>{1, 2}));
	// Item 3 stays queued, and an index past the batch returns null.
	EXPECT_EQ(loop.GetEvent(2), nullptr);
	// Flush releases the batch items and empties it.
	loop.Flush();
	EXPECT_EQ(loop.Count(), 0u);
	EXPECT_TRUE(EachReleasedOnce(2));

	EXPECT_EQ(loop.Pump(), 1u);
	EXPECT_EQ(Batch(loop), (std::vector<int>{3}));
	loop.Flush();
	EXPECT_TRUE(EachReleasedOnce(3));
	EXPECT_EQ(loop.Pump(), 0u);
}

TEST_F(PumpedEventLoopTest, QueuedItemsAreReleasedOnceByClearAndDestruction)
{
	{
		CPumpedEventLoop loop(&ReleaseItem);
		loop.Push(new int(1));
		loop.Pump();
		loop.Push(new int(2));
		// Clear releases both the pumped batch (1) and the queued item (2).
		loop.Clear();
		EXPECT_TRUE(EachReleasedOnce(2));
		EXPECT_EQ(loop.Count(), 0u);
		EXPECT_EQ(loop.Pump(), 0u);
		EXPECT_FALSE(loop.IsSignalled());

		loop.Push(new int(3));
		loop.Pump();
		loop.Push(new int(4));
	}
	// Destruction releases item 3 in the batch and item 4 still queued.
	EXPECT_TRUE(EachReleasedOnce(4));
}

TEST_F(PumpedEventLoopTest, DeliversEveryItemFromAProducerThreadInOrder)
{
	const int iItems = 2000;
	CPumpedEventLoop loop(&ReleaseItem);
	std::thread producer([&] {
		for (int i = 0; i < iItems; ++i)
			loop.Push(new int(i));
	});

	std::vector<int> seen;
	// Each poll pumps, copies and flushes while the producer may still push, so order must hold
	// across batches.
	EXPECT_TRUE(PollUntil([&] {
		loop.Pump();
		std::vector<int> batch = Batch(loop);
		seen.insert(seen.end(), batch.begin(), batch.end());
		loop.Flush();
		return seen.size() >= static_cast<size_t>(iItems);
	}));
	producer.join();

	ASSERT_EQ(seen.size(), static_cast<size_t>(iItems));
	for (int i = 0; i < iItems; ++i)
		ASSERT_EQ(seen[i], i);
	EXPECT_TRUE(EachReleasedOnce(iItems));
}

} // namespace
