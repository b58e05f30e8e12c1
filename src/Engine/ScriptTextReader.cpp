// The TextReader script class: decoded text read from a Stream object.
#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"
#include "ScriptClasses.h"

namespace Vantor3D
{

namespace
{

using CTextReaderValue = CObjectValue<AutoDelete<CTextReader>>;

// Members are registered with their class as user data.
CTextReaderValue* GetThisReader(CNativeState* pState, void* pUserData, bool allowClosed = false)
{
	CTextReaderValue* pThis = nullptr;
	if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
		return nullptr;
	// allowClosed lets close reach Delete on a reader that is already closed instead of raising
	// this error; every other member passes false, so reads after close fail here.
	if (!allowClosed && pThis->m_Value.IsNull())
	{
		pState->Error("TextReader is closed");
		return nullptr;
	}
	return pThis;
}

bool FunctionTextReaderConstruct(CNativeState* pState, int, void* pUserData)
{
	Stream* pStream = pState->CheckStream(0);
	if (!pStream)
		return false;
	auto pValue = Strong<CTextReaderValue>::Adopt(new CTextReaderValue(static_cast<ReflectedClass*>(pUserData)));
	pValue->m_Value = new CTextReader(pStream);
	// The encoding is settled once, before the object is handed to the script, so every later read
	// uses it.
	pValue->m_Value->DetermineEncoding();
	pState->ReturnObject(pValue);
	return true;
}

bool FunctionTextReaderClose(CNativeState* pState, int, void* pUserData)
{
	CTextReaderValue* pThis = GetThisReader(pState, pUserData, true);
	if (!pThis)
		return false;
	pThis->m_Value.Delete();
	return true;
}

bool FunctionTextReaderLoadText(CNativeState* pState, int, void* pUserData)
{
	CTextReaderValue* pThis = GetThisReader(pState, pUserData);
	if (!pThis)
		return false;
	size_t uLength = 0;
	const char* szText = pThis->m_Value->GetText(&uLength);
	// A null text means nothing is left and becomes script null; the length is passed on, so the
	// string's size does not depend on a terminator.
	if (!szText)
		pState->ReturnNull();
	else
		pState->ReturnString(szText, uLength);
	return true;
}

bool FunctionTextReaderReadLine(CNativeState* pState, int, void* pUserData)
{
	CTextReaderValue* pThis = GetThisReader(pState, pUserData);
	if (!pThis)
		return false;
	// Each line is read into this fixed stack buffer of LINE_BUFFER_SIZE bytes, and only uLength
	// bytes of it are returned.
	char szLine[CTextReader::LINE_BUFFER_SIZE];
	size_t uLength = 0;
	if (!pThis->m_Value->ReadLine(szLine, sizeof(szLine), &uLength))
		pState->ReturnNull();
	else
		pState->ReturnString(szLine, uLength);
	return true;
}

bool FunctionTextReaderReadCharacter(CNativeState* pState, int, void* pUserData)
{
	CTextReaderValue* pThis = GetThisReader(pState, pUserData);
	if (!pThis)
		return false;
	char32_t character = 0;
	if (!pThis->m_Value->ReadCharacter(character))
		pState->ReturnNull();
	else
		pState->ReturnNumber(static_cast<unsigned int>(character));
	return true;
}

} // namespace

ReflectedClass* RegisterTextReaderClass(ReflectedNamespace* pNamespace)
{
	ReflectedClass* pClass = pNamespace->NewClass("TextReader");
	// The constructor takes the Stream as its one argument, and readers start open; after close,
	// only close itself gets past GetThisReader.
	pClass->RegisterConstructor("tx", FunctionTextReaderConstruct, pClass,
		"(Stream stream): A reader of the text in a stream");
	pClass->RegisterFunction("close", "t", FunctionTextReaderClose, pClass,
		"(): Closes the reader");
	pClass->RegisterFunction("loadText", "t", FunctionTextReaderLoadText, pClass,
		"() -> string|null: The rest of the text, or null at the end");
	pClass->RegisterFunction("readLine", "t", FunctionTextReaderReadLine, pClass,
		"() -> string|null: The next line, or null at the end");
	pClass->RegisterFunction("readCharacter", "t", FunctionTextReaderReadCharacter, pClass,
		"() -> integer|null: The next character code, or null at the end");
	return pClass;
}

} // namespace Vantor3D
