// The script-visible Stream: typed reads and writes on a byte stream that scripts
// close explicitly.
#include <memory>
#include <new>

#include "Engine/VantorContext.h"
#include "Engine/VantorScripting.h"
#include "ScriptClasses.h"

namespace Vantor3D
{

// ---- CScriptStream ----

CScriptStream::CScriptStream(ReflectedClass* pClass, Stream* pStream)
	: CObjectValue<Strong<Stream>>(pClass, Strong<Stream>(pStream))
{
}

// A stream that reaches destruction still open is closed here and logged as an error.
CScriptStream::~CScriptStream()
{
	if (!IsClosed())
	{
		Close();
		Context::LogError("Script stream closed via garbage collection!");
	}
}

// Returns false for an already closed stream, which close turns into a script error. The line
// reader is deleted before the stream it was built on is released.
bool CScriptStream::Close()
{
	if (IsClosed())
		return false;
	m_pLineReader.Delete();
	m_Value = nullptr;
	return true;
}

CTextReader* CScriptStream::GetLineReader()
{
	if (IsClosed())
		return nullptr;
	// The reader is made on first use and kept, so one reader serves every readLine call until
	// close.
	if (m_pLineReader.IsNull())
		m_pLineReader = new CTextReader(m_Value);
	return m_pLineReader;
}

namespace
{

// Members are registered with their class as user data. Every member but close
// refuses a closed stream.
CScriptStream* GetThisStream(CNativeState* pState, void* pUserData, bool allowClosed = false)
{
	CBaseObject* pObject = nullptr;
	// 'this' is fetched as a base object and then cast, so a reflected object of another native
	// type is refused with an error naming the class.
	if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pObject))
		return nullptr;
	auto* pThis = dynamic_cast<CScriptStream*>(pObject);
	if (!pThis)
	{
		pState->Error("%s expected for 'this'", static_cast<ReflectedClass*>(pUserData)->GetName());
		return nullptr;
	}
	// Only close passes allowClosed, so every other member fails on a closed stream.
	if (!allowClosed && pThis->IsClosed())
	{
		pState->Error("stream closed");
		return nullptr;
	}
	return pThis;
}

bool FunctionStreamClose(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData, true);
	if (!pThis)
		return false;
	if (!pThis->Close())
		return pState->Error("stream already closed");
	return true;
}

bool FunctionStreamGetLength(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(static_cast<int64_t>(pThis->GetStream()->GetLength()));
	return true;
}

bool FunctionStreamGetPosition(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(static_cast<int64_t>(pThis->GetStream()->Tell()));
	return true;
}

bool FunctionStreamReadBytes(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	int32_t iCount;
	if (!pThis || !pState->CheckNumber(0, iCount))
		return false;
	Stream* pStream = pThis->GetStream();
	// Never allocate for more than the stream can still deliver.
	int64_t iPosition = pStream->Tell();
	uint64_t uLength = pStream->GetLength();
	// Example: with length 10 and position 8 a count of 5 fails because only 2 bytes remain; a
	// negative count or a position past the end fails too. Comparing against the remaining bytes
	// rather than adding position and count keeps the sum from overflowing.
	if (iCount < 0 || iPosition < 0 || static_cast<uint64_t>(iPosition) > uLength
		|| static_cast<uint64_t>(iCount) > uLength - static_cast<uint64_t>(iPosition))
		return pState->Error("unable to read");
	// At least one byte is allocated so a count of 0 still has a buffer and returns empty bytes; a
	// failed allocation is reported like a short read.
	std::unique_ptr<uint8_t[]> pData(new (std::nothrow) uint8_t[iCount ? iCount : 1]);
	if (!pData || pStream->Read(pData.get(), static_cast<size_t>(iCount)) != static_cast<size_t>(iCount))
		return pState->Error("unable to read");
	pState->ReturnBytes(pData.get(), static_cast<size_t>(iCount));
	return true;
}

