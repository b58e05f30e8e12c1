/*
 * Tests the timer natives by calling setTimeout, setInterval, setImmediate and the clear functions
 * through CallGlobal, moving time with Update(seconds), and reading the order of callback names
 * from m_Journal. Each timer takes a numbered slot in the table of CTimerHandlers. Update walks
 * the slots in ascending order, so a timer created during a pass fires in that pass only when its
 * slot lies ahead of the running one. GetSlot, GetTimerCount and IsPending show what is left in
 * the table after a callback has created or cleared timers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NativeCallHelpers.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;
using namespace Vantor3D::TimerHandlers;
using namespace ScriptingTest;

namespace
{

using tJournal = CRecordingFunction::tJournal;
using tNames = std::vector<std::string>;

// m_Hub is declared before m_Timers, so the hub is already built when m_Timers is given its
// address.
class TimerHandlersTest : public testing::Test
{
protected:
	TimerHandlersTest() : m_Hub(nullptr), m_Timers(&m_Hub) { m_Timers.RegisterFunctions(); }

	template<class... T>
	tNativeResult Call(CResource* pResource, const char* name, T... values)
	{
		return CallGlobal(&m_Hub, pResource, name, values...);
	}

	Strong<CRecordingFunction> Callback(const char* name, std::function<void(const CArguments&)> action = {})
	{
		return CRecordingFunction::New(&m_Hub, name, &m_Journal, std::move(action));
	}

	// The script's handle of a new timer, or null.
	Strong<CScriptTimer> Set(const char* function, const char* name, int milliseconds,
		std::function<void(const CArguments&)> action = {}, CResource* pResource = nullptr)
	{
		// Resource A owns the timer unless one is given. The native gets the recording callback
		// first and the delay in milliseconds second.
		tNativeResult result = Call(pResource ? pResource : m_Resources.A(), function, Callback(name, std::move(action)).GetPointer(),
			milliseconds);
		EXPECT_TRUE(result.m_bSucceeded) << result.m_Error;
		return static_cast<CScriptTimer*>(result.GetObject());
	}

	CScripting m_Hub;
	CTimerHandlers m_Timers;
	tFakeResources m_Resources;
	tJournal m_Journal;
};

TEST_F(TimerHandlersTest, TimeoutFiresOnceWhenItsDelayHasAccumulated)
{
	Strong<CRecordingFunction> pCallback = Callback("timeout");
	// Arguments after the delay are extras that the callback receives later, in the same order.
	tNativeResult result = Call(m_Resources.A(), "setTimeout", pCallback.GetPointer(), 1500, "extra", 7);
	Strong<CScriptTimer> pTimer = static_cast<CScriptTimer*>(result.GetObject());
	ASSERT_NE(pTimer, nullptr);
	EXPECT_EQ(pTimer->GetReflectedClass(), m_Timers.GetTimerClass());
	// The delay is stored in seconds, so 1500 ms becomes 1.5.
	EXPECT_DOUBLE_EQ(pTimer->m_dInterval, 1.5);

	// Two half-second frames add up to 1.0 s, short of 1.5. The third frame brings the total to
	// 1.5 and fires the timer.
	m_Timers.Update(0.5);
	m_Timers.Update(0.5);
	EXPECT_TRUE(m_Journal.empty());
	m_Timers.Update(0.5);
	ASSERT_EQ(m_Journal.size(), 1u);
	const auto& arguments = m_Journal[0].m_Arguments;
	// Only the two extras reach the callback. The function and the delay are not passed on.
	ASSERT_EQ(arguments.size(), 2u);
	EXPECT_STREQ(arguments[0]->ToString(), "extra");
	EXPECT_EQ(static_cast<CArgumentInteger*>(arguments[1].GetPointer())->GetValue(), 7);

	// A timeout leaves the table after its single run, so not even a 10-second frame fires it
	// again.
	m_Timers.Update(10.0);
	EXPECT_EQ(m_Journal.size(), 1u);
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);
	EXPECT_FALSE(pTimer->IsPending());
}

TEST_F(TimerHandlersTest, IntervalFiresAtMostOncePerFrame)
{
	Set("setInterval", "every frame", 0);
	Set("setInterval", "every second", 1000);
	Set("setImmediate", "immediate", 0);
	m_Timers.Update(0.016);
	// A 5-second frame covers the 1-second interval five times, yet it fires only once. The 0 ms
	// interval fires in every frame, including a frame of 0 seconds.
	m_Timers.Update(5.0);
	m_Timers.Update(0.0);
	EXPECT_EQ(Names(m_Journal), (tNames{"every frame", "immediate", "every frame", "every second", "every frame"}));
	// The two intervals remain. The immediate timer was dropped after its first run.
	EXPECT_EQ(m_Timers.GetTimerCount(), 2u);
}

TEST_F(TimerHandlersTest, ImmediateCreatedDuringAPassFiresInItOnlyFromAHigherSlot)
{
	Strong<CRecordingFunction> pImmediate = Callback("immediate");
	auto createImmediate = [&](const CArguments&) { Call(m_Resources.A(), "setImmediate", pImmediate.GetPointer()); };

	// The creator holds slot 0, so the immediate timer gets slot 1.
	Strong<CScriptTimer> pCreator = Set("setTimeout", "creator", 0, createImmediate);
	// The new immediate timer sits in slot 1, ahead of the running creator, so it fires in this
	// same pass.
	m_Timers.Update(0.1);
	EXPECT_EQ(Names(m_Journal), (tNames{"creator", "immediate"}));

	// Slot 0 is free again while the creator sits in slot 1.
	m_Journal.clear();
	Strong<CScriptTimer> pPlaceholder = Set("setTimeout", "placeholder", 60000);
	pCreator = Set("setTimeout", "creator", 0, createImmediate);
	ASSERT_EQ(pCreator->GetSlot(), 1);
	// Clearing the placeholder frees slot 0. The immediate timer that the creator makes during the
	// next pass then lands behind the pass and waits for the following frame.
	EXPECT_TRUE(Call(m_Resources.A(), "clearTimeout", pPlaceholder.GetPointer()).IsTrue());
	m_Timers.Update(0.1);
	EXPECT_EQ(Names(m_Journal), (tNames{"creator"}));
	// The journal was not cleared, so the earlier "creator" entry stays and only "immediate" is
	// added.
	m_Timers.Update(0.1);
	EXPECT_EQ(Names(m_Journal), (tNames{"creator", "immediate"}));
}

// Every clear function accepts a timer of any kind. The first clear returns true, and a second
// clear on the same handle returns false.
TEST_F(TimerHandlersTest, AnyClearCancelsAnyTimerOnce)
{
	const char* setters[] = {"setTimeout", "setInterval", "setImmediate"};
	const char* clearers[] = {"clearTimeout", "clearInterval", "clearImmediate"};
	for (const char* setter : setters)
	{
		for (const char* clearer : clearers)
		{
			Strong<CScriptTimer> pTimer = Set(setter, "cleared", 0);
			EXPECT_TRUE(Call(m_Resources.A(), clearer, pTimer.GetPointer()).IsTrue()) << setter << " " << clearer;
			EXPECT_TRUE(Call(m_Resources.A(), clearer, pTimer.GetPointer()).IsFalse()) << setter << " " << clearer;
		}
	}
	m_Timers.Update(1.0);
	EXPECT_TRUE(m_Journal.empty());
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);
}

TEST_F(TimerHandlersTest, BadArgumentsFailWithTheArgumentError)
{
	Strong<CRecordingFunction> pCallback = Callback("callback");
	Strong<CBaseObject> pNotATimer = Strong<CBaseObject>::Adopt(new CBaseObject());
	struct tCase
	{
		tNativeResult m_Result;
		const char* m_Error;
	};
	// Every call runs while the array is being initialized. None may leave a timer behind, as the
	// final count checks.
	const tCase cases[] = {
		{Call(m_Resources.A(), "setTimeout", "text", 100), "Expected Function for argument 1"},
		{Call(m_Resources.A(), "setInterval", pCallback.GetPointer(), "text"), "Expected integer for argument 2"},
		{Call(m_Resources.A(), "setImmediate"), "Expected Function for argument 1"},
		{Call(m_Resources.A(), "clearTimeout", 5), "Expected Timer for argument 1"},
		{Call(m_Resources.A(), "clearInterval", pNotATimer.GetPointer()), "Expected Timer for argument 1"},
		{Call(m_Resources.A(), "clearImmediate", nullptr), "Expected Timer for argument 1"},
	};
	for (const tCase& c : cases)
	{
		EXPECT_FALSE(c.m_Result.m_bSucceeded) << c.m_Error;
		EXPECT_EQ(c.m_Result.m_Error, c.m_Error);
	}
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);
}

TEST_F(TimerHandlersTest, TimerBeyondTheLastSlotIsNotCreated)
{
	Strong<CRecordingFunction> pCallback = Callback("callback");
	Strong<CScriptTimer> pThird;
	// Fills every slot with 1-second timeouts. The handle made at i == 3 is kept so that its slot
	// can be freed later.
	for (size_t i = 0; i < CTimerHandlers::MAX_TIMERS; ++i)
	{
		tNativeResult result = Call(m_Resources.A(), "setTimeout", pCallback.GetPointer(), 1000);
		ASSERT_NE(result.GetObject(), nullptr) << i;
		if (i == 3)
			pThird = static_cast<CScriptTimer*>(result.GetObject());
	}
	// A full table is not an error: the call succeeds and returns nil instead of a timer.
	tNativeResult refused = Call(m_Resources.A(), "setImmediate", pCallback.GetPointer());
	ASSERT_TRUE(refused.m_bSucceeded);
	ASSERT_NE(refused.m_pValue, nullptr);
	EXPECT_EQ(refused.m_pValue->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(m_Timers.GetTimerCount(), CTimerHandlers::MAX_TIMERS);

	// Clearing the i == 3 timer frees its slot, and the next timer reuses slot 3.
	Call(m_Resources.A(), "clearTimeout", pThird.GetPointer());
	Strong<CScriptTimer> pReplacement = Set("setTimeout", "replacement", 1000);
	ASSERT_NE(pReplacement, nullptr);
	EXPECT_EQ(pReplacement->GetSlot(), 3);
}

TEST_F(TimerHandlersTest, StoppingAResourceCancelsOnlyItsTimers)
{
	Set("setInterval", "a1", 0, {}, m_Resources.A());
	Set("setInterval", "b", 0, {}, m_Resources.B());
	Set("setTimeout", "a2", 0, {}, m_Resources.A());
	// A1 and a2 are dropped before any frame, so only B's interval fires. RemoveTimers() with no
	// resource then empties the whole table.
	m_Timers.RemoveTimers(m_Resources.A());
	m_Timers.Update(0.1);
	EXPECT_EQ(Names(m_Journal), (tNames{"b"}));
	m_Timers.RemoveTimers();
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);
}

// ---- callbacks that change the table ----

TEST_F(TimerHandlersTest, CallbackClearingItsOwnTimerKeepsItAliveUntilItReturns)
{
	// Only the table holds each timer: freeing one during its call would show.
	for (const char* setter : {"setInterval", "setTimeout"})
	{
		// pTimer is captured by reference and is set when Set returns, before Update runs the
		// lambda. clearInterval is applied to the timeout as well.
		CScriptTimer* pTimer = Set(setter, setter, 0, [&](const CArguments&)
			{
				EXPECT_TRUE(Call(m_Resources.A(), "clearInterval", pTimer).IsTrue());
			});
		// The second frame fires nothing, so each timer ran exactly once.
		m_Timers.Update(0.1);
		m_Timers.Update(0.1);
	}
	EXPECT_EQ(Names(m_Journal), (tNames{"setInterval", "setTimeout"}));
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);
}

TEST_F(TimerHandlersTest, TimerClearedByAnEarlierCallbackDoesNotFire)
{
	Strong<CScriptTimer> pVictim;
	// The clearer in slot 0 runs first and cancels the victim in slot 1 before the pass reaches
	// it. pVictim is assigned after this Set but before Update.
	Set("setTimeout", "clearer", 0, [&](const CArguments&) { Call(m_Resources.A(), "clearTimeout", pVictim.GetPointer()); });
	pVictim = Set("setInterval", "victim", 0);
	m_Timers.Update(0.1);
	m_Timers.Update(0.1);
	EXPECT_EQ(Names(m_Journal), (tNames{"clearer"}));
}

TEST_F(TimerHandlersTest, FinishedTimerCannotRemoveTheTimerNowInItsSlot)
{
	Strong<CScriptTimer> pSuccessor;
	// The callback frees its own slot and refills it before its run count runs out.
	Strong<CScriptTimer> pFinished = Set("setTimeout", "finished", 0, [&](const CArguments&)
		{
			Call(m_Resources.A(), "clearTimeout", pFinished.GetPointer());
			pSuccessor = Set("setInterval", "successor", 1000);
		});
	// The callback frees slot 0 and the successor takes that slot. When the finished timeout's run
	// ends, the successor has to stay in place.
	m_Timers.Update(0.1);
	ASSERT_NE(pSuccessor, nullptr);
	EXPECT_EQ(pSuccessor->GetSlot(), 0);
	EXPECT_TRUE(pSuccessor->IsPending());
	// A second clear through the old handle finds nothing, returns false and leaves the successor
	// pending.
	EXPECT_TRUE(Call(m_Resources.A(), "clearTimeout", pFinished.GetPointer()).IsFalse());
	EXPECT_TRUE(pSuccessor->IsPending());
	EXPECT_EQ(m_Timers.GetTimerCount(), 1u);
}

} // namespace
