// Events, timers, the generator threads, promise jobs and rejections, and scripts that
// misbehave: driven by real JavaScript with the frame clock advanced by hand.
#include "JSTestFixture.h"

namespace JSTest
{

namespace
{

using tLines = std::vector<std::string>;
using CJSEventsTimersTest = CJSFixture;

TEST_F(CJSEventsTimersTest, PromiseJobsRunWhenTheScriptEntryEnds)
{
	ASSERT_TRUE(Run(R"(
		Promise.resolve("resolved").then((v) => record(v));
		(async () => { record("async start"); await null; record("after await"); })();
		record("sync end");
	)"));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"async start", "sync end", "resolved", "after await"}));

	// A job started from a timer runs at the end of that callback.
	m_State.m_Recorded.clear();
	ASSERT_TRUE(Run("setTimeout(() => { Promise.resolve().then(() => record('job')); record('timer'); }, 0);"));
	EXPECT_EQ(Frames(1, 0.1), (tLines{"timer", "job"}));
	EXPECT_EQ(m_Log.Errors(), 0u);
}

TEST_F(CJSEventsTimersTest, RejectionsWithoutHandlersAreReported)
{
	ASSERT_TRUE(Run(R"(
		Promise.reject(new Error("nobody listens"));
		Promise.reject(new Error("caught later")).catch(() => record("caught"));
		(async () => { throw new TypeError("async failure"); })();
		const late = Promise.reject(7);
		Promise.resolve().then(() => late.catch(() => record("late handler")));
	)", "promises.js"));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"caught", "late handler"}));
	EXPECT_EQ(m_Log.Count("Error: nobody listens", LOGTYPE_ERROR), 1u);
	EXPECT_EQ(m_Log.Count("File: promises.js Line: 2", LOGTYPE_ERROR), 1u);
	EXPECT_EQ(m_Log.Count("TypeError: async failure", LOGTYPE_ERROR), 1u);
	EXPECT_EQ(m_Log.Count("caught later"), 0u);
	EXPECT_EQ(m_Log.Count("uncaught exception: 7"), 0u);
}

// A full collector heap stops the script that filled it; once its environment is gone
// the others run on. (A smaller heap than the server's keeps the test quick: near the
// limit every allocation collects.)
TEST(CJSHeapLimitTest, AScriptExhaustingTheHeapFailsAndTheOthersRunOn)
{
	testing::internal::CaptureStdout();
	CLogCapture log;
	CScripting hub(nullptr);
	hub.RegisterFunctions();
	TimerHandlers::CTimerHandlers timers(&hub);
	timers.RegisterFunctions();
	tTestState state;
	RegisterTestNatives(&hub, &state);
	auto* pVM = new CJSScripting(&hub, 8 * 1024 * 1024);
	ASSERT_TRUE(hub.AddVM(pVM->GetId(), pVM));
	ASSERT_TRUE(hub.DefineAllClasses());
	auto run = [](CScriptEnvironment* pEnvironment, std::string code)
	{
		auto pStream = Strong<CMemoryStream>::Adopt(new CMemoryStream(code.data(), code.size(), CMemoryStream::MODE_READ));
		return pEnvironment->DoFile(pStream, "heap.js");
	};
	CScriptEnvironment* pOther = pVM->CreateEnvironment("other");
	CScriptEnvironment* pHog = pVM->CreateEnvironment("hog");
	ASSERT_TRUE(pOther && pHog);
	ASSERT_TRUE(run(pOther, "var survivor = new TestObject(6); setInterval(() => record('tick ' + survivor.value), 0);"));

	// Garbage of a failed call is collected and its environment goes on.
	EXPECT_FALSE(run(pHog, "(() => { const hoard = []; for (;;) hoard.push({ n: hoard.length }); })();"));
	EXPECT_EQ(log.Count("out of memory", LOGTYPE_ERROR), 1u);
	EXPECT_TRUE(run(pHog, "record(String(new Vec3(1, 2, 3).y));"));

	// A hoard its global keeps goes with the environment.
	EXPECT_FALSE(run(pHog, "var hoard = []; for (;;) hoard.push({ n: hoard.length });"));
	EXPECT_EQ(log.Count("out of memory", LOGTYPE_ERROR), 2u);
	pHog->Destroy();
	pVM->CollectGarbage();
	timers.Update(0.1);
	EXPECT_TRUE(run(pOther, "var more = []; for (let i = 0; i < 1000; ++i) more.push({ i }); record(String(more.length));"));
	EXPECT_EQ(state.m_Recorded, (tLines{"2", "tick 6", "1000"}));

	timers.RemoveTimers();
	pOther->Destroy();
	testing::internal::GetCapturedStdout();
}

} // namespace

} // namespace JSTest
