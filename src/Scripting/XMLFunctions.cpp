// Script interface of the XML classes. The user data of every native is the interface.
#include "Scripting/XMLFunctions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Engine/VantorArguments.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

namespace
{

CXmlInterface* InterfaceOf(void* pUserData)
{
	// Every native is registered with the CXmlInterface as user data in RegisterFunctions, so this
	// cast matches how the callbacks are set up.
	return static_cast<CXmlInterface*>(pUserData);
}

CXmlElement* GetThisElement(CNativeState* pState, void* pUserData)
{
	CBaseObject* pObject = nullptr;
	if (!pState->GetThis(InterfaceOf(pUserData)->GetElementClass(), &pObject))
		return nullptr;
	// The class check alone is not relied on: an object whose C++ type isn't CXmlElement raises a
	// script error and yields null.
	auto* pElement = dynamic_cast<CXmlElement*>(pObject);
	if (!pElement)
		pState->Error("%s expected for 'this'", InterfaceOf(pUserData)->GetElementClass()->GetName());
	return pElement;
}

CXmlDocument* GetThisDocument(CNativeState* pState, void* pUserData)
{
	CBaseObject* pObject = nullptr;
	if (!pState->GetThis(InterfaceOf(pUserData)->GetDocumentClass(), &pObject))
		return nullptr;
	auto* pDocument = dynamic_cast<CXmlDocument*>(pObject);
	if (!pDocument)
		pState->Error("%s expected for 'this'", InterfaceOf(pUserData)->GetDocumentClass()->GetName());
	return pDocument;
}

// The attribute getters share their argument and their one error.
const char* GetThisAttribute(CNativeState* pState, void* pUserData, const char** pName = nullptr)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return nullptr;
	// The name is passed back even when the lookup then fails, so the bool getter can name the
	// attribute in its own error. A null result covers a missing this, a missing name and a
	// missing attribute alike; every caller just returns false.
	const char* name = pState->CheckString(0);
	if (pName)
		*pName = name;
	if (!name)
		return nullptr;
	const char* value = pThis->GetAttribute(name);
	if (!value)
		pState->Error("attribute %s doesn't exist", name);
	return value;
}

// ---- XmlDocument ----

bool FunctionXmlDocumentCreate(CNativeState* pState, int, void* pUserData)
{
	// A new document has no root element until load succeeds, so rootElement reads as null before
	// then.
	auto pDocument = Strong<CXmlDocument>::Adopt(new CXmlDocument(InterfaceOf(pUserData)));
	pState->ReturnObject(pDocument);
	return true;
}

bool FunctionXmlDocumentLoad(CNativeState* pState, int, void* pUserData)
{
	CXmlDocument* pThis = GetThisDocument(pState, pUserData);
	if (!pThis)
		return false;
	Stream* pStream = pState->CheckStream(0);
	if (!pStream)
		return false;
	// A parse failure comes back to the script as false, not as a script error. Only a bad this or
	// stream argument fails the call.
	pState->ReturnBoolean(pThis->Load(pStream));
	return true;
}

