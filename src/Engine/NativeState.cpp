// The call state of one native: argument checks, `this`, results and the error report.
#include "Engine/VantorNative.h"

#include <cstdio>
#include <type_traits>

#include "Engine/VantorLog.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

namespace
{

// Empty byte values may hold no buffer; callers still need a non-null answer.
const uint8_t g_ucEmptyBytes[1] = {0};

// Gives the global namespace that holds the stream class used by stream checks and results. With
// no scripting instance it is null, and callers treat that as failure.
ReflectedNamespace* GetGlobal(CScripting* pScripting)
{
	return pScripting ? &pScripting->m_Global : nullptr;
}

// The object of an object or networked-object value, or null.
CBaseObject* GetObject(const CArgument* pArgument)
{
	return pArgument && pArgument->IsObject() ? pArgument->ToObject() : nullptr;
}

// True only for an array argument with exactly count elements, each a number. So [1, 2] passes for
// two but fails for three, and one non-number element rejects the whole array.
bool IsNumberArray(const CArgument* pArgument, size_t count)
{
	if (!pArgument || !pArgument->IsArray())
		return false;
	auto* pArray = static_cast<const CArgumentArray*>(pArgument);
	if (pArray->GetArrayCount() != count)
		return false;
	for (size_t i = 0; i < count; ++i)
	{
		if (!pArray->GetAt(i)->IsNumber())
			return false;
	}
	return true;
}

// Only called after IsNumberArray has checked type and length, so neither is checked again. If
// ToNumber fails, 0 is returned.
float ArrayNumber(const CArgument* pArgument, size_t i)
{
	float fValue = 0.0f;
	static_cast<const CArgumentArray*>(pArgument)->GetAt(i)->ToNumber(fValue);
	return fValue;
}

} // namespace

CNativeState::CNativeState(CScripting* pScripting, CResource* pResource, const CArguments* pArguments)
	: m_pScripting(pScripting), m_pResource(pResource), m_pArguments(pArguments)
{
	// Starts the call with no error recorded, before any check runs.
	ClearError();
}

size_t CNativeState::GetArgumentCount() const
{
	// With no argument list, the native reads as called with zero arguments.
	return m_pArguments ? m_pArguments->GetArrayCount() : 0;
}

CArgument* CNativeState::GetArgument(size_t i) const
{
	return m_pArguments ? m_pArguments->GetAt(i) : nullptr;
}

bool CNativeState::IsNull(size_t i) const
{
	// A missing trailing argument reads as null, so optional arguments need no count check.
	CArgument* pArgument = GetArgument(i);
	return !pArgument || pArgument->IsNull();
}

bool CNativeState::ArgumentError(const char* expected, size_t i)
{
	// Positions are reported one-based, so index 0 reads as argument 1. The false from Error lets
	// a check return this directly.
	return Error("Expected %s for argument %d", expected, static_cast<int>(i + 1));
}

// ---- Checks ----

bool CNativeState::CheckBoolean(size_t i, bool& out)
{
	CArgument* pArgument = GetArgument(i);
	if (!pArgument || !pArgument->IsBoolean())
		return ArgumentError("boolean", i);
	out = pArgument->ToBoolean();
	return true;
}

namespace
{

// Shared by every integer and floating-point overload; the message says "integer" for integral T
// and "number" otherwise. A number argument can still fail if ToNumber refuses the conversion into
// T, and that result is passed back unchanged.
template<class T>
bool CheckNumberImpl(CNativeState* pState, size_t i, T& out)
{
	CArgument* pArgument = pState->GetArgument(i);
	if (!pArgument || !pArgument->IsNumber())
		return pState->Error("Expected %s for argument %d", std::is_integral_v<T> ? "integer" : "number", static_cast<int>(i + 1));
	return pArgument->ToNumber(out);
}

} // namespace

bool CNativeState::CheckNumber(size_t i, int8_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, uint8_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, int16_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, uint16_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, int32_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, uint32_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, int64_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, uint64_t& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, float& out) { return CheckNumberImpl(this, i, out); }
bool CNativeState::CheckNumber(size_t i, double& out) { return CheckNumberImpl(this, i, out); }

const char* CNativeState::CheckString(size_t i, size_t* pLength)
{
	CArgument* pArgument = GetArgument(i);
	if (!pArgument || !pArgument->IsString())
	{
		// Records the error and returns null, so callers test the pointer. pLength is filled only
		// by ToString on success.
		ArgumentError("string", i);
		return nullptr;
	}
	return pArgument->ToString(pLength);
}