bool FunctionStreamReadString(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	if (!pThis)
		return false;
	CBinaryReader reader(pThis->GetStream());
	size_t uLength = 0;
	// ReadString hands over an allocated buffer that the unique_ptr frees on every path.
	std::unique_ptr<char[]> pText(reader.ReadString(&uLength));
	if (!pText)
		return pState->Error("unable to read string");
	pState->ReturnString(pText.get(), uLength);
	return true;
}

bool FunctionStreamReadLine(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	if (!pThis)
		return false;
	char szLine[CTextReader::LINE_BUFFER_SIZE];
	size_t uLength = 0;
	// The end of the text returns null rather than an error; each line is read into a buffer of
	// LINE_BUFFER_SIZE bytes.
	if (!pThis->GetLineReader()->ReadLine(szLine, sizeof(szLine), &uLength))
		pState->ReturnNull();
	else
		pState->ReturnString(szLine, uLength);
	return true;
}

bool FunctionStreamWriteBytes(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	if (!pThis)
		return false;
	CArgument* pData = pState->GetArgument(0);
	const void* pBytes;
	size_t uLength = 0;
	// A string argument is written as its raw bytes; anything else must pass CheckBytes. A length
	// of zero skips the Write call.
	if (pData && pData->IsString())
		pBytes = pData->ToString(&uLength);
	else if (!(pBytes = pState->CheckBytes(0, uLength)))
		return false;
	if (uLength > 0 && pThis->GetStream()->Write(pBytes, uLength) != uLength)
		return pState->Error("unable to write bytes");
	return true;
}

bool FunctionStreamWriteString(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	size_t uLength = 0;
	// When pThis is null, GetThisStream has already reported the error and the null text makes the
	// call fail.
	const char* szText = pThis ? pState->CheckString(0, &uLength) : nullptr;
	if (!szText)
		return false;
	CBinaryWriter writer(pThis->GetStream());
	if (!writer.WriteString(szText, uLength))
		return pState->Error("unable to write string");
	return true;
}

// Reads exactly sizeof(T) little-endian bytes; values of up to 32 bits come back as
// integers (an unsigned 32-bit value keeps its bit pattern).
template<class T>
bool FunctionStreamRead(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	if (!pThis)
		return false;
	T value;
	// A short read is an error, so a value is never returned from only part of its bytes.
	if (pThis->GetStream()->Read(&value, sizeof(T)) != sizeof(T))
		return pState->Error("unable to read");
	pState->ReturnNumber(value);
	return true;
}

template<class T>
bool FunctionStreamWrite(CNativeState* pState, int, void* pUserData)
{
	CScriptStream* pThis = GetThisStream(pState, pUserData);
	T value;
	// The argument is read directly as T, and its sizeof(T) bytes are written as they are held in
	// memory.
	if (!pThis || !pState->CheckNumber(0, value))
		return false;
	if (pThis->GetStream()->Write(&value, sizeof(T)) != sizeof(T))
		return pState->Error("unable to write");
	return true;
}

} // namespace

