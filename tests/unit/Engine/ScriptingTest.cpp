/*
 * Exercises the scripting hub: its table of language VMs, found by name or by a CRC-32 of the
 * name, and the natives it registers for scripts. CJournalVM and CAnsweringFunction record what
 * the hub asks of them, so tests compare a journal or the received arguments with the expected
 * order and values. The ScriptingHub fixture owns one hub whose VMs write into the fixture's
 * journal, while ScriptingBuiltins registers the general and SDL natives before each test. Natives
 * are invoked through helpers that return a success flag, an error text and a value.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Engine/VantorScripting.h"
#include "ScriptCallHelpers.h"

using namespace Vantor3D;
using namespace ScriptingTest;

namespace
{

using tJournal = std::vector<std::string>;

// Stands in for a language binding; writes what the hub asks of it into a journal.
class CJournalVM : public CScriptingVM
{
public:
	// The VM id comes from the same name-hashing function the hub uses for lookups, so GetVM by
	// name finds this VM. Passing defines as false makes DefineClasses report failure, which
	// drives the hub's stop-on-failure path.
	CJournalVM(CScripting* pScripting, const char* name, tJournal* pJournal, bool defines = true)
		: CScriptingVM(pScripting, CScripting::GetVMId(name)), m_Name(name), m_pJournal(pJournal), m_bDefines(defines)
	{
	}
	// Logging on destruction lets tests see when and in which order the hub deletes the VMs it
	// owns, so the journal must outlive every VM.
	~CJournalVM() override { m_pJournal->push_back("delete " + m_Name); }

	bool DefineClasses() override
	{
		m_pJournal->push_back("define " + m_Name);
		return m_bDefines;
	}
	void CollectGarbage() override { m_pJournal->push_back("collect " + m_Name); }
	// No test here needs an environment, so none is made.
	CScriptEnvironment* CreateEnvironment(const char*) override { return nullptr; }

private:
	std::string m_Name;
	tJournal* m_pJournal;
	bool m_bDefines;
};

// A function handle that keeps its arguments and answers with fixed results.
class CAnsweringFunction : public CFunction
{
public:
	CAnsweringFunction(CScripting* pScripting, std::vector<int> answers, bool succeeds = true)
		: CFunction(pScripting), m_Answers(std::move(answers)), m_bSucceeds(succeeds)
	{
	}

	// Copies every argument into m_Received, replacing what a previous call left, then appends
	// each fixed answer as a number, so a test can check both what came in and how many results
	// the caller kept.
	bool Call(const CArguments& arguments, CReturnValue* pResult) override
	{
		m_Received.Clear();
		for (size_t i = 0; i < arguments.GetArrayCount(); ++i)
			m_Received.Add(arguments.GetAt(i));
		for (int answer : m_Answers)
			pResult->AddNumber(answer);
		return m_bSucceeds;
	}

	CArguments m_Received;

private:
	std::vector<int> m_Answers;
	bool m_bSucceeds;
};

// Reference CRC-32 from zlib with a zero start value over the text without its terminator. Tests
// compare CScripting::GetVMId against it.
uint32_t ZlibCRC(const char* text)
{
	return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(strlen(text))));
}

class ScriptingHub : public ::testing::Test
{
protected:
	// Registers the new VM under the id it computed from its name and expects the hub to accept
	// it. From then on the hub owns the pointer.
	CJournalVM* AddVM(const char* name, bool defines = true)
	{
		auto* pVM = new CJournalVM(&m_Hub, name, &m_Journal, defines);
		EXPECT_TRUE(m_Hub.AddVM(pVM->GetId(), pVM));
		return pVM;
	}

	// Declared first: the hub's destructor still writes into it.
	tJournal m_Journal;
	CScripting m_Hub{nullptr};
};

class ScriptingBuiltins : public ::testing::Test
{
protected:
	ScriptingBuiltins()
	{
		// Both registrations run before every test in this fixture, which then looks up the
		// natives by name in the global and reflection namespaces.
		m_Hub.RegisterFunctions();
		m_Hub.RegisterSDLFunctions();
	}

	CScripting m_Hub{nullptr};
};

} // namespace

TEST_F(ScriptingHub, FindsEachVMByItsCaseSensitiveNameOrId)
{
	CJournalVM* pLua = AddVM("Lua");
	CJournalVM* pJS = AddVM("SpiderMonkey");
	CJournalVM* pSquirrel = AddVM("Squirrel");

	// Ids are the zlib CRC-32 of the exact name bytes, so lookups are case-sensitive and lua finds
	// nothing below.
	EXPECT_EQ(CScripting::GetVMId("SpiderMonkey"), ZlibCRC("SpiderMonkey"));
	EXPECT_EQ(m_Hub.GetVMCount(), 3u);
	EXPECT_EQ(m_Hub.GetVM("Lua"), pLua);
	EXPECT_EQ(m_Hub.GetVM("SpiderMonkey"), pJS);
	EXPECT_EQ(m_Hub.GetVM(ZlibCRC("Squirrel")), pSquirrel);
	EXPECT_EQ(m_Hub.GetVM("lua"), nullptr);
	EXPECT_EQ(m_Hub.GetVM("Python"), nullptr);
	// GetVMAt indexes in insertion order. Index 3 is past the three entries and gives null rather
	// than failing.
	EXPECT_EQ(m_Hub.GetVMAt(1), pJS);
	EXPECT_EQ(m_Hub.GetVMAt(3), nullptr);
}

TEST_F(ScriptingHub, AsksEveryVMInTableOrderAndStopsDefiningAtTheFirstFailure)
{
	AddVM("Lua");
	AddVM("SpiderMonkey");
	AddVM("Squirrel");
	EXPECT_TRUE(m_Hub.DefineAllClasses());
	m_Hub.CollectGarbage();
	EXPECT_EQ(m_Journal, (tJournal{"define Lua", "define SpiderMonkey", "define Squirrel", "collect Lua", "collect SpiderMonkey",
							 "collect Squirrel"}));

	// A separate hub with fixed ids and its own journal: the second VM fails, the third is never
	// asked, and DefineAllClasses returns false.
	tJournal journal;
	CScripting hub(nullptr);
	hub.AddVM(1, new CJournalVM(&hub, "A", &journal));
	hub.AddVM(2, new CJournalVM(&hub, "B", &journal, false));
	hub.AddVM(3, new CJournalVM(&hub, "C", &journal));
	EXPECT_FALSE(hub.DefineAllClasses());
	EXPECT_EQ(journal, (tJournal{"define A", "define B"}));
}

TEST_F(ScriptingHub, CollectAllGarbageRunsEveryVM)
{
	m_Hub.RegisterFunctions();
	AddVM("Lua");
	AddVM("Squirrel");
	// collectAllGarbage is a global native added by RegisterFunctions, and it reaches each VM in
	// table order, as the journal shows.
	tNativeResult result = CallIn(m_Hub, &m_Hub.m_Global, "collectAllGarbage");
	EXPECT_TRUE(result.m_bSucceeded);
	EXPECT_EQ(m_Journal, (tJournal{"collect Lua", "collect Squirrel"}));
}

TEST_F(ScriptingHub, RefusesASeventeenthVMWithoutTouchingTheTable)
{
	std::vector<CJournalVM*> accepted;
	for (int i = 0; i < 16; ++i)
		accepted.push_back(AddVM(("VM" + std::to_string(i)).c_str()));

	// The hub holds at most 16 VMs. Assert reporting is switched off around the refused call and
	// then restored, while the failure counter must rise by exactly one.
	uint32_t uFailures = VGetAssertFailureCount();
	bool bReports = std::exchange(g_bAsserts, false);
	EXPECT_FALSE(m_Hub.AddVM(99, new CJournalVM(&m_Hub, "extra", &m_Journal)));
	g_bAsserts = bReports;
	EXPECT_EQ(VGetAssertFailureCount(), uFailures + 1);
	EXPECT_EQ(m_Hub.GetVMCount(), 16u);
	EXPECT_EQ(m_Hub.GetVM(99u), nullptr);
	// The sixteen accepted VMs keep their slots and their order.
	for (size_t i = 0; i < accepted.size(); ++i)
		EXPECT_EQ(m_Hub.GetVMAt(i), accepted[i]);
	// The hub took ownership, so the refused VM is gone.
	EXPECT_EQ(m_Journal, tJournal{"delete extra"});
}

TEST_F(ScriptingHub, DeletesItsVMsInReverseOrder)
{
	tJournal journal;
	{
		// Leaving the inner scope ends the hub, and its destructor deletes the VMs with the last
		// added first.
		CScripting hub(nullptr);
		hub.AddVM(1, new CJournalVM(&hub, "Lua", &journal));
		hub.AddVM(2, new CJournalVM(&hub, "SpiderMonkey", &journal));
		hub.AddVM(3, new CJournalVM(&hub, "Squirrel", &journal));
	}
	EXPECT_EQ(journal, (tJournal{"delete Squirrel", "delete SpiderMonkey", "delete Lua"}));
}

TEST_F(ScriptingHub, FunctionHandlesAreObjectsOfTheReflectionFunctionClass)
{
	// The hub's global namespace holds reflection and module namespaces, which the hub also keeps
	// as direct pointers.
	ReflectedNamespace* pReflection = m_Hub.m_Global.GetNamespace("reflection");
	ASSERT_NE(pReflection, nullptr);
	EXPECT_EQ(pReflection, m_Hub.m_pReflection);
	EXPECT_EQ(m_Hub.m_Global.GetNamespace("module"), m_Hub.m_pModule);
	EXPECT_EQ(pReflection->GetClass("Function"), m_Hub.GetFunctionClass());

	// Adopt takes the initial reference, so the handle is released when pFunction goes out of
	// scope.
	auto pFunction = Strong<CAnsweringFunction>::Adopt(new CAnsweringFunction(&m_Hub, {}));
	EXPECT_EQ(pFunction->GetReflectedClass(), m_Hub.GetFunctionClass());
}

TEST_F(ScriptingHub, CallThroughPassesEveryArgumentAndReturnsOnlyTheFirstResult)
{
	CJournalVM* pVM = AddVM("Lua");
	// The call-through entry on the VM has an empty name and an empty mask.
	const ScriptFunction& callThrough = pVM->m_CallFunction;
	EXPECT_STREQ(callThrough.GetName(), "");
	EXPECT_STREQ(callThrough.GetMask(), "");

	// Each case gives the answers the called function returns and whether it succeeds.
	// Call-through itself reports true in all three cases, even when the called function failed.
	const struct
	{
		std::vector<int> m_Answers;
		bool m_bSucceeds;
	} cases[] = {
		{{7, 8}, true},
		{{}, true},
		// The called function has reported its failure in its own language.
		{{}, false},
	};
	for (const auto& c : cases)
	{
		auto pFunction = Strong<CAnsweringFunction>::Adopt(new CAnsweringFunction(&m_Hub, c.m_Answers, c.m_bSucceeds));
		auto pArguments = MakeArguments(1, "two", CVector3D(3, 3, 3));
		CNativeState state(&m_Hub, nullptr, pArguments.get());
		// The three arguments reach the function unchanged, as m_Received shows. Only the first
		// answer reaches the caller, so {7, 8} gives one result of 7 and no answers gives none.
		EXPECT_TRUE(callThrough.Call(&state, 3, pFunction.GetPointer()));

		ASSERT_EQ(pFunction->m_Received.GetArrayCount(), 3u);
		EXPECT_STREQ(pFunction->m_Received.GetAt(1)->ToString(), "two");
		EXPECT_TRUE(pFunction->m_Received.GetAt(2)->IsVector3D());
		ASSERT_EQ(state.m_RVal.GetArrayCount(), c.m_Answers.empty() ? 0u : 1u);
		if (!c.m_Answers.empty())
		{
			int32_t iFirst = 0;
			state.m_RVal.GetAt(0)->ToNumber(iFirst);
			EXPECT_EQ(iFirst, 7);
		}
	}
}

TEST_F(ScriptingBuiltins, ToColourPacksTruncatedComponentsWithOpaqueDefaultAlpha)
{
	// Components are truncated to integers and cut to their low byte, then packed with alpha in
	// the top byte followed by red, green and blue. A missing fourth component means alpha 0xFF.
	// For 257, 12.9, -1, 0 that is 0x01, 0x0C, 0xFF and alpha 0, packed as 0x00010CFF.
	const struct
	{
		std::vector<double> m_Components;
		uint32_t m_uExpected;
	} cases[] = {
		{{255, 128, 0}, 0xFFFF8000},
		{{255, 127, 0}, 0xFFFF7F00},
		{{1, 2, 3, 4}, 0x04010203},
		{{257, 12.9, -1, 0}, 0x00010CFF},
	};
	for (const auto& c : cases)
	{
		CArguments arguments;
		for (double component : c.m_Components)
			arguments.AddNumber(component);
		tNativeResult result = CallReflected(&m_Hub, nullptr, m_Hub.m_Global.GetFunction("toColour"), arguments);
		ASSERT_TRUE(result.m_bSucceeded) << result.m_Error;
		ASSERT_EQ(result.m_pValue->GetType(), ARGUMENT_INTEGER);
		int32_t iColour = 0;
		result.m_pValue->ToNumber(iColour);
		EXPECT_EQ(static_cast<uint32_t>(iColour), c.m_uExpected);
	}

	// The packed value comes back as a signed 32-bit integer, so 0xFFFF8000 reads as -32768.
	tNativeResult orange = CallIn(m_Hub, &m_Hub.m_Global, "toColour", 255, 128, 0);
	EXPECT_EQ(AsNumber(orange), -32768.0);

	// A string where the first component is expected is refused, and the message counts arguments
	// from 1.
	tNativeResult named = CallIn(m_Hub, &m_Hub.m_Global, "toColour", "red", 0, 0);
	EXPECT_FALSE(named.m_bSucceeded);
	EXPECT_EQ(named.m_Error, "Expected integer for argument 1");
}

TEST_F(ScriptingBuiltins, InPolyCountsEdgeCrossingsAroundThePoint)
{
	// Unit square, corners in counter-clockwise order.
	const CVector2D square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	const struct
	{
		CVector2D m_Point;
		bool m_bInside;
	} cases[] = {
		{{0.5f, 0.5f}, true},
		{{2.0f, 0.5f}, false},
		{{0.5f, 2.0f}, false},
		{{-0.5f, 0.5f}, false},
		{{0.5f, -0.5f}, false},
		// The border rule is lopsided: the top edge belongs to the square, the bottom edge does not.
		{{0.5f, 1.0f}, true},
		{{0.5f, 0.0f}, false},
	};
	for (const auto& c : cases)
	{
		// The point comes first, then the polygon corners in order.
		tNativeResult result = CallIn(m_Hub, &m_Hub.m_Global, "inPoly", c.m_Point, square[0], square[1], square[2], square[3]);
		ASSERT_TRUE(result.m_bSucceeded) << result.m_Error;
		EXPECT_EQ(result.IsTrue(), c.m_bInside) << c.m_Point.x << "," << c.m_Point.y;
	}

	// With no polygon points the call still succeeds and answers false.
	EXPECT_TRUE(CallIn(m_Hub, &m_Hub.m_Global, "inPoly", CVector2D(0.5f, 0.5f)).IsFalse());
}

TEST_F(ScriptingBuiltins, InPolyRefusesMoreThan128Points)
{
	// 128 points are accepted. One more makes the call fail with exactly Too many points, while
	// success leaves the error empty.
	for (size_t uPoints : {128u, 129u})
	{
		CArguments arguments;
		arguments.AddVector2D(CVector2D(0.5f, 0.5f));
		for (size_t i = 0; i < uPoints; ++i)
			arguments.AddVector2D(CVector2D(static_cast<float>(i), static_cast<float>(i % 2)));
		tNativeResult result = CallReflected(&m_Hub, nullptr, m_Hub.m_Global.GetFunction("inPoly"), arguments);
		EXPECT_EQ(result.m_bSucceeded, uPoints == 128);
		EXPECT_EQ(result.m_Error, uPoints == 128 ? "" : "Too many points");
	}
}

TEST_F(ScriptingBuiltins, ReflectionNativesReportWhatTheyMissed)
{
	// Vec2 and Matrix4x4 objects come from Construct, and pClassless has no reflected class.
	auto pVector = Construct(m_Hub, "Vec2", 1, 2);
	auto pMatrix = Construct(m_Hub, "Matrix4x4");
	auto pClassless = Strong<CBaseObject>::Adopt(new CBaseObject());
	ASSERT_FALSE(pVector.IsNull());
	ASSERT_FALSE(pMatrix.IsNull());
	CBaseObject* pV = pVector;
	CBaseObject* pM = pMatrix;

	const ReflectedNamespace* pReflection = m_Hub.m_pReflection;
	// Every call runs, in order, while the array is initialised, and each must fail with exactly
	// the listed message. Argument numbering differs between natives: clone counts from 0, while
	// the others count from 1, and move names its missing second object argument 2.
	const struct
	{
		tNativeResult m_Result;
		const char* m_szError;
	} cases[] = {
		{CallIn(m_Hub, pReflection, "clone", 1), "Expected Object for argument 0"},
		{CallIn(m_Hub, pReflection, "clone", pClassless.GetPointer()), "Class not part of reflection"},
		{CallIn(m_Hub, pReflection, "clone", pM), "Class is not cloneable"},
		{CallIn(m_Hub, pReflection, "move", 1, pV), "Expected Object for argument 1"},
		{CallIn(m_Hub, pReflection, "move", pV), "Expected Object for argument 2"},
		{CallIn(m_Hub, pReflection, "move", pV, pV), "Cannot move to same place"},
		{CallIn(m_Hub, pReflection, "move", pM, pV), "Class is not movable"},
		{CallIn(m_Hub, pReflection, "tostring", "text"), "Expected Object for argument 1"},
		{CallIn(m_Hub, pReflection, "tostring", pM), "Class doesn't implement ToString"},
		{CallIn(m_Hub, pReflection, "createFunction", 1), "Expected Function for argument 1"},
		{CallIn(m_Hub, pReflection, "call", pV), "Expected Function for argument 1"},
	};
	for (const auto& c : cases)
	{
		EXPECT_FALSE(c.m_Result.m_bSucceeded);
		EXPECT_EQ(c.m_Result.m_Error, c.m_szError);
	}
}

TEST_F(ScriptingBuiltins, ReflectionClonesAndPrintsValueObjects)
{
	auto pVector = Construct(m_Hub, "Vec3", 1, 2.5, -3);
	ASSERT_FALSE(pVector.IsNull()) << GetError();

	tNativeResult clone = CallIn(m_Hub, m_Hub.m_pReflection, "clone", pVector.GetPointer());
	ASSERT_TRUE(clone.m_bSucceeded) << clone.m_Error;
	// The clone is a distinct object with the same value type, class and components.
	auto* pClone = dynamic_cast<CObjectValue<CVector3D>*>(clone.GetObject());
	ASSERT_NE(pClone, nullptr);
	EXPECT_NE(pClone, pVector.GetPointer());
	EXPECT_EQ(pClone->m_Value, CVector3D(1, 2.5f, -3));
	EXPECT_EQ(pClone->GetReflectedClass(), m_Hub.m_Global.m_pVector3DClass);

	tNativeResult text = CallIn(m_Hub, m_Hub.m_pReflection, "tostring", pVector.GetPointer());
	ASSERT_TRUE(text.m_bSucceeded) << text.m_Error;
	// tostring prints each component with three decimals.
	EXPECT_STREQ(text.m_pValue->ToString(), "X: 1.000 Y: 2.500 Z: -3.000");
}

TEST_F(ScriptingBuiltins, CreatedFunctionObjectsCanBeCalledWithTheRemainingArguments)
{
	auto pFunction = Strong<CAnsweringFunction>::Adopt(new CAnsweringFunction(&m_Hub, {42}));
	CArguments functionValue;
	// The function handle is wrapped as a function argument, and createFunction returns that same
	// object rather than a new one.
	functionValue.AddAndOwn(new CArgumentFunction(pFunction));
	tNativeResult created = CallReflected(&m_Hub, nullptr, m_Hub.m_pReflection->GetFunction("createFunction"), functionValue);
	ASSERT_TRUE(created.m_bSucceeded) << created.m_Error;
	EXPECT_EQ(created.GetObject(), pFunction.GetPointer());

	// call takes its first argument as the function and passes on the rest, here 1 and a. The
	// function therefore sees two arguments, and its one answer, 42, becomes the result.
	tNativeResult called = CallIn(m_Hub, m_Hub.m_pReflection, "call", created.GetObject(), 1, "a");
	ASSERT_TRUE(called.m_bSucceeded) << called.m_Error;
	EXPECT_EQ(AsNumber(called), 42.0);
	ASSERT_EQ(pFunction->m_Received.GetArrayCount(), 2u);
	EXPECT_STREQ(pFunction->m_Received.GetAt(1)->ToString(), "a");
}

TEST_F(ScriptingBuiltins, PlatformFactsAreReadOnlyAndAgreeUnderBothNamespaces)
{
	ReflectedNamespace* pPlatform = m_Hub.m_Global.GetNamespace("platform");
	ReflectedNamespace* pSDL = m_Hub.m_Global.GetNamespace("sdl");
	ASSERT_NE(pPlatform, nullptr);
	ASSERT_NE(pSDL, nullptr);

	// The platform name is readable under both the platform and sdl namespaces, is read-only in
	// each, and reports Linux in both.
	for (const ReflectedProperty* pName : {pPlatform->GetProperty("name"), pSDL->GetProperty("platform")})
	{
		ASSERT_NE(pName, nullptr);
		EXPECT_TRUE(pName->IsReadOnly());
		EXPECT_STREQ(GetProperty(m_Hub, pName).m_pValue->ToString(), "Linux");
	}
	// In the test the modifier state reads 0, both through the property and through getModState.
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pPlatform->GetProperty("modState"))), 0.0);
	EXPECT_EQ(AsNumber(CallIn(m_Hub, pSDL, "getModState")), 0.0);

	const ReflectedProperty* pTicks = pPlatform->GetProperty("ticks");
	const ReflectedProperty* pSDLTicks = pSDL->GetProperty("ticks");
	ASSERT_NE(pTicks, nullptr);
	ASSERT_NE(pSDLTicks, nullptr);
	EXPECT_TRUE(pTicks->IsReadOnly() && pSDLTicks->IsReadOnly());
	// Ticks are read twice in order, and the second reading, taken through sdl, may not be lower
	// than the first.
	tNativeResult first = GetProperty(m_Hub, pTicks);
	tNativeResult second = GetProperty(m_Hub, pSDLTicks);
	ASSERT_EQ(first.m_pValue->GetType(), ARGUMENT_INTEGER);
	EXPECT_GE(AsNumber(first), 0.0);
	EXPECT_GE(AsNumber(second), AsNumber(first));
}
