// Native extension modules in the real server: modules built against the SDK header
// alone, loaded from server.xml and called from Lua and JavaScript.
#include <string>

#include "ServerTest.h"

namespace QuorrelTest
{
namespace
{

// Starts the real server with a modules element that names shared objects from the test and
// example module directories, and checks what the server prints. StartWithModules writes the
// configuration and starts the server. Has waits for a line of output, so each test lists the
// lines it expects and checks them one by one. One test loads a resource whose Lua, JavaScript and
// Squirrel scripts call the same module. The others cover loading and registration failures, the
// example module and an empty element, and some send "exit" to check the exit status and what
// modules print at shutdown.
std::string ModulePath(const std::string& name)
{
	return std::string(QUORREL_TEST_MODULES_DIR) + "/" + name;
}

// The src path has no file extension, and the loader prints this same path in its "Loaded module"
// and "Error loading module" lines.
std::string ModuleElement(const std::string& name)
{
	return "<module src=\"" + ModulePath(name) + "\"/>";
}

// Each line starts with "lua" so the checks can tell the languages apart. The Counter starts at 3,
// increment makes it 4 and adding 10 makes 14. Setting c to nil and collecting garbage makes the
// module print "counter destroyed at 14" while the server runs. pcall turns m.fail's error into
// false plus a message that contains the module's text.
const char LUA_SCRIPT[] = R"(
local m = module.testmod
local function s(v) return tostring(v) end
print('lua echo ' .. s(m.echo('hi')) .. ' ' .. s(m.echo(42)) .. ' ' .. s(m.echo(true)) .. ' ' .. s(m.echo(2.5)) .. ' ' .. s(m.echo(nil)) .. ' ' .. m.kind(7))
print('lua sum ' .. m.sum(2, 3) .. ' bytes ' .. #m.bytes())
local v = m.values(0)
print(string.format('lua values %g,%g,%g %s %s %s %s %s', v.x, v.y, v.z, s(m.values(1)), s(m.values(4)), m.values(5).ok, s(m.values(6)[2]), s(m.values(7))))
print('lua apply ' .. s(m.apply(function(x) return x * 2 end, 21)))
local add5 = m.makeAdder(5)
print('lua adder ' .. s(add5(10)) .. ' ' .. s(m.apply(add5, 1)))
local c = m.Counter(3)
c:increment()
c.value = c.value + 10
print('lua counter ' .. tostring(c) .. ' ' .. s(c.value))
c = nil
collectAllGarbage()
local ok, err = pcall(m.fail, 'bad input')
print('lua fail ' .. s(ok) .. ' ' .. s(string.find(err, 'module says: bad input', 1, true) ~= nil))
print('lua twin ' .. m.twin())
)";

// The same calls from JavaScript give Counter(4) → 5 → 15. Nothing drops it, so "counter destroyed
// at 15" is checked only after the server exits.
const char JS_SCRIPT[] = R"(
var m = module.testmod;
console.log('js echo ' + m.echo('hi') + ' ' + m.echo(42) + ' ' + m.echo(true) + ' ' + m.echo(2.5) + ' ' + m.echo(null) + ' ' + m.kind(7));
console.log('js sum ' + m.sum(2, 3) + ' bytes ' + m.bytes().length);
var v = m.values(0);
console.log('js values ' + v.x + ',' + v.y + ',' + v.z + ' ' + m.values(4) + ' ' + m.values(5).ok + ' ' + m.values(6)[1] + ' ' + m.values(7));
console.log('js apply ' + m.apply(function(x) { return x * 2; }, 21));
var add5 = m.makeAdder(5);
console.log('js adder ' + add5(10) + ' ' + m.apply(add5, 1));
var c = new m.Counter(4);
c.increment();
c.value = c.value + 10;
console.log('js counter ' + reflection.tostring(c) + ' ' + c.value);
try { m.fail('bad input'); } catch (e) { console.log('js fail ' + (String(e).indexOf('module says: bad input') >= 0)); }
)";

// Squirrel prints whether m.echo(null) equals null instead of the value, and skips values 1, 4 and
// 7. Its Counter goes 5 → 6 → 16.
const char SQUIRREL_SCRIPT[] = R"(
local m = module.testmod;
print("sq echo " + m.echo("hi") + " " + m.echo(42) + " " + m.echo(true) + " " + m.echo(2.5) + " " + (m.echo(null) == null) + " " + m.kind(7));
print("sq sum " + m.sum(2, 3) + " bytes " + m.bytes().len());
local v = m.values(0);
print("sq values " + v.x + "," + v.y + "," + v.z + " " + m.values(5).ok + " " + m.values(6)[1]);
print("sq apply " + m.apply(function(x) { return x * 2; }, 21));
local add5 = m.makeAdder(5);
print("sq adder " + add5(10) + " " + m.apply(add5, 1));
local c = m.Counter(5);
c.increment();
c.value = c.value + 10;
print("sq counter " + c.tostring() + " " + c.value);
try { m.fail("bad input"); } catch (e) { print("sq fail " + (e.find("module says: bad input") != null)); }
)";