ReflectedClass* RegisterStreamClass(ReflectedNamespace* pNamespace)
{
	ReflectedClass* pClass = pNamespace->NewClass("Stream");
	pClass->RegisterFunction("close", "t", FunctionStreamClose, pClass,
		"(): Closes the stream");
	// Both properties have a getter and no setter, so scripts can read them but not assign them.
	pClass->AddProperty(pClass, "length", ARGUMENT_LONGINTEGER, FunctionStreamGetLength, nullptr);
	pClass->AddProperty(pClass, "position", ARGUMENT_LONGINTEGER, FunctionStreamGetPosition, nullptr);
	pClass->RegisterFunction("readBytes", "ti", FunctionStreamReadBytes, pClass,
		"(integer count) -> string: Reads up to count bytes");
	pClass->RegisterFunction("readString", "t", FunctionStreamReadString, pClass,
		"() -> string: Reads a length-prefixed string");
	// The final true registers readLine as obsolete.
	pClass->RegisterFunction("readLine", "t", FunctionStreamReadLine, pClass,
		"() -> string|null: Reads one line of text, or null at the end", true);
	pClass->RegisterFunction("writeBytes", "ts", FunctionStreamWriteBytes, pClass,
		"(string bytes): Writes the bytes");
	pClass->RegisterFunction("writeString", "ts", FunctionStreamWriteString, pClass,
		"(string text): Writes a length-prefixed string");

	// Each width is its own template instantiation, and the read and write sets mirror each other,
	// so a value written with writeX is read back with the matching readX.
	pClass->RegisterFunction("readInt8", "t", FunctionStreamRead<int8_t>, pClass,
		"() -> integer: Reads a signed 8-bit integer");
	pClass->RegisterFunction("readUInt8", "t", FunctionStreamRead<uint8_t>, pClass,
		"() -> integer: Reads a unsigned 8-bit integer");
	pClass->RegisterFunction("readInt16", "t", FunctionStreamRead<int16_t>, pClass,
		"() -> integer: Reads a signed 16-bit integer");
	pClass->RegisterFunction("readUInt16", "t", FunctionStreamRead<uint16_t>, pClass,
		"() -> integer: Reads a unsigned 16-bit integer");
	pClass->RegisterFunction("readInt32", "t", FunctionStreamRead<int32_t>, pClass,
		"() -> integer: Reads a signed 32-bit integer");
	pClass->RegisterFunction("readUInt32", "t", FunctionStreamRead<uint32_t>, pClass,
		"() -> integer: Reads a unsigned 32-bit integer");
	pClass->RegisterFunction("readInt64", "t", FunctionStreamRead<int64_t>, pClass,
		"() -> integer: Reads a signed 64-bit integer");
	pClass->RegisterFunction("readUInt64", "t", FunctionStreamRead<uint64_t>, pClass,
		"() -> integer: Reads a unsigned 64-bit integer");
	pClass->RegisterFunction("readFloat", "t", FunctionStreamRead<float>, pClass,
		"() -> number: Reads a 32-bit float");
	pClass->RegisterFunction("readDouble", "t", FunctionStreamRead<double>, pClass,
		"() -> number: Reads a 64-bit float");

	pClass->RegisterFunction("writeInt8", "ti", FunctionStreamWrite<int8_t>, pClass,
		"(integer value): Writes a signed 8-bit integer");
	pClass->RegisterFunction("writeUInt8", "ti", FunctionStreamWrite<uint8_t>, pClass,
		"(integer value): Writes a unsigned 8-bit integer");
	pClass->RegisterFunction("writeInt16", "ti", FunctionStreamWrite<int16_t>, pClass,
		"(integer value): Writes a signed 16-bit integer");
	pClass->RegisterFunction("writeUInt16", "ti", FunctionStreamWrite<uint16_t>, pClass,
		"(integer value): Writes a unsigned 16-bit integer");
	pClass->RegisterFunction("writeInt32", "ti", FunctionStreamWrite<int32_t>, pClass,
		"(integer value): Writes a signed 32-bit integer");
	pClass->RegisterFunction("writeUInt32", "ti", FunctionStreamWrite<uint32_t>, pClass,
		"(integer value): Writes a unsigned 32-bit integer");
	pClass->RegisterFunction("writeInt64", "ti", FunctionStreamWrite<int64_t>, pClass,
		"(integer value): Writes a signed 64-bit integer");
	pClass->RegisterFunction("writeUInt64", "ti", FunctionStreamWrite<uint64_t>, pClass,
		"(integer value): Writes a unsigned 64-bit integer");
	pClass->RegisterFunction("writeFloat", "tf", FunctionStreamWrite<float>, pClass,
		"(number value): Writes a 32-bit float");
	pClass->RegisterFunction("writeDouble", "tf", FunctionStreamWrite<double>, pClass,
		"(number value): Writes a 64-bit float");
	return pClass;
}

} // namespace Vantor3D
