/*
 * Checks values crossing between Lua and argument values in both directions, using the fixture's
 * Eval and Run and the natives register, capture, produce and getShared. Lua-to-native cases
 * compare the captured type and size. Native-to-Lua cases call a registered Lua function through
 * its CFunction handle. Later tests cover bounded nesting and cycles, errors raised in finalisers,
 * and the identity and lifetime of engine objects, including objects destroyed while Lua still
 * refers to them.
 */
#include "LuaTestFixture.h"

#include <cstdint>
#include <string>

namespace LuaTest
{

namespace
{

using CLuaValuesTest = CLuaFixture;

// A null argument, a non-boolean, or false all count as not true.
bool IsTrue(const CArgument* pArgument)
{
	return pArgument && pArgument->IsBoolean() && pArgument->ToBoolean();
}

// Gives 0 for null or non-number arguments, so a wrong kind shows up as a value mismatch rather
// than a crash.
int64_t IntegerOf(const CArgument* pArgument)
{
	int64_t value = 0;
	if (pArgument && pArgument->IsNumber())
		pArgument->ToNumber(value);
	return value;
}

// ---- Lua → argument values ----

TEST_F(CLuaValuesTest, LuaValuesBecomeTheirArgumentKinds)
{
	// m_iValue is the expected number for numeric results and the expected element count for
	// arrays and maps; the other kinds ignore it.
	struct tCase
	{
		const char* m_szExpression;
		uint8_t m_ucType;
		int64_t m_iValue; // for numbers and container sizes
	};
	// 2147483647 becomes a long integer, while 2147483646 and -2147483648 stay ARGUMENT_INTEGER. A
	// table with keys 1..n is an array, and anything else, including {}, is a map. In the
	// mixed-key map only the number keys 1.5 and 2 survive, so the count is 2. Coroutines and file
	// handles become ARGUMENT_LUAREF.
	const tCase cases[] = {
		{"nil", ARGUMENT_NIL, 0},
		{"false", ARGUMENT_BOOLEAN, 0},
		{"2147483646", ARGUMENT_INTEGER, 2147483646},
		{"-2147483648", ARGUMENT_INTEGER, -2147483648LL},
		{"2147483647", ARGUMENT_LONGINTEGER, 2147483647},
		{"-5000000000", ARGUMENT_LONGINTEGER, -5000000000LL},
		{"4.0", ARGUMENT_DOUBLE, 4},
		{"'a\\0b'", ARGUMENT_STRING, 0},
		{"{1, 2, 3}", ARGUMENT_ARRAY, 3},
		{"{a = 1}", ARGUMENT_MAP, 1},
		{"{}", ARGUMENT_MAP, 0},
		{"{[1.5] = true, [2] = 'x', [true] = 1, [{}] = 2}", ARGUMENT_MAP, 2},
		{"print", ARGUMENT_FUNCTION, 0},
		{"coroutine.create(print)", ARGUMENT_LUAREF, 0},
		{"io.stdout", ARGUMENT_LUAREF, 0},
		{"Vec2(1, 2)", ARGUMENT_VECTOR2D, 0},
		{"Vec3(1, 2, 3)", ARGUMENT_VECTOR3D, 0},
		{"Matrix4x4()", ARGUMENT_MATRIX4X4, 0},
		{"TestObject(1)", ARGUMENT_OBJECT, 0},
		{"tns.TestChild(1)", ARGUMENT_OBJECT, 0},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_szExpression);
		CArgument* pResult = Eval(test.m_szExpression);
		ASSERT_NE(pResult, nullptr);
		EXPECT_EQ(pResult->GetType(), test.m_ucType);
		// Doubles pass IsNumber too, so 4.0 is compared as 4.
		if (pResult->IsNumber())
		{
			EXPECT_EQ(IntegerOf(pResult), test.m_iValue);
		}
		if (pResult->IsArray())
		{
			EXPECT_EQ(static_cast<CArgumentArray*>(pResult)->GetArrayCount(), static_cast<size_t>(test.m_iValue));
		}
		if (pResult->IsMap())
		{
			EXPECT_EQ(static_cast<CArgumentMap*>(pResult)->GetCount(), static_cast<size_t>(test.m_iValue));
		}
	}

