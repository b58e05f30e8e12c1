// Identity and lifetime of wrapped engine objects: one wrapper per object while
// either side holds it, destruction once neither does, and no use after free when
// the native side goes first or the VM goes.
#include "JSTestFixture.h"

namespace JSTest
{

namespace
{

using CJSLifetimeTest = CJSFixture;

TEST_F(CJSLifetimeTest, ObjectsOnlyScriptsHoldGoWithTheirWrappers)
{
	ASSERT_TRUE(Run(R"(
		var held = makeObject(1);
		for (let i = 0; i < 100; ++i) makeObject(i);
		for (let i = 0; i < 100; ++i) new TestObject(i);
	)"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 200);
	EXPECT_TRUE(Check("held.value == 1"));
	ASSERT_TRUE(Run("held = null;"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 201);
}

TEST_F(CJSLifetimeTest, AWrapperStaysTheSameWhileEitherSideHoldsTheObject)
{
	// Native code holds it: the wrapper, expando properties included, survives the
	// script letting go.
	ASSERT_TRUE(Run(R"(
		class Tagged extends TestObject { constructor() { super(5); this.tag = "mine"; } }
		keep(new Tagged());
		var shared = getShared();
		shared.constructor;
	)"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 0);
	EXPECT_TRUE(Check("getKept().tag === 'mine' && getKept() === getKept() && getShared() === shared"));

	// Both let go: destroyed once, by the collector.
	ASSERT_TRUE(Run("drop();"));
	EXPECT_EQ(m_State.m_iDestroyed, 0);
	m_pVM->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 1);

	// The script holds it after native code let go: still the same object.
	ASSERT_TRUE(Run("keep(makeObject(7)); var again = getKept(); drop();"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(m_State.m_iDestroyed, 1);
	EXPECT_TRUE(Check("again.value == 7 && takeInstance(again) === again"));
}

TEST_F(CJSLifetimeTest, NativeObjectDestroyedFirstLeavesAnEmptyWrapper)
{
	int destroyed = 0;
	auto* pObject = new CTestObject(m_State.m_pObjectClass, 3, &destroyed);
	m_State.m_pKept = pObject;
	pObject->Release();
	ASSERT_TRUE(Run("var stale = getKept(); stale.value;"));
	m_State.m_pKept.GetPointer()->AddRef();
	m_State.m_pKept = nullptr;
	pObject->Obliterate();
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(ErrorOf("stale.value"), "'value' called on an object that does not implement interface Referenceable.");
	CArgument* pStale = Eval("stale");
	ASSERT_NE(pStale, nullptr);
	EXPECT_EQ(pStale->GetType(), ARGUMENT_UNDEFINED);
	m_pVM->CollectGarbage();
	EXPECT_TRUE(Run("stale = null;"));
	m_pVM->CollectGarbage();
	EXPECT_EQ(destroyed, 1);
}

TEST_F(CJSLifetimeTest, GoingVMLeavesHeldObjectsAliveAndDestroysTheRest)
{
	ASSERT_TRUE(Run(R"(
		var mine = makeObject(1);
		keep(makeObject(2));
		register(function (x) { return x * 2; });
		capture({ plain: true }, getShared());
	)"));
	Strong<CBaseObject> pKept = m_State.m_pKept;
	Strong<CFunction> pFunction = m_State.m_pRegistered;
	m_State.m_pKept = nullptr;
	m_State.m_pRegistered = nullptr;

	m_pEnvironment->Destroy();
	m_pEnvironment = nullptr;
	m_pEvents.reset();
	m_pTimers.reset();
	m_pScripting.reset();
	// Only the object the script alone held went.
	EXPECT_EQ(m_State.m_iDestroyed, 1);
	EXPECT_EQ(static_cast<CTestObject*>(pKept.GetPointer())->m_iValue, 2);
	EXPECT_EQ(pKept->GetJSScriptReference(), nullptr);
	EXPECT_EQ(m_State.m_pShared->GetJSScriptReference(), nullptr);
	// What the script left in native hands is inert.
	CArguments arguments;
	arguments.AddNumber(2);
	CReturnValue result;
	EXPECT_FALSE(pFunction->Call(arguments, &result));
	ASSERT_EQ(m_State.m_Captured.size(), 2u);
	EXPECT_EQ(m_State.m_Captured[0]->GetType(), ARGUMENT_JSVALUE);
	Strong<CArgument> pClone = Strong<CArgument>::Adopt(m_State.m_Captured[0]->Clone());
	EXPECT_EQ(pClone->GetType(), ARGUMENT_JSVALUE);
	m_State.m_Captured.clear();
}

// The engine runs one context per thread: VMs come and go one after the other, and a
// second VM alongside a running one refuses to start instead of breaking the first.
TEST(CJSVMTest, VMsComeAndGoOneAfterTheOther)
{
	testing::internal::CaptureStdout();
	CLogCapture log;
	for (int round = 0; round < 3; ++round)
	{
		CScripting hub(nullptr);
		hub.RegisterFunctions();
		tTestState state;
		RegisterTestNatives(&hub, &state);
		auto* pVM = new CJSScripting(&hub);
		ASSERT_TRUE(hub.AddVM(pVM->GetId(), pVM));
		ASSERT_TRUE(hub.DefineAllClasses());
		CScriptEnvironment* pEnvironment = pVM->CreateEnvironment("round");
		ASSERT_NE(pEnvironment, nullptr);
		const char szCode[] = "keep(new TestObject(4)); new Vec3(1, 2, 3).length;";
		auto pStream = Strong<CMemoryStream>::Adopt(
			new CMemoryStream(const_cast<char*>(szCode), sizeof(szCode) - 1, CMemoryStream::MODE_READ));
		EXPECT_TRUE(pEnvironment->DoFile(pStream, "round.js"));
		state.m_pKept = nullptr;

		auto pSecond = std::make_unique<CJSScripting>(&hub);
		EXPECT_EQ(pSecond->CreateEnvironment("second"), nullptr);
		pSecond.reset();
		pStream->Seek(0, SEEK_SET);
		EXPECT_TRUE(pEnvironment->DoFile(pStream, "round.js"));
		pEnvironment->Destroy();
	}
	EXPECT_EQ(log.Count("this thread runs another JavaScript VM", LOGTYPE_ERROR), 3u);
	testing::internal::GetCapturedStdout();
}

} // namespace

} // namespace JSTest
