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

bool EncodeString(JSContext* cx, JSString* pString, std::string& out)
{
	JS::RootedString string(cx, pString);
	JSLinearString* pLinear = JS_EnsureLinearString(cx, string);
	if (!pLinear)
		return false;
	size_t length = JS::GetDeflatedUTF8StringLength(pLinear);
	out.resize(length);
	auto result = JS_EncodeStringToUTF8BufferPartial(cx, string, mozilla::Span<char>(out.data(), length));
	if (!result)
	{
		JS_ReportOutOfMemory(cx);
		return false;
	}
	out.resize(mozilla::Get<1>(*result));
	return true;
}

bool ToString(JSContext* cx, JS::HandleValue value, std::string& out)
{
	JS::RootedString string(cx, JS::ToString(cx, value));
	return string && EncodeString(cx, string, out);
}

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
	return JS_NewStringCopyN(cx, text, length);
}

} // namespace JSUtil

// ---- CArgumentJSValue ----

CArgumentJSValue::CArgumentJSValue()
	: CArgument(ARGUMENT_JSVALUE), m_pRoot(std::make_unique<CJSRoot>())
{
}

CArgumentJSValue::CArgumentJSValue(CJSScripting* pVM, JS::HandleValue value)
	: CArgumentJSValue()
{
	m_pRoot->Set(pVM, value);
}

CArgumentJSValue::~CArgumentJSValue() = default;

bool CArgumentJSValue::Read(Stream*)
{
	return false;
}

CArgument* CArgumentJSValue::Clone() const
{
	auto* pClone = new CArgumentJSValue();
	if (m_pRoot->IsSet())
		pClone->m_pRoot->Set(m_pRoot->GetVM(), m_pRoot->Get());
	return pClone;
}

// ---- argument value → JavaScript ----

bool CJSScripting::GetJSValue(const CArgument* pArgument, JS::MutableHandleValue out)
{
	return ToJSValue(pArgument, out, 0, false);
}

bool CJSScripting::SetJSReturnValue(const CArgument* pArgument, JS::CallArgs& args)
{
	return ToJSValue(pArgument, args.rval(), 0, true);
}