	auto* pArray = static_cast<CArgumentArray*>(Eval("{1, 2, 3}"));
	ASSERT_TRUE(pArray && pArray->IsArray());
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(pArray->GetAt(i)->GetType(), ARGUMENT_INTEGER);
		EXPECT_EQ(IntegerOf(pArray->GetAt(i)), static_cast<int64_t>(i + 1));
	}
	auto* pMap = static_cast<CArgumentMap*>(Eval("{[1.5] = true, [2] = 'x', a = 1}"));
	ASSERT_TRUE(pMap && pMap->IsMap());
	// Number keys turn into string keys in the map, so 1.5 is found as "1.5" and 2 as "2".
	EXPECT_NE(pMap->Get("1.5"), nullptr);
	EXPECT_NE(pMap->Get("2"), nullptr);
	EXPECT_EQ(IntegerOf(pMap->Get("a")), 1);

	CArgument* pString = Eval("'a\\0b'");
	size_t length = 0;
	ASSERT_TRUE(pString && pString->IsString());
	// Building the string with an explicit length of 3 keeps the embedded NUL.
	EXPECT_EQ(std::string(pString->ToString(&length), 3), std::string("a\0b", 3));
	EXPECT_EQ(length, 3u);
}

TEST_F(CLuaValuesTest, NestedTablesAreBoundedAndCyclesCut)
{
	// The table's first slot points back to the table itself. It arrives as undefined, while the
	// second slot keeps 5.
	auto* pCycle = static_cast<CArgumentArray*>(Eval("(function() local t = {} t[1] = t t[2] = 5 return t end)()"));
	ASSERT_TRUE(pCycle && pCycle->IsArray());
	ASSERT_EQ(pCycle->GetArrayCount(), 2u);
	EXPECT_EQ(pCycle->GetAt(0)->GetType(), ARGUMENT_UNDEFINED);
	EXPECT_EQ(IntegerOf(pCycle->GetAt(1)), 5);

	// A cycle that passes through an inner array is cut the same way, because self's first element
	// would be t again.
	auto* pMap = static_cast<CArgumentMap*>(Eval("(function() local t = {} t.self = {t} return t end)()"));
	ASSERT_TRUE(pMap && pMap->IsMap());
	auto* pInner = static_cast<CArgumentArray*>(pMap->Get("self"));
	ASSERT_TRUE(pInner && pInner->IsArray());
	EXPECT_EQ(pInner->GetAt(0)->GetType(), ARGUMENT_UNDEFINED);

	// 200 nested tables: 128 of them arrive, the rest is cut off.
	CArgument* pValue = Eval("(function() local t = {} for i = 1, 200 do t = {t} end return t end)()");
	// Counts array levels down to the first non-array, which must be the undefined that replaced
	// the cut remainder.
	int depth = 0;
	while (pValue && pValue->IsArray())
	{
		++depth;
		pValue = static_cast<CArgumentArray*>(pValue)->GetAt(0);
	}
	EXPECT_EQ(depth, CValueWalk::MAX_DEPTH);
	ASSERT_NE(pValue, nullptr);
	EXPECT_EQ(pValue->GetType(), ARGUMENT_UNDEFINED);

	// A table shared at every level would expand to 2^40 values; the conversion stops early.
	EXPECT_NE(Eval("(function() local t = {} for i = 1, 40 do t = {t, t} end return t end)()"), nullptr);
}

// ---- argument values → Lua ----

