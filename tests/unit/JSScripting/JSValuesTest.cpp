// Values crossing between JavaScript and argument values, both ways, including the
// ones that cannot cross as themselves.
#include "JSTestFixture.h"

#include <cstring>

namespace JSTest
{

namespace
{

using CJSValuesTest = CJSFixture;

TEST_F(CJSValuesTest, ScriptValuesOfEveryKindReachNatives)
{
	// The expected list follows capture's argument order one for one, so a new value must be added
	// to both at the same index.
	ASSERT_TRUE(Run(R"(
		capture(undefined, null, true, 7, 7.5, 2147483648, "s\0t\u00e9", function () {}, getShared(),
			[1, [2]], new Uint8Array([4, 5]).buffer, { plain: 1 }, Symbol("s"), 10n, new Vec3(1, 2, 3),
			new Vec2(1, 2), new Matrix4x4(), new Date(0), TestObject.prototype);
	)"));
	// 2147483648 is past the int32 range and arrives as a double. Plain objects and Dates keep
	// their script form as ARGUMENT_JSVALUE. Symbols, BigInts and a class prototype arrive as
	// undefined.
	const uint8_t expected[] = {ARGUMENT_UNDEFINED, ARGUMENT_NIL, ARGUMENT_BOOLEAN, ARGUMENT_INTEGER, ARGUMENT_DOUBLE,
		ARGUMENT_DOUBLE, ARGUMENT_STRING, ARGUMENT_FUNCTION, ARGUMENT_OBJECT, ARGUMENT_ARRAY, ARGUMENT_BYTES,
		ARGUMENT_JSVALUE, ARGUMENT_UNDEFINED, ARGUMENT_UNDEFINED, ARGUMENT_VECTOR3D, ARGUMENT_VECTOR2D,
		ARGUMENT_MATRIX4X4, ARGUMENT_JSVALUE, ARGUMENT_UNDEFINED};
	const auto& captured = m_State.m_Captured;
	ASSERT_EQ(captured.size(), sizeof(expected));
	for (size_t i = 0; i < sizeof(expected); ++i)
		EXPECT_EQ(captured[i]->GetType(), expected[i]) << i;

	size_t length = 0;
	const char* szText = captured[6]->ToString(&length);
	// The length comes from ToString's out parameter rather than from the terminator, because the
	// text holds a NUL. 's', NUL, 't' and the two UTF-8 bytes of the accented letter make 5 bytes.
	EXPECT_EQ(std::string(szText, length), std::string("s\0t\xC3\xA9", 5));
	EXPECT_EQ(captured[8]->ToObject(), m_State.m_pShared.GetPointer());
	// The cast relies on the type loop above having found ARGUMENT_ARRAY at index 9.
	auto* pArray = static_cast<CArgumentArray*>(captured[9].GetPointer());
	ASSERT_EQ(pArray->GetArrayCount(), 2u);
	EXPECT_EQ(pArray->GetAt(1)->GetType(), ARGUMENT_ARRAY);
	const uint8_t* pBytes = captured[10]->ToBytes(length);
	ASSERT_EQ(length, 2u);
	EXPECT_EQ(pBytes[1], 5);
	CVector3D vector;
	ASSERT_TRUE(captured[14]->ToVector3D(vector));
	EXPECT_FLOAT_EQ(vector.z, 3.0f);
}

TEST_F(CJSValuesTest, ValuesWithoutAnArgumentFormComeBackAsThemselves)
{
	ASSERT_TRUE(Run(R"(
		var plain = { deep: { x: 1 } };
		var callback = (x) => x + 1;
		capture(plain, callback, produce("function"));
		if (recall(0) !== plain || recall(1) !== callback) throw new Error("identity lost");
	)"));
	// A plain object has no wire form: only its tag is written, and it cannot be read back.
	auto pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	// Size and Write both succeed for the plain object, but the read that follows must fail.
	CArguments list;
	list.Add(m_State.m_Captured[0]);
	size_t size = 0;
	EXPECT_TRUE(list.GetSize(size));
	EXPECT_TRUE(list.Write(pStream));
	pStream->Seek(0, SEEK_SET);
	CArguments readBack;
	EXPECT_FALSE(readBack.Read(pStream));
	// Create gives no argument for the JSVALUE tag, which matches the failed read above.
	EXPECT_EQ(CArgument::Create(ARGUMENT_JSVALUE), nullptr);
	// A function value comes back as the same native function.
	EXPECT_EQ(m_State.m_Captured[2]->GetType(), ARGUMENT_FUNCTION);
	// recall(2) hands the stored value back to the script. Capturing it again must give the very
	// same native function pointer, not a new wrapper.
	ASSERT_TRUE(Run("capture(recall(2));"));
	EXPECT_EQ(m_State.m_Captured.back()->ToFunction(), m_State.m_Captured[2]->ToFunction());
}

TEST_F(CJSValuesTest, HostileContainersConvertWithoutHarm)
{
	ASSERT_TRUE(Run(R"(
		var loop = [1]; loop.push(loop);
		var deep = []; for (let i = 0, a = deep; i < 300; ++i) { const b = []; a.push(b); a = b; }
		var sparse = []; sparse.length = 5;
		capture(loop, deep, sparse);
	)"));
	ASSERT_EQ(m_State.m_Captured.size(), 3u);
	// The self-reference is cut: the array keeps both slots, but the one that would repeat the
	// cycle arrives as undefined.
	auto* pLoop = static_cast<CArgumentArray*>(m_State.m_Captured[0].GetPointer());
	ASSERT_EQ(pLoop->GetArrayCount(), 2u);
	EXPECT_EQ(pLoop->GetAt(1)->GetType(), ARGUMENT_UNDEFINED);
	// Walks first elements down from the outer array. 300 levels were built, yet only
	// CValueWalk::MAX_DEPTH of them convert.
	int depth = 0;
	for (CArgument* pLevel = m_State.m_Captured[1]; pLevel && pLevel->IsArray(); ++depth)
		pLevel = static_cast<CArgumentArray*>(pLevel)->GetAt(0);
	EXPECT_EQ(depth, CValueWalk::MAX_DEPTH);
	// The sparse array of length 5 keeps its full length, holes included.
	EXPECT_EQ(static_cast<CArgumentArray*>(m_State.m_Captured[2].GetPointer())->GetArrayCount(), 5u);

	// Script code run by a conversion may throw; the call fails with that error.
	EXPECT_EQ(ErrorOf("const a = [1]; Object.defineProperty(a, 0, { get() { throw new Error('boom'); } }); capture(a)"),
		"boom");
	// Proxies are objects like any other.
	EXPECT_EQ(ErrorOf("capture(new Proxy([1], { get() { throw new Error('trap'); } }))"), "");
	// A revoked proxy throws on any inspection, yet capturing it succeeds and keeps it as a script
	// value.
	EXPECT_TRUE(Run("const p = Proxy.revocable([], {}); p.revoke(); capture(p.proxy);"));
	EXPECT_EQ(m_State.m_Captured.back()->GetType(), ARGUMENT_JSVALUE);
}

} // namespace

} // namespace JSTest
