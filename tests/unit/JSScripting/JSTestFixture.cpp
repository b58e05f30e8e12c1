#include "JSTestFixture.h"

#include <cstdint>
#include <iostream>

namespace JSTest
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
	explicit CForeignKind(uint8_t type) : CArgument(type) {}
};

bool FunctionCapture(CNativeState* pState, int, void* pUserData)
{
	for (size_t i = 0; i < pState->GetArgumentCount(); ++i)
		StateOf(pUserData)->m_Captured.emplace_back(pState->GetArgument(i));
	return true;
}

bool FunctionRecord(CNativeState* pState, int, void* pUserData)
{
	const char* szText = pState->CheckString(0);
	if (!szText)
		return false;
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
	if (index >= pTest->m_Captured.size())
		return pState->Error("nothing captured at %u", index);
	pState->Return(pTest->m_Captured[index]);
	return true;
}

bool FunctionProduce(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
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
		matrix.m[3][0] = 5.0f;
		pState->ReturnMatrix4x4(matrix);
	}
	else if (kind == "array")
	{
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

bool FunctionRegister(CNativeState* pState, int, void* pUserData)
{
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	StateOf(pUserData)->m_pRegistered = pFunction;
	return true;
}

bool FunctionGetShared(CNativeState* pState, int, void* pUserData)
{
	pState->ReturnObject(StateOf(pUserData)->m_pShared);
	return true;
}

// makeObject(value): a new object that only the script holds.
bool FunctionMakeObject(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
	int32_t value = 0;
	if (!pState->CheckNumber(0, value))
		return false;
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
	StateOf(pUserData)->m_pKept = pObject;
	return true;
}

bool FunctionGetKept(CNativeState* pState, int, void* pUserData)
{
	pState->ReturnObject(StateOf(pUserData)->m_pKept);
	return true;
}

bool FunctionDrop(CNativeState*, int, void* pUserData)
{
	StateOf(pUserData)->m_pKept = nullptr;
	return true;
}

bool FunctionNoteResource(CNativeState* pState, int, void* pUserData)
{
	StateOf(pUserData)->m_pLastResource = pState->GetResource();
	return true;
}

bool FunctionFail(CNativeState* pState, int, void*)
{
	return pState->Error("failed on purpose");
}

bool FunctionTakeInstance(CNativeState* pState, int, void* pUserData)
{
	CBaseObject* pObject;
	if (!pState->CheckClass(StateOf(pUserData)->m_pObjectClass, 0, false, &pObject))
		return false;
	pState->ReturnObject(pObject);
	return true;
}

bool FunctionTakeVector3D(CNativeState* pState, int, void*)
{
	CVector3D value;
	if (!pState->CheckVector3D(0, value))
		return false;
	pState->ReturnVector3D(value);
	return true;
}

// ---- TestObject and TestChild ----

template<bool CHILD>
bool FunctionTestObjectConstruct(CNativeState* pState, int, void* pUserData)
{
	tTestState* pTest = StateOf(pUserData);
	int32_t value = 0;
	if (!pState->IsNull(0) && !pState->CheckNumber(0, value))
		return false;
	auto* pObject = new CTestObject(CHILD ? pTest->m_pChildClass : pTest->m_pObjectClass, value, &pTest->m_iDestroyed);
	pState->ReturnObject(pObject);
	pObject->Release();
	return true;
}

CTestObject* GetThisObject(CNativeState* pState, void* pUserData)
{
	CTestObject* pThis = nullptr;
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
	return pThis && pState->CheckNumber(0, pThis->m_iValue);
}

bool FunctionTestObjectGetId(CNativeState* pState, int, void* pUserData)
{
	if (!GetThisObject(pState, pUserData))
		return false;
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
	if (!pState->GetThis(StateOf(pUserData)->m_pChildClass, &pThis))
		return false;
	pState->ReturnNumber(pThis->m_iValue * 2);
	return true;
}

bool FunctionGetLevel(CNativeState* pState, int, void* pUserData)
{
	pState->ReturnNumber(StateOf(pUserData)->m_iLevel);
	return true;
}

bool FunctionSetLevel(CNativeState* pState, int, void* pUserData)
{
	return pState->CheckNumber(0, StateOf(pUserData)->m_iLevel);
}

} // namespace