TEST_F(CLuaValuesTest, FunctionValuesRoundTripAsTheSameFunction)
{
	// A native function handed to Lua and back is the original handle, not a wrapper.
	ASSERT_TRUE(Run("register(produce('function'))"));
	// register stored produce's native function, and Call runs it directly. It adds 40, so 1 gives
	// 41, just as 2 gives 42 in the language suite.
	ASSERT_FALSE(m_State.m_pRegistered.IsNull());
	CArguments arguments;
	arguments.AddNumber(1);
	CReturnValue result;
	EXPECT_TRUE(m_State.m_pRegistered->Call(arguments, &result));
	EXPECT_EQ(IntegerOf(result.GetReturnArgument()), 41);
	// A null dynamic_cast shows the handle is not a CLuaFunction wrapping a Lua closure.
	EXPECT_EQ(dynamic_cast<CLuaFunction*>(m_State.m_pRegistered.GetPointer()), nullptr);
}

TEST_F(CLuaValuesTest, LuaReferencesPushBackTheSameValue)
{
	// co and io.stdout arrive as ARGUMENT_LUAREF. The registered function uses rawequal to check
	// that pushing them back yields the identical Lua values.
	ASSERT_TRUE(Run("co = coroutine.create(print) register(function(a, b) return rawequal(a, co) and rawequal(b, io.stdout) end) capture(co, io.stdout)"));
	ASSERT_EQ(m_State.m_Captured.size(), 2u);
	CArguments arguments;
	// One reference goes in as a clone and the other as the captured argument itself, so both must
	// push back the same value.
	arguments.AddAndOwn(m_State.m_Captured[0]->Clone());
	arguments.Add(m_State.m_Captured[1]);
	CReturnValue result;
	EXPECT_TRUE(m_State.m_pRegistered->Call(arguments, &result));
	EXPECT_TRUE(IsTrue(result.GetReturnArgument()));
}

// ---- Lua functions called from native code ----

TEST_F(CLuaValuesTest, LuaFunctionsRunFromNativeCodeInTheirEnvironment)
{
	int resource = 0;
	// noteResource records the environment's resource into m_State.m_pLastResource, and the test
	// only compares that pointer, to prove the call ran in the registering environment.
	m_pEnvironment->m_pResource = reinterpret_cast<CResource*>(&resource);
	ASSERT_TRUE(Run("register(function(a, b) noteResource() return a .. b end)"));
	// Cleared so the check below sees only what this call records.
	m_State.m_pLastResource = nullptr;
	CArguments arguments;
	arguments.AddString("x");
	arguments.AddString("y");
	CReturnValue result;
	ASSERT_TRUE(m_State.m_pRegistered->Call(arguments, &result));
	ASSERT_NE(result.GetReturnArgument(), nullptr);
	EXPECT_STREQ(result.GetReturnArgument()->ToString(), "xy");
	EXPECT_EQ(m_State.m_pLastResource, reinterpret_cast<CResource*>(&resource));
	// Call also succeeds when given no result holder.
	EXPECT_TRUE(m_State.m_pRegistered->Call(arguments, nullptr));

	// Errors stay in Lua: logged, reported as false.
	ASSERT_TRUE(Run("register(function() error('inside') end)"));
	// The Lua error is logged with its chunk and line, and Call reports false instead of letting
	// the error reach native code.
	EXPECT_FALSE(m_State.m_pRegistered->Call(arguments, &result));
	EXPECT_EQ(m_Log.Count("SCRIPT ERROR: test.lua:1: inside"), 1u);

	// Once its environment is gone the function is not run any more.
	ASSERT_TRUE(Run("register(function() tick() end)"));
	// TearDown passes m_pEnvironment on, so it is cleared right after Destroy.
	m_pEnvironment->Destroy();
	m_pEnvironment = nullptr;
	EXPECT_FALSE(m_State.m_pRegistered->Call(arguments, nullptr));
	EXPECT_EQ(m_State.m_iTicks, 0);
}

