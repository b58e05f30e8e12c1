// Squirrel in the suite every language passes.
#include "SquirrelScripting/SqScripting.h"
#include "Support/ScriptLanguage.h"

namespace
{

using namespace TestSupport;

// The values follow the fields of tScriptLanguage in order. The shared suite fills in the
// placeholders in the two format strings. Several checks expect null where Squirrel has no
// matching form: undefined, nullobject, table, vector4d, jsvalue and sqref. The longinteger check
// expects an integer holding -5000000000, which a 32-bit integer cannot represent. m41 reads the
// fourth row and first column, which FunctionProduce sets to 5 through m[3][0]. The event handler
// is added under the lower-case name, so the hub must match it to OnScriptEvent.
const tScriptLanguage g_Squirrel = {
	"Squirrel",
	"test.nut",
	NewSqScripting,
	"capture({expression});",
	"(function (v) { return {check}; })(produce(\"{kind}\"))",
	{
		{"nil", "v == null"},
		{"undefined", "v == null"},
		{"boolean", "v == true"},
		{"string", "v == \"a\\x00b\" && v.len() == 3"},
		{"utf8", "v == \"\\xC3\\xA9t\\xC3\\xA9\""},
		{"latin1", "v == \"\\xE9t\\xE9\""},
		{"bytes", "v instanceof blob && v.len() == 3 && v[0] == 1 && v[1] == 0 && v[2] == 255"},
		{"integer", "typeof v == \"integer\" && v == -7"},
		{"longinteger", "typeof v == \"integer\" && v == -5000000000"},
		{"float", "typeof v == \"float\" && v == 1.5"},
		{"double", "v == 2.25"},
		{"object", "v == getShared() && v.value == 9"},
		{"nullobject", "v == null"},
		{"vector2d", "v instanceof Vec2 && v.x == 1 && v.y == 2"},
		{"vector3d", "typeof v == \"Vec3\" && v.x == 1 && v.y == 2 && v.z == 3"},
		{"matrix", "v instanceof Matrix4x4 && v.m11 == 1 && v.m41 == 5 && v.m44 == 1"},
		{"array", "v.len() == 3 && v[0] == 1 && v[1] == \"two\" && v[2][0] == 3"},
		{"map", "v.a == 1 && v.b == \"x\""},
		{"function", "typeof v == \"function\" && v(2) == 42"},
		{"table", "v == null"},
		{"vector4d", "v == null"},
		{"jsvalue", "v == null"},
		{"sqref", "v == null"},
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
		record("" + triggerEvent("OnScriptEvent", null, "go", 1));
		record("" + triggerEvent("OnScriptEvent", null, "stop", 2));
		try { triggerEvent("OnScriptEvent", 5); record("true"); } catch (e) { record("false " + e); }
	)",
	R"(
		addEventHandler("OnThingHappened", function (event, thing) { throw "handler broke"; });
		addEventHandler("OnThingHappened", function (event, thing) { record("thing " + thing.value); });
	)",
	"sqvm: handler broke.",
	R"(
		local runs = 0;
		local interval = null;
		interval = setInterval(function (tag) {
			runs++;
			record("interval " + tag + " " + runs);
			if (runs == 3) record("" + clearInterval(interval));
		}, 100, "x");
		setTimeout(function () { record("timeout"); }, 250);
		setImmediate(function (a, b) { record("immediate " + a + b); }, "p", "q");
		local cancelled = setTimeout(function () { record("cancelled"); }, 0);
		record("" + clearImmediate(cancelled) + " " + clearTimeout(cancelled));
	)",
	R"(setInterval(function () { record("left over"); }, 0);)",
	R"(
		thread.create(function () {
			record("started");
			thread.wait(500);
			record("first wait over");
			thread.wait(500);
			record("second wait over");
		});
	)",
	R"(
		try { fail(); record("true"); } catch (e) { record("false " + e); }
	)",
	"squirrel",
	"server.nut",
	R"(exportFunction("twice", function (x) { return x * 2; });)",
	"Squirrel",
};

// Both parameterised suites run with this one language entry, and LanguageName turns it into the
// test name.
INSTANTIATE_TEST_SUITE_P(Squirrel, CScriptLanguageTest, testing::Values(&g_Squirrel), LanguageName);
INSTANTIATE_TEST_SUITE_P(Squirrel, CScriptLanguageResourceTest, testing::Values(&g_Squirrel), LanguageName);

} // namespace
