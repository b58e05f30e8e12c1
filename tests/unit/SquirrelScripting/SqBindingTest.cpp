// What the Squirrel binding does differently from the others: the sandbox, engine
// classes that scripts can neither extend nor clone, namespace tables, the values
// without an argument form, error reports and the instruction budget.
#include "SqTestFixture.h"

namespace SqTest
{

namespace
{

using CSqBindingTest = CSqFixture;

// The test checks two things: no file, environment, process or loader function reaches scripts,
// and the standard math, string and thread functions are still there.
TEST_F(CSqBindingTest, SandboxHasNoFileOrProcessAccess)
{
	for (const char* name : {"getenv", "system", "dofile", "printf", "loadfile", "remove", "file"})
	{
		SCOPED_TRACE(name);
		// The check builds a script such as !("getenv" in getroottable()), which is true only when
		// the binding left that slot out of the root table.
		EXPECT_TRUE(Check(std::string("!(\"") + name + "\" in getroottable())"));
	}
	// Removing a whole standard library instead of single functions would fail here.
	EXPECT_TRUE(Check("sqrt(16) == 4 && format(\"%d-%s\", 3, \"x\") == \"3-x\" && typeof thread.create == \"function\""));
}

TEST_F(CSqBindingTest, EngineClassesCanNeitherBeExtendedNorClonedWithoutAHook)
{
	// ErrorOf returns the message thrown inside its try block, so these lines compare the
	// binding's exact error text for inheriting and for cloning an engine class.
	EXPECT_EQ(ErrorOf("class Mine extends TestObject {}"), "this class cannot be inherited");
	EXPECT_EQ(ErrorOf("clone TestObject(1)"), "instances of this class cannot be cloned");
	// typeof gives the class name for a vector instance, not "instance".
	EXPECT_TRUE(Check("typeof Vec3(1, 2, 3) == \"Vec3\""));
	// Vectors have a clone hook: the copy is a value of its own.
	EXPECT_TRUE(Check("(function () { local a = Vec3(1, 2, 3); local b = clone a; b.x = 7; return a.x == 1 && b.x == 7 && b.z == 3; })()"));
	// A one-argument constructor leaves y at 0, and the length of (3, 4, 0) is sqrt(9 + 16) = 5.
	// Converting to a string prints each component with three decimals.
	EXPECT_TRUE(Check("Vec3(1).y == 0 && Vec3(3, 4, 0).length == 5 && (\"\" + Vec2(1, 2)) == \"X: 1.000 Y: 2.000\""));
}

TEST_F(CSqBindingTest, MissingAndReadOnlyPropertiesAreMissingIndices)
{
	// An unknown name and a write to a property without a setter give the same missing-index
	// error. This holds on instances and on namespace tables alike.
	EXPECT_EQ(ErrorOf("Vec3().nothing"), "the index 'nothing' does not exist");
	EXPECT_EQ(ErrorOf("Vec3().length = 2"), "the index 'length' does not exist");
	EXPECT_EQ(ErrorOf("testns.nothing"), "the index 'nothing' does not exist");
	EXPECT_EQ(ErrorOf("testns.version = 2"), "the index 'version' does not exist");
	// testns.level = 4 stores 4 in the shared tick counter. tns.tick() reaches the same namespace
	// through its alias and raises the counter to 5.
	ASSERT_TRUE(Run("testns.level = 4; tns.tick();"));
	// version and the global ticks read that same counter, so all three show 5.
	EXPECT_TRUE(Check("testns.level == 5 && tns.version == 5 && ticks == 5"));
	// Defines keep their sign and range: -1 stays negative, and 0xFFFFFFFF arrives as 4294967295
	// rather than wrapping.
	EXPECT_TRUE(Check("TEST_SIGNED == -1 && TEST_UNSIGNED == 4294967295"));
	// New globals are made with the slot operator, as usual in Squirrel.
	EXPECT_NE(ErrorOf("undeclared = 1"), "");
	// The slot operator on :: creates the global in the root table, where a later bare lookup
	// finds it.
	EXPECT_TRUE(Check("(function () { ::declared <- 1; return declared; })() == 1"));
}

TEST_F(CSqBindingTest, ValuesWithoutAnArgumentFormTravelAsReferences)
{
	// A Squirrel table has no argument form of its own, so it is captured as ARGUMENT_SQREF.
	CArgument* pTable = Eval("{a = 1}");
	ASSERT_NE(pTable, nullptr);
	EXPECT_EQ(pTable->GetType(), ARGUMENT_SQREF);
	// Tables, classes, threads, weak references and the print function all take that reference
	// form.
	for (const char* value : {"{a = 1}", "TestObject", "newthread(print)", "getroottable().weakref()", "print"})
	{
		SCOPED_TRACE(value);
		CArgument* pValue = Eval(value);
		ASSERT_NE(pValue, nullptr);
		EXPECT_EQ(pValue->GetType(), ARGUMENT_SQREF);
	}
	// Captured and given back: null, as every value without a wire form.
	m_State.m_Captured.clear();
	// The captured reference comes back through recall as null. The second capture stores that
	// comparison, so index 1 holds true.
	ASSERT_TRUE(Run("capture({a = 1}); local v = recall(0); capture(v == null);"));
	ASSERT_EQ(m_State.m_Captured.size(), 2u);
	EXPECT_TRUE(m_State.m_Captured[1]->ToBoolean());

	// A blob becomes ARGUMENT_BYTES with its length and its set bytes kept.
	CArgument* pBytes = Eval("(function () { local b = blob(3); b[0] = 1; b[2] = 255; return b; })()");
	ASSERT_NE(pBytes, nullptr);
	ASSERT_EQ(pBytes->GetType(), ARGUMENT_BYTES);
	size_t length = 0;
	const uint8_t* pData = pBytes->ToBytes(length);
	ASSERT_EQ(length, 3u);
	EXPECT_EQ(pData[0], 1);
	EXPECT_EQ(pData[2], 255);
	// 2147483647 already counts as a long integer, while one less is a plain integer. So the
	// integer form is chosen only below that value.
	EXPECT_EQ(Eval("2147483647")->GetType(), ARGUMENT_LONGINTEGER);
	EXPECT_EQ(Eval("2147483646")->GetType(), ARGUMENT_INTEGER);
	EXPECT_EQ(Eval("1.5")->GetType(), ARGUMENT_FLOAT);
}

TEST_F(CSqBindingTest, CyclicAndDeepArraysAreCut)
{
	// The array holds itself at index 1. The walk replaces that back reference with UNDEFINED
	// instead of recursing, so the count stays at 2.
	CArgument* pCyclic = Eval("(function () { local a = [1]; a.append(a); return a; })()");
	ASSERT_NE(pCyclic, nullptr);
	ASSERT_EQ(pCyclic->GetType(), ARGUMENT_ARRAY);
	auto* pArray = static_cast<CArgumentArray*>(pCyclic);
	ASSERT_EQ(pArray->GetArrayCount(), 2u);
	EXPECT_EQ(pArray->GetAt(1)->GetType(), ARGUMENT_UNDEFINED);
	// The script nests arrays 1000 deep. Conversion stops at CValueWalk::MAX_DEPTH, so following
	// index 0 downward counts exactly that many array levels.
	CArgument* pDeep = Eval("(function () { local a = []; for (local i = 0; i < 1000; ++i) a = [a]; return a; })()");
	ASSERT_NE(pDeep, nullptr);
	int depth = 0;
	for (CArgument* p = pDeep; p && p->GetType() == ARGUMENT_ARRAY; p = static_cast<CArgumentArray*>(p)->GetAt(0))
		++depth;
	EXPECT_EQ(depth, CValueWalk::MAX_DEPTH);
}

TEST_F(CSqBindingTest, ScriptFunctionsReturnNothingToHandlers)
{
	// register stores the script closure as a CFunction in m_pRegistered.
	ASSERT_TRUE(Run("register(function (x) { record(\"called \" + x); return 5; });"));
	ASSERT_FALSE(m_State.m_pRegistered.IsNull());
	CArguments arguments;
	arguments.AddNumber(3);
	// With a null result pointer the call still runs the body, and the returned 5 is dropped.
	EXPECT_TRUE(m_State.m_pRegistered->Call(arguments, nullptr));
	EXPECT_EQ(m_State.m_Recorded, std::vector<std::string>{"called 3"});
	// Exports ask for the value.
	CReturnValue result;
	// Passing a CReturnValue collects the script's return, which arrives as ARGUMENT_INTEGER.
	EXPECT_TRUE(m_State.m_pRegistered->Call(arguments, &result));
	ASSERT_NE(result.GetReturnArgument(), nullptr);
	EXPECT_EQ(result.GetReturnArgument()->GetType(), ARGUMENT_INTEGER);
}

TEST_F(CSqBindingTest, CompileAndRuntimeErrorsAreReportedWithTheirPlace)
{
	// The syntax error sits on the third line at column 11. The log line also names the file name
	// that was given to Run.
	EXPECT_FALSE(Run("local a = 1;\nlocal b = 2;\nlocal c = ;\n", "broken.nut"));
	ASSERT_FALSE(m_Log.m_Lines.empty());
	EXPECT_EQ(m_Log.Count("sqvm: 'broken.nut' (Ln:3 Col:11) : expression expected.", LOGTYPE_ERROR), 1u)
		<< m_Log.m_Lines.back();
	m_Log.Clear();
	// A thrown string is logged as the error. A stack dump follows, and its first frame names the
	// function, the file and the line.
	EXPECT_FALSE(Run("function inner() { throw \"went wrong\"; }\ninner();\n", "thrower.nut"));
	EXPECT_EQ(m_Log.Count("sqvm: went wrong.", LOGTYPE_ERROR), 1u);
	EXPECT_EQ(m_Log.Count("Stack Dump:", LOGTYPE_ERROR), 1u);
	EXPECT_EQ(m_Log.Count("[1]: function [inner()] thrower.nut line [1]", LOGTYPE_ERROR), 1u);
	// The environment runs on.
	EXPECT_TRUE(Check("true"));
}

TEST_F(CSqBindingTest, RunawayScriptsEndWithAScriptError)
{
	// The budget is one million instructions per entry into the VM. The try/catch around the inner
	// loop shows that the script cannot catch the budget error.
	m_pVM->SetInstructionBudget(1'000'000);
	EXPECT_FALSE(Run("while (true) { try { for (;;) {} } catch (e) {} }"));
	EXPECT_EQ(m_Log.Count("sqvm: script exceeded its instruction budget.", LOGTYPE_ERROR), 1u);
	// Unbounded recursion also ends the run with a failure instead of hanging.
	EXPECT_FALSE(Run("function down(n) { return down(n + 1); } down(0);"));
	// Each entry gets a budget of its own.
	EXPECT_TRUE(Check("(function () { local n = 0; for (local i = 0; i < 100000; ++i) n += i; return n; })() == 4999950000"));
}

} // namespace

} // namespace SqTest