TEST_F(CLuaValuesTest, DeepArgumentsArriveBounded)
{
	ASSERT_TRUE(Run("register(function(v) local d = 0 while type(v) == 'table' do d = d + 1 v = v[1] end return d end)"));
	// Builds 200 nested arrays, the root plus 199 children, each owned by its parent. The root's
	// ownership then passes to arguments.
	auto* pRoot = new CArgumentArray();
	CArgumentArray* pLevel = pRoot;
	for (int i = 1; i < 200; ++i)
	{
		auto* pChild = new CArgumentArray();
		pLevel->AddAndOwn(pChild);
		pLevel = pChild;
	}
	CArguments arguments;
	arguments.AddAndOwn(pRoot);
	CReturnValue result;
	ASSERT_TRUE(m_State.m_pRegistered->Call(arguments, &result));
	// The Lua function counts table levels, and pushing stops at CValueWalk::MAX_DEPTH, so that is
	// the depth it reports.
	EXPECT_EQ(IntegerOf(result.GetReturnArgument()), CValueWalk::MAX_DEPTH);
}

TEST_F(CLuaValuesTest, FinaliserErrorsNeverEscapeIntoNativeCode)
{
	// Each call allocates 2000 small tables, so calls from native code can trigger collection
	// steps that run pending finalisers.
	ASSERT_TRUE(Run("register(function() local t = {} for i = 1, 2000 do t[i] = {i} end return #t end)"));
	// The collector may already run some of these finalisers inside this chunk, which
	// then fails with their error; either way nothing may escape into native code.
	Run("for i = 1, 20 do setmetatable({}, {__gc = function() error('in gc') end}) end");
	CArguments arguments;
	for (int i = 0; i < 20; ++i)
		m_State.m_pRegistered->Call(arguments, nullptr);
	m_pScripting->CollectGarbage();
	// At least one finaliser error was logged, and the environment must still evaluate afterwards.
	EXPECT_GE(m_Log.Count("in gc"), 1u);
	EXPECT_NE(Eval("1"), nullptr);
}

// ---- object identity and lifetime ----

TEST_F(CLuaValuesTest, ObjectKeepsItsUserDataWhileAlive)
{
	EXPECT_TRUE(IsTrue(Eval("rawequal(getShared(), getShared())")));
	// A collection between the two fetches must not replace the userdata while a local still holds
	// it.
	EXPECT_TRUE(IsTrue(Eval("(function() local a = getShared() collectgarbage() return rawequal(a, getShared()) end)()")));
	// Two objects never share a userdata.
	EXPECT_TRUE(IsTrue(Eval("not rawequal(TestObject(1), TestObject(1))")));
}

TEST_F(CLuaValuesTest, LuaKeepsObjectsAliveUntilCollected)
{
	// Two globals share one object. Only after both are nil can the collector destroy it, so the
	// count moves from 0 to 1 only after the second assignment.
	ASSERT_TRUE(Run("keep = TestObject(1) keepToo = keep"));
	m_pScripting->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 0);
	ASSERT_TRUE(Run("keep = nil"));
	m_pScripting->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 0);
	ASSERT_TRUE(Run("keepToo = nil"));
	m_pScripting->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 1);

	// A native object that Lua merely saw is not kept by Lua.
	ASSERT_TRUE(Run("getShared()"));
	m_pScripting->CollectGarbage();
	// After collection the shared object's count is back to 1, so the userdata Lua made for it
	// holds no reference of its own.
	EXPECT_EQ(m_State.m_pShared->GetRefCount(), 1);
}

TEST_F(CLuaValuesTest, ObjectFetchedDuringFinalisationStaysUsable)
{
	// The sentinel is finalised first (finalisers run in reverse order of creation) and
	// fetches the object again while its old userdata waits for its own finaliser.
	ASSERT_TRUE(Run("(function() local old = getShared() end)() "
					"setmetatable({}, {__gc = function() again = getShared() end}) "
					"collectgarbage() collectgarbage()"));
	// again was fetched inside a finaliser, yet it must still work and be the same userdata that
	// getShared returns now.
	EXPECT_TRUE(IsTrue(Eval("again ~= nil and again.value == 9")));
	EXPECT_TRUE(IsTrue(Eval("rawequal(again, getShared())")));
}

