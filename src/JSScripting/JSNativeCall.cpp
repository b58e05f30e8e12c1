// Calling natives from JavaScript: the arguments become argument values, the call
// state carries the current environment's resource and `this`, and the first returned
// value becomes the call's result. Native errors become JavaScript errors.
#include <string>

#include "Engine/VantorLog.h"
#include "JSInternal.h"

namespace Vantor3D
{

namespace
{

// Used only for error messages: "function" stands in when the callee has no function, no name
// (anonymous), or its name fails to encode.
std::string GetCalleeName(JSContext* cx, JSObject* pCallee)
{
	std::string name;
	JSFunction* pFunction = JS_GetObjectFunction(pCallee);
	JSString* pName = pFunction ? JS_GetFunctionId(pFunction) : nullptr;
	if (!pName || !JSUtil::EncodeString(cx, pName, name))
		name = "function";
	return name;
}

} // namespace

namespace JSBinding
{

// Slot 0 holds the ScriptFunction and slot 1 its user data; no native `this` is passed.
bool MethodGeneric(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	JSObject* pCallee = &args.callee();
	auto* pFunction = static_cast<const ScriptFunction*>(JSUtil::GetPrivate(pCallee, 0));
	void* pUserData = JSUtil::GetPrivate(pCallee, 1);
	return CJSScripting::FromContext(cx)->CallNative(args, pFunction, pUserData, nullptr);
}

bool MethodGenericThis(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	CJSScripting* pVM = CJSScripting::FromContext(cx);
	JSObject* pCallee = &args.callee();
	JS::HandleValue thisValue = args.thisv();
	// A wrapper from another VM, a non-wrapper, or a primitive `this` all end up with a null
	// record.
	CJSReferenceable* pRecord = thisValue.isObject() ? CJSReferenceable::Get(&thisValue.toObject(), pVM) : nullptr;
	// Also rejects a wrapper whose record was detached from its native object, for instance after
	// the wrapper died in a collection.
	if (!pRecord || !pRecord->m_pObject)
	{
		std::string name = GetCalleeName(cx, pCallee);
		CJSScriptingClass* pRoot = pVM->GetReferenceableClass();
		JS_ReportErrorUTF8(cx, "'%s' called on an object that does not implement interface %s.", name.c_str(),
			pRoot ? pRoot->GetName() : "Referenceable");
		return false;
	}
	auto* pFunction = static_cast<const ScriptFunction*>(JSUtil::GetPrivate(pCallee, 0));
	void* pUserData = JSUtil::GetPrivate(pCallee, 1);
	return pVM->CallNative(args, pFunction, pUserData, pRecord->m_pObject);
}

bool MethodCallThrough(JSContext* cx, unsigned argc, JS::Value* vp)
{
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	JSObject* pCallee = &args.callee();
	auto* pFunction = static_cast<const ScriptFunction*>(JSUtil::GetPrivate(pCallee, 0));
	CFunction* pTarget = GetCallThroughFunction(pCallee);
	if (!pFunction || !pTarget)
	{
		JS_ReportErrorUTF8(cx, "Cannot call %s", "function");
		return false;
	}
	return CJSScripting::FromContext(cx)->CallNative(args, pFunction, pTarget, nullptr);
}

// Slot 1 holds the CFunction's wrapper. The null VM lets Get accept a wrapper of any VM, and
// dynamic_cast yields null for other native types.
CFunction* GetCallThroughFunction(JSObject* pObject)
{
	if (!pObject || !JS_IsNativeFunction(pObject, MethodCallThrough))
		return nullptr;
	const JS::Value& holder = js::GetFunctionNativeReserved(pObject, 1);
	CJSReferenceable* pRecord = holder.isObject() ? CJSReferenceable::Get(&holder.toObject(), nullptr) : nullptr;
	return pRecord ? dynamic_cast<CFunction*>(pRecord->m_pObject) : nullptr;
}

} // namespace JSBinding

// `index` must not exceed the array's count; CallNative fills indices in increasing order. An
// argument solely held by the array (reference count 1) with a matching type is overwritten in
// place. For example, int32 5 into an existing ARGUMENT_INTEGER at index 2 just sets 5. Otherwise
// the array is cut to `index` entries and a newly converted value is added at that position.
bool CJSScripting::SetArgument(CArgumentArray* pArray, size_t index, CJSScriptEnvironment* pEnvironment,
	JS::HandleValue value)
{
	if (index < pArray->GetArrayCount())
	{
		// Values left here passed IsRecyclable; one that someone took since is replaced.
		CArgument* pOld = pArray->GetAt(index);
		if (pOld->GetRefCount() == 1)
		{
			uint8_t ucType = pOld->GetType();
			if (value.isInt32() && ucType == ARGUMENT_INTEGER)
			{
				static_cast<CArgumentInteger*>(pOld)->SetValue(value.toInt32());
				return true;
			}
			if (value.isDouble() && ucType == ARGUMENT_DOUBLE)
			{
				static_cast<CArgumentDouble*>(pOld)->SetValue(value.toDouble());
				return true;
			}
			if (value.isBoolean() && ucType == ARGUMENT_BOOLEAN)
			{
				static_cast<CArgumentBoolean*>(pOld)->SetValue(value.toBoolean());
				return true;
			}
		}
		pArray->Resize(index);
	}
	return AddJSValue(pArray, pEnvironment, value);
}

bool CJSScripting::CallNative(JS::CallArgs& args, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis)
{
	// The environment on top of the entry stack at the time JavaScript made this call.
	CJSScriptEnvironment* pEnvironment = GetCurrentEnvironment();
	bool bResult = false;
	bool bConverted = true;
	std::string error;
	{
		CNativeCall call(m_ArgumentPool, true);
		CArgumentArray* pArguments = call.GetArguments();
		// Each argument is converted in order, so every SetArgument call finds `index` no larger
		// than the array's count.
		for (unsigned i = 0; i < args.length(); ++i)
		{
			// Returns with whatever exception the conversion left pending.
			if (!SetArgument(pArguments, i, pEnvironment, args[i]))
				return false;
		}
		// The pooled array may keep entries from an earlier, longer call: four left over with a
		// two-argument call are trimmed to two.
		if (pArguments->GetArrayCount() > args.length())
			pArguments->Resize(args.length());

		bResult = pFunction && call.Invoke(m_pScripting, pEnvironment, pThis, pFunction, static_cast<int>(args.length()), pUserData);
		// A method may have stored its object somewhere (or destroyed it).
		if (CBaseObject* pStillThis = pFunction ? call.GetThis() : nullptr)
		{
			if (CJSReferenceable* pRecord = CJSReferenceable::Get(this, pStillThis))
				pRecord->UpdateRoot();
		}
		// The message is copied into `error` so it can be reported after the call object's scope
		// has closed.
		if (!bResult)
			error = pFunction ? GetError() : "Cannot call function";
		else if (CArgument* pResult = call.GetResult())
			bConverted = SetJSReturnValue(pResult, args);
		else
			args.rval().setUndefined();
	}
	// A native failure becomes a JavaScript error; a failed result conversion returns false as is.
	if (!bResult)
	{
		JS_ReportErrorUTF8(m_cx, "%s", error.c_str());
		return false;
	}
	return bConverted;
}

} // namespace Vantor3D
