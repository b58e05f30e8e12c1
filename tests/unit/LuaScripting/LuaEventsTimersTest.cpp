// Events and timers driven by real Lua scripts, with the frame clock advanced by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/NativeCallHelpers.h"
#include "Scripting/TimerHandlers.h"

using namespace Vantor3D;

namespace
{

using tLines = std::vector<std::string>;

// record(text): what the scripts report back.
bool FunctionTestRecord(CNativeState* pState, int, void* pUserData)
{
	const char* text = pState->CheckString(0);
	if (!text)
		return false;
	static_cast<tLines*>(pUserData)->push_back(text);
	return true;
}

// Keeps every log line; the console copy stays visible next to the test's own output.
class CLogLines : public ILogSink
{
public:
	CLogLines() { Context::AddLogSink(this); }
	~CLogLines() override { Context::RemoveLogSink(this); }
	void OnLogMessage(eLogType, const char* text) override { m_Lines.emplace_back(text); }

	tLines m_Lines;
};

class LuaEventsTimersTest : public testing::Test
{
protected:
	LuaEventsTimersTest() : m_Hub(nullptr), m_Events(&m_Hub), m_Timers(&m_Hub)
	{
		m_Hub.RegisterFunctions();
		m_Events.RegisterFunctions();
		m_Timers.RegisterFunctions();
		m_Hub.m_Global.RegisterFunction("record", "s", FunctionTestRecord, &m_Recorded);
		auto* pVM = new CLuaScripting(&m_Hub);
		m_Hub.AddVM(pVM->GetId(), pVM);
		EXPECT_TRUE(m_Hub.DefineAllClasses());
		m_pEnvironment = pVM->CreateEnvironment("test");
		m_pEnvironment->m_pResource = m_Resources.A();
	}

	~LuaEventsTimersTest() override
	{
		// Timers and handlers hold Lua functions; they go while the state is open.
		m_Timers.RemoveTimers();
		m_Events.RemoveHandlers(nullptr);
		m_pEnvironment->Destroy();
		EXPECT_TRUE(m_Log.m_Lines.empty()) << m_Log.m_Lines.front();
	}

	bool Run(std::string code)
	{
		Strong<Stream> pSource = Strong<Stream>::Adopt(new CMemoryStream(code.data(), code.size(), CMemoryStream::MODE_READ));
		return m_pEnvironment->DoFile(pSource, "test.lua");
	}

	// Advances the timers frame by frame and returns what was recorded meanwhile.
	tLines Frames(int count, double seconds)
	{
		m_Recorded.clear();
		for (int i = 0; i < count; ++i)
			m_Timers.Update(seconds);
		return m_Recorded;
	}

	// Declared first so that script errors of every stage are seen.
	CLogLines m_Log;
	ScriptingTest::tFakeResources m_Resources;
	tLines m_Recorded;
	CScripting m_Hub;
	EventHandlers::CEventHandlers m_Events;
	TimerHandlers::CTimerHandlers m_Timers;
	CScriptEnvironment* m_pEnvironment = nullptr;
};

TEST_F(LuaEventsTimersTest, HandlersReceiveTheEventAndCanPreventItsDefault)
{
	ASSERT_TRUE(Run(R"(
		addEvent("OnScriptEvent")
		addEventHandler("onscriptevent", function (event, action, count)
			record(event.name .. " " .. action .. " " .. count)
			if action == "stop" then
				event:preventDefault()
				record("prevented " .. tostring(event:isDefaultPrevented()))
			end
		end)
		record(tostring(triggerEvent("OnScriptEvent", nil, "go", 1)))
		record(tostring(triggerEvent("OnScriptEvent", nil, "stop", 2)))
		local ok, message = pcall(triggerEvent, "OnScriptEvent", 5)
		record(tostring(ok) .. " " .. message)
	)"));
	EXPECT_EQ(m_Recorded, (tLines{"OnScriptEvent go 1", "false", "OnScriptEvent stop 2", "prevented true", "true",
		"false Expected Instance for argument 2"}));
}

TEST_F(LuaEventsTimersTest, BoundHandlersRunForTheirObjectOnly)
{
	// Any engine object will do as a source; pending timers are at hand in Lua.
	EventHandlers::CEventType* pType = m_Events.CreateEventType("OnThingHonked", "a thing honked", 1, true);
	pType->SetSourceArgument(0);
	ASSERT_TRUE(Run(R"(
		first = setTimeout(function () end, 100000)
		second = setTimeout(function () end, 100000)
		addEventHandler("OnThingHonked", function (event, thing) record("any " .. event.description) end)
		bindEventHandler("OnThingHonked", first, function (event, thing) record("first " .. tostring(thing == first)) end)
		bindEventHandler("OnThingHonked", second, function () record("second") end)
		triggerEvent("OnThingHonked", nil, first)
		unbindEventHandler("OnThingHonked", first)
		triggerEvent("OnThingHonked", nil, first)
		local ok, message = pcall(bindEventHandler, "OnScriptless", first, print)
		record(message)
	)"));
	EXPECT_EQ(m_Recorded, (tLines{"any a thing honked", "first true", "any a thing honked", "Event 'OnScriptless' doesn't exist"}));
}

TEST_F(LuaEventsTimersTest, TimersFireAsFramesAdvanceAndClearsCancelThem)
{
	ASSERT_TRUE(Run(R"(
		local runs = 0
		local interval
		interval = setInterval(function (tag)
			runs = runs + 1
			record("interval " .. tag .. " " .. runs)
			if runs == 3 then record(tostring(clearInterval(interval))) end
		end, 100, "x")
		setTimeout(function () record("timeout") end, 250)
		setImmediate(function (a, b) record("immediate " .. a .. b) end, "p", "q")
		local cancelled = setTimeout(function () record("cancelled") end, 0)
		record(tostring(clearImmediate(cancelled)) .. " " .. tostring(clearTimeout(cancelled)))
	)"));
	EXPECT_EQ(m_Recorded, (tLines{"true false"}));
	EXPECT_EQ(Frames(1, 0.1), (tLines{"interval x 1", "immediate pq"}));
	EXPECT_EQ(Frames(2, 0.1), (tLines{"interval x 2", "interval x 3", "true", "timeout"}));
	EXPECT_EQ(Frames(5, 0.1), tLines{});
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);

	ASSERT_TRUE(Run(R"(setInterval(function () record("left over") end, 0))"));
	m_Timers.RemoveTimers(m_Resources.A());
	EXPECT_EQ(Frames(1, 0.1), tLines{});
}

TEST_F(LuaEventsTimersTest, ThreadWaitResumesOnceEachWaitHasElapsed)
{
	ASSERT_TRUE(Run(R"(
		thread.create(function ()
			record("started")
			thread.wait(500)
			record("first wait over")
			thread.wait(500)
			record("second wait over")
		end)
	)"));
	EXPECT_EQ(m_Recorded, (tLines{"started"}));
	EXPECT_EQ(Frames(2, 0.2), tLines{});
	EXPECT_EQ(Frames(1, 0.2), (tLines{"first wait over"}));
	// The second wait's timer lands in a higher slot and so already counts the frame
	// that created it.
	EXPECT_EQ(Frames(1, 0.2), tLines{});
	EXPECT_EQ(Frames(1, 0.2), (tLines{"second wait over"}));
	EXPECT_EQ(m_Timers.GetTimerCount(), 0u);
}

} // namespace
