// A module built against the SDK header alone, as a server owner would build one.
#include <stdio.h>
#include <string.h>

#include "QuorrelModule.h"

namespace
{

IModuleInterface* g_pModule = nullptr;
IArgumentFactory* g_pFactory = nullptr;
IScripting* g_pScripting = nullptr;
IReflectedClass* g_pCounter = nullptr;

// Hands every argument kind back as the module received it.
bool Echo(INativeState* state, int, void*)
{
	IArgument* pValue = nullptr;
	if (state->GetArgument(0, &pValue) != RESULT_OK)
	{
		state->SetError("echo needs a value");
		return false;
	}
	state->Return(pValue);
	pValue->Release();
	return true;
}

bool Kind(INativeState* state, int, void*)
{
	IArgument* pValue = nullptr;
	if (state->GetArgument(0, &pValue) != RESULT_OK)
		return state->ReturnStringZ("none") == RESULT_OK;
	state->ReturnStringZ(pValue->GetTypeName());
	pValue->Release();
	return true;
}

bool Sum(INativeState* state, int, void*)
{
	int a = 0, b = 0;
	if (!state->CheckInt32(0, a) || !state->CheckInt32(1, b))
		return false;
	state->ReturnInt32(a + b);
	return true;
}

// A string given with its length and no terminator: only those bytes are read.
bool Bytes(INativeState* state, int, void*)
{
	static const char data[] = {'a', 'b', 'c', 'X', 'X'};
	state->ReturnString(data, 3);
	return true;
}

bool Values(INativeState* state, int, void*)
{
	int which = 0;
	if (!state->CheckInt32(0, which))
		return false;
	switch (which)
	{
	case 0: return state->ReturnVector3D(1, 2, 3) == RESULT_OK;
	case 1: return state->ReturnInt64(int64_t(1) << 40) == RESULT_OK;
	case 2: return state->ReturnDouble(2.5) == RESULT_OK;
	case 3: return state->ReturnBoolean(true) == RESULT_OK;
	case 4: return state->ReturnUInt32(4294967295u) == RESULT_OK;
	case 5:
	{
		IArgument* pMap = nullptr;
		IArgument* pItem = nullptr;
		IDictionary* pDictionary = nullptr;
		g_pFactory->CreateDictionary(&pMap);
		pMap->GetInterface(ID_Dictionary, reinterpret_cast<void**>(&pDictionary));
		g_pFactory->CreateStringZ(&pItem, "yes");
		pDictionary->Set("ok", pItem);
		pItem->Release();
		pDictionary->Release();
		state->Return(pMap);
		pMap->Release();
		return true;
	}
	case 6:
	{
		IArgument* pList = nullptr;
		IArgument* pItem = nullptr;
		IArray* pArray = nullptr;
		g_pFactory->CreateArray(&pList);
		pList->GetInterface(ID_Array, reinterpret_cast<void**>(&pArray));
		for (int i = 1; i <= 3; ++i)
		{
			g_pFactory->CreateInt32(&pItem, i * 10);
			pArray->Insert(pItem);
			pItem->Release();
		}
		pArray->Release();
		state->Return(pList);
		pList->Release();
		return true;
	}
	case 7:
		// A second value is refused: the script sees the first.
		state->ReturnInt32(1);
		return state->ReturnInt32(2) == RESULT_NO_VALUE;
	default:
		return state->ReturnNull() == RESULT_OK;
	}
}

bool Fail(INativeState* state, int, void*)
{
	size_t length = 0;
	const char* text = state->CheckString(0, &length);
	if (!text)
		return false;
	state->SetError("module says: %.*s", static_cast<int>(length), text);
	return false;
}

// Calls a script function with one value and returns what it returned.
bool Apply(INativeState* state, int, void*)
{
	IFunction* pFunction = nullptr;
	if (!state->CheckFunction(0, &pFunction))
		return false;
	IArgument* pValue = nullptr;
	IArgument* pArguments = nullptr;
	IArgument* pResults = nullptr;
	IArray* pArgumentArray = nullptr;
	IArray* pResultArray = nullptr;
	state->GetArgument(1, &pValue);
	g_pFactory->CreateArray(&pArguments);
	g_pFactory->CreateArray(&pResults);
	pArguments->GetInterface(ID_Array, reinterpret_cast<void**>(&pArgumentArray));
	pResults->GetInterface(ID_Array, reinterpret_cast<void**>(&pResultArray));
	if (pValue)
		pArgumentArray->Insert(pValue);
	bool ok = pFunction->Call(pArgumentArray, pResultArray) == RESULT_OK;
	if (ok)
	{
		IArgument* pResult = nullptr;
		if (pResultArray->GetAt(0, &pResult) == RESULT_OK)
		{
			state->Return(pResult);
			pResult->Release();
		}
	}
	else
		state->SetError("callback failed");
	if (pValue)
		pValue->Release();
	pArgumentArray->Release();
	pResultArray->Release();
	pArguments->Release();
	pResults->Release();
	pFunction->Release();
	return ok;
}

bool Add(INativeState* state, int argumentCount, void* userData)
{
	int value = 0;
	if (argumentCount < 1 || !state->CheckInt32(0, value))
		return false;
	state->ReturnInt32(value + static_cast<int>(reinterpret_cast<intptr_t>(userData)));
	return true;
}

// A module function value: a script receives it and calls it back.
bool MakeAdder(INativeState* state, int, void*)
{
	int amount = 0;
	if (!state->CheckInt32(0, amount))
		return false;
	IArgument* pFunction = nullptr;
	if (g_pFactory->CreateFunction(&pFunction, g_pScripting, Add, reinterpret_cast<void*>(intptr_t(amount))) != RESULT_OK)
	{
		state->SetError("no function");
		return false;
	}
	state->Return(pFunction);
	pFunction->Release();
	return true;
}

// ---- the Counter class ----

struct tCounter
{
	int m_iValue;
};

void CounterDestroyed(IBaseObject* object, void*)
{
	tCounter* pCounter = static_cast<tCounter*>(object->GetPrivate());
	printf("counter destroyed at %d\n", pCounter ? pCounter->m_iValue : -1);
	fflush(stdout);
	delete pCounter;
}

bool CounterNew(INativeState* state, int argumentCount, void*)
{
	int start = 0;
	if (argumentCount > 0 && !state->CheckInt32(0, start))
		return false;
	IBaseObject* pObject = nullptr;
	g_pModule->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject));
	pObject->AssignClass(g_pCounter);
	pObject->SetPrivate(new tCounter{start});
	pObject->AddDestructor(CounterDestroyed, nullptr);
	state->ReturnObject(pObject);
	pObject->Release();
	return true;
}

