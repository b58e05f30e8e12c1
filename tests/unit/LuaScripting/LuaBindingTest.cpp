/*
 * Drives the Lua binding through the fixture's Eval, ErrorOf and Run. It covers native argument
 * checks and their messages, property reads and writes, class construction and inheritance, the
 * sandboxed globals, load, per-environment globals, error logging, print, threads and the
 * instruction budget. Each test runs Lua text in the fixture's environment and then inspects the
 * captured values, the counters the test natives bump, or the lines in m_Log.
 */
#include "LuaTestFixture.h"

#include <cstdint>

namespace LuaTest
{

namespace
{

using CLuaBindingTest = CLuaFixture;

// ---- natives and their argument checks ----

TEST_F(CLuaBindingTest, NativesAcceptEveryMaskFormAndReportTheCheckErrors)
{
	// One row per call. A null m_szError means the call must succeed; otherwise ErrorOf must
	// return exactly this text once the position prefix is stripped.
	struct tCase
	{
		const char* m_szCall;
		const char* m_szError; // null when the call succeeds
	};
	// takeInteger accepts 7.9 but rejects '7', so numbers are truncated while strings are not
	// coerced. A table of three numbers passes as a Vector3D, but a table of two does not.
	const tCase cases[] = {
		{"takeBoolean(false)", nullptr},
		{"takeBoolean(0)", "Expected boolean for argument 1"},
		{"takeInteger(7)", nullptr},
		{"takeInteger(7.9)", nullptr},
		{"takeInteger('7')", "Expected integer for argument 1"},
		{"takeFloat(1.5)", nullptr},
		{"takeFloat(true)", "Expected number for argument 1"},
		{"takeString('a')", nullptr},
		{"takeString(1)", "Expected string for argument 1"},
		{"takeFunction(print)", nullptr},
		{"takeFunction({})", "Expected Function for argument 1"},
		{"takeInstance(TestObject(1))", nullptr},
		{"takeInstance(tns.TestChild(1))", nullptr},
		{"takeInstance(Vec3())", "Expected TestObject for argument 1"},
		{"takeVector2D(Vec2(1, 2))", nullptr},
		{"takeVector2D(1)", "Expected Vector2D for argument 1"},
		{"takeVector3D(Vec3(1, 2, 3))", nullptr},
		{"takeVector3D({1, 2, 3})", nullptr},
		{"takeVector3D({1, 2})", "Expected Vector3D for argument 1"},
		{"takeOptional(1)", nullptr},
		{"takeOptional(1, 'x')", "Expected integer for argument 2"},
		{"takeRest(1, 'a', {}, nil)", nullptr},
		{"takeRest()", "Expected integer for argument 1"},
		{"fail()", "failed on purpose"},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_szCall);
		// Eval only proves that the call ran and captured something; the next test checks the
		// actual results.
		if (test.m_szError)
			EXPECT_EQ(ErrorOf(test.m_szCall), test.m_szError);
		else
			EXPECT_NE(Eval(test.m_szCall), nullptr);
	}
}

TEST_F(CLuaBindingTest, NativeResultsReachTheScript)
{
	struct tCase
	{
		const char* m_szCheck;
	};
	// takeOptional(1) gives 11 and takeOptional(1, 2) gives 3, so a missing second argument acts
	// as 10. takeRest gives 4 for four arguments, nil included. tick returns nothing, so
	// select('#') counts 0.
	const tCase cases[] = {
		{"takeInteger(7.9) == 7"},
		{"takeOptional(1) == 11"},
		{"takeOptional(1, 2) == 3"},
		{"takeRest(1, 'a', {}, nil) == 4"},
		{"takeString('a\\0b') == 'a\\0b'"},
		{"takeVector3D({1, 2, 3}).z == 3"},
		{"rawequal(takeInstance(getShared()), getShared())"},
		{"select('#', tick()) == 0"},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_szCheck);
		CArgument* pResult = Eval(test.m_szCheck);
		ASSERT_NE(pResult, nullptr);
		ASSERT_TRUE(pResult->IsBoolean());
		EXPECT_TRUE(pResult->ToBoolean());
	}
}

// ---- properties ----

