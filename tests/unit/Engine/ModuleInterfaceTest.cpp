// The module interface as a module built elsewhere sees it: operations called by their
// slot index in the table of virtual operations, with the result codes of each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Engine/ModuleImpl.h"
#include "Engine/VantorLog.h"
#include "QuorrelModule.h"

using namespace Vantor3D;

namespace
{

// Calls slot `index` of an interface as compiled code elsewhere would.
template<class R, class... A>
R Slot(void* pInterface, size_t index, A... arguments)
{
	using Fn = R (*)(void*, A...);
	// Treats the object's first word as a pointer to its table of function pointers and calls
	// entry index with the object as first argument. R and A must match the slot's real signature,
	// because the cast hides any mismatch from the compiler.
	return reinterpret_cast<Fn>((*reinterpret_cast<void***>(pInterface))[index])(pInterface, arguments...);
}

int g_iDestroyed = 0;
void CountDestruction(IBaseObject*, void* pUserData)
{
	g_iDestroyed += *static_cast<int*>(pUserData);
}

class CModuleInterfaceTest : public testing::Test
{
protected:
	// Module slot 4 with ID_ArgumentFactory yields the factory that Create uses. TearDown releases
	// the factory through slot 2 and expects the module's release to reach 0, so every test must
	// release each reference it takes.
	void SetUp() override
	{
		m_pModule = m_Hub.CreateModuleInterface();
		ASSERT_EQ((Slot<Result, const tUUID*, void**>(m_pModule, 4, &ID_ArgumentFactory, &m_pFactory)), 0);
	}
	void TearDown() override
	{
		Slot<uint32_t>(m_pFactory, 2);
		EXPECT_EQ(Slot<uint32_t>(m_pModule, 2), 0u);
	}
	// A new value from the factory slot with one argument.
	template<class... A>
	void* Create(size_t slot, A... arguments)
	{
		void* pValue = nullptr;
		EXPECT_EQ((Slot<Result, void**, A...>(m_pFactory, slot, &pValue, arguments...)), 0) << "slot " << slot;
		return pValue;
	}

