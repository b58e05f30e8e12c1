// Resources of the three languages side by side: each calls the others' exports with
// every kind of value and handles events that another language triggers, and a
// Squirrel handler prevents an event's default as a Lua one does.
#include "Engine/VantorScripting.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/ResourceFixture.h"
#include "SquirrelScripting/SqScripting.h"

namespace ResourceTest
{

namespace
{

class CCrossLanguageTest : public CResourceFixture
{
protected:
	void SetUp() override
	{
		CResourceFixture::SetUp();
		// A fatal failure inside the fixture's SetUp only returns from that function, so it is
		// checked here before the manager is used.
		ASSERT_FALSE(HasFatalFailure());
		// The fixture's hub has Lua already.
		CScripting* pScripting = m_pManager->GetScripting();
		// Both VMs join the fixture's hub under their own ids, and their classes are defined
		// before the test body writes or starts any resource.
		for (CScriptingVM* pVM : {NewJSScripting(pScripting), NewSqScripting(pScripting)})
		{
			ASSERT_TRUE(pScripting->AddVM(pVM->GetId(), pVM));
			ASSERT_TRUE(pVM->DefineClasses());
		}
	}

	void WriteScript(const std::string& name, const char* language, const char* file, const std::string& code,
		const std::string& extraMeta = "")
	{
		// The meta file lists one server script in the given language, with extraMeta, such as
		// dependency elements, placed before it; the code is written under the given file name.
		WriteResource(name,
			std::string("<meta>") + extraMeta + "<script src=\"" + file + "\" type=\"server\" language=\"" + language
				+ "\"/></meta>",
			{{file, code}});
	}
};

// The exports: each returns what it is given.
const char g_szLuaLibrary[] = R"(
addEvent("OnCross")
exportFunction("echo", function (v) return v end)
addEventHandler("OnCross", function (event, action, b, i, f, s, arr, map, vec, res, fn)
	print("lua got " .. action .. " " .. tostring(b) .. " " .. i .. " " .. f .. " " .. s .. " " .. #arr .. " "
		.. map.a .. " " .. vec.y .. " " .. res.name .. " " .. fn(4))
end)
)";

// Same export and handler as the Lua library. OnCross itself is added only by the Lua library's
// addEvent, which is why jslib and sqlib list lualib as a dependency.
const char g_szJSLibrary[] = R"(
exportFunction("echo", (v) => v);
addEventHandler("OnCross", (event, action, b, i, f, s, arr, map, vec, res, fn) => {
	console.log("js got " + [action, b, i, f, s, arr.length, map.a, vec.y, res.name, fn(4)].join(" "));
});
)";

// This is the only handler that prevents the default, and only for the action "stop"; it then
// prints what isDefaultPrevented reports.
const char g_szSquirrelLibrary[] = R"(
exportFunction("echo", function (v) { return v; });
addEventHandler("OnCross", function (event, action, b, i, f, s, arr, map, vec, res, fn) {
	print("sq got " + action + " " + b + " " + i + " " + f + " " + s + " " + arr.len() + " " + map.a + " " + vec.y
		+ " " + res.name + " " + fn(4));
	if (action == "stop") {
		event.preventDefault();
		print("sq prevented " + event.isDefaultPrevented());
	}
});
)";

// Squirrel calls the Lua and JavaScript exports with every kind and checks what comes back.
const char g_szSquirrelDriver[] = R"(
local bytes = blob(2);
bytes[0] = 7;
local cases = [
	["null", null, @(v) v == null],
	["boolean", true, @(v) v == true],
	["integer", 42, @(v) v == 42],
	["long", 5000000000, @(v) v == 5000000000],
	["float", 1.5, @(v) v == 1.5],
	["string", "text", @(v) v == "text"],
	["array", [1, "two", [3]], @(v) v.len() == 3 && v[1] == "two" && v[2][0] == 3],
	["vector", Vec3(1, 2, 3), @(v) v instanceof Vec3 && v.y == 2],
	["object", findResourceByName("sqdriver"), @(v) v == findResourceByName("sqdriver")],
	["function", @(x) x + 1, @(v) v(1) == 2],
	["bytes", bytes, @(v) (v instanceof blob || typeof v == "string") && v.len() == 2 && v[0] == 7],
];
foreach (library in ["lualib", "jslib"]) {
	local echo = findResourceByName(library).getExport("echo");
	foreach (c in cases) {
		local result = "FAILED";
		try {
			if (c[2](echo(c[1])))
				result = "ok";
		} catch (e) {
			result = "FAILED: " + e;
		}
		print("sq->" + library + " " + c[0] + " " + result);
	}
}
)";