void RegisterTestNatives(CScripting* pScripting, tTestState* pState)
{
	ReflectedNamespace& global = pScripting->m_Global;
	pState->m_pScripting = pScripting;

	// The child is registered first: the binding must define its parent on demand.
	ReflectedNamespace* pTestNamespace = global.AddNamespace("testns");
	pTestNamespace->SetAlias("tns");
	pTestNamespace->AddProperty(pState, "level", ARGUMENT_INTEGER, FunctionGetLevel, FunctionSetLevel);
	pTestNamespace->AddProperty(pState, "version", ARGUMENT_INTEGER, FunctionGetLevel, nullptr);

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

	global.RegisterFunction("capture", "*", FunctionCapture, pState);
	global.RegisterFunction("record", "s", FunctionRecord, pState);
	global.RegisterFunction("recall", "i", FunctionRecall, pState);
	global.RegisterFunction("produce", "s", FunctionProduce, pState);
	global.RegisterFunction("register", "c", FunctionRegister, pState);
	global.RegisterFunction("getShared", "", FunctionGetShared, pState);
	global.RegisterFunction("makeObject", "i", FunctionMakeObject, pState);
	global.RegisterFunction("keep", "x", FunctionKeep, pState);
	global.RegisterFunction("getKept", "", FunctionGetKept, pState);
	global.RegisterFunction("drop", "", FunctionDrop, pState);
	global.RegisterFunction("fail", "", FunctionFail, pState);
	global.RegisterFunction("noteResource", "", FunctionNoteResource, pState);
	global.RegisterFunction("takeInstance", "x", FunctionTakeInstance, pState);
	global.RegisterFunction("takeVector3D", "v", FunctionTakeVector3D, pState);

	pScripting->m_Defines.Define("TEST_SIGNED", -1);
	pScripting->m_Defines.Define("TEST_UNSIGNED", 0xFFFFFFFFu);
}

void CJSFixture::SetUp()
{
	// The console copy of the log is noise unless the test fails.
	testing::internal::CaptureStdout();
	VGlobal.m_pContext = &m_Context;
	m_pScripting = std::make_unique<CScripting>(&m_Context);
	m_pScripting->RegisterFunctions();
	m_pEvents = std::make_unique<EventHandlers::CEventHandlers>(m_pScripting.get());
	m_pEvents->RegisterFunctions();
	m_pTimers = std::make_unique<TimerHandlers::CTimerHandlers>(m_pScripting.get());
	m_pTimers->RegisterFunctions();
	RegisterTestNatives(m_pScripting.get(), &m_State);
	m_State.m_pShared = Strong<CTestObject>::Adopt(new CTestObject(m_State.m_pObjectClass, 9, &m_State.m_iDestroyed));

	m_pVM = new CJSScripting(m_pScripting.get());
	ASSERT_TRUE(m_pScripting->AddVM(m_pVM->GetId(), m_pVM));
	ASSERT_TRUE(m_pScripting->DefineAllClasses());
	m_pEnvironment = static_cast<CJSScriptEnvironment*>(m_pVM->CreateEnvironment("test"));
	ASSERT_NE(m_pEnvironment, nullptr);
	m_pEnvironment->m_pResource = reinterpret_cast<CResource*>(&m_ResourceA);
}

void CJSFixture::TearDown()
{
	m_State.m_Captured.clear();
	m_State.m_pRegistered = nullptr;
	m_State.m_pKept = nullptr;
	if (m_pTimers)
		m_pTimers->RemoveTimers();
	if (m_pEvents)
		m_pEvents->RemoveHandlers(nullptr);
	if (m_pEnvironment)
		m_pEnvironment->Destroy();
	m_pTimers.reset();
	m_pEvents.reset();
	m_pScripting.reset();
	m_State.m_pShared = nullptr;
	if (VGlobal.m_pContext == &m_Context)
		VGlobal.m_pContext = nullptr;
	std::string output = testing::internal::GetCapturedStdout();
	if (HasFailure())
		std::cout << output;
}

bool CJSFixture::Run(const std::string& code, const char* name, CScriptEnvironment* pEnvironment)
{
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<char*>(code.data()), code.size(), CMemoryStream::MODE_READ));
	return (pEnvironment ? pEnvironment : m_pEnvironment)->DoFile(pStream, name);
}

CArgument* CJSFixture::Eval(const std::string& expression)
{
	m_State.m_Captured.clear();
	if (!Run("capture(" + expression + ");") || m_State.m_Captured.empty())
		return nullptr;
	return m_State.m_Captured[0];
}

bool CJSFixture::Check(const std::string& expression)
{
	CArgument* pResult = Eval(expression);
	return pResult && pResult->IsBoolean() && pResult->ToBoolean();
}

std::string CJSFixture::ErrorOf(const std::string& statement)
{
	m_State.m_Captured.clear();
	if (!Run("try { " + statement + "; capture(null); } catch (e) { capture(String(e && e.message)); }")
		|| m_State.m_Captured.size() != 1 || !m_State.m_Captured[0]->IsString())
		return "";
	return m_State.m_Captured[0]->ToString();
}

std::vector<std::string> CJSFixture::Frames(int count, double seconds)
{
	m_State.m_Recorded.clear();
	for (int i = 0; i < count; ++i)
		m_pTimers->Update(seconds);
	return m_State.m_Recorded;
}

} // namespace JSTest