bool CJSScripting::ToJSValue(const CArgument* pArgument, JS::MutableHandleValue out, int depth, bool returnValue)
{
	JSContext* cx = m_cx;
	if (!pArgument)
	{
		out.setUndefined();
		return true;
	}
	switch (pArgument->GetType())
	{
	case ARGUMENT_NIL:
		out.setNull();
		return true;
	case ARGUMENT_UNDEFINED:
		out.setUndefined();
		return true;
	case ARGUMENT_BOOLEAN:
		out.setBoolean(pArgument->ToBoolean());
		return true;
	case ARGUMENT_STRING:
	{
		// The text ends at its first NUL byte.
		const char* szText = pArgument->ToString();
		JSString* pString = JSUtil::NewString(cx, szText ? szText : "", szText ? strlen(szText) : 0);
		if (!pString)
			return false;
		out.setString(pString);
		return true;
	}
	case ARGUMENT_INTEGER:
	{
		int32_t value = 0;
		pArgument->ToNumber(value);
		out.setInt32(value);
		return true;
	}
	case ARGUMENT_FLOAT:
	case ARGUMENT_LONGINTEGER:
	case ARGUMENT_DOUBLE:
	{
		double value = 0.0;
		pArgument->ToNumber(value);
		out.set(JS::NumberValue(value));
		return true;
	}
	case ARGUMENT_OBJECT:
	case ARGUMENT_NETOBJECT:
	{
		CBaseObject* pObject = pArgument->ToObject();
		if (!pObject)
		{
			if (returnValue)
				out.setNull();
			else
				out.setUndefined();
			return true;
		}
		return WrapObject(pObject, out);
	}
	case ARGUMENT_VECTOR2D:
	case ARGUMENT_VECTOR3D:
	case ARGUMENT_MATRIX4X4:
	{
		const ReflectedNamespace& global = m_pScripting->m_Global;
		uint8_t ucType = pArgument->GetType();
		ReflectedClass* pClass = nullptr;
		if (ucType == ARGUMENT_MATRIX4X4)
		{
			ReflectedClass* pMatrix4x4Class = global.m_pMatrixClass;
			VASSERT(pMatrix4x4Class);
			pClass = pMatrix4x4Class;
		}
		else
		{
			ReflectedClass* pVectorClass = ucType == ARGUMENT_VECTOR2D ? global.m_pVector2DClass : global.m_pVector3DClass;
			VASSERT(pVectorClass);
			pClass = pVectorClass;
		}
		Strong<CBaseObject> pObject;
		if (ucType == ARGUMENT_VECTOR2D)
			pObject = Strong<CBaseObject>::Adopt(NewValueBox(pClass, static_cast<const CArgumentVector2D*>(pArgument)->GetValue()));
		else if (ucType == ARGUMENT_VECTOR3D)
			pObject = Strong<CBaseObject>::Adopt(NewValueBox(pClass, static_cast<const CArgumentVector3D*>(pArgument)->GetValue()));
		else
			pObject = Strong<CBaseObject>::Adopt(NewValueBox(pClass, static_cast<const CArgumentMatrix4x4*>(pArgument)->GetValue()));
		const bool bFilled = !pObject.IsNull();
		if (!bFilled)
		{
			out.setUndefined();
			return true;
		}
		return WrapObject(pObject, out);
	}
	case ARGUMENT_JSVALUE:
	{
		// Another module may carry the tag on a value of its own making.
		auto* pValue = dynamic_cast<const CArgumentJSValue*>(pArgument);
		if (pValue && pValue->GetRoot().GetVM() == this)
			out.set(pValue->GetRoot().Get());
		else if (returnValue)
			out.setNull();
		else
			out.setUndefined();
		return true;
	}
	case ARGUMENT_ARRAY:
	{
		if (depth >= MAX_CONVERSION_DEPTH)
		{
			out.setUndefined();
			return true;
		}
		auto* pArray = static_cast<const CArgumentArray*>(pArgument);
		size_t count = pArray->GetArrayCount();
		JS::RootedObject array(cx, JS::NewArrayObject(cx, count));
		if (!array)
			return false;
		JS::RootedValue element(cx);
		for (size_t i = 0; i < count; ++i)
		{
			if (!ToJSValue(pArray->GetAt(i), &element, depth + 1, false)
				|| !JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE))
				return false;
		}
		out.setObject(*array);
		return true;
	}
	case ARGUMENT_MAP:
	{
		if (depth >= MAX_CONVERSION_DEPTH)
		{
			out.setUndefined();
			return true;
		}
		auto* pMap = static_cast<const CArgumentMap*>(pArgument);
		JS::RootedObject object(cx, JS_NewPlainObject(cx));
		if (!object)
			return false;
		JS::RootedValue value(cx);
		JS::RootedString key(cx);
		JS::RootedId id(cx);
		for (const auto& entry : pMap->GetMap())
		{
			key = JSUtil::NewString(cx, entry.first.data(), entry.first.size());
			if (!key || !JS_StringToId(cx, key, &id) || !ToJSValue(entry.second, &value, depth + 1, false)
				|| !JS_DefinePropertyById(cx, object, id, value, JSPROP_ENUMERATE))
				return false;
		}
		out.setObject(*object);
		return true;
	}
	case ARGUMENT_FUNCTION:
	{
		CFunction* pFunction = pArgument->ToFunction();
		if (!pFunction)
		{
			if (returnValue)
				out.setNull();
			else
				out.setUndefined();
			return true;
		}
		// A function of this VM comes back as itself.
		if (auto* pJSFunction = dynamic_cast<CJSFunction*>(pFunction))
		{
			if (JSObject* pObject = pJSFunction->GetFunctionObject(); pObject && pJSFunction->GetVM() == this)
			{
				out.setObject(*pObject);
				return true;
			}
		}
		// The function's wrapper, held in a reserved slot, keeps the function alive.
		JS::RootedValue holder(cx);
		if (!WrapObject(pFunction, &holder))
			return false;
		if (!holder.isObject())
		{
			out.setUndefined();
			return true;
		}
		JSFunction* pCallThrough = js::NewFunctionWithReserved(cx, JSBinding::MethodCallThrough, 0, 0, nullptr);
		if (!pCallThrough)
			return false;
		JSObject* pObject = JS_GetFunctionObject(pCallThrough);
		js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(&m_CallFunction));
		js::SetFunctionNativeReserved(pObject, 1, holder);
		out.setObject(*pObject);
		return true;
	}
	case ARGUMENT_BYTES:
	{
		size_t length = 0;
		const uint8_t* pData = pArgument->ToBytes(length);
		JS::RootedObject buffer(cx, JS::NewArrayBuffer(cx, length));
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
		out.setObject(*buffer);
		return true;
	}
	default:
		if (returnValue)
			out.setNull();
		else
			out.setUndefined();
		return true;
	}
}