bool FunctionXmlDocumentGetRootElement(CNativeState* pState, int, void* pUserData)
{
	CXmlDocument* pThis = GetThisDocument(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnObject(pThis->GetRootElement());
	return true;
}

// ---- XmlElement ----

bool FunctionXmlElementCreate(CNativeState* pState, int, void* pUserData)
{
	auto pElement = Strong<CXmlElement>::Adopt(new CXmlElement(InterfaceOf(pUserData)));
	pState->ReturnObject(pElement);
	return true;
}

bool FunctionXmlElementGetName(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnString(pThis->GetName());
	return true;
}

bool FunctionXmlElementGetText(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	size_t length = 0;
	const char* text = pThis->GetText(&length);
	pState->ReturnString(text, length);
	return true;
}

bool FunctionXmlElementGetParent(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnObject(pThis->GetParent());
	return true;
}

bool FunctionXmlElementGetChildrenCount(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	size_t count = pThis->GetChildCount();
	// Counts that fit in int32 go out as 32-bit numbers, for example 5 gives int32 5. Larger ones
	// are widened to int64 rather than wrapped.
	if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
		pState->ReturnNumber(static_cast<int64_t>(count));
	else
		pState->ReturnNumber(static_cast<int32_t>(count));
	return true;
}

bool FunctionXmlElementGetChildren(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	// The array is sized up front from the child count. Each slot gets the element object itself,
	// so scripts see the same elements that parent and children return.
	auto* pArray = new CArgumentArray(pThis->GetChildCount());
	for (size_t i = 0; i < pThis->GetChildCount(); ++i)
		pArray->AddObject(pThis->GetChild(i));
	pState->ReturnAndOwn(pArray);
	return true;
}

bool FunctionXmlElementGetAttributes(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	CArgumentMap* pAttributes = pThis->GetAttributes();
	// A clone is handed over, so script edits to the returned table never change the element.
	// Non-element chunks give an empty table rather than null.
	pState->ReturnAndOwn(pAttributes ? pAttributes->Clone() : new CArgumentMap());
	return true;
}

bool FunctionXmlElementClear(CNativeState* pState, int, void* pUserData)
{
	CXmlElement* pThis = GetThisElement(pState, pUserData);
	if (!pThis)
		return false;
	pThis->Clear();
	return true;
}

bool FunctionXmlElementGetStringAttribute(CNativeState* pState, int, void* pUserData)
{
	const char* value = GetThisAttribute(pState, pUserData);
	if (!value)
		return false;
	pState->ReturnString(value);
	return true;
}

bool FunctionXmlElementGetBoolAttribute(CNativeState* pState, int, void* pUserData)
{
	const char* name = nullptr;
	const char* value = GetThisAttribute(pState, pUserData, &name);
	if (!value)
		return false;
	// Only the exact strings "true" or "1" and "false" or "0" are accepted, and case matters. A
	// value such as "yes" or "True" makes the call fail with an error.
	if (strcmp(value, "true") == 0 || strcmp(value, "1") == 0)
		pState->ReturnBoolean(true);
	else if (strcmp(value, "false") == 0 || strcmp(value, "0") == 0)
		pState->ReturnBoolean(false);
	else
		return pState->Error("attribute %s doesn't exist", name);
	return true;
}

bool FunctionXmlElementGetIntegerAttribute(CNativeState* pState, int, void* pUserData)
{
	const char* value = GetThisAttribute(pState, pUserData);
	if (!value)
		return false;
	// The value is parsed in base 10 with no end check, so "12abc" gives 12 and "abc" gives 0. A
	// value outside int32 that still fits in long, such as "3000000000" where long is 64-bit, is
	// returned as int64.
	long lValue = strtol(value, nullptr, 10);
	if (lValue < std::numeric_limits<int32_t>::min() || lValue > std::numeric_limits<int32_t>::max())
		pState->ReturnNumber(static_cast<int64_t>(lValue));
	else
		pState->ReturnNumber(static_cast<int32_t>(lValue));
	return true;
}

bool FunctionXmlElementGetFloatAttribute(CNativeState* pState, int, void* pUserData)
{
	const char* value = GetThisAttribute(pState, pUserData);
	if (!value)
		return false;
	// strtod's double is narrowed to float, so large or very precise values lose range or digits.
	// Unparsable text gives 0.
	pState->ReturnNumber(static_cast<float>(strtod(value, nullptr)));
	return true;
}

} // namespace

CXmlInterface::CXmlInterface(CScripting* pScripting) : m_pScripting(pScripting)
{
}

// This must run before any element or document is constructed, because their constructors read the
// class pointers that are set here.
void CXmlInterface::RegisterFunctions()
{
	ReflectedNamespace& global = m_pScripting->m_Global;
	// A null setter is passed for every property, which makes all of them read-only from scripts.
	const NativeCallback readOnly = nullptr;

	m_pElementClass = global.NewClass("XmlElement");
	m_pElementClass->RegisterConstructor("t", FunctionXmlElementCreate, this,
		"(): An empty element");
	m_pElementClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionXmlElementGetName, readOnly);
	m_pElementClass->AddProperty(this, "text", ARGUMENT_STRING, FunctionXmlElementGetText, readOnly);
	m_pElementClass->AddProperty(this, "parent", ARGUMENT_OBJECT, FunctionXmlElementGetParent, readOnly,
		"XmlElement|null: The parent element");
	m_pElementClass->AddProperty(this, "childrenCount", ARGUMENT_INTEGER, FunctionXmlElementGetChildrenCount, readOnly);
	m_pElementClass->AddProperty(this, "children", ARGUMENT_ARRAY, FunctionXmlElementGetChildren, readOnly,
		"XmlElement[]: The child elements");
	m_pElementClass->AddProperty(this, "attributes", ARGUMENT_MAP, FunctionXmlElementGetAttributes, readOnly,
		"table: The attributes by name");
	m_pElementClass->RegisterFunction("clear", "t", FunctionXmlElementClear, this,
		"(): Removes the children and attributes");
	m_pElementClass->RegisterFunction("getStringAttribute", "ts", FunctionXmlElementGetStringAttribute, this,
		"(string name) -> string|null: The attribute as text");
	m_pElementClass->RegisterFunction("getBoolAttribute", "ts", FunctionXmlElementGetBoolAttribute, this,
		"(string name) -> boolean: The attribute as a boolean");
	m_pElementClass->RegisterFunction("getIntegerAttribute", "ts", FunctionXmlElementGetIntegerAttribute, this,
		"(string name) -> integer: The attribute as an integer");
	m_pElementClass->RegisterFunction("getFloatAttribute", "ts", FunctionXmlElementGetFloatAttribute, this,
		"(string name) -> number: The attribute as a number");

	m_pDocumentClass = global.NewClass("XmlDocument");
	m_pDocumentClass->RegisterConstructor("t", FunctionXmlDocumentCreate, this,
		"(): An empty document");
	m_pDocumentClass->RegisterFunction("load", "tx", FunctionXmlDocumentLoad, this,
		"(Stream stream) -> boolean: Reads XML (or HBF) from a stream");
	m_pDocumentClass->AddProperty(this, "rootElement", ARGUMENT_OBJECT, FunctionXmlDocumentGetRootElement, readOnly,
		"XmlElement|null: The root element");
}

} // namespace Vantor3D
