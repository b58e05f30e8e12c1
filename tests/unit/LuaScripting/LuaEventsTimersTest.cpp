// Events bound to objects, driven by real Lua scripts. The behaviour every language
// shares (events, timers, threads) is in Scripting/ScriptLanguageTest.cpp.
#include "LuaTestFixture.h"

namespace LuaTest
{

namespace
{

using tLines = std::vector<std::string>;
using LuaEventsTimersTest = CLuaFixture;

TEST_F(LuaEventsTimersTest, BoundHandlersRunForTheirObjectOnly)
{
	// Any engine object will do as a source; pending timers are at hand in Lua.
	EventHandlers::CEventType* pType = m_pEvents->CreateEventType("OnThingHonked", "a thing honked", 1, true);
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
	EXPECT_EQ(m_State.m_Recorded,
		(tLines{"any a thing honked", "first true", "any a thing honked", "Event 'OnScriptless' doesn't exist"}));
	EXPECT_TRUE(m_Log.m_Lines.empty()) << m_Log.m_Lines.front();
}

} // namespace

} // namespace LuaTest