TEST_F(CLuaBindingTest, PropertiesReadWriteAndRefuseUnknownOrReadOnlyNames)
{
	// Writes to read-only names and to unknown names fail with different messages, and the
	// messages are the same on instances, on the namespace table and on globals.
	EXPECT_EQ(ErrorOf("local o = TestObject(5) o.id = 3"), "property 'id' readonly");
	EXPECT_EQ(ErrorOf("local o = TestObject(5) o.nope = 1"), "property 'nope' not found");
	EXPECT_EQ(ErrorOf("testns.version = 2"), "property 'version' readonly");
	EXPECT_EQ(ErrorOf("testns.missing = 2"), "property 'missing' not found");
	EXPECT_EQ(ErrorOf("ticks = 2"), "property 'ticks' readonly");
	// Calling the global table's __newindex by hand with a number as the table must raise some
	// error rather than succeed.
	EXPECT_NE(ErrorOf("getmetatable(_G).__newindex(5, 'x', 1)"), "");

	// With value set to 8, the sum is 50 only if id reads 42, so any change to TestObject's id
	// changes this expectation.
	CArgument* pResult = Eval("(function() local o = TestObject(5) o.value = 8 return o.value + o.id end)()");
	ASSERT_NE(pResult, nullptr);
	int32_t value = 0;
	pResult->ToNumber(value);
	EXPECT_EQ(value, 50);

	// Namespace properties, through the alias too; ordinary globals still work.
	ASSERT_TRUE(Run("tns.level = 4 newGlobal = testns.level + ticks"));
	EXPECT_EQ(m_State.m_iTicks, 4);
	pResult = Eval("newGlobal");
	ASSERT_NE(pResult, nullptr);
	pResult->ToNumber(value);
	EXPECT_EQ(value, 8);
	// Reading an undefined global still yields nil, instead of the property-not-found error that
	// writes raise.
	pResult = Eval("undefinedGlobal == nil");
	ASSERT_NE(pResult, nullptr);
	EXPECT_TRUE(pResult->ToBoolean());
}

// ---- classes ----

TEST_F(CLuaBindingTest, ClassesConstructInheritAndAnswerIsA)
{
	// TestChild inherits add and value from TestObject and adds twice. is_a follows the _base link
	// upward, so a TestObject is not a TestChild and Vec3 does not match.
	const char* const checks[] = {
		"TestObject(5):add(2) == 7",
		"TestObject().value == 0",
		"tns.TestChild(3):add(1) == 4",
		"tns.TestChild(3).value == 3",
		"tns.TestChild(3):twice() == 6",
		"tns.TestChild(3):is_a(TestObject)",
		"not TestObject(3):is_a(tns.TestChild)",
		"not TestObject(3):is_a(Vec3)",
		"getmetatable(tns.TestChild(1))._base == TestObject",
		"tostring(TestObject(1)):find('TestObject') == 1",
		"tostring(Vec3(1, 2, 3)) == 'X: 1.000 Y: 2.000 Z: 3.000'",
	};
	for (const char* szCheck : checks)
	{
		SCOPED_TRACE(szCheck);
		CArgument* pResult = Eval(szCheck);
		ASSERT_NE(pResult, nullptr);
		ASSERT_TRUE(pResult->IsBoolean());
		EXPECT_TRUE(pResult->ToBoolean());
	}
	// Calling a method through the class with a table or with an instance of the wrong class
	// fails, and so does calling __gc on a table.
	EXPECT_EQ(ErrorOf("TestObject.add({}, 1)"), "'this' is null");
	EXPECT_EQ(ErrorOf("tns.TestChild.twice(TestObject(1))"), "TestChild expected for 'this'");
	EXPECT_EQ(ErrorOf("TestObject.__gc({})"), "TestObject expected, got table");
	// A finaliser called by hand releases the object at once and leaves a dead userdata;
	// the real finaliser later does nothing more.
	m_pScripting->CollectGarbage();
	int destroyed = m_State.m_iDestroyed;
	// The hand-called finaliser releases the object at once, adding one destruction, and o.value
	// then finds no object behind the userdata.
	EXPECT_EQ(ErrorOf("local o = TestObject(1) TestObject.__gc(o) return o.value"), "'this' is null");
	EXPECT_EQ(m_State.m_iDestroyed, destroyed + 1);
	// When the collector later runs the real finaliser on the dead userdata, it must not count a
	// second destruction.
	m_pScripting->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, destroyed + 1);
}

// ---- the sandbox ----