const uint8_t* CNativeState::CheckBytes(size_t i, size_t& length)
{
	CArgument* pArgument = GetArgument(i);
	if (!pArgument || !pArgument->IsBytes())
	{
		ArgumentError("bytes", i);
		return nullptr;
	}
	const uint8_t* pData = pArgument->ToBytes(length);
	// An empty bytes value may yield a null pointer. The one-byte static keeps the result
	// non-null, so null means only a failed check; length is whatever ToBytes set.
	return pData ? pData : g_ucEmptyBytes;
}

bool CNativeState::CheckVector2D(size_t i, CVector2D& out)
{
	CArgument* pArgument = GetArgument(i);
	// A native Vector2D is converted directly. Otherwise an array of exactly two numbers is
	// accepted, so [3, 4] gives the components 3 and 4.
	if (pArgument && pArgument->IsVector2D())
		return pArgument->ToVector2D(out);
	if (!IsNumberArray(pArgument, 2))
		return ArgumentError("Vector2D", i);
	out = CVector2D(ArrayNumber(pArgument, 0), ArrayNumber(pArgument, 1));
	return true;
}

bool CNativeState::CheckVector3D(size_t i, CVector3D& out)
{
	CArgument* pArgument = GetArgument(i);
	if (pArgument && pArgument->IsVector3D())
		return pArgument->ToVector3D(out);
	if (!IsNumberArray(pArgument, 3))
		return ArgumentError("Vector3D", i);
	// Elements 0, 1 and 2 are passed to the constructor in that order.
	out = CVector3D(ArrayNumber(pArgument, 0), ArrayNumber(pArgument, 1), ArrayNumber(pArgument, 2));
	return true;
}

bool CNativeState::CheckMatrix4x4(size_t i, CMatrix4x4& out)
{
	CArgument* pArgument = GetArgument(i);
	// Unlike the vectors, a matrix has no array form.
	if (!pArgument || !pArgument->IsMatrix4x4())
		return ArgumentError("Matrix4x4", i);
	return pArgument->ToMatrix4x4(out);
}

bool CNativeState::CheckClass(ReflectedClass* pClass, size_t i, bool nullable, CBaseObject** ppOut)
{
	CArgument* pArgument = GetArgument(i);
	// The expected name in the error message is the class name, or "Instance" when no class is
	// given.
	const char* szName = pClass ? pClass->GetName() : "Instance";
	if (!pArgument)
		return ArgumentError(szName, i);
	// An explicit null passes only when nullable, giving success with *ppOut set to null. A
	// missing argument still fails, even when nullable.
	if (nullable && pArgument->IsNull())
	{
		*ppOut = nullptr;
		return true;
	}
	// A null from ToObject(pClass) fails the check the same way a non-object does.
	CBaseObject* pObject = pArgument->IsObject() ? pArgument->ToObject(pClass) : nullptr;
	if (!pObject)
		return ArgumentError(szName, i);
	*ppOut = pObject;
	return true;
}

CBaseObject* CNativeState::CheckReferenceable(size_t i)
{
	// Any object argument passes here, whatever its class.
	CBaseObject* pObject = GetObject(GetArgument(i));
	if (!pObject)
		ArgumentError("Instance", i);
	return pObject;
}

CFunction* CNativeState::CheckFunction(size_t i)
{
	CArgument* pArgument = GetArgument(i);
	CFunction* pFunction = pArgument && pArgument->IsFunction() ? pArgument->ToFunction() : nullptr;
	if (!pFunction)
		ArgumentError("Function", i);
	return pFunction;
}

Stream* CNativeState::CheckStream(size_t i)
{
	ReflectedNamespace* pGlobal = GetGlobal(m_pScripting);
	CBaseObject* pObject = GetObject(GetArgument(i));
	// An argument counts as a stream only if it is an object boxing a strong stream reference
	// whose class is or derives from the global stream class. A non-object, any other object or a
	// missing global namespace gives the argument error.
	auto* pBox = dynamic_cast<CObjectValue<Strong<Stream>>*>(pObject);
	ReflectedClass* pClass = pBox ? pBox->GetReflectedClass() : nullptr;
	if (!pClass || !pGlobal || !pClass->IsA(pGlobal->m_pStreamClass))
	{
		ArgumentError("Stream", i);
		return nullptr;
	}
	// A box whose reference is empty is a closed stream, reported with its own message instead of
	// a type error.
	if (pBox->m_Value.IsNull())
	{
		Error("Stream closed");
		return nullptr;
	}
	return pBox->m_Value;
}