class CModuleTest : public CServerTest
{
protected:
	// The configuration must be written before StartServer. rest follows the modules element,
	// which is where tests add their resources.
	void StartWithModules(const std::string& modules, const std::string& rest = "")
	{
		ASSERT_TRUE(m_Server.WriteConfig(Config("<modules>" + modules + "</modules>" + rest)));
		StartServer();
	}
	// Returns false if the line does not appear within the helper's wait.
	bool Has(const std::string& line) { return m_Server.WaitForLine(line); }
};

TEST_F(CModuleTest, ScriptsOfEveryLanguageCallModuleFunctionsClassesAndFunctionValues)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/user/meta.xml",
		"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/>"
		"<script src=\"server.js\" type=\"server\" language=\"javascript\"/>"
		"<script src=\"server.nut\" type=\"server\" language=\"squirrel\"/></meta>"));
	ASSERT_TRUE(m_Server.WriteFile("resources/user/server.lua", LUA_SCRIPT));
	ASSERT_TRUE(m_Server.WriteFile("resources/user/server.js", JS_SCRIPT));
	ASSERT_TRUE(m_Server.WriteFile("resources/user/server.nut", SQUIRREL_SCRIPT));
	// twinmod is loaded next to testmod, so the summary reads 2/2, and the Lua script calls
	// m.twin.
	StartWithModules(ModuleElement("testmod") + ModuleElement("twinmod"), "<resources><resource src=\"user\"/></resources>");

	const std::vector<std::string> expected = {
		"testmod registered",
		"2/2 Modules loaded, 0 failed",
		"lua echo hi 42 true 2.5 nil integer",
		"lua sum 5 bytes 3",
		"lua values 1,2,3 1099511627776 -1 yes 20 1",
		"lua apply 42",
		"lua adder 15 6",
		"lua counter Counter(14) 14",
		"counter destroyed at 14",
		"lua fail false true",
		"lua twin twin",
		"js echo hi 42 true 2.5 null integer",
		"js sum 5 bytes 3",
		"js values 1,2,3 -1 yes 20 1",
		"js apply 42",
		"js adder 15 6",
		"js counter Counter(15) 15",
		"js fail true",
		"sq echo hi 42 true 2.5 true integer",
		"sq sum 5 bytes 3",
		"sq values 1,2,3 yes 20",
		"sq apply 42",
		"sq adder 15 6",
		"sq counter Counter(16) 16",
		"sq fail true",
	};
	// On any miss, the full server output is attached to the failure.
	for (const std::string& line : expected)
		EXPECT_TRUE(Has(line)) << line << "\n" << m_Server.GetOutput(true);
	ASSERT_TRUE(m_Server.SendLine("exit"));
	EXPECT_EQ(m_Server.WaitForExit(), 0);
	// A clean exit lets a registered module run its unregister step, which is expected to report
	// its value.
	EXPECT_NE(m_Server.GetOutput(true).find("testmod unregistered with its value"), std::string::npos) << m_Server.GetOutput(true);
	EXPECT_NE(m_Server.GetOutput(true).find("counter destroyed at 15"), std::string::npos) << m_Server.GetOutput(true);
}

