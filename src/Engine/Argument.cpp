// Argument values: factory, names, conversions and the scalar kinds' wire forms.
#include "Engine/VantorArguments.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "Engine/VantorLog.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "StreamBounds.h"

namespace Vantor3D
{

namespace
{

const char* const g_szTypeNames[ARGUMENT_TYPE_COUNT] = {
	"null", "boolean", "string", "table", "integer", "number", "element", "instance", "Vector2D", "Vector3D",
	"Vector4D", "Matrix4x4", "undefined", "luaref", "jsvalue", "integer", "number", "array", "map", "function",
	"sqref", "bytes",
};

const char* const g_szTagNames[ARGUMENT_TYPE_COUNT] = {
	"ARGUMENT_NIL", "ARGUMENT_BOOLEAN", "ARGUMENT_STRING", "ARGUMENT_TABLE", "ARGUMENT_INTEGER",
	"ARGUMENT_FLOAT", "ARGUMENT_NETOBJECT", "ARGUMENT_OBJECT", "ARGUMENT_VECTOR2D", "ARGUMENT_VECTOR3D",
	"ARGUMENT_VECTOR4D", "ARGUMENT_MATRIX4X4", "ARGUMENT_UNDEFINED", "ARGUMENT_LUAREF", "ARGUMENT_JSVALUE",
	"ARGUMENT_LONGINTEGER", "ARGUMENT_DOUBLE", "ARGUMENT_ARRAY", "ARGUMENT_MAP", "ARGUMENT_FUNCTION",
	"ARGUMENT_SQREF", "ARGUMENT_BYTES",
};

// Float to integer as the language truncates, but defined for every input: NaN gives 0
// and values beyond the 64-bit range saturate before narrowing.
template<class T>
T TruncateToInteger(double value)
{
	// NaN is handled first because it fails every comparison below and would otherwise fall
	// through to the signed cast.
	if (std::isnan(value))
		return 0;
	constexpr double TWO_POW_63 = 9223372036854775808.0;
	if constexpr (std::is_same_v<T, uint64_t>)
	{
		// Only the unsigned 64-bit target reaches past 2^63. For example 1.5·2^63 leaves dRest =
		// 2^62, which converts exactly and gets 2^63 added back, giving 3·2^62.
		if (value >= TWO_POW_63)
		{
			// Values up to 2^64 keep their magnitude through the signed conversion.
			double dRest = value - TWO_POW_63;
			// A remainder of 2^63 or more means the input was at least 2^64, so it saturates to
			// the largest unsigned value.
			if (dRest >= TWO_POW_63)
				return std::numeric_limits<uint64_t>::max();
			return static_cast<uint64_t>(static_cast<int64_t>(dRest)) + (uint64_t(1) << 63);
		}
	}
	int64_t iValue;
	// Out-of-range magnitudes clamp to the int64 limits before narrowing. For example 1e19 gives
	// INT64_MAX, -1e19 gives INT64_MIN, and -9.7 truncates toward zero to -9.
	if (value >= TWO_POW_63)
		iValue = std::numeric_limits<int64_t>::max();
	else if (value < -TWO_POW_63)
		iValue = std::numeric_limits<int64_t>::min();
	else
		iValue = static_cast<int64_t>(value);
	// Narrower targets take the clamped 64-bit value through a plain cast.
	return static_cast<T>(iValue);
}

template<class T>
T ConvertFloating(double value)
{
	// Float and double targets keep the value through a plain cast; only integer targets go
	// through the truncation rules.
	if constexpr (std::is_floating_point_v<T>)
		return static_cast<T>(value);
	else
		return TruncateToInteger<T>(value);
}

bool WriteBytes(Stream* pStream, const void* data, size_t length)
{
	// A short write counts as failure, so callers get one bool covering both stream errors and
	// partial output.
	return pStream->Write(data, length) == length;
}

} // namespace

// ---- Factory and names ----

CArgument* CArgument::Create(unsigned char tag)
{
	// Only kinds that can stand alone from a tag byte are built here. Table, element, instance,
	// Vector4D and the script reference kinds give nullptr. The array and map reads treat that as
	// an unreadable tag.
	switch (tag)
	{
	// Nil and undefined carry no payload, so the base class with the tag is the whole value.
	case ARGUMENT_NIL:
	case ARGUMENT_UNDEFINED:
		return new CArgument(tag);
	case ARGUMENT_BOOLEAN: return new CArgumentBoolean();
	case ARGUMENT_STRING: return new CArgumentString();
	case ARGUMENT_INTEGER: return new CArgumentInteger();
	case ARGUMENT_FLOAT: return new CArgumentFloat();
	case ARGUMENT_VECTOR2D: return new CArgumentVector2D();
	case ARGUMENT_VECTOR3D: return new CArgumentVector3D();
	case ARGUMENT_MATRIX4X4: return new CArgumentMatrix4x4();
	case ARGUMENT_LONGINTEGER: return new CArgumentLongInteger();
	case ARGUMENT_DOUBLE: return new CArgumentDouble();
	case ARGUMENT_ARRAY: return new CArgumentArray();
	case ARGUMENT_MAP: return new CArgumentMap();
	case ARGUMENT_BYTES: return new CArgumentBytes();
	case ARGUMENT_FUNCTION: return new CArgumentFunction();
	default: return nullptr;
	}
}

CArgument* CArgument::Create(CBaseObject* pObject)
{
	// A null object gives a default-constructed base value, the same one AddNull adds. Otherwise
	// the object's virtual CreateArgument chooses the wrapper, which by default is a
	// CArgumentObject.
	return pObject ? pObject->CreateArgument() : new CArgument();
}

CArgument* CArgument::CreateNumber(int value) { return new CArgumentInteger(value); }
// The unsigned value is reinterpreted as a signed 32-bit integer rather than widened to a long
// integer.
CArgument* CArgument::CreateNumber(unsigned int value) { return new CArgumentInteger(static_cast<int32_t>(value)); }
CArgument* CArgument::CreateNumber(short value) { return new CArgumentInteger(value); }
CArgument* CArgument::CreateNumber(unsigned short value) { return new CArgumentInteger(value); }
CArgument* CArgument::CreateNumber(signed char value) { return new CArgumentInteger(value); }
CArgument* CArgument::CreateNumber(unsigned char value) { return new CArgumentInteger(value); }
CArgument* CArgument::CreateNumber(int64_t value) { return new CArgumentLongInteger(value); }
// The 64-bit unsigned value is stored as the signed 64-bit bit pattern.
CArgument* CArgument::CreateNumber(uint64_t value) { return new CArgumentLongInteger(static_cast<int64_t>(value)); }
CArgument* CArgument::CreateNumber(float value) { return new CArgumentFloat(value); }
CArgument* CArgument::CreateNumber(double value) { return new CArgumentDouble(value); }

const char* CArgument::GetTypeName(unsigned tag)
{
	// Both 32- and 64-bit integers report "integer", and both float and double report "number", so
	// the name alone does not tell the stored width.
	return tag < ARGUMENT_TYPE_COUNT ? g_szTypeNames[tag] : "unknown";
}

const char* CArgument::GetTagName(unsigned tag)
{
	// Unlike GetTypeName this gives nullptr out of range, and the container reads test for that
	// before formatting a log line.
	return tag < ARGUMENT_TYPE_COUNT ? g_szTagNames[tag] : nullptr;
}

// ---- Base wire operations ----

bool CArgument::Read(Stream*)
{
	// The base class only stands for nil and undefined, whose wire form is the tag alone, so there
	// is nothing to read, size or write.
	return true;
}

bool CArgument::GetSize(size_t& out) const
{
	out = 0;
	return true;
}

bool CArgument::Write(Stream*) const
{
	return true;
}

CArgument* CArgument::Clone() const
{
	// Any other tag on a bare base object has no payload to copy, so nullptr is returned. Add and
	// the map Clone replace that with undefined.
	if (m_ucType == ARGUMENT_NIL || m_ucType == ARGUMENT_UNDEFINED)
		return new CArgument(m_ucType);
	return nullptr;
}

// ---- Setting numbers ----

template<class T>
bool CArgument::SetNumberImpl(uint8_t type, T value)
{
	// A number is set only into an argument already of the matching kind; the kind never changes
	// here. For example SetNumber(1.5) on an integer argument picks ARGUMENT_DOUBLE, mismatches
	// and returns false.
	VASSERT(m_ucType == type);
	if (m_ucType != type)
		return false;
	switch (type)
	{
	case ARGUMENT_INTEGER: static_cast<CArgumentInteger*>(this)->SetValue(static_cast<int32_t>(value)); break;
	case ARGUMENT_LONGINTEGER: static_cast<CArgumentLongInteger*>(this)->SetValue(static_cast<int64_t>(value)); break;
	case ARGUMENT_FLOAT: static_cast<CArgumentFloat*>(this)->SetValue(static_cast<float>(value)); break;
	case ARGUMENT_DOUBLE: static_cast<CArgumentDouble*>(this)->SetValue(static_cast<double>(value)); break;
	default: return false;
	}
	return true;
}

bool CArgument::SetNumber(int value) { return SetNumberImpl(ARGUMENT_INTEGER, value); }
// Unsigned input is reinterpreted as int32 before storing, matching CreateNumber.
bool CArgument::SetNumber(unsigned int value) { return SetNumberImpl(ARGUMENT_INTEGER, static_cast<int32_t>(value)); }
bool CArgument::SetNumber(short value) { return SetNumberImpl(ARGUMENT_INTEGER, value); }
bool CArgument::SetNumber(unsigned short value) { return SetNumberImpl(ARGUMENT_INTEGER, value); }
bool CArgument::SetNumber(signed char value) { return SetNumberImpl(ARGUMENT_INTEGER, value); }
bool CArgument::SetNumber(unsigned char value) { return SetNumberImpl(ARGUMENT_INTEGER, value); }
bool CArgument::SetNumber(int64_t value) { return SetNumberImpl(ARGUMENT_LONGINTEGER, value); }
bool CArgument::SetNumber(uint64_t value) { return SetNumberImpl(ARGUMENT_LONGINTEGER, static_cast<int64_t>(value)); }
bool CArgument::SetNumber(float value) { return SetNumberImpl(ARGUMENT_FLOAT, value); }
bool CArgument::SetNumber(double value) { return SetNumberImpl(ARGUMENT_DOUBLE, value); }

// ---- Conversions ----

bool CArgument::ToBoolean() const
{
	VASSERT(IsBoolean());
	// A non-boolean argument reads as false, after the assert in debug builds.
	return IsBoolean() && static_cast<const CArgumentBoolean*>(this)->GetValue();
}

const char* CArgument::ToString(size_t* length) const
{
	VASSERT(IsString());
	if (!IsString())
		return nullptr;
	const CArgumentString* pString = static_cast<const CArgumentString*>(this);
	// The length is optional; pass it for strings that may hold embedded zero bytes.
	if (length)
		*length = pString->GetLength();
	return pString->GetString();
}

const uint8_t* CArgument::ToBytes(size_t& length) const
{
	VASSERT(IsBytes());
	if (!IsBytes())
		return nullptr;
	const CArgumentBytes* pBytes = static_cast<const CArgumentBytes*>(this);
	// The pointer aims into this argument's own buffer and is only valid while the argument lives
	// unchanged.
	length = pBytes->GetLength();
	return pBytes->GetData();
}

template<class T>
bool CArgument::ToNumberImpl(T& out) const
{
	VASSERT(IsNumber());
	// Any numeric kind converts to any numeric target. Integer sources use a plain cast, while
	// float and double sources go through ConvertFloating. So a float 3.9 gives 3 in an int32, and
	// NaN gives 0.
	switch (m_ucType)
	{
	case ARGUMENT_INTEGER: out = static_cast<T>(static_cast<const CArgumentInteger*>(this)->GetValue()); return true;
	case ARGUMENT_LONGINTEGER: out = static_cast<T>(static_cast<const CArgumentLongInteger*>(this)->GetValue()); return true;
	case ARGUMENT_FLOAT: out = ConvertFloating<T>(static_cast<const CArgumentFloat*>(this)->GetValue()); return true;
	case ARGUMENT_DOUBLE: out = ConvertFloating<T>(static_cast<const CArgumentDouble*>(this)->GetValue()); return true;
	// A non-numeric argument returns false and leaves out untouched.
	default: return false;
	}
}

bool CArgument::ToNumber(int8_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(uint8_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(int16_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(uint16_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(int32_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(uint32_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(int64_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(uint64_t& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(float& out) const { return ToNumberImpl(out); }
bool CArgument::ToNumber(double& out) const { return ToNumberImpl(out); }

bool CArgument::ToVector2D(CVector2D& out) const
{
	VASSERT(IsVector2D());
	if (!IsVector2D())
		return false;
	out = static_cast<const CArgumentVector2D*>(this)->GetValue();
	return true;
}

bool CArgument::ToVector3D(CVector3D& out) const
{
	VASSERT(IsVector3D());
	if (!IsVector3D())
		return false;
	out = static_cast<const CArgumentVector3D*>(this)->GetValue();
	return true;
}

bool CArgument::ToVector4D(float*) const
{
	VASSERT(IsVector4D());
	// Returns false whatever the argument holds, leaving the buffer unwritten.
	return false;
}

bool CArgument::ToMatrix4x4(CMatrix4x4& out) const
{
	VASSERT(IsMatrix4x4());
	if (!IsMatrix4x4())
		return false;
	out = static_cast<const CArgumentMatrix4x4*>(this)->GetValue();
	return true;
}

CBaseObject* CArgument::ToObject() const
{
	VASSERT(IsObject());
	if (!IsObject())
		return nullptr;
	return static_cast<const CArgumentObject*>(this)->GetObject();
}

CBaseObject* CArgument::ToObject(ReflectedClass* pClass) const
{
	CBaseObject* pObject = ToObject();
	if (!pObject)
		return nullptr;
	ReflectedClass* pObjectClass = pObject->GetReflectedClass();
	// An object without a reflected class, or whose class is not derived from pClass, gives
	// nullptr.
	return pObjectClass && pObjectClass->IsA(pClass) ? pObject : nullptr;
}

CFunction* CArgument::ToFunction() const
{
	VASSERT(IsFunction());
	if (!IsFunction())
		return nullptr;
	return static_cast<const CArgumentFunction*>(this)->GetFunction();
}

Stream* CArgument::ToStream() const
{
	// Unlike the other conversions this does not assert, so callers may use it as a probe on any
	// argument.
	if (!IsObject())
		return nullptr;
	// Only an object that is a CObjectValue box holding a Strong<Stream> yields a stream; any
	// other object gives nullptr.
	auto* pBox = dynamic_cast<CObjectValue<Strong<Stream>>*>(static_cast<const CArgumentObject*>(this)->GetObject());
	return pBox ? pBox->m_Value.GetPointer() : nullptr;
}

// ---- Boolean ----

bool CArgumentBoolean::Read(Stream* pStream)
{
	uint8_t ucValue;
	if (pStream->Read(&ucValue, 1) != 1)
		return false;
	// Any nonzero byte reads as true. Write emits 1 for that, so a received 0x02 goes back out as
	// 0x01.
	m_bValue = ucValue != 0;
	return true;
}

bool CArgumentBoolean::GetSize(size_t& out) const
{
	out = 1;
	return true;
}

bool CArgumentBoolean::Write(Stream* pStream) const
{
	uint8_t ucValue = m_bValue ? 1 : 0;
	return WriteBytes(pStream, &ucValue, 1);
}

CArgument* CArgumentBoolean::Clone() const
{
	return new CArgumentBoolean(m_bValue);
}

// ---- String ----

CArgumentString::CArgumentString(const char* text) : CArgument(ARGUMENT_STRING)
{
	// A null text leaves the string empty instead of being dereferenced.
	if (text)
		m_String = text;
}

CArgumentString::CArgumentString(const char* text, size_t length) : CArgument(ARGUMENT_STRING)
{
	SetString(text, length);
}

void CArgumentString::SetString(const char* text, size_t length)
{
	// A null text clears the string whatever length is passed.
	if (text)
		m_String.assign(text, length);
	else
		m_String.clear();
}

bool CArgumentString::Read(Stream* pStream)
{
	// The read goes into a temporary, so a failed read leaves the current string unchanged.
	std::string text;
	if (!ReadLengthPrefixed(pStream, text))
		return false;
	m_String = std::move(text);
	return true;
}

bool CArgumentString::GetSize(size_t& out) const
{
	// Sizing uses the same CBinaryWriter string framing that Write emits, so GetSize matches the
	// bytes written.
	out = CBinaryWriter::GetStringSize(m_String.size());
	return true;
}

bool CArgumentString::Write(Stream* pStream) const
{
	return CBinaryWriter(pStream).WriteString(m_String.data(), m_String.size());
}

CArgument* CArgumentString::Clone() const
{
	return new CArgumentString(m_String.data(), m_String.size());
}

// ---- Fixed-size kinds ----
// A short read fails the value: a partial number from a truncated packet is not a number.

#define IMPLEMENT_FIXED_ARGUMENT(ClassName, Member)                                                \
	bool ClassName::Read(Stream* pStream)                                                          \
	{                                                                                              \
		decltype(Member) value;                                                                    \
		if (!ReadExact(pStream, &value, sizeof(value)))                                            \
			return false;                                                                          \
		Member = value;                                                                            \
		return true;                                                                               \
	}                                                                                              \
	bool ClassName::GetSize(size_t& out) const                                                     \
	{                                                                                              \
		out = sizeof(Member);                                                                      \
		return true;                                                                               \
	}                                                                                              \
	bool ClassName::Write(Stream* pStream) const { return WriteBytes(pStream, &Member, sizeof(Member)); } \
	CArgument* ClassName::Clone() const { return new ClassName(Member); }

// Each kind's payload is the raw in-memory bytes of its member, sizeof(member) long, with no tag.
// The read goes into a temporary, so a short read leaves the old value.
IMPLEMENT_FIXED_ARGUMENT(CArgumentInteger, m_iValue)
IMPLEMENT_FIXED_ARGUMENT(CArgumentLongInteger, m_iValue)
IMPLEMENT_FIXED_ARGUMENT(CArgumentFloat, m_fValue)
IMPLEMENT_FIXED_ARGUMENT(CArgumentDouble, m_dValue)
IMPLEMENT_FIXED_ARGUMENT(CArgumentVector2D, m_vecValue)
IMPLEMENT_FIXED_ARGUMENT(CArgumentVector3D, m_vecValue)
IMPLEMENT_FIXED_ARGUMENT(CArgumentMatrix4x4, m_matValue)

#undef IMPLEMENT_FIXED_ARGUMENT

// ---- Bytes ----

CArgumentBytes::CArgumentBytes(const uint8_t* data, size_t length) : CArgument(ARGUMENT_BYTES)
{
	// The bytes are copied, so the caller keeps ownership of data; null clears.
	SetData(data, length);
}

void CArgumentBytes::SetData(const uint8_t* data, size_t length)
{
	if (data)
		m_Data.assign(data, data + length);
	else
		m_Data.clear();
}

bool CArgumentBytes::Read(Stream* pStream)
{
	std::vector<uint8_t> data;
	if (!ReadLengthPrefixed(pStream, data))
		return false;
	m_Data = std::move(data);
	return true;
}

bool CArgumentBytes::GetSize(size_t& out) const
{
	// Bytes share the string framing (size via GetStringSize, output via WriteString), so byte and
	// string payloads have the same wire layout.
	out = CBinaryWriter::GetStringSize(m_Data.size());
	return true;
}

bool CArgumentBytes::Write(Stream* pStream) const
{
	return CBinaryWriter(pStream).WriteString(reinterpret_cast<const char*>(m_Data.data()), m_Data.size());
}

CArgument* CArgumentBytes::Clone() const
{
	return new CArgumentBytes(m_Data.data(), m_Data.size());
}

// ---- Object ----

bool CArgumentObject::Read(Stream*)
{
	// An object reference has no wire form: reading, sizing and writing all fail. That makes any
	// array or map holding one fail to size or write.
	return false;
}

bool CArgumentObject::GetSize(size_t&) const
{
	return false;
}

bool CArgumentObject::Write(Stream*) const
{
	return false;
}

CArgument* CArgumentObject::Clone() const
{
	// The clone wraps the same object pointer; the object itself is not copied.
	return new CArgumentObject(m_pObject);
}

CArgument* CBaseObject::CreateArgument()
{
	// The default wrapper for any object; subclasses can override CreateArgument to pick another
	// argument kind.
	return new CArgumentObject(this);
}

} // namespace Vantor3D