// ---- this ----

bool CNativeState::GetThis(ReflectedClass* pClass, CBaseObject** ppOut)
{
	CBaseObject* pThis = m_pThis;
	if (!pThis)
		return Error("'this' is null");
	ReflectedClass* pThisClass = pThis->GetReflectedClass();
	// With no class given, any non-null this is accepted. Otherwise this must be pClass or derive
	// from it, and a this with no reflected class fails.
	if (pClass && (!pThisClass || !pThisClass->IsA(pClass)))
		return Error("%s expected for 'this'", pClass->GetName());
	*ppOut = pThis;
	return true;
}

// ---- Results ----

void CNativeState::ReturnNull() { m_RVal.AddNull(); }
// Each Return call appends to m_RVal instead of replacing it, so the values come back in call
// order.
void CNativeState::ReturnUndefined() { m_RVal.AddUndefined(); }
void CNativeState::ReturnBoolean(bool value) { m_RVal.AddBoolean(value); }
void CNativeState::ReturnNumber(int value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(unsigned int value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(short value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(unsigned short value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(signed char value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(unsigned char value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(int64_t value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(uint64_t value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(float value) { m_RVal.AddNumber(value); }
void CNativeState::ReturnNumber(double value) { m_RVal.AddNumber(value); }

void CNativeState::ReturnString(const char* text)
{
	// A null text becomes a null result, not an empty string.
	if (text)
		m_RVal.AddString(text);
	else
		m_RVal.AddNull();
}

void CNativeState::ReturnString(const char* text, size_t length)
{
	if (text)
		m_RVal.AddString(text, length);
	else
		m_RVal.AddNull();
}

void CNativeState::ReturnBytes(const uint8_t* data, size_t length)
{
	// A null data pointer is passed with length 0, so AddBytes is never asked to read through it.
	m_RVal.AddBytes(data, data ? length : 0);
}

void CNativeState::ReturnVector2D(const CVector2D& value) { m_RVal.AddVector2D(value); }
void CNativeState::ReturnVector3D(const CVector3D& value) { m_RVal.AddVector3D(value); }
void CNativeState::ReturnMatrix4x4(const CMatrix4x4& value) { m_RVal.AddMatrix4x4(value); }
void CNativeState::ReturnObject(CBaseObject* pObject) { m_RVal.AddObject(pObject); }

void CNativeState::ReturnStream(Stream* pStream)
{
	ReflectedNamespace* pGlobal = GetGlobal(m_pScripting);
	// With no stream or no global namespace, the result is null.
	if (!pStream || !pGlobal)
	{
		m_RVal.AddNull();
		return;
	}
	// Adopt takes the reference produced by new without adding another. The script object is an
	// instance of the global stream class wrapping pStream.
	Strong<CScriptStream> pObject = Strong<CScriptStream>::Adopt(new CScriptStream(pGlobal->m_pStreamClass, pStream));
	m_RVal.AddObject(pObject);
}

void CNativeState::Return(const CArgument* pValue)
{
	if (pValue)
		m_RVal.Add(pValue);
	else
		m_RVal.AddNull();
}

// Unlike Return, which passes a const value to Add, this hands pValue over through AddAndOwn; a
// null pValue adds a null result instead.
void CNativeState::ReturnAndOwn(CArgument* pValue)
{
	if (pValue)
		m_RVal.AddAndOwn(pValue);
	else
		m_RVal.AddNull();
}

// ---- Errors ----

bool CNativeState::Error(const char* format, ...)
{
	// vsnprintf cuts off any message longer than 4096 bytes.
	char szBuffer[4096];
	va_list args;
	va_start(args, format);
	vsnprintf(szBuffer, sizeof(szBuffer), format, args);
	va_end(args);
	// Passing the text through "%s" keeps percent signs in the formatted message from being read
	// as format again.
	SetError("%s", szBuffer);
	m_bHasError = true;
	// Always false, so a check can end with return Error(...).
	return false;
}

} // namespace Vantor3D