TEST_F(CLuaValuesTest, DestroyedObjectReadsAsNil)
{
	ASSERT_TRUE(Run("keep = TestObject(3) capture(keep)"));
	ASSERT_EQ(m_State.m_Captured.size(), 1u);
	// The raw pointer is taken before the capture list is cleared. Obliterate then destroys the
	// object while the global keep still names its userdata.
	CBaseObject* pObject = m_State.m_Captured[0]->ToObject();
	m_State.m_Captured.clear();
	pObject->Obliterate();
	EXPECT_EQ(m_State.m_iDestroyed, 1);

	CArgument* pResult = Eval("keep");
	ASSERT_NE(pResult, nullptr);
	// The userdata of a destroyed object reads as nil and method access finds no object.
	// Collecting that userdata later destroys nothing a second time.
	EXPECT_EQ(pResult->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(ErrorOf("return keep.value"), "'this' is null");
	ASSERT_TRUE(Run("keep = nil collectgarbage()"));
	EXPECT_EQ(m_State.m_iDestroyed, 1);
}

TEST_F(CLuaValuesTest, ForeignUserDataIsNeverReadAsAnObject)
{
	// Even dressed in an engine class table, a file handle is not an engine object.
	ASSERT_TRUE(Run("debug.setmetatable(io.stdout, TestObject)"));
	EXPECT_EQ(ErrorOf("takeInstance(io.stdout)"), "Expected TestObject for argument 1");
	EXPECT_EQ(ErrorOf("return io.stdout.value"), "'this' is null");
	CArgument* pResult = Eval("io.stdout");
	ASSERT_NE(pResult, nullptr);
	EXPECT_EQ(pResult->GetType(), ARGUMENT_LUAREF);
	// Running the TestObject finaliser on a file handle must return without an error.
	EXPECT_TRUE(Run("TestObject.__gc(io.stdout)"));
}

// ---- the value classes ----

TEST_F(CLuaValuesTest, VectorAndMatrixClassesWorkFromLua)
{
	// Vec3(1) fills only x. With factor 2, interpolate stops at x = 10 while extrapolate goes on
	// to x = 20. Translating the origin gives (1, 2, 3) back.
	const char* const checks[] = {
		"Vec3(1, 2, 3):distance(Vec3(1, 2, 5)) == 2",
		"Vec3(3, 4, 0).length == 5",
		"Vec3(1).x == 1 and Vec3(1).y == 0",
		"(function() local v = Vec3() v.x = 5 return v.x end)() == 5",
		"Vec2(0, 0):interpolate(Vec2(10, 0), 2).x == 10",
		"Vec2(0, 0):extrapolate(Vec2(10, 0), 2).x == 20",
		"(function() local m = Matrix4x4() m:setTranslate(Vec3(1, 2, 3)) "
		"local p = m:transformCoordinate(Vec3(0, 0, 0)) return p.x == 1 and p.y == 2 and p.z == 3 end)()",
		"Matrix4x4():getElement(0) == 1 and Matrix4x4().m44 == 1",
	};
	for (const char* szCheck : checks)
	{
		SCOPED_TRACE(szCheck);
		EXPECT_TRUE(IsTrue(Eval(szCheck)));
	}
	// getElement accepts 0 to 15, so 16 is refused. The Vec3 constructor checks its argument
	// types, and length is read-only.
	EXPECT_EQ(ErrorOf("Matrix4x4():getElement(16)"), "invalid index");
	EXPECT_EQ(ErrorOf("Vec3(1, 'x')"), "Expected number for argument 2");
	EXPECT_EQ(ErrorOf("Vec3(1, 2, 3).length = 1"), "property 'length' readonly");
}

} // namespace

} // namespace LuaTest
