// The reflection tree as JavaScript: natives, properties, namespaces, classes,
// subclasses of engine classes, defines, console and error reports.
#include "JSTestFixture.h"

#include <string>

namespace JSTest
{

namespace
{

using CJSBindingTest = CJSFixture;

// ---- natives, properties and namespaces ----

TEST_F(CJSBindingTest, NativesPropertiesAndNamespacesBehaveAsReflected)
{
	// Each entry is a JavaScript expression that Check must find true; it is printed on failure.
	const char* const checks[] = {
		"takeInstance(getShared()) === getShared()",
		"takeVector3D([1, 2, 3]).z == 3",
		"testns === tns && typeof tns.TestChild == 'function'",
		"(tns.level = 5, testns.level == 5 && tns.version == 5)",
		// Natives' length is their required argument count.
		"makeObject.length == 1 && capture.length == 0 && TestObject.prototype.add.length == 1",
		// Defines are read-only, hidden numbers; unsigned ones keep their value.
		"TEST_SIGNED === -1 && TEST_UNSIGNED === 4294967295 && !Object.keys(global).includes('TEST_SIGNED')",
		"(TEST_SIGNED = 3, TEST_SIGNED === -1)",
		// Natives are read-only, non-enumerable and configurable.
		"(() => { const d = Object.getOwnPropertyDescriptor(global, 'capture');"
		" return !d.writable && !d.enumerable && d.configurable; })()",
		"produce('nothing') === undefined && produce('nullobject') === null",
		"global === globalThis && typeof Reflect.parse == 'function'",
		"toColour(255, 128, 0) == -32768",
	};
	for (const char* szCheck : checks)
		EXPECT_TRUE(Check(szCheck)) << szCheck;

	// Errors come back as message text; a two-element array is refused where a Vector3D is
	// required.
	EXPECT_EQ(ErrorOf("takeVector3D([1, 2])"), "Expected Vector3D for argument 1");
	EXPECT_EQ(ErrorOf("fail()"), "failed on purpose");
	// Only strict mode turns a write to a getter-only property into an error; the sloppy write in
	// the class cases gives an empty error.
	EXPECT_EQ(ErrorOf("(() => { 'use strict'; tns.version = 1; })()"), "setting getter-only property \"version\"");
	// Nested natives see the environment's resource.
	ASSERT_TRUE(Run("noteResource();"));
	// Only the address is compared: noteResource must have stored the resource of the environment
	// that ran it.
	EXPECT_EQ(m_State.m_pLastResource, reinterpret_cast<CResource*>(&m_ResourceA));
}

// ---- classes ----

TEST_F(CJSBindingTest, ClassesConstructWithNewAndRefuseOtherwise)
{
	// Vec3 indexes 0 to 2 map to x, y and z, so a write through [2] reads back as z.
	const char* const checks[] = {
		"new TestObject(5).value == 5 && new TestObject(5).id == 42 && new TestObject(5).add(2) == 7",
		"new Vec3(1, 2, 3)[1] == 2 && new Vec2(4, 5)[0] == 4",
		"(() => { const v = new Vec3(1, 2, 3); v[2] = 9; return v.z == 9; })()",
		"new tns.TestChild(4).twice() == 8 && new tns.TestChild(4).add(1) == 5",
		"new tns.TestChild(1) instanceof TestObject && !(new TestObject(1) instanceof tns.TestChild)",
	};
	for (const char* szCheck : checks)
		EXPECT_TRUE(Check(szCheck)) << szCheck;

	struct tCase
	{
		const char* m_szStatement;
		const char* m_szError;
	};
	// An empty message means the statement raised nothing. The prototype itself is refused by add
	// just like a plain object, and a base TestObject is refused as 'this' for a subclass method.
	const tCase cases[] = {
		{"Vec3(1, 2, 3)", "Constructor Vec3 requires 'new'"},
		{"new Timer()", "Illegal constructor."},
		{"new Vec3(1, 'x')", "Expected number for argument 2"},
		{"new TestObject(1).id = 3", ""},
		{"(() => { 'use strict'; new TestObject(1).id = 3; })()", "setting getter-only property \"id\""},
		{"new TestObject(1).extra = 1", "can't define property \"extra\": Object is not extensible"},
		{"TestObject.prototype.add.call({}, 1)",
			"'add' called on an object that does not implement interface Referenceable."},
		{"TestObject.prototype.add.call(TestObject.prototype, 1)",
			"'add' called on an object that does not implement interface Referenceable."},
		{"tns.TestChild.prototype.twice.call(new TestObject(1))", "TestChild expected for 'this'"},
	};
	for (const tCase& test : cases)
		EXPECT_EQ(ErrorOf(test.m_szStatement), test.m_szError) << test.m_szStatement;
}

TEST_F(CJSBindingTest, ScriptClassesExtendEngineClasses)
{
	// Counter starts at 10, and two steps of add(1) give value 12 and steps 2. Point sums 1 + 2 +
	// 3 = 6, point[2] is 3, and takeVector3D reads x as 1. Together these are the seven captures.
	ASSERT_TRUE(Run(R"(
		class Counter extends TestObject {
			constructor(value) { super(value); this.steps = 0; }
			step() { this.steps++; this.value = this.add(1); return this; }
		}
		const counter = new Counter(10).step().step();
		capture(counter.value, counter.steps, counter instanceof TestObject, takeInstance(counter) === counter);
		class Point extends Vec3 { get sum() { return this.x + this.y + this.z; } }
		const point = new Point(1, 2, 3);
		capture(point.sum, point[2], takeVector3D(point).x);
	)"));
	ASSERT_EQ(m_State.m_Captured.size(), 7u);
	const char* const expected[] = {"12", "2", "true", "true", "6", "3", "1"};
	for (size_t i = 0; i < 7; ++i)
	{
		CArgument* pValue = m_State.m_Captured[i];
		// Booleans become "true"/"false" and numbers their truncated integer; any other type stays
		// empty and fails the comparison.
		std::string text = pValue->IsBoolean() ? (pValue->ToBoolean() ? "true" : "false") : "";
		if (pValue->IsNumber())
		{
			double value = 0;
			pValue->ToNumber(value);
			text = std::to_string(static_cast<int>(value));
		}
		EXPECT_EQ(text, expected[i]) << i;
	}
}

// ---- environments, console and errors ----

TEST_F(CJSBindingTest, EnvironmentsHaveTheirOwnGlobals)
{
	// Only its address is used, so the second environment's resource differs from the fixture's.
	int resourceB = 0;
	auto* pOther = static_cast<CJSScriptEnvironment*>(m_pVM->CreateEnvironment("other"));
	ASSERT_NE(pOther, nullptr);
	pOther->m_pResource = reinterpret_cast<CResource*>(&resourceB);
	// A global and an Object.prototype change made here must not reach "other".
	ASSERT_TRUE(Run("var mine = 1; Object.prototype.polluted = true;"));
	ASSERT_TRUE(Run("capture(typeof mine, ({}).polluted === undefined); noteResource();", "other.js", pOther));
	ASSERT_EQ(m_State.m_Captured.size(), 2u);
	EXPECT_STREQ(m_State.m_Captured[0]->ToString(), "undefined");
	EXPECT_TRUE(m_State.m_Captured[1]->ToBoolean());
	EXPECT_EQ(m_State.m_pLastResource, reinterpret_cast<CResource*>(&resourceB));
	// Engine objects pass between environments as themselves.
	ASSERT_TRUE(Run("keep(new TestObject(3));"));
	// Throws if the object kept from the first environment arrives without its value.
	EXPECT_TRUE(Run("if (getKept().value !== 3) throw new Error('lost');", "other.js", pOther));
	pOther->Destroy();
	// A destroyed environment can no longer run code.
	EXPECT_FALSE(Run("capture(1);", "other.js", pOther));
}

TEST_F(CJSBindingTest, ConsoleLogsItsFirstArgumentAtItsLevel)
{
	ASSERT_TRUE(Run(R"(
		console.log("first", "second");
		console.info(12);
		console.warn({ toString() { return "careful"; } });
		console.error("broken");
		console.assert(true, "not logged");
		console.assert(0, "asserted");
	)"));
	EXPECT_EQ(m_Log.Count("first", LOGTYPE_INFO), 1u);
	// Later arguments are dropped, so "second" never reaches the log.
	EXPECT_EQ(m_Log.Count("second"), 0u);
	EXPECT_EQ(m_Log.Count("12", LOGTYPE_INFO), 1u);
	EXPECT_EQ(m_Log.Count("careful", LOGTYPE_WARN), 1u);
	EXPECT_EQ(m_Log.Count("broken", LOGTYPE_ERROR), 1u);
	EXPECT_EQ(m_Log.Count("not logged"), 0u);
	// console.assert logs its message only for a falsy condition, at error level.
	EXPECT_EQ(m_Log.Count("asserted", LOGTYPE_ERROR), 1u);
	// A Symbol cannot be turned into text, so logging it raises.
	EXPECT_EQ(ErrorOf("console.log(Symbol())"), "can't convert symbol to string");
}

TEST_F(CJSBindingTest, ScriptErrorsAreLoggedWithFileLineAndColumn)
{
	struct tCase
	{
		const char* m_szCode;
		const char* m_szMessage;
		const char* m_szPosition;
	};
	// m_szPosition is matched as part of a logged line, so a prefix without a column checks only
	// file and line. In the first case, two spaces and "throw " put `new` at column 9.
	const tCase cases[] = {
		{"\n\n  throw new Error('thrown');", "Error: thrown", "File: broken.js Line: 3 Column: 9"},
		{"let a = 1;\nlet = = 2;", "SyntaxError", "File: broken.js Line: 2 Column: "},
		{"\nfail();", "Error: failed on purpose", "File: broken.js Line: 2 Column: 1"},
		{"undefinedFunction();", "ReferenceError: undefinedFunction is not defined", "File: broken.js Line: 1"},
		{"function f() { f(); }\nf();", "InternalError: too much recursion", "File: broken.js Line: 1"},
		{"throw 42;", "uncaught exception: 42", "File: broken.js Line: 1"},
	};
	for (const tCase& test : cases)
	{
		// Cleared per case so each count of 1 refers to that case alone.
		m_Log.Clear();
		EXPECT_FALSE(Run(test.m_szCode, "broken.js")) << test.m_szCode;
		EXPECT_EQ(m_Log.Count(test.m_szMessage, LOGTYPE_ERROR), 1u) << test.m_szCode;
		if (test.m_szPosition)
		{
			EXPECT_EQ(m_Log.Count(test.m_szPosition, LOGTYPE_ERROR), 1u) << test.m_szCode;
		}
	}
	// The environment runs on.
	EXPECT_TRUE(Check("true"));
}

} // namespace

} // namespace JSTest
