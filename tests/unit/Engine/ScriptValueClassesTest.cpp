/*
 * Drives the built-in script classes Vec2, Vec3, Matrix4x4, Stream and TextReader through their
 * reflected constructors, methods and properties, calling them by name as a binding would. The
 * fixture registers the hub's built-in functions, creates objects through the ScriptCallHelpers,
 * and reads results back either through the As helpers or by casting an object to its CObjectValue
 * and reading m_Value. Streams sit on in-memory CUnlimitedStream buffers; each one the fixture
 * creates is kept and closed in the destructor, so an unclosed stream does not log when it is
 * destroyed. Expected errors are compared as exact strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "ScriptCallHelpers.h"

using namespace Vantor3D;
using namespace ScriptingTest;

namespace
{

// Angles passed to the script methods are in radians; this is a quarter turn.
constexpr float HALF_PI = 1.57079632679f;

using CMatrixValue = CObjectValue<CMatrix4x4>;

// Each component may differ by at most 1e-5, enough for the trigonometry below.
void ExpectNear(const CVector3D& actual, const CVector3D& expected)
{
	EXPECT_NEAR(actual.x, expected.x, 1e-5f);
	EXPECT_NEAR(actual.y, expected.y, 1e-5f);
	EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

class ScriptValueClasses : public ::testing::Test
{
protected:
	// RegisterFunctions fills the global namespace with the built-in classes that the tests look
	// up by name and through slots such as m_pVector3DClass.
	ScriptValueClasses() { m_Hub.RegisterFunctions(); }
	// Streams a test leaves open would each log the collector's complaint.
	~ScriptValueClasses() override
	{
		for (auto& pStream : m_Streams)
			pStream->Close();
	}

	template<class V, class... T>
	V VectorOf(const char* className, const T&... components)
	{
		auto pObject = Construct(m_Hub, className, components...);
		EXPECT_FALSE(pObject.IsNull()) << GetError();
		// On failure the test is marked failed with the last error and a default value is
		// returned; otherwise the object is read as the box of type V.
		return pObject.IsNull() ? V() : static_cast<CObjectValue<V>*>(pObject.GetPointer())->m_Value;
	}

	Strong<CMatrixValue> NewMatrix()
	{
		auto pObject = Construct(m_Hub, "Matrix4x4");
		return Strong<CMatrixValue>(static_cast<CMatrixValue*>(pObject.GetPointer()));
	}

	// A matrix built by one of the matrix's own setters.
	template<class T>
	CMatrix4x4 MatrixBy(const char* setter, const T& argument)
	{
		// The setter runs on a fresh identity matrix, and the resulting value is returned by copy.
		auto pMatrix = NewMatrix();
		EXPECT_TRUE(CallMethod(m_Hub, pMatrix, setter, argument).m_bSucceeded);
		return pMatrix->m_Value;
	}

	CVector3D Transform(CMatrixValue* pMatrix, const CVector3D& point)
	{
		return AsVector3D(CallMethod(m_Hub, pMatrix, "transformCoordinate", point));
	}

	Strong<CScriptStream> NewStream(const std::vector<uint8_t>& bytes = {})
	{
		auto pBuffer = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
		// The bytes are written first and then the buffer is rewound, so script reads start at
		// position 0.
		if (!bytes.empty())
			pBuffer->Write(bytes.data(), bytes.size());
		pBuffer->Rewind();
		auto pStream = Strong<CScriptStream>::Adopt(new CScriptStream(m_Hub.m_Global.m_pStreamClass, pBuffer));
		m_Streams.push_back(pStream);
		return pStream;
	}

	std::vector<uint8_t> BytesOf(CScriptStream* pStream)
	{
		// The cast holds because NewStream always wraps an CUnlimitedStream.
		auto* pBuffer = static_cast<CUnlimitedStream*>(pStream->GetStream());
		return std::vector<uint8_t>(pBuffer->GetData(), pBuffer->GetData() + pBuffer->GetLength());
	}

	CScripting m_Hub{nullptr};
	std::vector<Strong<CScriptStream>> m_Streams;
};

} // namespace

// ---- Vec2 and Vec3 ----

TEST_F(ScriptValueClasses, VectorConstructorsFillMissingComponentsWithZero)
{
	EXPECT_EQ(VectorOf<CVector3D>("Vec3"), CVector3D(0, 0, 0));
	EXPECT_EQ(VectorOf<CVector3D>("Vec3", 1), CVector3D(1, 0, 0));
	EXPECT_EQ(VectorOf<CVector3D>("Vec3", 1, 2.5, -3), CVector3D(1, 2.5f, -3));
	EXPECT_EQ(VectorOf<CVector2D>("Vec2", 3), CVector2D(3, 0));
	EXPECT_EQ(VectorOf<CVector2D>("Vec2", 3, 4), CVector2D(3, 4));

	// Arguments are counted from 1, so the string in the second place is reported as argument 2.
	EXPECT_TRUE(Construct(m_Hub, "Vec3", 1, "two").IsNull());
	EXPECT_STREQ(GetError(), "Expected number for argument 2");
}

TEST_F(ScriptValueClasses, Vec2BlendsClampTheFactorOnlyWhenInterpolating)
{
	auto pFrom = Construct(m_Hub, "Vec2", 0, 0);
	const struct
	{
		const char* m_szMethod;
		double m_dFactor;
		CVector2D m_Expected;
	} cases[] = {
		{"interpolate", 2, {10, 0}},
		{"interpolate", -3, {-10, 0}},
		{"interpolate", 0.25, {2.5f, 0}},
		{"extrapolate", 2, {20, 0}},
		{"extrapolate", -3, {-30, 0}},
	};
	for (const auto& c : cases)
	{
		tNativeResult result = CallMethod(m_Hub, pFrom, c.m_szMethod, CVector2D(10, 0), c.m_dFactor);
		ASSERT_TRUE(result.m_bSucceeded) << result.m_Error;
		EXPECT_EQ(AsVector2D(result), c.m_Expected) << c.m_szMethod << " " << c.m_dFactor;
	}
	// The blends return new values and leave this unchanged.
	EXPECT_EQ(static_cast<CObjectValue<CVector2D>*>(pFrom.GetPointer())->m_Value, CVector2D(0, 0));

	auto pUnit = Construct(m_Hub, "Vec2", 1, 0);
	auto spherical = [&](const char* method, double factor)
	{
		return AsVector2D(CallMethod(m_Hub, pUnit, method, CVector2D(0.6f, 0.8f), factor));
	};
	// The spherical forms behave the same way: factor 5 interpolates like 1, while extrapolating
	// with 2 differs from 1, and at 1 both forms agree.
	EXPECT_EQ(spherical("sphericalInterpolate", 5), spherical("sphericalInterpolate", 1));
	EXPECT_FALSE(spherical("sphericalExtrapolate", 2) == spherical("sphericalExtrapolate", 1));
	EXPECT_EQ(spherical("sphericalExtrapolate", 1), spherical("sphericalInterpolate", 1));
}

TEST_F(ScriptValueClasses, Vec3MethodsComputeNewValues)
{
	// With this = (1,-2,3): the distance to (1,2,0) is the length of (0,4,-3), 5, squared 25; the
	// dot product with (4,5,6) is 4 - 10 + 18 = 12; absDotProduct with (4,5,-6) sums the absolute
	// products, 4 + 10 + 18 = 32.
	auto pThis = Construct(m_Hub, "Vec3", 1, -2, 3);
	const struct
	{
		const char* m_szMethod;
		CVector3D m_Other;
		double m_dExpected;
	} scalars[] = {
		{"distance", {1, 2, 0}, 5},
		{"squaredDistance", {1, 2, 0}, 25},
		{"dotProduct", {4, 5, 6}, 12},
		{"absDotProduct", {4, 5, -6}, 32},
	};
	for (const auto& c : scalars)
		EXPECT_NEAR(AsNumber(CallMethod(m_Hub, pThis, c.m_szMethod, c.m_Other)), c.m_dExpected, 1e-5) << c.m_szMethod;

	ExpectNear(AsVector3D(CallMethod(m_Hub, pThis, "crossProduct", CVector3D(0, 1, 0))), CVector3D(-3, 0, 1));
	ExpectNear(AsVector3D(CallMethod(m_Hub, pThis, "midPoint", CVector3D(3, 4, 5))), CVector3D(2, 1, 4));
	// addPolar(2, quarter turn) adds 2 along y: (1,0,3); addSpherical(2, quarter turn, 0) adds 2
	// along x, and with a zero polar angle it adds 2 along z; interpolate with 7 is clamped and
	// reaches the target.
	ExpectNear(AsVector3D(CallMethod(m_Hub, pThis, "addPolar", 2, HALF_PI)), CVector3D(1, 0, 3));
	ExpectNear(AsVector3D(CallMethod(m_Hub, pThis, "addSpherical", 2, HALF_PI, 0)), CVector3D(3, -2, 3));
	ExpectNear(AsVector3D(CallMethod(m_Hub, pThis, "addSpherical", 2, 0, 0)), CVector3D(1, -2, 5));
	ExpectNear(AsVector3D(CallMethod(m_Hub, pThis, "interpolate", CVector3D(3, -2, 3), 7)), CVector3D(3, -2, 3));

	auto pPoint = Construct(m_Hub, "Vec3", 0, 3, 4);
	// For (0,3,4) the polar form is radius 3, angle a quarter turn, z 4; the spherical form is
	// radius 5, acos(4/5) and a quarter turn.
	ExpectNear(AsVector3D(CallMethod(m_Hub, pPoint, "cartesianToPolar")), CVector3D(3, HALF_PI, 4));
	ExpectNear(AsVector3D(CallMethod(m_Hub, pPoint, "cartesianToSpherical")), CVector3D(5, std::acos(0.8f), HALF_PI));
	// None of these methods change this.
	EXPECT_EQ(static_cast<CObjectValue<CVector3D>*>(pThis.GetPointer())->m_Value, CVector3D(1, -2, 3));
}

TEST_F(ScriptValueClasses, NormaliseScalesThisInPlaceAndLeavesZeroAlone)
{
	auto pVector = Construct(m_Hub, "Vec3", 3, 0, 4);
	auto pZero = Construct(m_Hub, "Vec3");
	ASSERT_TRUE(CallMethod(m_Hub, pVector, "normalise").m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pZero, "normalise").m_bSucceeded);
	// (3,0,4) has length 5, so it becomes (0.6,0,0.8); the zero vector stays zero.
	ExpectNear(static_cast<CObjectValue<CVector3D>*>(pVector.GetPointer())->m_Value, CVector3D(0.6f, 0, 0.8f));
	EXPECT_EQ(static_cast<CObjectValue<CVector3D>*>(pZero.GetPointer())->m_Value, CVector3D(0, 0, 0));
}

TEST_F(ScriptValueClasses, VectorPropertiesWriteComponentsButNotTheLength)
{
	auto pVector = Construct(m_Hub, "Vec3", 3, 4, 0);
	ReflectedClass* pClass = m_Hub.m_Global.m_pVector3DClass;

	// (3,4,0) has length 5 and squared length 25; once z is set to 12 the vector is (3,4,12),
	// whose length is 13.
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pClass->GetProperty("length"), pVector)), 5.0);
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pClass->GetProperty("squaredLength"), pVector)), 25.0);
	EXPECT_TRUE(pClass->GetProperty("length")->IsReadOnly());
	EXPECT_TRUE(pClass->GetProperty("squaredLength")->IsReadOnly());

	ASSERT_TRUE(SetProperty(m_Hub, pClass->GetProperty("z"), pVector, 12).m_bSucceeded);
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pClass->GetProperty("z"), pVector)), 12.0);
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pClass->GetProperty("length"), pVector)), 13.0);

	// A setter's value is its argument 1, so a string there is refused with that index.
	tNativeResult refused = SetProperty(m_Hub, pClass->GetProperty("x"), pVector, "wide");
	EXPECT_EQ(refused.m_Error, "Expected number for argument 1");
}

TEST_F(ScriptValueClasses, VectorMembersRefuseAThisOfAnotherClass)
{
	auto pVec2 = Construct(m_Hub, "Vec2", 1, 2);
	const ReflectedFunction* pDot = m_Hub.m_Global.m_pVector3DClass->GetFunction("dotProduct");
	auto pArguments = MakeArguments(CVector3D(1, 1, 1));

	// Called directly, the Vec3 method checks this itself: a Vec2 is refused by class, and a
	// missing this is reported separately.
	tNativeResult wrongThis = CallReflected(&m_Hub, nullptr, pDot, *pArguments, pVec2);
	EXPECT_EQ(wrongThis.m_Error, "Vec3 expected for 'this'");
	tNativeResult noThis = CallReflected(&m_Hub, nullptr, pDot, *pArguments);
	EXPECT_EQ(noThis.m_Error, "'this' is null");
}

TEST_F(ScriptValueClasses, Vec2PrintsAndConvertsToPolar)
{
	auto pVector = Construct(m_Hub, "Vec2", 0, -2);
	std::string text;
	ASSERT_TRUE(Reflection::ToString(&m_Hub, pVector, text));
	// Components are printed with three decimals.
	EXPECT_EQ(text, "X: 0.000 Y: -2.000");
	// (0,-2) has radius 2 and angle minus a quarter turn; addPolar(2, 0) adds 2 along x, giving
	// (2,-2).
	CVector2D polar = AsVector2D(CallMethod(m_Hub, pVector, "cartesianToPolar"));
	EXPECT_FLOAT_EQ(polar.x, 2);
	EXPECT_FLOAT_EQ(polar.y, -HALF_PI);
	CVector2D moved = AsVector2D(CallMethod(m_Hub, pVector, "addPolar", 2, 0));
	EXPECT_EQ(moved, CVector2D(2, -2));
}

// ---- Matrix4x4 ----

TEST_F(ScriptValueClasses, MatrixStartsAsIdentityAndRefusesIndicesOutsideIt)
{
	auto pMatrix = NewMatrix();
	ASSERT_FALSE(pMatrix.IsNull());
	EXPECT_EQ(pMatrix->m_Value, CMatrix4x4::Identity());

	const struct
	{
		tNativeResult m_Result;
		bool m_bValid;
	} cases[] = {
		{CallMethod(m_Hub, pMatrix, "getElement", 15), true},
		{CallMethod(m_Hub, pMatrix, "getElement", 16), false},
		{CallMethod(m_Hub, pMatrix, "getElement", -1), false},
		{CallMethod(m_Hub, pMatrix, "setElement", 16, 1.0), false},
		{CallMethod(m_Hub, pMatrix, "getVector3", 3), true},
		{CallMethod(m_Hub, pMatrix, "getVector3", 4), false},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(c.m_Result.m_bSucceeded, c.m_bValid);
		EXPECT_EQ(c.m_Result.m_Error, c.m_bValid ? "" : "invalid index");
	}

	// Element 6 is row 2, column 3.
	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "setElement", 6, 7.5).m_bSucceeded);
	ReflectedClass* pClass = m_Hub.m_Global.m_pMatrixClass;
	// The index of row r, column c is (r-1)*4 + (c-1): m23 is 4 + 2 = 6, and m41 is 12 + 0 = 12.
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pClass->GetProperty("m23"), pMatrix)), 7.5);
	ASSERT_TRUE(SetProperty(m_Hub, pClass->GetProperty("m41"), pMatrix, 9).m_bSucceeded);
	EXPECT_EQ(AsNumber(CallMethod(m_Hub, pMatrix, "getElement", 12)), 9.0);
}

TEST_F(ScriptValueClasses, MatrixTransformsRowVectorsInMultiplicationOrder)
{
	const CMatrix4x4 translate = MatrixBy("setTranslate", CVector3D(1, 2, 3));
	const CMatrix4x4 scale = MatrixBy("setScale", CVector3D(2, 2, 2));
	auto pMatrix = NewMatrix();

	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "setTranslate", CVector3D(1, 2, 3)).m_bSucceeded);
	// setTranslate stores the offset in row 3, so transforming (1,1,1) gives (2,3,4).
	ExpectNear(AsVector3D(CallMethod(m_Hub, pMatrix, "getVector3", 3)), CVector3D(1, 2, 3));
	ExpectNear(Transform(pMatrix, CVector3D(1, 1, 1)), CVector3D(2, 3, 4));

	// Translation first, then scale: the point moves, then grows.
	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "setMultiply", translate, scale).m_bSucceeded);
	// (1,1,1) moves to (2,3,4), then doubles to (4,6,8).
	ExpectNear(Transform(pMatrix, CVector3D(1, 1, 1)), CVector3D(4, 6, 8));
	// Scale first, then two translations: (2,2,2) + (1,2,3) + (1,2,3) = (4,6,8), so more than two
	// factors are multiplied in order.
	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "setMultiply", scale, translate, translate).m_bSucceeded);
	ExpectNear(Transform(pMatrix, CVector3D(1, 1, 1)), CVector3D(4, 6, 8));
	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "setIdentity").m_bSucceeded);
	// Starting from identity, multiply gives the same result as setMultiply with the same factors.
	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "multiply", translate, scale).m_bSucceeded);
	ExpectNear(Transform(pMatrix, CVector3D(1, 1, 1)), CVector3D(4, 6, 8));

	const struct
	{
		const char* m_szSetter;
		CVector3D m_Point;
		CVector3D m_Expected;
	} rotations[] = {
		{"setRotateX", {0, 1, 0}, {0, 0, 1}},
		{"setRotateY", {0, 0, 1}, {1, 0, 0}},
		{"setRotateZ", {1, 0, 0}, {0, 1, 0}},
	};
	for (const auto& c : rotations)
	{
		ASSERT_TRUE(CallMethod(m_Hub, pMatrix, c.m_szSetter, static_cast<double>(HALF_PI)).m_bSucceeded);
		ExpectNear(Transform(pMatrix, c.m_Point), c.m_Expected);
	}
	// Rotating about X and Z together still takes y to z and x to y for these two points.
	ASSERT_TRUE(CallMethod(m_Hub, pMatrix, "setRotate", CVector3D(HALF_PI, 0, HALF_PI)).m_bSucceeded);
	ExpectNear(Transform(pMatrix, CVector3D(0, 1, 0)), CVector3D(0, 0, 1));
	ExpectNear(Transform(pMatrix, CVector3D(1, 0, 0)), CVector3D(0, 1, 0));
}

TEST_F(ScriptValueClasses, MatrixInverseUndoesACombinedTransform)
{
	auto pCombined = NewMatrix();
	// The combined matrix rotates, scales unevenly and translates; applying it and then its
	// inverse must give each point back within 1e-5.
	ASSERT_TRUE(CallMethod(m_Hub, pCombined, "setMultiply", MatrixBy("setRotateY", 0.7), MatrixBy("setScale", CVector3D(2, 3, 4)),
					MatrixBy("setTranslate", CVector3D(-5, 6, 1)))
					.m_bSucceeded);
	auto pInverse = NewMatrix();
	ASSERT_TRUE(CallMethod(m_Hub, pInverse, "setInverse", pCombined->m_Value).m_bSucceeded);

	for (const CVector3D& point : {CVector3D(0, 0, 0), CVector3D(1, -2, 3), CVector3D(10, 20, -30)})
		ExpectNear(Transform(pInverse, Transform(pCombined, point)), point);
}

// ---- Stream ----

TEST_F(ScriptValueClasses, StreamReadsFixedWidthValuesWithTheirKinds)
{
	// Eight bytes of all ones suffice for the widest read; signed reads give -1, the 8- and 16-bit
	// unsigned reads give 255 and 65535, while the 32- and 64-bit unsigned reads come back as -1,
	// with integer or long-integer kinds as listed.
	const std::vector<uint8_t> ones(8, 0xFF);
	const struct
	{
		const char* m_szMethod;
		std::vector<uint8_t> m_Bytes;
		uint8_t m_ucType;
		double m_dValue;
	} cases[] = {
		{"readInt8", ones, ARGUMENT_INTEGER, -1},
		{"readUInt8", ones, ARGUMENT_INTEGER, 255},
		{"readInt16", ones, ARGUMENT_INTEGER, -1},
		{"readUInt16", ones, ARGUMENT_INTEGER, 65535},
		{"readInt32", ones, ARGUMENT_INTEGER, -1},
		{"readUInt32", ones, ARGUMENT_INTEGER, -1},
		{"readInt64", ones, ARGUMENT_LONGINTEGER, -1},
		{"readUInt64", ones, ARGUMENT_LONGINTEGER, -1},
		{"readInt32", {0x01, 0x02, 0x03, 0x04}, ARGUMENT_INTEGER, 0x04030201},
		{"readFloat", {0x00, 0x00, 0xC0, 0x3F}, ARGUMENT_FLOAT, 1.5},
		{"readDouble", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, ARGUMENT_DOUBLE, 1.5},
	};
	for (const auto& c : cases)
	{
		auto pStream = NewStream(c.m_Bytes);
		tNativeResult result = CallMethod(m_Hub, pStream, c.m_szMethod);
		ASSERT_TRUE(result.m_bSucceeded) << c.m_szMethod << ": " << result.m_Error;
		EXPECT_EQ(result.m_pValue->GetType(), c.m_ucType) << c.m_szMethod;
		EXPECT_EQ(AsNumber(result), c.m_dValue) << c.m_szMethod;
	}

	// Three bytes cannot satisfy a four-byte read.
	auto pShort = NewStream({1, 2, 3});
	EXPECT_EQ(CallMethod(m_Hub, pShort, "readUInt32").m_Error, "unable to read");
}

TEST_F(ScriptValueClasses, StreamWritesTheLowBytesOfTheConvertedNumber)
{
	auto pStream = NewStream();
	// Only the low bytes are kept: 263 written as UInt8 gives 263 - 256 = 7, and 2.9 as Int8 drops
	// the fraction to 2; the widths add up to 2 + 1 + 4 + 1 + 4 + 8 = 20 bytes, which is also the
	// position and length checked below.
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeInt16", -2).m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeUInt8", 263).m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeUInt32", 4294967295.0).m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeInt8", 2.9).m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeFloat", 1.5).m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeInt64", -2).m_bSucceeded);
	EXPECT_EQ(BytesOf(pStream), (std::vector<uint8_t>{0xFE, 0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0xC0, 0x3F, 0xFE,
									0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

	ReflectedClass* pClass = m_Hub.m_Global.m_pStreamClass;
	tNativeResult position = GetProperty(m_Hub, pClass->GetProperty("position"), pStream);
	// The position comes back as a long integer.
	EXPECT_EQ(position.m_pValue->GetType(), ARGUMENT_LONGINTEGER);
	EXPECT_EQ(AsNumber(position), 20.0);
	EXPECT_EQ(AsNumber(GetProperty(m_Hub, pClass->GetProperty("length"), pStream)), 20.0);
	EXPECT_EQ(CallMethod(m_Hub, pStream, "writeInt32", "ten").m_Error, "Expected integer for argument 1");
}

TEST_F(ScriptValueClasses, StreamStringsAndBytesRoundTrip)
{
	auto pStream = NewStream();
	const uint8_t raw[] = {0x00, 0x01, 0xFF};
	CArguments bytes;
	bytes.AddBytes(raw, sizeof(raw));
	// writeBytes accepts a string as well as a bytes argument, but a number is refused.
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeString", "hello").m_bSucceeded);
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "writeBytes", "abc").m_bSucceeded);
	ASSERT_TRUE(CallReflected(&m_Hub, nullptr, pStream->GetReflectedClass()->GetFunction("writeBytes"), bytes, pStream).m_bSucceeded);
	EXPECT_EQ(CallMethod(m_Hub, pStream, "writeBytes", 5).m_Error, "Expected bytes for argument 1");
	pStream->GetStream()->Rewind();

	tNativeResult text = CallMethod(m_Hub, pStream, "readString");
	ASSERT_TRUE(text.m_bSucceeded) << text.m_Error;
	EXPECT_STREQ(text.m_pValue->ToString(), "hello");
	// The six bytes after the string are "abc" followed by the three raw bytes written after it.
	tNativeResult read = CallMethod(m_Hub, pStream, "readBytes", 6);
	ASSERT_TRUE(read.m_bSucceeded) << read.m_Error;
	size_t uLength = 0;
	const uint8_t* pData = read.m_pValue->ToBytes(uLength);
	ASSERT_EQ(uLength, 6u);
	EXPECT_EQ(memcmp(pData, "abc\x00\x01\xFF", 6), 0);

	pStream->GetStream()->Rewind();
	// Reading more bytes than remain, or a negative count, fails the same way.
	EXPECT_EQ(CallMethod(m_Hub, pStream, "readBytes", 100).m_Error, "unable to read");
	EXPECT_EQ(CallMethod(m_Hub, pStream, "readBytes", -1).m_Error, "unable to read");
	// A length prefix that promises more than the stream holds.
	auto pTruncated = NewStream({0x7F, 'a'});
	EXPECT_EQ(CallMethod(m_Hub, pTruncated, "readString").m_Error, "unable to read string");
}

TEST_F(ScriptValueClasses, StreamReadLineStripsLineEndsAndEndsWithNull)
{
	const char szText[] = "first\r\nsecond\nlast";
	// The lines end in CRLF, then LF, then nothing; readLine, marked obsolete, returns each
	// without its line end and nil once the text is used up.
	auto pStream = NewStream(std::vector<uint8_t>(szText, szText + strlen(szText)));
	EXPECT_TRUE(pStream->GetReflectedClass()->GetFunction("readLine")->m_bObsolete);
	for (const char* szLine : {"first", "second", "last"})
	{
		tNativeResult line = CallMethod(m_Hub, pStream, "readLine");
		ASSERT_TRUE(line.m_bSucceeded) << line.m_Error;
		ASSERT_TRUE(line.m_pValue->IsString());
		EXPECT_STREQ(line.m_pValue->ToString(), szLine);
	}
	tNativeResult end = CallMethod(m_Hub, pStream, "readLine");
	ASSERT_TRUE(end.m_bSucceeded);
	EXPECT_EQ(end.m_pValue->GetType(), ARGUMENT_NIL);
}

TEST_F(ScriptValueClasses, ClosedStreamRefusesEveryMemberAndASecondClose)
{
	auto pStream = NewStream({1, 2, 3, 4});
	// After close every member is refused, and a second close is an error on a Stream.
	ASSERT_TRUE(CallMethod(m_Hub, pStream, "close").m_bSucceeded);
	EXPECT_TRUE(pStream->IsClosed());
	EXPECT_EQ(CallMethod(m_Hub, pStream, "close").m_Error, "stream already closed");
	EXPECT_EQ(CallMethod(m_Hub, pStream, "readInt8").m_Error, "stream closed");
	EXPECT_EQ(CallMethod(m_Hub, pStream, "writeString", "x").m_Error, "stream closed");
	EXPECT_EQ(CallMethod(m_Hub, pStream, "readLine").m_Error, "stream closed");
	EXPECT_EQ(GetProperty(m_Hub, m_Hub.m_Global.m_pStreamClass->GetProperty("length"), pStream).m_Error, "stream closed");
}

TEST_F(ScriptValueClasses, DroppingAnOpenStreamLogsOnceAndAClosedOneSilently)
{
	CLogCapture log;
	// Both streams share one buffer; closing before release keeps the log empty.
	auto pBuffer = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	auto pClosed = Strong<CScriptStream>::Adopt(new CScriptStream(m_Hub.m_Global.m_pStreamClass, pBuffer));
	pClosed->Close();
	pClosed = nullptr;
	EXPECT_TRUE(log.m_Lines.empty());

	auto pOpen = Strong<CScriptStream>::Adopt(new CScriptStream(m_Hub.m_Global.m_pStreamClass, pBuffer));
	// An open stream, even one whose line reader has been created, logs exactly one line when
	// released.
	ASSERT_NE(pOpen->GetLineReader(), nullptr);
	pOpen = nullptr;
	EXPECT_EQ(log.m_Lines, std::vector<std::string>{"Script stream closed via garbage collection!"});
}

// ---- TextReader ----

TEST_F(ScriptValueClasses, TextReaderDecodesTheStreamItWasGiven)
{
	const char szText[] = "\xEF\xBB\xBF" "caf\xC3\xA9\nnext";
	auto pStream = NewStream(std::vector<uint8_t>(szText, szText + strlen(szText)));
	// The reader takes a Stream object and yields code points as numbers; after the four
	// characters the next text starts with the line end, so the first readLine gives an empty
	// line, then "next", then nil.
	auto pReader = Construct(m_Hub, "TextReader", static_cast<CBaseObject*>(pStream));
	ASSERT_FALSE(pReader.IsNull()) << GetError();
	EXPECT_EQ(pReader->GetReflectedClass(), m_Hub.GetTextReaderClass());

	const char32_t expected[] = {'c', 'a', 'f', 0xE9};
	for (char32_t character : expected)
		EXPECT_EQ(AsNumber(CallMethod(m_Hub, pReader, "readCharacter")), static_cast<double>(character));
	EXPECT_STREQ(CallMethod(m_Hub, pReader, "readLine").m_pValue->ToString(), "");
	EXPECT_STREQ(CallMethod(m_Hub, pReader, "readLine").m_pValue->ToString(), "next");
	EXPECT_EQ(CallMethod(m_Hub, pReader, "readLine").m_pValue->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(CallMethod(m_Hub, pReader, "readCharacter").m_pValue->GetType(), ARGUMENT_NIL);

	// A new reader over the rewound stream loads the whole text without the three leading bytes.
	pStream->GetStream()->Rewind();
	auto pWhole = Construct(m_Hub, "TextReader", static_cast<CBaseObject*>(pStream));
	EXPECT_STREQ(CallMethod(m_Hub, pWhole, "loadText").m_pValue->ToString(), "caf\xC3\xA9\nnext");

	// A file name string is refused, because the constructor accepts only a Stream.
	EXPECT_TRUE(Construct(m_Hub, "TextReader", "file.txt").IsNull());
	EXPECT_STREQ(GetError(), "Expected Stream for argument 1");
}

TEST_F(ScriptValueClasses, ClosedTextReaderRefusesItsMembersButClosesSilentlyAgain)
{
	auto pStream = NewStream({'a'});
	auto pReader = Construct(m_Hub, "TextReader", static_cast<CBaseObject*>(pStream));
	ASSERT_FALSE(pReader.IsNull()) << GetError();
	ASSERT_TRUE(CallMethod(m_Hub, pReader, "close").m_bSucceeded);
	// Unlike a Stream, a TextReader may be closed twice, but its reading members refuse once it is
	// closed.
	EXPECT_TRUE(CallMethod(m_Hub, pReader, "close").m_bSucceeded);
	for (const char* szMethod : {"loadText", "readLine", "readCharacter"})
		EXPECT_EQ(CallMethod(m_Hub, pReader, szMethod).m_Error, "TextReader is closed") << szMethod;
}
