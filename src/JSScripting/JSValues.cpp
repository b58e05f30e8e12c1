// Values between JavaScript and argument values, and ARGUMENT_JSVALUE.
#include <algorithm>
#include <cstring>

#include "Engine/VantorLog.h"
#include "JSInternal.h"

namespace Vantor3D
{

// ---- strings ----

namespace JSUtil
{

// Roots the string, flattens it so its UTF-8 length can be measured, sizes `out` to exactly that
// many bytes, encodes into it, then trims `out` to the bytes actually written; false leaves `out`
// with unspecified contents.
bool EncodeString(JSContext* cx, JSString* pString, std::string& out)
{
	JS::RootedString string(cx, pString);
	JSLinearString* pLinear = JS_EnsureLinearString(cx, string);
	if (!pLinear)
		return false;
	// Measuring first lets the buffer be sized once, so the encode never needs to grow it.
	size_t length = JS::GetDeflatedUTF8StringLength(pLinear);
	out.resize(length);
	auto result = JS_EncodeStringToUTF8BufferPartial(cx, string, mozilla::Span<char>(out.data(), length));
	if (!result)
	{
		JS_ReportOutOfMemory(cx);
		return false;
	}
	// The second element of the result is the count of bytes written, which can be fewer than the
	// measured length.
	out.resize(mozilla::Get<1>(*result));
	return true;
}

// JS::ToString may run script, such as a toString method, and returns null on failure; the `&&`
// then skips encoding and gives false.
bool ToString(JSContext* cx, JS::HandleValue value, std::string& out)
{
	JS::RootedString string(cx, JS::ToString(cx, value));
	return string && EncodeString(cx, string, out);
}

// Tries three ways: pure ASCII is copied byte for byte; otherwise the bytes are decoded as UTF-8;
// if that decode fails, each byte becomes one char code.
JSString* NewString(JSContext* cx, const char* text, size_t length)
{
	bool bAscii = true;
	for (size_t i = 0; i < length && bAscii; ++i)
		bAscii = static_cast<unsigned char>(text[i]) < 0x80;
	if (bAscii)
		return JS_NewStringCopyN(cx, text, length);
	if (JSString* pString = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text, length)))
		return pString;
	// Not UTF-8: every byte stands for itself.
	JS_ClearPendingException(cx);
	// The failed UTF-8 decode leaves an exception pending; it is cleared so that the fallback copy
	// is not reported as an error later.
	return JS_NewStringCopyN(cx, text, length);
}

} // namespace JSUtil

// ---- CArgumentJSValue ----

CArgumentJSValue::CArgumentJSValue()
	: CArgument(ARGUMENT_JSVALUE), m_pRoot(std::make_unique<CJSRoot>())
{
}

// Delegating to the default constructor creates the root before Set writes into it.
CArgumentJSValue::CArgumentJSValue(CJSScripting* pVM, JS::HandleValue value)
	: CArgumentJSValue()
{
	m_pRoot->Set(pVM, value);
}

CArgumentJSValue::~CArgumentJSValue() = default;

// A JavaScript value has no stream form, so reading always fails.
bool CArgumentJSValue::Read(Stream*)
{
	return false;
}

// The clone gets its own root on the same VM and value; an unset root gives an unset clone.
CArgument* CArgumentJSValue::Clone() const
{
	auto* pClone = new CArgumentJSValue();
	if (m_pRoot->IsSet())
		pClone->m_pRoot->Set(m_pRoot->GetVM(), m_pRoot->Get());
	return pClone;
}

// ---- argument value → JavaScript ----

namespace
{

// The JavaScript half of the walk over an argument tree: every value is written to
// `out`. A native's return value gives null where an argument gives undefined.
class CJSValueWriter
{
public:
	// `returnValue` only decides what Nothing writes: null for a native's return value, undefined
	// elsewhere.
	CJSValueWriter(CJSScripting* pVM, JS::MutableHandleValue out, bool returnValue)
		: m_pVM(pVM), m_cx(pVM->GetContext()), m_Out(out), m_bReturnValue(returnValue)
	{
	}