TEST_F(CLuaBindingTest, SandboxHidesDangerousFunctions)
{
	// Each of these process, file and module-loading entries must read as nil in the sandbox.
	const char* const missing[] = {"os.execute", "os.getenv", "os.remove", "os.rename", "os.tmpname", "io.open",
		"io.popen", "io.lines", "io.tmpfile", "require", "dofile", "loadfile", "package"};
	for (const char* szName : missing)
	{
		SCOPED_TRACE(szName);
		CArgument* pResult = Eval(std::string(szName) + " == nil");
		ASSERT_NE(pResult, nullptr);
		EXPECT_TRUE(pResult->ToBoolean());
	}
	// "(x) and true" turns any value other than nil or false into true, so each of these names
	// must exist. _G == _ENV checks that the chunk sees its own global table.
	const char* const present[] = {"string.format", "table.sort", "math.floor", "os.time", "io.write", "utf8.char",
		"coroutine.wrap", "debug.traceback", "_G == _ENV", "thread.create", "math.pi"};
	for (const char* szName : present)
	{
		SCOPED_TRACE(szName);
		CArgument* pResult = Eval(std::string("(") + szName + ") and true");
		ASSERT_NE(pResult, nullptr);
		EXPECT_TRUE(pResult->ToBoolean());
	}
}

TEST_F(CLuaBindingTest, LoadRefusesBinaryChunksAndUsesTheCallingEnvironment)
{
	// string.dump yields a binary chunk. load must refuse it, returning nil plus a message that
	// mentions binary, which select(2, ...) picks out.
	CArgument* pResult = Eval("select(2, load(string.dump(function() end)))");
	ASSERT_NE(pResult, nullptr);
	ASSERT_TRUE(pResult->IsString());
	EXPECT_NE(std::string(pResult->ToString()).find("binary"), std::string::npos);

	// secret becomes a global of this environment, so load without an env argument sees it: 5 + 1
	// = 6.
	pResult = Eval("(function() secret = 5 return load('return secret + 1')() end)()");
	ASSERT_NE(pResult, nullptr);
	int32_t value = 0;
	pResult->ToNumber(value);
	EXPECT_EQ(value, 6);

	// The explicit env table supplies x = 3, and the text chunk loads even though the mode
	// argument is 'b'.
	pResult = Eval("load('return x', 'chunk', 'b', {x = 3})()");
	ASSERT_NE(pResult, nullptr);
	pResult->ToNumber(value);
	EXPECT_EQ(value, 3);

	// The reader is called until it returns nil, and its pieces 'return ' and '4' join into a
	// chunk that returns 4.
	pResult = Eval("(function() local parts = {'return ', '4'} local i = 0 "
				   "return load(function() i = i + 1 return parts[i] end)() end)()");
	ASSERT_NE(pResult, nullptr);
	pResult->ToNumber(value);
	EXPECT_EQ(value, 4);

	// A reader that returns a table is refused, and the message comes back as load's second
	// result.
	pResult = Eval("select(2, load(function() return {} end))");
	ASSERT_NE(pResult, nullptr);
	EXPECT_NE(std::string(pResult->ToString()).find("reader function must return a string"), std::string::npos);
}

TEST_F(CLuaBindingTest, EnvironmentsKeepTheirGlobalsApart)
{
	// A second environment on the same VM. Neither the new global nor the field added to the
	// string table in the first environment may show up here.
	CScriptEnvironment* pOther = m_pVM->CreateEnvironment("other");
	ASSERT_NE(pOther, nullptr);
	ASSERT_TRUE(Run("shared = 1 string.extra = 1"));
	std::string code = "capture(shared == nil, string.extra == nil)";
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<char*>(code.data()), code.size(), CMemoryStream::MODE_READ));
	m_State.m_Captured.clear();
	EXPECT_TRUE(pOther->DoFile(pStream, "other.lua"));
	// Destroying the environment before the checks is fine, because they only read
	// m_State.m_Captured, which capture filled during DoFile.
	pOther->Destroy();
	ASSERT_EQ(m_State.m_Captured.size(), 2u);
	EXPECT_TRUE(m_State.m_Captured[0]->ToBoolean());
	EXPECT_TRUE(m_State.m_Captured[1]->ToBoolean());
}

TEST_F(CLuaBindingTest, DefinesAreIntegersWithTheirSignedness)
{
	// TEST_UNSIGNED keeps 4294967295 instead of wrapping to -1, and both defines arrive as Lua
	// integers.
	CArgument* pResult = Eval("TEST_SIGNED == -1 and TEST_UNSIGNED == 4294967295 and math.type(TEST_SIGNED) == 'integer'");
	ASSERT_NE(pResult, nullptr);
	EXPECT_TRUE(pResult->ToBoolean());
}

// ---- errors ----

