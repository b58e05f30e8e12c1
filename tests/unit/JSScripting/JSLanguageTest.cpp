// JavaScript in the suite every language passes.
#include "JSScripting/JSScripting.h"
#include "Support/ScriptLanguage.h"

namespace
{

using namespace TestSupport;

// The fields are filled in order: file names, the factory, capture and check templates with
// {expression}, {check} and {kind}, the expected check for each produced kind, and scripts for
// events, handler errors, timers, threads and failing natives. Kinds JavaScript has no value for,
// such as table, vector4d, jsvalue and sqref, must arrive as null. The timer script clears its
// interval on the third run and cancels a timeout before it fires.
const tScriptLanguage g_JavaScript = {
	"JavaScript",
	"test.js",
	NewJSScripting,
	"capture({expression});",
	"(v => {check})(produce('{kind}'))",
	{
		{"nil", "v === null"},
		{"undefined", "v === undefined"},
		{"boolean", "v === true"},
		// The text ends at its first NUL byte.
		{"string", "v === 'a'"},
		{"utf8", "v === '\\u00e9t\\u00e9'"},
		{"latin1", "v === '\\u00e9t\\u00e9'"},
		{"bytes", "v instanceof ArrayBuffer && new Uint8Array(v).join() == '1,0,255'"},
		{"integer", "v === -7"},
		{"longinteger", "v === -5000000000"},
		{"float", "v === 1.5"},
		{"double", "v === 2.25"},
		{"object", "v === getShared() && v.value == 9"},
		{"nullobject", "v === null"},
		{"vector2d", "v instanceof Vec2 && v.x == 1 && v.y == 2"},
		{"vector3d", "v instanceof Vec3 && v[0] == 1 && v[1] == 2 && v[2] == 3"},
		{"matrix", "v instanceof Matrix4x4 && v.getElement(12) == 5 && v.m11 == 1"},
		{"array", "Array.isArray(v) && JSON.stringify(v) == '[1,\"two\",[3]]'"},
		{"map", "JSON.stringify(v, Object.keys(v).sort()) == '{\"a\":1,\"b\":\"x\"}'"},
		{"function", "typeof v == 'function' && v(2) === 42"},
		{"table", "v === null"},
		{"vector4d", "v === null"},
		{"jsvalue", "v === null"},
		{"sqref", "v === null"},
	},
	R"(
		addEvent("OnScriptEvent");
		addEventHandler("onscriptevent", function (event, action, count) {
			record(event.name + " " + action + " " + count);
			if (action == "stop") {
				event.preventDefault();
				record("prevented " + event.isDefaultPrevented());
			}
		});
		record(String(triggerEvent("OnScriptEvent", null, "go", 1)));
		record(String(triggerEvent("OnScriptEvent", null, "stop", 2)));
		try { triggerEvent("OnScriptEvent", 5); record("true"); } catch (e) { record("false " + e.message); }
	)",
	R"(
		addEventHandler("OnThingHappened", (event, thing) => { throw new Error("handler broke"); });
		addEventHandler("OnThingHappened", (event, thing) => record("thing " + thing.value));
	)",
	"Error: handler broke",
	R"(
		let runs = 0;
		const interval = setInterval((tag) => {
			record("interval " + tag + " " + ++runs);
			if (runs == 3) record(String(clearInterval(interval)));
		}, 100, "x");
		setTimeout(() => record("timeout"), 250);
		setImmediate((a, b) => record("immediate " + a + b), "p", "q");
		const cancelled = setTimeout(() => record("cancelled"), 0);
		record(String(clearImmediate(cancelled)) + " " + String(clearTimeout(cancelled)));
	)",
	R"(setInterval(() => record("left over"), 0);)",
	R"(
		thread.create(function* () {
			record("started");
			yield thread.wait(500);
			record("first wait over");
			yield thread.wait(500);
			record("second wait over");
		});
	)",
	R"(
		try { fail(); record("true"); } catch (e) { record("false " + e.message); }
	)",
	"javascript",
	"server.js",
	R"(exportFunction('twice', (x) => x * 2);)",
	"SpiderMonkey",
};

// Both parameterized suites run once with this description, and LanguageName names each instance.
INSTANTIATE_TEST_SUITE_P(JavaScript, CScriptLanguageTest, testing::Values(&g_JavaScript), LanguageName);
INSTANTIATE_TEST_SUITE_P(JavaScript, CScriptLanguageResourceTest, testing::Values(&g_JavaScript), LanguageName);

} // namespace
