/*
 * Drives CKeyBinds through its script natives and its Trigger entry point, with recording C++
 * functions standing in for script callbacks. The fixture binds each handler through bindKey under
 * one of two fake resources. Each Press then clears the shared journal, triggers one tKeyEvent and
 * returns the handler names in call order. The tests cover how key state and repeat count select
 * binds, the KeyEvent object and client that handlers receive, preventDefault reporting, removal
 * during a dispatch and per resource, argument checks, the registered key defines, and a full
 * round trip through a Lua environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Engine/VantorStream.h"
#include "LuaScripting/LuaScripting.h"
#include "NativeCallHelpers.h"
#include "Support/ScriptTestSupport.h"
#include "Scripting/KeyBindHandlers.h"

using namespace Vantor3D;
using namespace ScriptingTest;

namespace
{

using tJournal = CRecordingFunction::tJournal;
using tNames = std::vector<std::string>;

// Same value the define SDLK_F1 is asserted to have in RegistersSdlKeyDefines, so binds made from
// Lua with SDLK_F1 match it.
const uint32_t KEY_F1 = 0x4000003A;
const uint32_t KEY_A = 97;

// Scan code and modifiers keep tKeyEvent's defaults.
tKeyEvent KeyEvent(uint32_t keyCode, bool down, int32_t repeat = 0)
{
	tKeyEvent event;
	event.m_uKeyCode = keyCode;
	event.m_bDown = down;
	event.m_iRepeat = repeat;
	return event;
}

class KeyBindHandlersTest : public testing::Test
{
protected:
	// RegisterFunctions puts the key-bind natives, such as bindKey, into m_Hub.m_Global, where
	// Bind and Call look them up by name.
	KeyBindHandlersTest() : m_Hub(nullptr), m_KeyBinds(&m_Hub) { m_KeyBinds.RegisterFunctions(); }

	template<class... T>
	tNativeResult Call(CResource* pResource, const char* name, T... values)
	{
		// The native sees the given resource as its caller. With a null resource, unbindKey acts
		// on the binds of every resource, as the last unbind test shows.
		return CallGlobal(&m_Hub, pResource, name, values...);
	}

	// The function writes to the shared m_Journal. Any `action` runs inside its call, before that
	// call is journaled.
	Strong<CRecordingFunction> Function(const char* name, std::function<void(const CArguments&)> action = {})
	{
		return CRecordingFunction::New(&m_Hub, name, &m_Journal, std::move(action));
	}

	// Binds a recording function named `name`; `repeat` adds the optional flag.
	void Bind(CResource* pResource, const char* name, uint32_t keyCode, int state, bool repeat = false,
		std::function<void(const CArguments&)> action = {})
	{
		Strong<CRecordingFunction> pFunction = Function(name, std::move(action));
		// Arguments follow script order: key code, state, function, then the repeat flag only when
		// set, so the optional fourth argument is absent rather than false.
		CArguments arguments;
		arguments.AddNumber(static_cast<int>(keyCode));
		arguments.AddNumber(state);
		arguments.AddAndOwn(new CArgumentFunction(pFunction));
		if (repeat)
			arguments.AddBoolean(true);
		tNativeResult result =
			CallReflected(&m_Hub, pResource, m_Hub.m_Global.GetFunction("bindKey"), arguments);
		// ASSERT_TRUE in a helper returns only from Bind, so the calling test keeps running after
		// a failed bind.
		ASSERT_TRUE(result.m_bSucceeded) << result.m_Error;
	}

	tNames Press(const tKeyEvent& event)
	{
		// Cleared first, so the result lists only the handlers reached by this one dispatch.
		m_Journal.clear();
		m_KeyBinds.Trigger(m_pClient, event);
		return Names(m_Journal);
	}

	CScripting m_Hub;
	CKeyBinds m_KeyBinds;
	tFakeResources m_Resources;
	tJournal m_Journal;
	// Adopt takes the initial reference, so the fixture owns the client passed to every Trigger.
	Strong<CBaseObject> m_pClient = Strong<CBaseObject>::Adopt(new CBaseObject());
};

TEST_F(KeyBindHandlersTest, StateDecidesWhichBindsAPressOrReleaseCalls)
{
	Bind(m_Resources.A(), "up", KEY_F1, KEYSTATE_UP);
	Bind(m_Resources.A(), "down", KEY_F1, KEYSTATE_DOWN);
	Bind(m_Resources.B(), "both", KEY_F1, KEYSTATE_BOTH);
	Bind(m_Resources.A(), "other key", KEY_A, KEYSTATE_BOTH);

	// A press reaches DOWN and BOTH binds in bind order, across both resources. The KEY_A bind
	// never runs for F1.
	EXPECT_EQ(Press(KeyEvent(KEY_F1, true)), (tNames{"down", "both"}));
	EXPECT_EQ(Press(KeyEvent(KEY_F1, false)), (tNames{"up", "both"}));
	// A key with no binds calls nothing, and Trigger returns false. Trigger returns true once any
	// bind of the key runs.
	EXPECT_EQ(Press(KeyEvent(12345, true)), tNames{});
	EXPECT_FALSE(m_KeyBinds.Trigger(m_pClient, KeyEvent(12345, true)));
	EXPECT_TRUE(m_KeyBinds.Trigger(m_pClient, KeyEvent(KEY_A, true)));
}

TEST_F(KeyBindHandlersTest, RepeatedEventsCallOnlyBindsThatAcceptRepeats)
{
	Bind(m_Resources.A(), "plain", KEY_F1, KEYSTATE_DOWN);
	Bind(m_Resources.A(), "repeating", KEY_F1, KEYSTATE_DOWN, true);
	Bind(m_Resources.A(), "repeating release", KEY_F1, KEYSTATE_UP, true);

	struct tCase
	{
		int32_t m_iRepeat;
		tNames m_Called;
	};
	// Only a positive repeat count counts as a repeat. Counts 0 and -1 reach the plain bind as
	// well; 1 and 30 reach only the bind made with the repeat flag. The repeating UP bind never
	// runs, because every case is a press.
	const tCase rgCases[] = {
		{0, {"plain", "repeating"}},
		{1, {"repeating"}},
		{30, {"repeating"}},
		{-1, {"plain", "repeating"}},
	};
	for (const tCase& test : rgCases)
		EXPECT_EQ(Press(KeyEvent(KEY_F1, true, test.m_iRepeat)), test.m_Called) << test.m_iRepeat;
}

TEST_F(KeyBindHandlersTest, BindsReceiveTheKeyEventAndTheClient)
{
	// The class scripts know as "KeyEvent" must be the one Trigger creates; otherwise the lookups
	// below would test a different class.
	ReflectedClass* pEventClass = m_Hub.m_Global.GetClass("KeyEvent");
	ASSERT_EQ(pEventClass, m_KeyBinds.GetKeyEventClass());
	// The first handler checks that the flag starts cleared, then sets it through the
	// script-facing method, with the event as `this`.
	Bind(m_Resources.A(), "first", KEY_F1, KEYSTATE_BOTH, false, [&](const CArguments& arguments)
		{
			CArguments none;
			CBaseObject* pEvent = arguments.GetAt(0)->ToObject();
			EXPECT_TRUE(CallReflected(&m_Hub, nullptr, pEventClass->GetFunction("isDefaultPrevented"), none, pEvent).IsFalse());
			EXPECT_TRUE(CallReflected(&m_Hub, nullptr, pEventClass->GetFunction("preventDefault"), none, pEvent).m_bSucceeded);
		});
	Bind(m_Resources.A(), "second", KEY_F1, KEYSTATE_BOTH);

	tKeyEvent event = KeyEvent(KEY_F1, true);
	event.m_uScanCode = 58;
	event.m_usModifiers = 0x0041;
	bool bPrevented = false;
	// preventDefault does not stop the dispatch: the second bind still runs, and the flag comes
	// back through the out parameter.
	EXPECT_TRUE(m_KeyBinds.Trigger(m_pClient, event, &bPrevented));
	EXPECT_TRUE(bPrevented);

	ASSERT_EQ(m_Journal.size(), 2u);
	// Entry 1 is "second": each entry is journaled after its action returns, and these actions do
	// not nest.
	const auto& arguments = m_Journal[1].m_Arguments;
	ASSERT_EQ(arguments.size(), 2u);
	// Server-side handlers get the event first and the client second.
	EXPECT_EQ(arguments[1]->ToObject(), m_pClient.GetPointer());
	CBaseObject* pEvent = arguments[0]->ToObject();
	ASSERT_NE(pEvent, nullptr);
	EXPECT_EQ(pEvent->GetReflectedClass(), pEventClass);
	struct tProperty
	{
		const char* m_Name;
		int64_t m_iValue;
	};
	// Each getter must return the raw field: key code F1, scan code 58, modifiers 0x41, and the
	// repeat count 0 from KeyEvent.
	const tProperty rgProperties[] = {{"keyCode", KEY_F1}, {"scanCode", 58}, {"mod", 0x41}, {"repeat", 0}};
	CArguments none;
	for (const tProperty& property : rgProperties)
	{
		ReflectedProperty* pProperty = pEventClass->GetProperty(property.m_Name);
		ASSERT_NE(pProperty, nullptr) << property.m_Name;
		EXPECT_TRUE(pProperty->IsReadOnly());
		// Getters are called like methods: zero arguments, the event as `this`, and the result
		// read from the return slot.
		CNativeState state(&m_Hub, nullptr, &none);
		state.SetThis(pEvent);
		ASSERT_TRUE(pProperty->m_Getter.Call(&state, 0, pProperty->m_pUserData));
		int64_t value = -1;
		EXPECT_TRUE(state.m_RVal.GetReturnArgument()->ToNumber(value));
		EXPECT_EQ(value, property.m_iValue) << property.m_Name;
	}
	// "down" is read separately because its getter returns a boolean, not a number.
	ReflectedProperty* pDown = pEventClass->GetProperty("down");
	CNativeState state(&m_Hub, nullptr, &none);
	state.SetThis(pEvent);
	ASSERT_TRUE(pDown->m_Getter.Call(&state, 0, pDown->m_pUserData));
	EXPECT_TRUE(state.m_RVal.GetReturnArgument()->ToBoolean());
}

TEST_F(KeyBindHandlersTest, ClientSideBindsGetOnlyTheEvent)
{
	// Built with false: the bind, added directly with a null resource and bypassing bindKey,
	// receives only the event and no client.
	CKeyBinds clientBinds(&m_Hub, false);
	Strong<CRecordingFunction> pFunction = Function("client");
	clientBinds.AddKeyBind(new CScriptKeyBind(&clientBinds, nullptr, KEY_A, KEYSTATE_BOTH, false, pFunction));
	clientBinds.Trigger(m_pClient, KeyEvent(KEY_A, true));
	ASSERT_EQ(m_Journal.size(), 1u);
	EXPECT_EQ(m_Journal[0].m_Arguments.size(), 1u);
}

TEST_F(KeyBindHandlersTest, UnbindingDuringADispatchLeavesTheOtherBindsOfThatDispatchAlone)
{
	Bind(m_Resources.A(), "a1", KEY_F1, KEYSTATE_DOWN);
	// B's handler unbinds every F1 bind of B, including itself and "b later", then binds "b added"
	// while the dispatch is still running.
	Bind(m_Resources.B(), "b unbinds itself", KEY_F1, KEYSTATE_DOWN, false, [&](const CArguments&)
		{
			EXPECT_TRUE(Call(m_Resources.B(), "unbindKey", static_cast<int>(KEY_F1)).IsTrue());
			// Added meanwhile: not part of this dispatch.
			Bind(m_Resources.B(), "b added", KEY_F1, KEYSTATE_DOWN);
		});
	Bind(m_Resources.A(), "a2", KEY_F1, KEYSTATE_DOWN);
	Bind(m_Resources.B(), "b later", KEY_F1, KEYSTATE_DOWN);

	// "b later" is skipped because it was removed, and "b added" is not reached in the dispatch
	// during which it was added.
	EXPECT_EQ(Press(KeyEvent(KEY_F1, true)), (tNames{"a1", "b unbinds itself", "a2"}));
	// The added bind now runs after A's binds, in bind order, making three F1 binds in all.
	EXPECT_EQ(Press(KeyEvent(KEY_F1, true)), (tNames{"a1", "a2", "b added"}));
	EXPECT_EQ(m_KeyBinds.GetBindCount(KEY_F1), 3u);

	// A resource stopping from inside a bind: the rest of the walk skips its binds.
	Bind(m_Resources.B(), "b stops a", KEY_A, KEYSTATE_DOWN, false,
		[&](const CArguments&) { EXPECT_EQ(m_KeyBinds.RemoveKeyBinds(m_Resources.A()), 3u); });
	Bind(m_Resources.A(), "a on a", KEY_A, KEYSTATE_DOWN);
	// "a on a" comes after the stopping bind in the walk, so it is skipped.
	EXPECT_EQ(Press(KeyEvent(KEY_A, true)), (tNames{"b stops a"}));
	EXPECT_EQ(Press(KeyEvent(KEY_F1, true)), (tNames{"b added"}));
}

TEST_F(KeyBindHandlersTest, StoppingAResourceRemovesOnlyItsBinds)
{
	Bind(m_Resources.A(), "a", KEY_F1, KEYSTATE_BOTH);
	Bind(m_Resources.A(), "a other key", KEY_A, KEYSTATE_BOTH);
	Bind(m_Resources.B(), "b", KEY_F1, KEYSTATE_BOTH);

	// RemoveHandlers counts A's removed binds across both keys. GetBindCount with no key counts
	// every remaining bind.
	EXPECT_EQ(m_KeyBinds.RemoveHandlers(m_Resources.A()), 2u);
	EXPECT_EQ(Press(KeyEvent(KEY_F1, true)), (tNames{"b"}));
	EXPECT_EQ(Press(KeyEvent(KEY_A, true)), tNames{});
	EXPECT_EQ(m_KeyBinds.GetBindCount(), 1u);
}

TEST_F(KeyBindHandlersTest, ScriptUnbindsAffectTheCallersBindsUnlessCalledWithoutResource)
{
	Bind(m_Resources.A(), "a", KEY_F1, KEYSTATE_BOTH);
	Bind(m_Resources.A(), "a other key", KEY_A, KEYSTATE_BOTH);
	Bind(m_Resources.B(), "b", KEY_F1, KEYSTATE_BOTH);
	Bind(m_Resources.B(), "b other key", KEY_A, KEYSTATE_BOTH);

	// unbindKey returns true when it removes something. The second call finds no F1 bind of A and
	// returns false, and B's binds stay.
	EXPECT_TRUE(Call(m_Resources.A(), "unbindKey", static_cast<int>(KEY_F1)).IsTrue());
	EXPECT_TRUE(Call(m_Resources.A(), "unbindKey", static_cast<int>(KEY_F1)).IsFalse());
	EXPECT_EQ(Press(KeyEvent(KEY_F1, true)), (tNames{"b"}));

	// unbindAllKeys succeeds with no return value. It drops B's binds on both keys, leaving only
	// A's KEY_A bind.
	tNativeResult result = Call(m_Resources.B(), "unbindAllKeys");
	EXPECT_TRUE(result.m_bSucceeded);
	EXPECT_EQ(result.m_pValue, nullptr);
	EXPECT_EQ(Press(KeyEvent(KEY_A, true)), (tNames{"a other key"}));

	Bind(m_Resources.B(), "b again", KEY_A, KEYSTATE_BOTH);
	// With no caller resource, unbindKey removes the KEY_A binds of both A and B, leaving no
	// binds.
	EXPECT_TRUE(Call(nullptr, "unbindKey", static_cast<int>(KEY_A)).IsTrue());
	EXPECT_EQ(m_KeyBinds.GetBindCount(), 0u);
}

TEST_F(KeyBindHandlersTest, BindKeyChecksItsArguments)
{
	Strong<CRecordingFunction> pFunction = Function("f");
	struct tCase
	{
		const char* m_Label;
		tNativeResult m_Result;
		const char* m_Error;
	};
	// Each call runs while the array is built, in order. Strings given where numbers are expected
	// are rejected, not converted, and state 3 lies past KEYSTATE_BOTH.
	tCase rgCases[] = {
		{"key code", Call(m_Resources.A(), "bindKey", "a", 0, pFunction.GetPointer()), "Expected integer for argument 1"},
		{"state", Call(m_Resources.A(), "bindKey", 97, "down", pFunction.GetPointer()), "Expected integer for argument 2"},
		{"function", Call(m_Resources.A(), "bindKey", 97, 1, "f"), "Expected Function for argument 3"},
		{"repeat", Call(m_Resources.A(), "bindKey", 97, 1, pFunction.GetPointer(), 1), "Expected boolean for argument 4"},
		{"state range", Call(m_Resources.A(), "bindKey", 97, 3, pFunction.GetPointer()), "Invalid key state 3"},
		{"unbind", Call(m_Resources.A(), "unbindKey", "a"), "Expected integer for argument 1"},
	};
	for (const tCase& test : rgCases)
	{
		EXPECT_FALSE(test.m_Result.m_bSucceeded) << test.m_Label;
		EXPECT_EQ(test.m_Result.m_Error, test.m_Error) << test.m_Label;
	}
	EXPECT_EQ(m_KeyBinds.GetBindCount(), 0u);
	// A null fourth argument counts as an absent repeat flag.
	EXPECT_TRUE(Call(m_Resources.A(), "bindKey", 97, 1, pFunction.GetPointer(), nullptr).m_bSucceeded);
	EXPECT_EQ(m_KeyBinds.GetBindCount(), 1u);
}

TEST_F(KeyBindHandlersTest, RegistersSdlKeyDefines)
{
	struct tCase
	{
		const char* m_Name;
		uint32_t m_uValue;
	};
	const tCase rgCases[] = {
		{"KEYSTATE_UP", 0},
		{"KEYSTATE_DOWN", 1},
		{"KEYSTATE_BOTH", 2},
		{"SDL_SCANCODE_UNKNOWN", 0},
		{"SDL_SCANCODE_A", 4},
		{"SDL_SCANCODE_KP_COMMA", 133},
		{"SDL_SCANCODE_KP_00", 176},
		{"SDL_SCANCODE_LCTRL", 224},
		{"SDL_SCANCODE_MODE", 257},
		{"SDL_SCANCODE_AUDIOFASTFORWARD", 286},
		{"SDL_NUM_SCANCODES", 512},
		{"SDLK_UNKNOWN", 0},
		{"SDLK_RETURN", 13},
		{"SDLK_a", 97},
		{"SDLK_DELETE", 127},
		{"SDLK_CAPSLOCK", 0x40000039},
		{"SDLK_F1", 0x4000003A},
		{"SDLK_SLEEP", 0x4000011A},
	};
	const auto& defines = m_Hub.m_Defines.GetDefines();
	for (const tCase& test : rgCases)
	{
		// Entries are found by name because registration order is asserted only for the last
		// define.
		auto it = std::find_if(defines.begin(), defines.end(),
			[&](const CDefineHandlers::IntDefine& define) { return define.m_Name == test.m_Name; });
		ASSERT_NE(it, defines.end()) << test.m_Name;
		EXPECT_EQ(it->m_uValue, test.m_uValue) << test.m_Name;
	}
	size_t scancodes = 0;
	size_t keycodes = 0;
	for (const auto& define : defines)
	{
		// rfind with position 0 matches only at the start, so these count names by prefix.
		scancodes += define.m_Name.rfind("SDL_SCANCODE_", 0) == 0 ? 1 : 0;
		keycodes += define.m_Name.rfind("SDLK_", 0) == 0 ? 1 : 0;
	}
	// SDL's enumerations with their gaps: 287 values less 44 unnamed.
	EXPECT_EQ(scancodes, 243u);
	EXPECT_EQ(keycodes, 236u);
	EXPECT_EQ(defines.back().m_Name, "SDLK_SLEEP");
}

// ---- through Lua ----

TEST(KeyBindHandlersLuaTest, ScriptsBindKeysAndReadTheEvent)
{
	TestSupport::CLogLines log;
	std::vector<std::string> recorded;
	// The natives, the key binds and the Client class are all set up before DefineAllClasses, so
	// the Lua VM sees them.
	CScripting hub(nullptr);
	hub.RegisterFunctions();
	CKeyBinds keyBinds(&hub);
	keyBinds.RegisterFunctions();
	// record takes one string and appends it to `recorded`, letting the script report what it
	// read.
	hub.m_Global.RegisterFunction("record", "s", TestSupport::FunctionRecordInto, &recorded);
	ReflectedClass* pClientClass = hub.m_Global.NewClass("Client");
	CScriptingVM* pVM = NewLuaScripting(&hub);
	hub.AddVM(pVM->GetId(), pVM);
	ASSERT_TRUE(hub.DefineAllClasses());
	CScriptEnvironment* pEnvironment = pVM->CreateEnvironment("test");
	tFakeResources resources;
	// Binds made by this script belong to resource A, which RemoveKeyBinds targets below.
	pEnvironment->m_pResource = resources.A();

	// `repeat` is a Lua keyword, so the script indexes it with brackets. The release bind passes
	// true, so a repeated release still reaches it.
	std::string code = R"(
		bindKey(SDLK_F1, KEYSTATE_DOWN, function (event, client)
			record(string.format("%x %d %d %d %s %s", event.keyCode, event.scanCode, event.mod, event["repeat"],
				tostring(event.down), tostring(client ~= nil)))
			event:preventDefault()
		end)
		bindKey(SDLK_F1, KEYSTATE_UP, function (event) record("released " .. tostring(event:isDefaultPrevented())) end, true)
	)";
	auto pSource = Strong<Stream>::Adopt(new CMemoryStream(code.data(), code.size(), CMemoryStream::MODE_READ));
	EXPECT_TRUE(pEnvironment->DoFile(pSource, "test.lua"));

	auto pClient = Strong<CBaseObject>::Adopt(new CBaseObject(pClientClass));
	tKeyEvent event;
	event.m_bDown = true;
	event.m_uKeyCode = KEY_F1;
	event.m_uScanCode = 58;
	event.m_usModifiers = 3;
	bool bPrevented = false;
	EXPECT_TRUE(keyBinds.Trigger(pClient, event, &bPrevented));
	EXPECT_TRUE(bPrevented);
	event.m_bDown = false;
	event.m_iRepeat = 2;
	// The repeat-2 release reaches only the UP bind, which accepts repeats. bPrevented, still true
	// from the press, comes back false: each Trigger reports its own event.
	EXPECT_TRUE(keyBinds.Trigger(pClient, event, &bPrevented));
	EXPECT_FALSE(bPrevented);

	// The resource stops: its binds go while its state is still open.
	keyBinds.RemoveKeyBinds(resources.A());
	// No binds remain, so Trigger returns false.
	EXPECT_FALSE(keyBinds.Trigger(pClient, event));
	pEnvironment->Destroy();
	EXPECT_EQ(recorded, (std::vector<std::string>{"4000003a 58 3 0 true true", "released false"}));
	EXPECT_TRUE(log.m_Lines.empty()) << log.m_Lines.front();
}

} // namespace