	bool Missing() { return Undefined(); }
	bool Nil()
	{
		m_Out.setNull();
		return true;
	}
	bool Undefined()
	{
		m_Out.setUndefined();
		return true;
	}
	bool Boolean(bool value)
	{
		m_Out.setBoolean(value);
		return true;
	}
	bool String(const char* text, size_t length)
	{
		// The text ends at its first NUL byte.
		JSString* pString = JSUtil::NewString(m_cx, text, strnlen(text, length));
		// Example: text "ab\0c" with length 4 is cut at the NUL and becomes "ab".
		if (!pString)
			return false;
		m_Out.setString(pString);
		return true;
	}
	// A new ArrayBuffer starts zero-filled, so a null `pData` leaves it all zeros. The copy runs
	// under AutoCheckCannotGC because the buffer's data pointer stays valid only while no GC can
	// move it.
	bool Bytes(const uint8_t* pData, size_t length)
	{
		JS::RootedObject buffer(m_cx, JS::NewArrayBuffer(m_cx, length));
		if (!buffer)
			return false;
		if (length > 0)
		{
			JS::AutoCheckCannotGC noGC;
			bool bShared = false;
			uint8_t* pTarget = JS::GetArrayBufferData(buffer, &bShared, noGC);
			if (pTarget && pData)
				memcpy(pTarget, pData, length);
		}
		m_Out.setObject(*buffer);
		return true;
	}
	bool Integer(int32_t value)
	{
		m_Out.setInt32(value);
		return true;
	}
	// Values beyond 2^53 lose precision here; for example, 2^53 + 1 arrives as 2^53.
	bool LongInteger(int64_t value) { return Number(static_cast<double>(value)); }
	bool Number(double value)
	{
		m_Out.set(JS::NumberValue(value));
		return true;
	}
	bool Object(CBaseObject* pObject) { return m_pVM->WrapObject(pObject, m_Out); }
	bool NullObject() { return Nothing(); }
	bool Unconstructed() { return Undefined(); }
	// A CJSFunction of this VM that still has its function object is returned as that object. Any
	// other function gets a new call-through function instead.
	bool Function(CFunction* pFunction)
	{
		// A function of this VM comes back as itself.
		if (auto* pJSFunction = dynamic_cast<CJSFunction*>(pFunction))
		{
			if (JSObject* pObject = pJSFunction->GetFunctionObject(); pObject && pJSFunction->GetVM() == m_pVM)
			{
				m_Out.setObject(*pObject);
				return true;
			}
		}
		// The function's wrapper, held in a reserved slot, keeps the function alive.
		JS::RootedValue holder(m_cx);
		if (!m_pVM->WrapObject(pFunction, &holder))
			return false;
		// When the wrapper is not an object, no call-through can hold it, so the function becomes
		// undefined.
		if (!holder.isObject())
			return Undefined();
		// Slot 0 holds the VM's m_CallFunction as a private pointer and slot 1 holds the wrapper;
		// MethodCallThrough reads both when the function is called.
		JSFunction* pCallThrough = js::NewFunctionWithReserved(m_cx, JSBinding::MethodCallThrough, 0, 0, nullptr);
		if (!pCallThrough)
			return false;
		JSObject* pObject = JS_GetFunctionObject(pCallThrough);
		js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(&m_pVM->m_CallFunction));
		js::SetFunctionNativeReserved(pObject, 1, holder);
		m_Out.setObject(*pObject);
		return true;
	}
	bool NullFunction() { return Nothing(); }
	// Each element gets its own writer with `returnValue` false, so an element without a form is
	// undefined even inside a return value. The shared walk applies its limits across the whole
	// tree, and any failure aborts the whole array.
	bool Array(const CArgumentArray* pArray, CValueWalk& walk)
	{
		size_t count = pArray->GetArrayCount();
		JS::RootedObject array(m_cx, JS::NewArrayObject(m_cx, count));
		if (!array)
			return false;
		JS::RootedValue element(m_cx);
		for (size_t i = 0; i < count; ++i)
		{
			CJSValueWriter writer(m_pVM, &element, false);
			if (!WriteArgument(writer, pArray->GetAt(i), walk, m_pVM->GetScripting())
				|| !JS_DefineElement(m_cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
				return false;
		}
		m_Out.setObject(*array);
		return true;
	}
	// Keys pass through NewString, so a key that is not UTF-8 still becomes a property, one char
	// per byte. Properties are defined in the map's iteration order.
	bool Map(const CArgumentMap* pMap, CValueWalk& walk)
	{
		JS::RootedObject object(m_cx, JS_NewPlainObject(m_cx));
		if (!object)
			return false;
		JS::RootedValue value(m_cx);
		JS::RootedString key(m_cx);
		JS::RootedId id(m_cx);
		for (const auto& entry : pMap->GetMap())
		{
			CJSValueWriter writer(m_pVM, &value, false);
			key = JSUtil::NewString(m_cx, entry.first.data(), entry.first.size());
			if (!key || !JS_StringToId(m_cx, key, &id) || !WriteArgument(writer, entry.second, walk, m_pVM->GetScripting())
				|| !JS_DefinePropertyById(m_cx, object, id, value, JSPROP_ENUMERATE))
				return false;
		}
		m_Out.setObject(*object);
		return true;
	}
	bool Cut() { return Undefined(); }
	// Only a JSVALUE rooted in this same VM is handed back as its value; one from another VM, or
	// any other unknown tag, becomes Nothing.
	bool Foreign(const CArgument* pArgument)
	{
		// Another module may carry the tag on a value of its own making.
		if (pArgument->GetType() == ARGUMENT_JSVALUE)
		{
			auto* pValue = dynamic_cast<const CArgumentJSValue*>(pArgument);
			if (pValue && pValue->GetRoot().GetVM() == m_pVM)
			{
				m_Out.set(pValue->GetRoot().Get());
				return true;
			}
		}
		return Nothing();
	}

private:
	// A value without a JavaScript form.
	bool Nothing()
	{
		// Null in a return value, undefined everywhere else.
		if (m_bReturnValue)
			m_Out.setNull();
		else
			m_Out.setUndefined();
		return true;
	}

	CJSScripting* m_pVM;
	JSContext* m_cx;
	JS::MutableHandleValue m_Out;
	bool m_bReturnValue;
};

} // namespace

// Each conversion starts a fresh walk, so its limits apply to this one value tree only.
bool CJSScripting::GetJSValue(const CArgument* pArgument, JS::MutableHandleValue out)
{
	CJSValueWriter writer(this, out, false);
	CValueWalk walk;
	return WriteArgument(writer, pArgument, walk, m_pScripting);
}

// Writes straight into the call's return slot with `returnValue` true, so values without a form
// return null.
bool CJSScripting::SetJSReturnValue(const CArgument* pArgument, JS::CallArgs& args)
{
	CJSValueWriter writer(this, args.rval(), true);
	CValueWalk walk;
	return WriteArgument(writer, pArgument, walk, m_pScripting);
}

// ---- JavaScript → argument value ----

bool CJSScripting::AddJSValue(CArgumentArray* pArray, CJSScriptEnvironment* pEnvironment, JS::HandleValue value)
{
	// The common kinds need none of the bookkeeping below.
	if (value.isInt32())
	{
		// Numbers need no walk; they neither consume budget nor enter the walk.
		pArray->AddAndOwn(m_ArgumentPool.NewValue<CArgumentInteger>(ARGUMENT_INTEGER, value.toInt32()));
		return true;
	}
	if (value.isDouble())
	{
		pArray->AddAndOwn(m_ArgumentPool.NewValue<CArgumentDouble>(ARGUMENT_DOUBLE, value.toDouble()));
		return true;
	}
	CValueWalk walk;
	CArgument* pArgument = nullptr;
	if (!Convert(value, pEnvironment, walk, &pArgument))
		return false;
	pArray->AddAndOwn(pArgument);
	return true;
}

bool CJSScripting::Convert(JS::HandleValue value, CJSScriptEnvironment* pEnvironment, CValueWalk& walk,
	CArgument** ppOut)
{
	JSContext* cx = m_cx;
	// A value that the walk refuses becomes undefined and still succeeds, so an oversized tree is
	// truncated, not rejected.
	if (!walk.TakeValue())
	{
		*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
		return true;
	}
	if (value.isUndefined())
		*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
	else if (value.isNull())
		*ppOut = new CArgument();
	else if (value.isBoolean())
		*ppOut = m_ArgumentPool.NewValue<CArgumentBoolean>(ARGUMENT_BOOLEAN, value.toBoolean());
	else if (value.isInt32())
		*ppOut = m_ArgumentPool.NewValue<CArgumentInteger>(ARGUMENT_INTEGER, value.toInt32());
	else if (value.isDouble())
		*ppOut = m_ArgumentPool.NewValue<CArgumentDouble>(ARGUMENT_DOUBLE, value.toDouble());
	else if (value.isString())
	{
		// The string is encoded first; only then is a pooled CArgumentString reused, falling back
		// to a new one when the pool has none.
		std::string text;
		if (!JSUtil::EncodeString(cx, value.toString(), text))
			return false;
		if (auto* pString = m_ArgumentPool.Recycle<CArgumentString>(ARGUMENT_STRING))
		{
			pString->SetString(text.data(), text.size());
			*ppOut = pString;
		}
		else
			*ppOut = new CArgumentString(text.data(), text.size());
	}
	else if (value.isObject())
	{
		JS::RootedObject object(cx, &value.toObject());
		// Call-through functions made by CJSValueWriter::Function are unwrapped to their target,
		// so a native function keeps its identity on a round trip. Any other callable is wrapped
		// in a new CJSFunction, whose local reference from `new` is released once the argument has
		// been built.
		if (JS::IsCallable(object))
		{
			if (CFunction* pTarget = JSBinding::GetCallThroughFunction(object))
			{
				*ppOut = new CArgumentFunction(pTarget);
				return true;
			}
			auto* pFunction = new CJSFunction(this, pEnvironment, object);
			*ppOut = new CArgumentFunction(pFunction);
			pFunction->Release();
			return true;
		}
		// A wrapper of a native object becomes that object's reflected argument; a missing record
		// or object gives undefined.
		if (CJSReferenceable::IsWrapper(object))
		{
			CJSReferenceable* pRecord = CJSReferenceable::Get(object, this);
			CArgument* pArgument = pRecord && pRecord->m_pObject ? Reflection::ToArgument(pRecord->m_pObject, m_pScripting) : nullptr;
			// The value holds the object now, and native code may keep it: the wrapper
			// must stay while it does.
			if (pArgument)
				pRecord->UpdateRoot();
			*ppOut = pArgument ? pArgument : CArgument::Create(ARGUMENT_UNDEFINED);
			return true;
		}
		bool bArray = false;
		// The array check itself can fail, for example on a revoked proxy, and that failure is
		// passed on.
		if (!JS::IsArrayObject(cx, object, &bArray))
			return false;
		if (bArray)
			return ConvertArray(object, pEnvironment, walk, ppOut);
		if (JS::IsArrayBufferObject(object))
		{
			size_t length = 0;
			bool bShared = false;
			uint8_t* pData = nullptr;
			JS::GetArrayBufferLengthAndData(object, &length, &bShared, &pData);
			// With no data pointer, the buffer becomes undefined instead of an empty byte value.
			if (!pData)
				*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
			else
				*ppOut = new CArgumentBytes(pData, length);
			return true;
		}
		*ppOut = new CArgumentJSValue(this, value);
	}
	else
	{
		// Symbols and big integers have no argument form.
		*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
	}
	return true;
}

// Each array counts against the walk. When Enter refuses it, the array becomes undefined. Every
// path after a successful Enter calls Leave.
bool CJSScripting::ConvertArray(JS::HandleObject object, CJSScriptEnvironment* pEnvironment, CValueWalk& walk,
	CArgument** ppOut)
{
	JSContext* cx = m_cx;
	uint32_t length = 0;
	if (!walk.Enter(object.get()))
	{
		*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
		return true;
	}
	if (!JS::GetArrayLength(cx, object, &length))
	{
		walk.Leave();
		return false;
	}

	// Capacity is capped by the remaining budget. Example: length 1000 with a budget of 10
	// reserves 10 slots, and the loop stops once the budget reaches 0.
	Strong<CArgumentArray> pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray(std::min<size_t>(length, walk.GetBudget())));
	JS::RootedValue element(cx);
	bool bResult = true;
	for (uint32_t i = 0; i < length && walk.GetBudget() > 0 && bResult; ++i)
	{
		CArgument* pElement = nullptr;
		bResult = JS_GetElement(cx, object, i, &element) && Convert(element, pEnvironment, walk, &pElement);
		if (bResult)
			pArray->AddAndOwn(pElement);
	}
	walk.Leave();
	if (!bResult)
		return false;
	// The Strong releases its reference when it goes out of scope, so the extra AddRef hands the
	// caller an array with one reference.
	pArray->AddRef();
	*ppOut = pArray;
	return true;
}

} // namespace Vantor3D