// Lua and JavaScript call the Squirrel export.
const char g_szLuaDriver[] = R"(
local echo = findResourceByName("sqlib"):getExport("echo")
local cases = {
	{"boolean", true, function (v) return v == true end},
	{"integer", 42, function (v) return math.type(v) == "integer" and v == 42 end},
	{"float", 1.5, function (v) return v == 1.5 end},
	{"string", "text", function (v) return v == "text" end},
	{"array", {1, "two", {3}}, function (v) return #v == 3 and v[2] == "two" and v[3][1] == 3 end},
	{"vector", Vec3(1, 2, 3), function (v) return v.y == 2 end},
	{"object", findResourceByName("luadriver"), function (v) return rawequal(v, findResourceByName("luadriver")) end},
	{"function", function (x) return x + 1 end, function (v) return v(1) == 2 end},
	-- A table has no Squirrel equivalent: it arrives as a table and comes back as nothing.
	{"map", {a = 1}, function (v) return v == nil end},
}
for _, c in ipairs(cases) do
	local ok, same = pcall(function () return c[3](echo(c[2])) end)
	print("lua->sqlib " .. c[1] .. " " .. ((ok and same) and "ok" or ("FAILED " .. tostring(same))))
end
print("lua trigger go " .. tostring(triggerEvent("OnCross", nil, "go", true, 42, 1.5, "text", {1, "two"}, {a = 1},
	Vec3(1, 2, 3), findResourceByName("luadriver"), function (x) return x * 2 end)))
print("lua trigger stop " .. tostring(triggerEvent("OnCross", nil, "stop", false, 1, 0.5, "t", {}, {a = 2},
	Vec3(), findResourceByName("luadriver"), function (x) return x end)))
)";

// Bytes go out as an ArrayBuffer, and the check reads the echoed value's length and first byte
// back through a Uint8Array.
const char g_szJSDriver[] = R"(
const echo = findResourceByName("sqlib").getExport("echo");
const cases = [
	["boolean", true, (v) => v === true],
	["integer", 42, (v) => v === 42],
	["string", "text", (v) => v === "text"],
	["array", [1, "two", [3]], (v) => v.length == 3 && v[1] === "two" && v[2][0] === 3],
	["vector", new Vec3(1, 2, 3), (v) => v instanceof Vec3 && v.y == 2],
	["function", (x) => x + 1, (v) => v(1) === 2],
	["bytes", new Uint8Array([7, 0]).buffer, (v) => v.byteLength == 2 && new Uint8Array(v)[0] == 7],
];
for (const [name, value, check] of cases) {
	let result;
	try { result = check(echo(value)) ? "ok" : "FAILED"; } catch (e) { result = "FAILED " + e; }
	console.log("js->sqlib " + name + " " + result);
}
)";