TEST_F(CLuaBindingTest, ScriptErrorsAreLoggedAndReportedAsFalse)
{
	// Syntax errors are logged with the chunk name and line. The rest of the message varies, so
	// only the prefix is matched.
	EXPECT_FALSE(Run("local = 1", "broken.lua"));
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR: broken.lua:1:"), 1u);

	EXPECT_FALSE(Run("error('boom')", "runtime.lua"));
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR: runtime.lua:1: boom"), 1u);

	EXPECT_FALSE(Run("\nfail()", "native.lua"));
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR: native.lua:2: failed on purpose"), 1u);

	// When __tostring itself throws, the log falls back to a generic description of the error
	// object.
	EXPECT_FALSE(Run("error(setmetatable({}, {__tostring = function() error('again') end}))"));
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR: (error object is a table value)"), 1u);

	EXPECT_FALSE(Run("error(setmetatable({}, {__tostring = function() return 'described' end}))"));
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR: described"), 1u);

	// Precompiled chunks are refused by DoFile too.
	std::string binary = "\x1bLua";
	// A chunk starting with the precompiled-chunk header is refused and logged, and nothing runs.
	EXPECT_FALSE(Run(binary));
	EXPECT_EQ(m_Log.Count("attempt to load a binary chunk"), 1u);

	// The environment is still usable afterwards.
	EXPECT_NE(Eval("1"), nullptr);
}

TEST_F(CLuaBindingTest, PrintJoinsWithTabsIntoTheLog)
{
	// print turns each argument into text with tostring and joins the pieces with tabs: nil
	// becomes 'nil' and 2.5 stays '2.5'.
	ASSERT_TRUE(Run("print('a', 1, nil, true, 2.5)"));
	EXPECT_EQ(m_Log.Count("a\t1\tnil\ttrue\t2.5"), 1u);
	// Only a script reaching the real globals can make tostring misbehave.
	EXPECT_EQ(ErrorOf("debug.getregistry()[2].tostring = function() return {} end print(1)"),
		"'tostring' must return a string to 'print'");
}

// ---- threads ----

TEST_F(CLuaBindingTest, ThreadWaitResumesFromTimers)
{
	// The first tick runs at once. Each thread.wait(500) is half a second, so two 0.25 updates are
	// needed to resume the thread once.
	ASSERT_TRUE(Run("thread.create(function() tick() thread.wait(500) tick() thread.wait(500) tick() end)"));
	EXPECT_EQ(m_State.m_iTicks, 1);
	m_pTimers->Update(0.25);
	EXPECT_EQ(m_State.m_iTicks, 1);
	m_pTimers->Update(0.25);
	EXPECT_EQ(m_State.m_iTicks, 2);
	// At most four more updates let the second wait expire; the loop stops early once the third
	// tick lands. After that, no timers may remain.
	for (int i = 0; i < 4 && m_State.m_iTicks < 3; ++i)
		m_pTimers->Update(0.25);
	EXPECT_EQ(m_State.m_iTicks, 3);
	EXPECT_EQ(m_pTimers->GetTimerCount(), 0u);
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR"), 0u);
}

TEST_F(CLuaBindingTest, NativesCalledInsideCoroutinesCanCallBackIntoLua)
{
	// reflection.call runs the wrapped Lua function from inside the coroutine: one tick, and 1 + 1
	// = 2 is captured. The second resume finishes the coroutine with another tick, for 2 ticks in
	// total.
	ASSERT_TRUE(Run("local f = reflection.createFunction(function(n) tick() return n + 1 end) "
					"local co = coroutine.create(function() capture(reflection.call(f, 1)) coroutine.yield() tick() end) "
					"coroutine.resume(co) coroutine.resume(co)"));
	EXPECT_EQ(m_State.m_iTicks, 2);
	ASSERT_EQ(m_State.m_Captured.size(), 1u);
	int32_t value = 0;
	m_State.m_Captured[0]->ToNumber(value);
	EXPECT_EQ(value, 2);
}

TEST_F(CLuaBindingTest, RunawayScriptsEndWithAScriptError)
{
	// With one million instructions, both the endless loop under pcall and the one inside a
	// wrapped coroutine make their chunk fail, each adding exactly one logged budget error.
	m_pVM->SetInstructionBudget(1'000'000);
	EXPECT_FALSE(Run("while true do pcall(function () while true do end end) end", "loop.lua"));
	EXPECT_EQ(m_Log.Count("script exceeded its instruction budget", LOGTYPE_ERROR), 1u);
	EXPECT_FALSE(Run("local co = coroutine.wrap(function () while true do end end) co()", "coroutine.lua"));
	EXPECT_EQ(m_Log.Count("script exceeded its instruction budget", LOGTYPE_ERROR), 2u);
	// Each entry gets a budget of its own.
	ASSERT_TRUE(Run("local n = 0 for i = 1, 100000 do n = n + i end capture(n)"));
	// A 100000-step loop finishes and captures its sum, so a budget spent in earlier runs does not
	// carry over.
	EXPECT_EQ(m_State.m_Captured.size(), 1u);
}

} // namespace

} // namespace LuaTest
