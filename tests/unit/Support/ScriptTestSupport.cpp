/*
 * Supplies the native functions, test classes and namespace that scripts call in the binding
 * tests, plus the hub lifecycle that every script fixture uses. RegisterTestNatives adds them to
 * the hub's reflected global namespace, and each callback gets the fixture's tTestState as user
 * data. Scripts and tests meet through that state: captured values, recorded lines, kept and
 * registered references, and counters. SetUpHub builds the hub, the natives, the shared object,
 * the VM and one environment, in that order. TearDownHub drops script references and handlers
 * before the environment and the hub go. Run feeds code to DoFile, and Frames steps the timers.
 */
#include "Support/ScriptTestSupport.h"

#include <cstdint>
#include <cstring>
#include <iostream>

namespace TestSupport
{

namespace
{

tTestState* StateOf(void* pUserData)
{
	return static_cast<tTestState*>(pUserData);
}

// A native function value: returns 40 plus its first argument.
class CAddFortyFunction : public CFunction
{
public:
	using CFunction::CFunction;
	// Argument 0 counts only when it is present and a number; otherwise 0 is used. A result is
	// written only when the caller asked for one, so v(2) gives 42.
	bool Call(const CArguments& arguments, CReturnValue* pResult) override
	{
		int32_t value = 0;
		if (arguments.GetAt(0) && arguments.GetAt(0)->IsNumber())
			arguments.GetAt(0)->ToNumber(value);
		if (pResult)
			pResult->AddNumber(40 + value);
		return true;
	}
};

// A value of a kind that no factory builds (TABLE, VECTOR4D, JSVALUE, SQREF).
class CForeignKind : public CArgument
{
public:
	// Only the type tag is set, so each binding's conversion must cope with a kind it has no data
	// for.
	explicit CForeignKind(uint8_t type) : CArgument(type) {}
};

// Every argument is appended in order after any earlier ones. Eval clears m_Captured first, so
// index 0 is the first argument.
bool FunctionCapture(CNativeState* pState, int, void* pUserData)
{
	for (size_t i = 0; i < pState->GetArgumentCount(); ++i)
		StateOf(pUserData)->m_Captured.emplace_back(pState->GetArgument(i));
	return true;
}

// One callback behind every mask letter; the letter is the user data.
template<char LETTER>
bool FunctionTake(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
	// LETTER is a template argument, so each instantiation uses one case. That case reads argument
	// 0 with the check that matches its mask letter and returns the value, so a test sees a value
	// cross both ways.
	switch (LETTER)
	{
	case 'b':
	{
		bool value;
		if (!pState->CheckBoolean(0, value))
			return false;
		pState->ReturnBoolean(value);
		return true;
	}
	case 'i':
	{
		int32_t value;
		if (!pState->CheckNumber(0, value))
			return false;
		pState->ReturnNumber(value);
		return true;
	}
	case 'f':
	{
		float value;
		if (!pState->CheckNumber(0, value))
			return false;
		pState->ReturnNumber(value);
		return true;
	}
	case 's':
	{
		size_t length = 0;
		const char* szText = pState->CheckString(0, &length);
		if (!szText)
			return false;
		pState->ReturnString(szText, length);
		return true;
	}
	case 'c':
		if (!pState->CheckFunction(0))
			return false;
		pState->ReturnBoolean(true);
		return true;
	case 'x':
	{
		CBaseObject* pObject;
		if (!pState->CheckClass(pTest->m_pObjectClass, 0, false, &pObject))
			return false;
		pState->ReturnObject(pObject);
		return true;
	}
	case 'z':
	{
		CVector2D value;
		if (!pState->CheckVector2D(0, value))
			return false;
		pState->ReturnVector2D(value);
		return true;
	}
	case 'v':
	{
		CVector3D value;
		if (!pState->CheckVector3D(0, value))
			return false;
		pState->ReturnVector3D(value);
		return true;
	}
	case '|':
	{
		// second stays 10 when argument 1 is null. For example, takeOptional(5, null) returns 15,
		// while 5 and 2 return 7.
		int32_t first, second = 10;
		if (!pState->CheckNumber(0, first) || (!pState->IsNull(1) && !pState->CheckNumber(1, second)))
			return false;
		pState->ReturnNumber(first + second);
		return true;
	}
	case '*':
	{
		int32_t first;
		if (!pState->CheckNumber(0, first))
			return false;
		// The count includes the first argument, so takeRest(1, 2, 3) returns 3.
		pState->ReturnNumber(static_cast<int>(pState->GetArgumentCount()));
		return true;
	}
	}
	// This is reached only for a letter that has no case above.
	return pState->Error("unknown letter");
}

bool FunctionProduce(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
	// A failed string check ends the call. The kind "nothing" returns without setting any result.
	const char* szKind = pState->CheckString(0);
	if (!szKind)
		return false;
	std::string kind = szKind;
	static const uint8_t s_Bytes[] = {1, 0, 255};
	if (kind == "nothing")
		return true;
	if (kind == "nil")
		pState->ReturnNull();
	else if (kind == "undefined")
		pState->ReturnUndefined();
	else if (kind == "boolean")
		pState->ReturnBoolean(true);
	else if (kind == "string")
		pState->ReturnString("a\0b", 3);
	else if (kind == "utf8")
		pState->ReturnString("\xC3\xA9t\xC3\xA9");
	else if (kind == "latin1")
		pState->ReturnString("\xE9t\xE9");
	else if (kind == "bytes")
		pState->ReturnBytes(s_Bytes, sizeof(s_Bytes));
	else if (kind == "integer")
		pState->ReturnNumber(-7);
	else if (kind == "longinteger")
		pState->ReturnNumber(static_cast<int64_t>(-5000000000LL));
	else if (kind == "float")
		pState->ReturnNumber(1.5f);
	else if (kind == "double")
		pState->ReturnNumber(2.25);
	else if (kind == "object")
		pState->ReturnObject(pTest->m_pShared);
	else if (kind == "nullobject")
		pState->ReturnObject(nullptr);
	else if (kind == "vector2d")
		pState->ReturnVector2D(CVector2D(1, 2));
	else if (kind == "vector3d")
		pState->ReturnVector3D(CVector3D(1, 2, 3));
	else if (kind == "matrix")
	{
		CMatrix4x4 matrix = CMatrix4x4::Identity();
		// m[3][0] is the fourth row and first column, which scripts read as m41.
		matrix.m[3][0] = 5.0f;
		pState->ReturnMatrix4x4(matrix);
	}
	else if (kind == "array")
	{
		// The inner array goes into the outer one through AddAndOwn, and the outer one into the
		// result through ReturnAndOwn, giving [1, "two", [3]].
		auto* pInner = new CArgumentArray();
		pInner->AddNumber(3);
		auto* pArray = new CArgumentArray();
		pArray->AddNumber(1);
		pArray->AddString("two");
		pArray->AddAndOwn(pInner);
		pState->ReturnAndOwn(pArray);
	}
	else if (kind == "map")
	{
		auto* pMap = new CArgumentMap();
		pMap->Set("a", CArgument::CreateNumber(1));
		pMap->Set("b", new CArgumentString("x"));
		pState->ReturnAndOwn(pMap);
	}
	else if (kind == "function")
	{
		// As in makeObject, the reference from new is given up once the value has been handed
		// over.
		auto* pFunction = new CAddFortyFunction(pTest->m_pScripting);
		pState->ReturnAndOwn(new CArgumentFunction(pFunction));
		pFunction->Release();
	}
	else if (kind == "table")
		pState->ReturnAndOwn(new CForeignKind(ARGUMENT_TABLE));
	else if (kind == "vector4d")
		pState->ReturnAndOwn(new CForeignKind(ARGUMENT_VECTOR4D));
	else if (kind == "jsvalue")
		pState->ReturnAndOwn(new CForeignKind(ARGUMENT_JSVALUE));
	else if (kind == "sqref")
		pState->ReturnAndOwn(new CForeignKind(ARGUMENT_SQREF));
	else
		return pState->Error("unknown kind %s", szKind);
	return true;
}

bool FunctionRecord(CNativeState* pState, int, void* pUserData)
{
	const char* szText = pState->CheckString(0);
	if (!szText)
		return false;
	// Lines are kept in call order, and Frames clears them before each batch of steps.
	StateOf(pUserData)->m_Recorded.push_back(szText);
	return true;
}

// recall(i): the i-th captured value, as it was captured.
bool FunctionRecall(CNativeState* pState, int, void* pUserData)
{
	uint32_t index;
	if (!pState->CheckNumber(0, index))
		return false;
	tTestState* pTest = StateOf(pUserData);
	// An index past the end raises a script error that names the index.
	if (index >= pTest->m_Captured.size())
		return pState->Error("nothing captured at %u", index);
	// The stored argument goes back as it was captured. A table captured as SQREF therefore
	// reaches Squirrel as null.
	pState->Return(pTest->m_Captured[index]);
	return true;
}

// makeObject(value): a new object that only the script holds.
bool FunctionMakeObject(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
	int32_t value = 0;
	if (!pState->CheckNumber(0, value))
		return false;
	// Every test object shares the m_iDestroyed counter, which the lifetime tests read. Releasing
	// the creation reference leaves the script's instance as the holder, so collecting it frees
	// the object.
	auto* pObject = new CTestObject(pTest->m_pObjectClass, value, &pTest->m_iDestroyed);
	pState->ReturnObject(pObject);
	pObject->Release();
	return true;
}

bool FunctionKeep(CNativeState* pState, int, void* pUserData)
{
	CBaseObject* pObject = pState->CheckReferenceable(0);
	if (!pObject)
		return false;
	// The native side keeps the object until drop() or teardown clears m_pKept, which the lifetime
	// tests rely on.
	StateOf(pUserData)->m_pKept = pObject;
	return true;
}

bool FunctionGetKept(CNativeState* pState, int, void* pUserData)
{
	// With nothing kept, this returns a null object.
	pState->ReturnObject(StateOf(pUserData)->m_pKept);
	return true;
}

bool FunctionDrop(CNativeState*, int, void* pUserData)
{
	StateOf(pUserData)->m_pKept = nullptr;
	return true;
}

bool FunctionRegister(CNativeState* pState, int, void* pUserData)
{
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	// The function stays in m_pRegistered so that C++ code can call it after the script has
	// returned.
	StateOf(pUserData)->m_pRegistered = pFunction;
	return true;
}

bool FunctionGetShared(CNativeState* pState, int, void* pUserData)
{
	pState->ReturnObject(StateOf(pUserData)->m_pShared);
	return true;
}

bool FunctionTick(CNativeState*, int, void* pUserData)
{
	++StateOf(pUserData)->m_iTicks;
	return true;
}

bool FunctionNoteResource(CNativeState* pState, int, void* pUserData)
{
	// Records the resource of the environment that made the call.
	StateOf(pUserData)->m_pLastResource = pState->GetResource();
	return true;
}

bool FunctionFail(CNativeState* pState, int, void*)
{
	return pState->Error("failed on purpose");
}

// ---- TestObject and TestChild ----

template<bool CHILD>
bool FunctionTestObjectConstruct(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
	int32_t value = 0;
	// A null argument 0 leaves value at 0.
	if (!pState->IsNull(0) && !pState->CheckNumber(0, value))
		return false;
	// CHILD picks the class, so TestObject and TestChild share one constructor body.
	auto* pObject = new CTestObject(CHILD ? pTest->m_pChildClass : pTest->m_pObjectClass, value, &pTest->m_iDestroyed);
	pState->ReturnObject(pObject);
	pObject->Release();
	return true;
}

CTestObject* GetThisObject(CNativeState* pState, void* pUserData)
{
	CTestObject* pThis = nullptr;
	// pThis stays null when this does not resolve to a TestObject, as with an instance whose
	// native object was obliterated. Each caller then returns false.
	pState->GetThis(StateOf(pUserData)->m_pObjectClass, &pThis);
	return pThis;
}

bool FunctionTestObjectGetValue(CNativeState* pState, int, void* pUserData)
{
	CTestObject* pThis = GetThisObject(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(pThis->m_iValue);
	return true;
}

bool FunctionTestObjectSetValue(CNativeState* pState, int, void* pUserData)
{
	CTestObject* pThis = GetThisObject(pState, pUserData);
	// CheckNumber writes the new value straight into m_iValue.
	if (!pThis || !pState->CheckNumber(0, pThis->m_iValue))
		return false;
	return true;
}

bool FunctionTestObjectGetId(CNativeState* pState, int, void* pUserData)
{
	if (!GetThisObject(pState, pUserData))
		return false;
	// The id is a constant. The this check only makes a call on something that is not an instance
	// fail.
	pState->ReturnNumber(42);
	return true;
}

bool FunctionTestObjectAdd(CNativeState* pState, int, void* pUserData)
{
	CTestObject* pThis = GetThisObject(pState, pUserData);
	int32_t amount;
	if (!pThis || !pState->CheckNumber(0, amount))
		return false;
	pState->ReturnNumber(pThis->m_iValue + amount);
	return true;
}

bool FunctionTestChildTwice(CNativeState* pState, int, void* pUserData)
{
	CTestObject* pThis = nullptr;
	// This checks against the child class, unlike GetThisObject, so twice needs a TestChild.
	if (!pState->GetThis(StateOf(pUserData)->m_pChildClass, &pThis))
		return false;
	pState->ReturnNumber(pThis->m_iValue * 2);
	return true;
}

bool FunctionGetLevel(CNativeState* pState, int, void* pUserData)
{
	pState->ReturnNumber(StateOf(pUserData)->m_iTicks);
	return true;
}

bool FunctionSetLevel(CNativeState* pState, int, void* pUserData)
{
	// The level setter writes the same counter that the level, version and ticks getters read.
	return pState->CheckNumber(0, StateOf(pUserData)->m_iTicks);
}

} // namespace

void RegisterTestNatives(CScripting* pScripting, tTestState* pState)
{
	ReflectedNamespace& global = pScripting->m_Global;
	// The hub is stored so that produce("function") can build its CAddFortyFunction against it.
	pState->m_pScripting = pScripting;

	// The child is registered first: the binding must define its parent on demand.
	ReflectedNamespace* pTestNamespace = global.AddNamespace("testns");
	// The alias tns reaches the same namespace, which the binding tests use through tns.tick().
	pTestNamespace->SetAlias("tns");
	pTestNamespace->AddProperty(pState, "level", ARGUMENT_INTEGER, FunctionGetLevel, FunctionSetLevel);
	// A null setter makes version read-only; in Squirrel a write to it is a missing index.
	pTestNamespace->AddProperty(pState, "version", ARGUMENT_INTEGER, FunctionGetLevel, nullptr);
	pTestNamespace->RegisterFunction("tick", "", FunctionTick, pState);

	pState->m_pObjectClass = global.NewClass("TestObject");
	pState->m_pChildClass = pTestNamespace->NewClass("TestChild", pState->m_pObjectClass);

	ReflectedClass* pObject = pState->m_pObjectClass;
	pObject->RegisterConstructor("|i", FunctionTestObjectConstruct<false>, pState);
	pObject->AddProperty(pState, "value", ARGUMENT_INTEGER, FunctionTestObjectGetValue, FunctionTestObjectSetValue);
	pObject->AddProperty(pState, "id", ARGUMENT_INTEGER, FunctionTestObjectGetId, nullptr);
	pObject->RegisterFunction("add", "ti", FunctionTestObjectAdd, pState);

	ReflectedClass* pChild = pState->m_pChildClass;
	pChild->RegisterConstructor("|i", FunctionTestObjectConstruct<true>, pState);
	pChild->RegisterFunction("twice", "t", FunctionTestChildTwice, pState);

	// The mask "*" lets capture take any number of arguments; the lifetime test passes two.
	global.RegisterFunction("capture", "*", FunctionCapture, pState);
	global.RegisterFunction("produce", "s", FunctionProduce, pState);
	global.RegisterFunction("record", "s", FunctionRecord, pState);
	global.RegisterFunction("recall", "i", FunctionRecall, pState);
	global.RegisterFunction("register", "c", FunctionRegister, pState);
	global.RegisterFunction("getShared", "", FunctionGetShared, pState);
	global.RegisterFunction("tick", "", FunctionTick, pState);
	global.RegisterFunction("makeObject", "i", FunctionMakeObject, pState);
	global.RegisterFunction("keep", "x", FunctionKeep, pState);
	global.RegisterFunction("getKept", "", FunctionGetKept, pState);
	global.RegisterFunction("drop", "", FunctionDrop, pState);
	global.RegisterFunction("fail", "", FunctionFail, pState);
	global.RegisterFunction("noteResource", "", FunctionNoteResource, pState);
	// ticks is a read-only global property over the same counter as level.
	global.AddProperty(pState, "ticks", ARGUMENT_INTEGER, FunctionGetLevel, nullptr);

	// Each take function is registered with the mask letter that its template case checks, so the
	// mask and the letter must change together.
	global.RegisterFunction("takeBoolean", "b", FunctionTake<'b'>, pState);
	global.RegisterFunction("takeInteger", "i", FunctionTake<'i'>, pState);
	global.RegisterFunction("takeFloat", "f", FunctionTake<'f'>, pState);
	global.RegisterFunction("takeString", "s", FunctionTake<'s'>, pState);
	global.RegisterFunction("takeFunction", "c", FunctionTake<'c'>, pState);
	global.RegisterFunction("takeInstance", "x", FunctionTake<'x'>, pState);
	global.RegisterFunction("takeVector2D", "z", FunctionTake<'z'>, pState);
	global.RegisterFunction("takeVector3D", "v", FunctionTake<'v'>, pState);
	global.RegisterFunction("takeOptional", "i|i", FunctionTake<'|'>, pState);
	global.RegisterFunction("takeRest", "i*", FunctionTake<'*'>, pState);

	pScripting->m_Defines.Define("TEST_SIGNED", -1);
	// The unsigned value reaches scripts as 4294967295, not as -1.
	pScripting->m_Defines.Define("TEST_UNSIGNED", 0xFFFFFFFFu);
}

const std::vector<std::string>& ProducedKinds()
{
	// Each kind listed here needs a branch in FunctionProduce and an entry in every language's
	// m_ProducedChecks.
	static const std::vector<std::string> s_Kinds = {"nil", "undefined", "boolean", "string", "utf8", "latin1", "bytes",
		"integer", "longinteger", "float", "double", "object", "nullobject", "vector2d", "vector3d", "matrix", "array",
		"map", "function", "table", "vector4d", "jsvalue", "sqref"};
	return s_Kinds;
}

void CScriptFixture::SetUpHub(VMFactory newVM, const std::function<void(CScripting*)>& extra)
{
	// The console copy of the log is noise unless the test fails.
	testing::internal::CaptureStdout();
	// The global context points at the fixture's context for the whole test. TearDownHub clears it
	// only when it still points there.
	VGlobal.m_pContext = &m_Context;
	m_pScripting = std::make_unique<CScripting>(&m_Context);
	m_pScripting->RegisterFunctions();
	m_pEvents = std::make_unique<EventHandlers::CEventHandlers>(m_pScripting.get());
	m_pEvents->RegisterFunctions();
	m_pTimers = std::make_unique<TimerHandlers::CTimerHandlers>(m_pScripting.get());
	m_pTimers->RegisterFunctions();
	// Test natives are registered after the hub's own functions and before the VM exists, so
	// DefineAllClasses sees the complete namespace.
	RegisterTestNatives(m_pScripting.get(), &m_State);
	if (extra)
		extra(m_pScripting.get());
	// The shared object needs m_pObjectClass, so it comes after RegisterTestNatives. It lives
	// until teardown, so tests that count destroyed objects start from 0.
	m_State.m_pShared = Strong<CTestObject>::Adopt(new CTestObject(m_State.m_pObjectClass, 9, &m_State.m_iDestroyed));

	m_pScriptingVM = newVM(m_pScripting.get());
	// The VM must be in the hub before DefineAllClasses, and both must succeed before an
	// environment is made.
	ASSERT_TRUE(m_pScripting->AddVM(m_pScriptingVM->GetId(), m_pScriptingVM));
	ASSERT_TRUE(m_pScripting->DefineAllClasses());
	m_pScriptEnvironment = m_pScriptingVM->CreateEnvironment("test");
	ASSERT_NE(m_pScriptEnvironment, nullptr);
	m_pScriptEnvironment->m_pResource = ResourceA();
}

void CScriptFixture::TearDownHub(bool failed, CScriptEnvironment* pEnvironment)
{
	// References to script values are dropped first, while the VM still exists.
	m_State.m_Captured.clear();
	m_State.m_pRegistered = nullptr;
	m_State.m_pKept = nullptr;
	// Timers and handlers hold script functions; they go while the VM is open.
	if (m_pTimers)
		m_pTimers->RemoveTimers();
	if (m_pEvents)
		m_pEvents->RemoveHandlers(nullptr);
	// The environment goes before the hub is reset.
	if (pEnvironment)
		pEnvironment->Destroy();
	m_pTimers.reset();
	m_pEvents.reset();
	m_pScripting.reset();
	// The shared object is released last, after the VM that may hold instances of it.
	m_State.m_pShared = nullptr;
	if (VGlobal.m_pContext == &m_Context)
		VGlobal.m_pContext = nullptr;
	std::string output = testing::internal::GetCapturedStdout();
	// Test output reaches the console only when the test failed.
	if (failed)
		std::cout << output;
}

bool CScriptFixture::Run(const std::string& code, const char* name, CScriptEnvironment* pEnvironment)
{
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<char*>(code.data()), code.size(), CMemoryStream::MODE_READ));
	// A null environment means the fixture's own environment.
	return (pEnvironment ? pEnvironment : m_pScriptEnvironment)->DoFile(pStream, name);
}

std::vector<std::string> CScriptFixture::Frames(int count, double seconds)
{
	m_State.m_Recorded.clear();
	for (int i = 0; i < count; ++i)
		m_pTimers->Update(seconds);
	return m_State.m_Recorded;
}

} // namespace TestSupport