TEST_F(CModuleTest, FailuresAreLoggedCountedAndNeverStopTheServer)
{
	const std::string dir = std::string(QUORREL_TEST_MODULES_DIR);
	// noregmod, the src-less module element, missing, failingmod and twicemod each fail in their
	// own way. twinmod still loads under a non-module element name, giving "1/6 Modules loaded, 5
	// failed", and the skipped element is counted in neither number.
	StartWithModules("<skipped src=\"x\"/>" + ModuleElement("noregmod") + "<module/>" + ModuleElement("missing")
		+ ModuleElement("failingmod") + ModuleElement("twicemod") + "<other src=\"" + ModulePath("twinmod") + "\"/>");
	const std::vector<std::string> expected = {
		"Loading modules...",
		"'RegisterModule' undefined in module noregmod!",
		"Error loading module " + dir + "/noregmod!",
		"Error loading module: attribute src not defined!",
		"Module missing failed to load!",
		"Error loading module " + dir + "/missing!",
		"Module failingmod failed to register: no licence for this server",
		"Module twicemod failed to register: Module already registered",
		"Loaded module " + dir + "/twinmod",
		"1/6 Modules loaded, 5 failed",
	};
	for (const std::string& line : expected)
		EXPECT_TRUE(Has(line)) << line << "\n" << m_Server.GetOutput(true);
	// The raw output must carry the summary in yellow when something failed; with no failures it
	// is green.
	EXPECT_NE(m_Server.GetOutput().find(Yellow("1/6 Modules loaded, 5 failed")), std::string::npos);
	StopServer();
	// Only loaded modules are told at shutdown.
	EXPECT_EQ(m_Server.GetOutput(true).find("failing module unregistered"), std::string::npos);
}

TEST_F(CModuleTest, TheExampleModuleWorksFromLua)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/text/meta.xml",
		"<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>"));
	// Builder('ab') plus times('xy', 2) gives "abxyxy" with length 6. map uppercases "abc" to
	// "ABC". times with -1 raises an error that pcall catches.
	ASSERT_TRUE(m_Server.WriteFile("resources/text/server.lua",
		"local t = module.textutil\n"
		"local b = t.Builder('ab')\n"
		"b:append(t.times('xy', 2))\n"
		"print('text ' .. t.map('abc', function(c) return c:upper() end) .. ' ' .. b.text .. ' ' .. b.length .. ' ' .. tostring(b))\n"
		"local ok, err = pcall(t.times, 'x', -1)\n"
		"print('text error ' .. tostring(string.find(err, 'count must not be negative, got -1', 1, true) ~= nil))\n"));
	// This module comes from QUORREL_EXAMPLE_MODULES_DIR, not from the test modules.
	StartWithModules("<module src=\"" + std::string(QUORREL_EXAMPLE_MODULES_DIR) + "/textutil\"/>",
		"<resources><resource src=\"text\"/></resources>");
	EXPECT_TRUE(Has("text ABC abxyxy 6 abxyxy")) << m_Server.GetOutput(true);
	EXPECT_TRUE(Has("text error true")) << m_Server.GetOutput(true);
	ASSERT_TRUE(m_Server.SendLine("exit"));
	EXPECT_EQ(m_Server.WaitForExit(), 0);
}

TEST_F(CModuleTest, AnEmptyModulesElementCountsNothing)
{
	// With no module entries, both counts stay at zero.
	StartWithModules("");
	EXPECT_NE(m_Server.GetOutput().find(Green("0/0 Modules loaded, 0 failed")), std::string::npos) << m_Server.GetOutput(true);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
