/*
 * Tests the tagged argument values: their byte form on streams, the tag factory, numeric
 * conversions, and how containers own and share their elements. The helpers write a value into a
 * growable buffer (WireOf), build an empty value of a given tag and read bytes into it (ReadAs),
 * and compare two values by walking their public accessors (SameValue). Most tests write a value,
 * read it back with ReadAs and check it with SameValue. BuildMixedArray gives a shared fixture
 * whose indexes other tests rely on: 1 is the string with an embedded NUL, and 12 is the nested
 * map.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"
#include "Support/LogCapture.h"

using namespace Vantor3D;

namespace
{

using TestSupport::CLogCapture;

Strong<CUnlimitedStream> NewBuffer()
{
	// Adopt takes over the reference that new creates instead of adding one; the BaseObject tests
	// show a single adopted handle with a count of 1.
	return Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
}

std::vector<uint8_t> Contents(CUnlimitedStream* pStream)
{
	// Copies the written bytes out so they outlive the stream.
	return std::vector<uint8_t>(pStream->GetData(), pStream->GetData() + pStream->GetLength());
}

std::vector<uint8_t> WireOf(const CArgument& value)
{
	Strong<CUnlimitedStream> pStream = NewBuffer();
	// EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function returning a
	// value; a failed write still returns whatever bytes were emitted.
	EXPECT_TRUE(value.Write(pStream));
	return Contents(pStream);
}

// Reads a value of the given kind from bytes; null when the read fails.
Strong<CArgument> ReadAs(uint8_t tag, const std::vector<uint8_t>& bytes)
{
	// The memory stream is given a mutable pointer, so the const input is copied; the read
	// completes before copy is destroyed at return.
	std::vector<uint8_t> copy = bytes;
	Strong<Stream> pStream = Strong<Stream>::Adopt(new CMemoryStream(copy.data(), copy.size(), CMemoryStream::MODE_READ));
	// Create yields null for tags that have no empty form, and that case returns null just like a
	// failed Read.
	Strong<CArgument> pValue = Strong<CArgument>::Adopt(CArgument::Create(tag));
	if (pValue.IsNull() || !pValue->Read(pStream))
		return Strong<CArgument>();
	return pValue;
}

// Compares two values kind by kind through their public accessors.
bool SameValue(const CArgument* a, const CArgument* b)
{
	// Different kinds never match, so integer 1 and long-integer 1 are unequal; a null on either
	// side is unequal too, which covers a missing map key.
	if (!a || !b || a->GetType() != b->GetType())
		return false;
	switch (a->GetType())
	{
	case ARGUMENT_NIL:
	case ARGUMENT_UNDEFINED: return true;
	case ARGUMENT_BOOLEAN: return a->ToBoolean() == b->ToBoolean();
	case ARGUMENT_STRING:
	{
		size_t uA, uB;
		const char* szA = a->ToString(&uA);
		const char* szB = b->ToString(&uB);
		// Lengths are passed explicitly so embedded NULs, as in "a\0b", take part in the
		// comparison.
		return std::string(szA, uA) == std::string(szB, uB);
	}
	case ARGUMENT_BYTES:
	{
		size_t uA, uB;
		const uint8_t* pA = a->ToBytes(uA);
		const uint8_t* pB = b->ToBytes(uB);
		return std::vector<uint8_t>(pA, pA + uA) == std::vector<uint8_t>(pB, pB + uB);
	}
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
	{
		int64_t iA = 0, iB = 0;
		return a->ToNumber(iA) && b->ToNumber(iB) && iA == iB;
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
	{
		double dA = 0, dB = 0;
		// Exact comparison through double, so a NaN would not equal itself.
		return a->ToNumber(dA) && b->ToNumber(dB) && dA == dB;
	}
	case ARGUMENT_VECTOR2D:
	{
		CVector2D vA, vB;
		return a->ToVector2D(vA) && b->ToVector2D(vB) && vA == vB;
	}
	case ARGUMENT_VECTOR3D:
	{
		CVector3D vA, vB;
		return a->ToVector3D(vA) && b->ToVector3D(vB) && vA == vB;
	}
	case ARGUMENT_MATRIX4X4:
	{
		CMatrix4x4 mA, mB;
		return a->ToMatrix4x4(mA) && b->ToMatrix4x4(mB) && mA == mB;
	}
	case ARGUMENT_ARRAY:
	{
		// The cast relies on the type check at the top, which guarantees both sides are arrays.
		auto* pA = static_cast<const CArgumentArray*>(a);
		auto* pB = static_cast<const CArgumentArray*>(b);
		if (pA->GetArrayCount() != pB->GetArrayCount())
			return false;
		for (size_t i = 0; i < pA->GetArrayCount(); ++i)
		{
			if (!SameValue(pA->GetAt(i), pB->GetAt(i)))
				return false;
		}
		return true;
	}
	case ARGUMENT_MAP:
	{
		auto* pA = static_cast<const CArgumentMap*>(a);
		auto* pB = static_cast<const CArgumentMap*>(b);
		// Equal counts plus every key of a being found in b with an equal value means both maps
		// hold the same keys.
		if (pA->GetCount() != pB->GetCount())
			return false;
		for (const auto& [key, pValue] : pA->GetMap())
		{
			if (!SameValue(pValue, pB->Get(key)))
				return false;
		}
		return true;
	}
	// Functions are equal only when ToFunction returns the identical value.
	case ARGUMENT_FUNCTION: return a->ToFunction() == b->ToFunction();
	// Objects and the reference kinds fall through here and never compare equal, not even to
	// themselves.
	default: return false;
	}
}

// Plain CBaseObject subclass whose reference count the tests watch.
class CCountedObject : public CBaseObject
{
};

// A kind with no copy of its own, as the script-VM references are.
class CUnclonable : public CArgument
{
public:
	// Carries the ARGUMENT_LUAREF tag and defines no copy; the ownership test shows that adding it
	// to an array stores undefined.
	CUnclonable() : CArgument(ARGUMENT_LUAREF) {}
};

// Only ever compared by address in these tests.
CNetObjectMgr* const FAKE_MANAGER = reinterpret_cast<CNetObjectMgr*>(uintptr_t(0x1000));

// Every kind with a wire form, nested containers included.
Strong<CArgumentArray> BuildMixedArray()
{
	// Index order: 0 bool, 1 string, 2 double, 3 nil, 4 undefined, 5 integer, 6 long integer, 7
	// float, 8 2D vector, 9 3D vector, 10 matrix, 11 bytes, 12 map, 13 bool.
	Strong<CArgumentArray> pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray());
	pArray->AddBoolean(true);
	// The explicit length 3 keeps the embedded NUL, which the round-trip test checks.
	pArray->AddString("a\0b", 3);
	pArray->AddNumber(2.5);
	pArray->AddNull();
	pArray->AddUndefined();
	pArray->AddNumber(-7);
	// An int64 argument selects the long-integer kind, and -2^40 does not fit 32 bits anyway.
	pArray->AddNumber(int64_t(-1) << 40);
	pArray->AddNumber(1.25f);
	pArray->AddVector2D(CVector2D(1, 2));
	pArray->AddVector3D(CVector3D(3, 4, 5));
	CMatrix4x4 mat = CMatrix4x4::Identity();
	// A non-identity entry makes the matrix differ from both the identity and the all-zero
	// default.
	mat.m[3][0] = 9.0f;
	pArray->AddMatrix4x4(mat);
	const uint8_t rgBytes[] = {0, 1, 0xFF};
	pArray->AddBytes(rgBytes, sizeof(rgBytes));
	CArgumentMap* pMap = new CArgumentMap();
	pMap->Set("x", new CArgumentInteger(1));
	// A four-byte key holding a NUL, passed as a string_view so it is not cut at the NUL.
	pMap->Set(std::string_view("k\0ey", 4), new CArgumentString("v"));
	CArgumentArray* pInner = new CArgumentArray();
	pInner->AddString("");
	pMap->Set("inner", pInner);
	// AddAndOwn keeps the reference from new without adding another; the map in turn owns pInner
	// through Set.
	pArray->AddAndOwn(pMap);
	// Not last: a map cut before its count reads as empty, so something must follow it.
	pArray->AddBoolean(false);
	return pArray;
}

} // namespace

// GetSize must predict exactly the number of bytes Write emits, and the bytes must read back into
// an equal array.
TEST(Argument, MixedArrayRoundTripsAndSizeMatchesBytesWritten)
{
	Strong<CArgumentArray> pArray = BuildMixedArray();
	std::vector<uint8_t> bytes = WireOf(*pArray);
	size_t uSize = 0;
	ASSERT_TRUE(pArray->GetSize(uSize));
	EXPECT_EQ(uSize, bytes.size());

	Strong<CArgument> pRead = ReadAs(ARGUMENT_ARRAY, bytes);
	ASSERT_FALSE(pRead.IsNull());
	EXPECT_TRUE(SameValue(pArray, pRead));
	size_t uLength = 0;
	// Index 1 is the string "a\0b"; a length of 3 proves the NUL survived the round trip.
	static_cast<CArgumentArray*>(pRead.GetPointer())->GetAt(1)->ToString(&uLength);
	EXPECT_EQ(uLength, 3u);
}

// Each case fixes the exact bytes: an empty string, bytes, map or array is a single zero count; a
// string is its length then its characters; -2 as an integer is four little-endian
// two's-complement bytes; nil writes nothing; an array element is its tag byte followed by its
// body.
TEST(Argument, WireFormsOfSingleValues)
{
	struct
	{
		const char* what;
		Strong<CArgument> value;
		std::vector<uint8_t> bytes;
	} cases[] = {
		{"empty string", Strong<CArgument>::Adopt(new CArgumentString("")), {0x00}},
		{"empty bytes", Strong<CArgument>::Adopt(new CArgumentBytes(nullptr, 0)), {0x00}},
		{"empty map", Strong<CArgument>::Adopt(new CArgumentMap()), {0x00}},
		{"empty array", Strong<CArgument>::Adopt(new CArgumentArray()), {0x00}},
		{"string", Strong<CArgument>::Adopt(new CArgumentString("abc")), {0x03, 'a', 'b', 'c'}},
		{"true", Strong<CArgument>::Adopt(new CArgumentBoolean(true)), {0x01}},
		{"integer", Strong<CArgument>::Adopt(new CArgumentInteger(-2)), {0xFE, 0xFF, 0xFF, 0xFF}},
		{"nil", Strong<CArgument>::Adopt(CArgument::Create(ARGUMENT_NIL)), {}},
		{"array of nil", Strong<CArgument>::Adopt(new CArgumentArray()), {0x01, 0x00}},
	};
	// cases[8] is "array of nil"; its element is added here because the aggregate initialiser
	// cannot call AddNull.
	static_cast<CArgumentArray*>(cases[8].value.GetPointer())->AddNull();

	for (auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_EQ(WireOf(*c.value), c.bytes);
		// Seeded with 99 so that a GetSize which leaves the output untouched fails the 0-byte nil
		// case.
		size_t uSize = 99;
		EXPECT_TRUE(c.value->GetSize(uSize));
		EXPECT_EQ(uSize, c.bytes.size());
		// Reading the expected bytes under the value's own tag must rebuild an equal value.
		EXPECT_TRUE(SameValue(c.value, ReadAs(c.value->GetType(), c.bytes)));
	}

	// Lengths are seven-bit varints: 200 = 72 + 1*128, so the low group 72 with its continuation
	// bit gives 0xC8, then 0x01, and 2 + 200 = 202 bytes.
	std::string long200(200, 'x');
	std::vector<uint8_t> bytes = WireOf(CArgumentString(long200.c_str()));
	ASSERT_EQ(bytes.size(), 202u);
	EXPECT_EQ(bytes[0], 0xC8);
	EXPECT_EQ(bytes[1], 0x01);
}

TEST(Argument, FactoryBuildsExactlyTheKindsWithAnEmptyForm)
{
	// Across all 256 tags, only these succeed in Create; every other tag must return null.
	const std::vector<unsigned> built = {0, 1, 2, 4, 5, 8, 9, 11, 12, 15, 16, 17, 18, 19, 21};
	for (unsigned tag = 0; tag < 256; ++tag)
	{
		SCOPED_TRACE(tag);
		Strong<CArgument> pValue = Strong<CArgument>::Adopt(CArgument::Create(static_cast<unsigned char>(tag)));
		bool bExpected = std::find(built.begin(), built.end(), tag) != built.end();
		ASSERT_EQ(!pValue.IsNull(), bExpected);
		if (pValue.IsNull())
			continue;
		EXPECT_EQ(pValue->GetType(), tag);
		// Empty values: nothing but zeros behind the kind.
		Strong<CArgument> pClone = Strong<CArgument>::Adopt(pValue->Clone());
		EXPECT_TRUE(SameValue(pValue, pClone));
	}
	// The matrix is pre-filled with the identity, so equality with CMatrix4x4() proves Create's
	// matrix is all zeros and that it was written out.
	Strong<CArgument> pMatrix = Strong<CArgument>::Adopt(CArgument::Create(ARGUMENT_MATRIX4X4));
	CMatrix4x4 mat = CMatrix4x4::Identity();
	EXPECT_TRUE(pMatrix->ToMatrix4x4(mat));
	EXPECT_EQ(mat, CMatrix4x4());

	// Type names merge kinds (long integer reads as "integer", float as "number"); tag 22 is
	// unknown and has no tag name.
	EXPECT_STREQ(CArgument::GetTypeName(ARGUMENT_NETOBJECT), "element");
	EXPECT_STREQ(CArgument::GetTypeName(ARGUMENT_LONGINTEGER), "integer");
	EXPECT_STREQ(CArgument::GetTypeName(ARGUMENT_FLOAT), "number");
	EXPECT_STREQ(CArgument::GetTypeName(22), "unknown");
	EXPECT_STREQ(CArgument::GetTagName(ARGUMENT_BYTES), "ARGUMENT_BYTES");
	EXPECT_EQ(CArgument::GetTagName(22), nullptr);
}

// An object value can be stored and read back but has no byte form, so sizing and writing fail
// part-way.
TEST(Argument, ObjectValueHasNoWireFormAndStopsTheWriter)
{
	Strong<CCountedObject> pObject = Strong<CCountedObject>::Adopt(new CCountedObject());
	CArgumentArray array;
	array.AddNumber(1);
	array.AddObject(pObject);
	array.AddNumber(2);
	// Two references: the test's handle and the array's element.
	EXPECT_EQ(pObject->GetRefCount(), 2);
	EXPECT_EQ(array.GetAt(1)->ToObject(), pObject.GetPointer());

	size_t uSize;
	EXPECT_FALSE(array.GetSize(uSize));
	Strong<CUnlimitedStream> pStream = NewBuffer();
	EXPECT_FALSE(array.Write(pStream));
	// Count, first element, then at most the object's tag: the third element never follows.
	EXPECT_LE(pStream->GetLength(), 1u + 5u + 1u);

	// Clear drops the array's reference, leaving only the test's.
	array.Clear();
	EXPECT_EQ(pObject->GetRefCount(), 1);
	array.AddObject(nullptr);
	// A null object is stored as nil.
	EXPECT_EQ(array.GetAt(0)->GetType(), ARGUMENT_NIL);
}

// The array count is one byte, so 256 elements are refused before anything is written (length 0);
// 255 nils from Resize fit, for 1 count byte plus 255 one-byte tags, which is 256 bytes.
TEST(Argument, ArrayLongerThanItsCountByteIsRefused)
{
	CArgumentArray array;
	array.Resize(256);
	size_t uSize;
	EXPECT_FALSE(array.GetSize(uSize));
	Strong<CUnlimitedStream> pStream = NewBuffer();
	EXPECT_FALSE(array.Write(pStream));
	EXPECT_EQ(pStream->GetLength(), 0u);

	array.Resize(255);
	EXPECT_TRUE(array.GetSize(uSize));
	EXPECT_TRUE(array.Write(pStream));
	EXPECT_EQ(pStream->GetLength(), uSize);
}

// Each case is a tag Create refuses; the array bytes are a count of 3, true, the bad tag with
// filler, then false, and the warning names the failing position, "2 of 3".
TEST(Argument, UnbuildableTagFailsTheContainerReadWithWarning)
{
	struct
	{
		uint8_t tag;
		const char* arrayWarning;
		const char* mapWarning;
	} cases[] = {
		{ARGUMENT_LUAREF, "CArgument::Create(ARGUMENT_LUAREF) - Failed. (Argument 2 of 3)",
			"CArgument::Create(ARGUMENT_LUAREF) - Failed"},
		{ARGUMENT_NETOBJECT, "CArgument::Create(ARGUMENT_NETOBJECT) - Failed. (Argument 2 of 3)",
			"CArgument::Create(ARGUMENT_NETOBJECT) - Failed"},
		{ARGUMENT_SQREF, "CArgument::Create(ARGUMENT_SQREF) - Failed. (Argument 2 of 3)",
			"CArgument::Create(ARGUMENT_SQREF) - Failed"},
		{ARGUMENT_OBJECT, "CArgument::Create(ARGUMENT_OBJECT) - Failed. (Argument 2 of 3)",
			"CArgument::Create(ARGUMENT_OBJECT) - Failed"},
		{200, "CArgument::Create(200) - Failed. (Argument 2 of 3)", "CArgument::Create(200) - Failed"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.tag);
		CLogCapture log;
		// Three elements: a boolean, the unbuildable tag, a boolean.
		Strong<CArgument> pArray = Strong<CArgument>::Adopt(CArgument::Create(ARGUMENT_ARRAY));
		std::vector<uint8_t> arrayBytes = {3, ARGUMENT_BOOLEAN, 1, c.tag, 0, 0, 0, 0, ARGUMENT_BOOLEAN, 0};
		Strong<Stream> pStream =
			Strong<Stream>::Adopt(new CMemoryStream(arrayBytes.data(), arrayBytes.size(), CMemoryStream::MODE_READ));
		EXPECT_FALSE(pArray->Read(pStream));
		EXPECT_TRUE(log.Contains(c.arrayWarning));
		// What was read before the failure stays.
		EXPECT_EQ(static_cast<CArgumentArray*>(pArray.GetPointer())->GetArrayCount(), 1u);

		// Count 1, then the entry's value tag, then key length 1 and 'k'.
		std::vector<uint8_t> mapBytes = {1, c.tag, 1, 'k', 0, 0, 0, 0};
		EXPECT_TRUE(ReadAs(ARGUMENT_MAP, mapBytes).IsNull());
		// Contains is a substring match, so the map warning only has to include this text.
		EXPECT_TRUE(log.Contains(c.mapWarning));
	}

	CLogCapture log;
	// The string announces 10 bytes but only one follows, so the element read fails and is
	// reported as argument 1 of 1.
	EXPECT_TRUE(ReadAs(ARGUMENT_ARRAY, {1, ARGUMENT_STRING, 10, 'a'}).IsNull());
	EXPECT_TRUE(log.Contains("CArgument::Create(ARGUMENT_STRING)->Read(pStream) - Failed. (Argument 1 of 1)"));
}

// Each case announces more data than it carries: FF FF FF FF 07 decodes to 2^31-1, FF FF FF FF 0F
// to 2^32-1, five continuation bytes make an over-long varint, and the matrix and integer are one
// byte short of 64 and 4.
TEST(Argument, HostileInputFailsWithoutTrustingAnnouncedSizes)
{
	struct
	{
		const char* what;
		uint8_t tag;
		std::vector<uint8_t> bytes;
	} cases[] = {
		{"string longer than the stream", ARGUMENT_STRING, {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'a'}},
		{"bytes longer than the stream", ARGUMENT_BYTES, {0x80, 0x80, 0x80, 0x40, 1, 2}},
		{"negative length", ARGUMENT_STRING, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
		{"six-byte varint", ARGUMENT_STRING, {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
		{"map announcing two billion entries", ARGUMENT_MAP, {0xFF, 0xFF, 0xFF, 0xFF, 0x07, ARGUMENT_NIL, 0}},
		{"map key longer than the stream", ARGUMENT_MAP, {1, ARGUMENT_NIL, 0xFF, 0x7F}},
		{"truncated matrix", ARGUMENT_MATRIX4X4, std::vector<uint8_t>(63, 0)},
		{"truncated integer", ARGUMENT_INTEGER, {1, 2, 3}},
		{"array cut after its count", ARGUMENT_ARRAY, {2, ARGUMENT_NIL}},
	};
	CLogCapture log;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_TRUE(ReadAs(c.tag, c.bytes).IsNull());
	}

	// A few bytes per level must not buy unbounded recursion.
	std::vector<uint8_t> nested;
	// Each level is a count of 1 followed by the array tag, and a final 0 ends the innermost
	// array; the read is expected to fail rather than descend 100000 levels.
	for (int i = 0; i < 100000; ++i)
	{
		nested.push_back(1);
		nested.push_back(ARGUMENT_ARRAY);
	}
	nested.push_back(0);
	EXPECT_TRUE(ReadAs(ARGUMENT_ARRAY, nested).IsNull());
	std::vector<uint8_t> nestedMaps;
	for (int i = 0; i < 100000; ++i)
		nestedMaps.insert(nestedMaps.end(), {1, ARGUMENT_MAP, 0});
	EXPECT_TRUE(ReadAs(ARGUMENT_MAP, nestedMaps).IsNull());

	// Every truncation of a valid array fails; the empty stream reads as an empty array.
	std::vector<uint8_t> bytes = WireOf(*BuildMixedArray());
	// Every prefix from 1 byte to one short of the full length must fail; a zero-length prefix is
	// left out because it reads as an empty array.
	for (size_t uLength = 1; uLength < bytes.size(); ++uLength)
	{
		std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(uLength));
		EXPECT_TRUE(ReadAs(ARGUMENT_ARRAY, cut).IsNull()) << "length " << uLength;
	}
	Strong<CArgument> pEmpty = ReadAs(ARGUMENT_ARRAY, {});
	ASSERT_FALSE(pEmpty.IsNull());
	EXPECT_EQ(static_cast<CArgumentArray*>(pEmpty.GetPointer())->GetArrayCount(), 0u);
}

TEST(Argument, NumberConversionsFollowTheLanguage)
{
	uint64_t uLarge = 0;
	// 1.5*2^63 = 2^63 + 2^62, which is the bit pattern 0xC000000000000000.
	EXPECT_TRUE(CArgumentDouble(1.5 * 9223372036854775808.0).ToNumber(uLarge));
	EXPECT_EQ(uLarge, 0xC000000000000000ull);
	EXPECT_TRUE(CArgumentFloat(1.5f * 9223372036854775808.0f).ToNumber(uLarge));
	EXPECT_EQ(uLarge, 0xC000000000000000ull);

	int32_t iValue = 0;
	// Truncation toward zero: -2.7 gives -2.
	EXPECT_TRUE(CArgumentDouble(-2.7).ToNumber(iValue));
	EXPECT_EQ(iValue, -2);
	int8_t cValue = 0;
	// Narrowing wraps modulo 256: 300 - 256 = 44.
	EXPECT_TRUE(CArgumentInteger(300).ToNumber(cValue));
	EXPECT_EQ(cValue, 44);
	int64_t lValue = 0;
	EXPECT_TRUE(CArgumentInteger(-5).ToNumber(lValue));
	EXPECT_EQ(lValue, -5);
	float fValue = 0;
	// A float keeps 24 significant bits, so the +1 on 2^40 is lost.
	EXPECT_TRUE(CArgumentLongInteger((int64_t(1) << 40) + 1).ToNumber(fValue));
	EXPECT_EQ(fValue, static_cast<float>(int64_t(1) << 40));
	// Out of every range: defined, no trap.
	EXPECT_TRUE(CArgumentDouble(std::nan("")).ToNumber(iValue));
	EXPECT_EQ(iValue, 0);
	EXPECT_TRUE(CArgumentDouble(1e300).ToNumber(lValue));
	EXPECT_EQ(lValue, std::numeric_limits<int64_t>::max());

	// The native type picks the kind; unsigned 32-bit keeps its bit pattern.
	CArgumentArray array;
	// An unsigned 32-bit value becomes the integer kind, so reading it as uint32 gives 0xFFFFFFFF
	// and as int32 gives -1.
	array.AddNumber(0xFFFFFFFFu);
	array.AddNumber(uint64_t(1) << 63);
	array.AddNumber(1.5f);
	array.AddNumber(1.5);
	array.AddNumber(static_cast<unsigned char>(200));
	const uint8_t rgKinds[] = {ARGUMENT_INTEGER, ARGUMENT_LONGINTEGER, ARGUMENT_FLOAT, ARGUMENT_DOUBLE, ARGUMENT_INTEGER};
	for (size_t i = 0; i < array.GetArrayCount(); ++i)
		EXPECT_EQ(array.GetAt(i)->GetType(), rgKinds[i]) << i;
	uint32_t uValue = 0;
	EXPECT_TRUE(array.GetAt(0)->ToNumber(uValue));
	EXPECT_EQ(uValue, 0xFFFFFFFFu);
	EXPECT_TRUE(array.GetAt(0)->ToNumber(iValue));
	EXPECT_EQ(iValue, -1);

	CArgumentInteger integer(1);
	// An unsigned value is accepted by the integer kind, whereas the double at 467 is refused.
	EXPECT_TRUE(integer.SetNumber(7u));
	EXPECT_TRUE(integer.ToNumber(iValue));
	EXPECT_EQ(iValue, 7);
}

TEST(Argument, ConversionOnTheWrongKindReportsThePredicateAndKeepsTheOutput)
{
	bool bAsserts = g_bAsserts;
	// With asserts enabled, each failed kind check is logged with its predicate text; the saved
	// flag is restored at the end.
	g_bAsserts = true;
	CLogCapture log;
	CArgumentString text("1");
	CArgumentInteger number(1);

	int32_t iValue = 42;
	// A failed conversion leaves the output untouched, here 42.
	EXPECT_FALSE(text.ToNumber(iValue));
	EXPECT_EQ(iValue, 42);
	EXPECT_TRUE(log.Contains("Expression: IsNumber()"));
	EXPECT_FALSE(number.ToBoolean());
	EXPECT_TRUE(log.Contains("Expression: IsBoolean()"));
	EXPECT_EQ(number.ToString(), nullptr);
	EXPECT_TRUE(log.Contains("Expression: IsString()"));
	CMatrix4x4 mat = CMatrix4x4::Identity();
	EXPECT_FALSE(number.ToMatrix4x4(mat));
	EXPECT_EQ(mat, CMatrix4x4::Identity());
	EXPECT_TRUE(log.Contains("Expression: IsMatrix4x4()"));
	EXPECT_EQ(number.ToObject(), nullptr);
	EXPECT_TRUE(log.Contains("Expression: IsObject()"));
	CVector3D vec(1, 2, 3);
	EXPECT_FALSE(number.ToVector3D(vec));
	EXPECT_EQ(vec, CVector3D(1, 2, 3));

	uint32_t uBefore = VGetAssertFailureCount();
	// Setting a double on an integer counts exactly one assert failure and keeps the old value 1.
	EXPECT_FALSE(number.SetNumber(2.0));
	EXPECT_EQ(VGetAssertFailureCount(), uBefore + 1);
	EXPECT_TRUE(number.ToNumber(iValue));
	EXPECT_EQ(iValue, 1);
	g_bAsserts = bAsserts;
}

TEST(Argument, ArrayOperationsOwnTheirElements)
{
	CArgumentArray array;
	CUnclonable unclonable;
	// Add stores a copy; a kind with no copy is stored as undefined instead.
	array.Add(&unclonable);
	EXPECT_EQ(array.GetAt(0)->GetType(), ARGUMENT_UNDEFINED);

	CArgumentString* pShared = new CArgumentString("shared");
	array.AddAndOwn(pShared);
	// AddAndOwn took the reference from new, so the count stays 1.
	EXPECT_EQ(pShared->GetRefCount(), 1);
	array.Add(pShared);
	// Add(pShared) stores a separate equal copy, not the pointer itself.
	EXPECT_NE(array.GetAt(2), pShared);
	EXPECT_TRUE(SameValue(array.GetAt(2), pShared));

	CArgumentArray other;
	other.AddNull();
	// InsertTo appends the same objects, adding references: other becomes nil, undefined, shared,
	// copy, and pShared is held twice.
	array.InsertTo(&other);
	EXPECT_EQ(other.GetArrayCount(), 4u);
	EXPECT_EQ(other.GetAt(2), pShared);
	EXPECT_EQ(pShared->GetRefCount(), 2);

	CArgumentArray target;
	target.AddBoolean(true);
	// Move empties the source and replaces the target's contents; the old true is gone and index 0
	// is the moved nil.
	other.Move(&target);
	EXPECT_EQ(other.GetArrayCount(), 0u);
	ASSERT_EQ(target.GetArrayCount(), 4u);
	EXPECT_EQ(target.GetAt(0)->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(target.GetAt(2), pShared);

	// Cutting to one element releases the target's hold on pShared; the one left is in array.
	target.Resize(1);
	EXPECT_EQ(pShared->GetRefCount(), 1);
	// Growing pads with nil, and GetAt past the end returns null.
	target.Resize(3);
	EXPECT_EQ(target.GetAt(2)->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(target.GetAt(3), nullptr);

	CReturnValue result;
	// No return argument exists until something is added.
	EXPECT_EQ(result.GetReturnArgument(), nullptr);
	result.AddNumber(5);
	EXPECT_EQ(result.GetReturnArgument()->GetType(), ARGUMENT_INTEGER);
}

TEST(Argument, MapSetReplacesAndReleases)
{
	CArgumentMap map;
	CArgumentInteger* pFirst = new CArgumentInteger(1);
	// The extra reference keeps pFirst alive after the map lets go; Set keeps the reference from
	// new without adding one, giving 2.
	pFirst->AddRef();
	map.Set("key", pFirst);
	EXPECT_EQ(pFirst->GetRefCount(), 2);
	map.Set("key", pFirst); // the very value already stored: nothing changes
	EXPECT_EQ(pFirst->GetRefCount(), 2);
	// Replacing a key releases the old value, back to the test's single reference.
	map.Set("key", new CArgumentInteger(2));
	EXPECT_EQ(pFirst->GetRefCount(), 1);
	EXPECT_EQ(map.GetCount(), 1u);
	int32_t iValue = 0;
	EXPECT_TRUE(map.Get("key")->ToNumber(iValue));
	EXPECT_EQ(iValue, 2);
	// Keys are case-sensitive.
	EXPECT_EQ(map.Get("KEY"), nullptr);
	EXPECT_TRUE(map.Remove("key"));
	// Remove reports whether the key was present.
	EXPECT_FALSE(map.Remove("key"));
	pFirst->Release();
}

// The resolving manager must reach clones, nested containers, and values read from a stream.
TEST(Argument, ContainersPassTheirResolvingManagerOn)
{
	Strong<CArgumentArray> pArray = BuildMixedArray();
	pArray->SetResolvingManager(FAKE_MANAGER);
	Strong<CArgument> pClone = Strong<CArgument>::Adopt(pArray->Clone());
	EXPECT_EQ(pClone->GetResolvingManager(), FAKE_MANAGER);
	EXPECT_TRUE(SameValue(pArray, pClone));

	// The clone is deep: changing its nested map leaves the original alone.
	auto* pCloneMap = static_cast<CArgumentMap*>(static_cast<CArgumentArray*>(pClone.GetPointer())->GetAt(12));
	pCloneMap->Set("x", new CArgumentInteger(99));
	EXPECT_FALSE(SameValue(pArray, pClone));
	EXPECT_EQ(pCloneMap->GetResolvingManager(), FAKE_MANAGER);

	std::vector<uint8_t> bytes = WireOf(*pArray);
	Strong<Stream> pStream = Strong<Stream>::Adopt(new CMemoryStream(bytes.data(), bytes.size(), CMemoryStream::MODE_READ));
	CArgumentArray read;
	read.SetResolvingManager(FAKE_MANAGER);
	ASSERT_TRUE(read.Read(pStream));
	auto* pMap = static_cast<CArgumentMap*>(read.GetAt(12));
	EXPECT_EQ(pMap->GetResolvingManager(), FAKE_MANAGER);
	EXPECT_EQ(pMap->Get("inner")->GetResolvingManager(), FAKE_MANAGER);
}

TEST(Argument, StreamIsFoundOnlyInAStreamBox)
{
	Strong<Stream> pStream = Strong<Stream>::Adopt(new CUnlimitedStream());
	auto* pBox = new CObjectValue<Strong<Stream>>(nullptr, pStream);
	// The value holds its own reference to the box, so the test's reference can be released at
	// once.
	Strong<CArgument> pValue = Strong<CArgument>::Adopt(CArgument::Create(pBox));
	pBox->Release();
	EXPECT_EQ(pValue->GetType(), ARGUMENT_OBJECT);
	EXPECT_EQ(pValue->ToStream(), pStream.GetPointer());

	Strong<CCountedObject> pOther = Strong<CCountedObject>::Adopt(new CCountedObject());
	// Only an object that is a stream box yields a stream; other objects and non-object kinds give
	// null, and Create(nullptr) gives nil.
	EXPECT_EQ(CArgumentObject(pOther).ToStream(), nullptr);
	EXPECT_EQ(CArgumentInteger(1).ToStream(), nullptr);
	EXPECT_EQ(Strong<CArgument>::Adopt(CArgument::Create(nullptr))->GetType(), ARGUMENT_NIL);
}
