/*
 * Tests CNativeState, the view a native call has of its arguments, receiver and return values.
 * Each test builds a CArguments list and wraps it in a state bound to the fixture's hub. It then
 * checks what the Check, Get and Return methods yield, together with m_bHasError and the text from
 * GetError. Failed checks report the expected kind and a one-based argument number. The fixture
 * adds the class chain Element, Ped, Player beside the hub's vector and stream classes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "Engine/VantorArguments.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"

using namespace Vantor3D;

namespace
{

// A concrete function whose Call succeeds without doing anything, used only to fill a function
// argument.
class CNullFunction : public CFunction
{
public:
	using CFunction::CFunction;
	bool Call(const CArguments&, CReturnValue*) override { return true; }
};

// A hub with the well-known classes in place, whether or not the hub creates them itself.
class NativeState : public ::testing::Test
{
protected:
	// Uses the hub's own Vector3D and Stream classes when present, and otherwise creates classes
	// named Vec3 and Stream. Player derives from Ped and Ped from Element, so class checks cover
	// two levels of inheritance.
	NativeState() : m_Hub(nullptr)
	{
		ReflectedNamespace& global = m_Hub.m_Global;
		m_pVec3Class = global.m_pVector3DClass ? global.m_pVector3DClass : global.NewClass("Vec3");
		m_pStreamClass = global.m_pStreamClass ? global.m_pStreamClass : global.NewClass("Stream");
		m_pElementClass = global.NewClass("Element");
		m_pPedClass = global.NewClass("Ped", m_pElementClass);
		m_pPlayerClass = global.NewClass("Player", m_pPedClass);
	}

	Strong<CBaseObject> NewObject(ReflectedClass* pClass) { return Strong<CBaseObject>::Adopt(new CBaseObject(pClass)); }

	CScripting m_Hub;
	ReflectedClass* m_pVec3Class;
	ReflectedClass* m_pStreamClass;
	ReflectedClass* m_pElementClass;
	ReflectedClass* m_pPedClass;
	ReflectedClass* m_pPlayerClass;
};

// The caller owns the returned array; the tests pass it to AddAndOwn.
CArgumentArray* NumberArray(std::initializer_list<double> values)
{
	auto* pArray = new CArgumentArray();
	for (double value : values)
		pArray->AddNumber(value);
	return pArray;
}

} // namespace

// Argument 1 is the wrong kind in every case, so every check must fail, set m_bHasError and name
// its kind with the index plus one: index 1 is reported as argument 2.
TEST_F(NativeState, EveryCheckNamesWhatItExpectedAndCountsFromOne)
{
	// Argument 0 is a placeholder; argument 1 is a boolean, which only CheckBoolean
	// accepts, so that check is given a number instead.
	CArguments boolean;
	boolean.AddNull();
	boolean.AddBoolean(true);
	CArguments number;
	number.AddNull();
	number.AddNumber(1.5);

	struct tCase
	{
		const char* m_szExpected;
		std::function<bool(CNativeState&)> m_Check;
	};
	// Both integer widths report "integer", both floating widths report "number", and the class
	// check reports the class name.
	const tCase cases[] = {
		{"boolean", [](CNativeState& s) { bool b; return s.CheckBoolean(1, b); }},
		{"integer", [](CNativeState& s) { int32_t i; return s.CheckNumber(1, i); }},
		{"integer", [](CNativeState& s) { uint64_t u; return s.CheckNumber(1, u); }},
		{"number", [](CNativeState& s) { double d; return s.CheckNumber(1, d); }},
		{"number", [](CNativeState& s) { float f; return s.CheckNumber(1, f); }},
		{"string", [](CNativeState& s) { return s.CheckString(1) != nullptr; }},
		{"bytes", [](CNativeState& s) { size_t n; return s.CheckBytes(1, n) != nullptr; }},
		{"Vector2D", [](CNativeState& s) { CVector2D v; return s.CheckVector2D(1, v); }},
		{"Vector3D", [](CNativeState& s) { CVector3D v; return s.CheckVector3D(1, v); }},
		{"Matrix4x4", [](CNativeState& s) { CMatrix4x4 m; return s.CheckMatrix4x4(1, m); }},
		{"Ped", [this](CNativeState& s) { CBaseObject* p; return s.CheckClass(m_pPedClass, 1, true, &p); }},
		{"Instance", [](CNativeState& s) { return s.CheckReferenceable(1) != nullptr; }},
		{"Function", [](CNativeState& s) { return s.CheckFunction(1) != nullptr; }},
		{"Stream", [](CNativeState& s) { return s.CheckStream(1) != nullptr; }},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szExpected);
		CNativeState state(&m_Hub, nullptr, strcmp(c.m_szExpected, "boolean") == 0 ? &number : &boolean);
		EXPECT_FALSE(c.m_Check(state));
		EXPECT_TRUE(state.m_bHasError);
		EXPECT_EQ(std::string(GetError()), std::string("Expected ") + c.m_szExpected + " for argument 2");
	}
}

// Traced: 2.9 read as int32_t becomes 2. 2^32+5 keeps its low 32 bits, 5. -1 read as uint32_t
// wraps to 0xFFFFFFFF. 2^32+5 as float matches 4294967301 within float precision. None of these
// sets an error.
TEST_F(NativeState, NumberChecksConvertEveryNumberKindLikeTheLanguage)
{
	CArguments arguments;
	arguments.AddNumber(2.9);
	arguments.AddNumber(static_cast<int64_t>((int64_t(1) << 32) + 5));
	arguments.AddNumber(-1);
	CNativeState state(&m_Hub, nullptr, &arguments);

	int32_t iFromDouble = 0, iFromLong = 0;
	uint32_t uFromNegative = 0;
	float fFromLong = 0.0f;
	EXPECT_TRUE(state.CheckNumber(0, iFromDouble));
	EXPECT_TRUE(state.CheckNumber(1, iFromLong));
	EXPECT_TRUE(state.CheckNumber(2, uFromNegative));
	EXPECT_TRUE(state.CheckNumber(1, fFromLong));
	EXPECT_EQ(iFromDouble, 2);
	EXPECT_EQ(iFromLong, 5);
	EXPECT_EQ(uFromNegative, 0xFFFFFFFFu);
	EXPECT_FLOAT_EQ(fFromLong, 4294967301.0f);
	EXPECT_FALSE(state.m_bHasError);
}

// The arguments are the arrays {1,2,3}, {1,2} and {1,2,"3"}, then a real Vector3D. A vector check
// takes its own type or an array of exactly its size holding only numbers. So {1,2} fails as
// Vector3D, the string spoils the third array, and {1,2,3} fails as Vector2D. Failed checks leave
// vec3 holding 4, 5, 6.
TEST_F(NativeState, VectorChecksAcceptArraysOfExactlyTheirSizeOfNumbers)
{
	CArguments arguments;
	arguments.AddAndOwn(NumberArray({1, 2, 3}));
	arguments.AddAndOwn(NumberArray({1, 2}));
	auto* pMixed = NumberArray({1, 2});
	pMixed->AddString("3");
	arguments.AddAndOwn(pMixed);
	arguments.AddVector3D(CVector3D(4, 5, 6));
	CNativeState state(&m_Hub, nullptr, &arguments);

	CVector3D vec3;
	EXPECT_TRUE(state.CheckVector3D(0, vec3));
	EXPECT_EQ(vec3, CVector3D(1, 2, 3));
	EXPECT_TRUE(state.CheckVector3D(3, vec3));
	EXPECT_EQ(vec3, CVector3D(4, 5, 6));
	CVector2D vec2;
	EXPECT_TRUE(state.CheckVector2D(1, vec2));
	EXPECT_EQ(vec2, CVector2D(1, 2));
	EXPECT_FALSE(state.m_bHasError);

	EXPECT_FALSE(state.CheckVector3D(1, vec3));
	EXPECT_STREQ(GetError(), "Expected Vector3D for argument 2");
	EXPECT_FALSE(state.CheckVector3D(2, vec3));
	EXPECT_FALSE(state.CheckVector2D(0, vec2));
	EXPECT_EQ(vec3, CVector3D(4, 5, 6));
}

// Index 0 is undefined: when nullable, the check succeeds and writes null over pOut, which is
// seeded with pVec to show the write. Player passes as Element through Ped. An index past the end
// fails even when nullable, undefined fails when not nullable, and a Vec3 object fails outright.
TEST_F(NativeState, NullableClassCheckAcceptsNullButNotAMissingArgument)
{
	auto pPlayer = NewObject(m_pPlayerClass);
	auto pVec = NewObject(m_pVec3Class);
	CArguments arguments;
	arguments.AddUndefined();
	arguments.AddObject(pPlayer);
	arguments.AddObject(pVec);
	CNativeState state(&m_Hub, nullptr, &arguments);

	CBaseObject* pOut = pVec;
	EXPECT_TRUE(state.CheckClass(m_pElementClass, 0, true, &pOut));
	EXPECT_EQ(pOut, nullptr);
	CBaseObject* pElement = nullptr;
	EXPECT_TRUE(state.CheckClass(m_pElementClass, 1, false, &pElement));
	EXPECT_EQ(pElement, pPlayer.GetPointer());
	EXPECT_FALSE(state.m_bHasError);

	EXPECT_FALSE(state.CheckClass(m_pElementClass, 3, true, &pOut));
	EXPECT_STREQ(GetError(), "Expected Element for argument 4");
	EXPECT_FALSE(state.CheckClass(m_pElementClass, 0, false, &pOut));
	EXPECT_STREQ(GetError(), "Expected Element for argument 1");
	EXPECT_FALSE(state.CheckClass(m_pElementClass, 2, true, &pOut));
	EXPECT_STREQ(GetError(), "Expected Element for argument 3");
}

// With no receiver, GetThis reports that 'this' is null; with a receiver of the wrong class, it
// names the class expected.
TEST_F(NativeState, ThisMustBeSetAndOfTheClassOrADescendant)
{
	CNativeState state(&m_Hub, nullptr, nullptr);
	CBaseObject* pOut = nullptr;
	EXPECT_FALSE(state.GetThis(m_pVec3Class, &pOut));
	EXPECT_STREQ(GetError(), "'this' is null");

	auto pPlayer = NewObject(m_pPlayerClass);
	state.SetThis(pPlayer);
	EXPECT_FALSE(state.GetThis(m_pVec3Class, &pOut));
	EXPECT_STREQ(GetError(), "Vec3 expected for 'this'");
	EXPECT_TRUE(state.GetThis(m_pElementClass, &pOut));
	EXPECT_EQ(pOut, pPlayer.GetPointer());

	// `this` is held weakly: a destroyed receiver reads as missing.
	pPlayer = nullptr;
	EXPECT_FALSE(state.GetThis(m_pElementClass, &pOut));
	EXPECT_STREQ(GetError(), "'this' is null");
}

// An object of no class is still referenceable. An object argument holding null and a function
// argument created empty by CArgument::Create both fail.
TEST_F(NativeState, ReferenceableAndFunctionChecksRefuseEmptyHandles)
{
	auto pObject = NewObject(nullptr);
	auto pFunction = Strong<CFunction>::Adopt(new CNullFunction(&m_Hub));
	CArguments arguments;
	arguments.AddObject(pObject);
	arguments.AddAndOwn(new CArgumentObject(nullptr));
	arguments.AddAndOwn(new CArgumentFunction(pFunction));
	arguments.AddAndOwn(CArgument::Create(ARGUMENT_FUNCTION));
	CNativeState state(&m_Hub, nullptr, &arguments);

	EXPECT_EQ(state.CheckReferenceable(0), pObject.GetPointer());
	EXPECT_EQ(state.CheckFunction(2), pFunction.GetPointer());
	EXPECT_FALSE(state.m_bHasError);
	EXPECT_EQ(state.CheckReferenceable(1), nullptr);
	EXPECT_STREQ(GetError(), "Expected Instance for argument 2");
	EXPECT_EQ(state.CheckFunction(3), nullptr);
	EXPECT_STREQ(GetError(), "Expected Function for argument 4");
}

// All three script streams share one memory stream, and only the open one of the stream class
// yields it. The closed one fails with "Stream closed" instead of the expected-kind text, and the
// one of class Vec3 fails as not a stream.
TEST_F(NativeState, StreamCheckTakesOpenScriptStreamsOnly)
{
	uint8_t data[4] = {1, 2, 3, 4};
	auto pStream = Strong<Stream>::Adopt(new CMemoryStream(data, sizeof(data)));
	auto pOpen = Strong<CScriptStream>::Adopt(new CScriptStream(m_pStreamClass, pStream));
	auto pClosed = Strong<CScriptStream>::Adopt(new CScriptStream(m_pStreamClass, pStream));
	EXPECT_TRUE(pClosed->Close());
	auto pForeign = Strong<CScriptStream>::Adopt(new CScriptStream(m_pVec3Class, pStream));
	CArguments arguments;
	arguments.AddObject(pOpen);
	arguments.AddObject(pClosed);
	arguments.AddObject(pForeign);
	CNativeState state(&m_Hub, nullptr, &arguments);

	EXPECT_EQ(state.CheckStream(0), pStream.GetPointer());
	EXPECT_FALSE(state.m_bHasError);
	EXPECT_EQ(state.CheckStream(1), nullptr);
	EXPECT_STREQ(GetError(), "Stream closed");
	EXPECT_EQ(state.CheckStream(2), nullptr);
	EXPECT_STREQ(GetError(), "Expected Stream for argument 3");
}

// ReturnStream wraps the stream in a script stream of the hub's stream class, so CheckStream can
// read it back. A null stream is returned as nil at index 1. The wrapper is closed before the test
// ends.
TEST_F(NativeState, ReturnedStreamIsAScriptStreamOfTheStreamClass)
{
	auto pStream = Strong<Stream>::Adopt(new CUnlimitedStream());
	CNativeState state(&m_Hub, nullptr, nullptr);
	state.ReturnStream(pStream);
	state.ReturnStream(nullptr);

	CArgument* pResult = state.m_RVal.GetReturnArgument();
	ASSERT_NE(pResult, nullptr);
	ASSERT_TRUE(pResult->IsObject());
	EXPECT_EQ(pResult->ToObject()->GetReflectedClass(), m_pStreamClass);
	EXPECT_EQ(pResult->ToStream(), pStream.GetPointer());
	EXPECT_EQ(state.m_RVal.GetAt(1)->GetType(), ARGUMENT_NIL);

	CArguments arguments;
	arguments.Add(pResult);
	CNativeState reader(&m_Hub, nullptr, &arguments);
	EXPECT_EQ(reader.CheckStream(0), pStream.GetPointer());
	static_cast<CScriptStream*>(pResult->ToObject())->Close();
}

// Return values keep their order and kind. 0xFFFFFFFF fits an INTEGER and reads back as int32_t
// -1, while 2^40 needs a LONGINTEGER. The explicit length keeps the embedded NUL, and a null
// object becomes nil.
TEST_F(NativeState, ResultsKeepTheirKindAndBytes)
{
	CNativeState state(&m_Hub, nullptr, nullptr);
	state.ReturnNumber(0xFFFFFFFFu);
	state.ReturnNumber(static_cast<uint64_t>(1) << 40);
	state.ReturnString("a\0b", 3);
	state.ReturnObject(nullptr);
	state.ReturnAndOwn(new CArgumentBoolean(true));

	int32_t iValue = 0;
	int64_t lValue = 0;
	size_t length = 0;
	ASSERT_EQ(state.m_RVal.GetArrayCount(), 5u);
	EXPECT_EQ(state.m_RVal.GetAt(0)->GetType(), ARGUMENT_INTEGER);
	state.m_RVal.GetAt(0)->ToNumber(iValue);
	EXPECT_EQ(iValue, -1);
	EXPECT_EQ(state.m_RVal.GetAt(1)->GetType(), ARGUMENT_LONGINTEGER);
	state.m_RVal.GetAt(1)->ToNumber(lValue);
	EXPECT_EQ(lValue, int64_t(1) << 40);
	EXPECT_EQ(memcmp(state.m_RVal.GetAt(2)->ToString(&length), "a\0b", 3), 0);
	EXPECT_EQ(length, 3u);
	EXPECT_EQ(state.m_RVal.GetAt(3)->GetType(), ARGUMENT_NIL);
	EXPECT_TRUE(state.m_RVal.GetAt(4)->ToBoolean());
}

// A zero-length bytes argument made from a null pointer still yields a non-null buffer and length
// 0, so a null from CheckBytes means only failure.
TEST_F(NativeState, EmptyBytesAreAcceptedWithANonNullBuffer)
{
	CArguments arguments;
	arguments.AddBytes(nullptr, 0);
	CNativeState state(&m_Hub, nullptr, &arguments);
	size_t length = 99;
	EXPECT_NE(state.CheckBytes(0, length), nullptr);
	EXPECT_EQ(length, 0u);
	EXPECT_FALSE(state.m_bHasError);
}

// A new state clears leftover error text. Error formats printf-style, sets m_bHasError and returns
// false.
TEST_F(NativeState, ErrorStoresTheFormattedTextAndANewStateClearsIt)
{
	SetError("left over");
	CNativeState state(&m_Hub, nullptr, nullptr);
	EXPECT_STREQ(GetError(), "");
	EXPECT_FALSE(state.Error("bad %s %d", "value", 7));
	EXPECT_TRUE(state.m_bHasError);
	EXPECT_STREQ(GetError(), "bad value 7");

	// The stored text is cut at 1023 characters.
	std::string longText(5000, 'x');
	state.Error("%s", longText.c_str());
	EXPECT_EQ(strlen(GetError()), 1023u);
}

// IsNull is true for null, undefined and an index past the end, where GetArgument returns null. A
// number 0 is not null.
TEST_F(NativeState, MissingArgumentsReadAsNull)
{
	CArguments arguments;
	arguments.AddNull();
	arguments.AddUndefined();
	arguments.AddNumber(0);
	CNativeState state(&m_Hub, nullptr, &arguments);
	EXPECT_TRUE(state.IsNull(0));
	EXPECT_TRUE(state.IsNull(1));
	EXPECT_FALSE(state.IsNull(2));
	EXPECT_TRUE(state.IsNull(3));
	EXPECT_EQ(state.GetArgument(3), nullptr);
}
