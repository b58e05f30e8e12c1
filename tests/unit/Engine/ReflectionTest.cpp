/*
 * Exercises the reflection layer: script function masks and calls, class hierarchies with
 * properties and hooks, per-class user-data records, namespaces with their duplicate-name checks,
 * and the Reflection services that construct, clone, move, stringify and convert objects. The
 * small natives in the anonymous namespace each produce one outcome (no value, nil, a number, an
 * empty object, an error), so that each failure message of those services can be provoked on
 * purpose. Most tests read the last error through GetError right after a failing call, so each
 * such expectation covers only the call just before it. The ReflectionServices fixture owns a
 * CScripting hub. It reuses or creates the Vec2, Vec3 and Matrix4x4 classes in its global
 * namespace and adds a plain class named Thing for hooks and constructors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Engine/VantorArguments.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Support/LogCapture.h"

using namespace Vantor3D;

namespace
{

// Succeeds without setting any return value; used where a callback is required but its result does
// not matter, and to provoke the "didn't return anything" errors.
bool ReturnNothing(CNativeState*, int, void*) { return true; }
bool ReturnNil(CNativeState* pState, int, void*) { pState->ReturnNull(); return true; }
bool ReturnNumber(CNativeState* pState, int, void*) { pState->ReturnNumber(1); return true; }
// The returned object argument wraps a null pointer, so the caller sees the object kind with no
// object in it, which Construct reports as "Constructor returned null".
bool ReturnEmptyObject(CNativeState* pState, int, void*) { pState->ReturnAndOwn(new CArgumentObject(nullptr)); return true; }
// The message passed to Error is what the tests later read back through GetError.
bool ReturnFailure(CNativeState* pState, int, void*) { return pState->Error("native failed"); }

// Builds an object of the class given as user data, recording its first argument.
bool ConstructWithArgument(CNativeState* pState, int, void* pUserData)
{
	// The user data is the class to instantiate, so one callback can serve any class it is
	// registered with.
	auto* pObject = new CBaseObject(static_cast<ReflectedClass*>(pUserData));
	pState->ReturnObject(pObject);
	// The return value keeps the object alive, so the local reference is dropped here;
	// ConstructHandsTheCallerTheOnlyReference expects a count of 1 after Construct, which depends
	// on this release.
	pObject->Release();
	// The object is returned even when the count is wrong; the error then makes the call fail,
	// which is how the argument-less Construct yields null.
	return pState->GetArgumentCount() == 1 || pState->Error("expected one argument");
}

bool CloneThis(CNativeState* pState, int, void* pUserData)
{
	CBaseObject* pThis = nullptr;
	// The class from the user data is passed to GetThis, and a false result is passed straight on
	// as the hook's failure.
	if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
		return false;
	// The clone gets the class of the source but none of its state, so the tests can only compare
	// classes and identity.
	auto* pClone = new CBaseObject(pThis->GetReflectedClass());
	pState->ReturnObject(pClone);
	pClone->Release();
	return true;
}

// Set by RecordMove so the move test can check which object arrived as the source; it is reset to
// null before that check.
CBaseObject* g_pMovedFrom = nullptr;
bool RecordMove(CNativeState* pState, int iArgumentCount, void*)
{
	CBaseObject* pThis = nullptr;
	// The move hook receives the target as this and exactly one argument, the source; anything
	// else is reported as "bad move".
	if (iArgumentCount != 1 || !pState->GetThis(nullptr, &pThis))
		return pState->Error("bad move");
	// The first argument is fetched as an object; a null result makes the hook fail.
	g_pMovedFrom = pState->CheckReferenceable(0);
	return g_pMovedFrom != nullptr;
}

bool NameThis(CNativeState* pState, int, void*)
{
	CBaseObject* pThis = nullptr;
	if (!pState->GetThis(nullptr, &pThis))
		return false;
	// The class name is returned as the text, so ToString on a Thing yields "Thing".
	pState->ReturnString(pThis->GetReflectedClass()->GetName());
	return true;
}

// A function object that does nothing, needed only as a reference-counted CFunction for the
// handle-sharing test.
class CNullFunction : public CFunction
{
public:
	using CFunction::CFunction;
	bool Call(const CArguments&, CReturnValue*) override { return true; }
};

// Counts FreeRecord calls; the user-data test resets it at its start, so it counts only that
// test's frees.
int g_iRecordsFreed = 0;
// Free callback passed to AddUserData; it gets the address of the stored slot and clears it to
// null.
void FreeRecord(void** ppRecord)
{
	++g_iRecordsFreed;
	*ppRecord = nullptr;
}

} // namespace

// Trace of the cases: "tvf" skips the leading t and counts v and f, giving 2; "sx|i" stops at the
// bar, 2; "s|x*" gives 1; "txx*" skips t and stops at the star, 2; an empty or null mask, a lone
// "t" or a lone "*" give 0.
TEST(ScriptFunction, RequiredArgumentsStopAtTheFirstMarkerAndSkipThis)
{
	const struct
	{
		const char* m_szMask;
		int m_iCount;
	} cases[] = {{"tvf", 2}, {"sx|i", 2}, {"s|x*", 1}, {"", 0}, {nullptr, 0}, {"t", 0}, {"*", 0}, {"txx*", 2}};
	for (const auto& c : cases)
	{
		// Labels failures with the mask, substituting readable text when the mask pointer is null.
		SCOPED_TRACE(c.m_szMask ? c.m_szMask : "(null)");
		EXPECT_EQ(ScriptFunction("f", c.m_szMask, ReturnNothing).CalcArgumentCount(), c.m_iCount);
	}
}

TEST(ScriptFunction, CallsTheNativeAndRefusesEntriesItCannotCall)
{
	CNativeState state(nullptr, nullptr, nullptr);
	EXPECT_FALSE(ScriptFunction("broken", "", ReturnFailure).Call(&state, 0, nullptr));
	EXPECT_STREQ(GetError(), "native failed");

	CNativeState empty(nullptr, nullptr, nullptr);
	// A default-constructed entry has no name and no callback; calling it fails, leaves the error
	// text "Cannot call " and marks the state as having an error.
	ScriptFunction unnamed;
	EXPECT_EQ(unnamed.GetName(), nullptr);
	EXPECT_FALSE(unnamed.CanCall());
	EXPECT_FALSE(unnamed.Call(&empty, 0, nullptr));
	EXPECT_STREQ(GetError(), "Cannot call ");
	EXPECT_TRUE(empty.m_bHasError);
}

TEST(ReflectedClass, PropertiesAreFoundOnAnyAncestor)
{
	ReflectedClass element("Element", nullptr);
	ReflectedClass ped("Ped", &element);
	ReflectedClass player("Player", &ped);
	// Position gets both accessors while health gets only a getter, which is what makes health
	// read-only.
	element.AddProperty(nullptr, "position", ARGUMENT_VECTOR3D, ReturnNothing, ReturnNothing);
	ped.AddProperty(nullptr, "health", ARGUMENT_FLOAT, ReturnNothing, nullptr);

	// Looked up from Player, position is found on its grandparent Element; registration gives the
	// getter the mask "t", a lone this argument.
	ReflectedProperty* pPosition = player.GetProperty("position");
	ASSERT_NE(pPosition, nullptr);
	EXPECT_STREQ(pPosition->GetName(), "position");
	EXPECT_FALSE(pPosition->IsReadOnly());
	EXPECT_STREQ(pPosition->m_Getter.GetMask(), "t");

	ReflectedProperty* pHealth = player.GetProperty("health");
	ASSERT_NE(pHealth, nullptr);
	EXPECT_TRUE(pHealth->IsReadOnly());

	// A miss sets an error, and lookups go only upwards, so Element does not see the health
	// property of its child Ped.
	EXPECT_EQ(ped.GetProperty("nope"), nullptr);
	EXPECT_STREQ(GetError(), "Property nope not found.");
	EXPECT_EQ(element.GetProperty("health"), nullptr);
}

TEST(ReflectedClass, IsAWalksTheParentChainUpwardsOnly)
{
	ReflectedClass element("Element", nullptr);
	ReflectedClass ped("Ped", &element);
	ReflectedClass player("Player", &ped);
	// IsA holds for the class itself and its ancestors only; a null class is never matched.
	EXPECT_TRUE(player.IsA(&player));
	EXPECT_TRUE(player.IsA(&element));
	EXPECT_FALSE(element.IsA(&player));
	EXPECT_FALSE(player.IsA(nullptr));
}

TEST(ReflectedClass, HooksAndMethodsCarryTheirNamesAndUserData)
{
	int iData = 0;
	ReflectedClass vec("Vec3", nullptr);
	// The constructor takes the class name as its function name and keeps its user data; the last
	// argument true to RegisterFunction shows up as m_bObsolete on the method.
	vec.RegisterConstructor("|fff", ReturnNothing, &iData);
	vec.RegisterClone(ReturnNothing);
	vec.RegisterToString(ReturnNothing);
	vec.RegisterFunction("distance", "tv", ReturnNothing, &iData, true);

	EXPECT_TRUE(vec.HasConstructor());
	EXPECT_STREQ(vec.m_Constructor.m_Function.GetName(), "Vec3");
	EXPECT_EQ(vec.m_Constructor.m_pUserData, &iData);
	EXPECT_STREQ(vec.m_Clone.m_Function.GetName(), "clone");
	EXPECT_STREQ(vec.m_ToString.m_Function.GetName(), "toString");
	EXPECT_STREQ(vec.m_ToString.m_Function.GetMask(), "t");
	// No move hook was registered, so its function cannot be called.
	EXPECT_FALSE(vec.m_Move.m_Function.CanCall());

	ReflectedFunction* pDistance = vec.GetFunction("distance");
	ASSERT_NE(pDistance, nullptr);
	EXPECT_TRUE(pDistance->m_bObsolete);
	EXPECT_EQ(pDistance->m_pUserData, &iData);
	EXPECT_EQ(vec.GetFunction("length"), nullptr);
}

TEST(ReflectedUserData, KeepsSixteenRecordsAndFreesThemOnClear)
{
	g_iRecordsFreed = 0;
	// Distinct array elements give each record its own address, so GetUserData can be checked to
	// return exactly the pointer stored under a key.
	int rgRecords[ReflectedUserData::MAX_ENTRIES];
	{
		ReflectedClass vec("Vec3", nullptr);
		for (uint32_t i = 0; i < ReflectedUserData::MAX_ENTRIES; ++i)
		{
			// Keys 100 to 115 fill every slot; AddUserData hands back the slot for the caller to
			// store the record in.
			void** ppRecord = vec.m_UserData.AddUserData(100 + i, FreeRecord);
			ASSERT_NE(ppRecord, nullptr);
			*ppRecord = &rgRecords[i];
		}
		// A seventeenth record is refused with an assertion; g_bAsserts is switched off only
		// around that call and restored, and the failure count must still rise by exactly one.
		uint32_t uFailures = VGetAssertFailureCount();
		bool bAsserts = g_bAsserts;
		g_bAsserts = false;
		EXPECT_EQ(vec.m_UserData.AddUserData(999, FreeRecord), nullptr);
		g_bAsserts = bAsserts;
		EXPECT_EQ(VGetAssertFailureCount(), uFailures + 1);

		// Key 105 was added at i = 5, so it maps to the sixth record.
		EXPECT_EQ(vec.m_UserData.GetUserData(105), &rgRecords[5]);
		EXPECT_EQ(vec.m_UserData.GetUserData(999), nullptr);
		// Clear runs the free callback once per record, 16 in all, and forgets the keys;
		// destroying the class afterwards frees nothing more, so the count stays 16.
		vec.Clear();
		EXPECT_EQ(g_iRecordsFreed, 16);
		EXPECT_EQ(vec.m_UserData.GetUserData(105), nullptr);
	}
	EXPECT_EQ(g_iRecordsFreed, 16);
}

TEST(ReflectedNamespace, AddingANamespaceTwiceGivesTheSameOne)
{
	ReflectedNamespace global("");
	// AddNamespace returns the existing child for a repeated name; the match is case-sensitive, so
	// "SDL" makes a new one.
	ReflectedNamespace* pFirst = global.AddNamespace("sdl");
	EXPECT_EQ(global.AddNamespace("sdl"), pFirst);
	EXPECT_NE(global.AddNamespace("SDL"), pFirst);
	EXPECT_EQ(global.GetNamespace("sdl"), pFirst);
	EXPECT_EQ(global.GetNamespace("platform"), nullptr);
	EXPECT_STREQ(GetError(), "Namespace platform not found.");
}

TEST(ReflectedNamespace, ANameRegisteredTwiceInOneScopeIsRefusedLoudly)
{
	ReflectedNamespace global("");
	ReflectedClass* pVec = global.NewClass("Vec3");
	ReflectedFunction* pFirst = global.RegisterFunction("spawn", "s", ReturnNothing);
	ASSERT_NE(pVec, nullptr);
	ASSERT_NE(pFirst, nullptr);
	ASSERT_NE(global.AddProperty(nullptr, "ticks", ARGUMENT_INTEGER, ReturnNothing, nullptr), nullptr);
	ASSERT_NE(global.AddNamespace("sdl"), nullptr);
	ASSERT_NE(pVec->RegisterFunction("length", "t", ReturnNothing), nullptr);
	ASSERT_NE(pVec->RegisterToString(ReturnNothing), nullptr);

	// Every kind of entry clashes with every other kind in its scope.
	const struct
	{
		const char* m_szWhat;
		// Every kind of registration returns its entry as a const void pointer so that all of them
		// fit one table; null means the name was refused.
		std::function<const void*()> m_Register;
		const char* m_szLine;
	} cases[] = {
		{"function over function", [&] { return global.RegisterFunction("spawn", "", ReturnNil); },
			"'spawn' is already registered in namespace ''"},
		{"copied function over class",
			[&]
			{
				// The ScriptFunction is a local; RegisterFunction copies it, as
				// FunctionsAreCopiedWithTheirOwnStrings shows.
				ScriptFunction function("Vec3", "", ReturnNil);
				return global.RegisterFunction(&function);
			},
			"'Vec3' is already registered in namespace ''"},
		{"property over namespace", [&] { return global.AddProperty(nullptr, "sdl", ARGUMENT_INTEGER, ReturnNil, nullptr); },
			"'sdl' is already registered in namespace ''"},
		{"class over property", [&] { return global.NewClass("ticks"); }, "'ticks' is already registered in namespace ''"},
		{"adopted class over function", [&] { return global.RegisterClassPtr(new ReflectedClass("spawn", nullptr)); },
			"'spawn' is already registered in namespace ''"},
		{"namespace over class", [&] { return global.AddNamespace("Vec3"); }, "'Vec3' is already registered in namespace ''"},
		{"method over method", [&] { return pVec->RegisterFunction("length", "t", ReturnNil); },
			"'length' is already registered in class 'Vec3'"},
		{"property over method", [&] { return pVec->AddProperty(nullptr, "length", ARGUMENT_FLOAT, ReturnNil, nullptr); },
			"'length' is already registered in class 'Vec3'"},
		{"second toString hook", [&] { return pVec->RegisterToString(ReturnNil); },
			"'toString' is already registered in class 'Vec3'"},
		{"second constructor",
			[&]
			{
				// The first constructor is registered inside the case so that only the second one
				// clashes; its empty mask stays in force afterwards.
				pVec->RegisterConstructor("", ReturnNothing);
				return pVec->RegisterConstructor("|f", ReturnNil);
			},
			"'Vec3' is already registered in class 'Vec3'"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.m_szWhat);
		// A fresh capture per case, so each refusal must log exactly one line naming the clashing
		// name and the scope.
		TestSupport::CLogCapture log;
		// pEntry starts as a non-null address, so the later null check proves that the
		// registration ran and returned null.
		const void* pEntry = &c;
		// CountAssertFailures runs the lambda and counts assertion failures; each refusal must
		// assert exactly once.
		EXPECT_EQ(TestSupport::CountAssertFailures([&] { pEntry = c.m_Register(); }), 1u);
		EXPECT_EQ(pEntry, nullptr);
		ASSERT_EQ(log.m_Lines.size(), 1u);
		EXPECT_NE(log.m_Lines[0].find(c.m_szLine), std::string::npos) << log.m_Lines[0];
	}

	// The first registration stays in force.
	EXPECT_EQ(global.GetFunction("spawn"), pFirst);
	// The callback is still ReturnNothing, not the ReturnNil of the refused attempt.
	EXPECT_EQ(global.GetFunction("spawn")->m_Function.m_pCallback, &ReturnNothing);
	EXPECT_EQ(global.GetClass("Vec3"), pVec);
	// "ticks" is a property, so no class of that name exists; only spawn is among the global
	// functions.
	EXPECT_EQ(global.GetClass("ticks"), nullptr);
	EXPECT_EQ(global.m_Functions.size(), 1u);
	EXPECT_EQ(pVec->m_ToString.m_Function.m_pCallback, &ReturnNothing);
	EXPECT_STREQ(pVec->m_Constructor.m_Function.GetMask(), "");
	// The same name in another scope, a child namespace again and a class in another
	// case are no clashes.
	EXPECT_EQ(TestSupport::CountAssertFailures(
				  [&]
				  {
					  // The second AddNamespace("sdl") returns the existing child, and spawn does
					  // not clash there because names are checked per scope; Child may reuse its
					  // parent's method name length.
					  EXPECT_NE(global.AddNamespace("sdl")->RegisterFunction("spawn", "", ReturnNil), nullptr);
					  EXPECT_NE(global.NewClass("vec3"), nullptr);
					  EXPECT_NE(global.NewClass("Child", pVec)->RegisterFunction("length", "t", ReturnNil), nullptr);
				  }),
		0u);
}

TEST(ReflectedNamespace, WellKnownClassesFillTheirSlots)
{
	ReflectedNamespace global("");
	ReflectedClass* pVec2 = global.NewClass("Vec2");
	ReflectedClass* pVec3 = global.NewClass("Vec3");
	ReflectedClass* pMatrix = global.NewClass("Matrix4x4");
	ReflectedClass* pStream = global.NewClass("Stream");
	ReflectedClass* pOther = global.NewClass("vec3");
	// Only the exact names Vec2, Vec3, Matrix4x4 and Stream fill the slots; "vec3" is an ordinary
	// class.
	EXPECT_EQ(global.m_pVector2DClass, pVec2);
	EXPECT_EQ(global.m_pVector3DClass, pVec3);
	EXPECT_EQ(global.m_pMatrixClass, pMatrix);
	EXPECT_EQ(global.m_pStreamClass, pStream);
	EXPECT_EQ(global.GetClass("vec3"), pOther);

	ReflectedNamespace* pChild = global.AddNamespace("child");
	pChild->NewClass("Vec3");
	// A Vec3 in a child namespace leaves the global slot pointing at the first one.
	EXPECT_EQ(global.m_pVector3DClass, pVec3);
}

TEST(ReflectedNamespace, FunctionsAreCopiedWithTheirOwnStrings)
{
	ReflectedNamespace global("");
	ReflectedFunction* pFunction = nullptr;
	{
		std::string name = "addEventHandler";
		ScriptFunction function(name.c_str(), "sf", ReturnNothing);
		pFunction = global.RegisterFunction(&function);
		// The source string is overwritten after registration, yet the lookup below still finds
		// the original name, so the entry holds its own copy of the name and mask.
		name = "overwritten";
	}
	EXPECT_EQ(global.GetFunction("addEventHandler"), pFunction);
	EXPECT_STREQ(pFunction->m_Function.GetMask(), "sf");
	EXPECT_EQ(pFunction->m_Function.CalcArgumentCount(), 2);
}

class ReflectionServices : public ::testing::Test
{
protected:
	// When the hub already has a value class its slot is reused; otherwise the class is created
	// here.
	ReflectionServices() : m_Hub(nullptr)
	{
		ReflectedNamespace& global = m_Hub.m_Global;
		m_pVec2Class = global.m_pVector2DClass ? global.m_pVector2DClass : global.NewClass("Vec2");
		m_pVec3Class = global.m_pVector3DClass ? global.m_pVector3DClass : global.NewClass("Vec3");
		m_pMatrixClass = global.m_pMatrixClass ? global.m_pMatrixClass : global.NewClass("Matrix4x4");
		m_pThingClass = global.NewClass("Thing");
	}

	CScripting m_Hub;
	ReflectedClass* m_pVec2Class;
	ReflectedClass* m_pVec3Class;
	ReflectedClass* m_pMatrixClass;
	ReflectedClass* m_pThingClass;
};

TEST_F(ReflectionServices, ConstructReportsEachWayAConstructorCanFail)
{
	const struct
	{
		NativeCallback m_pConstructor;
		const char* m_szError;
	} cases[] = {
		{nullptr, "Class is not constructable"},
		{ReturnNothing, "Constructor didn't return anything"},
		{ReturnNil, "Constructor didn't return anything"},
		{ReturnNumber, "Constructor didn't return object"},
		{ReturnEmptyObject, "Constructor returned null"},
		{ReturnFailure, "native failed"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.m_szError);
		ReflectedClass cls("Broken", nullptr);
		// A null callback means no constructor is registered at all.
		if (c.m_pConstructor)
			cls.RegisterConstructor("", c.m_pConstructor);
		EXPECT_EQ(Reflection::Construct(&m_Hub, &cls), nullptr);
		EXPECT_STREQ(GetError(), c.m_szError);
	}
	// A null class also yields null.
	EXPECT_EQ(Reflection::Construct(&m_Hub, nullptr), nullptr);
}

TEST_F(ReflectionServices, ConstructHandsTheCallerTheOnlyReference)
{
	// Thing's constructor gets Thing itself as user data and expects one integer.
	m_pThingClass->RegisterConstructor("i", ConstructWithArgument, m_pThingClass);
	CArguments arguments;
	arguments.AddNumber(3);
	CBaseObject* pObject = Reflection::Construct(&m_Hub, m_pThingClass, &arguments);
	ASSERT_NE(pObject, nullptr);
	EXPECT_EQ(pObject->GetReflectedClass(), m_pThingClass);
	EXPECT_EQ(pObject->GetRefCount(), 1);
	pObject->Release();

	// Without the argument the native still returns an object, but its error makes Construct
	// return null.
	EXPECT_EQ(Reflection::Construct(&m_Hub, m_pThingClass), nullptr);
	EXPECT_STREQ(GetError(), "expected one argument");
}

TEST_F(ReflectionServices, BoxesOfTheValueClassesBecomePlainValues)
{
	// Position derives from Vec3, so a box of a subclass is converted just like a Vec3 box.
	ReflectedClass* pVec3Child = m_Hub.m_Global.NewClass("Position", m_pVec3Class);
	CMatrix4x4 matrix = CMatrix4x4::Identity();
	// Element 7 is changed so the comparison cannot pass with a plain identity matrix.
	matrix.GetData()[7] = 5.0f;
	auto pMatrix = Strong<CObjectValue<CMatrix4x4>>::Adopt(new CObjectValue<CMatrix4x4>(m_pMatrixClass, matrix));
	auto pVec3 = Strong<CObjectValue<CVector3D>>::Adopt(new CObjectValue<CVector3D>(pVec3Child, CVector3D(1, 2, 3)));
	auto pVec2 = Strong<CObjectValue<CVector2D>>::Adopt(new CObjectValue<CVector2D>(m_pVec2Class, CVector2D(4, 5)));
	// A box whose class is not a value class stays an object.
	auto pForeign = Strong<CObjectValue<CVector3D>>::Adopt(new CObjectValue<CVector3D>(m_pThingClass, CVector3D()));

	// ToArgument hands back a new argument, adopted here; a null object becomes nil.
	auto matrixValue = Strong<CArgument>::Adopt(Reflection::ToArgument(pMatrix, &m_Hub));
	auto vec3Value = Strong<CArgument>::Adopt(Reflection::ToArgument(pVec3, &m_Hub));
	auto vec2Value = Strong<CArgument>::Adopt(Reflection::ToArgument(pVec2, &m_Hub));
	auto foreignValue = Strong<CArgument>::Adopt(Reflection::ToArgument(pForeign, &m_Hub));
	auto nullValue = Strong<CArgument>::Adopt(Reflection::ToArgument(nullptr, &m_Hub));

	CMatrix4x4 matrixOut;
	ASSERT_TRUE(matrixValue->IsMatrix4x4());
	matrixValue->ToMatrix4x4(matrixOut);
	EXPECT_EQ(matrixOut, matrix);
	CVector3D vec3Out;
	ASSERT_TRUE(vec3Value->IsVector3D());
	vec3Value->ToVector3D(vec3Out);
	EXPECT_EQ(vec3Out, CVector3D(1, 2, 3));
	CVector2D vec2Out;
	ASSERT_TRUE(vec2Value->IsVector2D());
	vec2Value->ToVector2D(vec2Out);
	EXPECT_EQ(vec2Out, CVector2D(4, 5));
	// A box of the non-value class Thing stays an object argument that points at the same box.
	EXPECT_EQ(foreignValue->GetType(), ARGUMENT_OBJECT);
	EXPECT_EQ(foreignValue->ToObject(), pForeign.GetPointer());
	EXPECT_EQ(nullValue->GetType(), ARGUMENT_NIL);
}

TEST_F(ReflectionServices, HooksReportWhatIsMissingOrWrong)
{
	ReflectedClass* pBare = m_Hub.m_Global.NewClass("Bare");
	ReflectedClass* pBad = m_Hub.m_Global.NewClass("Bad");
	pBad->RegisterClone(ReturnNumber);
	pBad->RegisterToString(ReturnNumber);
	ReflectedClass* pSilent = m_Hub.m_Global.NewClass("Silent");
	pSilent->RegisterToString(ReturnNothing);
	// Created without a class, so every hook reports that the class is not part of reflection.
	auto pClassless = Strong<CBaseObject>::Adopt(new CBaseObject());
	auto pBareObject = Strong<CBaseObject>::Adopt(new CBaseObject(pBare));
	auto pBadObject = Strong<CBaseObject>::Adopt(new CBaseObject(pBad));
	auto pSilentObject = Strong<CBaseObject>::Adopt(new CBaseObject(pSilent));
	std::string text;

	// Clone checks in order: the object has a class, the class has a clone hook, the hook returned
	// a value.
	EXPECT_EQ(Reflection::Clone(&m_Hub, pClassless), nullptr);
	EXPECT_STREQ(GetError(), "Class not part of reflection");
	EXPECT_EQ(Reflection::Clone(&m_Hub, pBareObject), nullptr);
	EXPECT_STREQ(GetError(), "Class is not cloneable");
	EXPECT_EQ(Reflection::Clone(&m_Hub, pBadObject), nullptr);
	EXPECT_STREQ(GetError(), "Clone didn't return anything");

	// Moving an object onto itself is refused first; neither Bare nor Bad registers a move hook.
	EXPECT_FALSE(Reflection::Move(&m_Hub, pBareObject, pBareObject));
	EXPECT_STREQ(GetError(), "Cannot move to same place");
	EXPECT_FALSE(Reflection::Move(&m_Hub, pClassless, pBareObject));
	EXPECT_STREQ(GetError(), "Class not part of reflection");
	EXPECT_FALSE(Reflection::Move(&m_Hub, pBareObject, pBadObject));
	EXPECT_STREQ(GetError(), "Class is not movable");

	// A number from the hook gives "didn't return a string", while no value at all gives "didn't
	// return anything".
	EXPECT_FALSE(Reflection::ToString(&m_Hub, pClassless, text));
	EXPECT_STREQ(GetError(), "Class not part of reflection");
	EXPECT_FALSE(Reflection::ToString(&m_Hub, pBareObject, text));
	EXPECT_STREQ(GetError(), "Class doesn't implement ToString");
	EXPECT_FALSE(Reflection::ToString(&m_Hub, pBadObject, text));
	EXPECT_STREQ(GetError(), "ToString didn't return a string");
	EXPECT_FALSE(Reflection::ToString(&m_Hub, pSilentObject, text));
	EXPECT_STREQ(GetError(), "ToString didn't return anything");
}

TEST_F(ReflectionServices, HooksRunWithThisAndTheirArguments)
{
	m_pThingClass->RegisterClone(CloneThis, m_pThingClass);
	m_pThingClass->RegisterMove(RecordMove);
	m_pThingClass->RegisterToString(NameThis);
	auto pTarget = Strong<CBaseObject>::Adopt(new CBaseObject(m_pThingClass));
	auto pSource = Strong<CBaseObject>::Adopt(new CBaseObject(m_pThingClass));

	// The clone is a new object with the same class and a count of 1, so the caller must release
	// it.
	CBaseObject* pClone = Reflection::Clone(&m_Hub, pTarget);
	ASSERT_NE(pClone, nullptr);
	EXPECT_NE(pClone, pTarget.GetPointer());
	EXPECT_EQ(pClone->GetReflectedClass(), m_pThingClass);
	EXPECT_EQ(pClone->GetRefCount(), 1);
	pClone->Release();

	g_pMovedFrom = nullptr;
	// The source reaches RecordMove as its single argument and is recorded there.
	EXPECT_TRUE(Reflection::Move(&m_Hub, pTarget, pSource));
	EXPECT_EQ(g_pMovedFrom, pSource.GetPointer());

	std::string text;
	EXPECT_TRUE(Reflection::ToString(&m_Hub, pTarget, text));
	EXPECT_EQ(text, "Thing");
}

TEST_F(ReflectionServices, FunctionValuesShareTheirHandle)
{
	auto pFunction = Strong<CFunction>::Adopt(new CNullFunction(&m_Hub));
	// Creating a function argument by kind gives one with no function in it.
	auto pEmpty = Strong<CArgument>::Adopt(CArgument::Create(ARGUMENT_FUNCTION));
	ASSERT_NE(pEmpty.GetPointer(), nullptr);
	EXPECT_TRUE(pEmpty->IsFunction());
	EXPECT_EQ(pEmpty->ToFunction(), nullptr);

	CArgumentFunction value(pFunction);
	auto pClone = Strong<CArgument>::Adopt(value.Clone());
	EXPECT_EQ(pClone->ToFunction(), pFunction.GetPointer());
	// Three holders each keep a reference: the adopted pointer, the value and its clone, 1 + 1 + 1
	// = 3.
	EXPECT_EQ(pFunction->GetRefCount(), 3);
}

TEST_F(ReflectionServices, ObjectValuesConvertOnlyToAClassTheyAre)
{
	ReflectedClass* pChild = m_Hub.m_Global.NewClass("Child", m_pThingClass);
	auto pObject = Strong<CBaseObject>::Adopt(new CBaseObject(pChild));
	CArgumentObject value(pObject);
	CArgumentObject empty(nullptr);
	// ToObject returns the object only when its class IsA the requested class; an unrelated class
	// or an empty value gives null.
	EXPECT_EQ(value.ToObject(m_pThingClass), pObject.GetPointer());
	EXPECT_EQ(value.ToObject(pChild), pObject.GetPointer());
	EXPECT_EQ(value.ToObject(m_pVec3Class), nullptr);
	EXPECT_EQ(empty.ToObject(m_pThingClass), nullptr);
}