// ---- JavaScript → argument value ----

struct CJSScripting::tConversion
{
	size_t m_Budget = MAX_CONVERSION_VALUES;
	int m_iDepth = 0;
	// The arrays being converted, outermost first: meeting one again is a cycle.
	JSObject* m_rgPath[MAX_CONVERSION_DEPTH];
};

bool CJSScripting::AddJSValue(CArgumentArray* pArray, CJSScriptEnvironment* pEnvironment, JS::HandleValue value)
{
	// The common kinds need none of the bookkeeping below.
	if (value.isInt32())
	{
		pArray->AddAndOwn(m_ArgumentPool.NewValue<CArgumentInteger>(ARGUMENT_INTEGER, value.toInt32()));
		return true;
	}
	if (value.isDouble())
	{
		pArray->AddAndOwn(m_ArgumentPool.NewValue<CArgumentDouble>(ARGUMENT_DOUBLE, value.toDouble()));
		return true;
	}
	tConversion conversion;
	CArgument* pArgument = nullptr;
	if (!Convert(value, pEnvironment, conversion, &pArgument))
		return false;
	pArray->AddAndOwn(pArgument);
	return true;
}

bool CJSScripting::Convert(JS::HandleValue value, CJSScriptEnvironment* pEnvironment, tConversion& conversion,
	CArgument** ppOut)
{
	JSContext* cx = m_cx;
	if (conversion.m_Budget == 0)
	{
		*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
		return true;
	}
	--conversion.m_Budget;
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
		if (!JS::IsArrayObject(cx, object, &bArray))
			return false;
		if (bArray)
			return ConvertArray(object, pEnvironment, conversion, ppOut);
		if (JS::IsArrayBufferObject(object))
		{
			size_t length = 0;
			bool bShared = false;
			uint8_t* pData = nullptr;
			JS::GetArrayBufferLengthAndData(object, &length, &bShared, &pData);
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

bool CJSScripting::ConvertArray(JS::HandleObject object, CJSScriptEnvironment* pEnvironment, tConversion& conversion,
	CArgument** ppOut)
{
	JSContext* cx = m_cx;
	if (conversion.m_iDepth >= MAX_CONVERSION_DEPTH)
	{
		*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
		return true;
	}
	for (int i = 0; i < conversion.m_iDepth; ++i)
	{
		if (conversion.m_rgPath[i] == object)
		{
			*ppOut = CArgument::Create(ARGUMENT_UNDEFINED);
			return true;
		}
	}
	uint32_t length = 0;
	if (!JS::GetArrayLength(cx, object, &length))
		return false;

	conversion.m_rgPath[conversion.m_iDepth++] = object;
	Strong<CArgumentArray> pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray(std::min<size_t>(length, conversion.m_Budget)));
	JS::RootedValue element(cx);
	bool bResult = true;
	for (uint32_t i = 0; i < length && conversion.m_Budget > 0 && bResult; ++i)
	{
		CArgument* pElement = nullptr;
		bResult = JS_GetElement(cx, object, i, &element) && Convert(element, pEnvironment, conversion, &pElement);
		if (bResult)
			pArray->AddAndOwn(pElement);
	}
	--conversion.m_iDepth;
	if (!bResult)
		return false;
	pArray->AddRef();
	*ppOut = pArray;
	return true;
}

} // namespace Vantor3D
