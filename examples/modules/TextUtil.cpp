// An example native module: text helpers for every script language.
//   module.textutil.times(text, count)    -> text repeated; an error for a negative count
//   module.textutil.map(text, fn)         -> fn called with each character, results joined
//   module.textutil.Builder([text])       -> a class: append(text), length, text, toString
#include <stdio.h>

#include <string>

#include "QuorrelModule.h"

namespace
{

// Set in RegisterModule and released in UnregisterModule; the natives below use them without
// checks, and they are reachable only through the registrations made there.
IModuleInterface* g_pModule = nullptr;
IArgumentFactory* g_pFactory = nullptr;
IReflectedClass* g_pBuilder = nullptr;

// Takes the text with its length, so embedded NULs are repeated too; "ab" with 3 gives "ababab",
// and a count of 0 gives an empty string.
bool Repeat(INativeState* state, int, void*)
{
	size_t length = 0;
	const char* text = state->CheckString(0, &length);
	int count = 0;
	if (!text || !state->CheckInt32(1, count))
		return false;
	// A negative count is refused with a script error rather than being treated as zero.
	if (count < 0)
	{
		state->SetError("times: count must not be negative, got %d", count);
		return false;
	}
	std::string result;
	for (int i = 0; i < count; ++i)
		result.append(text, length);
	state->ReturnString(result.data(), result.size());
	return true;
}

// Calls the script function once per character and joins what it returns.
bool Map(INativeState* state, int, void*)
{
	size_t length = 0;
	const char* text = state->CheckString(0, &length);
	IFunction* pFunction = nullptr;
	if (!text || !state->CheckFunction(1, &pFunction))
		return false;
	// One argument array and one result array serve every call; each turn clears the arguments and
	// inserts a single new one-byte string.
	IArgument* pArgumentsValue = nullptr;
	IArgument* pResultsValue = nullptr;
	IArray* pArguments = nullptr;
	IArray* pResults = nullptr;
	g_pFactory->CreateArray(&pArgumentsValue);
	g_pFactory->CreateArray(&pResultsValue);
	pArgumentsValue->GetInterface(ID_Array, reinterpret_cast<void**>(&pArguments));
	pResultsValue->GetInterface(ID_Array, reinterpret_cast<void**>(&pResults));
	std::string result;
	bool ok = true;
	// Works per byte, not per character, so a multi-byte UTF-8 character reaches the function in
	// pieces; the loop ends at the first failed call.
	for (size_t i = 0; ok && i < length; ++i)
	{
		IArgument* pCharacter = nullptr;
		g_pFactory->CreateString(&pCharacter, text + i, 1);
		pArguments->Clear();
		pArguments->Insert(pCharacter);
		pCharacter->Release();
		ok = pFunction->Call(pArguments, pResults) == RESULT_OK;
		IArgument* pResult = nullptr;
		// A missing or non-string result adds nothing; a function that returns 5 for every byte
		// yields "".
		if (ok && pResults->GetAt(0, &pResult) == RESULT_OK)
		{
			const char* part = nullptr;
			size_t partLength = 0;
			if (pResult->IsString() && pResult->ToString(&part, &partLength) == RESULT_OK)
				result.append(part, partLength);
			pResult->Release();
		}
	}
	// Every value made here and the function reference taken by CheckFunction are released on both
	// the success and the failure path.
	pArguments->Release();
	pResults->Release();
	pArgumentsValue->Release();
	pResultsValue->Release();
	pFunction->Release();
	if (!ok)
	{
		state->SetError("map: the function failed");
		return false;
	}
	state->ReturnString(result.data(), result.size());
	return true;
}

// ---- Builder: the module's data lives behind the object's private pointer ----

void BuilderDestroyed(IBaseObject* object, void*)
{
	// Frees the string that BuilderNew set as the private pointer; this runs through the
	// destructor added there.
	delete static_cast<std::string*>(object->GetPrivate());
}

// Returns null when `this` is not a Builder. The object reference from CheckThis is dropped at
// once, so the string pointer stays valid only while the script still holds the object.
std::string* This(INativeState* state)
{
	IBaseObject* pThis = nullptr;
	if (!state->CheckThis(&pThis, g_pBuilder))
		return nullptr;
	std::string* pText = static_cast<std::string*>(pThis->GetPrivate());
	pThis->Release();
	return pText;
}

bool BuilderNew(INativeState* state, int argumentCount, void*)
{
	size_t length = 0;
	// With no argument the builder starts empty; the text is copied with its length.
	const char* text = argumentCount > 0 ? state->CheckString(0, &length) : "";
	if (!text)
		return false;
	IBaseObject* pObject = nullptr;
	g_pModule->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&pObject));
	pObject->AssignClass(g_pBuilder);
	pObject->SetPrivate(new std::string(text, length));
	pObject->AddDestructor(BuilderDestroyed, nullptr);
	state->ReturnObject(pObject);
	// After ReturnObject, the reference that CreateInstance gave is dropped here.
	pObject->Release();
	return true;
}

bool BuilderAppend(INativeState* state, int, void*)
{
	std::string* pText = This(state);
	size_t length = 0;
	// The argument is read only once `this` has proved to be a Builder, so a wrong receiver fails
	// first.
	const char* text = pText ? state->CheckString(0, &length) : nullptr;
	if (!text)
		return false;
	pText->append(text, length);
	return true;
}

bool BuilderLength(INativeState* state, int, void*)
{
	std::string* pText = This(state);
	// The length is narrowed to 32 bits.
	return pText && state->ReturnUInt32(static_cast<unsigned int>(pText->size())) == RESULT_OK;
}

bool BuilderText(INativeState* state, int, void*)
{
	std::string* pText = This(state);
	return pText && state->ReturnString(pText->data(), pText->size()) == RESULT_OK;
}

} // namespace

QUORREL_MODULE_NAME("textutil")

QUORREL_MODULE_EXPORT void* RegisterModule(IReflectedNamespace* ns, IModuleInterface* module)
{
	// Without a namespace the module registers nothing and reports an error.
	if (!ns)
	{
		module->SetError("textutil needs its namespace");
		return nullptr;
	}
	g_pModule = module;
	module->AddRef();
	module->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&g_pFactory));
	// Each signature lists the kinds that its native then checks: a string and an int for times,
	// and a string and a function for map.
	ns->RegisterFunction("times", "si", Repeat, nullptr);
	ns->RegisterFunction("map", "sf", Map, nullptr);
	ns->NewClass(&g_pBuilder, "Builder", nullptr);
	g_pBuilder->RegisterConstructor("|s", BuilderNew, nullptr);
	g_pBuilder->RegisterFunction("append", "ts", BuilderAppend, nullptr);
	g_pBuilder->AddProperty(nullptr, "length", 4, BuilderLength, nullptr);
	g_pBuilder->AddProperty(nullptr, "text", 2, BuilderText, nullptr);
	g_pBuilder->RegisterToString(BuilderText, nullptr);
	module->Log(3, "textutil ready");
	return nullptr;
}

// Releases what RegisterModule acquired, in reverse order.
QUORREL_MODULE_EXPORT void UnregisterModule(void*)
{
	g_pBuilder->Release();
	g_pFactory->Release();
	g_pModule->Release();
}
