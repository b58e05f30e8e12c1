// Lua in the suite every language passes.
#include "LuaScripting/LuaScripting.h"
#include "Support/ScriptLanguage.h"

namespace
{

using namespace TestSupport;

// Describes Lua to the shared language suite. It gives the name and default chunk name, the
// factory, how to capture an expression, a template that calls produce(kind) and tests the result,
// one check per argument kind, and the scripts for events, handler errors, timers, leftover
// intervals, threads and pcall'd native failures, followed by the strings the resource suite uses.
// Kinds that Lua has no form for, null objects, and both 'nil' and 'undefined' all read as nil.
// The escapes are doubled so that Lua, not C++, sees \0 and \xC3.
const tScriptLanguage g_Lua = {
	"Lua",
	"test.lua",
	NewLuaScripting,
	"capture({expression})",
	"(function() local v = produce('{kind}') return {check} end)()",
	{
		{"nil", "v == nil"},
		{"undefined", "v == nil"},
		{"boolean", "v == true"},
		{"string", "v == 'a\\0b'"},
		{"utf8", "v == '\\xC3\\xA9t\\xC3\\xA9'"},
		{"latin1", "v == '\\xE9t\\xE9'"},
		{"bytes", "v == '\\1\\0\\255'"},
		{"integer", "math.type(v) == 'integer' and v == -7"},
		{"longinteger", "math.type(v) == 'integer' and v == -5000000000"},
		{"float", "math.type(v) == 'float' and v == 1.5"},
		{"double", "v == 2.25"},
		{"object", "rawequal(v, getShared()) and v.value == 9"},
		{"nullobject", "v == nil"},
		{"vector2d", "v:is_a(Vec2) and v.x == 1 and v.y == 2"},
		{"vector3d", "v:is_a(Vec3) and v.x == 1 and v.y == 2 and v.z == 3"},
		{"matrix", "v:is_a(Matrix4x4) and v.m11 == 1 and v.m41 == 5 and v.m44 == 1"},
		{"array", "#v == 3 and v[1] == 1 and v[2] == 'two' and v[3][1] == 3"},
		{"map", "v.a == 1 and v.b == 'x'"},
		{"function", "type(v) == 'function' and v(2) == 42"},
		{"table", "v == nil"},
		{"vector4d", "v == nil"},
		{"jsvalue", "v == nil"},
		{"sqref", "v == nil"},
	},
	R"(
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
	)",
	R"(
		addEventHandler("OnThingHappened", function (event, thing) error("handler broke") end)
		addEventHandler("OnThingHappened", function (event, thing) record("thing " .. thing.value) end)
	)",
	"SCRIPT ERROR: test.lua:2: handler broke",
	R"(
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
	)",
	R"(setInterval(function () record("left over") end, 0))",
	R"(
		thread.create(function ()
			record("started")
			thread.wait(500)
			record("first wait over")
			thread.wait(500)
			record("second wait over")
		end)
	)",
	R"(
		local ok, message = pcall(fail)
		record(tostring(ok) .. " " .. message)
	)",
	"lua",
	"server.lua",
	R"(exportFunction('twice', function(x) return x * 2 end))",
	"Lua",
};

// Runs both parameterised suites once for Lua, naming each instance through LanguageName.
INSTANTIATE_TEST_SUITE_P(Lua, CScriptLanguageTest, testing::Values(&g_Lua), LanguageName);
INSTANTIATE_TEST_SUITE_P(Lua, CScriptLanguageResourceTest, testing::Values(&g_Lua), LanguageName);

} // namespace
