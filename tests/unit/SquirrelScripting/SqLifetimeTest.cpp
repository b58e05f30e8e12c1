// Identity and lifetime of engine objects in Squirrel: one instance per object while
// it lives, the object kept alive by its instance and released when the instance goes,
// and no use after free when the resource stops, the native side goes first or the
// VM goes.
#include "SqTestFixture.h"

namespace SqTest
{

namespace
{

using CSqLifetimeTest = CSqFixture;

TEST_F(CSqLifetimeTest, ObjectsOnlyScriptsHoldGoWithTheirInstances)
{
	ASSERT_TRUE(Run(R"(
		::held <- makeObject(1);
		for (local i = 0; i < 100; ++i) makeObject(i);
		for (local i = 0; i < 100; ++i) TestObject(i);
		local a = [], b = [];
		a.append(b); b.append(a); a.append(makeObject(3));
	)"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 201);
	EXPECT_TRUE(Check("held.value == 1"));
	ASSERT_TRUE(Run("::held = null;"));
	EXPECT_EQ(m_State.m_iDestroyed, 202);
}

TEST_F(CSqLifetimeTest, AnObjectHasOneInstanceWhileEitherSideHoldsIt)
{
	ASSERT_TRUE(Run("keep(testns.TestChild(5)); ::shared <- getShared();"));
	EXPECT_TRUE(Check("getKept() == getKept() && getKept() instanceof TestObject && getKept().twice() == 10"));
	EXPECT_TRUE(Check("getShared() == shared && takeInstance(shared) == shared"));
	EXPECT_EQ(m_State.m_iDestroyed, 0);
	ASSERT_TRUE(Run("drop();"));
	EXPECT_EQ(m_State.m_iDestroyed, 1);

	// The script holds it after native code let go: still the same object.
	ASSERT_TRUE(Run("keep(makeObject(7)); ::again <- getKept(); drop();"));
	EXPECT_EQ(m_State.m_iDestroyed, 1);
	EXPECT_TRUE(Check("again.value == 7 && takeInstance(again) == again"));
	ASSERT_TRUE(Run("::again = null;"));
	EXPECT_EQ(m_State.m_iDestroyed, 2);
}

TEST_F(CSqLifetimeTest, NativeObjectDestroyedFirstLeavesAnEmptyInstance)
{
	int destroyed = 0;
	auto* pObject = new CTestObject(m_State.m_pObjectClass, 3, &destroyed);
	m_State.m_pKept = pObject;
	pObject->Release();
	ASSERT_TRUE(Run("::stale <- getKept(); stale.value;"));
	m_State.m_pKept.GetPointer()->AddRef();
	m_State.m_pKept = nullptr;
	pObject->Obliterate();
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(ErrorOf("stale.value"), "the index 'value' does not exist");
	EXPECT_EQ(ErrorOf("stale.add(1)"), "'this' is null");
	CArgument* pStale = Eval("stale");
	ASSERT_NE(pStale, nullptr);
	EXPECT_EQ(pStale->GetType(), ARGUMENT_NIL);
	EXPECT_TRUE(Run("::stale = null;"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(destroyed, 1);
}

TEST_F(CSqLifetimeTest, StoppedResourceLeavesItsFunctionsInert)
{
	CScriptEnvironment* pOther = m_pVM->CreateEnvironment("other");
	ASSERT_NE(pOther, nullptr);
	ASSERT_TRUE(Run("::mine <- makeObject(4); register(function (x) { record(\"ran\"); return x; });", "other.nut", pOther));
	Strong<CFunction> pFunction = m_State.m_pRegistered;
	m_State.m_pRegistered = nullptr;
	pOther->Destroy();
	// The environment's globals went with it; its function no longer runs.
	EXPECT_EQ(m_State.m_iDestroyed, 1);
	CArguments arguments;
	arguments.AddNumber(2);
	EXPECT_FALSE(pFunction->Call(arguments, nullptr));
	EXPECT_TRUE(m_State.m_Recorded.empty());
	pFunction = nullptr;
	// Another resource's environment runs on.
	EXPECT_TRUE(Check("!(\"mine\" in getroottable())"));
}

TEST_F(CSqLifetimeTest, GoingVMLeavesHeldObjectsAliveAndDestroysTheRest)
{
	ASSERT_TRUE(Run(R"(
		::mine <- makeObject(1);
		keep(makeObject(2));
		register(function (x) { return x * 2; });
		capture({ plain = true }, getShared());
	)"));
	Strong<CBaseObject> pKept = m_State.m_pKept;
	Strong<CFunction> pFunction = m_State.m_pRegistered;
	m_State.m_pKept = nullptr;
	m_State.m_pRegistered = nullptr;

	// The VM goes before the environment of a resource that is still running.
	CScriptEnvironment* pEnvironment = m_pScriptEnvironment;
	m_pScriptEnvironment = nullptr;
	m_pEvents.reset();
	m_pTimers.reset();
	m_pScripting.reset();
	pEnvironment->Destroy();
	EXPECT_EQ(m_State.m_iDestroyed, 1);
	EXPECT_EQ(static_cast<CTestObject*>(pKept.GetPointer())->m_iValue, 2);
	// What the script left in native hands is inert.
	CArguments arguments;
	arguments.AddNumber(2);
	CReturnValue result;
	EXPECT_FALSE(pFunction->Call(arguments, &result));
	ASSERT_EQ(m_State.m_Captured.size(), 2u);
	EXPECT_EQ(m_State.m_Captured[0]->GetType(), ARGUMENT_SQREF);
	Strong<CArgument> pClone = Strong<CArgument>::Adopt(m_State.m_Captured[0]->Clone());
	EXPECT_EQ(pClone->GetType(), ARGUMENT_SQREF);
	m_State.m_Captured.clear();
}

} // namespace

} // namespace SqTest