tCounter* This(INativeState* state)
{
	IBaseObject* pThis = nullptr;
	if (state->GetThis(&pThis, g_pCounter) != RESULT_OK)
		return nullptr;
	tCounter* pCounter = static_cast<tCounter*>(pThis->GetPrivate());
	pThis->Release();
	return pCounter;
}

bool CounterIncrement(INativeState* state, int, void*)
{
	tCounter* pCounter = This(state);
	if (!pCounter)
		return false;
	state->ReturnInt32(++pCounter->m_iValue);
	return true;
}

bool CounterGetValue(INativeState* state, int, void*)
{
	tCounter* pCounter = This(state);
	if (!pCounter)
		return false;
	state->ReturnInt32(pCounter->m_iValue);
	return true;
}

bool CounterSetValue(INativeState* state, int, void*)
{
	tCounter* pCounter = This(state);
	int value = 0;
	if (!pCounter || !state->CheckInt32(0, value))
		return false;
	pCounter->m_iValue = value;
	return true;
}

bool CounterToString(INativeState* state, int, void*)
{
	tCounter* pCounter = This(state);
	if (!pCounter)
		return false;
	char text[64];
	snprintf(text, sizeof(text), "Counter(%d)", pCounter->m_iValue);
	state->ReturnStringZ(text);
	return true;
}

} // namespace

QUORREL_MODULE_NAME("testmod")

QUORREL_MODULE_EXPORT void* RegisterModule(IReflectedNamespace*, IModuleInterface* module)
{
	g_pModule = module;
	module->AddRef();
	unsigned int major = 0, minor = 0;
	module->GetAPIVersion(major, minor);
	if (major != 1 || module->Log(7, "never") != RESULT_OUT_OF_RANGE)
	{
		module->SetError("unexpected interface");
		return nullptr;
	}
	module->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&g_pFactory));
	module->GetScripting(&g_pScripting);
	module->SetInternalName("testmod");
	IReflectedNamespace* pNamespace = nullptr;
	module->GetNamespace(&pNamespace);
	pNamespace->RegisterFunction("echo", "*", Echo, nullptr);
	pNamespace->RegisterFunction("kind", "*", Kind, nullptr);
	pNamespace->RegisterFunction("sum", "ii", Sum, nullptr);
	pNamespace->RegisterFunction("bytes", "", Bytes, nullptr);
	pNamespace->RegisterFunction("values", "i", Values, nullptr);
	pNamespace->RegisterFunction("fail", "s", Fail, nullptr);
	pNamespace->RegisterFunction("apply", "f*", Apply, nullptr);
	pNamespace->RegisterFunction("makeAdder", "i", MakeAdder, nullptr);
	pNamespace->NewClass(&g_pCounter, "Counter", nullptr);
	g_pCounter->RegisterConstructor("|i", CounterNew, nullptr);
	g_pCounter->RegisterFunction("increment", "t", CounterIncrement, nullptr);
	g_pCounter->AddProperty(nullptr, "value", 4, CounterGetValue, CounterSetValue);
	g_pCounter->RegisterToString(CounterToString, nullptr);
	pNamespace->Release();
	module->Log(3, "testmod registered");
	return g_pModule;
}

QUORREL_MODULE_EXPORT void UnregisterModule(void* value)
{
	printf("testmod unregistered %s\n", value == g_pModule ? "with its value" : "with another value");
	fflush(stdout);
	g_pCounter->Release();
	g_pScripting->Release();
	g_pFactory->Release();
	g_pModule->Release();
}