TEST_F(CCrossLanguageTest, ResourcesCallEachOthersExportsAndHandleEachOthersEvents)
{
	WriteScript("lualib", "lua", "lib.lua", g_szLuaLibrary);
	// The libraries are written before the drivers because every driver calls their exports and
	// triggers their event as soon as it runs.
	WriteScript("jslib", "javascript", "lib.js", g_szJSLibrary, "<dependency src=\"lualib\"/>");
	WriteScript("sqlib", "squirrel", "lib.nut", g_szSquirrelLibrary, "<dependency src=\"lualib\"/>");
	const std::string libraries = "<dependency src=\"lualib\"/><dependency src=\"jslib\"/><dependency src=\"sqlib\"/>";
	WriteScript("sqdriver", "squirrel", "driver.nut", g_szSquirrelDriver, libraries);
	WriteScript("luadriver", "lua", "driver.lua", g_szLuaDriver, libraries);
	WriteScript("jsdriver", "javascript", "driver.js", g_szJSDriver, libraries);
	Refresh();
	ASSERT_TRUE(Start("sqdriver"));
	ASSERT_TRUE(Start("jsdriver"));
	// luadriver starts last, and its two triggerEvent calls must reach the handlers of all three
	// libraries.
	ASSERT_TRUE(Start("luadriver"));

	for (const char* library : {"lualib", "jslib"})
	{
		// Squirrel round-trips all eleven kinds through both the Lua and the JavaScript export.
		for (const char* kind : {"null", "boolean", "integer", "long", "float", "string", "array", "vector", "object",
				 "function", "bytes"})
			EXPECT_TRUE(HasLog(std::string("sq->") + library + " " + kind + " ok")) << library << " " << kind;
	}
	// Lua's map case counts as ok when the table comes back as nil, since Squirrel has no
	// equivalent.
	for (const char* kind : {"boolean", "integer", "float", "string", "array", "vector", "object", "function", "map"})
		EXPECT_TRUE(HasLog(std::string("lua->sqlib ") + kind + " ok")) << kind;
	// The JavaScript driver covers seven kinds; null, long, float and object are not among its
	// cases.
	for (const char* kind : {"boolean", "integer", "string", "array", "vector", "function", "bytes"})
		EXPECT_TRUE(HasLog(std::string("js->sqlib ") + kind + " ok")) << kind;

	// Every language's handler sees every kind a Lua script triggers the event with.
	EXPECT_TRUE(HasLog("lua got go true 42 1.5 text 2 1 2.0 luadriver 8"));
	// Lua writes the float vec.y as 2.0, while JavaScript and Squirrel write 2. The last field, 8,
	// is fn(4) through the driver's x * 2 function, and 2 is the length of the array.
	EXPECT_TRUE(HasLog("js got go true 42 1.5 text 2 1 2 luadriver 8"));
	EXPECT_TRUE(HasLog("sq got go true 42 1.5 text 2 1 2 luadriver 8"));
	// triggerEvent answers whether a handler prevented the default; here only the
	// Squirrel one does.
	EXPECT_TRUE(HasLog("lua trigger go false"));
	// Printed inside the Squirrel handler right after preventDefault, before the trigger returns
	// to Lua.
	EXPECT_TRUE(HasLog("sq prevented true"));
	EXPECT_TRUE(HasLog("lua trigger stop true"));
	// No line of the log may be an error, which also catches failures that the printed results
	// above don't show.
	for (const auto& [type, line] : m_Log)
		EXPECT_NE(type, LOGTYPE_ERROR) << line;
}

TEST_F(CCrossLanguageTest, BrokenSquirrelResourcesFailToStartWhileTheOthersRunOn)
{
	WriteScript("fine", "lua", "fine.lua", "print('fine is running')");
	WriteScript("syntax", "squirrel", "syntax.nut", "local a = 1;\nlocal b = ;\n");
	// This script compiles but throws while its top-level code runs, after printing.
	WriteScript("throws", "squirrel", "throws.nut", "print(\"before\");\nthrow \"gave up\";\n");
	Refresh();
	ASSERT_TRUE(Start("fine"));
	EXPECT_FALSE(Start("syntax"));
	// The compile error carries the script's path under /resources together with the line and
	// column.
	EXPECT_TRUE(HasLog("sqvm: '/resources/syntax/syntax.nut' (Ln:2 Col:11) : expression expected.", LOGTYPE_ERROR));
	EXPECT_FALSE(Start("throws"));
	// A runtime throw logs its message and then a stack dump, both as errors.
	EXPECT_TRUE(HasLog("sqvm: gave up.", LOGTYPE_ERROR));
	EXPECT_TRUE(HasLog("Stack Dump:", LOGTYPE_ERROR));
	// The Lua resource keeps running after both Squirrel resources fail to start.
	EXPECT_TRUE(Find("fine")->IsRunning());
	EXPECT_FALSE(Find("syntax")->IsRunning());
	EXPECT_FALSE(Find("throws")->IsRunning());
}

} // namespace

} // namespace ResourceTest