	CScripting m_Hub{nullptr};
	CModuleInterfaceImpl* m_pModule = nullptr;
	void* m_pFactory = nullptr;
};

// Slot 3 reports version 1.1 and slot 0 looks up an interface by id. The counts 3, 2, 1 show that
// slot 1 adds one reference and slot 2 drops one. Results seen here: -5 for an id not offered, -6
// for a null output or name, and -4 for 7 as slot 8's first argument.
TEST_F(CModuleInterfaceTest, ModuleInterfaceSlotsAnswerAsSpecified)
{
	unsigned int major = 0, minor = 0;
	Slot<void, unsigned int*, unsigned int*>(m_pModule, 3, &major, &minor);
	EXPECT_EQ(major, 1u);
	EXPECT_EQ(minor, 1u);

	void* pSame = nullptr;
	EXPECT_EQ((Slot<Result, const tUUID*, void**>(m_pModule, 0, &ID_ModuleInterface, &pSame)), 0);
	EXPECT_EQ(pSame, static_cast<IModuleInterface*>(m_pModule));
	EXPECT_EQ(Slot<uint32_t>(m_pModule, 1), 3u);
	EXPECT_EQ(Slot<uint32_t>(m_pModule, 2), 2u);
	EXPECT_EQ(Slot<uint32_t>(m_pModule, 2), 1u);
	EXPECT_EQ((Slot<Result, const tUUID*, void**>(m_pModule, 0, &ID_Array, &pSame)), -5);
	EXPECT_EQ((Slot<Result, const tUUID*, void**>(m_pModule, 0, &ID_ModuleInterface, nullptr)), -6);
	EXPECT_EQ((Slot<Result, const tUUID*, void**>(m_pModule, 4, &ID_Stream, &pSame)), -5);

	EXPECT_EQ((Slot<Result, unsigned int, const char*>(m_pModule, 8, 7u, "never")), -4);
	EXPECT_EQ((Slot<Result, unsigned int, const char*>(m_pModule, 8, 3u, nullptr)), -6);
	EXPECT_EQ((Slot<Result, const char*>(m_pModule, 7, nullptr)), -6);

	// The namespace before the module named itself fails the registration.
	void* pNamespace = &pSame;
	// The output is seeded non-null to show that failure clears it; slot 10 then returns the error
	// text.
	EXPECT_EQ((Slot<Result, void**>(m_pModule, 6, &pNamespace)), -1);
	EXPECT_EQ(pNamespace, nullptr);
	EXPECT_TRUE(m_pModule->HasError());
	EXPECT_STREQ(Slot<const char*>(m_pModule, 10), "Module not registered");

	// Slot 7 registers the name once. After that, the namespace's slot 9 returns the name, the hub
	// resolves "x" to the module's namespace, and a second registration gives -1.
	EXPECT_EQ((Slot<Result, const char*>(m_pModule, 7, "x")), 0);
	ASSERT_EQ((Slot<Result, void**>(m_pModule, 6, &pNamespace)), 0);
	EXPECT_STREQ(Slot<const char*>(pNamespace, 9), "x");
	EXPECT_EQ(m_Hub.m_pModule->GetNamespace("x"), m_pModule->GetModuleNamespace());
	EXPECT_EQ((Slot<Result, const char*>(m_pModule, 7, "x")), -1);
	EXPECT_STREQ(Slot<const char*>(m_pModule, 10), "Module already registered");

	// Namespace slots: a child not found, a class, a function with a null callback.
	void* pChild = &pSame;
	// A missing child gives -5, a null output and a global error that names the child.
	EXPECT_EQ((Slot<Result, const char*, void**>(pNamespace, 4, "absent", &pChild)), -5);
	EXPECT_EQ(pChild, nullptr);
	EXPECT_STREQ(GetError(), "Namespace absent not found.");
	void* pClass = nullptr;
	// Slot 8 creates class "Thing" with a null third argument. Its slot 3 returns the name, and
	// its slot 5 takes a class but not null.
	ASSERT_EQ((Slot<Result, void**, const char*, void*>(pNamespace, 8, &pClass, "Thing", nullptr)), 0);
	EXPECT_STREQ(Slot<const char*>(pClass, 3), "Thing");
	EXPECT_EQ((Slot<Result, void*>(pClass, 5, pClass)), 0);
	EXPECT_EQ((Slot<Result, void*>(pClass, 5, nullptr)), -6);
	EXPECT_EQ((Slot<Result, const char*, const char*, ModuleCallback, void*>(pNamespace, 6, "f", "", nullptr, nullptr)), -6);
	EXPECT_EQ((Slot<Result, const char*, ModuleCallback, void*>(pClass, 6, "", nullptr, nullptr)), -6);
	Slot<uint32_t>(pClass, 2);
	Slot<uint32_t>(pNamespace, 2);

	// The hub, its root namespace and its defines.
	void* pScripting = nullptr;
	// Module slot 5 yields the hub interface. Its slot 3 returns the same root namespace as
	// m_Global and its slot 5 returns the defines. A define added through slot 4 appears last in
	// m_Defines.
	ASSERT_EQ((Slot<Result, void**>(m_pModule, 5, &pScripting)), 0);
	void* pGlobal = nullptr;
	ASSERT_EQ((Slot<Result, void**>(pScripting, 3, &pGlobal)), 0);
	EXPECT_EQ(pGlobal, static_cast<IReflectedNamespace*>(m_Hub.m_Global.m_pInterface));
	void* pDefines = nullptr;
	ASSERT_EQ((Slot<Result, void**>(pScripting, 5, &pDefines)), 0);
	EXPECT_EQ((Slot<Result, const char*, unsigned int>(pDefines, 4, "MODULE_FLAG", 7u)), 0);
	EXPECT_EQ((Slot<Result, const char*, int>(pDefines, 3, nullptr, 1)), -6);
	EXPECT_EQ(m_Hub.m_Defines.GetDefines().back().m_Name, "MODULE_FLAG");
	Slot<uint32_t>(pDefines, 2);
	Slot<uint32_t>(pGlobal, 2);
	Slot<uint32_t>(pScripting, 2);
	// Dropping the last reference to the hub interface clears the hub's pointer to it.
	EXPECT_EQ(m_Hub.m_pInterface, nullptr);
}

TEST_F(CModuleInterfaceTest, ValuesConvertAndShareOneWrapperPerRecord)
{
	// 4294967295 fits in 32 bits, so slot 13 stores an integer, and reading it into an int through
	// slot 25 gives the same bits as -1. Asking it for a stream through slot 32 gives -7 and nulls
	// the output.
	void* pAllOnes = Create(13, 4294967295u);
	int value = 0;
	EXPECT_EQ((Slot<Result, int*>(pAllOnes, 25, &value)), 0);
	EXPECT_EQ(value, -1);
	EXPECT_EQ(Slot<uint8_t>(pAllOnes, 4), ARGUMENT_INTEGER);
	EXPECT_STREQ(Slot<const char*>(pAllOnes, 5), "integer");
	void* pStream = &value;
	EXPECT_EQ((Slot<Result, void**>(pAllOnes, 32, &pStream)), -7);
	EXPECT_EQ(pStream, nullptr);

	// The same record gives the same wrapper; a clone is a new one.
	CArgument* pRecord = static_cast<CArgumentImpl*>(static_cast<IArgument*>(pAllOnes))->GetArgument();
	// Get must add a reference, which is released at once; otherwise the final release below could
	// not reach exactly 0.
	IArgument* pAgain = CArgumentImpl::Get(pRecord);
	EXPECT_EQ(static_cast<void*>(pAgain), pAllOnes);
	pAgain->Release();
	void* pCopy = nullptr;
	ASSERT_EQ((Slot<Result, void**>(pAllOnes, 3, &pCopy)), 0);
	EXPECT_NE(pCopy, pAllOnes);
	Slot<uint32_t>(pCopy, 2);
	EXPECT_EQ(Slot<uint32_t>(pAllOnes, 2), 0u);

	// A string with a length: only those bytes, whatever follows.
	const char text[] = {'a', 'b', 'X'};
	// Takes two bytes of a three-byte array with no terminator. Slot 19 returns pointer and
	// length, and only "ab" is compared.
	void* pString = Create(5, static_cast<const char*>(text), size_t(2));
	const char* pOut = nullptr;
	size_t length = 0;
	ASSERT_EQ((Slot<Result, const char**, size_t*>(pString, 19, &pOut, &length)), 0);
	EXPECT_EQ(std::string(pOut, length), "ab");
	Slot<uint32_t>(pString, 2);

	void* pOut4D = &value;
	// Slot 10 with four floats answers -2 and nulls its output. Null inputs to slots 6, 11 and 21
	// answer -6.
	EXPECT_EQ((Slot<Result, void**, float, float, float, float>(m_pFactory, 10, &pOut4D, 1.f, 2.f, 3.f, 4.f)), -2);
	EXPECT_EQ(pOut4D, nullptr);
	EXPECT_EQ((Slot<Result, void**, const char*>(m_pFactory, 6, &pOut4D, nullptr)), -6);
	EXPECT_EQ((Slot<Result, void**, const float*>(m_pFactory, 11, &pOut4D, nullptr)), -6);
	EXPECT_EQ((Slot<Result, void**, void*, ModuleCallback, void*>(m_pFactory, 21, &pOut4D, nullptr, nullptr, nullptr)), -6);
}

TEST_F(CModuleInterfaceTest, ArraysAndDictionariesCheckIndicesAndKeys)
{
	// Slot 18 makes an array value and slot 19 a dictionary value, each reached by query with
	// ID_Array or ID_Dictionary. An array asked for ID_Dictionary gives -5.
	void* pArrayValue = Create(18);
	void* pArray = nullptr;
	ASSERT_EQ((Slot<Result, const tUUID*, void**>(pArrayValue, 0, &ID_Array, &pArray)), 0);
	void* pNotMap = &pArray;
	EXPECT_EQ((Slot<Result, const tUUID*, void**>(pArrayValue, 0, &ID_Dictionary, &pNotMap)), -5);
	// Slot 7 appends, slot 3 counts and slot 4 reads an index. Index 0 is the one element; index 1
	// is past the end and gives -4.
	void* pItem = Create(12, 5);
	EXPECT_EQ((Slot<Result, void*>(pArray, 7, pItem)), 0);
	EXPECT_EQ((Slot<Result, void*>(pArray, 7, nullptr)), -6);
	EXPECT_EQ(Slot<size_t>(pArray, 3), 1u);
	void* pAt = &pItem;
	EXPECT_EQ((Slot<Result, size_t, void**>(pArray, 4, size_t(1), &pAt)), -4);
	EXPECT_EQ(pAt, nullptr);
	ASSERT_EQ((Slot<Result, size_t, void**>(pArray, 4, size_t(0), &pAt)), 0);
	Slot<uint32_t>(pAt, 2);
	Slot<uint32_t>(pArray, 2);
	Slot<uint32_t>(pArrayValue, 2);

	void* pMapValue = Create(19);
	void* pMap = nullptr;
	ASSERT_EQ((Slot<Result, const tUUID*, void**>(pMapValue, 0, &ID_Dictionary, &pMap)), 0);
	// Removing an absent key gives -5. Setting "k" twice keeps the last value, so lookup returns
	// pSecond itself.
	EXPECT_EQ((Slot<Result, const char*>(pMap, 5, "absent")), -5);
	void* pSecond = Create(12, 6);
	EXPECT_EQ((Slot<Result, const char*, void*>(pMap, 7, "k", pItem)), 0);
	EXPECT_EQ((Slot<Result, const char*, void*>(pMap, 7, "k", pSecond)), 0);
	EXPECT_EQ((Slot<Result, const char*, void*>(pMap, 7, nullptr, pSecond)), -6);
	void* pGot = nullptr;
	ASSERT_EQ((Slot<Result, const char*, void**>(pMap, 6, "k", &pGot)), 0);
	EXPECT_EQ(pGot, pSecond);
	Slot<uint32_t>(pGot, 2);
	EXPECT_EQ((Slot<Result, const char*>(pMap, 5, "k")), 0);
	Slot<uint32_t>(pSecond, 2);
	Slot<uint32_t>(pItem, 2);
	Slot<uint32_t>(pMap, 2);
	Slot<uint32_t>(pMapValue, 2);
}

TEST_F(CModuleInterfaceTest, ObjectsTakeOneDestructionCallbackThatRunsOnce)
{
	g_iDestroyed = 0;
	int one = 1;
	void* pObject = nullptr;
	// Module slot 4 with ID_BaseObject creates a plain object. Slot 6 takes one destruction
	// callback and refuses a second (-2) or a null one (-6). Slot 3 stores user data that slot 4
	// returns, and slot 8 reports no class. The callback runs only when the last release reaches
	// 0.
	ASSERT_EQ((Slot<Result, const tUUID*, void**>(m_pModule, 4, &ID_BaseObject, &pObject)), 0);
	EXPECT_EQ((Slot<Result, DestructionCallback, void*>(pObject, 6, CountDestruction, &one)), 0);
	EXPECT_EQ((Slot<Result, DestructionCallback, void*>(pObject, 6, CountDestruction, &one)), -2);
	EXPECT_EQ((Slot<Result, DestructionCallback, void*>(pObject, 6, nullptr, &one)), -6);
	EXPECT_EQ((Slot<Result, void*>(pObject, 3, &one)), 0);
	EXPECT_EQ(Slot<void*>(pObject, 4), &one);
	void* pClass = &one;
	EXPECT_EQ((Slot<Result, void**>(pObject, 8, &pClass)), 0);
	EXPECT_EQ(pClass, nullptr);
	EXPECT_EQ((Slot<Result, void*>(pObject, 7, nullptr)), -6);
	EXPECT_EQ(g_iDestroyed, 0);
	EXPECT_EQ(Slot<uint32_t>(pObject, 2), 0u);
	EXPECT_EQ(g_iDestroyed, 1);
}

TEST_F(CModuleInterfaceTest, CallStateSlotsCheckAndReturnOnce)
{
	// A native state over the arguments 7 and "abc", exposed through its interface. Slots 15 and
	// 20 return false for the number argument and null the stream output without setting
	// m_bHasError. Slot 22 without a receiver gives -5.
	CArguments arguments;
	arguments.AddNumber(7);
	arguments.AddString("abc");
	CNativeState state(&m_Hub, nullptr, &arguments);
	CNativeStateImpl call(&state);
	void* pCall = static_cast<INativeState*>(&call);

	void* pArgument = &pCall;
	EXPECT_EQ((Slot<Result, size_t, void**>(pCall, 4, size_t(2), &pArgument)), -4);
	EXPECT_EQ(pArgument, nullptr);
	int value = 0;
	EXPECT_TRUE((Slot<bool, size_t, int*>(pCall, 6, size_t(0), &value)));
	EXPECT_EQ(value, 7);
	size_t length = 0;
	EXPECT_STREQ((Slot<const char*, size_t, size_t*>(pCall, 12, size_t(1), &length)), "abc");
	EXPECT_EQ(length, 3u);
	float x = 0, y = 0, z = 0, w = 0;
	EXPECT_FALSE((Slot<bool, size_t, float*, float*, float*, float*>(pCall, 15, size_t(0), &x, &y, &z, &w)));
	void* pStream = &pCall;
	EXPECT_FALSE((Slot<bool, size_t, void**>(pCall, 20, size_t(0), &pStream)));
	EXPECT_EQ(pStream, nullptr);
	EXPECT_FALSE(state.m_bHasError);
	void* pThis = nullptr;
	EXPECT_EQ((Slot<Result, void**, void*>(pCall, 22, &pThis, nullptr)), -5);
	EXPECT_EQ((Slot<Result, const char*>(pCall, 28, nullptr)), -6);

	// Slot 29 adds the first return value. Any later return, of whatever kind, gives -7, so m_RVal
	// holds only the 1.
	EXPECT_EQ((Slot<Result, int>(pCall, 29, 1)), 0);
	EXPECT_EQ((Slot<Result, int>(pCall, 29, 2)), -7);
	EXPECT_EQ((Slot<Result, float, float, float, float>(pCall, 37, 1.f, 2.f, 3.f, 4.f)), -7);
	ASSERT_EQ(state.m_RVal.GetArrayCount(), 1u);
	int returned = 0;
	state.m_RVal.GetAt(0)->ToNumber(returned);
	EXPECT_EQ(returned, 1);

	// Slot 3 formats printf-style into the error text and marks the state as failed.
	Slot<void, const char*, const char*>(pCall, 3, "bad %s", "input");
	EXPECT_TRUE(state.m_bHasError);
	EXPECT_STREQ(GetError(), "bad input");
}

} // namespace
